// wiroterm start-up, key commands, port change, character display and exit, run as
// scenarios on a headless machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "apps/wiroterm/wiroterm.h"
#include "serial/com.h"
#include "tests/wiroterm/wiroterm_fixture.h"

namespace wiroterm_test {
namespace {

using pc::con::altKey;

// Drives the terminal program against a simulated machine and checks what the user and the far end
// of the line would see. A scenario plugs in its ports, schedules keys and received bytes at
// points in simulated time, and then starts the program with startOnly or runUntil. Afterwards it
// compares screen text, attributes and cursor with the bytes, line settings and modem outputs
// recorded by the far end, and with the program's own comPort. Where a state in mid-run matters,
// runUntil stops there and resumeUntil carries the same run on. Behaviour that differs only in key
// or data is put in tables of cases, each table feeding one parameterized test.
constexpr int STATUS_ROW = 25;

std::string Blank(int n) {
    return std::string(n, ' ');
}

class TermMainTest : public WirotermTest {};

TEST_F(TermMainTest, StartsWithDefaultsWithoutSettingsFile) {
    auto& far = plugCom(1);
    // startOnly stops before the main loop has read the modem lines, which is why the digits are
    // still blank here. FirstPassShowsModemDigits uses runUntil and sees them filled in.
    startOnly();

    // Status line in 0x71 over columns 1-79; the modem digits stay blank until read.
    EXPECT_EQ(rowText(STATUS_ROW), statusLine("COM1", "19200", "8-1-N", "ANSI", "NONE", "  "));
    for (int column = 1; column <= 79; ++column)
        EXPECT_EQ(attrAt(column, STATUS_ROW), 0x71) << column;
    // The status line is 79 columns wide, so the last column keeps the colour of the terminal
    // area.
    EXPECT_EQ(attrAt(80, STATUS_ROW), 0x07);
    // Terminal area blank in light grey, cursor at its top-left corner.
    for (int row = 1; row <= 24; ++row) {
        EXPECT_EQ(rowText(row), Blank(80)) << row;
        EXPECT_EQ(attrAt(1, row), 0x07);
    }
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
    EXPECT_EQ(pc::con::attribute(), 0x07);

    // COM1 open at 19200 bit/s, 8-1-N, DTR and RTS up, no flow control.
    ASSERT_NE(comPort, nullptr);
    // The UART divides 115200 by this value, so 19200 bit/s gives 115200 / 19200 = 6.
    EXPECT_EQ(far.settings().divisor, 6u);
    // Line control value: the low two bits set mean 8 data bits, and with the other bits clear
    // there is one stop bit and no parity.
    EXPECT_EQ(far.settings().format, 0x03);
    EXPECT_TRUE(far.outputs().dtr);
    EXPECT_TRUE(far.outputs().rts);
    ComConfig config{};
    ComGetConfig(comPort, &config);
    EXPECT_EQ(config.port, 0x43F8);
    EXPECT_EQ(config.rxSize, 4096);
    EXPECT_EQ(config.txSize, 4096);
    EXPECT_EQ(config.flow, 0x00);
}

TEST_F(TermMainTest, FirstPassShowsModemDigits) {
    auto& far = plugCom(1);
    // CTS and DCD up, DSR and RI down: with mixed values, digits shown in the wrong order would
    // not go unnoticed.
    far.setInputs({.cts = true, .dsr = false, .ri = false, .dcd = true});
    runUntil(1 * SEC);
    // The modem digits take columns 55-79, that is 25 characters. Tests that compare only the
    // first 54 or 39 characters of the row leave them out on purpose.
    EXPECT_EQ(text(55, STATUS_ROW, 25), " CTS=1 DSR=0  RI=0 DCD=1 ");
    EXPECT_EQ(text(41, STATUS_ROW, 13), "no errors    ");
}

// --- Keys with a character code go to the line; keys without one act only if in the table.

struct SentCase {
    const char* name;
    std::vector<uint16_t> keys;
    std::string sent;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// type it prints. Without it a failing case would be reported as a dump of the struct's bytes.
void PrintTo(const SentCase& c, std::ostream* os) {
    *os << c.name;
}

class KeySendsTest : public WirotermTest, public ::testing::WithParamInterface<SentCase> {};

// Presses the keys of a case 50 ms apart and compares all the bytes that reached the far end, so
// an empty expected string means that nothing at all was sent.
TEST_P(KeySendsTest, SendsExactly) {
    auto& far = plugCom(1);
    Nanos t = 100 * MSEC;
    for (uint16_t key : GetParam().keys) {
        keyAt(t, key);
        t += 50 * MSEC;
    }
    const std::string before = rowText(STATUS_ROW);
    // Five more seconds after the last key, because Alt+G sends its second half only after a
    // three-second wait. A shorter run would see just "+++".
    runUntil(t + 5 * SEC);
    EXPECT_EQ(far.sentText(), GetParam().sent);
    // None of these keys shows anything in the terminal area (no local echo).
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(rowText(row), Blank(80)) << row;
}

// The last argument turns each case into a test name suffix. GoogleTest accepts only unique names
// made of letters, digits and underscores there, so new cases need such names.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeySendsTest,
    ::testing::Values(SentCase{"Dial", {altKey('d')}, "ATDT"},
                      SentCase{"DialThenNumber",
                               {altKey('d'), pc::con::charKey('5'), pc::con::charKey('\r')},
                               "ATDT5\r"},
                      SentCase{"ModemReset", {altKey('i')}, "ATZ\r\n"},
                      SentCase{"HangUp", {altKey('g')}, "+++ATH0\r\n"},
                      SentCase{"Letter", {pc::con::charKey('a')}, "a"},
                      SentCase{"Esc", {pc::con::KEY_ESC}, "\x1b"},
                      SentCase{"Enter", {pc::con::KEY_ENTER}, "\r"},
                      SentCase{"Backspace", {pc::con::KEY_BACKSPACE}, "\b"},
                      SentCase{"FunctionAndCursorKeys",
                               {pc::con::KEY_F1, pc::con::KEY_F10, pc::con::KEY_UP,
                                pc::con::KEY_HOME, pc::con::KEY_DELETE},
                               ""},
                      SentCase{
                          "AltKeysOutsideTheTable", {altKey('z'), altKey('q'), altKey('f')}, ""},
                      SentCase{"CtrlBreakCode", {pc::con::KEY_CTRL_BREAK}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Measures the pause on the line itself, from the arrival times the far end records for each byte.
TEST_F(TermMainTest, HangUpWaitsThreeSecondsAfterEscapeSequence) {
    auto& far = plugCom(1);
    keyAt(100 * MSEC, altKey('g'));
    runUntil(6 * SEC);
    const auto& sent = far.sent();
    // Has to come before the indexing below and has to be an ASSERT: with fewer bytes sent,
    // sent[2] and sent[3] would read past the end.
    ASSERT_EQ(far.sentText(), "+++ATH0\r\n");
    // In "+++ATH0" the indexes 0 to 2 are the plus signs and index 3 is the "A".
    const Nanos lastPlus = sent[2].at;
    const Nanos firstA = sent[3].at;
    // At 19200 bit/s a byte of 10 bits takes about 0.52 ms, so the last "+" arrives a little after
    // it was queued and the gap seen here can be slightly under three seconds. The 10 ms of slack
    // covers that.
    EXPECT_GE(firstA - lastPlus, 2990 * MSEC);  // the wait starts once "+++" is queued
    EXPECT_LT(firstA - lastPlus, 3100 * MSEC);
}

TEST_F(TermMainTest, KeysAreNotCommandsWhileHangUpWaits) {
    // Alt+G blocks the loop; a key typed meanwhile is handled after the wait.
    auto& far = plugCom(1);
    keyAt(100 * MSEC, altKey('g'));
    // Falls inside the wait, which runs from about 0.1 s to 3.1 s. Handled at once, the key would
    // give "+++xATH0" instead of a trailing "x".
    keyAt(1 * SEC, pc::con::charKey('x'));
    runUntil(6 * SEC);
    EXPECT_EQ(far.sentText(), "+++ATH0\r\nx");
}

// --- Alt+B, Alt+M, Alt+H, Alt+A, Alt+N change a setting, the port and the status line.

struct BaudCase {
    int presses;
    const char* name;
    uint32_t divisor;
};
void PrintTo(const BaudCase& c, std::ostream* os) {
    *os << c.presses << " presses";
}

class BaudKeyTest : public WirotermTest, public ::testing::WithParamInterface<BaudCase> {};

// Starts from the default 19200 and presses Alt+B as often as the case says. Status line and UART
// divisor are both checked, since a press has to change the two together.
TEST_P(BaudKeyTest, CyclesThroughTheSpeeds) {
    auto& far = plugCom(1);
    for (int i = 0; i < GetParam().presses; ++i) keyAt((i + 1) * 100 * MSEC, altKey('b'));
    runUntil(2 * SEC);
    EXPECT_EQ(text(8, STATUS_ROW, 5), GetParam().name);
    EXPECT_EQ(far.settings().divisor, GetParam().divisor);
    EXPECT_EQ(far.settings().format, 0x03);  // the format is untouched
}

// The sixth press wraps from 300 to 115k and the ninth is back at 19200, so the whole cycle of
// nine speeds is covered. Divisors are 115200 divided by the speed, for example 115200 / 300 =
// 384. Names are padded on the left to the five columns of the field.
INSTANTIATE_TEST_SUITE_P(
    Presses, BaudKeyTest,
    ::testing::Values(BaudCase{1, " 9600", 12}, BaudCase{2, " 4800", 24}, BaudCase{3, " 2400", 48},
                      BaudCase{4, " 1200", 96}, BaudCase{5, "  300", 384}, BaudCase{6, " 115k", 1},
                      BaudCase{7, "57600", 2}, BaudCase{8, "38400", 3}, BaudCase{9, "19200", 6}),
    [](const auto& info) { return "Times" + std::to_string(info.param.presses); });

// Changes four settings in one run to show that none of them undoes another. The speed is not
// touched and must still read 19200 with divisor 6.
TEST_F(TermMainTest, FormatFlowModeAndLineFeedKeys) {
    auto& far = plugCom(1);
    keyAt(100 * MSEC, altKey('m'));  // 7-1-E
    keyAt(200 * MSEC, altKey('h'));  // SOFT
    keyAt(300 * MSEC, altKey('h'));  // HARD
    keyAt(400 * MSEC, altKey('a'));  // TTY
    keyAt(500 * MSEC, altKey('n'));  // LF
    runUntil(1 * SEC);
    // The first 39 columns end after the line feed field, so the error text and the modem digits
    // do not take part.
    EXPECT_EQ(rowText(STATUS_ROW).substr(0, 39),
              statusLine("COM1", "19200", "7-1-E", "TTY", "HARD", "LF").substr(0, 39));
    // 0x1A is 0x02 for 7 data bits, 0x08 for parity on and 0x10 for even parity. The stop bit flag
    // 0x04 is clear, which means one stop bit.
    EXPECT_EQ(far.settings().format, 0x1A);
    EXPECT_EQ(far.settings().divisor, 6u);
    ComConfig config{};
    ComGetConfig(comPort, &config);
    EXPECT_EQ(config.flow, 0x12);
    // Three quarters of the 4096-byte receive ring.
    EXPECT_EQ(config.threshold, 3072);
}

struct FlowCase {
    int presses;
    const char* name;
    uint8_t mode;
};
void PrintTo(const FlowCase& c, std::ostream* os) {
    *os << c.presses << " presses";
}

class FlowKeyTest : public WirotermTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(FlowKeyTest, CyclesThroughTheFlowModes) {
    plugCom(1);
    for (int i = 0; i < GetParam().presses; ++i) keyAt((i + 1) * 100 * MSEC, altKey('h'));
    runUntil(1 * SEC);
    EXPECT_EQ(text(29, STATUS_ROW, 4), GetParam().name);
    ComConfig config{};
    ComGetConfig(comPort, &config);
    EXPECT_EQ(config.flow, GetParam().mode);
    EXPECT_EQ(config.threshold, 3072);
}

// BOTH is the two single modes combined, 0x0C | 0x12 = 0x1E. The fourth press returns to NONE,
// where the threshold still reads 3072 although no flow control is on.
INSTANTIATE_TEST_SUITE_P(Presses, FlowKeyTest,
                         ::testing::Values(FlowCase{1, "SOFT", 0x0C}, FlowCase{2, "HARD", 0x12},
                                           FlowCase{3, "BOTH", 0x1E}, FlowCase{4, "NONE", 0x00}),
                         [](const auto& info) {
                             return "Times" + std::to_string(info.param.presses);
                         });

TEST_F(TermMainTest, LocalEchoShowsTypedCharactersAndLeavesStatusLine) {
    auto& far = plugCom(1);
    keyAt(100 * MSEC, altKey('e'));
    // typeAt returns a time from which the next keys are scheduled, so the second Alt+E comes
    // after the whole text.
    const Nanos end = typeAt(200 * MSEC, "hi\r");
    keyAt(end + 100 * MSEC, altKey('e'));
    typeAt(end + 200 * MSEC, "zz");
    runUntil(2 * SEC);
    EXPECT_EQ(far.sentText(), "hi\rzz");
    // The echoed "\r" puts the cursor back in column 1 without going down a row. Had "zz" been
    // echoed as well, it would have overwritten these cells.
    EXPECT_EQ(text(1, 1, 3), "hi ");
    EXPECT_EQ(rowText(2), Blank(80));  // "zz" went out without echo
    EXPECT_EQ(rowText(STATUS_ROW).substr(0, 54),
              statusLine("COM1", "19200", "8-1-N", "ANSI", "NONE", "  ").substr(0, 54));
}

TEST_F(TermMainTest, AltRDropsThenRaisesDtr) {
    auto& far = plugCom(1);
    keyAt(100 * MSEC, altKey('r'));
    keyAt(200 * MSEC, altKey('r'));
    // Stops between the two key presses to catch DTR while it is down. RTS must not follow it.
    runUntil(150 * MSEC);
    EXPECT_FALSE(far.outputs().dtr);
    EXPECT_TRUE(far.outputs().rts);
    resumeUntil(300 * MSEC);
    EXPECT_TRUE(far.outputs().dtr);
}

// --- Alt+C.

TEST_F(TermMainTest, AltCSkipsPortsThatDoNotOpenAndKeepsSettings) {
    auto& com1 = plugCom(1);
    plugCom(2, pc::UartType::Absent);
    auto& com3 = plugCom(3);
    plugCom(4, pc::UartType::Absent);
    keyAt(100 * MSEC, altKey('b'));  // 9600
    keyAt(200 * MSEC, altKey('m'));  // 7-1-E
    keyAt(300 * MSEC, altKey('h'));  // SOFT
    keyAt(400 * MSEC, altKey('c'));
    runUntil(1 * SEC);
    EXPECT_EQ(text(1, STATUS_ROW, 39),
              statusLine("COM3", "9600", "7-1-E", "ANSI", "SOFT", "  ").substr(0, 39));
    EXPECT_FALSE(com1.outputs().dtr);  // COM1 closed
    EXPECT_TRUE(com3.outputs().dtr);
    EXPECT_EQ(com3.settings().divisor, 12u);
    EXPECT_EQ(com3.settings().format, 0x1A);
    ComConfig config{};
    ComGetConfig(comPort, &config);
    EXPECT_EQ(config.port, 0x53E8);
    EXPECT_EQ(config.flow, 0x0C);
    EXPECT_EQ(config.threshold, 3072);
    EXPECT_EQ(config.rxSize, 4096);
    EXPECT_EQ(config.txSize, 4096);

    // Characters now go out on COM3.
    keyAt(1100 * MSEC, pc::con::charKey('k'));
    resumeUntil(2 * SEC);
    EXPECT_EQ(com3.sentText(), "k");
    EXPECT_EQ(com1.sentText(), "");
}

// The search wraps round after the last port. The stored port number counts from zero, so 3 starts
// the program on COM4.
TEST_F(TermMainTest, AltCOnCom4GoesToCom1) {
    auto& com1 = plugCom(1);
    auto& com4 = plugCom(4);
    writeSettings({3});
    keyAt(100 * MSEC, altKey('c'));
    runUntil(1 * SEC);
    EXPECT_EQ(text(2, STATUS_ROW, 4), "COM1");
    EXPECT_TRUE(com1.outputs().dtr);
    EXPECT_FALSE(com4.outputs().dtr);
}

// The old port is closed before the others are tried, so a search that fails everywhere leaves the
// program with comPort null and COM1's DTR down. The status line goes on naming COM1.
TEST_F(TermMainTest, AltCWhenNoPortOpensComesBackWithoutPort) {
    auto& com1 = plugCom(1);
    // From 0.5 s no ring can be had, so no port opens; from 1.5 s the heap is whole again.
    machine().clock().schedule(500 * MSEC, [this] { machine().heap().failAbove(1000); });
    machine().clock().schedule(1500 * MSEC,
                               [this] { machine().heap().failAbove(pc::Heap::UNLIMITED); });
    keyAt(100 * MSEC, altKey('b'));  // 9600, so the reopened port shows it kept the speed
    keyAt(1 * SEC, altKey('c'));
    runUntil(1200 * MSEC);
    EXPECT_EQ(comPort, nullptr);
    EXPECT_EQ(text(2, STATUS_ROW, 4), "COM1");
    EXPECT_EQ(text(1, 2, 30), "no serial port could be opened");
    EXPECT_FALSE(com1.outputs().dtr);

    // Alt+C without an open port opens the next port that opens, with the status line's
    // settings: COM2-COM4 are empty sockets, so COM1 again.
    keyAt(2 * SEC, altKey('c'));
    resumeUntil(3 * SEC);
    ASSERT_NE(comPort, nullptr);
    EXPECT_EQ(text(2, STATUS_ROW, 4), "COM1");
    EXPECT_TRUE(com1.outputs().dtr);
    EXPECT_EQ(com1.settings().divisor, 12u);
}

// Keys must do no harm without a port. "a" is dropped and not kept for later, since only "b"
// reaches COM2, while the speed chosen in the meantime is applied when COM2 opens.
TEST_F(TermMainTest, StartWithoutPortRunsOnAndAltCFindsOne) {
    plugCom(1, pc::UartType::Absent);
    auto& com2 = plugCom(2);
    keyAt(100 * MSEC, pc::con::charKey('a'));  // nowhere to go
    keyAt(200 * MSEC, altKey('b'));            // shown, no port to set
    keyAt(300 * MSEC, altKey('c'));
    keyAt(400 * MSEC, pc::con::charKey('b'));
    runUntil(1 * SEC);
    EXPECT_EQ(text(1, STATUS_ROW, 39),
              statusLine("COM2", "9600", "8-1-N", "ANSI", "NONE", "  ").substr(0, 39));
    EXPECT_EQ(com2.sentText(), "b");
    EXPECT_EQ(com2.settings().divisor, 12u);
    EXPECT_EQ(com2.settings().format, 0x03);
}

TEST_F(TermMainTest, NoPortAtAllShowsStoredSettingsAndZeroDigits) {
    plugCom(1, pc::UartType::Absent);
    // Port 0 is COM1, speed 4 is 9600 and format 1 is 7-1-E. The file holds only three bytes, and
    // the fields after them show their defaults.
    writeSettings({0, 4, 1});
    runUntil(1 * SEC);
    EXPECT_EQ(comPort, nullptr);
    EXPECT_EQ(rowText(STATUS_ROW),
              statusLine("COM1", "9600", "7-1-E", "ANSI", "NONE", "  ", "no errors    ", "0000"));
}

// --- Showing received characters.

struct DisplayCase {
    const char* name;
    std::string received;
    bool addLf;
    std::vector<std::string> rows;  // rows 1.. as they start
    std::pair<int, int> cursor;     // screen column, row
};
void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayTest : public WirotermTest, public ::testing::WithParamInterface<DisplayCase> {};

// Compares only the start of each row, to the length of the expected string. Blanks at the end of
// an expected row are therefore deliberate: they prove that a cell was erased or never written.
TEST_P(DisplayTest, ShowsReceivedBytes) {
    auto& far = plugCom(1);
    // Sent 50 ms ahead of the data, so that the line feed setting is in force when the first byte
    // arrives.
    if (GetParam().addLf) keyAt(50 * MSEC, altKey('n'));
    far.sendAt(100 * MSEC, GetParam().received);
    runUntil(1 * SEC);
    const auto& rows = GetParam().rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(text(1, static_cast<int>(i) + 1, static_cast<int>(rows[i].size())), rows[i])
            << "row " << i + 1;
    }
    EXPECT_EQ(cursor(), GetParam().cursor);
    EXPECT_EQ(text(1, STATUS_ROW, 5), " COM1");
}

// In "ab\nc" the line feed moves down but stays in column 3, so "c" lands there and the cursor
// ends at column 4 of row 2. With added line feeds, "\r\n" goes down twice, once for the "\r" and
// once for the "\n", which puts "cd" on row 3.
INSTANTIATE_TEST_SUITE_P(
    Bytes, DisplayTest,
    ::testing::Values(
        DisplayCase{"CarriageReturn", "abc\rX", false, {"Xbc"}, {2, 1}},
        DisplayCase{"LineFeedKeepsColumn", "ab\nc", false, {"ab  ", "  c "}, {4, 2}},
        DisplayCase{"CrLfOneRow", "ab\r\ncd", false, {"ab", "cd"}, {3, 2}},
        DisplayCase{"AddedLineFeed", "ab\rcd", true, {"ab", "cd"}, {3, 2}},
        DisplayCase{"AddedLineFeedWithCrLfTwoRows", "ab\r\ncd", true, {"ab", "  ", "cd"}, {3, 3}},
        DisplayCase{"BackspaceErases", "abc\b", false, {"ab  "}, {3, 1}},
        DisplayCase{"BackspaceThenOverwrite", "abc\bX", false, {"abX "}, {4, 1}},
        DisplayCase{"OtherControlShownAsGlyph", "x\x01y", false, {"x\x01y"}, {4, 1}},
        DisplayCase{"WrapsAtColumn80",
                    std::string(80, 'a') + "b",
                    false,
                    {std::string(80, 'a'), "b "},
                    {2, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TermMainTest, ScrollingKeepsTheStatusLine) {
    auto& far = plugCom(1);
    std::string lines;
    for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\r\n";
    far.sendAt(100 * MSEC, lines);
    runUntil(2 * SEC);
    EXPECT_EQ(text(1, 1, 7), "line 8 ");
    EXPECT_EQ(text(1, 23, 8), "line 30 ");
    EXPECT_EQ(rowText(24), Blank(80));
    EXPECT_EQ(cursor(), std::make_pair(1, 24));
    EXPECT_EQ(rowText(STATUS_ROW).substr(0, 54),
              statusLine("COM1", "19200", "8-1-N", "ANSI", "NONE", "  ").substr(0, 54));
}

TEST_F(TermMainTest, BellRingsAndDrawsNothing) {
    auto& far = plugCom(1);
    // The literal is split because "b" is a hexadecimal digit: written together, "\x07b" would be
    // read as one escape and not as a bell and a letter.
    far.sendAt(100 * MSEC,
               "a\x07"
               "b");
    runUntil(1 * SEC);
    EXPECT_EQ(text(1, 1, 3), "ab ");
    EXPECT_EQ(console.bells(), 1u);
}

// The sequence would clear the screen in ANSI mode. In TTY mode its four bytes must appear as they
// are.
TEST_F(TermMainTest, TtyModeShowsEscAsGlyph) {
    auto& far = plugCom(1);
    keyAt(50 * MSEC, altKey('a'));
    far.sendAt(100 * MSEC, "\x1b[2J");
    runUntil(1 * SEC);
    EXPECT_EQ(text(1, 1, 4), "\x1b[2J");
    EXPECT_EQ(text(22, STATUS_ROW, 4), "TTY ");
}

// --- Alt+X.

TEST_F(TermMainTest, AltXSavesClosesClearsAndWritesTitleBox) {
    auto& far = plugCom(1);
    far.sendAt(100 * MSEC, "some text");
    keyAt(500 * MSEC, altKey('x'));
    const std::optional<int> status = runUntil(10 * SEC);
    // runUntil gives a value only if the program ended by itself before the time limit.
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    // The clock stands where the program ended, well short of the 10 s limit, so leaving takes
    // less than half a second after the key.
    EXPECT_LT(now(), 1 * SEC);
    EXPECT_FALSE(far.outputs().dtr);
    EXPECT_FALSE(far.outputs().rts);
    EXPECT_EQ(readSettings(), (std::vector<uint8_t>{0, 3, 0, 1, 0, 0, 0}));

    // After "cls" the screen holds only the title box, in light grey; it also goes to the
    // real standard output.
    std::vector<std::string> box(5);
    box[0] = "\xD5" + std::string(77, '\xCD') + "\xB8";
    box[2] = "\xC3" + std::string(77, '\xC4') + "\xB4";
    box[4] = "\xD4" + std::string(77, '\xCD') + "\xBE";
    EXPECT_EQ(rowText(1), Blank(80));
    // Box line i is on screen row i + 2, as row 1 stays empty. The box is 1 + 77 + 1 = 79 columns
    // wide, which leaves column 80 blank.
    for (int i : {0, 2, 4}) EXPECT_EQ(rowText(i + 2), box[i] + " ") << i;
    // These two lines carry text, so only their borders in columns 1 and 79 are compared, at
    // string indexes 0 and 78.
    for (int i : {1, 3}) {
        const std::string row = rowText(i + 2);
        EXPECT_EQ(row[0], '\xB3');
        EXPECT_EQ(row[78], '\xB3');
        EXPECT_EQ(row[79], ' ');
    }
    EXPECT_EQ(text(1, 3, 20), "\xB3" + Blank(13) + "Wirox ");
    EXPECT_NE(rowText(3).find("v2.0"), std::string::npos);
    // Reaches down to row 25, so the status line must be gone too.
    for (int row = 7; row <= 25; ++row) EXPECT_EQ(rowText(row), Blank(80)) << row;
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(attrAt(column, 4), 0x07);

    const std::string plain = console.plainOutput();
    EXPECT_NE(plain.find(box[0]), std::string::npos);
    EXPECT_NE(plain.find(box[4]), std::string::npos);
}

TEST_F(TermMainTest, AltXGoesOnWhenTheSettingsFileCannotBeCreated) {
    plugCom(1);
    // A directory of the same name makes creating the settings file fail.
    std::filesystem::create_directory(dir() / "wiroterm.ini");
    keyAt(100 * MSEC, altKey('x'));
    const std::optional<int> status = runUntil(10 * SEC);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir() / "wiroterm.ini"));
    EXPECT_EQ(rowText(2).substr(0, 1), "\xD5");
}

// A save writes seven bytes, as in AltXSavesClosesClearsAndWritesTitleBox. The single byte still
// there after a changed setting shows that nothing was saved.
TEST_F(TermMainTest, WithoutAltXTheFileIsNotWritten) {
    plugCom(1);
    writeSettings({1});
    keyAt(100 * MSEC, altKey('b'));
    runUntil(1 * SEC);
    EXPECT_EQ(readSettings(), (std::vector<uint8_t>{1}));
}

}  // namespace
}  // namespace wiroterm_test
