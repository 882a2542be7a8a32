// SDL2, loaded when a card first needs it. Linking libSDL2 would map it and the ~50 libraries
// it depends on (sound servers, X11, Wayland) into every program at start, whether it opens a
// window, audio or a joystick or not; the terminal programs never do. So the host code calls
// SDL through the table below, which load() fills from libSDL2-2.0.so.0 with dlopen and
// dlsym. SDL's own header gives each entry its type, so a call is checked as a direct call.
//
// A program that also links SDL itself (a test driving SDL's virtual joystick) gets the same
// library: dlopen finds it already loaded. The library stays loaded to the program's end:
// SDL's threads and exit handlers may still run its code.
#pragma once

#include <SDL.h>

#include <string>

struct SDL_SysWMinfo;

namespace pc::host::sdl {

// One entry per SDL function the host code calls, named as the function.
struct Library {
    decltype(&::SDL_CloseAudioDevice) SDL_CloseAudioDevice = nullptr;
    decltype(&::SDL_CreateRenderer) SDL_CreateRenderer = nullptr;
    decltype(&::SDL_CreateTexture) SDL_CreateTexture = nullptr;
    decltype(&::SDL_CreateWindow) SDL_CreateWindow = nullptr;
    decltype(&::SDL_DestroyRenderer) SDL_DestroyRenderer = nullptr;
    decltype(&::SDL_DestroyTexture) SDL_DestroyTexture = nullptr;
    decltype(&::SDL_DestroyWindow) SDL_DestroyWindow = nullptr;
    decltype(&::SDL_GameControllerClose) SDL_GameControllerClose = nullptr;
    decltype(&::SDL_GameControllerGetAxis) SDL_GameControllerGetAxis = nullptr;
    decltype(&::SDL_GameControllerGetButton) SDL_GameControllerGetButton = nullptr;
    decltype(&::SDL_GameControllerGetJoystick) SDL_GameControllerGetJoystick = nullptr;
    decltype(&::SDL_GameControllerOpen) SDL_GameControllerOpen = nullptr;
    decltype(&::SDL_GetCurrentVideoDriver) SDL_GetCurrentVideoDriver = nullptr;
    decltype(&::SDL_GetDisplayUsableBounds) SDL_GetDisplayUsableBounds = nullptr;
    decltype(&::SDL_GetError) SDL_GetError = nullptr;
    decltype(&::SDL_GetRendererOutputSize) SDL_GetRendererOutputSize = nullptr;
    decltype(&::SDL_GetWindowID) SDL_GetWindowID = nullptr;
    // Declared here by hand: SDL_syswm.h brings the window systems' own headers (and their
    // macros) with it, which only the code that reads the answer includes.
    SDL_bool (*SDL_GetWindowWMInfo)(SDL_Window*, SDL_SysWMinfo*) = nullptr;
    decltype(&::SDL_Init) SDL_Init = nullptr;
    decltype(&::SDL_InitSubSystem) SDL_InitSubSystem = nullptr;
    decltype(&::SDL_IsGameController) SDL_IsGameController = nullptr;
    decltype(&::SDL_JoystickClose) SDL_JoystickClose = nullptr;
    decltype(&::SDL_JoystickGetAxis) SDL_JoystickGetAxis = nullptr;
    decltype(&::SDL_JoystickGetButton) SDL_JoystickGetButton = nullptr;
    decltype(&::SDL_JoystickGetDeviceInstanceID) SDL_JoystickGetDeviceInstanceID = nullptr;
    decltype(&::SDL_JoystickInstanceID) SDL_JoystickInstanceID = nullptr;
    decltype(&::SDL_JoystickOpen) SDL_JoystickOpen = nullptr;
    decltype(&::SDL_NumJoysticks) SDL_NumJoysticks = nullptr;
    decltype(&::SDL_OpenAudioDevice) SDL_OpenAudioDevice = nullptr;
    decltype(&::SDL_PauseAudioDevice) SDL_PauseAudioDevice = nullptr;
    decltype(&::SDL_PollEvent) SDL_PollEvent = nullptr;
    decltype(&::SDL_Quit) SDL_Quit = nullptr;
    decltype(&::SDL_QuitSubSystem) SDL_QuitSubSystem = nullptr;
    decltype(&::SDL_RenderClear) SDL_RenderClear = nullptr;
    decltype(&::SDL_RenderCopy) SDL_RenderCopy = nullptr;
    decltype(&::SDL_RenderPresent) SDL_RenderPresent = nullptr;
    decltype(&::SDL_SetHint) SDL_SetHint = nullptr;
    decltype(&::SDL_SetRenderDrawColor) SDL_SetRenderDrawColor = nullptr;
    decltype(&::SDL_StartTextInput) SDL_StartTextInput = nullptr;
    decltype(&::SDL_UpdateTexture) SDL_UpdateTexture = nullptr;
    decltype(&::SDL_WasInit) SDL_WasInit = nullptr;
};

// Loads SDL2 and fills the table, once per program (later calls give the first answer).
// False, with the reason in `error`, when the library or one of its functions is missing.
// Thread-safe.
bool load(std::string& error);

// The table; only after load() returned true.
const Library& library();

}  // namespace pc::host::sdl
