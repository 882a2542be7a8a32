/*
 * Resolves SDL2's functions at run time into one table of typed pointers, all or nothing. load()
 * and library() both go through loaded(), whose static runs loadOnce() on first use; loadOnce()
 * opens the library and has bind() look up one name for each entry. The outcome is kept for the
 * whole run, failure included, so installing the library later does not help a program already
 * running. Callers need a true answer from load() before calling through the table, because a
 * failed load leaves its entries null.
 */
#include "platform/host/sdl/loader.h"

#include <dlfcn.h>

namespace pc::host::sdl {

namespace {

// The name of SDL2's shared library by its ABI version (what a program linking -lSDL2 would
// record): present wherever the runtime package is installed, no development package needed.
constexpr const char* LIBRARY_NAME = "libSDL2-2.0.so.0";

// Function is deduced from the table entry, so the cast takes the entry's own type. Nothing ties
// `name` to `entry`, however: a name paired with another entry of the same type would compile and
// call the wrong function.
template <typename Function>
bool bind(void* handle, Function& entry, const char* name, std::string& error) {
    void* symbol = ::dlsym(handle, name);
    // On failure the entry is left untouched and the message names the symbol, as in
    // "libSDL2-2.0.so.0 has no SDL_Init".
    if (!symbol) {
        error = std::string(LIBRARY_NAME) + " has no " + name;
        return false;
    }
    entry = reinterpret_cast<Function>(symbol);
    return true;
}

// `library` is filled only when `ok` is true; otherwise `error` holds the reason.
struct Loaded {
    Library library;
    bool ok = false;
    std::string error;
};

Loaded loadOnce() {
    Loaded l;
    // RTLD_LOCAL: SDL's symbols stay out of the program's namespace; RTLD_NOW: a library
    // that cannot resolve its own dependencies fails here, not in the middle of a call.
    void* handle = ::dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() clears its message as it returns it, so it is called once and kept. It may
        // also return null, which must not be appended to a string.
        const char* reason = ::dlerror();
        l.error = std::string("cannot load ") + LIBRARY_NAME + ": " +
                  (reason ? reason : "unknown reason");
        return l;
    }
    Library& s = l.library;
    std::string& e = l.error;
    // The chain stops at the first missing function, so the error names that one and later names
    // are not tried. If SDL_CreateTexture were missing, the two entries before it would already be
    // set, which is why the table is emptied below. A new function needs both a member in Library
    // and a line here, or its pointer stays null even though loading succeeds.
    l.ok = bind(handle, s.SDL_CloseAudioDevice, "SDL_CloseAudioDevice", e) &&
           bind(handle, s.SDL_CreateRenderer, "SDL_CreateRenderer", e) &&
           bind(handle, s.SDL_CreateTexture, "SDL_CreateTexture", e) &&
           bind(handle, s.SDL_CreateWindow, "SDL_CreateWindow", e) &&
           bind(handle, s.SDL_DestroyRenderer, "SDL_DestroyRenderer", e) &&
           bind(handle, s.SDL_DestroyTexture, "SDL_DestroyTexture", e) &&
           bind(handle, s.SDL_DestroyWindow, "SDL_DestroyWindow", e) &&
           bind(handle, s.SDL_GameControllerClose, "SDL_GameControllerClose", e) &&
           bind(handle, s.SDL_GameControllerGetAxis, "SDL_GameControllerGetAxis", e) &&
           bind(handle, s.SDL_GameControllerGetButton, "SDL_GameControllerGetButton", e) &&
           bind(handle, s.SDL_GameControllerGetJoystick, "SDL_GameControllerGetJoystick", e) &&
           bind(handle, s.SDL_GameControllerOpen, "SDL_GameControllerOpen", e) &&
           bind(handle, s.SDL_GetCurrentVideoDriver, "SDL_GetCurrentVideoDriver", e) &&
           bind(handle, s.SDL_GetDisplayUsableBounds, "SDL_GetDisplayUsableBounds", e) &&
           bind(handle, s.SDL_GetError, "SDL_GetError", e) &&
           bind(handle, s.SDL_GetRendererOutputSize, "SDL_GetRendererOutputSize", e) &&
           bind(handle, s.SDL_GetWindowID, "SDL_GetWindowID", e) &&
           bind(handle, s.SDL_GetWindowWMInfo, "SDL_GetWindowWMInfo", e) &&
           bind(handle, s.SDL_Init, "SDL_Init", e) &&
           bind(handle, s.SDL_InitSubSystem, "SDL_InitSubSystem", e) &&
           bind(handle, s.SDL_IsGameController, "SDL_IsGameController", e) &&
           bind(handle, s.SDL_JoystickClose, "SDL_JoystickClose", e) &&
           bind(handle, s.SDL_JoystickGetAxis, "SDL_JoystickGetAxis", e) &&
           bind(handle, s.SDL_JoystickGetButton, "SDL_JoystickGetButton", e) &&
           bind(handle, s.SDL_JoystickGetDeviceInstanceID, "SDL_JoystickGetDeviceInstanceID", e) &&
           bind(handle, s.SDL_JoystickInstanceID, "SDL_JoystickInstanceID", e) &&
           bind(handle, s.SDL_JoystickOpen, "SDL_JoystickOpen", e) &&
           bind(handle, s.SDL_NumJoysticks, "SDL_NumJoysticks", e) &&
           bind(handle, s.SDL_OpenAudioDevice, "SDL_OpenAudioDevice", e) &&
           bind(handle, s.SDL_PauseAudioDevice, "SDL_PauseAudioDevice", e) &&
           bind(handle, s.SDL_PollEvent, "SDL_PollEvent", e) &&
           bind(handle, s.SDL_Quit, "SDL_Quit", e) &&
           bind(handle, s.SDL_QuitSubSystem, "SDL_QuitSubSystem", e) &&
           bind(handle, s.SDL_RenderClear, "SDL_RenderClear", e) &&
           bind(handle, s.SDL_RenderCopy, "SDL_RenderCopy", e) &&
           bind(handle, s.SDL_RenderPresent, "SDL_RenderPresent", e) &&
           bind(handle, s.SDL_SetHint, "SDL_SetHint", e) &&
           bind(handle, s.SDL_SetRenderDrawColor, "SDL_SetRenderDrawColor", e) &&
           bind(handle, s.SDL_StartTextInput, "SDL_StartTextInput", e) &&
           bind(handle, s.SDL_UpdateTexture, "SDL_UpdateTexture", e) &&
           bind(handle, s.SDL_WasInit, "SDL_WasInit", e);
    // A library without every function is not used at all (and stays loaded: unloading what
    // may have started its own constructors buys nothing).
    if (!l.ok) l.library = Library{};
    return l;
}

const Loaded& loaded() {
    // Threads that arrive during the first call wait for it to finish, then share its result.
    static const Loaded l = loadOnce();  // thread-safe, once
    return l;
}

}  // namespace

bool load(std::string& error) {
    const Loaded& l = loaded();
    // `error` is written only on failure; on success the caller's string keeps what it held.
    if (!l.ok) error = l.error;
    return l.ok;
}

// Calling this first would also trigger the load, but the reason for a failure would go unseen.
// The reference points into the static result, so callers need not copy the table.
const Library& library() {
    return loaded().library;
}

}  // namespace pc::host::sdl
