// A serial line on a new pseudo-terminal: the machine holds the master, a peer (a terminal
// program, lrzsz, another simulated machine's `tty:` bridge) opens the slave.
//
// The slave is made mode 0600 before it is unlocked, and set raw (no echo, no line editing,
// no character translation) so that it behaves like a serial device to a peer that takes it
// as it is. Bytes the machine sends while no peer has the slave open wait in the stream's
// buffer and go out once one opens it.
//
// Presence: CTS, DSR and DCD are on while a process has the slave open. The master shows a
// hang-up (POLLHUP, reads ending in EIO) while no process has the slave open, once the slave
// has been opened at least once; so the bridge opens and closes the slave itself at creation,
// and afterwards reads a hang-up as "no peer". With no peer the master always polls as hung
// up, so the thread sleeps until an inotify event tells that the slave was opened (every open,
// by any name, of the slave's inode is one; the watch queues them from creation on, so an open
// between the look at the master and the wait still wakes it). Where inotify is not to be had
// it looks every PEER_CHECK_MS milliseconds.
// With a peer it blocks on the master and reads input the moment it comes.
//
// LINK: a symbolic link to the slave. An existing LINK is replaced only when it is a stale
// link of ours: a symbolic link to a pty slave path (/dev/pts/N) that no longer exists.
// Anything else (a file, a directory, another link, a link to a live pty) is refused. The
// link is removed when the bridge closes, if it still leads to this bridge's slave.
#pragma once

#include <string>

#include "platform/host/serial/stream.h"

namespace pc::host {

class PtyBridge : public HostStream {
  public:
    // Without a peer and without inotify: how often the master is looked at.
    static constexpr int PEER_CHECK_MS = 20;

    // Creates the pty (and LINK when not empty). On failure returns null and sets `error`.
    static std::unique_ptr<PtyBridge> create(HostIo& host, const std::string& link,
                                             std::string& error);
    ~PtyBridge() override;

    std::string hostName() const override { return slavePath_; }
    // Also removes LINK.
    void shutdown() override;
    const std::string& link() const { return link_; }

  private:
    PtyBridge(HostIo& host, Fd master, Fd opens, std::string slavePath, std::string link);
    void run() override;
    bool waitForPeer();

    Fd master_;
    Fd opens_;  // inotify: opens of the slave
    std::string slavePath_;
    std::string link_;
};

// Makes `link` a symbolic link to `target` under the rules above. Returns an empty string or
// the reason for refusing.
std::string makePtyLink(const std::string& link, const std::string& target);
// Removes `link` if it is a symbolic link to `target`.
void removePtyLink(const std::string& link, const std::string& target);

}  // namespace pc::host
