// The console attached to the machine: the text screen, the standard-output path and the
// link to whoever shows it (the terminal bridge, or nothing when headless). The free
// functions of platform/console.h reach it through Console::current().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/console/text_screen.h"

namespace pc {
class Machine;
}

namespace pc::con {

// What a display of the console hears. Every call comes on the machine thread.
class ConsoleView {
  public:
    virtual ~ConsoleView() = default;
    // The program used the screen or the keyboard for the first time: the full-screen
    // display starts.
    virtual void displayStarts() {}
    // The screen changed after the view last took the changes (TextScreen::take*).
    virtual void screenChanged() {}
    virtual void bell() {}
    // Standard output written before the display started, as code page 437 bytes with the
    // controls CR, LF, BS and BEL.
    virtual void earlyOutput(std::string_view bytes) { (void)bytes; }
};

class Console {
  public:
    // The most standard output kept for the real standard output (the end of it is kept).
    static constexpr std::size_t PLAIN_LIMIT = 64 * 1024;

    explicit Console(Machine& machine);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The console of the machine; a machine fault when none is attached. Inline, as the
    // bookkeeping below: every console call makes them.
    static Console& current() {
        if (!current_) [[unlikely]]
            noConsole();
        return *current_;
    }
    static bool attached() { return current_ != nullptr; }
    // Hears the screen as it was when a console goes (the final screen of a program);
    // empty: nobody. One hearer at a time.
    static void setFarewell(std::function<void(const TextScreen&)> hook);

    Machine& machine() { return machine_; }
    TextScreen& screen() { return screen_; }
    const TextScreen& screen() const { return screen_; }

    void setView(ConsoleView* view);

    // Bells of every kind: bell characters, the BIOS's beep, a line input that is full.
    uint64_t bells() const { return bells_; }
    void ringBell();

    // Called by the operations: the program uses the screen (drawing, moving the cursor),
    // only sets things that draw nothing (attribute, cursor shape), or uses the keyboard.
    void drawing() {
        if (drawingMatters_ || screenBells_ != screen_.bells()) [[unlikely]]
            drawingChanges();
    }
    void touching() {
        if (!started_) [[unlikely]]
            start();
    }
    // Standard output, after it was drawn as teletype output: kept for the real standard
    // output (and handed to the view while the display has not started).
    void standardOutput(std::string_view text);
    // "cls", or a clear of a window that is the whole screen: what standard output comes
    // next is the program's last plain output.
    void wholeScreenCleared();

    bool displayStarted() const { return started_; }
    // Standard output written before the display started.
    const std::string& earlyOutput() const { return early_; }
    // Standard output written since the last whole-screen clear with nothing drawn after it
    // (empty when something was drawn since).
    std::string finalOutput() const { return tailValid_ ? tail_ : std::string(); }

  private:
    [[noreturn]] static void noConsole();
    static void screenDirty(void* self);
    void start();
    void bellsFromScreen();
    // What drawing() has to do when it has anything to do: start the display, end the final
    // plain output, hand on bells.
    void drawingChanges();

    static Console* current_;
    static std::function<void(const TextScreen&)> farewell_;

    Machine& machine_;
    TextScreen screen_;
    ConsoleView* view_ = nullptr;
    bool started_ = false;
    uint64_t bells_ = 0;
    uint64_t screenBells_ = 0;
    std::string early_;
    std::string tail_;
    bool tailValid_ = false;
    // The next drawing starts the display or ends the final plain output: !started_ ||
    // tailValid_, kept as one flag for drawing().
    bool drawingMatters_ = true;
};

}  // namespace pc::con
