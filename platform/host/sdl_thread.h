// The one host thread that owns SDL's event pump (the display's window and the joysticks):
// SDL subsystems are started on it, work is run on it, and every SDL event is handed to the
// listeners on it.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>

namespace pc::host::sdl {

// Starts the thread (once) and initialises the SDL subsystems `flags` on it. False, with
// SDL's reason in `error`, when they cannot be started.
bool start(uint32_t flags, std::string& error);
// Runs `work` on the SDL thread and waits until it is done (at once when called on it).
void runSync(const std::function<void()>& work);
// Runs `work` on the SDL thread soon, without waiting.
void post(std::function<void()> work);
// `listener` hears every SDL event, on the SDL thread. Returns an id for removeListener.
int addListener(std::function<void(const SDL_Event&)> listener);
// After it returns, the listener is not called again.
void removeListener(int id);

}  // namespace pc::host::sdl
