#include "platform/host/terminal/curses_screen.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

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
// A colour of the terminal set with terminfo's ANSI colour string, or its older string that
// numbers the colours as the PC does (red and blue the other way round).
std::string colourString(const std::string& ansi, const std::string& pcOrder, int colour) {
    if (!ansi.empty()) return tiparm(ansi.c_str(), colour);
    if (!pcOrder.empty()) return tiparm(pcOrder.c_str(), ansiColour(colour));
    return {};
}
// Code page 437 shows these bytes as the ASCII characters they are.
constexpr uint8_t FIRST_ASCII = 0x20, LAST_ASCII = 0x7E;
}  // namespace

// What a frame is written with, expanded from terminfo once: the cursor's move to each cell of
// the screen, each attribute's full style (from the terminal's plain style) and its colours
// alone (for a change between styles that differ only in them), each glyph as UTF-8, the
// scroll regions of the screen's rows (as they are first used) and the scrolls by 1-24 rows.
struct CursesTerminal::Strings {
    std::array<std::string, con::SCREEN_COLUMNS * con::SCREEN_ROWS> move;
    std::array<std::string, con::SCREEN_ROWS * con::SCREEN_ROWS> region;  // top * 25 + bottom
    std::array<std::string, con::SCREEN_ROWS> scroll;                     // by n rows (n >= 1)
    std::string wholeRegion;  // all the terminal's lines
    std::array<std::string, 256> style;
    std::array<uint8_t, 256> flags{};  // bold, blink, reverse
    std::array<int8_t, 256> fg{}, bg{};
    std::array<std::string, 16> foreground;
    std::array<std::string, 8> background;
    std::array<std::string, 256> glyph;
    std::string plain, clear, scrollRegion, ring;
    std::string hidden, normal, veryVisible;
};

CursesTerminal::CursesTerminal() : strings_(std::make_unique<Strings>()) {}

CursesTerminal::~CursesTerminal() {
    close();
}

CursesTerminal::TypeCheck CursesTerminal::checkType(const char* type, int outFd) {
    int err = 0;
    TERMINAL* saved = cur_term;
    if (setupterm(type, outFd, &err) != OK) return TypeCheck::Unknown;
    const bool addressing = !capability("cup").empty();
    del_curterm(cur_term);
    set_curterm(saved);
    return addressing ? TypeCheck::FullScreen : TypeCheck::NoCursorAddressing;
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
    outFd_ = fileno(file(out_));

    Strings& t = *strings_;
    const std::string cup = capability("cup");
    if (cup.empty()) {
        // Every full-screen terminal places its cursor; a frame cannot be drawn without.
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        fclose(file(out_));
        fclose(file(in_));
        out_ = in_ = nullptr;
        return false;
    }
    for (int r = 0; r < con::SCREEN_ROWS; ++r) {
        for (int c = 0; c < con::SCREEN_COLUMNS; ++c)
            t.move[r * con::SCREEN_COLUMNS + c] = tiparm(cup.c_str(), r, c);
    }
    const std::string setaf = capability("setaf"), setf = capability("setf");
    const std::string setab = capability("setab"), setb = capability("setb");
    const int known = tigetnum(const_cast<char*>("colors"));
    const bool settable = (!setaf.empty() || !setf.empty()) && (!setab.empty() || !setb.empty());
    colours_ = !settable ? 0 : known >= 16 ? 16 : known >= 8 ? 8 : 0;
    for (int c = 0; colours_ && c < colours_; ++c) t.foreground[c] = colourString(setaf, setf, c);
    for (int c = 0; colours_ && c < 8; ++c) t.background[c] = colourString(setab, setb, c);
    t.plain = capability("sgr0");
    const std::string bold = capability("bold"), blink = capability("blink");
    const std::string reverse = capability("rev");
    for (int attr = 0; attr < 256; ++attr) {
        const TerminalStyle s = styleFor(static_cast<uint8_t>(attr), colours_);
        std::string& style = t.style[attr];
        style = t.plain;
        if (s.bold) style += bold;
        if (s.blink) style += blink;
        if (s.reverse) style += reverse;
        t.flags[attr] =
            static_cast<uint8_t>((s.bold ? 1 : 0) | (s.blink ? 2 : 0) | (s.reverse ? 4 : 0));
        t.fg[attr] = static_cast<int8_t>(s.fg);
        t.bg[attr] = static_cast<int8_t>(s.bg);
        if (colours_) style += t.foreground[s.fg] + t.background[s.bg];
    }
    for (int ch = 0; ch < 256; ++ch) {
        t.glyph[ch].clear();
        con::appendGlyph(t.glyph[ch], static_cast<uint8_t>(ch));
    }
    t.clear = capability("clear");
    t.scrollRegion = capability("csr");
    const std::string scrollBy = capability("indn"), scrollOne = capability("ind");
    for (std::string& region : t.region) region.clear();
    for (int n = 1; n < con::SCREEN_ROWS; ++n) {
        if (!scrollBy.empty() && (n > 1 || scrollOne.empty())) {
            t.scroll[n] = tiparm(scrollBy.c_str(), n);
        } else {
            t.scroll[n].clear();
            for (int i = 0; i < n; ++i) t.scroll[n] += scrollOne;
        }
    }
    // Without a scroll region and a way to scroll it, every row that changed is drawn.
    if (t.scroll[1].empty()) t.scrollRegion.clear();
    t.ring = capability("bel");
    if (t.ring.empty()) t.ring = capability("flash");
    t.hidden = capability("civis");
    t.normal = capability("cnorm");
    t.veryVisible = capability("cvvis");
    lastCellScrolls_ =
        tigetflag(const_cast<char*>("am")) > 0 && tigetflag(const_cast<char*>("xenl")) <= 0;

    // Cursor shape: DECSCUSR where terminfo knows it, as the PC shows its two shapes: the
    // normal cursor an underline (4 = steady underline), the solid one a block (2 = steady
    // block), so that Insert mode can be seen. terminfo's own reset ("Se") is no help here:
    // xterm's and tmux's entries make it a steady block too. At exit DECSCUSR 0 gives the
    // terminal back the cursor its user configured. Else the terminal's very visible cursor
    // for the solid shape.
    const std::string ss = capability("Ss");
    cursorSolid_.clear();
    cursorNormal_.clear();
    cursorOwn_.clear();
    if (!ss.empty()) {
        cursorSolid_ = tiparm(ss.c_str(), DECSCUSR_STEADY_BLOCK);
        cursorNormal_ = tiparm(ss.c_str(), DECSCUSR_STEADY_UNDERLINE);
        cursorOwn_ = tiparm(ss.c_str(), DECSCUSR_TERMINAL_DEFAULT);
    }
    restore_ = t.plain + t.normal + cursorOwn_ + capability("rmkx") + capability("rmcup");
    // ncurses sends what starts its full-screen mode (the alternate screen, keypad mode) with
    // its first update; from then on the frames are written here, and ncurses is not asked
    // to draw again (what it believes the terminal shows stays its blank first screen).
    doupdate();
    std::fflush(file(out_));
    setSize(LINES, COLS);
    known_.reset();
    styleKnown_ = false;
    pending_.clear();
    return true;
}

