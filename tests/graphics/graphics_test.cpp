// The graphics library: the adapters' rows as programs see them, start-up and its failures,
// the primitives' pixels, clipping whatever the arguments, images, text extents, and the
// calls as instruction boundaries.
#include <climits>
#include <random>
#include <vector>

#include "platform/graphics/framebuffer.h"
#include "tests/graphics/graphics_fixture.h"

namespace pc::test {
namespace {

using namespace pc::gfx;

class EveryAdapter : public GraphicsTest, public ::testing::WithParamInterface<Adapter> {};

INSTANTIATE_TEST_SUITE_P(Adapters, EveryAdapter, ::testing::ValuesIn(ALL_ADAPTERS),
                         [](const auto& info) { return adapterName(info.param); });

struct Expected {
    Adapter adapter;
    int driver, mode, width, height, maxColor;
};
constexpr Expected EXPECTED[] = {
    {Adapter::Vga, VGA, VGAHI, 640, 480, 15},
    {Adapter::Ega, EGA, EGAHI, 640, 350, 15},
    {Adapter::EgaMono, EGAMONO, EGAMONOHI, 640, 350, 15},
    {Adapter::Cga, CGA, CGAC0, 320, 200, 3},
    {Adapter::Hercules, HERCMONO, HERCMONOHI, 720, 348, 1},
};

const Expected& expectedOf(Adapter a) {
    for (const Expected& e : EXPECTED) {
        if (e.adapter == a) return e;
    }
    return EXPECTED[0];
}

TEST_P(EveryAdapter, DetectsItsCardAndStartsInItsResolution) {
    const Expected& e = expectedOf(GetParam());
    Plug(GetParam());
    int driver = 0, mode = -1;
    detectgraph(&driver, &mode);
    EXPECT_EQ(driver, e.driver);
    EXPECT_EQ(mode, e.mode);
    card_.reset();
    Start(GetParam());
    EXPECT_EQ(getmaxx(), e.width - 1);
    EXPECT_EQ(getmaxy(), e.height - 1);
    EXPECT_EQ(getmaxcolor(), e.maxColor);
    EXPECT_EQ(getcolor(), e.maxColor);
    EXPECT_EQ(card().picture().width, e.width);
    EXPECT_EQ(card().picture().height, e.height);
}

TEST_P(EveryAdapter, AspectRatioMakesCirclesRoundAtFourToThree) {
    Start(GetParam());
    int xasp = 0, yasp = 0;
    getaspectratio(&xasp, &yasp);
    // Pixel width / height on a 4:3 screen = (4 / W) / (3 / H).
    const double want = 4.0 * (getmaxy() + 1) / (3.0 * (getmaxx() + 1));
    EXPECT_NEAR(static_cast<double>(xasp) / yasp, want, 1e-4);
    // A circle of radius 40 is 81 pixels across and 2 * round(40 * aspect) + 1 high.
    setcolor(WHITE);
    circle(100, 100, 40);
    int top = INT_MAX, bottom = INT_MIN, left = INT_MAX, right = INT_MIN;
    for (int y = 0; y <= getmaxy(); ++y) {
        for (int x = 0; x <= getmaxx(); ++x) {
            if (!pixel(x, y)) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    EXPECT_EQ(right - left + 1, 81);
    const int ry = static_cast<int>(std::lround(40 * want));
    EXPECT_EQ(bottom - top + 1, 2 * ry + 1);
    EXPECT_EQ(top, 100 - ry);
}

// How each colour number is stored: every colour role stays visible (lit or its own entry).
TEST_P(EveryAdapter, ColourNumbersAreDrawnAsTheRowSays) {
    Start(GetParam());
    for (int c = 0; c < 16; ++c) putpixel(c, 0, c);
    for (int c = 0; c < 16; ++c) {
        const int p = getpixel(c, 0);
        switch (GetParam()) {
            case Adapter::Vga:
            case Adapter::Ega:
                EXPECT_EQ(p, c);
                break;
            case Adapter::Cga:
                EXPECT_EQ(p, c & 3);
                break;
            case Adapter::EgaMono:
                EXPECT_EQ(p, c == 0 || c == 8 ? 0 : c < 8 ? 1 : 2) << c;
                break;
            case Adapter::Hercules:
                EXPECT_EQ(p, c == 0 || c == 8 ? 0 : 1) << c;
                break;
        }
    }
    // Out-of-range numbers are taken modulo 16.
    putpixel(0, 1, 16 + 14);
    EXPECT_EQ(getpixel(0, 1), getpixel(14, 0));
}

TEST_P(EveryAdapter, SetbkcolorSetsPaletteEntryZero) {
    Start(GetParam());
    const Rgb before = card().picture().palette[0];
    EXPECT_EQ(before, Rgb{});
    setbkcolor(DARKGRAY);
    EXPECT_EQ(getbkcolor(), DARKGRAY);
    const Rgb after = card().picture().palette[0];
    // Dark grey on the colour adapters (also on CGA, whose background takes any colour);
    // dark on the monochrome ones.
    const bool mono = GetParam() == Adapter::EgaMono || GetParam() == Adapter::Hercules;
    EXPECT_EQ(after, mono ? Rgb{} : STANDARD_COLOURS[DARKGRAY]);
    setbkcolor(WHITE);
    EXPECT_NE(card().picture().palette[0], Rgb{});
    // The pixels stay colour 0: only the palette changed.
    EXPECT_EQ(getpixel(5, 5), 0);
}

// The box of the lit pixels on the screen: left, top, right, bottom (left > right: none).
std::array<int, 4> LitBox(const Framebuffer& fb) {
    std::array<int, 4> box = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int y = 0; y < fb.height(); ++y) {
        for (int x = 0; x < fb.width(); ++x) {
            if (!fb.at(x, y)) continue;
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x),
                   std::max(box[3], y)};
        }
    }
    return box;
}

// Capitals and digits (no descenders) fill the rows textheight gives, from y, in every size of
// both fonts; the text stays within its advance.
TEST_P(EveryAdapter, TextIsTheSamePixelSizeAndItsExtentHoldsTheCapitals) {
    Start(GetParam());
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    ASSERT_EQ(graphresult(), grOk);
    EXPECT_EQ(textheight("X"), 10);
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
    EXPECT_EQ(textheight("X"), 8);
    const char* text = "HELLO +1000";
    for (int font : {SMALL_FONT, DEFAULT_FONT}) {
        for (int size = MIN_CHAR_SIZE; size <= MAX_CHAR_SIZE; ++size) {
            SCOPED_TRACE(::testing::Message() << "font " << font << " size " << size);
            cleardevice();
            settextstyle(font, HORIZ_DIR, size);
            const int w = textwidth(text), h = textheight(text);
            outtextxy(5, 30, text);
            const std::array<int, 4> box = LitBox(fb());
            EXPECT_GE(box[0], 5);
            EXPECT_LE(box[2], 5 + w);
            EXPECT_EQ(box[1], 30);
            EXPECT_EQ(box[3], 30 + h - 1);  // capitals: cap top to base line
        }
    }
}

// USER_CHAR_SIZE: size 4 scaled by setusercharsize's ratios, down (a capital's rows) and
// across (the advance) apart; bad ratios are refused and change nothing.
TEST_P(EveryAdapter, UserCharSizeScalesSizeFourAcrossAndDown) {
    Start(GetParam());
    const char* text = "Joystick A +1000";
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    const int w4 = textwidth(text);
    settextstyle(SMALL_FONT, HORIZ_DIR, USER_CHAR_SIZE);
    EXPECT_EQ(textwidth(text), w4);  // the ratios start at 1 / 1
    EXPECT_EQ(textheight(text), 10);
    setusercharsize(3, 4, 5, 9);
    ASSERT_EQ(graphresult(), grOk);
    EXPECT_EQ(textheight(text), 6);                   // 9 steps x 5/9, one row more
    EXPECT_NEAR(textwidth(text), w4 * 3 / 4.0, 1.0);  // the advance x 3/4
    const int w = textwidth(text);
    for (const auto& bad : {std::array{0, 1, 1, 1}, std::array{1, 0, 1, 1}, std::array{-1, 2, 1, 1},
                            std::array{1, 1, 9, 2}}) {
        setusercharsize(bad[0], bad[1], bad[2], bad[3]);
        EXPECT_EQ(graphresult(), grError);
    }
    EXPECT_EQ(textwidth(text), w);
    // The capitals fill the rows textheight gives.
    outtextxy(5, 30, "HELLO +1000");
    const std::array<int, 4> box = LitBox(fb());
    EXPECT_EQ(box[1], 30);
    EXPECT_EQ(box[3], 30 + textheight("H") - 1);
    // The ratios stay for the next USER_CHAR_SIZE; a numbered size ignores them.
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    EXPECT_EQ(textwidth(text), w4);
    settextstyle(SMALL_FONT, HORIZ_DIR, USER_CHAR_SIZE);
    EXPECT_EQ(textwidth(text), w);
}

// VERT_DIR: the horizontal text turned a quarter anticlockwise in its box at (x, y), read
// upwards: pixel (u, v) of the horizontal text lands at (x + v, y + textwidth - 1 - u);
// textwidth and textheight keep their meaning along and across the text.
TEST_P(EveryAdapter, VerticalTextIsTheHorizontalOneTurnedAnticlockwise) {
    Start(GetParam());
    const char* text = "Joystick A +1000";
    settextstyle(SMALL_FONT, HORIZ_DIR, 3);
    const int w = textwidth(text), h = textheight(text);
    constexpr int TOP = 4;  // room for strokes above the capitals (brackets)
    outtextxy(0, TOP, text);
    std::vector<std::pair<int, int>> horizontal;
    for (int v = -TOP; v < h + 8; ++v) {
        for (int u = 0; u <= w; ++u) {
            if (pixel(u, TOP + v)) horizontal.emplace_back(u, v);
        }
    }
    ASSERT_FALSE(horizontal.empty());
    cleardevice();
    settextstyle(SMALL_FONT, VERT_DIR, 3);
    ASSERT_EQ(graphresult(), grOk);
    EXPECT_EQ(textwidth(text), w);
    EXPECT_EQ(textheight(text), h);
    const int x = 20, y = 12;
    outtextxy(x, y, text);
    std::vector<std::pair<int, int>> turned;
    for (const auto& [u, v] : horizontal) turned.emplace_back(x + v, y + w - 1 - u);
    std::sort(turned.begin(), turned.end());
    std::vector<std::pair<int, int>> vertical;
    for (int px = 0; px <= getmaxx(); ++px) {
        for (int py = 0; py <= getmaxy(); ++py) {
            if (pixel(px, py)) vertical.emplace_back(px, py);
        }
    }
    EXPECT_EQ(vertical, turned);
    // Any other direction is refused and the style stays vertical.
    settextstyle(SMALL_FONT, 2, 4);
    EXPECT_EQ(graphresult(), grError);
    EXPECT_EQ(textheight(text), h);
}

// A stroked font is sized in pixels: the same text gives the same pixels everywhere.
TEST(TextSize, SamePixelsOnVgaAndCga) {
    std::vector<std::vector<uint8_t>> shapes;
    for (Adapter a : {Adapter::Vga, Adapter::Cga}) {
        Machine machine;
        DisplayCard card(machine, a);
        int driver = DETECT, mode = 0;
        registerbgidriver(&CGA_driver);
        registerbgidriver(&EGAVGA_driver);
        registerbgifont(&small_font);
        initgraph(&driver, &mode, "");
        settextstyle(SMALL_FONT, HORIZ_DIR, 4);
        setcolor(3);
        outtextxy(0, 0, "Padix Mean");
        std::vector<uint8_t> lit;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 100; ++x) lit.push_back(card.framebuffer().at(x, y) != 0);
        }
        shapes.push_back(lit);
    }
    EXPECT_EQ(shapes[0], shapes[1]);
}

