// The machine a configuration builds, seen through the serial driver: cards at their
// addresses and IRQ lines, UART models, plugs, and a pty bridge with a real peer process.
#include "platform/host/machine_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/serial_card.h"
#include "platform/pc.h"
#include "serial/com.h"
#include "tests/support/bridge_support.h"
#include "tests/support/headless_config.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace pc::host {
namespace {

using pc::test::headless;
using test::Child;
using test::echoPeer;

// Lets virtual time pass and the host be served until `done` (bounded in real time, and in
// virtual time by `limit`).
bool runUntil(Machine& m, const std::function<bool()>& done, Nanos limit = 3600 * SEC) {
    // Two limits are needed. A peer process runs in real time, so the steady clock bounds the wait
    // for it; the simulated line runs in virtual time, which `limit` bounds.
    const auto end = std::chrono::steady_clock::now() + test::PEER_DEADLINE;
    const Nanos until = m.now() + limit;
    // The condition is tested before the limits, so one that already holds gives true even when no
    // time is left. Giving up returns false, and the caller decides whether that is a failure.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end || m.now() >= until) return false;
        // Each round serves the host side first and then lets 1 ms of virtual time pass, so bytes
        // from outside can reach the simulated card and the driver in the same loop.
        m.host().dispatch(200 * USEC);
        m.idleFor(1 * MSEC);
    }
    return true;
}

// The announcements a setup makes, caught in a file.
struct Captured {
    // tmpfile() gives a file without a lasting name, removed when it is closed. Declare this
    // object before the MachineSetup that writes to it, so that it is destroyed after it.
    std::FILE* file = std::tmpfile();
    ~Captured() { std::fclose(file); }
    std::string text() {
        // A stream may not go from writing to reading without a flush or a change of position. The
        // read then starts at the beginning and leaves the position at the end.
        std::fflush(file);
        std::rewind(file);
        std::string out;
        // fgets() stops at a line break or a full buffer, so a line longer than 255 characters
        // arrives in pieces that are joined again here.
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, file)) out += buffer;
        return out;
    }
};

// Packs the IRQ into the top four bits and the address into the lower twelve, the form ComOpen()
// takes: IRQ 4 at 0x3F8 gives 0x43F8. The address must fit in twelve bits or it would run into the
// IRQ.
uint16_t portWord(uint16_t base, int irq) {
    return static_cast<uint16_t>(irq << 12 | base);
}

struct CardCase {
    std::string com;  // "com1" ...
    std::string irq;  // com.irq setting, empty: the default
    uint16_t base;
    int driverIrq;  // the IRQ the driver is opened with
    bool received;  // the character comes back through the receive interrupt
};

class CardTest : public ::testing::TestWithParam<CardCase> {};

// Sends one character through a loopback plug. It comes back as a receive interrupt, so its
// arrival shows that both the address and the IRQ line are right.
TEST_P(CardTest, CardAnswersAtItsAddressOnItsIrqLine) {
    const CardCase& c = GetParam();
    MachineConfig config = c.irq.empty() ? headless({{c.com, "loopback"}})
                                         : headless({{c.com, "loopback"}, {c.com + ".irq", c.irq}});
    MachineSetup setup(config, nullptr);
    // The third byte-sized setting aside, 12 is the divisor of the UART's 115200 bit/s base rate
    // and gives 9600; the last two arguments are the sizes of the driver's rings.
    ComPort* port = ComOpen(portWord(c.base, c.driverIrq), 12, 0x03, 64, 64);
    ASSERT_NE(port, nullptr) << ComOpenError;
    ASSERT_EQ(ComPutc(port, 'Z'), 1);
    // A character at 9600 bit/s takes about 1 ms; 100 ms is plenty.
    const bool arrived = runUntil(
        setup.machine(), [&] { return ComRxCount(port) > 0; }, 100 * MSEC);
    // Where nothing should arrive, runUntil() lets the full 100 ms pass before it returns false,
    // long enough for the character to have come back.
    EXPECT_EQ(arrived, c.received);
    if (c.received) {
        EXPECT_EQ(ComGetc(port), 'Z');
    }
    // The port is closed while the machine still exists, since `setup` is destroyed only when the
    // test returns.
    ComClose(port);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CardTest,
    ::testing::Values(CardCase{"com1", "", 0x3F8, 4, true}, CardCase{"com2", "", 0x2F8, 3, true},
                      CardCase{"com3", "", 0x3E8, 5, true}, CardCase{"com4", "", 0x2E8, 3, true},
                      CardCase{"com1", "7", 0x3F8, 7, true}, CardCase{"com4", "2", 0x2E8, 2, true},
                      // The card drives IRQ 7; a driver serving IRQ 4 never hears it.
                      CardCase{"com1", "7", 0x3F8, 4, false}));