void CursesTerminal::close() {
    if (!screen_) return;
    set_term(screen_);
    pending_ += strings_->plain + strings_->normal;
    update();
    endwin();
    if (!cursorOwn_.empty()) std::fputs(cursorOwn_.c_str(), file(out_));
    std::fflush(file(out_));
    delscreen(screen_);
    screen_ = nullptr;
    fclose(file(out_));
    fclose(file(in_));
    out_ = in_ = nullptr;
    outFd_ = -1;
}

void CursesTerminal::putScreen(const ScreenCells& cells) {
    if (!screen_) return;
    if (clearFirst_) {
        clearFirst_ = false;
        pending_ += strings_->plain + strings_->clear;
        styleKnown_ = false;
        known_.reset();
    }
    const RowScroll block = findRowScroll(drawn_, known_, cells);
    if (block.count > 0 && block.bottom <= lines_ && !strings_->scrollRegion.empty()) {
        scrollRows(block);
    }
    const int rows = std::min(con::SCREEN_ROWS, lines_);
    const int width = std::min(con::SCREEN_COLUMNS, columns_);
    for (int r = 1; r <= rows; ++r) {
        const con::Cell* row = &cells[(r - 1) * con::SCREEN_COLUMNS];
        con::Cell* was = &drawn_[(r - 1) * con::SCREEN_COLUMNS];
        int first = 0, last = width - 1;
        if (known_.test(r - 1)) {
            if (std::equal(row, row + con::SCREEN_COLUMNS, was)) continue;
            while (first <= last && row[first] == was[first]) ++first;
            while (last >= first && row[last] == was[last]) --last;
        }
        if (first <= last) putRow(r, row, first, last);
        std::copy_n(row, con::SCREEN_COLUMNS, was);
        known_.set(r - 1);
    }
}