TEST_P(EveryAdapter, GetimagePutimageRoundTripRestoresTheBlock) {
    Start(GetParam());
    setcolor(YELLOW);
    for (int i = 0; i < 40; ++i) line(i * 7, 0, 0, i * 5);
    std::vector<uint8_t> before(card().framebuffer().pixels());
    std::vector<uint8_t> save(imagesize(30, 20, 41, 30));
    ASSERT_EQ(save.size(), 4u + 12 * 11);
    getimage(30, 20, 41, 30, save.data());
    setcolor(WHITE);
    line(30, 25, 41, 25);
    line(35, 20, 35, 30);
    EXPECT_NE(card().framebuffer().pixels(), before);
    putimage(30, 20, save.data(), COPY_PUT);
    EXPECT_EQ(card().framebuffer().pixels(), before);
}

TEST_P(EveryAdapter, FillPatternsPaintFillColourOrBackground) {
    Start(GetParam());
    setfillstyle(SOLID_FILL, WHITE);
    fillsettingstype f;
    getfillsettings(&f);
    EXPECT_EQ(f.pattern, SOLID_FILL);
    EXPECT_EQ(f.color, WHITE);
    bar(10, 10, 50, 50);
    EXPECT_NE(getpixel(30, 30), 0);
    setfillstyle(EMPTY_FILL, WHITE);
    bar(20, 20, 40, 40);
    EXPECT_EQ(getpixel(30, 30), 0);
    EXPECT_NE(getpixel(15, 15), 0);
    // fillellipse: inside in the fill style, outline in the drawing colour.
    setcolor(WHITE);
    setfillstyle(SOLID_FILL, WHITE);
    bar(100, 100, 200, 200);
    setfillstyle(EMPTY_FILL, WHITE);
    fillellipse(150, 150, 17, 14);
    EXPECT_EQ(getpixel(150, 150), 0);
    EXPECT_NE(getpixel(150 - 17, 150), 0);
    EXPECT_NE(getpixel(150, 150 - 14), 0);
    EXPECT_NE(getpixel(150 - 18, 150), 0);  // the bar outside it
    // An unknown pattern is refused and the style kept.
    setfillstyle(5, RED);
    EXPECT_EQ(graphresult(), grError);
    getfillsettings(&f);
    EXPECT_EQ(f.pattern, EMPTY_FILL);
}

