// Clean-up on a signal that ends the process (SIGINT, SIGTERM, SIGHUP, a crash). A host part
// that leaves something behind (a pty link, a WAV file without its sizes) registers a function
// here; it must be async-signal-safe. Up to 16 functions; registering one twice keeps one.
//
// One more function, the ending note, says how the process ended (the session's recording
// writes its last line, platform/host/session.h); it runs first, and is told the cause.
#pragma once

namespace pc::host {

void addSignalCleanup(void (*cleanup)());
void removeSignalCleanup(void (*cleanup)());

// How the process ends outside the program's own end: by `signal`, or, with signal 0, because
// the display server went away (display/window.h). `status` is the exit status that stands
// for it: 128 + the signal's number for a signal, as a shell shows it.
struct AbruptEnd {
    int status = 0;
    int signal = 0;
};

// The ending note: one at a time (null: none); async-signal-safe.
void setEndingNote(void (*note)(const AbruptEnd& end));

// Runs the ending note, then the clean-ups (async-signal-safe): called by the handlers of
// installSignalCleanup(), by any other host part that takes the ending signals over (the
// terminal bridge), and when the display server goes away.
void runSignalCleanups(const AbruptEnd& end);
inline void runSignalCleanups(int signal) {
    runSignalCleanups(AbruptEnd{128 + signal, signal});
}

// Takes the ending signals (SIGINT, SIGTERM, SIGHUP, SIGABRT) that nobody else has taken (a
// program's own handler, or the terminal bridge's, which runs the clean-ups itself): each runs
// the clean-ups, then ends the process as the signal would have.
void installSignalCleanup();

}  // namespace pc::host
