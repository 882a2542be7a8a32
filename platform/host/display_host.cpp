/*
 * Sets up the display card, opens its window when the settings allow one, and writes the last
 * picture as a PNG. attach() builds the host and records it in `running`, from which the exit
 * handler finds it if the program ends without closing it. The explicit call, the destructor and
 * the exit handler all end in close(), where closed_ lets only the first one act.
 */
#include "platform/host/display_host.h"

#include <cstdlib>

#include "platform/host/png_picture.h"

namespace pc::host {

namespace {

// Not owned. It names the host attached last; close() and the destructor clear it, so the exit
// handler does not reach a destroyed host.
DisplayHost* running = nullptr;

void closeAtExit() {
    if (running) running->close(stderr);
}

}  // namespace

bool displayServerNamed() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as not set.
    return (x && *x) || (wayland && *wayland);
}

DisplayHost::DisplayHost(Key, Machine& machine, const DisplaySettings& settings)
    : machine_(machine), settings_(settings), card_(machine, settings.adapter) {}

std::unique_ptr<DisplayHost> DisplayHost::attach(Machine& machine, const DisplaySettings& settings,
                                                 const std::string& title, std::string& error) {
    auto host = std::make_unique<DisplayHost>(Key{}, machine, settings);
    if (settings.window != WindowChoice::Off) {
        std::string why;
        if (!displayServerNamed()) {
            why = "no display server (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        } else {
            WindowOptions options;
            options.scale = settings.scale;
            options.title = title;
            // The window is owned by the host and the host stays at its heap address when the
            // unique_ptr is returned, so the raw pointer in the callback holds.
            DisplayHost* self = host.get();
            options.onPictureKey = [self] {
                self->writePicture(self->card_.lastPicture(), stderr);
            };
            host->window_ = DisplayWindow::open(machine, host->card_, options, why);
        }
        // With Auto the reason in `why` is dropped and the host is returned without a window.
        if (!host->window_ && settings.window == WindowChoice::On) {
            error = "display.window = on: no window: " + why;
            return nullptr;
        }
    }
    // An exit handler cannot be taken back, so one registration serves every later attach through
    // `running`.
    static bool atExitInstalled = false;
    if (!atExitInstalled) {
        std::atexit(closeAtExit);
        atExitInstalled = true;
    }
    running = host.get();
    return host;
}

DisplayHost::~DisplayHost() {
    close(nullptr);
    if (running == this) running = nullptr;
}

void DisplayHost::writePicture(const gfx::Picture& picture, std::FILE* report) {
    if (settings_.png.empty()) return;
    if (picture.empty()) {
        if (report) {
            std::fprintf(report, "display.png: graphics never started: %s not written\n",
                         settings_.png.c_str());
        }
        return;
    }
    const std::string error = writePng(picture, settings_.png);
    if (!error.empty() && report) std::fprintf(report, "display.png: %s\n", error.c_str());
}

void DisplayHost::close(std::FILE* report) {
    if (closed_) return;
    closed_ = true;
    if (running == this) running = nullptr;
    // The window's picture key writes to the same PNG file, so the window goes before the final
    // picture is written.
    window_.reset();
    writePicture(card_.lastPicture(), report);
    if (report) std::fflush(report);
}

}  // namespace pc::host
