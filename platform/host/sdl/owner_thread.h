// One host thread owns SDL: it initialises SDL's subsystems, pumps its events and runs the
// work that SDL wants on the thread that pumps (creating a window, opening a joystick). The
// window and the joysticks share it; audio plays from SDL's own callback thread.
//
// The thread starts with the first start() and ends with stop() (the program entry's last
// step), which quits SDL on it. While a window or a joystick subsystem is up, the thread
// pumps events every few milliseconds (SDL's joystick and X11 back ends need polling); with
// nothing to pump it sleeps until work is posted, so an idle program pays nothing.
//
// SDL's hint that lets joystick events come without a focused window is set before SDL
// starts, so a terminal program sees its sticks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/host/sdl/loader.h"
#include "platform/machine/listeners.h"

namespace pc::host::sdl {

// Initialises SDL subsystems (SDL_INIT_VIDEO, SDL_INIT_JOYSTICK, ...) on the owner thread.
// Loads SDL first (loader.h): once start() has returned true, library() is ready.
// Returns false with the reason in `error` when SDL cannot be loaded or the subsystems cannot
// start (no display, no joystick support). Starting a subsystem that is up already costs nothing.
bool start(uint32_t subsystems, std::string& error);

// Runs `work` on the owner thread and waits for it (from the owner thread itself: at once).
void runSync(const std::function<void()>& work);
// Runs `work` on the owner thread soon, without waiting.
void post(std::function<void()> work);

// `listener` sees every SDL event on the owner thread, in the order SDL gives them. Returns
// an id for removeListener(), which waits until the listener can no longer be running.
int addListener(std::function<void(const SDL_Event&)> listener);
void removeListener(int id);

// Quits SDL and ends the thread (no-op when it never started). After stop(), start() may
// bring it up again (tests build several machines in one process).
void stop();

}  // namespace pc::host::sdl
