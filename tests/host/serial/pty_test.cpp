// The pty bridge against real processes on its slave: data both ways, what waits for a peer,
// the modem inputs following the peer, back-pressure, and the LINK rules.
#include "platform/host/serial/pty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/host/serial/uart_plug.h"
#include "platform/machine/uart_card.h"
#include "platform/pc.h"
#include "tests/support/bridge_support.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace pc::host {
namespace {

using test::Child;
using test::echoPeer;
using test::pattern;
using test::readBytes;
using test::serviceUntil;
using test::writeBytes;

// Each test makes a bridge on the machine's host, opens its slave by name, mostly from a child
// process, and checks what comes through the stream's read, write and counters. Waiting is done
// with serviceUntil, which is given the machine and a condition, so most tests first wait for the
// peer's lines and then move data. One test hands the stream over to a UART and goes on through
// the I/O ports. The later fixtures add a temporary directory and a link path, then a parameter
// that puts something in the link's place before the bridge is made.
class PtyBridgeTest : public pc::test::MachineTest {
  protected:
    std::unique_ptr<PtyBridge> makePty(const std::string& link = {}) {
        std::string error;
        auto pty = PtyBridge::create(machine().host(), link, error);
        // EXPECT does not end the test, so callers assert the pointer again before they use it.
        EXPECT_TRUE(pty) << error;
        return pty;
    }
    bool present(HostStream& s) { return s.modemInputs() == peerPresent(true); }
    // Both helpers compare the full set of inputs, so a half-raised state is neither present nor
    // absent.
    bool absent(HostStream& s) { return s.modemInputs() == ModemInputs{}; }
};

TEST_F(PtyBridgeTest, SlaveIsPrivateAndRaw) {
    auto pty = makePty();
    ASSERT_TRUE(pty);
    struct stat st {};
    ASSERT_EQ(::stat(pty->hostName().c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());

    Fd slave(::open(pty->hostName().c_str(), O_RDWR | O_NOCTTY));
    ASSERT_TRUE(slave);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave.get(), &t), 0);
    // Any of these flags would alter a binary stream: ECHO would send the bridge's own output back
    // to it, ICRNL turns CR into NL, IXON swallows 0x11 and 0x13, and ISTRIP clears bit 7.
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST_F(PtyBridgeTest, BytesGoBothWaysThroughAPeerProcess) {
    auto pty = makePty();
    ASSERT_TRUE(pty);
    auto peer = echoPeer(pty->hostName());
    ASSERT_TRUE(serviceUntil(machine(), [&] { return present(*pty); }));
    // Fed as a UART would, a little at a time, while the echo comes back.
    const auto data = pattern(200 * 1024);
    std::vector<uint8_t> got;
    std::size_t sent = 0;
    // The condition also does the transfer: each call tops up the output and drains the input.
    // Write drops what does not fit, so the loop stops at 8192 waiting bytes instead of pushing
    // all 204800 at once.
    ASSERT_TRUE(serviceUntil(machine(), [&] {
        while (sent < data.size() && pty->outputWaiting() < 8192) pty->write(data[sent++]);
        LineChar c;
        while (pty->read(c)) got.push_back(c.data);
        return got.size() >= data.size();
    }));
    EXPECT_EQ(got, data);
    EXPECT_EQ(pty->lostBytes(), 0u);
}

TEST_F(PtyBridgeTest, OutputSentBeforeAPeerOpensWaitsForIt) {
    auto pty = makePty();
    ASSERT_TRUE(pty);
    // Exactly a full buffer, the most that can wait with nothing lost; the next test goes 300
    // bytes beyond it.
    const auto early = pattern(HostStream::OUT_CAPACITY, 2);
    writeBytes(*pty, early);
    EXPECT_EQ(pty->outputWaiting(), early.size());
    auto peer = echoPeer(pty->hostName());
    EXPECT_EQ(readBytes(machine(), *pty, early.size()), early);
    EXPECT_EQ(pty->lostBytes(), 0u);
}

TEST_F(PtyBridgeTest, OnlyWhatOverflowsTheOutputBufferIsLostAndCounted) {
    auto pty = makePty();
    ASSERT_TRUE(pty);
    const auto data = pattern(HostStream::OUT_CAPACITY + 300, 3);
    writeBytes(*pty, data);
    EXPECT_EQ(pty->lostBytes(), 300u);
    EXPECT_EQ(pty->outputWaiting(), HostStream::OUT_CAPACITY);
    auto peer = echoPeer(pty->hostName());
    // The oldest bytes survive: a full buffer refuses new ones rather than pushing out those
    // already waiting.
    const std::vector<uint8_t> kept(data.begin(), data.begin() + HostStream::OUT_CAPACITY);
    EXPECT_EQ(readBytes(machine(), *pty, kept.size()), kept);
}

TEST_F(PtyBridgeTest, ModemInputsFollowThePeerThroughHangUpAndReturn) {
    auto pty = makePty();
    ASSERT_TRUE(pty);
    EXPECT_TRUE(absent(*pty));
    const std::string slave = pty->hostName();
    // The second round uses the same slave name, so a hang-up must not end the bridge. Its pattern
    // has another seed, so bytes left over from the first round would show up as a mismatch.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto peer = echoPeer(slave);
        ASSERT_TRUE(serviceUntil(machine(), [&] { return present(*pty); }));
        const auto data = pattern(1000, 10 + round);
        writeBytes(*pty, data);
        EXPECT_EQ(readBytes(machine(), *pty, data.size()), data);
        peer->kill();
        ASSERT_TRUE(serviceUntil(machine(), [&] { return absent(*pty); }));
    }
}

