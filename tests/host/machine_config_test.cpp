// The machine configuration: key values, files, --set over --config, --help and the errors
// that stop a program with status 2.
#include "platform/host/machine_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/serial_card.h"
#include "tests/support/temp_dir.h"

namespace pc::host {
namespace {

using Kind = SerialPlug::Kind;

// Gives the port settings inside `c`, indexed from 0 for COM1. The result is a reference, so the
// configuration must outlive it; the tests therefore keep the parsed CommandLine in a local
// variable.
const auto& com(const MachineConfig& c) {
    return c.part<SerialCards>().com;
}

// Runs the parser as main() would, with a program name in argv[0]. The pointers in argv refer to
// the strings of `args`, which is taken by value and must not change once they are collected;
// hence the name is inserted first.
CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "prog");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// A configuration file in a fresh directory, removed with the fixture.
class ConfigFile {
  public:
    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file. A parse that follows therefore reads the whole text.
    explicit ConfigFile(const std::string& text) : path_(dir_.file("machine.cfg")) {
        std::ofstream(path_) << text;
    }
    const std::string& path() const { return path_; }

  private:
    // Declared before path_ because members are initialised in this order and path_ is made from
    // dir_.file(). Swapping the two would use the directory before it exists.
    pc::test::TempDir dir_{"machine-config-test"};
    std::string path_;
};

// Checks the starting point the other tests build on: COM1 has a pty without a link path, COM2 to
// COM4 have nothing plugged in but still have a UART. COM2 and COM4 share IRQ 3.
TEST(MachineConfigTest, DefaultsAreCom1OnAPtyAndFourUarts) {
    const MachineConfig c = defaultConfig();
    EXPECT_EQ(com(c)[0].plug.kind, Kind::Pty);
    EXPECT_TRUE(com(c)[0].plug.path.empty());
    const uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    const int irqs[] = {4, 3, 5, 3};
    for (int i = 0; i < COM_PORTS; ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_EQ(com(c)[i].plug.kind, Kind::None);
        }
        EXPECT_EQ(com(c)[i].uart, UartType::U16550A);
        EXPECT_EQ(com(c)[i].base, bases[i]);
        EXPECT_EQ(com(c)[i].irq, irqs[i]);
    }
    EXPECT_TRUE(c.realtime);
    // Defaults do not count as explicit. Keys enter this set through applySetting(), which lets
    // later code tell a default from the same value asked for by the user.
    EXPECT_TRUE(c.explicitKeys.empty());
}

// One accepted setting and a predicate that looks at the configuration afterwards, so each case
// can check just the fields its key should change.
struct GoodCase {
    std::string key;
    std::string value;
    std::function<bool(const MachineConfig&)> holds;
};

class GoodValueTest : public ::testing::TestWithParam<GoodCase> {};

