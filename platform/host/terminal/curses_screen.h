// The ncursesw side of the terminal bridge, behind a plain interface: ncurses' headers
// define macros (KEY_ENTER, bell, ...) that must not reach the rest of the code.
#pragma once

#include <string>

#include "platform/console.h"
#include "platform/console/headless.h"

struct screen;

namespace pc::host {

class CursesTerminal {
  public:
    CursesTerminal() = default;
    ~CursesTerminal() { close(); }
    CursesTerminal(const CursesTerminal&) = delete;
    CursesTerminal& operator=(const CursesTerminal&) = delete;

    // True when terminfo knows `type`.
    static bool knownType(const char* type, int outFd);

    // Full-screen mode on the terminal (alternate screen, keypad mode, no echo, no line
    // buffering; Ctrl-C stays a signal unless `controlKeys`, which also turns the terminal's
    // XON/XOFF off). False when ncurses cannot start.
    bool open(const char* type, int inFd, int outFd, bool controlKeys = false);
    // Back to the terminal as it was.
    void close();
    bool isOpen() const { return screen_ != nullptr; }

    // 16, 8 or 0 (see colour_style.h).
    int colours() const { return colours_; }
    // Bytes that put the terminal back from full-screen mode (for a signal handler).
    const std::string& restoreBytes() const { return restore_; }

    // Draws row `row` (1-based) from 80 cells, clipped to the terminal.
    void putRow(int row, const con::Cell* cells);
    void placeCursor(int column, int row, con::CursorShape shape);
    // Sends what changed since the last update.
    void update();
    void ring();
    void resize(int height, int width);

  private:
    screen* screen_ = nullptr;
    void* out_ = nullptr;  // FILE*
    void* in_ = nullptr;
    int colours_ = 0;
    std::string restore_;
    // DECSCUSR's shapes.
    static constexpr int DECSCUSR_TERMINAL_DEFAULT = 0;
    static constexpr int DECSCUSR_STEADY_BLOCK = 2;
    static constexpr int DECSCUSR_STEADY_UNDERLINE = 4;
    std::string cursorSolid_, cursorNormal_, cursorOwn_;
    bool shapeKnown_ = false;
    con::CursorShape shape_ = con::CursorShape::Normal;
    bool shapePending_ = false;
};

}  // namespace pc::host