struct ModelCase {
    std::string model;
    uint8_t typeCode;  // what the driver's identification finds
};

class UartModelTest : public ::testing::TestWithParam<ModelCase> {};

// Plugs nothing special in: the driver finds the model by probing the registers, so this checks
// the behaviour of the simulated chip. The 16450 and the 16550 both end up with code 2.
TEST_P(UartModelTest, DriverIdentifiesTheConfiguredModel) {
    MachineSetup setup(headless({{"com2.uart", GetParam().model}}), nullptr);
    ComPort* port = ComOpen(0x32F8, 12, 0x03, 64, 64);
    ASSERT_NE(port, nullptr) << ComOpenError;
    EXPECT_EQ(port->uartType, GetParam().typeCode);
    ComClose(port);
}

INSTANTIATE_TEST_SUITE_P(Models, UartModelTest,
                         ::testing::Values(ModelCase{"8250", 1}, ModelCase{"16450", 2},
                                           ModelCase{"16550", 2}, ModelCase{"16550a", 0xC3},
                                           ModelCase{"fifo64", 4}));

TEST(MachineSetupTest, AProgramWithoutWindowSoundOrSticksNeverLoadsSdl) {
    // The default machine in real time for a program that neither draws, sounds nor reads a
    // stick: SDL (and the libraries it pulls in) stays out of the process.
    MachineConfig c = defaultConfig();
    ASSERT_EQ(applySetting(c, "com1", "none"), "");
    std::FILE* said = std::tmpfile();
    {
        // The inner block destroys the setup before `said` is closed, as the setup was given that
        // file for its announcements.
        MachineSetup setup(c, said, ProgramInfo{});
        setup.closeHost(nullptr);
    }
    std::fclose(said);
    // Lists each file mapped into this process, shared libraries included. It covers the whole
    // process, so an SDL loaded by an earlier test in the same run would be found here too.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        EXPECT_EQ(line.find("libSDL2"), std::string::npos) << line;
    }
}

TEST(MachineSetupTest, AnAbsentUartIsAnEmptySocket) {
    MachineSetup setup(headless({{"com3.uart", "absent"}}), nullptr);
    // Counted from 0, so 2 is COM3. The driver must then fail with error 3, and a read from the
    // empty address gives 0xFF, as on a bus where no card answers.
    EXPECT_EQ(serialHost(setup).uart(2), nullptr);
    EXPECT_EQ(ComOpen(0x53E8, 12, 0x03, 64, 64), nullptr);
    EXPECT_EQ(ComOpenError, 3);
    EXPECT_EQ(pc::inb(0x3E8 + 7), 0xFF);
}

TEST(MachineSetupTest, BiosDataAreaListsThePresentPorts) {
    // The list has no gaps: with COM2 absent, COM3's address moves to the second word, COM4's to
    // the third, and the fourth is 0.
    MachineSetup setup(headless({{"com2.uart", "absent"}}), nullptr);
    EXPECT_EQ(pc::peekw(BDA_SEG, 0), 0x3F8);
    EXPECT_EQ(pc::peekw(BDA_SEG, 2), 0x3E8);
    EXPECT_EQ(pc::peekw(BDA_SEG, 4), 0x2E8);
    EXPECT_EQ(pc::peekw(BDA_SEG, 6), 0);
}

