#include "platform/host/terminal/curses_screen.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/console/cp437.h"
#include "platform/host/terminal/colour_style.h"

// Last: its macros stay in this file.
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

// ncurses keeps a cache of the parameterised strings it has expanded (in a tsearch tree)
// until the process ends; the leak checker is told that this is not a leak of ours.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:tsearch\n";
}

namespace pc::host {

namespace {
std::string capability(const char* name) {
    char* cap = tigetstr(const_cast<char*>(name));
    if (!cap || cap == reinterpret_cast<char*>(-1)) return {};
    return cap;
}
FILE* file(void* f) {
    return static_cast<FILE*>(f);
}
}  // namespace

// Each cell ncurses is given is the styled blank of its attribute with the glyph of its
// character put in: what setcchar makes of the two, without looking the style up and checking
// the text for every cell of every row drawn.
struct CursesTerminal::Glyphs {
    std::array<cchar_t, 256> styled{};
    std::array<wchar_t, 256> text{};
    std::array<chtype, 256> narrow{};  // the style as a character's attributes and pair
};

// Code page 437 shows these bytes as the ASCII characters they are.
constexpr uint8_t FIRST_ASCII = 0x20, LAST_ASCII = 0x7E;

CursesTerminal::CursesTerminal() : glyphs_(std::make_unique<Glyphs>()) {}

CursesTerminal::~CursesTerminal() {
    close();
}

bool CursesTerminal::knownType(const char* type, int outFd) {
    int err = 0;
    TERMINAL* saved = cur_term;
    if (setupterm(type, outFd, &err) != OK) return false;
    del_curterm(cur_term);
    set_curterm(saved);
    return true;
}

bool CursesTerminal::open(const char* type, int inFd, int outFd, bool controlKeys) {
    close();
    out_ = fdopen(dup(outFd), "w");
    in_ = fdopen(dup(inFd), "r");

    if (out_ && in_) screen_ = newterm(type, file(out_), file(in_));
    if (!screen_) {
        if (out_) fclose(file(out_));
        if (in_) fclose(file(in_));
        out_ = in_ = nullptr;
        return false;
    }
    set_term(screen_);
    // Raw: every key a PC keyboard types reaches the program as its key code, Ctrl-S and
    // Ctrl-Q (no XON/XOFF of the host terminal, which would also freeze the display), Ctrl-C
    // and Ctrl-Z (no signals). Otherwise cbreak: those stay the terminal's own.
    if (controlKeys) {
        raw();
    } else {
        cbreak();
    }
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    idlok(stdscr, TRUE);  // lines that move are scrolled on the terminal, not redrawn
    scrollok(stdscr, FALSE);
    typeahead(-1);  // the keys are read and decoded elsewhere

    colours_ = 0;
    if (has_colors() && start_color() != ERR) {
        if (COLORS >= 16 && COLOR_PAIRS > 128) {
            colours_ = 16;
            use_default_colors();  // pair 0, never used by a cell, is the terminal's own
        } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
            colours_ = 8;
            assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        }
        for (int attr = 0; colours_ && attr < 128; ++attr) {
            const TerminalStyle s = styleFor(static_cast<uint8_t>(attr), colours_);
            const int pair = pairFor(s, colours_);
            if (pair)
                init_pair(static_cast<short>(pair), static_cast<short>(s.fg),
                          static_cast<short>(s.bg));
        }
    }

    // Cursor shape: DECSCUSR where terminfo knows it, as the PC shows its two shapes: the
    // normal cursor an underline (4 = steady underline), the solid one a block (2 = steady
    // block), so that Insert mode can be seen. terminfo's own reset ("Se") is no help here:
    // xterm's and tmux's entries make it a steady block too. At exit DECSCUSR 0 gives the
    // terminal back the cursor its user configured. Else ncurses' very visible cursor for
    // the solid shape.
    const std::string ss = capability("Ss");
    cursorSolid_.clear();
    cursorNormal_.clear();
    cursorOwn_.clear();
    if (!ss.empty()) {
        cursorSolid_ = tiparm(ss.c_str(), DECSCUSR_STEADY_BLOCK);
        cursorNormal_ = tiparm(ss.c_str(), DECSCUSR_STEADY_UNDERLINE);
        cursorOwn_ = tiparm(ss.c_str(), DECSCUSR_TERMINAL_DEFAULT);
    }
    restore_ = capability("sgr0") + capability("cnorm") + cursorOwn_ + capability("rmkx") +
               capability("rmcup");
    for (int attr = 0; attr < 256; ++attr) {
        const TerminalStyle s = styleFor(static_cast<uint8_t>(attr), colours_);
        attr_t a = A_NORMAL;
        if (s.bold) a |= A_BOLD;
        if (s.blink) a |= A_BLINK;
        if (s.reverse) a |= A_REVERSE;
        const wchar_t blank[2] = {L' ', 0};
        setcchar(&glyphs_->styled[attr], blank, a, static_cast<short>(pairFor(s, colours_)),
                 nullptr);
        glyphs_->narrow[attr] = a | COLOR_PAIR(pairFor(s, colours_));
    }
    for (int ch = 0; ch < 256; ++ch) {
        glyphs_->text[ch] = static_cast<wchar_t>(con::cp437ToUnicode(static_cast<uint8_t>(ch)));
    }
    known_.reset();
    shapeKnown_ = false;
    // Until the screen has once been left and taken up again, ncurses writes its output out
    // at every cursor move of an update (a write for each row it sends, all the kernel's work
    // over again for each); afterwards it gathers an update and writes it once. So the screen
    // is left and taken up once here, before anything is drawn.
    endwin();
    clearok(curscr, TRUE);
    doupdate();
    return true;
}