// An empty string from applySetting() means success. The ASSERT stops here on a refusal, since the
// predicate would then be judging untouched defaults and could even pass by chance.
TEST_P(GoodValueTest, IsStoredInTheConfiguration) {
    MachineConfig c = defaultConfig();
    ASSERT_EQ(applySetting(c, GetParam().key, GetParam().value), "");
    EXPECT_TRUE(GetParam().holds(c));
    EXPECT_TRUE(c.explicitKeys.contains(GetParam().key));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GoodValueTest,
    ::testing::Values(
        GoodCase{"com1", "none", [](auto& c) { return com(c)[0].plug.kind == Kind::None; }},
        GoodCase{"com2", "loopback", [](auto& c) { return com(c)[1].plug.kind == Kind::Loopback; }},
        GoodCase{"com3", "nullmodem:com1",
                 [](auto& c) {
                     // Ports are written from 1 but stored from 0: "nullmodem:com1" gives peer 0.
                     // Only the COM3 end is looked at here; the other end is plugged when a whole
                     // command line is parsed.
                     return com(c)[2].plug.kind == Kind::NullModem && com(c)[2].plug.peer == 0;
                 }},
        GoodCase{"com4", "pty",
                 [](auto& c) {
                     return com(c)[3].plug.kind == Kind::Pty && com(c)[3].plug.path.empty();
                 }},
        GoodCase{"com1", "pty:run/com1",
                 [](auto& c) {
                     return com(c)[0].plug.kind == Kind::Pty && com(c)[0].plug.path == "run/com1";
                 }},
        GoodCase{"com1", "tcp-listen:5000",
                 [](auto& c) {
                     const auto& p = com(c)[0].plug;
                     return p.kind == Kind::TcpListen && p.host == "127.0.0.1" && p.port == 5000;
                 }},
        GoodCase{"com1", "tcp-listen:0",
                 [](auto& c) {
                     // Port 0 is accepted for listening, where it lets the system choose a free
                     // port. For an outgoing connection it makes no sense, and "tcp:localhost:0"
                     // stands among the refused values below.
                     return com(c)[0].plug.kind == Kind::TcpListen && com(c)[0].plug.port == 0;
                 }},
        GoodCase{"com2", "tcp-listen:127.0.0.2:23",
                 [](auto& c) {
                     const auto& p = com(c)[1].plug;
                     return p.kind == Kind::TcpListen && p.host == "127.0.0.2" && p.port == 23;
                 }},
        GoodCase{
            "com2", "tcp-listen:[::1]:2323",
            [](auto& c) { return com(c)[1].plug.host == "::1" && com(c)[1].plug.port == 2323; }},
        GoodCase{"com1", "tcp:localhost:6000",
                 [](auto& c) {
                     const auto& p = com(c)[0].plug;
                     return p.kind == Kind::TcpConnect && p.host == "localhost" && p.port == 6000;
                 }},
        GoodCase{"com1", "tty:/dev/ttyS0",
                 [](auto& c) {
                     return com(c)[0].plug.kind == Kind::Tty && com(c)[0].plug.path == "/dev/ttyS0";
                 }},
        GoodCase{"com2", "modem", [](auto& c) { return com(c)[1].plug.kind == Kind::Modem; }},
        GoodCase{"com1.modem.listen", "2323",
                 [](auto& c) {
                     // A port number both switches listening on and sets the port. The setting is
                     // accepted here although COM1 still has its default pty, because
                     // applySetting() looks at one key at a time.
                     const auto& l = com(c)[0].modem.link;
                     return l.listen && l.listenHost == "127.0.0.1" && l.listenPort == 2323;
                 }},
        GoodCase{"com2.modem.listen", "[::1]:0",
                 [](auto& c) {
                     // The brackets mark where an IPv6 address ends and the port begins. They are
                     // not part of the stored host: "[::1]:0" gives "::1" and port 0.
                     const auto& l = com(c)[1].modem.link;
                     return l.listen && l.listenHost == "::1" && l.listenPort == 0;
                 }},
        GoodCase{"com1.modem.listen", "off", [](auto& c) { return !com(c)[0].modem.link.listen; }},
        GoodCase{"com3.modem.telnet", "on",
                 [](auto& c) { return com(c)[2].modem.link.telnet == TelnetMode::On; }},
        GoodCase{"com3.modem.telnet", "off",
                 [](auto& c) { return com(c)[2].modem.link.telnet == TelnetMode::Off; }},
        GoodCase{"com1.uart", "8250", [](auto& c) { return com(c)[0].uart == UartType::U8250; }},
        GoodCase{"com2.uart", "16450", [](auto& c) { return com(c)[1].uart == UartType::U16450; }},
        GoodCase{"com3.uart", "16550", [](auto& c) { return com(c)[2].uart == UartType::U16550; }},
        GoodCase{"com4.uart", "fifo64", [](auto& c) { return com(c)[3].uart == UartType::Fifo64; }},
        GoodCase{"com4.uart", "absent", [](auto& c) { return com(c)[3].uart == UartType::Absent; }},
        GoodCase{"com1.irq", "7", [](auto& c) { return com(c)[0].irq == 7; }},
        GoodCase{"com4.irq", "2", [](auto& c) { return com(c)[3].irq == 2; }},
        GoodCase{"clock", "headless", [](auto& c) { return !c.realtime; }},
        GoodCase{"clock", "realtime", [](auto& c) { return c.realtime; }}));

// A key and value that must be refused. Either may be at fault: "com5" and "speaker" are unknown
// keys in this program, while the other cases pair a known key with a bad value.
struct BadCase {
    std::string key;
    std::string value;
};

class BadValueTest : public ::testing::TestWithParam<BadCase> {};