TEST(MachineSetupTest, NullModemCableJoinsTwoPorts) {
    MachineSetup setup(headless({{"com1", "nullmodem:com2"}}), nullptr);
    // Divisor 1 is the full 115200 bit/s. Both ends are opened with the same settings, as two real
    // machines on a cable would have to be.
    ComPort* a = ComOpen(0x43F8, 1, 0x03, 64, 64);
    ComPort* b = ComOpen(0x32F8, 1, 0x03, 64, 64);
    ASSERT_TRUE(a && b);
    ComPuts(a, "ping");
    ASSERT_TRUE(runUntil(setup.machine(), [&] { return ComRxCount(b) >= 4; }));
    uint8_t got[4];
    ASSERT_EQ(ComRead(b, got, 4), 4);
    EXPECT_EQ(std::string(got, got + 4), "ping");
    // DTR and RTS of one end are DSR/DCD and CTS of the other (both ends raised them).
    ComModemStatus(b);
    // 0xB0 selects DCD (0x80), DSR (0x20) and CTS (0x10). Ring (0x40) is left out because the
    // cable does not carry it.
    EXPECT_EQ(ComModemStatus(b) & 0xB0, 0xB0);
    // Drops DTR and RTS (bits 0 and 1) at this end. The other end sees its three inputs fall after
    // some virtual time, hence the wait.
    ComSetModem(a, 0, 0x03);
    ASSERT_TRUE(runUntil(setup.machine(), [&] { return (ComModemStatus(b) & 0xB0) == 0; }));
    ComClose(a);
    ComClose(b);
}

TEST(MachineSetupTest, NothingPluggedInShowsNoModemInputs) {
    MachineSetup setup(headless({{"com2", "none"}}), nullptr);
    ComPort* port = ComOpen(0x32F8, 12, 0x03, 64, 64);
    ASSERT_NE(port, nullptr);
    // The mask 0xF0 takes in all four inputs, ring as well. The low four bits only record changes
    // and are not looked at.
    EXPECT_EQ(ComModemStatus(port) & 0xF0, 0);
    ComClose(port);
}

TEST(MachineSetupTest, Com1OnAPtyTalksToAPeerProcessThroughTheDriver) {
    Captured said;
    MachineSetup setup(headless({{"com1", "pty"}}), said.file);
    const std::string slave = serialHost(setup).hostName(0);
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
    // The whole text is compared, so the pty's name is announced once and nothing else is said.
    EXPECT_EQ(said.text(), "COM1: pty " + slave + "\n");

    ComPort* port = ComOpen(0x43F8, 1, 0x03, 1024, 1024);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(ComModemStatus(port) & 0xB0, 0);  // nobody on the slave yet
    // A process opening the slave side counts as a connected device, so DCD, DSR and CTS must rise
    // before any text is sent.
    auto peer = echoPeer(slave);
    ASSERT_TRUE(runUntil(setup.machine(), [&] { return (ComModemStatus(port) & 0xB0) == 0xB0; }));
    const std::string text = "hello through the pty\r\n";
    EXPECT_EQ(ComPuts(port, text.c_str()), text.size());
    // Waits for the complete echo, as the bytes may come back in several portions and ComRead() is
    // to fetch them in one call.
    ASSERT_TRUE(runUntil(setup.machine(), [&] { return ComRxCount(port) >= text.size(); }));
    std::string got(text.size(), '\0');
    ComRead(port, reinterpret_cast<uint8_t*>(got.data()), static_cast<uint16_t>(got.size()));
    EXPECT_EQ(got, text);
    // With the peer gone the slave side is closed again, and the driver must see the inputs fall
    // as if the cable had been pulled.
    peer->kill();
    ASSERT_TRUE(runUntil(setup.machine(), [&] { return (ComModemStatus(port) & 0xB0) == 0; }));
    ComClose(port);
}

// COM1's default pty is made for a program that uses a serial port; for any other program
// only when a file or --set asks for it.
struct Com1Case {
    const char* name;
    bool serialProgram;
    bool setExplicitly;
    bool pty;
};

class Com1DefaultTest : public ::testing::TestWithParam<Com1Case> {};

