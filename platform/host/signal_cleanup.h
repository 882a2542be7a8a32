// Clean-up on a signal that ends the process (SIGINT, SIGTERM, SIGHUP, a crash). A host part
// that leaves something behind (a pty link, a WAV file without its sizes) registers a function
// here; it must be async-signal-safe. Up to 16 functions; registering one twice keeps one.
#pragma once

namespace pc::host {

void addSignalCleanup(void (*cleanup)());
void removeSignalCleanup(void (*cleanup)());

// Runs them all (async-signal-safe): called by the handlers of installSignalCleanup() and by
// any other host part that takes the ending signals over (the terminal bridge).
void runSignalCleanups();

// Takes the ending signals (SIGINT, SIGTERM, SIGHUP, SIGABRT) that nobody else has taken (a
// program's own handler, or the terminal bridge's, which runs the clean-ups itself): each runs
// the clean-ups, then ends the process as the signal would have.
void installSignalCleanup();

}  // namespace pc::host
