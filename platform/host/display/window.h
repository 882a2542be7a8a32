// The display card shown in an SDL2 window, and the window's keys typed on the machine's
// keyboard.
//
// The window opens at `scale` window pixels per framebuffer pixel across (lowered to the
// largest whole scale, at least 1, at which it fits the screen's usable area), and in the 4:3
// shape of a PC monitor; the picture always fills the largest 4:3 area of the window (at any
// window size, black bars around it), each window pixel showing the nearest framebuffer
// pixel. A VGA picture at scale 1 is one window pixel per framebuffer pixel both ways; on
// the other adapters the rows are stretched to the 4:3 shape, as their monitors did.
//
// Frames: a graphics call that changes the picture schedules a frame on the machine's clock,
// at the next point of a grid of frameInterval (at most 60 a second); the frame copies the
// picture (on the machine thread) with the virtual time it shows and hands it to the SDL
// thread, which draws it when the wall clock reaches that time (the pacer's mapping) plus
// PRESENT_DELAY, as live audio is played by timestamp: a burst of the machine's time run at
// once is shown spread over the wall time it stands for. A frame whose successor is due as
// well is not drawn (it would be seen for no time at all). While the picture changes the
// machine keeps its short quantum (the pacer's noteOutput: a person answers what they see),
// so that it trails the wall clock by less than PRESENT_DELAY and each frame is there before
// it is due. Nothing is drawn while the picture does not change, except when the window
// system asks (exposed, resized). A headless machine's frames are drawn when they come.
//
// Keys go to the keyboard as BIOS key codes (window_keys.h): the window is the machine's key
// source while it is open (a HostKeyQueue, platform/machine/host_key_queue.h), so none is dropped.
// F12 calls `onPictureKey` on the machine thread. Closing the window types Esc; closing it a second
// time ends the program with exit(), which runs the host's clean-up (terminal, links, the PNG at
// exit).
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/graphics/display_card.h"
#include "platform/host/display/window_keys.h"
#include "platform/machine/clock.h"
#include "platform/machine/host_key_queue.h"
#include "platform/machine/pacing.h"

namespace pc {
class Machine;
}

namespace pc::host {

struct WindowOptions {
    int scale = 2;
    std::string title = "pcsim";
    Nanos frameInterval = SEC / 60;
    std::function<void()> onPictureKey;  // on the machine thread
    int exitStatusOnSecondClose = 0;
    // Hears each frame of the machine as it is drawn (on the SDL thread): the picture and the
    // virtual time it shows. For tests of the frames' timing.
    std::function<void(const gfx::Picture&, Nanos shows)> onPresented;
};

// The largest whole scale up to `scale`, at least 1, at which a picture `pictureWidth` wide
// (and 4:3) fits a screen of `screenWidth` x `screenHeight`.
int fittingScale(int scale, int pictureWidth, int screenWidth, int screenHeight);

// The exit status of a program whose display server went away under its window.
constexpr int EXIT_DISPLAY_LOST = 1;
// Makes the loss of the X server end the program cleanly (see window.cpp); called on the SDL
// thread once an X11 window is open.
void endWhenTheServerGoes();

class DisplayWindow {
  public:
    // How long after its virtual time (on the wall clock) a frame is drawn: two of the
    // pacer's short quanta, so that a machine keeping pace has made the frame by then.
    static constexpr Nanos PRESENT_DELAY = 2 * Pacer::QUANTUM;
    // The most frames waiting for their time; older ones give way (a machine far behind).
    static constexpr std::size_t MAX_WAITING = 8;

    // Opens the window on the SDL thread. Null, with the reason in `error`, when SDL's video
    // cannot start (no display server) or the window cannot be made.
    static std::unique_ptr<DisplayWindow> open(Machine& machine, gfx::DisplayCard& card,
                                               const WindowOptions& options, std::string& error);
    ~DisplayWindow();
    DisplayWindow(const DisplayWindow&) = delete;
    DisplayWindow& operator=(const DisplayWindow&) = delete;

    // Frames drawn in the window so far (each a picture handed over, or a redraw the window
    // system asked for).
    uint64_t framesDrawn() const { return framesDrawn_.load(); }
    // Pictures handed from the machine thread to the window.
    uint64_t framesSent() const { return framesSent_; }
    uint32_t windowId() const { return windowId_; }

    // Only open() makes windows.
    struct Key {
        explicit Key() = default;
    };
    DisplayWindow(Key, Machine& machine, gfx::DisplayCard& card, const WindowOptions& options);

  private:
    bool create(std::string& error);  // on the SDL thread
    void destroy();                   // on the SDL thread

    // Machine thread.
    void pictureChanged();
    void frame();

    // SDL thread.
    void onEvent(const SDL_Event& event);
    void present();
    void draw();
    void closeRequested();
    void type(const std::vector<uint16_t>& codes);

    Machine& machine_;
    gfx::DisplayCard& card_;
    WindowOptions options_;
    int cardListener_ = 0;
    int sdlListener_ = 0;
    EventId frameEvent_;
    Nanos lastFrame_ = -NEVER / 2;
    uint64_t sentGeneration_ = ~uint64_t{0};
    uint64_t framesSent_ = 0;

    // Handed from the machine thread to the SDL thread, oldest first.
    struct Frame {
        Pacer::WallTime due;
        Nanos shows = 0;
        gfx::Picture picture;
    };
    std::mutex mutex_;
    std::deque<Frame> waiting_;
    std::atomic<bool> presentPosted_{false};
    HostKeyQueue keyQueue_;  // pushed on the SDL thread, taken on the machine thread

    // SDL thread only.
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    gfx::Picture shown_;
    int presentTimer_ = 0;
    WindowKeys keys_;
    int closes_ = 0;
    uint32_t windowId_ = 0;
    std::atomic<uint64_t> framesDrawn_{0};
};

}  // namespace pc::host