TEST_P(Com1DefaultTest, ThePtyIsMadeOnlyWhereItServes) {
    const Com1Case& c = GetParam();
    // Starts from defaultConfig(), so com1 is an explicit key only when the test sets it below.
    MachineConfig config = defaultConfig();
    ASSERT_EQ(applySetting(config, "clock", "headless"), "");
    if (c.setExplicitly) {
        // The value equals the default. What differs is that com1 is now among the explicit keys,
        // and that alone must bring the pty to a program without serial use.
        ASSERT_EQ(applySetting(config, "com1", "pty"), "");
    }
    ProgramInfo program;
    program.serial = c.serialProgram;
    Captured said;
    MachineSetup setup(config, said.file, program);
    const std::string slave = serialHost(setup).hostName(0);
    EXPECT_EQ(slave.rfind("/dev/pts/", 0) == 0, c.pty) << slave;
    EXPECT_EQ(said.text().find("COM1") != std::string::npos, c.pty) << said.text();
}

INSTANTIATE_TEST_SUITE_P(Programs, Com1DefaultTest,
                         ::testing::Values(Com1Case{"SerialProgram", true, false, true},
                                           Com1Case{"OtherProgram", false, false, false},
                                           Com1Case{"OtherProgramAsked", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MachineSetupTest, BytesTheHostSideNeverTookAreReportedAtClose) {
    MachineSetup setup(headless({{"com1", "pty"}}), nullptr);
    ComPort* port = ComOpen(0x43F8, 1, 0x03, 0, 0);  // no rings: every write is polled
    ASSERT_NE(port, nullptr);
    // Exactly 1000 bytes more than the host side's buffer holds, with no peer to take them away.
    const std::size_t count = HostStream::OUT_CAPACITY + 1000;
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(ComPutc(port, static_cast<uint8_t>(i)), 1);
    // The last bytes are still on the simulated line after the final ComPutc(), so the loss is
    // counted only once virtual time has passed.
    ASSERT_TRUE(runUntil(setup.machine(), [&] { return serialHost(setup).lostBytes(0) >= 1000; }));
    ComClose(port);
    EXPECT_EQ(serialHost(setup).lostBytes(0), 1000u);  // the buffer kept the rest for a peer
    Captured report;
    // Closing gives up the buffered bytes too. The loss grows from 1000 to `count`, and the report
    // names the total.
    setup.closeHost(report.file);
    // Nobody ever came for them: at the end all of them are lost.
    EXPECT_EQ(report.text(),
              "COM1: " + std::to_string(count) + " bytes sent to the host side were lost\n");
    EXPECT_EQ(serialHost(setup).lostBytes(0), count);
}

TEST(MachineSetupTest, ALinkThatMayNotBeMadeStopsTheSetupNamingKeyAndValue) {
    const pc::test::TempDir dir("machine-setup-test");
    const std::string base = dir.path().string();
    // An ordinary file already stands where the pty's link should go. The setup must refuse and
    // leave it there, which the last check confirms.
    std::ofstream(base + "/taken") << "a file";
    try {
        MachineSetup setup(headless({{"com1", "pty:" + base + "/taken"}}), nullptr);
        ADD_FAILURE() << "no error";
    } catch (const SetupError& e) {
        EXPECT_NE(std::string(e.what()).find("com1: bad value \"pty:" + base + "/taken\""),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(base + "/taken"));
}

// A file the machine will write that cannot be made there stops the set-up before any card
// has made anything: the files of other keys are neither created nor truncated.
struct RefusedFileCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;  // "DIR" stands for the directory
    std::string message;                                        // "DIR" the same
};
// GoogleTest finds this overload through the type's namespace and prints the case's name in a
// failure, where it would otherwise dump the bytes of the structure.
void PrintTo(const RefusedFileCase& c, std::ostream* os) {
    *os << c.name;
}
class RefusedFileTest : public ::testing::TestWithParam<RefusedFileCase> {};

TEST_P(RefusedFileTest, NothingIsMadeAndTheKeyIsNamed) {
    const pc::test::TempDir dir("machine-setup-test");
    const std::string base = dir.path().string();
    const auto expand = [&](std::string s) {
        // Searches from the start after each replacement, so it ends only if the directory's own
        // path does not contain "DIR".
        for (std::size_t at; (at = s.find("DIR")) != std::string::npos;) s.replace(at, 3, base);
        return s;
    };
    // Existing files with known contents: one that was opened for writing, even briefly, would
    // come back empty.
    std::ofstream(base + "/keep.wav") << "old sound";
    std::ofstream(base + "/keep.log") << "old log";
    std::filesystem::create_directory(base + "/sub");
    MachineConfig config = headless({});
    for (const auto& [key, value] : GetParam().settings) {
        // The settings themselves are accepted, and so is the finished configuration. The refusal
        // must come from MachineSetup, where the paths are first tried.
        ASSERT_EQ(applySetting(config, key, expand(value)), "") << key;
    }
    ASSERT_EQ(finishConfig(config), "");
    try {
        MachineSetup setup(config, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const SetupError& e) {
        EXPECT_EQ(std::string(e.what()), expand(GetParam().message));
    }
    EXPECT_EQ(pc::test::slurp(base + "/keep.wav"), "old sound");
    EXPECT_EQ(pc::test::slurp(base + "/keep.log"), "old log");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
        names.push_back(entry.path().filename().string());
    }
    // The order of a directory listing is not specified, so the names are sorted. Comparing the
    // complete list also catches a new file left behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"keep.log", "keep.wav", "sub"}));
}

// Each case pairs a writable file with one that cannot be made, under different keys, so a setup
// that opened files one by one would leave a trace in the good one. The endings are the system's
// own error texts.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    ::testing::Values(
        RefusedFileCase{"LogInAMissingDirectory",
                        {{"speaker", "wav:DIR/keep.wav"}, {"speaker.log", "DIR/none/x"}},
                        "speaker.log: cannot write \"DIR/none/x\": No such file or directory"},
        RefusedFileCase{"WavInAMissingDirectory",
                        {{"speaker", "wav:DIR/none/x.wav"}, {"speaker.log", "DIR/keep.log"}},
                        "speaker: cannot write \"DIR/none/x.wav\": No such file or directory"},
        RefusedFileCase{"WavIsADirectory",
                        {{"speaker", "wav:DIR/sub"}, {"speaker.log", "DIR/keep.log"}},
                        "speaker: cannot write \"DIR/sub\": Is a directory"},
        RefusedFileCase{"PngInAMissingDirectory",
                        {{"speaker", "wav:DIR/keep.wav"}, {"display.png", "DIR/none/p.png"}},
                        "display.png: cannot write \"DIR/none/p.png\": No such file or directory"},
        RefusedFileCase{"PngIsADirectory",
                        {{"speaker.log", "DIR/keep.log"}, {"display.png", "DIR/sub"}},
                        "display.png: cannot write \"DIR/sub\": Is a directory"},
        RefusedFileCase{"PngUnderAFile",
                        {{"speaker", "wav:DIR/keep.wav"}, {"display.png", "DIR/keep.log/p.png"}},
                        "display.png: cannot write \"DIR/keep.log/p.png\": Not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MachineSetupTest, TcpServerAnnouncesTheAddressItListensOn) {
    Captured said;
    MachineSetup setup(headless({{"com2", "tcp-listen:0"}}), said.file);
    // Port 0 asks the system for a free port. The name must show the port actually given, or a
    // user could not know where to connect.
    const std::string name = serialHost(setup).hostName(1);
    ASSERT_EQ(name.rfind("127.0.0.1:", 0), 0u) << name;
    EXPECT_NE(name, "127.0.0.1:0");
    EXPECT_EQ(said.text(), "COM2: tcp-listen " + name + "\n");
}

TEST(MachineSetupTest, ClockKeyChoosesRealTimeOrHeadless) {
    {
        // The block ends this machine before the second one is built below, so the two do not
        // exist at the same time.
        MachineSetup setup(headless({}), nullptr);
        EXPECT_FALSE(setup.machine().realtime());
    }
    MachineConfig c = headless({});
    c.realtime = true;
    MachineSetup setup(c, nullptr);
    EXPECT_TRUE(setup.machine().realtime());
}

}  // namespace
}  // namespace pc::host
