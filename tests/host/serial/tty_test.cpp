// The host serial device bridge against the slave side of a pty pair whose master the test
// holds. A pty carries data and keeps a termios, but has no modem lines, takes no break and
// ignores parity: those parts are checked as far as a pty shows them.
#include "platform/host/serial/tty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/host/serial/tty_line.h"
#include "tests/support/bridge_support.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace pc::host {
namespace {

using test::pattern;
using test::readBytes;
using test::serviceUntil;
using test::writeBytes;

// The far end of a pty pair: the test writes and reads the master.
struct PtyPair {
    PtyPair() {
        master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ::grantpt(master.get());
        ::unlockpt(master.get());
        char name[128];
        ::ptsname_r(master.get(), name, sizeof name);
        slave = name;
    }
    Fd master;
    std::string slave;
};

class TtyBridgeTest : public pc::test::MachineTest {
  protected:
    bool linesOn(HostStream& s) { return s.modemInputs() == peerPresent(true); }
    bool linesOff(HostStream& s) { return s.modemInputs() == ModemInputs{}; }
    // What the slave's termios says now (read through a descriptor of the test's own).
    TtyLine slaveLine(const std::string& slave) {
        TtyLine line;
        Fd fd(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        EXPECT_TRUE(fd && getTtyLine(fd.get(), line));
        return line;
    }
};

TEST_F(TtyBridgeTest, DataGoesBothWaysAndEveryByteValuePassesUnchanged) {
    PtyPair pair;
    std::string error;
    TtyBridge tty(machine().host(), pair.slave, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(tty.hostName(), pair.slave);
    // A pty has no modem lines: they show on while the device is open.
    ASSERT_TRUE(serviceUntil(machine(), [&] { return linesOn(tty); }));

    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    // All values, then bytes that look like the kernel's marks, then noise.
    std::vector<uint8_t> up = pattern(20000, 1);
    for (uint8_t b : {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x00}) up.insert(up.begin(), b);
    up.insert(up.begin(), all.begin(), all.end());
    ASSERT_TRUE(test::writeAll(pair.master.get(), up.data(), up.size()));
    std::vector<LineChar> got;
    ASSERT_TRUE(serviceUntil(machine(), [&] {
        LineChar c;
        while (tty.read(c)) got.push_back(c);
        return got.size() >= up.size();
    }));
    ASSERT_EQ(got.size(), up.size());
    for (std::size_t i = 0; i < up.size(); ++i) {
        ASSERT_EQ(got[i], (LineChar{up[i], 0})) << "at " << i;
    }

    writeBytes(tty, all);
    std::vector<uint8_t> down(all.size());
    ASSERT_TRUE(test::readAll(pair.master.get(), down.data(), down.size()));
    EXPECT_EQ(down, all);
}

struct FormatCase {
    uint32_t divisor;
    uint8_t format;
    uint32_t rate;
    int dataBits;
    Parity parity;
    int stopBits;
};

class TtyFormatTest : public TtyBridgeTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TtyFormatTest, DivisorAndLineFormatSetTheDevice) {
    const FormatCase& c = GetParam();
    PtyPair pair;
    std::string error;
    TtyBridge tty(machine().host(), pair.slave, error);
    ASSERT_TRUE(serviceUntil(machine(), [&] { return linesOn(tty); }));
    tty.setLineSettings(LineSettings{c.divisor, c.format});
    TtyLine line;
    // The device starts at the default settings; wait for all of the new ones.
    serviceUntil(machine(), [&] {
        line = slaveLine(pair.slave);
        return line.bitRate == c.rate && line.stopBits == c.stopBits &&
               line.parityChecked == (c.parity != Parity::None);
    });
    EXPECT_EQ(line.bitRate, c.rate);
    EXPECT_EQ(line.stopBits, c.stopBits);
    // A pty keeps 8 data bits and no parity whatever it is asked (its driver says so); that
    // parity was asked for shows in the input checking it turned on.
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, Parity::None);
    EXPECT_EQ(line.parityChecked, c.parity != Parity::None);
}

INSTANTIATE_TEST_SUITE_P(Formats, TtyFormatTest,
                         ::testing::Values(FormatCase{1, 0x03, 115200, 8, Parity::None, 1},
                                           FormatCase{12, 0x1A, 9600, 7, Parity::Even, 1},
                                           FormatCase{3, 0x0F, 38400, 8, Parity::Odd, 2},
                                           FormatCase{384, 0x00, 300, 5, Parity::None, 1},
                                           FormatCase{5, 0x2B, 23040, 8, Parity::Mark, 1},
                                           FormatCase{2, 0x39, 57600, 6, Parity::Space, 1}));

TEST_F(TtyBridgeTest, OpeningTheDeviceKeepsInputThatWaitsInIt) {
    PtyPair pair;
    // Raw before the bridge comes, so the bytes wait in the slave's input as they are.
    {
        Fd slave(::open(pair.slave.c_str(), O_RDWR | O_NOCTTY));
        ASSERT_TRUE(slave);
        LineSettings settings;
        ASSERT_TRUE(setTtyLine(slave.get(), settings));
        const auto early = pattern(1000, 2);
        ASSERT_TRUE(test::writeAll(pair.master.get(), early.data(), early.size()));
        std::string error;
        TtyBridge tty(machine().host(), pair.slave, error);
        EXPECT_EQ(readBytes(machine(), tty, early.size()), early);
    }
}

TEST_F(TtyBridgeTest, ADeviceThatGoesAwayDropsTheLinesAndIsTakenUpWhenItComesBack) {
    const pc::test::TempDir dir("tty-test");
    const std::string base = dir.path().string();
    const std::string link = base + "/line";
    auto first = std::make_unique<PtyPair>();
    std::filesystem::create_symlink(first->slave, link);

    std::string error;
    TtyBridge tty(machine().host(), link, error);
    ASSERT_TRUE(serviceUntil(machine(), [&] { return linesOn(tty); }));
    const auto a = pattern(100, 3);
    ASSERT_TRUE(test::writeAll(first->master.get(), a.data(), a.size()));
    EXPECT_EQ(readBytes(machine(), tty, a.size()), a);

    first.reset();  // the device is gone (as a pty whose master closed)
    ASSERT_TRUE(serviceUntil(machine(), [&] { return linesOff(tty); }));

    PtyPair second;  // back, under the same name
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.slave, link);
    ASSERT_TRUE(serviceUntil(machine(), [&] { return linesOn(tty); }));
    const auto b = pattern(100, 4);
    ASSERT_TRUE(test::writeAll(second.master.get(), b.data(), b.size()));
    EXPECT_EQ(readBytes(machine(), tty, b.size()), b);
    writeBytes(tty, b);
    std::vector<uint8_t> down(b.size());
    ASSERT_TRUE(test::readAll(second.master.get(), down.data(), down.size()));
    EXPECT_EQ(down, b);
    std::filesystem::remove_all(base);
}