TEST_F(GraphicsTest, RelativeMovesAndLinesMoveTheCurrentPosition) {
    Start(Adapter::Vga);
    moveto(100, 100);
    linerel(10, -5);
    EXPECT_EQ(getx(), 110);
    EXPECT_EQ(gety(), 95);
    EXPECT_EQ(getpixel(110, 95), WHITE);
    moverel(-45, 30);
    EXPECT_EQ(getx(), 65);
    EXPECT_EQ(gety(), 125);
    EXPECT_EQ(getpixel(65, 125), 0);  // moverel draws nothing
    line(0, 0, 5, 5);
    EXPECT_EQ(getx(), 65);  // line leaves the position alone
    lineto(70, 125);
    EXPECT_EQ(getx(), 70);
    EXPECT_EQ(getpixel(68, 125), WHITE);
    // The position saturates instead of wrapping.
    moveto(INT_MAX - 1, 0);
    moverel(100, 0);
    EXPECT_EQ(getx(), INT_MAX);
    cleardevice();
    EXPECT_EQ(getx(), 0);
    EXPECT_EQ(getpixel(68, 125), 0);
}

TEST_F(GraphicsTest, StartFailuresAreReportedByGraphresult) {
    Plug(Adapter::Hercules);
    // Nothing registered: the driver would have to be loaded from disk.
    int driver = DETECT, mode = 0;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(driver, grFileNotFound);
    EXPECT_EQ(graphresult(), grFileNotFound);
    EXPECT_EQ(graphresult(), grOk);  // reading resets it
    // The EGA/VGA driver does not serve a Hercules card.
    registerbgidriver(&EGAVGA_driver);
    driver = DETECT;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(graphresult(), grFileNotFound);
    driver = EGA;
    mode = EGAHI;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(graphresult(), grNotDetected);
    driver = 42;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(graphresult(), grInvalidDriver);
    EXPECT_EQ(registerbgidriver(nullptr), grInvalidDriver);
    EXPECT_EQ(registerbgifont(nullptr), grInvalidFont);
    EXPECT_EQ(registerbgidriver(&Herc_driver), HERCMONO);
    driver = HERCMONO;
    mode = 5;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(graphresult(), grInvalidMode);
    EXPECT_FALSE(card().graphicsOn());
    // Calls before graphics do nothing and say so.
    line(0, 0, 10, 10);
    EXPECT_EQ(graphresult(), grNoInitGraph);
    EXPECT_EQ(getmaxx(), 0);
    driver = DETECT;
    initgraph(&driver, &mode, nullptr);
    EXPECT_EQ(graphresult(), grOk);
    EXPECT_EQ(driver, HERCMONO);
    EXPECT_EQ(getmaxx(), 719);
}