void CursesTerminal::close() {
    if (!screen_) return;
    set_term(screen_);
    curs_set(1);
    endwin();
    if (!cursorOwn_.empty()) std::fputs(cursorOwn_.c_str(), file(out_));
    std::fflush(file(out_));
    delscreen(screen_);
    screen_ = nullptr;
    fclose(file(out_));
    fclose(file(in_));
    out_ = in_ = nullptr;
}

void CursesTerminal::putScreen(const ScreenCells& cells) {
    if (!screen_) return;
    set_term(screen_);
    const RowScroll block = findRowScroll(drawn_, known_, cells);
    if (block.count > 0 && block.bottom <= LINES) scrollRows(block);
    const int rows = std::min(con::SCREEN_ROWS, LINES);
    for (int r = 1; r <= rows; ++r) {
        const con::Cell* row = &cells[(r - 1) * con::SCREEN_COLUMNS];
        con::Cell* was = &drawn_[(r - 1) * con::SCREEN_COLUMNS];
        if (known_.test(r - 1) && std::equal(row, row + con::SCREEN_COLUMNS, was)) continue;
        putRow(r, row);
        std::copy_n(row, con::SCREEN_COLUMNS, was);
        known_.set(r - 1);
    }
}

// The rows of the block move up in ncurses' screen as they did on the PC's; the rows that
// come in at its bottom are blank there and drawn next. ncurses sees the lines moved against
// what the terminal shows and scrolls the terminal's region for them (idlok).
void CursesTerminal::scrollRows(const RowScroll& block) {
    wsetscrreg(stdscr, block.top - 1, block.bottom - 1);
    scrollok(stdscr, TRUE);
    wscrl(stdscr, block.count);
    scrollok(stdscr, FALSE);
    wsetscrreg(stdscr, 0, LINES - 1);
    const int moved = block.bottom - block.top + 1 - block.count;
    con::Cell* top = &drawn_[(block.top - 1) * con::SCREEN_COLUMNS];
    std::copy_n(top + block.count * con::SCREEN_COLUMNS, moved * con::SCREEN_COLUMNS, top);
    for (int r = block.top; r <= block.bottom; ++r) {
        const bool movedIn = r + block.count <= block.bottom;
        known_.set(r - 1, movedIn && known_.test(r + block.count - 1));
    }
}

// A row of printable ASCII, as a stream of text mostly is, goes in as plain characters: the
// same cells for ncurses, without the look at each wide character's width.
void CursesTerminal::putRow(int row, const con::Cell* cells) {
    const int width = std::min(con::SCREEN_COLUMNS, COLS);
    if (std::all_of(cells, cells + width,
                    [](const con::Cell& c) { return c.ch >= FIRST_ASCII && c.ch <= LAST_ASCII; })) {
        std::array<chtype, con::SCREEN_COLUMNS> narrow;
        for (int c = 0; c < width; ++c) narrow[c] = cells[c].ch | glyphs_->narrow[cells[c].attr];
        mvaddchnstr(row - 1, 0, narrow.data(), width);
        return;
    }
    std::array<cchar_t, con::SCREEN_COLUMNS> out;
    for (int c = 0; c < width; ++c) {
        out[c] = glyphs_->styled[cells[c].attr];
        out[c].chars[0] = glyphs_->text[cells[c].ch];
    }
    mvadd_wchnstr(row - 1, 0, out.data(), width);
}

void CursesTerminal::placeCursor(int column, int row, con::CursorShape shape) {
    if (!screen_) return;
    set_term(screen_);
    move(std::clamp(row, 1, LINES) - 1, std::clamp(column, 1, COLS) - 1);
    if (shapeKnown_ && shape == shape_) return;
    shapeKnown_ = true;
    shape_ = shape;
    shapePending_ = !cursorSolid_.empty() && shape != con::CursorShape::None;
    if (shape == con::CursorShape::None) {
        curs_set(0);
    } else if (shape == con::CursorShape::Solid && cursorSolid_.empty()) {
        curs_set(2);
    } else {
        curs_set(1);
    }
}

void CursesTerminal::update() {
    if (!screen_) return;
    set_term(screen_);
    wnoutrefresh(stdscr);
    doupdate();
    if (shapePending_) {
        shapePending_ = false;
        std::fputs((shape_ == con::CursorShape::Solid ? cursorSolid_ : cursorNormal_).c_str(),
                   file(out_));
        std::fflush(file(out_));
    }
}

void CursesTerminal::ring() {
    if (!screen_) return;
    set_term(screen_);
    beep();
}

void CursesTerminal::resize(int height, int width) {
    if (!screen_) return;
    set_term(screen_);
    resize_term(height, width);
    clearok(curscr, TRUE);
    known_.reset();
}

}  // namespace pc::host
