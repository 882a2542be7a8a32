// What a window manager would do to a test's window: ask it to close (WM_DELETE_WINDOW), as
// the close button does. Header only; link X11.
#pragma once

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace pc::test {

// Sends the window `id` (decimal, as xdotool prints it) the close request on the X server
// of $DISPLAY. False when the server or the window cannot be reached.
inline bool askWindowToClose(const std::string& id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window window = static_cast<Window>(std::strtoul(id.c_str(), nullptr, 10));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

}  // namespace pc::test
