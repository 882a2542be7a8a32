// padixview's screen: the start screen on every adapter and the screen after scripted stick
// moves and button presses as golden pictures, and the drawing routines' edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "apps/padixview/padixview.h"
#include "platform/graphics.h"
#include "platform/pc.h"
#include "tests/padixview/padixview_fixture.h"

namespace padixview_test {
namespace {

namespace gfx = pc::gfx;
using gfx::Adapter;

struct AdapterCase {
    const char* name;
    Adapter adapter;
};

const AdapterCase ADAPTERS[] = {{"vga", Adapter::Vga},
                                {"ega", Adapter::Ega},
                                {"egamono", Adapter::EgaMono},
                                {"cga", Adapter::Cga},
                                {"hercules", Adapter::Hercules}};

class AdapterTest : public PadixviewTest, public ::testing::WithParamInterface<AdapterCase> {
  protected:
    AdapterTest() : PadixviewTest(GetParam().adapter) {}
};

// The screen as the user first sees it: start-up and the first pass (all four numbers).
TEST_P(AdapterTest, StartScreen) {
    startOnly();
    passes(1);
    expectGolden(std::string("start_") + GetParam().name);
}

// Both sticks moved, numbers changed, a button held and one let go.
TEST_P(AdapterTest, AfterMovesAndPresses) {
    startOnly();
    passes(1);
    stickAt(now() + 100 * MSEC, 0, 80000, 20000);  // A: right and up
    stickAt(now() + 100 * MSEC, 1, 10000, 90000);  // B: left and down
    buttonAt(now() + 150 * MSEC, 1, true);         // A button 2 held
    buttonAt(now() + 200 * MSEC, 2, true);         // B button 1 pressed ...
    buttonAt(now() + 400 * MSEC, 2, false);        // ... and let go
    stickAt(now() + 500 * MSEC, 0, 70000, 30000);  // A moves on
    passUntil(now() + 1 * SEC);
    EXPECT_EQ(shownButtons[1], 1);
    EXPECT_EQ(shownButtons[2], 0);
    expectGolden(std::string("moves_") + GetParam().name);
}

TEST_P(AdapterTest, EveryColourRoleIsVisible) {
    startOnly();
    // Each role other than the background is drawn as a pixel value other than the
    // background's, so that nothing of the screen vanishes on any adapter.
    const gfx::Rgb back = shown(backColor);
    for (int role : {gridColor, fillColor, titleColor, cursorColor}) EXPECT_NE(shown(role), back);
    EXPECT_NE(shown(valueColor), shown(fillColor));  // a number shows on its box
}

// --- The layout: every text whole and clear of everything else, every box clear of what it
// does not cover on purpose.

// A set of pixels of the screen, and its bounding rectangle.
struct Pixels {
    std::vector<bool> lit;
    int width = 0;
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;

    bool has(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < static_cast<int>(lit.size()) / width &&
               lit[static_cast<std::size_t>(y) * width + x];
    }
    void add(int x, int y) {
        lit[static_cast<std::size_t>(y) * width + x] = true;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
};

class LayoutTest : public AdapterTest {
  protected:
    int W() { return display().framebuffer().width(); }
    int H() { return display().framebuffer().height(); }

