// A full disk for the test's process while the object lives: the file size limit at 0 (and
// SIGXFSZ ignored), so that every write to a file fails with EFBIG as a write to a full disk
// fails with ENOSPC. Pipes and terminals are not files: the test's own output still goes out.
// With `room`, a file may grow to that many bytes first (a write that crosses it is cut
// there, the next one fails).
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace pc::test {

class NoFileRoom {
  public:
    explicit NoFileRoom(rlim_t room = 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previousAction_);
        ::getrlimit(RLIMIT_FSIZE, &previousLimit_);
        rlimit none = previousLimit_;
        none.rlim_cur = room;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileRoom() {
        ::setrlimit(RLIMIT_FSIZE, &previousLimit_);
        ::sigaction(SIGXFSZ, &previousAction_, nullptr);
    }
    NoFileRoom(const NoFileRoom&) = delete;
    NoFileRoom& operator=(const NoFileRoom&) = delete;

  private:
    struct sigaction previousAction_ {};
    rlimit previousLimit_{};
};

}  // namespace pc::test