TEST_F(GraphicsTest, AVgaAlsoShowsTheEgaAndCgaModes) {
    Plug(Adapter::Vga);
    registerbgidriver(&CGA_driver);
    int driver = CGA, mode = CGAC0;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(graphresult(), grOk);
    EXPECT_EQ(getmaxx(), 319);
    registerbgidriver(&EGAVGA_driver);
    driver = EGA;
    mode = EGAHI;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(getmaxy(), 349);
}

TEST_F(GraphicsTest, UnregisteredFontFallsBackToTheDefaultFont) {
    Plug(Adapter::Vga);
    registerbgidriver(&EGAVGA_driver);
    int driver = DETECT, mode = 0;
    initgraph(&driver, &mode, "");
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    EXPECT_EQ(graphresult(), grFontNotFound);
    EXPECT_EQ(textheight("A"), 32);  // the default font at size 4: 8 pixels a size
    settextstyle(SMALL_FONT, 2, 4);  // no such direction
    EXPECT_EQ(graphresult(), grError);
    settextstyle(99, HORIZ_DIR, 4);
    EXPECT_EQ(graphresult(), grInvalidFontNum);
    registerbgifont(&small_font);
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    EXPECT_EQ(graphresult(), grOk);
    EXPECT_EQ(textheight("A"), 10);
}

