// The ncursesw side of the terminal bridge, behind a plain interface: ncurses' headers
// define macros (KEY_ENTER, bell, ...) that must not reach the rest of the code.
#pragma once

#include <bitset>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/console/headless.h"
#include "platform/host/terminal/row_scroll.h"

struct screen;

namespace pc::host {

class CursesTerminal {
  public:
    CursesTerminal();
    ~CursesTerminal();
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

    // Draws the 80 x 25 cells, clipped to the terminal. Only the rows that differ from what
    // was drawn last are handed to ncurses; a block of rows that scrolled up since then (see
    // row_scroll.h) is scrolled in ncurses' screen first, so that only the rows that came in
    // are converted and compared, and ncurses sends the terminal a scroll and those rows.
    void putScreen(const ScreenCells& cells);
    void placeCursor(int column, int row, con::CursorShape shape);
    // Sends what changed since the last update.
    void update();
    void ring();
    void resize(int height, int width);

  private:
    struct Glyphs;
    void putRow(int row, const con::Cell* cells);
    void scrollRows(const RowScroll& block);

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
    // What was handed to ncurses: the rows of `drawn_` whose bit is set in `known_`.
    ScreenCells drawn_{};
    std::bitset<con::SCREEN_ROWS> known_;
    std::unique_ptr<Glyphs> glyphs_;  // cells as ncurses takes them, one per attribute
};

}  // namespace pc::host