// The rows of the block move up on the terminal as they did on the PC's: its scroll region
// is set to the block and scrolled from its bottom row; the rows that came in are blank
// there and drawn next. On a terminal wider than the screen they are blank beyond it too, in
// the terminal's own colours (many fill them in the colours of the moment).
void CursesTerminal::scrollRows(const RowScroll& block) {
    Strings& t = *strings_;
    if (columns_ > con::SCREEN_COLUMNS && styleKnown_) {
        pending_ += t.plain;
        styleKnown_ = false;
    }
    std::string& region = t.region[(block.top - 1) * con::SCREEN_ROWS + (block.bottom - 1)];
    if (region.empty()) region = tiparm(t.scrollRegion.c_str(), block.top - 1, block.bottom - 1);
    pending_ += region;
    pending_ += t.move[(block.bottom - 1) * con::SCREEN_COLUMNS];
    pending_ += t.scroll[block.count];
    pending_ += t.wholeRegion;
    const int moved = block.bottom - block.top + 1 - block.count;
    con::Cell* top = &drawn_[(block.top - 1) * con::SCREEN_COLUMNS];
    std::copy_n(top + block.count * con::SCREEN_COLUMNS, moved * con::SCREEN_COLUMNS, top);
    for (int r = block.top; r <= block.bottom; ++r) {
        const bool movedIn = r + block.count <= block.bottom;
        known_.set(r - 1, movedIn && known_.test(r + block.count - 1));
    }
}

// Cells first..last (0-based) of a row: a move to the first, then each run of cells in one
// attribute: its style, then its glyphs. Printable ASCII, as a stream of text mostly is, goes
// as the byte it is.
void CursesTerminal::putRow(int row, const con::Cell* cells, int first, int last) {
    const Strings& t = *strings_;
    if (lastCellScrolls_ && row == lines_ && last == columns_ - 1) --last;
    if (first > last) return;
    pending_ += t.move[(row - 1) * con::SCREEN_COLUMNS + first];
    for (int c = first; c <= last;) {
        const uint8_t attr = cells[c].attr;
        setStyle(attr);
        for (; c <= last && cells[c].attr == attr; ++c) {
            const uint8_t ch = cells[c].ch;
            if (ch >= FIRST_ASCII && ch <= LAST_ASCII) {
                pending_ += static_cast<char>(ch);
            } else {
                pending_ += t.glyph[ch];
            }
        }
    }
}

void CursesTerminal::setStyle(uint8_t attr) {
    if (styleKnown_ && attr == style_) return;
    const Strings& t = *strings_;
    if (styleKnown_ && t.flags[attr] == t.flags[style_]) {
        if (colours_ && t.fg[attr] != t.fg[style_]) pending_ += t.foreground[t.fg[attr]];
        if (colours_ && t.bg[attr] != t.bg[style_]) pending_ += t.background[t.bg[attr]];
    } else {
        pending_ += t.style[attr];
    }
    style_ = attr;
    styleKnown_ = true;
}

void CursesTerminal::placeCursor(int column, int row, con::CursorShape shape) {
    if (!screen_) return;
    const int r = std::clamp(row, 1, std::min(con::SCREEN_ROWS, lines_));
    const int c = std::clamp(column, 1, std::min(con::SCREEN_COLUMNS, columns_));
    pending_ += strings_->move[(r - 1) * con::SCREEN_COLUMNS + (c - 1)];
    if (shapeKnown_ && shape == shape_) return;
    shapeKnown_ = true;
    shape_ = shape;
    if (shape == con::CursorShape::None) {
        pending_ += strings_->hidden;
    } else if (shape == con::CursorShape::Solid && cursorSolid_.empty()) {
        pending_ += strings_->veryVisible.empty() ? strings_->normal : strings_->veryVisible;
    } else {
        pending_ += strings_->normal;
        pending_ += shape == con::CursorShape::Solid ? cursorSolid_ : cursorNormal_;
    }
}

void CursesTerminal::update() {
    if (!screen_ || pending_.empty()) return;
    std::string_view rest = pending_;
    while (!rest.empty()) {
        const ssize_t n = write(outFd_, rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            pollfd ready{outFd_, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else if (n == 0 || errno != EINTR) {
            break;  // the terminal is gone
        }
    }
    pending_.clear();
}

void CursesTerminal::ring() {
    if (!screen_) return;
    pending_ += strings_->ring;
}

void CursesTerminal::resize(int height, int width) {
    if (!screen_) return;
    set_term(screen_);
    resize_term(height, width);
    setSize(height, width);
}

void CursesTerminal::setSize(int height, int width) {
    lines_ = height;
    columns_ = width;
    if (!strings_->scrollRegion.empty())
        strings_->wholeRegion = tiparm(strings_->scrollRegion.c_str(), 0, lines_ - 1);
    clearFirst_ = true;
    shapeKnown_ = false;
}

}  // namespace pc::host
