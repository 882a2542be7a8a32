// wiroterm's settings file and status line.
#include <gtest/gtest.h>

#include <filesystem>

#include "apps/wiroterm/wiroterm.h"
#include "serial/com.h"
#include "tests/support/no_file_room.h"
#include "tests/wiroterm/wiroterm_fixture.h"

namespace wiroterm_test {
namespace {

using pc::con::altKey;

constexpr int STATUS_ROW = 25;

// --- Loading: each case starts the program on a machine with all four ports and compares
// the status line and the port that opened.

struct LoadCase {
    const char* name;
    std::optional<std::vector<uint8_t>> file;
    const char* port;
    const char* speed;
    const char* format;
    const char* mode;
    const char* flow;
    const char* lineFeed;
    int com;           // the port that must be open
    uint32_t divisor;  // its line settings
    uint8_t lineFormat;
    uint8_t flowMode;
    bool echo;
};
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadSettingsTest : public WirotermTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadSettingsTest, StartsWithTheFilesSettings) {
    const LoadCase& c = GetParam();
    pc::test::LinePartner* far[4];
    for (int n = 1; n <= 4; ++n) {
        far[n - 1] = &plugCom(n);
        // A peer is there: CTS on, so that "HARD" and "BOTH" may send.
        far[n - 1]->setInputs({.cts = true, .dsr = true, .dcd = true});
    }
    if (c.file) writeSettings(*c.file);
    // A typed letter shows whether local echo is on.
    keyAt(200 * MSEC, pc::con::charKey('q'));
    runUntil(1 * SEC);

    EXPECT_EQ(rowText(STATUS_ROW).substr(0, 39),
              statusLine(c.port, c.speed, c.format, c.mode, c.flow, c.lineFeed).substr(0, 39));
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(far[n - 1]->outputs().dtr, n == c.com) << "COM" << n;
    pc::test::LinePartner& open = *far[c.com - 1];
    EXPECT_EQ(open.settings().divisor, c.divisor);
    EXPECT_EQ(open.settings().format, c.lineFormat);
    ComConfig config{};
    ComGetConfig(comPort, &config);
    EXPECT_EQ(config.flow, c.flowMode);
    EXPECT_EQ(open.sentText(), "q");
    EXPECT_EQ(charAt(1, 1), c.echo ? 'q' : ' ');
    // Loading never writes the file.
    EXPECT_EQ(readSettings(), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadSettingsTest,
    ::testing::Values(
        LoadCase{"NoFile", std::nullopt, "COM1", "19200", "8-1-N", "ANSI", "NONE", "  ", 1, 6, 0x03,
                 0x00, false},
        LoadCase{"Empty", std::vector<uint8_t>{}, "COM1", "19200", "8-1-N", "ANSI", "NONE", "  ", 1,
                 6, 0x03, 0x00, false},
        LoadCase{"ShortThreeBytes", std::vector<uint8_t>{1, 4, 1}, "COM2", "9600", "7-1-E", "ANSI",
                 "NONE", "  ", 2, 12, 0x1A, 0x00, false},
        LoadCase{"Full", std::vector<uint8_t>{2, 0, 0, 0, 3, 1, 1}, "COM3", "115k", "8-1-N", "TTY",
                 "BOTH", "LF", 3, 1, 0x03, 0x1E, true},
        LoadCase{"LongerThanSeven", std::vector<uint8_t>{3, 8, 1, 1, 2, 0, 0, 0xFF, 0xFF, 7},
                 "COM4", "300", "7-1-E", "ANSI", "HARD", "  ", 4, 384, 0x1A, 0x12, false},
        // A byte outside its range is replaced by its default; the others are kept.
        LoadCase{"PortOutOfRange", std::vector<uint8_t>{4, 4, 0, 1, 1, 0, 0}, "COM1", "9600",
                 "8-1-N", "ANSI", "SOFT", "  ", 1, 12, 0x03, 0x0C, false},
        LoadCase{"SpeedAndFormatOutOfRange", std::vector<uint8_t>{1, 9, 2, 0, 0, 1, 0}, "COM2",
                 "19200", "8-1-N", "TTY", "NONE", "LF", 2, 6, 0x03, 0x00, false},
        LoadCase{"FlagsAndFlowOutOfRange", std::vector<uint8_t>{0, 0, 1, 2, 0xFF, 7, 0x80}, "COM1",
                 "115k", "7-1-E", "ANSI", "NONE", "  ", 1, 1, 0x1A, 0x00, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Saving.

struct SaveCase {
    const char* name;
    std::vector<uint16_t> keys;
    std::vector<uint8_t> file;
};
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveSettingsTest : public WirotermTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveSettingsTest, AltXWritesTheSevenBytes) {
    plugCom(1);
    plugCom(2);
    Nanos t = 100 * MSEC;
    for (uint16_t key : GetParam().keys) {
        keyAt(t, key);
        t += 100 * MSEC;
    }
    keyAt(t, altKey('x'));
    ASSERT_EQ(runUntil(t + 10 * SEC), std::optional<int>(0));
    EXPECT_EQ(readSettings(), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SaveSettingsTest,
    ::testing::Values(SaveCase{"Defaults", {}, {0, 3, 0, 1, 0, 0, 0}},
                      SaveCase{"FormatAndFlow", {altKey('m'), altKey('h')}, {0, 3, 1, 1, 1, 0, 0}},
                      SaveCase{"EveryToggle",
                               {altKey('a'), altKey('n'), altKey('e'), altKey('b'), altKey('b'),
                                altKey('h'), altKey('h'), altKey('h'), altKey('c')},
                               {1, 5, 0, 0, 3, 1, 1}},
                      SaveCase{"TogglesTwiceAreUndone",
                               {altKey('a'), altKey('a'), altKey('e'), altKey('e'), altKey('n'),
                                altKey('n'), altKey('m'), altKey('m')},
                               {0, 3, 0, 1, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WirotermTest, SavedFileStartsTheNextRunTheSameWay) {
    plugCom(1);
    keyAt(100 * MSEC, altKey('b'));
    keyAt(200 * MSEC, altKey('x'));
    ASSERT_EQ(runUntil(5 * SEC), std::optional<int>(0));
    termSettings = TermSettings{0, 3, 0, 1, 0, 0, 0};  // as a new run starts
    LoadSettings();
    EXPECT_EQ(termSettings.baudIndex, 4);
}

// A save that cannot be made (a full disk) leaves the file of the last run whole, not a short
// one, and no temporary file beside it.
TEST_F(WirotermTest, FailedSaveKeepsTheOldFile) {
    plugCom(1);
    const std::vector<uint8_t> old = {0, 5, 1, 0, 1, 1, 1};
    writeSettings(old);
    keyAt(100 * MSEC, altKey('b'));
    keyAt(200 * MSEC, altKey('x'));
    std::optional<int> status;
    {
        const pc::test::NoFileRoom full;
        status = runUntil(5 * SEC);
    }
    ASSERT_EQ(status, std::optional<int>(0));
    EXPECT_EQ(readSettings(), old);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"wiroterm.ini"});
}

// --- Line errors: drawn when the word read changes, first name by priority.

struct LineErrorCase {
    const char* name;
    uint16_t overflow;       // what the record's overflow byte holds
    uint8_t lineConditions;  // conditions of a character the far end sends
    const char* shown;
};
void PrintTo(const LineErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class LineErrorsTest : public WirotermTest, public ::testing::WithParamInterface<LineErrorCase> {};

TEST_P(LineErrorsTest, ShowsTheFirstErrorByPriority) {
    auto& far = plugCom(1);
    startOnly();
    if (GetParam().lineConditions) far.send(pc::LineChar{'x', GetParam().lineConditions});
    idle(10 * MSEC);
    comPort->overflow = static_cast<uint8_t>(GetParam().overflow);
    ShowLineErrors();
    EXPECT_EQ(text(40, STATUS_ROW, 15),
              std::string(" ") + GetParam().shown +
                  (std::string(GetParam().shown).size() == 12 ? " " : "") + "\xB3");
    for (int column = 41; column <= 53; ++column) EXPECT_EQ(attrAt(column, STATUS_ROW), 0x71);
    // The terminal is left as it was: its window, attribute and cursor.
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
    EXPECT_EQ(pc::con::attribute(), 0x07);
    // The next pass finds no error and puts "no errors" back.
    ShowLineErrors();
    EXPECT_EQ(text(41, STATUS_ROW, 13), "no errors    ");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LineErrorsTest,
    ::testing::Values(
        LineErrorCase{"Break", 0, pc::LINE_BREAK, "break detect "},
        LineErrorCase{"BreakAndFraming", 0, pc::LINE_BREAK | pc::LINE_FRAMING_ERROR,
                      "break detect "},
        LineErrorCase{"Framing", 0, pc::LINE_FRAMING_ERROR, "frame error  "},
        LineErrorCase{"FramingAndParity", 0, pc::LINE_FRAMING_ERROR | pc::LINE_PARITY_ERROR,
                      "frame error  "},
        LineErrorCase{"Parity", 0, pc::LINE_PARITY_ERROR, "parity error "},
        LineErrorCase{"ParityBeforeOverflows", COM_OVF_RX | COM_OVF_TX, pc::LINE_PARITY_ERROR,
                      "parity error "},
        LineErrorCase{"RxOverflow", COM_OVF_RX, 0, "rx overflow "},
        LineErrorCase{"RxBeforeTxOverflow", COM_OVF_RX | COM_OVF_TX, 0, "rx overflow "},
        LineErrorCase{"TxOverflow", COM_OVF_TX, 0, "tx overflow  "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WirotermTest, RxOverflowLeavesColumn53AsItWas) {
    plugCom(1);
    startOnly();
    // Mark the status cell under the short name: the program must not write it.
    pc::con::setWindow(1, 25, 80, 25);
    pc::con::moveTo(53, 1);
    pc::con::putChar('#');
    pc::con::setWindow(1, 1, 80, 24);
    comPort->overflow = COM_OVF_RX;
    ShowLineErrors();
    EXPECT_EQ(text(41, STATUS_ROW, 13), "rx overflow #");
}

TEST_F(WirotermTest, OverrunIsShownWhileInterruptsWereHeldOff) {
    auto& far = plugCom(1);
    startOnly();
    // With interrupts off the handler cannot take the characters: the UART overruns.
    pc::disable();
    far.send(std::string(40, 'x'));
    machine().idleFor(100 * MSEC);
    pc::enable();
    idle(1 * MSEC);
    ShowLineErrors();
    EXPECT_EQ(text(41, STATUS_ROW, 13), "overrun      ");
}

TEST_F(WirotermTest, LineErrorFieldIsDrawnOnlyOnChange) {
    plugCom(1);
    startOnly();
    ShowLineErrors();  // 0, as last shown: nothing drawn
    pc::con::setWindow(1, 25, 80, 25);
    pc::con::moveTo(41, 1);
    pc::con::putText("XXXXXXXXXXXXX");
    pc::con::setWindow(1, 1, 80, 24);
    ShowLineErrors();
    EXPECT_EQ(text(41, STATUS_ROW, 13), "XXXXXXXXXXXXX");
    comPort->overflow = COM_OVF_TX;
    ShowLineErrors();
    EXPECT_EQ(text(41, STATUS_ROW, 13), "tx overflow  ");
}

TEST_F(WirotermTest, ReceiveRingOverflowIsShownForOnePass) {
    // At 115200 bit/s the far end sends 8000 characters while Alt+G holds the loop for three
    // seconds: the 4096-character ring overflows. The first pass after the wait shows it,
    // the next one puts "no errors" back; the field is watched at every 200 ns meanwhile.
    auto& far = plugCom(1);
    writeSettings({0, 0});
    keyAt(100 * MSEC, altKey('g'));
    far.sendAt(200 * MSEC, std::string(8000, 'z'));
    bool seen = false;
    for (Nanos t = 3100 * MSEC; t < 3110 * MSEC; t += 200) {
        machine().clock().schedule(t, [&] {
            if (charAt(41, STATUS_ROW) == 'r' && charAt(42, STATUS_ROW) == 'x') seen = true;
        });
    }
    runUntil(4 * SEC);
    EXPECT_TRUE(seen);
    EXPECT_EQ(text(41, STATUS_ROW, 13), "no errors    ");
    EXPECT_EQ(text(1, 23, 80), std::string(80, 'z'));  // what the ring held is shown
}

// --- Modem lines.

struct ModemCase {
    const char* name;
    pc::ModemInputs inputs;
    const char* digits;  // CTS, DSR, RI, DCD
};
void PrintTo(const ModemCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemLinesTest : public WirotermTest, public ::testing::WithParamInterface<ModemCase> {};

TEST_P(ModemLinesTest, ShowsTheFourLines) {
    auto& far = plugCom(1);
    far.setInputsAt(500 * MSEC, GetParam().inputs);
    runUntil(1 * SEC);
    const char* d = GetParam().digits;
    EXPECT_EQ(charAt(60, STATUS_ROW), d[0]);
    EXPECT_EQ(charAt(66, STATUS_ROW), d[1]);
    EXPECT_EQ(charAt(72, STATUS_ROW), d[2]);
    EXPECT_EQ(charAt(78, STATUS_ROW), d[3]);
    for (int column : {60, 66, 72, 78}) EXPECT_EQ(attrAt(column, STATUS_ROW), 0x71);
    EXPECT_EQ(text(55, STATUS_ROW, 25).substr(0, 5), " CTS=");
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ModemLinesTest,
    ::testing::Values(ModemCase{"None", {}, "0000"},
                      ModemCase{"CtsDsr", {.cts = true, .dsr = true}, "1100"},
                      ModemCase{"RiDcd", {.ri = true, .dcd = true}, "0011"},
                      ModemCase{"All", {.cts = true, .dsr = true, .ri = true, .dcd = true}, "1111"},
                      ModemCase{"DsrOnly", {.dsr = true}, "0100"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WirotermTest, ModemDigitsAreDrawnOnlyOnChange) {
    auto& far = plugCom(1);
    startOnly();
    EXPECT_EQ(text(55, STATUS_ROW, 25), " CTS=  DSR=   RI=  DCD=  ");
    ShowModemLines();
    EXPECT_EQ(text(55, STATUS_ROW, 25), " CTS=0 DSR=0  RI=0 DCD=0 ");
    // Overwrite a digit: as long as the word stays the same it is not drawn again.
    pc::con::setWindow(1, 25, 80, 25);
    pc::con::moveTo(60, 1);
    pc::con::putChar('#');
    pc::con::setWindow(1, 1, 80, 24);
    ShowModemLines();
    EXPECT_EQ(charAt(60, STATUS_ROW), '#');
    // A change of CTS changes the word (the line and its change bit): drawn.
    far.setCts(true);
    idle(1 * MSEC);
    ShowModemLines();
    EXPECT_EQ(text(55, STATUS_ROW, 25), " CTS=1 DSR=0  RI=0 DCD=0 ");
}

TEST_F(WirotermTest, ShowStatusRewritesOnlyColumnsOneTo39) {
    plugCom(1);
    startOnly();
    ShowModemLines();
    pc::con::setWindow(1, 25, 80, 25);
    pc::con::moveTo(40, 1);
    pc::con::putText("#");
    pc::con::setWindow(1, 1, 80, 24);
    termSettings.baudIndex = 0;
    termSettings.addLf = 1;
    pc::con::moveTo(7, 9);
    cursorX = 7;
    cursorY = 9;
    ShowStatus();
    EXPECT_EQ(rowText(STATUS_ROW),
              statusLine("COM1", "115k", "8-1-N", "ANSI", "NONE", "LF", "no errors    ", "0000")
                  .replace(39, 1, "#"));
    EXPECT_EQ(cursor(), std::make_pair(7, 9));
}

TEST_F(WirotermTest, StatusUpdatesRestoreTheTerminalAttribute) {
    auto& far = plugCom(1);
    far.sendAt(100 * MSEC, "\x1b[31mA");
    keyAt(300 * MSEC, altKey('n'));
    far.setInputsAt(400 * MSEC, {.cts = true});
    far.sendAt(500 * MSEC, "B");
    runUntil(1 * SEC);
    EXPECT_EQ(text(1, 1, 2), "AB");
    EXPECT_EQ(attrAt(1, 1), 0x04);
    EXPECT_EQ(attrAt(2, 1), 0x04);
    EXPECT_EQ(charAt(60, STATUS_ROW), '1');
    EXPECT_EQ(text(36, STATUS_ROW, 2), "LF");
}

}  // namespace
}  // namespace wiroterm_test
