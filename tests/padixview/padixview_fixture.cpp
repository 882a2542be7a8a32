#include "tests/padixview/padixview_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "apps/padixview/padixview.h"
#include "platform/graphics.h"
#include "platform/host/png_picture.h"
#include "platform/machine/game_port_card.h"

namespace padixview_test {

namespace gfx = pc::gfx;

PadixviewTest::PadixviewTest(gfx::Adapter adapter, bool gamePort) {
    if (gamePort) {
        port_ = &pc::plugGamePort(machine());
        for (int axis = 0; axis < pc::GamePort::AXES; ++axis)
            port_->setAxis(axis, pc::GamePort::CENTER_OHMS);
    }
    display_ = std::make_unique<gfx::DisplayCard>(machine(), adapter);
}

void PadixviewTest::stickAt(Nanos at, int stick, uint32_t xOhms, uint32_t yOhms) {
    machine().clock().schedule(at, [this, stick, xOhms, yOhms] {
        port_->setAxis(2 * stick, xOhms);
        port_->setAxis(2 * stick + 1, yOhms);
    });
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
            if (lastKey == KEY_ESC) ShutDown();
        }
    } catch (const ProgramEnded& end) {
        return end.exitStatus;
    }
    return std::nullopt;
}

std::optional<int> PadixviewTest::passUntil(Nanos until) {
    machine().clearStop();
    machine().stopAt(until);
    std::optional<int> status;
    try {
        for (;;) {
            Pass();
            if (lastKey == KEY_ESC) ShutDown();
        }
    } catch (const pc::MachineStopped&) {
    } catch (const ProgramEnded& end) {
        status = end.exitStatus;
    }
    rearm();
    return status;
}

gfx::Rgb PadixviewTest::shownAt(int x, int y) const {
    return display_->palette()[display_->framebuffer().at(x, y) & 15];
}

gfx::Rgb PadixviewTest::shown(int colour) const {
    return display_->palette()[display_->mode()->pixelOf[colour & 15] & 15];
}

namespace {

// Equal pixels dimmed, different ones red (a missing golden picture counts as all different).
pc::host::RgbImage Difference(const pc::host::RgbImage& want, const pc::host::RgbImage& got) {
    pc::host::RgbImage diff = got;
    const bool comparable = want.width == got.width && want.height == got.height;
    for (std::size_t i = 0; i + 2 < diff.rgb.size(); i += 3) {
        const bool same = comparable && std::equal(got.rgb.begin() + i, got.rgb.begin() + i + 3,
                                                   want.rgb.begin() + i);
        for (int k = 0; k < 3; ++k) {
            diff.rgb[i + k] = same ? static_cast<uint8_t>(got.rgb[i + k] / 4) : (k == 0 ? 255 : 0);
        }
    }
    return diff;
}

}  // namespace

void PadixviewTest::expectGolden(const std::string& name) {
    const gfx::Picture shown = picture();
    ASSERT_FALSE(shown.empty()) << "no graphics on the screen";
    const std::string golden = std::string(PADIXVIEW_GOLDEN_DIR) + "/" + name + ".png";
    if (std::getenv("PCSIM_GOLDEN_UPDATE")) {
        ASSERT_EQ(pc::host::writePng(shown, golden), "");
        GTEST_SKIP() << "golden picture written: " << golden;
    }
    const pc::host::RgbImage got = pc::host::toRgbImage(shown);
    pc::host::RgbImage want;
    const std::string readError = pc::host::readPng(golden, want);
    if (readError.empty() && want == got) return;
    std::filesystem::create_directories("golden-failures");
    const std::string actual = "golden-failures/" + name + ".actual.png";
    const std::string diff = "golden-failures/" + name + ".diff.png";
    EXPECT_EQ(pc::host::writePng(shown, actual), "");
    EXPECT_EQ(pc::host::writeRgbPng(Difference(want, got), diff), "");
    ADD_FAILURE() << name << ": " << (readError.empty() ? "pixels differ" : readError)
                  << "; drawn: " << std::filesystem::absolute(actual)
                  << ", difference: " << std::filesystem::absolute(diff);
}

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