// Checks a refusal on two paths: straight through applySetting(), where the configuration must
// stay as it was, and through --set, where it must end the parse with status 2.
TEST_P(BadValueTest, IsRefusedNamingKeyAndValueWithStatus2) {
    const auto& [key, value] = GetParam();
    MachineConfig c = defaultConfig();
    const MachineConfig before = c;
    const std::string message = applySetting(c, key, value);
    EXPECT_NE(message.find(key), std::string::npos) << message;
    // The value is searched for with its quotation marks, so the empty clock value is matched as
    // "" and a value that is merely part of a longer one does not pass.
    EXPECT_NE(message.find("\"" + value + "\""), std::string::npos) << message;
    EXPECT_EQ(com(c)[0].plug, com(before)[0].plug);
    // A refused key must not be recorded as explicit, or later code would take the default still
    // in place for the user's own choice.
    EXPECT_TRUE(c.explicitKeys.empty());

    const CommandLine line = parse({"--set", key + "=" + value});
    EXPECT_EQ(line.outcome, CommandLine::Outcome::Error);
    EXPECT_EQ(line.exitStatus(), 2);
    // Equality, not a search: --set passes the message on unchanged, without a prefix. Settings
    // from a file get the file and line added, as the file tests below show.
    EXPECT_EQ(line.message, message);
}

// Many cases sit just outside a limit: port 65536 is one more than 16 bits hold, IRQ 1 and 8
// surround the accepted 2 to 7, and the twenty nines overflow a 64-bit integer. Others test the
// form: "tcp:::1:80" is an IPv6 address without brackets, "tcp:[::1:80" lacks the closing one,
// "4x" has trailing text, and "nullmodem:com1" on com1 would join a port to itself.
INSTANTIATE_TEST_SUITE_P(
    Keys, BadValueTest,
    ::testing::Values(BadCase{"com5", "pty"}, BadCase{"speaker", "wav"}, BadCase{"com1", "serial"},
                      BadCase{"com1", "pty:"}, BadCase{"com1", "PTY"},
                      BadCase{"com1", "nullmodem:com1"}, BadCase{"com1", "nullmodem:com5"},
                      BadCase{"com1", "nullmodem:2"}, BadCase{"com1", "tcp-listen:"},
                      BadCase{"com1", "tcp-listen:65536"}, BadCase{"com1", "tcp-listen:-1"},
                      BadCase{"com1", "tcp-listen:host:"}, BadCase{"com1", "tcp-listen::80"},
                      BadCase{"com1", "tcp:localhost"}, BadCase{"com1", "tcp:localhost:0"},
                      BadCase{"com1", "tcp:::1:80"}, BadCase{"com1", "tcp:[::1:80"},
                      BadCase{"com1", "tty:"}, BadCase{"com1.uart", "16551"},
                      BadCase{"com1.uart", "16550A"}, BadCase{"com2.irq", "1"},
                      BadCase{"com2.irq", "8"}, BadCase{"com2.irq", "4x"},
                      BadCase{"com2.irq", "99999999999999999999"}, BadCase{"clock", "fast"},
                      BadCase{"clock", ""}, BadCase{"com1", "modem:"},
                      BadCase{"com1.modem.listen", "on"}, BadCase{"com1.modem.listen", "host:"},
                      BadCase{"com1.modem.listen", "65536"}, BadCase{"com1.modem.telnet", "yes"},
                      BadCase{"com1.modem.phonebook", "/nonexistent/book.txt"}));

// The phone book is opened while the command line is parsed, so a bad line stops the program at
// the start and not at the first dialled number.
TEST(MachineConfigTest, ModemPhoneBookIsReadAtOnceAndItsErrorsNameFileAndLine) {
    // An array and not a string literal, because mkstemp() writes the chosen characters over the
    // six X's in place.
    char path[] = "/tmp/machine_config_bookXXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "# boards\n5551234 127.0.0.1:6400\nbroken\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    const CommandLine bad =
        parse({"--set", "com1=modem", "--set", std::string("com1.modem.phonebook=") + path});
    EXPECT_EQ(bad.exitStatus(), 2);
    EXPECT_NE(bad.message.find(std::string(path) + ":3: expected NUMBER HOST:PORT"),
              std::string::npos)
        << bad.message;
    // Opening the stream truncates the file, so the broken line is gone and the same command line
    // must now succeed.
    std::ofstream(path) << "5551234 127.0.0.1:6400\n";
    const CommandLine good =
        parse({"--set", "com1=modem", "--set", std::string("com1.modem.phonebook=") + path});
    ASSERT_EQ(good.outcome, CommandLine::Outcome::Run) << good.message;
    // find() gives a null pointer for an unknown number. The ASSERT keeps the next line from
    // dereferencing it.
    ASSERT_NE(com(good.config)[0].modem.phoneBook.find("5551234"), nullptr);
    EXPECT_EQ(com(good.config)[0].modem.phoneBook.find("5551234")->port, 6400);
    ::unlink(path);
}

