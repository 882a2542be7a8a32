// One host thread owns SDL: it initialises SDL's subsystems, pumps its events and runs the
// work that SDL wants on the thread that pumps (creating a window, opening a joystick). The
// window and the joysticks share it; audio plays from SDL's own callback thread.
//
// The thread starts with the first start() and ends with stop() (the program entry's last
// step), which quits SDL on it. It blocks until there is something to do: work posted, an
// event of the window system, or a timer (runAt) falling due. Its events are pumped after
// each piece of work and whenever it wakes.
//
// How it waits: in poll() on a descriptor of its own, which posted work writes, and while a
// window is there (windowMade) on the window system's connection (X11), whose events SDL
// reads when they are pumped. On a window system whose connection it cannot find it pumps
// a window's events every WINDOW_PUMP instead. Sticks are what SDL cannot wait for: while
// the joystick subsystem is up the thread looks for sticks plugged in a few times a second
// (STICK_DETECT), and while a stick is there it reads the sticks every STICK_POLL. Audio
// alone never wakes it: an idle program with live audio, or with nothing, pays nothing.
//
// SDL's hint that lets joystick events come without a focused window is set before SDL
// starts, so a terminal program sees its sticks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/host/sdl/loader.h"
#include "platform/machine/listeners.h"

namespace pc::host::sdl {

using WallClock = std::chrono::steady_clock;

// How often the sticks are read while one is plugged in: SDL reads them only when events are
// pumped, so this is the most a stick's move waits before the machine can hear of it.
constexpr auto STICK_POLL = std::chrono::milliseconds(4);
// How often the thread looks for sticks plugged in while the joystick subsystem is up.
constexpr auto STICK_DETECT = std::chrono::milliseconds(250);
// How often a window's events are pumped where the window system's connection is not known.
constexpr auto WINDOW_PUMP = std::chrono::milliseconds(8);

// Initialises SDL subsystems (SDL_INIT_VIDEO, SDL_INIT_JOYSTICK, ...) on the owner thread.
// Loads SDL first (loader.h): once start() has returned true, library() is ready.
// Returns false with the reason in `error` when SDL cannot be loaded or the subsystems cannot
// start (no display, no joystick support). Starting a subsystem that is up already costs nothing.
bool start(uint32_t subsystems, std::string& error);

// Runs `work` on the owner thread and waits for it (from the owner thread itself: at once).
void runSync(const std::function<void()>& work);
// Runs `work` on the owner thread soon, without waiting.
void post(std::function<void()> work);

// Owner thread only: runs `work` on the owner thread once the wall clock reaches `when` (at
// once when it has). Returns an id for cancelTimer(), which makes sure it will not run.
int runAt(WallClock::time_point when, std::function<void()> work);
void cancelTimer(int id);

// Owner thread only: `window` was made, or is about to be destroyed. While one is there the
// thread wakes for the window system's events.
void windowMade(SDL_Window* window);
void windowGone(SDL_Window* window);

// `listener` sees every SDL event on the owner thread, in the order SDL gives them. Returns
// an id for removeListener(), which waits until the listener can no longer be running.
int addListener(std::function<void(const SDL_Event&)> listener);
void removeListener(int id);

// Quits SDL and ends the thread (no-op when it never started). After stop(), start() may
// bring it up again (tests build several machines in one process).
void stop();

}  // namespace pc::host::sdl
