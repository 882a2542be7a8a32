/*
 * Turns the display settings into a graphics card plugged into the machine, with an optional
 * window and an optional PNG of its last picture. The config keys fill the DisplaySettings part of
 * the configuration. makeHost() builds a Host from it, both for the normal set-up through
 * displayCardKind and for attachDisplay(). The window and the picture kept for signals both work
 * on the card that Host owns, so they are taken down before it. close() is the orderly end and
 * writes the picture; the destructor alone only releases.
 */
#include "platform/host/monitor_card.h"

#include <errno.h>

#include <cstdlib>

#include "platform/host/display/png_picture.h"
#include "platform/host/display/signal_png.h"
#include "platform/host/display/window.h"
#include "platform/host/machine_setup.h"

namespace pc::host {

namespace {

// Each setter returns an empty string when it took the value, or the reason it refused; a refused
// value leaves the earlier setting as it was.
void addDisplayKeys(std::vector<ConfigKey>& keys) {
    std::string cards;
    for (const gfx::CardRow& row : gfx::cardRows()) {
        // The choices come from the same table the setter searches, so a new card row shows up in
        // both. The separator goes before every key but the first: rows keyed vga and ega would
        // give "vga | ega".
        if (!cards.empty()) cards += " | ";
        cards += row.key;
    }
    keys.push_back(ConfigKey{
        "display",
        cards,
        "vga",
        "the display card in the machine, as a graphics program detects it",
        [](MachineConfig& c, std::string_view v) -> std::string {
            const gfx::CardRow* row = gfx::cardByKey(v);
            if (!row) return "not a display card";
            c.part<DisplaySettings>().adapter = row->adapter;
            return {};
        },
    });
    keys.push_back(ConfigKey{
        "display.window",
        "auto | on | off",
        "auto",
        "a graphics program's window (auto: when a display server is there; without a window "
        "its keys come from the terminal)",
        [](MachineConfig& c, std::string_view v) -> std::string {
            // The comparison is exact, so "ON" is refused.
            WindowChoice& w = c.part<DisplaySettings>().window;
            if (v == "auto") {
                w = WindowChoice::Auto;
            } else if (v == "on") {
                w = WindowChoice::On;
            } else if (v == "off") {
                w = WindowChoice::Off;
            } else {
                return "not a window choice";
            }
            return {};
        },
    });
    keys.push_back(ConfigKey{
        "display.scale",
        "1 ... 8",
        "2",
        "window pixels per framebuffer pixel across; the rows follow the 4:3 shape",
        [](MachineConfig& c, std::string_view v) -> std::string {
            long scale = 0;
            // The upper bound keeps the cast to int lossless. The message and the key's "1 ... 8"
            // text spell the limit out, so a change of MAX_SCALE must change them too.
            if (!configNumber(v, 1, DisplaySettings::MAX_SCALE, scale)) return "a scale is 1 to 8";
            c.part<DisplaySettings>().scale = static_cast<int>(scale);
            return {};
        },
    });
    keys.push_back(ConfigKey{
        "display.png",
        "FILE",
        "",
        "write the last graphics picture to FILE at exit (and at F12 in the window); "
        "empty: none",
        [](MachineConfig& c, std::string_view v) -> std::string {
            // Any name is taken here; checkPicture() tests whether it can be written.
            c.part<DisplaySettings>().png = std::string(v);
            return {};
        },
    });
}

// Keeps a reference to the machine, which must outlive it, but its own copy of the settings. Its
// callbacks capture `this`, so the object has to stay at one address.
class Host final : public DisplayHost {
  public:
    Host(Machine& machine, const DisplaySettings& settings, const ProgramInfo& program)
        : machine_(machine),
          settings_(settings),
          graphics_(program.screen == ProgramInfo::Screen::Graphics),
          card_(machine, settings.adapter) {
        // Without a picture file, or for a text program, signalPicture_ stays null and no listener
        // is added; stopKeeping() relies on that null.
        if (graphics_ && !settings_.png.empty()) {
            signalPicture_ = std::make_unique<SignalPicture>(settings_.png);
            changeListener_ = card_.addListener([this] { pictureChanged(); });
        }
    }

    // Opens the window; false with the reason when it cannot be.
    bool openWindow(Machine& machine, const std::string& title, std::string& why) {
        // Checked first so that a missing display server gives a plain reason and no attempt to
        // open a window.
        if (!displayServerNamed()) {
            why = "no display server: neither DISPLAY nor WAYLAND_DISPLAY is set";
            return false;
        }
        WindowOptions options;
        options.scale = settings_.scale;
        options.title = title;
        // A failed write from the key is reported on stderr but does not touch failed_; only
        // close() sets that.
        options.onPictureKey = [this] { writePicture(stderr); };
        window_ = DisplayWindow::open(machine, card_, options, why);
        return window_ != nullptr;
    }

    gfx::DisplayCard& card() override { return card_; }
    bool hasWindow() const override { return window_ != nullptr; }
    DisplayWindow* window() override { return window_.get(); }

    bool writePicture(std::FILE* report) override { return write(card_.lastPicture(), report); }

    void close(std::FILE* report) override {
        // A second call neither writes the file again nor repeats its messages.
        if (closed_) return;
        closed_ = true;
        stopKeeping();
        window_.reset();
        // A text program never drew: it has no picture to write and nothing to say.
        if ((graphics_ || !card_.lastPicture().empty()) && !writePicture(report)) failed_ = true;
        if (report) std::fflush(report);
    }
    bool closeFailed() const override { return failed_; }

