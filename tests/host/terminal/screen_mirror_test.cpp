// What the terminal shows after each frame is the machine's text screen: every glyph, colour,
// blink and the cursor. The bridge draws on a pty as xterm-256color (or another type); the
// bytes it sends go into a terminal emulator (libvterm) whose screen is compared, cell by
// cell, with the machine's after each frame. Cases: lines scrolling the whole screen, a window
// of full width scrolling under a status line that changes in the same frames, windows
// narrower than the screen, coloured lines, more lines in a frame than the window has rows, a
// long seeded mix of every console operation (on three terminal types), the terminal resized
// and the program continued after a stop.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/console/console_core.h"
#include "platform/console/cp437.h"
#include "platform/host/terminal/colour_style.h"
#include "platform/host/terminal/console_bridge.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/pty_terminal.h"

namespace pc::host {
namespace {

using namespace pc::con;

// A terminal that shows what it is sent: libvterm's screen, with the alternate screen and the
// cursor's visibility and shape followed as xterm follows them.
class EmulatedTerminal {
  public:
    EmulatedTerminal() : vt_(vterm_new(SCREEN_ROWS, SCREEN_COLUMNS)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_enable_altscreen(screen_, 1);
        callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
            auto* t = static_cast<EmulatedTerminal*>(self);
            if (prop == VTERM_PROP_CURSORVISIBLE) t->cursorVisible_ = value->boolean;
            if (prop == VTERM_PROP_CURSORSHAPE) t->cursorShape_ = value->number;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
    }
    ~EmulatedTerminal() { vterm_free(vt_); }
    EmulatedTerminal(const EmulatedTerminal&) = delete;
    EmulatedTerminal& operator=(const EmulatedTerminal&) = delete;

    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    void resize(int columns, int rows) {
        vterm_set_size(vt_, rows, columns);
        columns_ = columns;
        rows_ = rows;
    }
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // A cell as "glyph fg/bg flags", in the terms the bridge's style uses.
    std::string cell(int column, int row) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
        std::string out;
        appendUtf8(out, c.chars[0] ? c.chars[0] : U' ');
        return out + " " + colour(c.fg) + "/" + colour(c.bg) + (c.attrs.bold ? " bold" : "") +
               (c.attrs.blink ? " blink" : "") + (c.attrs.reverse ? " reverse" : "");
    }
    // The cursor (1-based), or 0, 0 when it is hidden.
    std::pair<int, int> cursor() const {
        if (!cursorVisible_) return {0, 0};
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return {pos.col + 1, pos.row + 1};
    }
    int cursorShape() const { return cursorShape_; }

  private:
    static std::string colour(const VTermColor& c) {
        if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return "default";
        if (VTERM_COLOR_IS_INDEXED(&c)) return std::to_string(c.indexed.idx);
        return "rgb";
    }

