#include "platform/host/display/window.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/host/sdl/owner_thread.h"
#include "platform/host/signal_cleanup.h"
#include "platform/machine/machine.h"

namespace pc::host {

std::unique_ptr<DisplayWindow> DisplayWindow::open(Machine& machine, gfx::DisplayCard& card,
                                                   const WindowOptions& options,
                                                   std::string& error) {
    if (!sdl::start(SDL_INIT_VIDEO, error)) return nullptr;
    auto window = std::make_unique<DisplayWindow>(Key{}, machine, card, options);
    bool ok = false;
    sdl::runSync([&] { ok = window->create(error); });
    if (!ok) {
        sdl::runSync([&] { window->destroy(); });
        return nullptr;
    }
    DisplayWindow* self = window.get();
    window->sdlListener_ = sdl::addListener([self](const SDL_Event& e) { self->onEvent(e); });
    window->cardListener_ = card.addListener([self] { self->pictureChanged(); });
    window->pictureChanged();
    return window;
}

DisplayWindow::DisplayWindow(Key, Machine& machine, gfx::DisplayCard& card,
                             const WindowOptions& options)
    : machine_(machine), card_(card), options_(options), keyQueue_(machine) {
    options_.scale = std::clamp(options_.scale, 1, 8);
}

DisplayWindow::~DisplayWindow() {
    if (cardListener_) card_.removeListener(cardListener_);
    machine_.clock().cancel(frameEvent_);
    if (sdlListener_) sdl::removeListener(sdlListener_);
    sdl::runSync([this] { destroy(); });
}

namespace {

// Xlib's I/O error handler: the connection to the X server is broken (the server went away).
// Xlib would call exit() on the SDL thread once it returns, while the machine thread runs on,
// and the exit handlers would then stop on the threads that are still running. Instead the
// program ends here, on the SDL thread, as a signal would end it: what the host parts leave
// behind is finished by the signal clean-ups (the PNG, the WAV sizes, pty links; the terminal
// gives no keys while there is a window, so it is as it was), one message, status 1.
extern "C" int displayServerLost(void* /*display*/) {
    static const char MESSAGE[] =
        ": the display server went away (its X connection is broken); the program ends\n";
    const char* name = program_invocation_short_name;
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, name, std::strlen(name));
    n = ::write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
    runSignalCleanups(AbruptEnd{EXIT_DISPLAY_LOST, 0});
    ::_exit(EXIT_DISPLAY_LOST);
}

}  // namespace

void endWhenTheServerGoes() {
    // SDL loads Xlib itself: its handler is set through the library SDL already has mapped.
    void* xlib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib) return;
    using IoErrorHandler = int (*)(void*);
    using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
    if (auto set = reinterpret_cast<SetIoErrorHandler>(::dlsym(xlib, "XSetIOErrorHandler"))) {
        set(displayServerLost);
    }
    ::dlclose(xlib);  // still mapped by SDL
}

int fittingScale(int scale, int pictureWidth, int screenWidth, int screenHeight) {
    while (scale > 1 &&
           (pictureWidth * scale > screenWidth || pictureWidth * scale * 3 / 4 > screenHeight)) {
        --scale;
    }
    return std::max(scale, 1);
}

bool DisplayWindow::create(std::string& error) {
    // SDL falls back to drivers that show nothing (offscreen, dummy) when no display server
    // answers (a DISPLAY naming none): such a window would run the program invisible, its
    // keys nowhere. Only a driver that shows a window counts.
    const char* driver = sdl::library().SDL_GetCurrentVideoDriver();
    const std::string name = driver ? driver : "";
    if (name.empty() || name == "offscreen" || name == "dummy" || name == "evdev") {
        const char* display = std::getenv("DISPLAY");
        error = "no display server answers" +
                (display && *display ? std::string(" at DISPLAY=") + display : std::string()) +
                " (SDL has only its \"" + name + "\" video driver, which shows nothing)";
        // Not kept up: a later window (a server started meanwhile) chooses its driver anew.
        sdl::library().SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // The best mode of the card sets the window's first size: scale pixels across, 4:3, at
    // the largest whole scale up to the one asked for that fits the screen's usable area.
    const gfx::ModeRow& best = *card_.card().modes.front();
    SDL_Rect usable{};
    if (sdl::library().SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        options_.scale = fittingScale(options_.scale, best.width, usable.w, usable.h);
    }
    const int width = best.width * options_.scale;
    const int height = width * 3 / 4;
    sdl::library().SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // The window's own surface (X11 shared memory) takes the software renderer's pixels;
    // without this hint SDL would put an OpenGL texture under it.
    sdl::library().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    window_ = sdl::library().SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                              SDL_WINDOWPOS_UNDEFINED, width, height,
                                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    if (!window_) {
        error = sdl::library().SDL_GetError();
        return false;
    }
    sdl::windowMade(window_);
    // SDL's software renderer: it needs no GPU driver (none is loaded into the process), the
    // picture reaches the window exactly, and a small picture scaled now and then costs
    // little. No vsync: the SDL thread also serves the joysticks and must not block on the
    // display.
    renderer_ = sdl::library().SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
        error = sdl::library().SDL_GetError();
        return false;
    }
    windowId_ = sdl::library().SDL_GetWindowID(window_);
    if (name == "x11") endWhenTheServerGoes();
    sdl::library().SDL_StartTextInput();
    draw();
    return true;
}