TEST_F(GraphicsTest, ClosegraphKeepsTheLastPicture) {
    Start(Adapter::Ega);
    setbkcolor(BLUE);
    putpixel(3, 4, YELLOW);
    const Picture shown = card().picture();
    closegraph();
    EXPECT_FALSE(card().graphicsOn());
    EXPECT_TRUE(card().picture().empty());
    EXPECT_EQ(card().lastPicture(), shown);
    EXPECT_EQ(card().lastPicture().palette[0], STANDARD_COLOURS[BLUE]);
    putpixel(0, 0, WHITE);
    EXPECT_EQ(graphresult(), grNoInitGraph);
}

TEST_F(GraphicsTest, ListenersHearOnlyChangesOfThePicture) {
    Start(Adapter::Vga);
    int heard = 0;
    const int id = card().addListener([&] { ++heard; });
    setcolor(RED);
    getmaxx();
    EXPECT_EQ(heard, 0);
    line(0, 0, 10, 0);
    EXPECT_EQ(heard, 1);
    setbkcolor(BLUE);
    EXPECT_EQ(heard, 2);
    setbkcolor(BLUE);  // no change
    EXPECT_EQ(heard, 2);
    card().removeListener(id);
    line(0, 1, 10, 1);
    EXPECT_EQ(heard, 2);
}

TEST_F(GraphicsTest, EveryCallIsAnInstructionBoundary) {
    Start(Adapter::Vga);
    Nanos before = now();
    line(0, 0, 100, 100);
    EXPECT_GT(now(), before);
    before = now();
    textwidth("abc");
    EXPECT_GT(now(), before);
}

// --- The framebuffer's primitives.

TEST(Lines, SameEitherWayEndsIncludedAndConnected) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 99);
    for (int n = 0; n < 300; ++n) {
        const int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
        Framebuffer a, b;
        a.reset(100, 100);
        b.reset(100, 100);
        a.line(x1, y1, x2, y2, 1);
        b.line(x2, y2, x1, y1, 1);
        ASSERT_EQ(a.pixels(), b.pixels()) << x1 << "," << y1 << " " << x2 << "," << y2;
        EXPECT_EQ(a.at(x1, y1), 1);
        EXPECT_EQ(a.at(x2, y2), 1);
        // One pixel per step of the major axis.
        const int count = static_cast<int>(std::count(a.pixels().begin(), a.pixels().end(), 1));
        EXPECT_EQ(count, std::max(std::abs(x2 - x1), std::abs(y2 - y1)) + 1);
    }
}