TEST_F(TtyBridgeTest, ADeviceThatCannotBeOpenedIsReportedAndTheLineStaysQuiet) {
    std::string error;
    TtyBridge tty(machine().host(), "/nonexistent/ttyS9", error);
    EXPECT_NE(error.find("/nonexistent/ttyS9"), std::string::npos) << error;
    tty.write('x');
    machine().host().dispatch(50 * MSEC);
    EXPECT_TRUE(linesOff(tty));
    LineChar c;
    EXPECT_FALSE(tty.read(c));
}

TEST_F(TtyBridgeTest, ARegularFileIsNoDevice) {
    char path[] = "/tmp/tty_bridge_fileXXXXXX";
    Fd file(::mkstemp(path));
    std::string error;
    TtyBridge tty(machine().host(), path, error);
    EXPECT_NE(error.find("not a terminal"), std::string::npos) << error;
    ::unlink(path);
}

struct MarkCase {
    std::string name;
    std::vector<uint8_t> in;
    bool parity;
    std::vector<LineChar> out;
};

class MarkDecoderTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkDecoderTest, KernelMarksBecomeConditions) {
    const MarkCase& c = GetParam();
    // Fed whole and byte by byte: a mark split across two reads decodes the same.
    for (bool split : {false, true}) {
        ParmrkDecoder decoder;
        std::vector<LineChar> got;
        if (split) {
            for (uint8_t b : c.in) decoder.feed(&b, 1, c.parity, got);
        } else {
            decoder.feed(c.in.data(), c.in.size(), c.parity, got);
        }
        EXPECT_EQ(got, c.out) << (split ? "split" : "whole");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Marks, MarkDecoderTest,
    ::testing::Values(
        MarkCase{"plain", {'a', 0x00, 'b'}, false, {{'a', 0}, {0x00, 0}, {'b', 0}}},
        MarkCase{"doubled_ff", {0xFF, 0xFF, 'x'}, false, {{0xFF, 0}, {'x', 0}}},
        MarkCase{"break", {0xFF, 0x00, 0x00, 'y'}, false, {{0x00, LINE_BREAK}, {'y', 0}}},
        MarkCase{"parity_error", {0xFF, 0x00, 'q'}, true, {{'q', LINE_PARITY_ERROR}}},
        MarkCase{"framing_error", {0xFF, 0x00, 'q'}, false, {{'q', LINE_FRAMING_ERROR}}},
        MarkCase{"unknown_mark_kept", {0xFF, 'z'}, false, {{0xFF, 0}, {'z', 0}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pc::host