// applySetting() alone accepts this key on any port, as the table of good values shows. The
// complaint comes from a check of the finished configuration, when the parser knows what is
// plugged into each port.
TEST(MachineConfigTest, ModemKeysOnAPortWithoutAModemAreAnError) {
    const CommandLine line = parse({"--set", "com2.modem.listen=2323"});
    EXPECT_EQ(line.exitStatus(), 2);
    EXPECT_EQ(line.message, "com2.modem.listen: com2 is not a modem (set com2 = modem)");
    const CommandLine ok = parse({"--set", "com2=modem", "--set", "com2.modem.listen=2323"});
    EXPECT_EQ(ok.outcome, CommandLine::Outcome::Run) << ok.message;
}

// Blanks and tabs around both key and value are dropped before they are looked up; inner blanks
// are not covered here.
TEST(MachineConfigTest, ValuesAndKeysAreTrimmed) {
    MachineConfig c = defaultConfig();
    EXPECT_EQ(applySetting(c, " com1.uart ", "\t8250  "), "");
    EXPECT_EQ(com(c)[0].uart, UartType::U8250);
}

TEST(MachineConfigTest, ControlCharactersInAValueAreShownEscaped) {
    MachineConfig c = defaultConfig();
    // The value is refused, and the message quotes it. A raw escape character would reach the
    // user's terminal and act there, here as a sequence that clears the screen, so it must be
    // shown as the four characters \x1B.
    const std::string message = applySetting(c, "clock", "real\x1b[2Jtime");
    EXPECT_EQ(message.find('\x1b'), std::string::npos);
    EXPECT_NE(message.find("\\x1B"), std::string::npos) << message;
}

// One file holds the awkward forms together: a comment after a value, an indented line without
// blanks around "=", a line ending in CR LF, and a last line with no line break at all.
TEST(MachineConfigTest, FileReadsKeysCommentsAndBlankLines) {
    ConfigFile file(
        "# machine for the lab\n"
        "\n"
        "com1 = loopback   # plug on the back\n"
        "  com2=tty:/dev/serial/by-id/usb#1  \n"
        "com3.uart = 8250\r\n"
        "clock = headless");
    const CommandLine line = parse({"--config", file.path()});
    ASSERT_EQ(line.outcome, CommandLine::Outcome::Run) << line.message;
    EXPECT_EQ(com(line.config)[0].plug.kind, Kind::Loopback);
    // A "#" starts a comment after a blank, as on the com1 line, but inside a word it belongs to
    // the value. Device paths like this one would otherwise be cut off.
    EXPECT_EQ(com(line.config)[1].plug.path, "/dev/serial/by-id/usb#1");
    EXPECT_EQ(com(line.config)[2].uart, UartType::U8250);
    EXPECT_FALSE(line.config.realtime);
}

struct BadFileCase {
    std::string text;
    std::string expected;  // in the message
};

// Each text is written to a real file and read through --config, so the message is checked in the
// form a user would see, with the file's path in it.
class BadFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadFileTest, StopsWithTheFileAndLine) {
    ConfigFile file(GetParam().text);
    const CommandLine line = parse({"--config", file.path()});
    EXPECT_EQ(line.exitStatus(), 2);
    EXPECT_NE(line.message.find(file.path()), std::string::npos) << line.message;
    EXPECT_NE(line.message.find(GetParam().expected), std::string::npos) << line.message;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(BadFileCase{"com1 = pty\ncom2 pty\n", "line 2: expected key = value"},
                      BadFileCase{"\n\n# x\ncom9 = pty\n", "line 4: unknown key \"com9\""},
                      BadFileCase{"com1.irq = 9\n", "line 1: com1.irq: bad value \"9\""},
                      BadFileCase{std::string("clock = \0\x01", 10), "line 1: clock"}));

TEST(MachineConfigTest, MissingFileIsAnError) {
    const CommandLine line = parse({"--config", "/nonexistent/machine.cfg"});
    EXPECT_EQ(line.exitStatus(), 2);
    EXPECT_NE(line.message.find("/nonexistent/machine.cfg"), std::string::npos);
}

