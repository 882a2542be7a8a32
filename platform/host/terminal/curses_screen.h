// The terminal side of the terminal bridge, behind a plain interface: ncursesw puts the
// terminal into full-screen mode and back, and terminfo gives the strings of its type; the
// frames themselves are written from those strings here, for the rows known to have changed.
// ncurses' headers define macros (KEY_ENTER, bell, ...) that must not reach the rest of the
// code.
#pragma once

#include <array>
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

    // What terminfo says of `type`: unknown, known, or known and able to place its cursor
    // (which a full screen needs; a terminal for keys only does not).
    enum class TypeCheck { Unknown, NoCursorAddressing, FullScreen };
    static TypeCheck checkType(const char* type, int outFd);

    // Full-screen mode on the terminal (alternate screen, keypad mode, no echo, no line
    // buffering; Ctrl-C stays a signal unless `controlKeys`, which also turns the terminal's
    // XON/XOFF off). False when ncurses cannot start or the terminal cannot place its cursor.
    bool open(const char* type, int inFd, int outFd, bool controlKeys = false);
    // Back to the terminal as it was.
    void close();
    bool isOpen() const { return screen_ != nullptr; }

    // 16, 8 or 0 (see colour_style.h).
    int colours() const { return colours_; }
    // Bytes that put the terminal back from full-screen mode (for a signal handler).
    const std::string& restoreBytes() const { return restore_; }

    // Draws the 80 x 25 cells, clipped to the terminal. A block of rows that scrolled up
    // since the last frame (see row_scroll.h) is scrolled on the terminal (its scroll region),
    // then each row that differs from what the terminal shows is sent from its first to its
    // last changed cell. Kept until update().
    void putScreen(const ScreenCells& cells);
    void placeCursor(int column, int row, con::CursorShape shape);
    // Writes what the frame needs, in one write.
    void update();
    void ring();
    // The terminal is now `height` x `width`, or its picture is lost (the program was
    // suspended and continued): the next putScreen clears it and draws everything.
    void resize(int height, int width);

  private:
    struct Strings;
    void putRow(int row, const con::Cell* cells, int first, int last);
    void scrollRows(const RowScroll& block);
    void setStyle(uint8_t attr);
    void setSize(int height, int width);

    screen* screen_ = nullptr;
    void* out_ = nullptr;  // FILE*
    void* in_ = nullptr;
    int outFd_ = -1;
    int colours_ = 0;
    std::string restore_;
    // DECSCUSR's shapes.
    static constexpr int DECSCUSR_TERMINAL_DEFAULT = 0;
    static constexpr int DECSCUSR_STEADY_BLOCK = 2;
    static constexpr int DECSCUSR_STEADY_UNDERLINE = 4;
    std::string cursorSolid_, cursorNormal_, cursorOwn_;
    bool shapeKnown_ = false;  // the terminal shows shape_ (visibility and DECSCUSR)
    con::CursorShape shape_ = con::CursorShape::Normal;
    // The terminal's size, and whether its picture is to be cleared before the next frame.
    int lines_ = 0, columns_ = 0;
    bool clearFirst_ = false;
    // Writing its last cell scrolls the terminal (automatic margins without the delayed
    // wrap of VT100 and its descendants): that one cell is left alone.
    bool lastCellScrolls_ = false;
    // What the terminal shows: the rows of `drawn_` whose bit is set in `known_` (as far as
    // it is wide); the style it writes in: style_, or its plain style while not styleKnown_.
    ScreenCells drawn_{};
    std::bitset<con::SCREEN_ROWS> known_;
    uint8_t style_ = 0;
    bool styleKnown_ = false;
    std::string pending_;               // the frame's bytes, written by update()
    std::unique_ptr<Strings> strings_;  // terminfo's strings, expanded once
};

}  // namespace pc::host