    VTerm* vt_;
    VTermScreen* screen_;
    int columns_ = SCREEN_COLUMNS, rows_ = SCREEN_ROWS;
    VTermScreenCallbacks callbacks_{};
    bool cursorVisible_ = true;
    int cursorShape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
};

// A machine's cell as the emulator should show it on a terminal of `colours` (16, 8 or 0).
std::string expectedCell(const Cell& cell, int colours) {
    const TerminalStyle s = styleFor(cell.attr, colours);
    std::string out;
    appendGlyph(out, cell.ch);
    const auto colour = [](int c) { return c < 0 ? std::string("default") : std::to_string(c); };
    return out + " " + colour(s.fg) + "/" + colour(s.bg) + (s.bold ? " bold" : "") +
           (s.blink ? " blink" : "") + (s.reverse ? " reverse" : "");
}

class ScreenMirrorTest : public test::MachineTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        TerminalOptions options;
        options.inFd = options.outFd = pty.slave();
        options.terminalType = terminalType;
        std::string why;
        terminal = attachTerminal(machine(), why, options);
        ASSERT_NE(terminal, nullptr) << why;
    }

    // Lets the frame of what was done go out, and the emulator take all of it: a mark written
    // to the terminal after the frame tells where the frame's bytes end.
    void drawFrame() {
        machine().idleFor(100 * MSEC);
        static constexpr char MARK[] = "\x1b]4242;frame drawn\x07";
        [[maybe_unused]] ssize_t n = write(pty.slave(), MARK, sizeof MARK - 1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::size_t at;
        std::string all;
        while ((at = (all = pty.received()).find(MARK, fed)) == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(at, std::string::npos) << "the frame never reached the terminal";
        lastFrame = all.substr(fed, at - fed);
        emulator.feed(lastFrame);
        fed = at + sizeof MARK - 1;
    }

    // The emulator's screen and cursor against the machine's: the machine's screen at the top
    // left (as much of it as the terminal has room for), blanks beyond it.
    ::testing::AssertionResult shownAsOnTheMachine() const {
        const TextScreen& screen = Console::current().screen();
        for (int r = 1; r <= emulator.rows(); ++r) {
            for (int c = 1; c <= emulator.columns(); ++c) {
                const bool onScreen = r <= SCREEN_ROWS && c <= SCREEN_COLUMNS;
                const std::string want = onScreen ? expectedCell(screen.at(c, r), colours)
                                                  : std::string("  default/default");
                const std::string shown = emulator.cell(c, r);
                if (shown != want) {
                    return ::testing::AssertionFailure()
                           << "column " << c << ", row " << r << ": shows \"" << shown
                           << "\", the machine has \"" << want << "\"";
                }
            }
        }
        const auto cursor = emulator.cursor();
        if (screen.cursorShape() == CursorShape::None) {
            if (cursor.first != 0) return ::testing::AssertionFailure() << "a hidden cursor shows";
        } else if (cursor != std::pair{std::min(screen.screenColumn(), emulator.columns()),
                                       std::min(screen.screenRow(), emulator.rows())}) {
            return ::testing::AssertionFailure()
                   << "the cursor shows at " << cursor.first << ", " << cursor.second
                   << ", the machine's is at " << screen.screenColumn() << ", "
                   << screen.screenRow();
        } else if (emulator.cursorShape() != (screen.cursorShape() == CursorShape::Solid
                                                  ? VTERM_PROP_CURSORSHAPE_BLOCK
                                                  : VTERM_PROP_CURSORSHAPE_UNDERLINE)) {
            return ::testing::AssertionFailure() << "the cursor has the other shape";
        }
        return ::testing::AssertionSuccess();
    }

    // The terminal type the bridge is told, and the colours its terminfo entry gives it.
    const char* terminalType = "xterm-256color";
    int colours = 16;
    test::PtyTerminal pty;
    std::unique_ptr<TerminalConsole> terminal;
    EmulatedTerminal emulator;
    std::size_t fed = 0;
    std::string lastFrame;  // the bytes of the last frame
};

// A line of its own: its number, then letters shifted by it.
std::string numberedLine(int n, std::size_t length) {
    std::string line = std::to_string(100000 + n).substr(1) + " ";
    while (line.size() < length) line += static_cast<char>('a' + (line.size() + n) % 26);
    return line;
}

struct MirrorCase {
    const char* name;
    std::function<void()> setUp;               // before the first frame
    std::function<void(int frame)> eachFrame;  // what changes before each frame
    int frames;
};
void PrintTo(const MirrorCase& c, std::ostream* os) {
    *os << c.name;
}

void putLines(int first, int count, std::size_t length) {
    for (int i = 0; i < count; ++i) putText(("\r\n" + numberedLine(first + i, length)).c_str());
}

// Every row of the screen a numbered line of its own, from line first + 1, in `attr`.
void fillScreen(uint8_t attr, int first) {
    setAttribute(attr);
    for (int r = 1; r <= 25; ++r) {
        moveTo(1, r);
        putText(numberedLine(first + r, 80).c_str());
    }
}

// The status line of row 25, outside a window of rows 1-24, as wiroterm keeps one.
void putStatus(const std::string& text) {
    setWindow(1, 25, 80, 25);
    setAttribute(0x70);
    putText(text.c_str());
    clearToLineEnd();
    setWindow(1, 1, 80, 24);
    setAttribute(0x07);
    moveTo(1, 24);
}

const MirrorCase MIRROR_CASES[] = {
    {"OneLineAFrameScrollsTheWholeScreen", [] { runCls(); },
     [](int f) { stdWrite(("\n" + numberedLine(f, 70)).c_str()); }, 40},
    {"ManyLinesAFrameScrollTheWholeScreen", [] { runCls(); },
     [](int f) {
         for (int i = 0; i < 1 + f % 7; ++i)
             stdWrite(("\n" + numberedLine(f * 10 + i, 79)).c_str());
     },
     30},
    {"AWindowAboveAStatusLineScrollsAsTheStatusChanges",
     [] {
         putStatus(" COM1 | 115200 8-1-N | no errors");
         setWindow(1, 1, 80, 24);
     },
     [](int f) {
         putLines(f * 9, 9, 62);
         if (f % 3 == 0) putStatus(" COM1 | frame " + std::to_string(f));
         putText(numberedLine(f, 10 + f % 30).c_str());  // a line begun, not ended
     },
     30},
    {"AFullWidthWindowInTheMiddleScrollsBetweenFixedRows",
     [] {
         fillScreen(0x1E, 900);
         setAttribute(0x07);
         setWindow(1, 6, 80, 18);
         clearWindow();
     },
     [](int f) { putLines(f * 4, 1 + f % 5, 40 + f); }, 25},
    {"AWindowNarrowerThanTheScreenScrollsBesideFixedColumns",
     [] {
         fillScreen(0x2F, 500);
         setAttribute(0x4E);
         setWindow(11, 4, 70, 21);
         clearWindow();
     },
     [](int f) { putLines(f * 3, 1 + f % 4, 30 + f % 31); }, 25},
    {"ColouredAndBlinkingLinesKeepTheirColoursAsTheyScroll", [] { setWindow(1, 1, 80, 24); },
     [](int f) {
         for (int i = 0; i < 1 + f % 3; ++i) {
             setAttribute(static_cast<uint8_t>(0x11 * (f + i) + 0x80 * (i & 1)));
             putText(("\r\n" + numberedLine(f + i, 20 + 7 * i)).c_str());
             clearToLineEnd();
         }
     },
     30},
    {"MoreLinesThanTheWindowHasRowsInOneFrame", [] { setWindow(1, 1, 80, 24); },
     [](int f) { putLines(f * 40, 24 + f % 20, 50); }, 10},
    {"EveryGlyphInEveryAttributeScrolls", [] { setWindow(1, 1, 80, 24); },
     [](int f) {
         for (int i = 0; i < 3; ++i) {
             putText("\r\n");
             setAttribute(static_cast<uint8_t>(f * 3 + i));
             for (int c = 0; c < 80; ++c) {
                 putGlyph(static_cast<uint8_t>((f * 3 + i) * 80 + c));
                 if (c == 78) break;  // the last column would take the line on
             }
         }
     },
     86},
};

class ScreenMirrorCaseTest : public ScreenMirrorTest,
                             public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(ScreenMirrorCaseTest, EachFrameShowsTheMachinesScreen) {
    clearWindow();
    GetParam().setUp();
    drawFrame();
    ASSERT_TRUE(shownAsOnTheMachine()) << "the first frame";
    for (int f = 0; f < GetParam().frames; ++f) {
        GetParam().eachFrame(f);
        drawFrame();
        ASSERT_TRUE(shownAsOnTheMachine()) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenMirrorCaseTest, ::testing::ValuesIn(MIRROR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The bridge on a terminal of another type.
struct TypeCase {
    const char* type;
    int colours;
};
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.type;
}
class ScreenMirrorTypeTest : public ScreenMirrorTest,
                             public ::testing::WithParamInterface<TypeCase> {
  protected:
    ScreenMirrorTypeTest() {
        terminalType = GetParam().type;
        colours = GetParam().colours;
    }
};

// Every console operation, at random but the same each run, a few to a frame: windows of
// any size, text with line ends and backspaces, any glyph in any attribute, clears,
// standard output, cursor moves and shapes.
TEST_P(ScreenMirrorTypeTest, ASeededMixOfEveryOperationShowsTheMachinesScreen) {
    clearWindow();
    drawFrame();
    std::mt19937 random(20261226);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int f = 0; f < 400; ++f) {
        for (int op = pick(1, 5); op > 0; --op) {
            switch (pick(0, 9)) {
                case 0:
                    if (pick(0, 1)) {
                        setWindow(1, pick(1, 12), 80, pick(13, 25));
                    } else {
                        setWindow(pick(1, 40), pick(1, 12), pick(41, 80), pick(13, 25));
                    }
                    break;
                case 1:
                    setAttribute(static_cast<uint8_t>(pick(0, 255)));
                    break;
                case 2:
                case 3:
                    for (int n = pick(1, 6); n > 0; --n) {
                        putText(("\r\n" + numberedLine(pick(0, 99999), pick(0, 90))).c_str());
                    }
                    break;
                case 4:
                    putText(pick(0, 1) ? "\b\b\bx" : "ab\rcd\n");
                    break;
                case 5:
                    for (int n = pick(1, 100); n > 0; --n)
                        putGlyph(static_cast<uint8_t>(pick(0, 255)));
                    break;
                case 6:
                    if (pick(0, 3) == 0) {
                        clearWindow();
                    } else {
                        clearToLineEnd();
                    }
                    break;
                case 7:
                    stdWrite(("\n" + numberedLine(pick(0, 99999), pick(0, 85))).c_str());
                    break;
                case 8:
                    moveTo(pick(1, 80), pick(1, 25));
                    break;
                case 9:
                    setCursorShape(static_cast<CursorShape>(pick(0, 2)));
                    break;
            }
        }
        drawFrame();
        ASSERT_TRUE(shownAsOnTheMachine()) << "frame " << f;
    }
}

// Terminals of 256 colours (xterm's and tmux's own entries, whose strings differ) and of 8
// (bright colours as bold).
INSTANTIATE_TEST_SUITE_P(Types, ScreenMirrorTypeTest,
                         ::testing::Values(TypeCase{"xterm-256color", 16},
                                           TypeCase{"tmux-256color", 16}, TypeCase{"xterm", 8}),
                         [](const auto& info) {
                             std::string name = info.param.type;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The terminal resized while lines stream: larger, it shows the screen at its top left and
// blanks beyond; smaller, the screen's top left part (the cursor kept inside); back to 80 x 25,
// all of it again.
TEST_F(ScreenMirrorTest, AResizedTerminalShowsTheScreenFromItsTopLeftCorner) {
    setWindow(1, 1, 80, 24);
    setAttribute(0x1E);
    clearWindow();
    putStatus(" COM1 | resizing");
    drawFrame();
    const std::pair<int, int> SIZES[] = {{100, 30}, {60, 20}, {80, 25}, {81, 25}, {80, 24}};
    int line = 0;
    for (const auto& [columns, rows] : SIZES) {
        pty.resize(columns, rows);
        emulator.resize(columns, rows);
        raise(SIGWINCH);
        for (int f = 0; f < 4; ++f) {
            putLines(line, 1 + f * 3, 70 + f);
            line += 1 + f * 3;
            drawFrame();
            ASSERT_TRUE(shownAsOnTheMachine()) << columns << " x " << rows << ", frame " << f;
        }
    }
}

// What the terminal shows while the program is stopped is not known when it continues: the
// whole screen is drawn again.
TEST_F(ScreenMirrorTest, AfterTheProgramContinuesTheWholeScreenIsDrawnAgain) {
    setWindow(1, 1, 80, 24);
    setAttribute(0x4F);
    clearWindow();
    putLines(0, 30, 75);
    putStatus(" COM1 | stopped and continued");
    drawFrame();
    ASSERT_TRUE(shownAsOnTheMachine());
    // The shell drew on the terminal meanwhile.
    emulator.feed("\x1b[0m\x1b[2J\x1b[Hshell$ fg");
    raise(SIGCONT);
    drawFrame();
    EXPECT_TRUE(shownAsOnTheMachine());
}

// A stream of lines in a window costs the terminal a scroll and the lines that came in, not
// a redraw of the window.
TEST_F(ScreenMirrorTest, LinesScrolledInAWindowAreSentAsAScrollAndTheNewLines) {
    setWindow(1, 1, 80, 24);
    clearWindow();
    putLines(0, 30, 62);
    drawFrame();
    putLines(30, 3, 62);
    drawFrame();
    ASSERT_TRUE(shownAsOnTheMachine());
    EXPECT_NE(lastFrame.find("\x1b[3S"), std::string::npos)
        << "scrolled by three lines: " << ::testing::PrintToString(lastFrame);
    EXPECT_LT(lastFrame.size(), 3u * 80 + 120) << ::testing::PrintToString(lastFrame);
}

}  // namespace
}  // namespace pc::host