// All files are applied before all --set options, so the place of --set on the command line does
// not matter. The third form checks "--set=" and "--config=" too; there the first "=" ends the
// option and the next one separates key from value.
TEST(MachineConfigTest, SetWinsOverTheFileWhateverTheOrder) {
    ConfigFile file("com1 = loopback\ncom2 = pty\n");
    for (const auto& args :
         {std::vector<std::string>{"--config", file.path(), "--set", "com1=none"},
          std::vector<std::string>{"--set", "com1=none", "--config", file.path()},
          std::vector<std::string>{"--set=com1=none", "--config=" + file.path()}}) {
        const CommandLine line = parse(args);
        ASSERT_EQ(line.outcome, CommandLine::Outcome::Run) << line.message;
        EXPECT_EQ(com(line.config)[0].plug.kind, Kind::None);
        // Shows that the file was read at all: without it com2 would have its default, nothing
        // plugged in.
        EXPECT_EQ(com(line.config)[1].plug.kind, Kind::Pty);  // from the file
    }
}

// Files are merged key by key. The second file replaces com1.uart but says nothing about the
// clock, so "headless" from the first stays. Repeated --set options follow the same rule, and IRQ
// 7 replaces 5.
TEST(MachineConfigTest, LaterSetsAndFilesWinOverEarlierOnes) {
    ConfigFile first("com1.uart = 8250\nclock = headless\n");
    ConfigFile second("com1.uart = 16450\n");
    const CommandLine line = parse({"--config", first.path(), "--config", second.path(), "--set",
                                    "com2.irq=5", "--set", "com2.irq=7"});
    ASSERT_EQ(line.outcome, CommandLine::Outcome::Run) << line.message;
    EXPECT_EQ(com(line.config)[0].uart, UartType::U16450);
    EXPECT_FALSE(line.config.realtime);
    EXPECT_EQ(com(line.config)[1].irq, 7);
}

// The arguments and a piece of text the message must hold. Only a piece is compared, so the rest
// of the wording can change without touching these cases.
struct ArgsCase {
    std::vector<std::string> args;
    std::string expected;
};

class BadArgumentsTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(BadArgumentsTest, AreRefusedWithStatus2) {
    const CommandLine line = parse(GetParam().args);
    EXPECT_EQ(line.outcome, CommandLine::Outcome::Error);
    EXPECT_EQ(line.exitStatus(), 2);
    EXPECT_NE(line.message.find(GetParam().expected), std::string::npos) << line.message;
}

// Covers unknown options, a stray file name, options at the end with no value after them, and a
// --set text that cannot be split. "=pty" does split, into an empty key, and so is refused as an
// unknown key.
INSTANTIATE_TEST_SUITE_P(Arguments, BadArgumentsTest,
                         ::testing::Values(ArgsCase{{"--port", "2"}, "\"--port\""},
                                           ArgsCase{{"file.txt"}, "\"file.txt\""},
                                           ArgsCase{{"--set"}, "--set needs a value"},
                                           ArgsCase{{"--config"}, "--config needs a value"},
                                           ArgsCase{{"--set", "com1"}, "expected key=value"},
                                           ArgsCase{{"--set", "=pty"}, "unknown key \"\""}));

