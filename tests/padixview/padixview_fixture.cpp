/*
 * Builds the simulated machine for the padixview tests, scripts its sticks and buttons on the
 * virtual clock, and runs the program whole or pass by pass. Stops and program exits arrive as
 * exceptions, which the run methods turn into an optional status. The screen checks redraw the
 * expected content with the program's own routines and compare pictures.
 */
#include "tests/padixview/padixview_fixture.h"

#include "apps/padixview/padixview.h"
#include "platform/graphics.h"
#include "platform/machine/game_port_card.h"
#include "tests/support/golden_picture.h"

namespace padixview_test {

namespace gfx = pc::gfx;

// Without a game port port_ stays null, so the stick and button helpers must not be used then.
PadixviewTest::PadixviewTest(gfx::Adapter adapter, bool gamePort) {
    if (gamePort) {
        port_ = &pc::plugGamePort(machine());
        for (int axis = 0; axis < pc::GamePort::AXES; ++axis)
            port_->setAxis(axis, pc::GamePort::CENTER_OHMS);
    }
    display_ = std::make_unique<gfx::DisplayCard>(machine(), adapter);
}

void PadixviewTest::stickAt(Nanos at, int stick, uint32_t xOhms, uint32_t yOhms) {
    // The values are captured by copy because the event may run after this call has returned.
    machine().clock().schedule(at, [this, stick, xOhms, yOhms] {
        port_->setAxis(2 * stick, xOhms);
        port_->setAxis(2 * stick + 1, yOhms);
    });
    // Runs an event scheduled for the present moment at once, so setStick takes effect before the
    // next pass.
    machine().clock().runDue();
}

void PadixviewTest::buttonAt(Nanos at, int button, bool pressed) {
    machine().clock().schedule(at, [this, button, pressed] { port_->setButton(button, pressed); });
    machine().clock().runDue();
}

void PadixviewTest::unplugStick(int stick) {
    port_->unplugAxis(2 * stick);
    port_->unplugAxis(2 * stick + 1);
}

// Clears a stop that has fired and restores the overall time limit, so the test can go on running
// the machine.
void PadixviewTest::rearm() {
    machine().clearStop();
    machine().stopAt(TIME_LIMIT);
}

std::optional<int> PadixviewTest::runUntil(Nanos until) {
    machine().stopAt(until);
    std::optional<int> status;
    try {
        status = PadixviewRun();
    } catch (const pc::MachineStopped&) {
    }
    rearm();
    return status;
}

void PadixviewTest::startOnly() {
    StartUp();
}

std::optional<int> PadixviewTest::passes(int count) {
    try {
        for (int i = 0; i < count; ++i) {
            Pass();
            // ShutDown leaves by throwing ProgramExit, which ends the loop early and carries the
            // status.
            if (lastKey == KEY_ESC) ShutDown();
        }
    } catch (const pc::ProgramExit& end) {
        return end.status;
    }
    return std::nullopt;
}

std::optional<int> PadixviewTest::passUntil(Nanos until) {
    machine().clearStop();
    machine().stopAt(until);
    std::optional<int> status;
    try {
        // Only an exception ends this loop: the stop at `until` leaves the status empty, Esc fills
        // it.
        for (;;) {
            Pass();
            if (lastKey == KEY_ESC) ShutDown();
        }
    } catch (const pc::MachineStopped&) {
    } catch (const pc::ProgramExit& end) {
        status = end.status;
    }
    rearm();
    return status;
}

gfx::Rgb PadixviewTest::shownAt(int x, int y) const {
    return display_->palette()[display_->framebuffer().at(x, y) & 15];
}

gfx::Rgb PadixviewTest::shown(int colour) const {
    // A colour number first becomes the adapter's pixel value, then an RGB colour through the
    // palette.
    return display_->palette()[display_->mode()->pixelOf[colour & 15] & 15];
}

void PadixviewTest::expectGolden(const std::string& name) {
    pc::test::expectGoldenPicture(picture(), PADIXVIEW_GOLDEN_DIR, GOLDEN_FAILURE_DIR, name);
}

// Clears every possible label, draws the expected one and looks for a changed pixel. After a false
// answer the field holds the expected text, so asking again would give true.
bool PadixviewTest::fieldShows(int16_t y, const std::vector<const char*>& labels,
                               const char* text) {
    const std::vector<uint8_t> before = picture().rgb();
    const int kept = gfx::getcolor();
    for (const char* label : labels) ClearLabel(MIDDLE_X, y, backColor, ANCHOR_CENTRE, label);
    if (text) DrawLabel(MIDDLE_X, y, titleColor, ANCHOR_CENTRE, text);
    gfx::setcolor(kept);
    return picture().rgb() == before;
}

bool PadixviewTest::valueShows(int axis, int16_t value) {
    const std::vector<uint8_t> before = picture().rgb();
    // Printing may change the drawing colour, which belongs to the program's state, so it is put
    // back.
    const int kept = gfx::getcolor();
    if (axis % 2 == 0) {
        ShowXValue(axis / 2, value);
    } else {
        ShowYValue(axis / 2, value);
    }
    gfx::setcolor(kept);
    return picture().rgb() == before;
}

}  // namespace padixview_test
