// padixview's start-up, passes, keys and way out, run as scenarios on a headless machine
// with a game port whose sticks move at scripted times.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "apps/padixview/padixview.h"
#include "gameport/padix.h"
#include "platform/graphics.h"
#include "platform/pc.h"
#include "tests/padixview/padixview_fixture.h"

namespace padixview_test {
namespace {

namespace gfx = pc::gfx;

constexpr uint32_t OHMS_MAX = pc::GamePort::MAX_OHMS;
constexpr uint32_t OHMS_CENTRE = pc::GamePort::CENTER_OHMS;
const std::vector<const char*> METHOD_LABELS = {"Bios", "Padix"};
const std::vector<const char*> CENTRE_LABELS = {"Real", "Mean"};

class MainLoopTest : public PadixviewTest {};

// --- No game port: the message on the text screen, status 1, nothing else touched.

struct NoPortCase {
    const char* name;
    bool card;  // a game port card without sticks, or no card at all
};

class NoPortTest : public PadixviewTest, public ::testing::WithParamInterface<NoPortCase> {
  protected:
    NoPortTest() : PadixviewTest(gfx::Adapter::Vga, GetParam().card) {}
};

TEST_P(NoPortTest, SaysSoAndEndsWithStatusOne) {
    if (GetParam().card) {
        // The card answers, but no stick is plugged into it.
        for (int s = 0; s < 2; ++s) unplugStick(s);
    }
    const pc::FarPtr tickVector = pc::getVector(pc::VEC_USER_TICK);
    EXPECT_EQ(runUntil(60 * SEC), 1);
    EXPECT_EQ(console.plainOutput(), "\r\nGame port not detected\r\n");
    EXPECT_FALSE(display().graphicsOn());
    EXPECT_TRUE(display().lastPicture().empty());  // graphics never started
    EXPECT_EQ(pc::getVector(pc::VEC_USER_TICK), tickVector);
}

INSTANTIATE_TEST_SUITE_P(Machines, NoPortTest,
                         ::testing::Values(NoPortCase{"no_card", false},
                                           NoPortCase{"no_sticks", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Start-up and the first passes.

TEST_F(MainLoopTest, StartsWithPadixAndAnEmptyCentreModeField) {
    startOnly();
    EXPECT_EQ(method, METHOD_PADIX);
    EXPECT_EQ(centreMode, CENTRE_REAL);
    EXPECT_TRUE(fieldShows(METHOD_Y, METHOD_LABELS, "Padix"));
    EXPECT_TRUE(fieldShows(CENTRE_MODE_Y, CENTRE_LABELS, nullptr));
    // The drawing colour start-up leaves; both cursors at their centres, not drawn.
    EXPECT_EQ(gfx::getcolor(), gridColor);
    EXPECT_EQ(crossTurn, 1);
    EXPECT_EQ(crossX[0], 170);
    EXPECT_EQ(crossX[1], 470);
    EXPECT_EQ(crossY[0], 175);
    EXPECT_NE(crossSave[0], nullptr);
    EXPECT_NE(crossSave[1], nullptr);
}

TEST_F(MainLoopTest, FirstPassPrintsAllFourNumbers) {
    startOnly();
    const gfx::Picture before = picture();
    passes(1);
    EXPECT_NE(picture(), before);
    for (int axis = 0; axis < 4; ++axis) {
        EXPECT_EQ(positions[axis], 0) << axis;  // the sticks are where JoyInit found them
        EXPECT_EQ(lastShown[axis], 0) << axis;
        EXPECT_TRUE(valueShows(axis, 0)) << axis;  // +000
    }
}

TEST_F(MainLoopTest, StillSticksDrawNothing) {
    startOnly();
    passes(1);
    const uint64_t generation = screenGeneration();
    passes(50);
    EXPECT_EQ(screenGeneration(), generation);
    EXPECT_EQ(crossX[0], 170);
    EXPECT_EQ(crossX[1], 470);
}

TEST_F(MainLoopTest, CursorFollowsTheStickAndNumbersChange) {
    startOnly();
    passes(1);
    setStick(0, OHMS_MAX, 0);  // A: right and forward (up)
    setStick(1, 0, OHMS_MAX);  // B: left and back (down)
    passes(1);
    EXPECT_GT(positions[0], 900);
    EXPECT_GT(positions[1], 900);
    EXPECT_LT(positions[2], -900);
    EXPECT_LT(positions[3], -900);
    EXPECT_EQ(crossX[0], 170 + positions[0] / 7);
    EXPECT_EQ(crossY[0], 175 - positions[1] / 7);
    EXPECT_EQ(crossX[1], 470 + positions[2] / 7);
    EXPECT_EQ(crossY[1], 175 - positions[3] / 7);
    for (int axis = 0; axis < 4; ++axis) EXPECT_TRUE(valueShows(axis, positions[axis])) << axis;
    // The cross is drawn in the cursor colour at its centre.
    EXPECT_EQ(shownAt(ScreenX(crossX[0]), ScreenY(crossY[0])), shown(cursorColor));
}

TEST_F(MainLoopTest, SmallMovesChangeTheNumberButNotTheCursor) {
    startOnly();
    passes(1);
    // A few counts off the rest position: a position within -6 ... +6.
    setStick(0, OHMS_CENTRE + 200, OHMS_CENTRE - 200);
    passes(1);
    EXPECT_GE(positions[0], 1);
    EXPECT_LE(positions[0], 6);
    EXPECT_GE(positions[1], 1);
    EXPECT_LE(positions[1], 6);
    EXPECT_TRUE(valueShows(0, positions[0]));
    EXPECT_EQ(crossX[0], 170);
    EXPECT_EQ(crossY[0], 175);
}

// --- The BIOS method: (reading - centre) x 14, clamped.

// The BIOS reading of `axis` with the given resistance on it.
uint16_t BiosReading(pc::GamePort& port, int axis, uint32_t ohms) {
    port.setAxis(axis, ohms);
    const BiosPositions p = BiosReadPositions();
    const std::array<uint16_t, 4> r = {p.ax, p.bx, p.cx, p.dx};
    return r[axis];
}

// The resistance that makes the BIOS read `units` away from its reading at the centre.
uint32_t OhmsFor(pc::GamePort& port, int axis, int units) {
    const int centre = BiosReading(port, axis, OHMS_CENTRE);
    const int step = units > 0 ? 50 : -50;
    for (int ohms = OHMS_CENTRE; ohms >= 0 && ohms <= static_cast<int>(OHMS_MAX); ohms += step) {
        if (BiosReading(port, axis, ohms) - centre == units) {
            port.setAxis(axis, OHMS_CENTRE);
            return static_cast<uint32_t>(ohms);
        }
    }
    ADD_FAILURE() << "no resistance gives " << units << " units on axis " << axis;
    return OHMS_CENTRE;
}

struct BiosCase {
    const char* name;
    int axis;
    int units;  // the reading's distance from the BIOS centre
    int16_t position;
};

class BiosMethodTest : public PadixviewTest, public ::testing::WithParamInterface<BiosCase> {};

TEST_P(BiosMethodTest, ScalesBy14AndClamps) {
    const BiosCase& c = GetParam();
    startOnly();
    key(KEY_F6);
    passes(2);
    ASSERT_EQ(method, METHOD_BIOS);
    port().setAxis(c.axis, OhmsFor(port(), c.axis, c.units));
    passes(1);
    EXPECT_EQ(positions[c.axis], c.position);
    EXPECT_TRUE(valueShows(c.axis, c.position));
    if (c.position == 1000 || c.position == -1000) {
        // The cursor goes 142 units from the stick's centre (right, or up for Y).
        const int moved = c.position / 1000 * 142;
        if (c.axis % 2 == 0) {
            EXPECT_EQ(crossX[c.axis / 2], STICK_X[c.axis / 2] + moved);
        } else {
            EXPECT_EQ(crossY[c.axis / 2], STICK_Y - moved);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readings, BiosMethodTest,
    ::testing::Values(BiosCase{"ax_plus_71", 0, 71, 994}, BiosCase{"ax_plus_72", 0, 72, 1000},
                      BiosCase{"ax_minus_71", 0, -71, -994}, BiosCase{"ax_minus_72", 0, -72, -1000},
                      BiosCase{"ay_minus_72", 1, -72, 1000}, BiosCase{"ay_plus_72", 1, 72, -1000},
                      BiosCase{"bx_plus_72", 2, 72, 1000}, BiosCase{"by_minus_71", 3, -71, 994}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainLoopTest, BiosButtonsAreTheSwitchesInverted) {
    startOnly();
    key(KEY_F6);
    passes(2);
    port().setButton(1, true);  // A button 2
    port().setButton(2, true);  // B button 1
    passes(1);
    EXPECT_EQ(buttonByte, 0x60);
    EXPECT_EQ(lastButtons, 0x60);
    EXPECT_EQ(shownButtons[0], 0);
    EXPECT_EQ(shownButtons[1], 1);
    EXPECT_EQ(shownButtons[2], 1);
    EXPECT_EQ(shownButtons[3], 0);
}

// --- Keys.

TEST_F(MainLoopTest, F5UnderBiosChangesNothing) {
    startOnly();
    key(KEY_F6);
    passes(2);
    const gfx::Picture before = picture();
    const PadixState library = padixState;
    key(KEY_F5);
    passes(1);
    EXPECT_EQ(lastKey, KEY_F5);
    EXPECT_EQ(centreMode, CENTRE_REAL);
    EXPECT_EQ(picture(), before);
    for (int a = 0; a < 4; ++a) {
        EXPECT_EQ(padixState.center[a], library.center[a]);
        EXPECT_EQ(padixState.scaleLow[a], library.scaleLow[a]);
        EXPECT_EQ(padixState.scaleHigh[a], library.scaleHigh[a]);
    }
}

struct F6Case {
    const char* name;
    bool meanFirst;  // F5 before the switches
};

class F6Test : public PadixviewTest, public ::testing::WithParamInterface<F6Case> {};

TEST_P(F6Test, SwitchesTheMethodAndTheCentreModeLabel) {
    startOnly();
    passes(1);
    const char* mode = "Real";
    if (GetParam().meanFirst) {
        key(KEY_F5);
        passes(1);
        mode = "Mean";
        EXPECT_TRUE(fieldShows(CENTRE_MODE_Y, CENTRE_LABELS, "Mean"));
    }
    key(KEY_F6);
    passes(1);
    EXPECT_EQ(method, METHOD_BIOS);
    EXPECT_TRUE(fieldShows(METHOD_Y, METHOD_LABELS, "Bios"));
    EXPECT_TRUE(fieldShows(CENTRE_MODE_Y, CENTRE_LABELS, nullptr));
    key(KEY_F6);
    passes(1);
    EXPECT_EQ(method, METHOD_PADIX);
    EXPECT_TRUE(fieldShows(METHOD_Y, METHOD_LABELS, "Padix"));
    // The current centre mode's label, though "Real" was never shown before.
    EXPECT_TRUE(fieldShows(CENTRE_MODE_Y, CENTRE_LABELS, mode));
}

INSTANTIATE_TEST_SUITE_P(CentreModes, F6Test,
                         ::testing::Values(F6Case{"real", false}, F6Case{"mean", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainLoopTest, F7ClearsTheCentreModeAndTheNextF5SwitchesFromTheModeHeld) {
    startOnly();
    passes(1);
    const uint16_t rest = padixState.restCenter[0];
    key(KEY_F5);
    passes(1);
    EXPECT_EQ(centreMode, CENTRE_MEAN);
    EXPECT_EQ(padixState.center[0], rest + 1);  // the midpoint of 1 and twice the rest count
    EXPECT_TRUE(fieldShows(CENTRE_MODE_Y, CENTRE_LABELS, "Mean"));

    key(KEY_F7);
    passes(1);
    EXPECT_EQ(centreMode, CENTRE_MEAN);  // kept, though the library is at its rest centres
    EXPECT_EQ(padixState.center[0], rest);
    EXPECT_TRUE(fieldShows(CENTRE_MODE_Y, CENTRE_LABELS, nullptr));
    EXPECT_TRUE(fieldShows(METHOD_Y, METHOD_LABELS, "Padix"));

    key(KEY_F5);
    passes(1);
    EXPECT_EQ(centreMode, CENTRE_REAL);
    EXPECT_EQ(padixState.center[0], rest);
    EXPECT_TRUE(fieldShows(CENTRE_MODE_Y, CENTRE_LABELS, "Real"));
}

TEST_F(MainLoopTest, F7TakesNewBiosCentres) {
    startOnly();
    const std::array<int16_t, 4> first = {biosCentre[0], biosCentre[1], biosCentre[2],
                                          biosCentre[3]};
    setStick(0, OHMS_MAX, OHMS_MAX);
    key(KEY_F7);
    passes(1);
    EXPECT_GT(biosCentre[0], first[0]);
    EXPECT_GT(biosCentre[1], first[1]);
    EXPECT_EQ(biosCentre[2], first[2]);
    // And the library's rest centres moved with the stick.
    EXPECT_EQ(padixState.center[0], padixState.restCenter[0]);
    EXPECT_GT(padixState.restCenter[0], 1000);
}

struct LimitCase {
    const char* name;
    uint16_t key;
    int axis;
    bool bios;  // under the BIOS method (the library's own reading all the same)
};

class LimitKeyTest : public PadixviewTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitKeyTest, TakesTheAxisReadingAsItsLimit) {
    const LimitCase& c = GetParam();
    startOnly();
    if (c.bios) {
        key(KEY_F6);
        passes(1);
    }
    passes(1);
    port().setAxis(c.axis, OHMS_MAX);
    const uint16_t count = JoyReadRaw(static_cast<uint8_t>(c.axis));
    key(c.key);
    passes(1);
    EXPECT_EQ(padixState.farLimit[c.axis], count);
    EXPECT_EQ(padixState.scaleHigh[c.axis],
              JoyScaleFactor(static_cast<uint16_t>(count - padixState.center[c.axis])));
    for (int a = 0; a < 4; ++a) {
        if (a == c.axis) continue;
        EXPECT_EQ(padixState.farLimit[a], 2 * padixState.restCenter[a]) << a;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LimitKeyTest,
    ::testing::Values(LimitCase{"f1", KEY_F1, 0, false}, LimitCase{"f2", KEY_F2, 1, false},
                      LimitCase{"f3", KEY_F3, 2, false}, LimitCase{"f4", KEY_F4, 3, false},
                      LimitCase{"f1_bios", KEY_F1, 0, true}, LimitCase{"f4_bios", KEY_F4, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainLoopTest, KeysTypedAheadAreTakenOnePerPassInOrder) {
    startOnly();
    key(KEY_F6);
    key(KEY_F6);
    key(KEY_F6);
    key(KEY_ESC);
    EXPECT_EQ(passes(1), std::nullopt);
    EXPECT_EQ(method, METHOD_BIOS);
    EXPECT_EQ(passes(1), std::nullopt);
    EXPECT_EQ(method, METHOD_PADIX);
    EXPECT_EQ(passes(1), std::nullopt);
    EXPECT_EQ(method, METHOD_BIOS);
    EXPECT_EQ(passes(1), 0);  // Esc: the way out at the end of that pass
    EXPECT_EQ(lastKey, KEY_ESC);
}

TEST_F(MainLoopTest, CtrlBreakIsReadAndIgnored) {
    startOnly();
    console.ctrlBreakAt(now());
    key(KEY_F6);
    passes(1);
    EXPECT_EQ(lastKey, 0);
    EXPECT_EQ(method, METHOD_PADIX);
    passes(1);
    EXPECT_EQ(lastKey, KEY_F6);
    EXPECT_EQ(method, METHOD_BIOS);
}

TEST_F(MainLoopTest, OtherKeysAreIgnored) {
    startOnly();
    passes(1);
    const gfx::Picture before = picture();
    for (uint16_t k : {uint16_t{0x4200}, uint16_t{0x4400}, uint16_t{0x1E61}, uint16_t{0x1C0D}}) {
        key(k);
        passes(1);
        EXPECT_EQ(lastKey, k);
    }
    EXPECT_EQ(method, METHOD_PADIX);
    EXPECT_EQ(picture(), before);
}

TEST_F(MainLoopTest, EscEndsWithStatusZeroAndPutsEverythingBack) {
    const pc::FarPtr tickVector = pc::getVector(pc::VEC_USER_TICK);
    const std::size_t blocks = machine().heap().blocksInUse();
    keyAt(2 * SEC, KEY_ESC);
    EXPECT_EQ(runUntil(60 * SEC), 0);
    EXPECT_EQ(pc::getVector(pc::VEC_USER_TICK), tickVector);  // JoyTerm
    EXPECT_FALSE(display().graphicsOn());                     // closegraph
    EXPECT_EQ(machine().heap().blocksInUse(), blocks);        // both save buffers freed
    EXPECT_EQ(crossSave[0], nullptr);
    EXPECT_EQ(crossSave[1], nullptr);
    EXPECT_FALSE(display().lastPicture().empty());
}

// --- Buttons.

TEST_F(MainLoopTest, AButtonPressFillsItsRing) {
    startOnly();
    passes(1);
    const int cx = ScreenX(BUTTON_X[0]);
    const int cy = ScreenY(BUTTON_Y);
    EXPECT_EQ(shownAt(cx, cy), shown(backColor));
    port().setButton(0, true);
    passes(1);
    EXPECT_EQ(buttonByte & 0x01, 0x01);
    EXPECT_EQ(shownButtons[0], 1);
    EXPECT_EQ(shownAt(cx, cy), shown(fillColor));
    port().setButton(0, false);
    // Released: lit while a clock tick's latch still reports it, then painted over.
    passUntil(now() + 200 * MSEC);
    EXPECT_EQ(shownButtons[0], 0);
    EXPECT_EQ(lastButtons, 0);
    EXPECT_EQ(shownAt(cx, cy), shown(backColor));
}

TEST_F(MainLoopTest, APressBetweenTwoReadsThatATickSawIsShown) {
    startOnly();
    passes(1);
    // Pressed and released within one tick's reach, between two passes.
    const uint32_t tick = machine().biosTicks();
    port().setButton(3, true);
    while (machine().biosTicks() == tick) machine().idleFor(1 * MSEC);
    port().setButton(3, false);
    passes(1);
    EXPECT_EQ(buttonByte, 0x80);  // latched, not pressed now
    EXPECT_EQ(shownButtons[3], 1);
    passes(1);
    EXPECT_EQ(shownButtons[3], 0);
}

TEST_F(MainLoopTest, APressLatchedUnderBiosIsReportedBackUnderPadix) {
    startOnly();
    key(KEY_F6);
    passes(2);
    ASSERT_EQ(method, METHOD_BIOS);
    // The tick handler keeps latching while the BIOS reads the buttons.
    const uint32_t tick = machine().biosTicks();
    port().setButton(1, true);
    while (machine().biosTicks() == tick) machine().idleFor(1 * MSEC);
    port().setButton(1, false);
    passes(1);
    EXPECT_EQ(shownButtons[1], 0);  // the BIOS sees only the buttons of the moment
    key(KEY_F6);
    passes(1);  // reads F6: this pass still reads the buttons through the BIOS
    ASSERT_EQ(method, METHOD_PADIX);
    passes(1);
    EXPECT_EQ(buttonByte, 0x20);  // A button 2, seen by a tick, released now
    EXPECT_EQ(shownButtons[1], 1);
}

}  // namespace
}  // namespace padixview_test