// The help text with every run of blanks and line breaks made one blank: what a reader sees
// once the wrapping is taken out.
std::string unwrapped(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n';
        // Skips a blank at the start or after another blank, so "\n  a \n b" becomes "a b". One
        // blank at the end is kept, which lets the help test search for words with a blank on both
        // sides.
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

// --help wins even over a bad setting that stands before it: the outcome is Help with status 0.
// The text is then compared with configKeys(), so a key left out of the help is noticed.
TEST(MachineConfigTest, HelpListsEveryKeyWithValuesAndDefault) {
    const CommandLine line = parse({"--set", "com1=bad", "--help"});
    EXPECT_EQ(line.outcome, CommandLine::Outcome::Help);
    EXPECT_EQ(line.exitStatus(), 0);
    const std::string help = unwrapped(helpText("wiroterm"));
    EXPECT_NE(help.find("wiroterm"), std::string::npos);
    for (const auto& key : configKeys()) {
        SCOPED_TRACE(key.name);
        // The blank in front makes the whole key match: " uart = " could not be found inside
        // "com1.uart = ". The blank behind does the same for the end of the values.
        const std::string row = " " + key.name + " = " + key.values + " ";
        const auto at = help.find(row);
        ASSERT_NE(at, std::string::npos);
        // The key's default closes its description, before the next key's row.
        const std::string byDefault = key.defaultValue.empty()
                                          ? "; empty by default "
                                          : "; default " + key.defaultValue + " ";
        // The next " = " belongs to the following key, so the default must be found before it.
        // After the last key find() gives npos, larger than any position, and the comparison still
        // works. A default that is missing altogether gives npos on the left side and fails.
        const auto end = help.find(" = ", at + row.size());
        EXPECT_LT(help.find(byDefault, at), end);
    }
    // The loop above would pass if configKeys() were empty. These fixed names make sure the first
    // and last port and the clock are really listed.
    for (const std::string key :
         {"com1", "com4", "com1.uart", "com4.uart", "com1.irq", "com4.irq", "clock"}) {
        EXPECT_NE(help.find(" " + key + " = "), std::string::npos) << key;
    }
}

TEST(MachineConfigTest, HelpStartsWithTheProgramsOwnLinesAndFitsEightyColumns) {
    const std::string about = "prog: a program\n\nKeys:\n  Esc           leave\n";
    const std::string help = helpText("prog", about);
    // rfind() with position 0 can match at the start alone, so a result of 0 means the help begins
    // with the program's lines, unchanged and followed by one more line break.
    EXPECT_EQ(help.rfind(about + "\n", 0), 0u) << help;
    EXPECT_NE(help.find("usage: prog "), std::string::npos);
    std::size_t start = 0;
    // Goes through the text line by line. `end - start` is the length without the line break, and
    // the ASSERT also requires the last line to be ended by one.
    while (start < help.size()) {
        const auto end = help.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the text ends with a line break";
        EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
        start = end + 1;
    }
}

// The expected text includes both prefixes the test passes to wrapText(): "> " before the first
// line and two blanks before each further one.
struct WrapCase {
    const char* text;
    std::size_t width;
    const char* wrapped;
};

class WrapTextTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTextTest, BreaksBetweenWordsWithinTheWidth) {
    const WrapCase& c = GetParam();
    EXPECT_EQ(wrapText(c.text, c.width, "> ", "  "), c.wrapped);
}

// The width includes the prefix: "> one two" is exactly 9 columns, so "three" moves down. "
// loopback |" likewise fills 12. Runs of blanks and line breaks count as one separator, and empty
// text gives no line at all, not even the prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTextTest,
    ::testing::Values(WrapCase{"one two three", 80, "> one two three\n"},
                      WrapCase{"one two three", 9, "> one two\n  three\n"},
                      // A word wider than the line stands alone on it.
                      WrapCase{"a verylongword b", 6, "> a\n  verylongword\n  b\n"},
                      // A bar stays at the end of the line with the word before it.
                      WrapCase{"none | loopback | pty", 12, "> none |\n  loopback |\n  pty\n"},
                      WrapCase{"  many   blanks\nand lines  ", 80, "> many blanks and lines\n"},
                      WrapCase{"", 80, ""}));

// The default shown in the help is text, separate from the values in defaultConfig(). Feeding it
// back through applySetting() catches a default the parser would refuse, including an empty one.
// Each key starts with a fresh configuration, so no earlier setting can affect it.
TEST(MachineConfigTest, EveryDefaultIsAGoodValueOfItsKey) {
    for (const auto& key : configKeys()) {
        MachineConfig c = defaultConfig();
        EXPECT_EQ(applySetting(c, key.name, key.defaultValue), "") << key.name;
    }
}

// Setting one end is enough: the parser plugs the other port into the same cable.
// "com1=nullmodem:com3" gives COM1 peer 2 and COM3 peer 0, counted from 0.
TEST(MachineConfigTest, NullModemCablePlugsBothEnds) {
    const CommandLine line = parse({"--set", "com1=nullmodem:com3"});
    ASSERT_EQ(line.outcome, CommandLine::Outcome::Run) << line.message;
    EXPECT_EQ(com(line.config)[0].plug.kind, Kind::NullModem);
    EXPECT_EQ(com(line.config)[0].plug.peer, 2);
    EXPECT_EQ(com(line.config)[2].plug.kind, Kind::NullModem);
    EXPECT_EQ(com(line.config)[2].plug.peer, 0);

    // COM1's default (a pty) gives way to the cable as well.
    const CommandLine back = parse({"--set", "com2=nullmodem:com1"});
    ASSERT_EQ(back.outcome, CommandLine::Outcome::Run) << back.message;
    EXPECT_EQ(com(back.config)[0].plug.kind, Kind::NullModem);
    EXPECT_EQ(com(back.config)[0].plug.peer, 1);
}

