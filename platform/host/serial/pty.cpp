#include "platform/host/serial/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pc::host {

namespace {

bool isPtySlavePath(const std::string& path) {
    const std::string prefix = "/dev/pts/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') return false;
    }
    return true;
}

std::string readLink(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string errorText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::string makePtyLink(const std::string& link, const std::string& target) {
    // A few rounds: another process may create or remove LINK between the look and the act.
    for (int round = 0; round < 3; ++round) {
        struct stat st {};
        if (::lstat(link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) return "it exists and is not a symbolic link";
            const std::string old = readLink(link);
            if (!isPtySlavePath(old)) return "it is a symbolic link to " + old + ", not to a pty";
            struct stat target_st {};
            if (::stat(old.c_str(), &target_st) == 0) {
                return "it leads to " + old + ", a pty that is in use";
            }
            if (::unlink(link.c_str()) != 0 && errno != ENOENT)
                return errorText("cannot remove it");
        } else if (errno != ENOENT) {
            return errorText("cannot look at it");
        }
        if (::symlink(target.c_str(), link.c_str()) == 0) return {};
        if (errno != EEXIST) return errorText("cannot make it");
    }
    return "it keeps changing under us";
}

void removePtyLink(const std::string& link, const std::string& target) {
    if (link.empty()) return;
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && readLink(link) == target) {
        ::unlink(link.c_str());
    }
}

std::unique_ptr<PtyBridge> PtyBridge::create(HostIo& host, const std::string& link,
                                             std::string& error) {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master) {
        error = errorText("cannot open a pseudo-terminal");
        return nullptr;
    }
    char name[128];
    if (::grantpt(master.get()) != 0 || ::ptsname_r(master.get(), name, sizeof name) != 0) {
        error = errorText("cannot set up the pseudo-terminal");
        return nullptr;
    }
    // Only this user may open the slave; done while it is still locked.
    if (::chmod(name, 0600) != 0 || ::unlockpt(master.get()) != 0) {
        error = errorText("cannot set up the pseudo-terminal");
        return nullptr;
    }
    termios t{};
    if (::tcgetattr(master.get(), &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(master.get(), TCSANOW, &t);  // on Linux this sets the slave's modes
    }
    // Open and close the slave once, so that from now on the master shows a hang-up exactly
    // while no process has the slave open.
    {
        Fd slave(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!slave) {
            error = errorText("cannot open the pseudo-terminal's slave");
            return nullptr;
        }
    }
    if (!link.empty()) {
        if (auto why = makePtyLink(link, name); !why.empty()) {
            error = "cannot make the link " + link + ": " + why;
            return nullptr;
        }
    }
    // Opens of the slave wake the bridge at once (and only they, or a shutdown: an idle
    // terminal with no peer costs no wake-ups); without inotify it looks every PEER_CHECK_MS
    // milliseconds.
    Fd opens(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (opens && ::inotify_add_watch(opens.get(), name, IN_OPEN) < 0) opens.reset();
    return std::unique_ptr<PtyBridge>(
        new PtyBridge(host, std::move(master), std::move(opens), name, link));
}

PtyBridge::PtyBridge(HostIo& host, Fd master, Fd opens, std::string slavePath, std::string link)
    : HostStream(host),
      master_(std::move(master)),
      opens_(std::move(opens)),
      slavePath_(std::move(slavePath)),
      link_(std::move(link)) {
    start();
}

PtyBridge::~PtyBridge() {
    shutdown();
}

void PtyBridge::shutdown() {
    HostStream::shutdown();
    removePtyLink(link_, slavePath_);
}

void PtyBridge::run() {
    const PumpHooks plain;
    while (!stopping()) {
        pollfd p{master_.get(), static_cast<short>(inputFull() ? 0 : POLLIN), 0};
        if (::poll(&p, 1, 0) < 0) {
            if (!pause(PEER_CHECK_MS)) return;
            continue;
        }
        // What a peer wrote before it closed the slave is still there to read.
        if (p.revents & POLLIN) drainInput(master_.get(), plain);
        if (!(p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            setPresent(true);
            const PumpEnd end = pump(master_.get(), plain);
            setPresent(false);
            if (end == PumpEnd::Stopped) {
                // Closing the master hangs the slave up, and the peer loses what it has not
                // read yet: give it the time to read it.
                Fd probe(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
                if (probe) {
                    // (With the probe open the master no longer shows the peer leaving: a peer
                    // that goes away with bytes unread costs the limit.)
                    drainKernel([&]() -> std::size_t {
                        int waiting = 0;
                        if (::ioctl(probe.get(), FIONREAD, &waiting) != 0 || waiting < 0) return 0;
                        return static_cast<std::size_t>(waiting);
                    });
                }
                return;
            }
            continue;
        }
        if (!waitForPeer()) return;
    }
}

bool PtyBridge::waitForPeer() {
    if (!opens_) return pause(PEER_CHECK_MS);
    if (waitFor(opens_.get(), POLLIN, -1) < 0) return false;
    // The events themselves do not matter (some are stale, from earlier peers): the master
    // is looked at again either way.
    char events[1024];
    while (::read(opens_.get(), events, sizeof events) > 0) {
    }
    return true;
}

}  // namespace pc::host