// The threads of this process, by id.
std::set<std::string> threadIds() {
    // On Linux, /proc/self/task holds one directory for each thread of the process.
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(task.path().filename().string());
    }
    return ids;
}

// How often thread `tid` of this process has gone to sleep.
long sleepsOf(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);) {
        // The name with its colon is 24 characters long, and stol skips the blank before the
        // number. Matching only at position 0 passes over the nonvoluntary_ctxt_switches line.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

TEST_F(PtyBridgeTest, WithNoPeerTheBridgeSleepsUntilOneOpens) {
    const std::set<std::string> before = threadIds();
    auto pty = makePty();
    ASSERT_TRUE(pty);
    std::vector<std::string> started;
    // The bridge's thread is whichever id was not there before the bridge was made.
    for (const std::string& tid : threadIds()) {
        if (!before.count(tid)) started.push_back(tid);
    }
    ASSERT_EQ(started.size(), 1u) << "the bridge runs one thread of its own";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long asleep = sleepsOf(started[0]);
    // An idle terminal with nobody on its pty: the thread does not look around now and then.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // A thread that woke once a second would add about three sleeps in these 3.5 seconds; one is
    // allowed for.
    EXPECT_LE(sleepsOf(started[0]) - asleep, 1);
    auto peer = echoPeer(pty->hostName());
    ASSERT_TRUE(serviceUntil(machine(), [&] { return present(*pty); }));
}

TEST_F(PtyBridgeTest, APeersLastBytesBeforeItFlushesAndExitsAreKept) {
    auto pty = makePty();
    ASSERT_TRUE(pty);
    // The machine does nothing for the host while the peer runs: the bridge reads on its own.
    Child peer([path = pty->hostName().c_str()] {
        const int fd = ::open(path, O_RDWR | O_NOCTTY);
        if (fd < 0) return 10;
        // The flush below discards bytes still held by the terminal, so this one survives only if
        // the bridge reads it within the 5 ms pause. The exit codes tell which step failed.
        if (::write(fd, "\x06", 1) != 1) return 11;
        ::usleep(5000);
        ::tcflush(fd, TCIOFLUSH);
        return 0;
    });
    ASSERT_EQ(peer.wait(), 0);
    EXPECT_EQ(readBytes(machine(), *pty, 1), std::vector<uint8_t>{0x06});
}

TEST_F(PtyBridgeTest, AFastPeerIsHeldBackNotDropped) {
    auto pty = makePty();
    ASSERT_TRUE(pty);
    const auto data = pattern(512 * 1024, 4);
    Child peer([path = pty->hostName().c_str(), &data] {
        const int fd = ::open(path, O_RDWR | O_NOCTTY);
        if (fd < 0) return 10;
        return test::writeAll(fd, data.data(), data.size()) ? 0 : 11;
    });
    // Nobody takes input: the bridge fills its queue and stops reading; the peer waits.
    ASSERT_TRUE(
        serviceUntil(machine(), [&] { return pty->inputWaiting() >= HostStream::IN_CAPACITY; }));
    // The peer is still blocked in its write, since the 524288 bytes have not all been taken.
    EXPECT_TRUE(peer.running());
    EXPECT_LE(pty->inputWaiting(), HostStream::IN_CAPACITY + 4096);
    // Draining comes before the wait for the peer: it cannot finish writing until the bridge reads
    // again, so the other order would hang.
    std::vector<uint8_t> got = readBytes(machine(), *pty, data.size());
    EXPECT_EQ(got, data);
    EXPECT_EQ(peer.wait(), 0);
}

// A stream that already has a peer and input when it is plugged into a UART: the port shows
// the peer's lines at once and takes the input, nothing of either lost to the change of plug.
TEST_F(PtyBridgeTest, APlugOverAStreamWithAPeerAndInputShowsBothFromTheStart) {
    auto pty = makePty();
    ASSERT_TRUE(pty);
    HostStream& stream = *pty;
    const auto data = pattern(300, 9);
    Child peer([path = pty->hostName().c_str(), &data] {
        const int fd = ::open(path, O_RDWR | O_NOCTTY);
        if (fd < 0) return 10;
        if (!test::writeAll(fd, data.data(), data.size())) return 11;
        ::sleep(30);  // stays, holding the lines up, until the test ends it
        return 0;
    });
    // Both must be there before the plug is made; otherwise they could arrive afterwards as
    // ordinary changes, and the test would show nothing about the start.
    ASSERT_TRUE(serviceUntil(
        machine(), [&] { return present(stream) && stream.inputWaiting() >= data.size(); }));
    Uart8250& uart = plugComPort(machine(), 1, UartType::U16550A);
    // The plug owns the stream from here on and pty is empty, so the rest goes through the UART
    // and its ports.
    uart.plug<StreamPlug>(std::move(pty), "com1");
    EXPECT_EQ(uart.modemInputs(), peerPresent(true));
    // FIFOs on, 115200 bit/s 8-N-1: the 300 characters come one character time apart.
    outb(0x3FB, 0x80);
    // While bit 7 of the line control register is set, 0x3F8 and 0x3F9 hold the divisor, here 1.
    // Writing 0x03 clears that bit, without which the reads of 0x3F8 below would return the
    // divisor instead of data.
    outb(0x3F8, 1);
    outb(0x3F9, 0);
    outb(0x3FB, 0x03);
    outb(0x3FA, 0x01);
    std::vector<uint8_t> got;
    // At 10 bits a character, 300 characters take about 26 ms, so two seconds of machine time is
    // ample.
    const Nanos until = machine().now() + 2 * SEC;
    while (got.size() < data.size() && machine().now() < until) {
        if (inb(0x3FD) & 0x01) {
            got.push_back(inb(0x3F8));
        } else {
            // About 11.5 characters arrive in a millisecond, which fits the 16-byte FIFO; a much
            // longer idle would overrun it.
            machine().idleFor(MSEC);
        }
    }
    EXPECT_EQ(got, data);
    // The mask leaves out ring indicator and the four low bits, which record changes rather than
    // levels.
    EXPECT_EQ(inb(0x3FE) & 0xB0, 0xB0);  // CTS, DSR and DCD
}

// --- LINK rules.

class PtyLinkTest : public PtyBridgeTest {
  protected:
    PtyLinkTest() : link_(tempDir_.file("com1")) {}
    std::string linkTarget() {
        // With an error code, read_symlink does not throw: a missing path or something that is no
        // link gives an empty string.
        std::error_code ec;
        return std::filesystem::read_symlink(link_, ec).string();
    }
    // Must stay declared ahead of dir_ and link_: members are built in declaration order, and both
    // take their paths from it.
    pc::test::TempDir tempDir_{"pty-link-test"};
    std::string dir_ = tempDir_.path().string();
    std::string link_;
};

TEST_F(PtyLinkTest, LinkIsMadeAndRemovedAtClose) {
    auto pty = makePty(link_);
    ASSERT_TRUE(pty);
    EXPECT_EQ(linkTarget(), pty->hostName());
    auto peer = echoPeer(link_);  // a peer opens the link
    ASSERT_TRUE(serviceUntil(machine(), [&] { return present(*pty); }));
    pty->shutdown();
    // symlink_status looks at the link itself. Following it would report a leftover link to the
    // closed pty as absent too.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_)));
}

TEST_F(PtyLinkTest, AStaleLinkOfOursIsReplaced) {
    // A link to a missing entry under /dev/pts counts as stale and may be replaced, unlike the
    // dangling link elsewhere among the occupants below.
    std::filesystem::create_symlink("/dev/pts/999999", link_);
    auto pty = makePty(link_);
    ASSERT_TRUE(pty);
    EXPECT_EQ(linkTarget(), pty->hostName());
}

TEST_F(PtyLinkTest, ALinkThatIsNoLongerOursIsLeftAtClose) {
    auto pty = makePty(link_);
    ASSERT_TRUE(pty);
    // Something else now has the name, so closing must check what is there rather than remove
    // whatever the path holds.
    std::filesystem::remove(link_);
    std::ofstream(link_) << "someone else's";
    pty->shutdown();
    EXPECT_TRUE(std::filesystem::is_regular_file(link_));
}

struct Occupant {
    std::string what;
    std::function<void(const std::string& dir, const std::string& link)> make;
};

class PtyLinkRefusedTest : public PtyLinkTest, public ::testing::WithParamInterface<Occupant> {};

TEST_P(PtyLinkRefusedTest, AnythingElseAtLinkIsRefusedAndLeftAlone) {
    GetParam().make(dir_, link_);
    // Type and target are both recorded: a file or directory has no target, and a link swapped for
    // another link would keep its type.
    const auto before = std::filesystem::symlink_status(link_).type();
    const std::string targetBefore = linkTarget();
    std::string error;
    auto pty = PtyBridge::create(machine().host(), link_, error);
    EXPECT_FALSE(pty);
    EXPECT_NE(error.find(link_), std::string::npos) << error;
    EXPECT_EQ(std::filesystem::symlink_status(link_).type(), before);
    EXPECT_EQ(linkTarget(), targetBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Occupants, PtyLinkRefusedTest,
    ::testing::Values(Occupant{"file", [](auto&, auto& link) { std::ofstream(link) << "data"; }},
                      Occupant{"directory",
                               [](auto&, auto& link) { std::filesystem::create_directory(link); }},
                      Occupant{"link to a file",
                               [](auto& dir, auto& link) {
                                   std::ofstream(dir + "/file") << "data";
                                   std::filesystem::create_symlink(dir + "/file", link);
                               }},
                      Occupant{"dangling link elsewhere",
                               [](auto& dir, auto& link) {
                                   std::filesystem::create_symlink(dir + "/gone", link);
                               }},
                      Occupant{"link to a pty in use",
                               [](auto&, auto& link) {
                                   // Static so that the master stays open after the lambda
                                   // returns. If it closed, the slave would vanish and the link
                                   // would become a stale one, which the bridge replaces instead
                                   // of refusing.
                                   static Fd master;
                                   master.reset(::posix_openpt(O_RDWR | O_NOCTTY));
                                   ::grantpt(master.get());
                                   ::unlockpt(master.get());
                                   std::filesystem::create_symlink(::ptsname(master.get()), link);
                               }}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "link to a
        // file" becomes link_to_a_file.
        std::string name = info.param.what;
        for (auto& c : name) {
            if (c == ' ') c = '_';
        }
        return name;
    });

}  // namespace
}  // namespace pc::host