// A cable needs both its ports. COM2 is taken in three ways: by another plug, by a cable of its
// own to COM3, and by a second cable from COM3. The message must name com1 and the value that asks
// for the cable.
TEST(MachineConfigTest, NullModemCableToAPortPluggedElsewhereIsAnError) {
    for (const auto& args :
         {std::vector<std::string>{"--set", "com1=nullmodem:com2", "--set", "com2=loopback"},
          std::vector<std::string>{"--set", "com1=nullmodem:com2", "--set", "com2=nullmodem:com3"},
          std::vector<std::string>{"--set", "com1=nullmodem:com2", "--set",
                                   "com3=nullmodem:com2"}}) {
        const CommandLine line = parse(args);
        EXPECT_EQ(line.exitStatus(), 2);
        EXPECT_NE(line.message.find("com1"), std::string::npos) << line.message;
        EXPECT_NE(line.message.find("\"nullmodem:com2\""), std::string::npos) << line.message;
    }
}

}  // namespace
}  // namespace pc::host

namespace pc::host {
namespace {

// Random bytes and random mixes of real keys, values and separators: every text gets an
// answer (applied or a message), never a crash; a message always says where.
TEST(MachineConfigTest, ArbitraryTextIsAnsweredNeverFatal) {
    // Pieces of valid syntax are mixed so that some texts get past the first checks. The zero byte
    // is built with a count, since a plain literal would end before it and give an empty string.
    const std::vector<std::string> pieces = {"com1",
                                             "com4.irq",
                                             "clock",
                                             "=",
                                             " = ",
                                             "#",
                                             "\n",
                                             "pty:",
                                             "tcp:",
                                             "[",
                                             "]",
                                             ":",
                                             "65535",
                                             "99999",
                                             "nullmodem:com",
                                             "\r",
                                             "\t",
                                             "\xff",
                                             std::string(1, '\0')};
    // A fixed start value makes the 2000 texts the same on each run, so a failure can be repeated.
    uint32_t x = 12345;
    // A linear congruential generator: unsigned arithmetic wraps at 32 bits, which is well
    // defined. Its low bits repeat quickly (the lowest just alternates), so the picks below shift
    // down to higher bits.
    const auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Gives 0 to 11 parts; 0 makes an empty text, which must be answered as well.
        const int parts = next() % 12;
        for (int i = 0; i < parts; ++i) {
            if (next() % 3 == 0) {
                text += static_cast<char>(next() >> 24);
            } else {
                text += pieces[(next() >> 8) % pieces.size()];
            }
        }
        MachineConfig c = defaultConfig();
        // The text is passed directly and no file is opened; "f.cfg" is just the name the message
        // must begin with.
        const std::string message = applyConfigText(c, text, "f.cfg");
        if (!message.empty()) {
            EXPECT_EQ(message.rfind("f.cfg line ", 0), 0u) << message;
        }
        // Whatever was applied still makes a machine description a cable check can read.
        const std::string cable = finishConfig(c);
        // An empty answer means the cables fit together. finishConfig() is called even after a
        // refused text, because lines before the bad one may already have been applied.
        if (!cable.empty()) {
            EXPECT_NE(cable.find("nullmodem"), std::string::npos) << cable;
        }
    }
}

}  // namespace
}  // namespace pc::host

namespace pc::host {
namespace {

// A card's settings travel with the configuration: a copy has its own, and a setting of the
// copy leaves the original as it was.
TEST(MachineConfigTest, CardSettingsAreCopiedWithTheConfiguration) {
    // The copy is changed and the original looked at afterwards. If both shared one set of card
    // settings, the loopback plug would appear in the original too.
    MachineConfig original = defaultConfig();
    MachineConfig copy = original;
    ASSERT_EQ(applySetting(copy, "com2", "loopback"), "");
    EXPECT_EQ(com(copy)[1].plug.kind, Kind::Loopback);
    EXPECT_EQ(com(original)[1].plug.kind, Kind::None);
}

}  // namespace
}  // namespace pc::host
