// Golden pictures: each operation drawn on every adapter and compared pixel for pixel (in RGB,
// so the palette in effect counts) with a PNG in tests/graphics/golden/. A failure writes the
// picture drawn and a difference picture to golden-failures/ in this folder of the build
// tree; PCSIM_GOLDEN_UPDATE=1 writes the pictures drawn as the new golden files (see
// tests/graphics/README.md).
#include <cmath>
#include <functional>
#include <vector>

#include "tests/graphics/graphics_fixture.h"
#include "tests/support/golden_picture.h"

namespace pc::test {
namespace {

using namespace pc::gfx;

struct Scene {
    const char* name;
    std::function<void()> draw;
};

int W() {
    return getmaxx() + 1;
}
int H() {
    return getmaxy() + 1;
}

// Lines from the centre at every 22.5 degrees (all octants, both directions of drawing), a
// horizontal, a vertical and a one-point line.
void DrawLines() {
    const int cx = W() / 2, cy = H() / 2;
    const int r = std::min(W(), H()) / 2 - 4;
    for (int k = 0; k < 16; ++k) {
        const double a = k * M_PI / 8 + 0.1;
        const int x = cx + static_cast<int>(std::lround(r * std::cos(a)));
        const int y = cy - static_cast<int>(std::lround(r * std::sin(a)));
        setcolor(1 + k % 15);
        if (k % 2) {
            line(cx, cy, x, y);
        } else {
            line(x, y, cx, cy);
        }
    }
    setcolor(WHITE);
    line(2, 2, W() - 3, 2);
    line(2, 4, 2, H() - 3);
    line(6, 6, 6, 6);
}

// moveto / linerel / moverel / lineto: a staircase, a cross cursor as the joystick screen
// draws it, and the current position after them.
void DrawRelative() {
    setcolor(YELLOW);
    moveto(10, 10);
    for (int i = 0; i < 8; ++i) {
        linerel(12, 0);
        linerel(0, 9);
    }
    setcolor(LIGHTCYAN);
    moveto(W() / 2, H() / 2 - 5);
    linerel(0, 10);
    moverel(-5, -5);
    linerel(10, 0);
    setcolor(LIGHTRED);
    moveto(getx() + 20, gety());
    lineto(getx() + 30, gety() + 40);
    lineto(getx() - 60, gety());
    lineto(getx() + 30, gety() - 40);
}

// Circles of several radii, corrected for the aspect ratio.
void DrawCircles() {
    const int radii[] = {0, 1, 2, 5, 17, 20, 45};
    int x = 8;
    for (int i = 0; i < 7; ++i) {
        setcolor(2 + i);
        x += radii[i] + 4;
        circle(x, H() / 3, radii[i]);
        x += radii[i];
    }
    setcolor(WHITE);
    circle(W() / 2, H() * 2 / 3, H() / 4);
}

// Bars in both patterns: solid bars, an empty bar punched into one, corners given swapped.
void DrawBars() {
    for (int c = 1; c < 8; ++c) {
        setfillstyle(SOLID_FILL, c + 7);
        bar(c * 30, 10, c * 30 + 20, 60 + c * 5);
    }
    setfillstyle(SOLID_FILL, RED);
    bar(20, 100, W() - 20, H() - 20);
    setfillstyle(EMPTY_FILL, YELLOW);
    bar(W() - 60, H() - 40, 60, 120);  // swapped corners: the same rectangle
    setfillstyle(SOLID_FILL, GREEN);
    bar(5, 5, 5, 5);
}

// Filled ellipses in both patterns, outlined in the drawing colour, over a solid bar so
// that the empty pattern's background shows.
void DrawEllipses() {
    setfillstyle(SOLID_FILL, BLUE);
    bar(0, H() / 2, W() - 1, H() - 1);
    setcolor(YELLOW);
    setfillstyle(SOLID_FILL, RED);
    fillellipse(W() / 4, H() / 2, 17, 14);
    setfillstyle(EMPTY_FILL, RED);
    fillellipse(W() / 2, H() / 2, 40, 20);
    setcolor(WHITE);
    setfillstyle(SOLID_FILL, GREEN);
    fillellipse(W() * 3 / 4, H() / 2, 0, 30);
    fillellipse(W() * 3 / 4, H() / 4, 30, 0);
    fillellipse(W() / 8, H() / 8, 1, 1);
}

// A block saved with getimage and put back at other places, partly off every edge.
void DrawImage() {
    setcolor(WHITE);
    setfillstyle(SOLID_FILL, MAGENTA);
    bar(20, 20, 60, 50);
    line(20, 20, 60, 50);
    setcolor(YELLOW);
    circle(40, 35, 10);
    std::vector<uint8_t> buffer(imagesize(20, 20, 60, 50));
    getimage(20, 20, 60, 50, buffer.data());
    putimage(100, 20, buffer.data(), COPY_PUT);
    putimage(-20, H() - 20, buffer.data(), COPY_PUT);
    putimage(W() - 20, -15, buffer.data(), COPY_PUT);
    // A block half off the screen comes back with the screen's part only.
    std::vector<uint8_t> edge(imagesize(W() - 30, 60, W() + 30, 90));
    setfillstyle(SOLID_FILL, CYAN);
    bar(W() - 30, 60, W() - 1, 90);
    getimage(W() - 30, 60, W() + 30, 90, edge.data());
    putimage(100, 100, edge.data(), COPY_PUT);
}

// Every printable character at size 4 in the small font, a text with its extent boxed, the
// default font, and a vertical text.
void DrawText() {
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    setcolor(LIGHTGREEN);
    const char* rows[] = {" !\"#$%&'()*+,-./0123456789:;<=>?", "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_",
                          "`abcdefghijklmnopqrstuvwxyz{|}~"};
    for (int i = 0; i < 3; ++i) outtextxy(4, 4 + i * 16, rows[i]);
    const char* text = "Joystick A +1000";
    const int x = 10, y = 60;
    setcolor(CYAN);
    const int w = textwidth(text), h = textheight(text);
    line(x - 1, y - 1, x + w, y - 1);
    line(x - 1, y + h, x + w, y + h);
    line(x - 1, y - 1, x - 1, y + h);
    line(x + w, y - 1, x + w, y + h);
    setcolor(WHITE);
    outtextxy(x, y, text);
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
    outtextxy(10, 80, "Default font, size 1");
    // Turned a quarter anticlockwise, read upwards, its box's top-left corner at the point.
    settextstyle(SMALL_FONT, VERT_DIR, 4);
    setcolor(YELLOW);
    outtextxy(W() - 16, 60, "Vertical (+1000)");
    putpixel(W() - 16, 60, WHITE);
}

// The colour numbers 0-15 on a dark grey background: how each adapter shows them.
void DrawColours() {
    setbkcolor(DARKGRAY);
    const int w = W() / 16;
    for (int c = 0; c < 16; ++c) {
        setfillstyle(SOLID_FILL, c);
        bar(c * w, 10, c * w + w - 2, H() / 2);
        setcolor(c);
        line(c * w, H() / 2 + 4, c * w + w - 2, H() - 10);
    }
}

// Shapes across every edge and far outside: only what is on the screen is drawn.
void DrawClipping() {
    setcolor(WHITE);
    line(-100, -50, W() + 100, H() + 50);
    line(-2000000000, H() / 2, 2000000000, H() / 2 + 3);
    line(W() / 3, -2000000000, W() / 3 + 1, 2000000000);
    setcolor(YELLOW);
    circle(0, 0, 30);
    circle(W() - 1, H() - 1, 40);
    circle(W() / 2, H() / 2 + 1000000, 1000000 + 10);
    setfillstyle(SOLID_FILL, GREEN);
    bar(-50, H() - 20, 30, H() + 50);
    fillellipse(W() + 5, H() / 4, 20, 15);
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    setcolor(LIGHTRED);
    outtextxy(W() - 30, H() / 3, "Clipped text");
    outtextxy(-25, H() / 3 + 20, "Clipped text");
}

const Scene SCENES[] = {
    {"lines", DrawLines}, {"relative", DrawRelative}, {"circles", DrawCircles},
    {"bars", DrawBars},   {"ellipses", DrawEllipses}, {"image", DrawImage},
    {"text", DrawText},   {"colours", DrawColours},   {"clipping", DrawClipping},
};

struct Case {
    Adapter adapter;
    const Scene* scene;
};

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const Scene& s : SCENES) {
        for (Adapter a : ALL_ADAPTERS) cases.push_back({a, &s});
    }
    return cases;
}

std::string CaseName(const Case& c) {
    return std::string(c.scene->name) + "_" + adapterName(c.adapter);
}

class Golden : public GraphicsTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Golden, MatchesPixelForPixel) {
    const Case& c = GetParam();
    Start(c.adapter);
    c.scene->draw();
    expectGoldenPicture(card().picture(), GOLDEN_DIR, GOLDEN_FAILURE_DIR, CaseName(c));
}

INSTANTIATE_TEST_SUITE_P(EveryOperationOnEveryAdapter, Golden, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace pc::test