// Drawing on the screen gives the same pixels as drawing on a larger screen and cropping:
// clipping never changes a shape.
TEST(Clipping, ShapesCrossingTheEdgeAreTheCropOfTheWholeShape) {
    constexpr int W = 64, H = 48, PAD = 200;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coord(-150, 210);
    std::uniform_int_distribution<int> radius(0, 120);
    for (int n = 0; n < 400; ++n) {
        Framebuffer screen, big;
        screen.reset(W, H);
        big.reset(W + 2 * PAD, H + 2 * PAD);
        const int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
        const int rx = radius(rng), ry = radius(rng);
        switch (n % 4) {
            case 0:
                screen.line(x1, y1, x2, y2, 1);
                big.line(x1 + PAD, y1 + PAD, x2 + PAD, y2 + PAD, 1);
                break;
            case 1:
                screen.ellipseOutline(x1, y1, rx, ry, 1);
                big.ellipseOutline(x1 + PAD, y1 + PAD, rx, ry, 1);
                break;
            case 2:
                screen.ellipseFill(x1, y1, rx, ry, 1);
                big.ellipseFill(x1 + PAD, y1 + PAD, rx, ry, 1);
                break;
            case 3:
                screen.fillRect(x1, y1, x2, y2, 1);
                big.fillRect(x1 + PAD, y1 + PAD, x2 + PAD, y2 + PAD, 1);
                break;
        }
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                ASSERT_EQ(screen.at(x, y), big.at(x + PAD, y + PAD))
                    << "shape " << n % 4 << " at " << x << "," << y;
            }
        }
    }
}

TEST(Ellipses, SmallRadiiAndTheOutlineIsTheFillsBorder) {
    Framebuffer fb;
    fb.reset(20, 20);
    fb.ellipseOutline(10, 10, 0, 0, 1);
    EXPECT_EQ(std::count(fb.pixels().begin(), fb.pixels().end(), 1), 1);
    fb.reset(20, 20);
    fb.ellipseOutline(10, 10, -1, 3, 1);
    EXPECT_EQ(std::count(fb.pixels().begin(), fb.pixels().end(), 1), 0);
    // Every outline pixel is inside the fill; every fill pixel with an outside neighbour is
    // on the outline.
    Framebuffer fill, outline;
    fill.reset(100, 100);
    outline.reset(100, 100);
    fill.ellipseFill(50, 50, 30, 17, 1);
    outline.ellipseOutline(50, 50, 30, 17, 1);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            if (outline.at(x, y)) {
                EXPECT_EQ(fill.at(x, y), 1);
            }
            const bool border = fill.at(x, y) && (!fill.at(x - 1, y) || !fill.at(x + 1, y) ||
                                                  !fill.at(x, y - 1) || !fill.at(x, y + 1));
            EXPECT_EQ(outline.at(x, y) == 1, border) << x << "," << y;
        }
    }
}

// Whatever the arguments, nothing is written outside the framebuffer (the sanitizer build
// sees any such write) and the work stays bounded by the screen.
TEST_P(EveryAdapter, ExtremeArgumentsStayOnTheScreen) {
    Start(GetParam());
    const int E[] = {INT_MIN, INT_MIN + 1, -1000000, -1, 0, 1, 1000000, INT_MAX - 1, INT_MAX};
    for (int a : E) {
        for (int b : E) {
            line(a, b, b, a);
            line(a, 10, b, 20);
            moveto(a, b);
            linerel(b, a);
            moverel(a, b);
            circle(a, b, a > 0 ? a : -(a + 1));
            circle(10, 10, a);
            setfillstyle(SOLID_FILL, YELLOW);
            bar(a, b, b, a);
            fillellipse(a, b, b, a);
            fillellipse(20, 20, a, b);
            putpixel(a, b, a);
            settextstyle(SMALL_FONT, (a ^ b) & 1 ? VERT_DIR : HORIZ_DIR, 10);
            outtextxy(a, b, "Clipped");
        }
    }
    // A huge ellipse whose edge crosses the screen draws its arc, fast.
    cleardevice();
    setcolor(WHITE);
    setfillstyle(EMPTY_FILL, 0);
    fillellipse(100, 1000000 + 50, 1000000, 1000000);
    EXPECT_NE(getpixel(100, 50), 0);
    EXPECT_EQ(getpixel(100, 49), 0);
    EXPECT_EQ(getpixel(100, 51), 0);
}