    // The pixels that do not show the background's colour.
    Pixels Lit() {
        Pixels p;
        p.width = W();
        p.lit.assign(static_cast<std::size_t>(W()) * H(), false);
        const gfx::Rgb back = shown(0);
        for (int y = 0; y < H(); ++y) {
            for (int x = 0; x < W(); ++x) {
                if (shownAt(x, y) != back) p.add(x, y);
            }
        }
        return p;
    }
    // What `draw` puts on an empty screen.
    template <class Draw>
    Pixels Alone(Draw&& draw) {
        gfx::cleardevice();
        draw();
        return Lit();
    }
};

// A text of the screen: where it is drawn (logical, with its anchor) and what it says.
struct Text {
    int16_t x, y, anchor;
    const char* text;
};

// What the Part's texts must be on every adapter: whole (on the screen, not cut at an edge)
// and alone (nothing else within one pixel of them); and the boxes that the value fields and
// the label fields paint must cover nothing but their own field, nor each other.
TEST_P(LayoutTest, EveryTextIsWholeAndNoBoxCoversAnything) {
    startOnly();
    const Pixels start = Lit();  // the start screen: the value fields and mode field empty
    constexpr int16_t CAPTION_Y = 410;
    const Text texts[] = {
        {STICK_X[0], TITLE_Y, ANCHOR_CENTRE, "Joystick A"},
        {STICK_X[1], TITLE_Y, ANCHOR_CENTRE, "Joystick B"},
        {STICK_X[0], CAPTION_Y, ANCHOR_CENTRE, "X =        Y =        "},
        {STICK_X[1], CAPTION_Y, ANCHOR_CENTRE, "X =        Y =        "},
        {MIDDLE_X, METHOD_Y, ANCHOR_CENTRE, "Padix"},
        {MIDDLE_X, HINT_Y, ANCHOR_CENTRE, "Press ESC to quit"},
    };
    Pixels method;  // the start screen's "Padix", which the method field's box may cover
    for (const Text& t : texts) {
        SCOPED_TRACE(t.text);
        const Pixels ink = Alone([&] { DrawLabel(t.x, t.y, gfx::WHITE, t.anchor, t.text); });
        if (t.y == METHOD_Y) method = ink;
        const int width = gfx::textwidth(t.text);
        const int left = ScreenX(t.x) - AnchorOffset(t.anchor, static_cast<int16_t>(width));
        EXPECT_GE(left, 0);
        EXPECT_LE(left + width, W());
        EXPECT_GT(ink.left, 0);
        EXPECT_LT(ink.right, W() - 1);
        EXPECT_LT(ink.bottom, H() - 1);
        for (int y = ink.top - 1; y <= ink.bottom + 1; ++y) {
            for (int x = ink.left - 1; x <= ink.right + 1; ++x) {
                EXPECT_TRUE(!start.has(x, y) || ink.has(x, y))
                    << "something else at " << x << "," << y;
            }
        }
    }

    // The fields' boxes: every value each can show, every label each can hold.
    struct Field {
        const char* name;
        std::vector<Pixels> boxes;
    };
    std::vector<Field> fields;
    const int16_t values[] = {-1000, 1000, 0, -42, 999};
    for (int axis = 0; axis < 4; ++axis) {
        Field f{axis % 2 ? "Y value" : "X value", {}};
        for (int16_t v : values) {
            f.boxes.push_back(Alone([&] {
                if (axis % 2) {
                    ShowYValue(axis / 2, v);
                } else {
                    ShowXValue(axis / 2, v);
                }
            }));
        }
        fields.push_back(f);
    }
    const std::pair<int16_t, std::vector<const char*>> labelFields[] = {
        {METHOD_Y, {"Padix", "Bios"}}, {CENTRE_MODE_Y, {"Real", "Mean"}}};
    for (const auto& [y, labels] : labelFields) {
        Field f{y == METHOD_Y ? "method" : "centre mode", {}};
        for (const char* label : labels) {
            f.boxes.push_back(
                Alone([&] { ClearLabel(MIDDLE_X, y, gfx::WHITE, ANCHOR_CENTRE, label); }));
        }
        fields.push_back(f);
    }
    const std::size_t methodField = 4;  // after the four value fields
    for (std::size_t i = 0; i < fields.size(); ++i) {
        for (const Pixels& box : fields[i].boxes) {
            SCOPED_TRACE(fields[i].name);
            // On the screen, not cut at an edge.
            EXPECT_GT(box.left, 0);
            EXPECT_LT(box.right, W() - 1);
            EXPECT_LT(box.bottom, H() - 1);
            int covered = 0;
            for (int y = box.top; y <= box.bottom; ++y) {
                for (int x = box.left; x <= box.right; ++x) {
                    const bool own = i == methodField && method.has(x, y);
                    covered += start.has(x, y) && !own;
                }
            }
            EXPECT_EQ(covered, 0) << "pixels of the start screen under the box";
            for (std::size_t j = i + 1; j < fields.size(); ++j) {
                for (const Pixels& other : fields[j].boxes) {
                    const bool apart = box.right < other.left || other.right < box.left ||
                                       box.bottom < other.top || other.bottom < box.top;
                    EXPECT_TRUE(apart) << "covers the box of " << fields[j].name << " at "
                                       << other.left << "," << other.top;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Adapters, LayoutTest, ::testing::ValuesIn(ADAPTERS),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Adapters, AdapterTest, ::testing::ValuesIn(ADAPTERS),
                         [](const auto& info) { return std::string(info.param.name); });

class ScreenTest : public PadixviewTest {};

class CgaTest : public PadixviewTest {
  protected:
    CgaTest() : PadixviewTest(Adapter::Cga) {}
};

TEST_F(CgaTest, StickACentreIsAt85_72) {
    startOnly();
    EXPECT_EQ(xDivisor, 18);
    EXPECT_EQ(yDivisor, 84);
    EXPECT_EQ(ScreenX(STICK_X[0]), 85);
    EXPECT_EQ(ScreenY(STICK_Y), 72);
    // The two axis lines cross there.
    const gfx::Rgb grid = shown(gridColor);
    EXPECT_EQ(shownAt(85, 72), grid);
    EXPECT_EQ(shownAt(85 - 40, 72), grid);
    EXPECT_EQ(shownAt(85, 72 - 40), grid);
}

TEST_F(ScreenTest, VgaCoordinatesAreTheLogicalOnes) {
    startOnly();
    EXPECT_EQ(xDivisor, 9);
    EXPECT_EQ(yDivisor, 35);
    const gfx::Rgb grid = shown(gridColor);
    // Axis lines of stick A from 35 to 305 and 40 to 310; ticks 10 long from y-5 / x-5.
    EXPECT_EQ(shownAt(35, 175), grid);
    EXPECT_EQ(shownAt(305, 175), grid);
    EXPECT_EQ(shownAt(170, 40), grid);
    EXPECT_EQ(shownAt(170, 310), grid);
    EXPECT_EQ(shownAt(40, 170), grid);  // the tick at -130 on the horizontal line
    EXPECT_EQ(shownAt(40, 180), grid);
    EXPECT_EQ(shownAt(165, 45), grid);  // the tick at -130 on the vertical line
    EXPECT_EQ(shownAt(175, 45), grid);
    EXPECT_EQ(shownAt(34, 175), shown(backColor));
    EXPECT_EQ(shownAt(45, 170), shown(backColor));  // between two ticks
}

// --- DrawLabel / ClearLabel anchors: the box ClearLabel paints shows where the text goes.

struct AnchorCase {
    const char* name;
    int16_t anchor;
    int left;  // the text's start relative to ScreenX(x), given its width w
    bool centred, ended;
};

class AnchorTest : public PadixviewTest, public ::testing::WithParamInterface<AnchorCase> {};

TEST_P(AnchorTest, PlacesTheText) {
    const AnchorCase& c = GetParam();
    startOnly();
    const char* text = "Mean";
    const int w = gfx::textwidth(text);
    const int h = gfx::textheight(text);
    int start = 320 - c.left;
    if (c.centred) start = 320 - w / 2;
    if (c.ended) start = 320 - w;
    gfx::setcolor(titleColor);
    ClearLabel(320, 250, fillColor, c.anchor, text);
    EXPECT_EQ(gfx::getcolor(), titleColor);  // ClearLabel leaves the drawing colour
    const gfx::Rgb fill = shown(fillColor);
    const gfx::Rgb back = shown(backColor);
    // 2 pixels of margin on the left, 1 on the right, none above, 3 below.
    EXPECT_EQ(shownAt(start - 2, 250), fill);
    EXPECT_EQ(shownAt(start - 3, 250), back);
    EXPECT_EQ(shownAt(start + w + 1, 250), fill);
    EXPECT_EQ(shownAt(start + w + 2, 250), back);
    EXPECT_EQ(shownAt(start, 249), back);
    EXPECT_EQ(shownAt(start, 250 + h + 3), fill);
    EXPECT_EQ(shownAt(start, 250 + h + 4), back);
    // DrawLabel puts the text inside that box and keeps its colour.
    DrawLabel(320, 250, valueColor, c.anchor, text);
    EXPECT_EQ(gfx::getcolor(), valueColor);
    int lit = 0;
    for (int y = 250; y <= 250 + h + 3; ++y)
        for (int x = start - 2; x <= start + w + 1; ++x) lit += shownAt(x, y) == shown(valueColor);
    EXPECT_GT(lit, 10);
    for (int y = 240; y <= 270; ++y) {
        EXPECT_NE(shownAt(start - 3, y), shown(valueColor));
        EXPECT_NE(shownAt(start + w + 2, y), shown(valueColor));
    }
}

INSTANTIATE_TEST_SUITE_P(Anchors, AnchorTest,
                         ::testing::Values(AnchorCase{"centre", 1, 0, true, false},
                                           AnchorCase{"end", 2, 0, false, true},
                                           AnchorCase{"start", 0, 0, false, false},
                                           AnchorCase{"left_of_x", 40, 40, false, false},
                                           AnchorCase{"right_of_x", -30, -30, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- ShowValue.

TEST_F(ScreenTest, AShorterNumberLeavesNoTail) {
    startOnly();
    passes(1);
    ShowXValue(0, 1000);
    ShowXValue(0, 999);
    ShowYValue(1, -1000);
    ShowYValue(1, 7);
    const gfx::Picture shortened = picture();
    // The same fields written once, on a fresh screen.
    LeaveGraphics();
    ResetProgramState();
    StartUp();
    passes(1);
    ShowXValue(0, 999);
    ShowYValue(1, 7);
    EXPECT_EQ(picture(), shortened);
}

TEST_F(ScreenTest, ValuesAreDrawnInValueColourOnTheirBox) {
    startOnly();
    ShowXValue(0, -42);
    EXPECT_EQ(gfx::getcolor(), valueColor);  // ShowValue leaves the value colour set
    EXPECT_TRUE(valueShows(0, -42));
    EXPECT_FALSE(valueShows(0, 42));
}

// --- MoveCursor.

TEST_F(ScreenTest, MoveCursorPutsBackWhatItCovered) {
    startOnly();
    const gfx::Picture start = picture();
    MoveCursor(200, 175);  // cursor 0 (A) on the horizontal axis line
    MoveCursor(470, 175);  // cursor 1 stays: nothing drawn
    const gfx::Picture moved = picture();
    EXPECT_NE(moved, start);
    const uint64_t generation = screenGeneration();
    MoveCursor(200, 175);  // A, where it is: nothing drawn
    MoveCursor(470, 175);
    EXPECT_EQ(screenGeneration(), generation);
    MoveCursor(170, 175);  // A back to the centre: now its cross is drawn there
    MoveCursor(470, 175);
    EXPECT_EQ(shownAt(170, 170), shown(cursorColor));
    MoveCursor(200, 175);
    MoveCursor(470, 175);
    EXPECT_EQ(picture(), moved);
    EXPECT_EQ(gfx::getcolor(), gridColor);  // the drawing colour restored
}

TEST_F(ScreenTest, CrossIsElevenPixelsEachWay) {
    startOnly();
    MoveCursor(100, 100);
    const gfx::Rgb c = shown(cursorColor);
    for (int d = -5; d <= 5; ++d) {
        EXPECT_EQ(shownAt(100, 100 + d), c) << d;
        EXPECT_EQ(shownAt(100 + d, 100), c) << d;
    }
    EXPECT_NE(shownAt(100, 94), c);
    EXPECT_NE(shownAt(100, 106), c);
    EXPECT_NE(shownAt(94, 100), c);
    EXPECT_NE(shownAt(106, 100), c);
}

// --- ShowButtons.

TEST_F(ScreenTest, ShowButtonsDrawsOnlyChanges) {
    startOnly();
    const int cx = ScreenX(BUTTON_X[0]);
    const int cy = ScreenY(BUTTON_Y);
    ShowButtons(0x10);  // A button 1 latched only
    EXPECT_EQ(shownButtons[0], 1);
    EXPECT_EQ(shownAt(cx, cy), shown(fillColor));
    const uint64_t generation = screenGeneration();
    ShowButtons(0x10);
    ShowButtons(0x01);  // the same button, now pressed: the same state
    EXPECT_EQ(screenGeneration(), generation);
}

TEST_F(ScreenTest, AReleasedButtonIsPaintedOverWithItsOutlineInTheDrawingColour) {
    startOnly();
    const int cx = ScreenX(BUTTON_X[2]);
    const int cy = ScreenY(BUTTON_Y);
    ShowButtons(0x04);
    ShowXValue(0, 5);  // leaves the value colour as the drawing colour
    ShowButtons(0x00);
    EXPECT_EQ(shownButtons[2], 0);
    EXPECT_EQ(shownAt(cx, cy), shown(backColor));
    EXPECT_EQ(shownAt(cx + LengthX(153), cy), shown(valueColor));
    EXPECT_EQ(shownAt(cx - LengthX(153), cy), shown(valueColor));
    // The rings stay.
    EXPECT_EQ(shownAt(cx + LengthX(180), cy), shown(gridColor));
}

// --- Start-up failures.

TEST_F(ScreenTest, NoMemoryForTheCursorsStopsBeforeTheLoop) {
    machine().heap().failAbove(0);  // every block refused
    const pc::FarPtr tickVector = pc::getVector(pc::VEC_USER_TICK);
    EXPECT_EQ(runUntil(60 * SEC), 1);
    EXPECT_NE(console.plainOutput().find("Not enough memory for the cursors"), std::string::npos);
    EXPECT_EQ(pc::getVector(pc::VEC_USER_TICK), tickVector);
    EXPECT_FALSE(display().graphicsOn());
    EXPECT_EQ(crossSave[0], nullptr);
}

}  // namespace
}  // namespace padixview_test