void DisplayWindow::destroy() {
    if (presentTimer_) sdl::cancelTimer(presentTimer_);
    presentTimer_ = 0;
    if (texture_) sdl::library().SDL_DestroyTexture(texture_);
    if (renderer_) sdl::library().SDL_DestroyRenderer(renderer_);
    if (window_) {
        sdl::windowGone(window_);
        sdl::library().SDL_DestroyWindow(window_);
    }
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
}

// --- Machine thread.

void DisplayWindow::pictureChanged() {
    // The picture changes: a person may answer it, so the machine keeps its quantum short.
    machine_.pacer().noteOutput();
    if (machine_.clock().pending(frameEvent_)) return;
    // The next refresh of the display, never the moment of this first change.
    const Nanos at = std::max(nextGridPoint(machine_.now(), options_.frameInterval),
                              lastFrame_ + options_.frameInterval);
    // A frame changes nothing the program can read: it does not end an idle wait.
    frameEvent_ = machine_.clock().scheduleQuiet(at, [this] { frame(); });
}

void DisplayWindow::frame() {
    const Nanos now = machine_.now();
    lastFrame_ = now;
    const uint64_t generation = card_.generation();
    if (generation == sentGeneration_) return;
    sentGeneration_ = generation;
    ++framesSent_;
    const Pacer& pacer = machine_.pacer();
    const Pacer::WallTime due = pacer.active()
                                    ? pacer.wallAt(now) + std::chrono::nanoseconds(PRESENT_DELAY)
                                    : Pacer::WallClock::now();
    {
        std::lock_guard lock(mutex_);
        if (waiting_.size() >= MAX_WAITING) waiting_.pop_front();
        waiting_.push_back(Frame{due, now, card_.picture()});
    }
    if (!presentPosted_.exchange(true)) {
        sdl::post([this] {
            presentPosted_ = false;
            present();
        });
    }
}

// --- SDL thread.

// Draws the newest frame that is due and sets the timer for the next one.
void DisplayWindow::present() {
    if (presentTimer_) sdl::cancelTimer(presentTimer_);
    presentTimer_ = 0;
    bool took = false;
    Nanos shows = 0;
    Pacer::WallTime next{};
    {
        std::lock_guard lock(mutex_);
        const auto now = Pacer::WallClock::now();
        while (!waiting_.empty() && waiting_.front().due <= now) {
            shown_ = std::move(waiting_.front().picture);
            shows = waiting_.front().shows;
            waiting_.pop_front();
            took = true;
        }
        if (!waiting_.empty()) next = waiting_.front().due;
    }
    if (took) {
        draw();
        if (options_.onPresented) options_.onPresented(shown_, shows);
    }
    if (next != Pacer::WallTime{}) presentTimer_ = sdl::runAt(next, [this] { present(); });
}

void DisplayWindow::draw() {
    if (!renderer_) return;
    sdl::library().SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl::library().SDL_RenderClear(renderer_);
    if (!shown_.empty()) {
        if (!texture_ || textureWidth_ != shown_.width || textureHeight_ != shown_.height) {
            if (texture_) sdl::library().SDL_DestroyTexture(texture_);
            texture_ = sdl::library().SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24,
                                                        SDL_TEXTUREACCESS_STREAMING, shown_.width,
                                                        shown_.height);
            textureWidth_ = shown_.width;
            textureHeight_ = shown_.height;
        }
        if (texture_) {
            const std::vector<uint8_t> rgb = shown_.rgb();
            sdl::library().SDL_UpdateTexture(texture_, nullptr, rgb.data(), shown_.width * 3);
            int outW = 0, outH = 0;
            sdl::library().SDL_GetRendererOutputSize(renderer_, &outW, &outH);
            // The largest 4:3 area of the window, centred.
            SDL_Rect area{};
            area.w = std::min(outW, outH * 4 / 3);
            area.h = area.w * 3 / 4;
            area.x = (outW - area.w) / 2;
            area.y = (outH - area.h) / 2;
            sdl::library().SDL_RenderCopy(renderer_, texture_, nullptr, &area);
        }
    }
    sdl::library().SDL_RenderPresent(renderer_);
    ++framesDrawn_;
}

void DisplayWindow::type(const std::vector<uint16_t>& codes) {
    for (uint16_t code : codes) keyQueue_.push(KeyStroke{code, KeyStroke::Kind::Key});
}

void DisplayWindow::closeRequested() {
    ++closes_;
    if (closes_ == 1) {
        type({con::KEY_ESC});
        return;
    }
    const int status = options_.exitStatusOnSecondClose;
    machine_.host().post([&machine = machine_, status] {
        // A recording keeps it: the program ends here, whatever it was doing.
        machine.inputDoor().record("window", "close", std::to_string(status));
        std::exit(status);
    });
}

void DisplayWindow::onEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT:
            if (e.window.windowID != windowId_) break;
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                closeRequested();
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                       e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                draw();
            }
            break;
        case SDL_KEYDOWN:
            if (e.key.windowID != windowId_) break;
            if (e.key.keysym.sym == WindowKeys::PICTURE_KEY) {
                if (options_.onPictureKey) machine_.host().post(options_.onPictureKey);
                break;
            }
            if (WindowKeys::ctrlBreak(e.key.keysym.sym, e.key.keysym.mod)) {
                keyQueue_.push(KeyStroke{con::KEY_CTRL_BREAK, KeyStroke::Kind::CtrlBreak});
                break;
            }
            type(keys_.keyDown(e.key.keysym.sym, e.key.keysym.mod));
            break;
        case SDL_TEXTINPUT:
            if (e.text.windowID != windowId_) break;
            type(keys_.text(e.text.text));
            break;
        default:
            break;
    }
}

}  // namespace pc::host