// A circle or filled ellipse so large that its centre lies far below the screen: the top of
// its curve crosses the screen as a straight row (at these radii the arc's half-width there
// is at least the square root of the radius, wider than any screen), the outline one row
// thick, the inside below it filled. Radii on both sides of 2^24 up to the int range.
TEST_P(EveryAdapter, HugeRadiiStillDrawWhatCrossesTheScreen) {
    Start(GetParam());
    constexpr int TOP = 50;
    int xasp = 0, yasp = 0;
    getaspectratio(&xasp, &yasp);
    const auto rowIs = [](int y, int colour) {
        for (int x = 0; x <= getmaxx(); ++x) {
            if (getpixel(x, y) != colour) return false;
        }
        return true;
    };
    for (const int r : {1000000, (1 << 24) + 1, 100000000, 1 << 30, INT_MAX - 1000}) {
        SCOPED_TRACE(r);
        cleardevice();
        setcolor(WHITE);
        putpixel(0, 0, WHITE);
        const int lit = getpixel(0, 0);  // WHITE as this adapter stores it
        ASSERT_NE(lit, 0);
        const auto ry = static_cast<int>((int64_t{r} * xasp * 2 + yasp) / (int64_t{yasp} * 2));
        circle(getmaxx() / 2, TOP + ry, r);
        EXPECT_TRUE(rowIs(TOP - 1, 0));
        EXPECT_TRUE(rowIs(TOP, lit));
        EXPECT_TRUE(rowIs(TOP + 1, 0));

        cleardevice();
        setfillstyle(SOLID_FILL, DARKGRAY + 1);
        fillellipse(getmaxx() / 2, TOP + r, r, r);
        EXPECT_TRUE(rowIs(TOP - 1, 0));
        EXPECT_TRUE(rowIs(TOP, lit));
        EXPECT_TRUE(rowIs(TOP + 1, getpixel(getmaxx() / 2, getmaxy())));
        EXPECT_NE(getpixel(getmaxx() / 2, getmaxy()), 0);
    }
}

TEST_P(EveryAdapter, ImagesPartlyOrWhollyOffTheScreen) {
    Start(GetParam());
    setfillstyle(SOLID_FILL, WHITE);
    bar(0, 0, getmaxx(), getmaxy());
    // The off-screen part of a block reads as 0; putting it back writes the on-screen part.
    std::vector<uint8_t> block(imagesize(-5, -5, 4, 4));
    ASSERT_EQ(block.size(), 4u + 100);
    getimage(4, 4, -5, -5, block.data());  // corners swapped: the same block
    EXPECT_EQ(block[0], 10);
    EXPECT_EQ(block[2], 10);
    EXPECT_EQ(block[4], 0);               // (-5, -5)
    EXPECT_NE(block[4 + 5 * 10 + 5], 0);  // (0, 0)
    putimage(getmaxx() - 4, getmaxy() - 4, block.data(), COPY_PUT);
    EXPECT_EQ(getpixel(getmaxx(), getmaxy()), 0);  // the block's (4, 4) is its (-1, -1): 0
    for (int p : {INT_MIN, -70000, -11, getmaxx() + 1, INT_MAX}) {
        putimage(p, p, block.data(), COPY_PUT);
        putimage(p, 0, block.data(), COPY_PUT);
        putimage(0, p, block.data(), COPY_PUT);
    }
    // A block too large for an image is refused and nothing is written.
    EXPECT_EQ(imagesize(0, 0, 70000, 10), 0u);
    EXPECT_EQ(graphresult(), grError);
    EXPECT_EQ(imagesize(INT_MIN, INT_MIN, INT_MAX, INT_MAX), 0u);
    uint8_t small[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    getimage(0, 0, 70000, 10, small);
    EXPECT_EQ(graphresult(), grError);
    EXPECT_EQ(small[0], 1);
    getimage(0, 0, 1, 1, nullptr);
    EXPECT_EQ(graphresult(), grError);
    putimage(0, 0, nullptr, COPY_PUT);
    EXPECT_EQ(graphresult(), grError);
    putimage(0, 0, block.data(), 3);
    EXPECT_EQ(graphresult(), grError);
}

}  // namespace
}  // namespace pc::test