    // After close() both calls do nothing. Without close() they still release everything, but no
    // picture is written.
    ~Host() override {
        stopKeeping();
        window_.reset();
    }

  private:
    // The picture a signal clean-up would write follows the screen on a grid of KEEP_EVERY,
    // not at every call: a copy of the screen at most ten times a second, only while it
    // changes. Quiet: nothing the program sees.
    static constexpr Nanos KEEP_EVERY = 100 * MSEC;
    // The first change after a copy schedules the next one, and later changes join it. With
    // changes at 130, 150 and 190 ms, the first schedules a copy at 200 ms, the others return
    // here, and that copy shows all three.
    void pictureChanged() {
        if (machine_.clock().pending(keepEvent_)) return;
        keepEvent_ =
            machine_.clock().scheduleQuiet(nextGridPoint(machine_.now(), KEEP_EVERY), [this] {
                // The event is spent once it runs, so its id is dropped before the next change
                // asks about it.
                keepEvent_ = EventId{};
                signalPicture_->keep(card_.lastPicture());
            });
    }
    void stopKeeping() {
        if (!signalPicture_) return;
        // The listener goes first so that no change can schedule a new event after the cancel. The
        // event goes before signalPicture_, which its callback dereferences.
        card_.removeListener(changeListener_);
        machine_.clock().cancel(keepEvent_);
        signalPicture_.reset();
    }

    bool write(const gfx::Picture& picture, std::FILE* report) {
        // No file asked for counts as success, so closeFailed() stays false.
        if (settings_.png.empty()) return true;
        if (picture.empty()) {
            if (report) {
                std::fprintf(report, "display.png: graphics never started: %s not written\n",
                             settings_.png.c_str());
            }
            return false;
        }
        // writePng() answers with an empty string on success. A null `report` silences the message
        // but not the false result.
        const std::string error = writePng(picture, settings_.png);
        if (error.empty()) return true;
        if (report) std::fprintf(report, "display.png: %s\n", error.c_str());
        return false;
    }

    Machine& machine_;
    DisplaySettings settings_;
    bool graphics_;
    gfx::DisplayCard card_;
    std::unique_ptr<SignalPicture> signalPicture_;
    int changeListener_ = 0;
    EventId keepEvent_;
    // Declared after card_, so it is destroyed before the card it shows.
    std::unique_ptr<DisplayWindow> window_;
    bool closed_ = false;
    bool failed_ = false;
};

// `announce` (null: nowhere) hears where a graphics program's picture is not going.
std::unique_ptr<Host> makeHost(Machine& machine, const DisplaySettings& settings,
                               const ProgramInfo& program, const std::string& title,
                               std::FILE* announce) {
    // A text program, or a window setting of Off, skips the window altogether. For the rest a
    // missing window is fatal only with On; with Auto the host is returned without one.
    auto host = std::make_unique<Host>(machine, settings, program);
    if (program.screen == ProgramInfo::Screen::Graphics && settings.window != WindowChoice::Off) {
        std::string why;
        if (!host->openWindow(machine, title, why)) {
            if (settings.window == WindowChoice::On) {
                // The host built so far is released by its unique_ptr as the exception leaves.
                throw SetupError("display.window = on: no window: " + why);
            }
            if (!announce) return host;
            if (settings.png.empty()) {
                std::fprintf(announce,
                             "display: no window (%s) and no display.png: the picture is shown "
                             "nowhere; --set display.png=FILE writes it to FILE at exit\n",
                             why.c_str());
            } else {
                std::fprintf(announce, "display: no window (%s); the picture goes to %s at exit\n",
                             why.c_str(), settings.png.c_str());
            }
        }
    }
    return host;
}

// display.png can be created (nothing is made yet).
std::string checkPicture(const MachineConfig& config) {
    const std::string& png = config.part<DisplaySettings>().png;
    // An empty result means no objection.
    return png.empty() ? std::string() : checkWritable("display.png", png);
}

// glibc's program_invocation_short_name is argv[0] after its last slash: /usr/bin/demo gives the
// title "demo".
std::unique_ptr<CardHost> setupDisplay(const CardSetup& setup) {
    // The window is titled with the program's name.
    return makeHost(setup.machine, setup.config.part<DisplaySettings>(), setup.program,
                    program_invocation_short_name, setup.announce);
}

}  // namespace

// A variable that is set but empty counts as not named. Nothing is contacted, so true does not
// promise that a window will open.
bool displayServerNamed() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

std::unique_ptr<DisplayHost> attachDisplay(Machine& machine, const DisplaySettings& settings,
                                           const ProgramInfo& program, const std::string& title) {
    // The null `announce` makes a missing window silent under Auto; under On it still throws.
    return makeHost(machine, settings, program, title, nullptr);
}

DisplayHost& displayHost(MachineSetup& setup) {
    // Every machine has its display card (cards.cpp).
    return *setup.host<DisplayHost>();
}

// A replay opens no window and writes no picture unless its own settings ask for it.
void displayForReplay(MachineConfig& config) {
    // The adapter and scale are left alone, so the program still detects the configured card.
    DisplaySettings& s = config.part<DisplaySettings>();
    s.window = WindowChoice::Off;
    s.png.clear();
}

// The header's extern declaration gives this const object external linkage; without it the table
// would be private to this file.
const CardKind displayCardKind{
    .addKeys = addDisplayKeys,
    .checkHost = checkPicture,
    .setup = setupDisplay,
    .forReplay = displayForReplay,
};

}  // namespace pc::host
