/*
 * Forks so that each side has a process and a machine of its own, with a socket pair as the line
 * between them. The parent writes the source file before the fork; the child sends it and reports
 * through its exit status, while the parent receives and then collects that status. One limit in
 * virtual time ends a side whose simulation runs on, and another in real time ends a child that
 * does not exit. compareBlocks judges the received data afterwards.
 */
#include "tests/xfer/twin_run.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/machine/machine.h"
#include "platform/machine/uart_card.h"
#include "serial/com.h"
#include "tests/xfer/xfer_fixture.h"
#include "xfer/xmodem.h"

namespace xfertest {

namespace {

constexpr uint16_t COM1 = 0x43F8;
constexpr auto CHILD_WALL_LIMIT = std::chrono::seconds(120);

struct SideOutcome {
    uint16_t result = TWIN_LOST;
    FrameDamage damage;
    Nanos virtualTime = 0;
};

// One side on a machine of its own: the transfer, then the line kept going until the peer
// has finished too.
SideOutcome runSide(bool sending, int fd, const TwinOptions& o, const std::string& file) {
    SideOutcome out;
    pc::Machine machine;
    machine.stopAt(o.virtualLimit);
    // Declared outside the try block so that the damage record can still be read after the time
    // limit has stopped the machine.
    LockstepLink* link = nullptr;
    try {
        pc::Uart8250& uart = pc::plugComPort(machine, 1, pc::UartType::U16550A);
        link = &uart.plug<LockstepLink>(fd, sending ? o.toSender : o.toReceiver,
                                        sending ? 0 : (o.crc ? 132 : 131));
        ComPort* port = ComOpen(COM1, o.divisor, 0x03, 1024, 0);
        if (port == nullptr) return out;
        out.result =
            sending ? XmSend(port, file.c_str(), nullptr) : XmReceive(port, file.c_str(), nullptr);
        link->setDone();
        while (!link->finished()) machine.idleFor(10 * pc::MSEC);
        ComClose(port);
    } catch (const pc::MachineStopped&) {
        // Replaces a result already stored: a side whose own transfer ended, but which hit the
        // limit while waiting for its peer, also counts as stopped.
        out.result = TWIN_STOPPED;
    }
    if (link != nullptr) out.damage = link->damage();
    out.virtualTime = machine.now();
    return out;
}

// Polls instead of blocking so that the wall limit can apply. A child over the limit is killed and
// then waited for, which leaves no zombie behind.
uint16_t waitChild(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + CHILD_WALL_LIMIT;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return TWIN_LOST;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return TWIN_LOST;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An exit status carries eight bits, enough for TWIN_STOPPED (0xFE) to pass through; death by
    // a signal gives TWIN_LOST.
    return WIFEXITED(status) ? static_cast<uint16_t>(WEXITSTATUS(status)) : TWIN_LOST;
}

}  // namespace

TwinResult runTwin(const TwinOptions& options) {
    TwinResult result;
    TempDir dir;
    const std::string sendName = dir.file("send.bin");
    const std::string receiveName = dir.file("receive.bin");
    result.original =
        options.content.empty() ? randomBytes(options.fileSize, options.fileSeed) : options.content;
    writeFile(sendName, result.original);

    TwinOptions o = options;
    if (!o.crc) o.toSender.loseCrcRequests = true;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return result;
    // Fork copies unwritten stdio buffers; flushed first, they hold nothing the child could print
    // a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    // The child leaves through _exit, which runs no destructors, so its copy of `dir` does not
    // remove the directory the parent is still using.
    if (pid == 0) {
        ::close(fds[0]);
        const SideOutcome sender = runSide(true, fds[1], o, sendName);
        ::close(fds[1]);
        ::_exit(sender.result);
    }
    ::close(fds[1]);
    const SideOutcome receiver = runSide(false, fds[0], o, receiveName);
    ::close(fds[0]);  // a sender still waiting at a barrier sees the line go
    result.sendResult = waitChild(pid);
    result.receiveResult = receiver.result;
    result.damage = receiver.damage;
    result.virtualTime = receiver.virtualTime;
    result.fileKept = std::filesystem::exists(receiveName);
    if (result.fileKept) result.received = readFile(receiveName);
    return result;
}

// With original blocks A B C and received A C C, one block is wrong and, being equal to C, also
// misplaced. On different lengths both counts stay 0, so check `sameLength` first.
Comparison compareBlocks(const std::vector<uint8_t>& original,
                         const std::vector<uint8_t>& received) {
    Comparison c;
    const std::vector<uint8_t> expected = padded(original);
    c.sameLength = expected.size() == received.size();
    c.blocks = expected.size() / 128;
    if (!c.sameLength) return c;
    for (size_t b = 0; b < c.blocks; ++b) {
        const auto got = received.begin() + static_cast<long>(b * 128);
        if (std::equal(got, got + 128, expected.begin() + static_cast<long>(b * 128))) continue;
        ++c.wrongBlocks;
        for (size_t o = 0; o < c.blocks; ++o) {
            if (o != b &&
                std::equal(got, got + 128, expected.begin() + static_cast<long>(o * 128))) {
                ++c.misplacedBlocks;
                break;
            }
        }
    }
    return c;
}

}  // namespace xfertest
