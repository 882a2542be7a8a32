/*
 * Registration swaps function pointers in and out of a fixed table of atomics, and the signal
 * handler walks that same table, so a signal may land in the middle of a change.
 */
#include "platform/host/signal_cleanup.h"

#include <signal.h>

#include <array>
#include <atomic>

namespace pc::host {

namespace {

// Fixed storage, no allocation, so that a handler may walk them.
constexpr int MAX_CLEANUPS = 16;
std::array<std::atomic<void (*)()>, MAX_CLEANUPS> cleanups{};
std::atomic<void (*)(const AbruptEnd&)> endingNote{nullptr};

constexpr std::array<int, 4> ENDING_SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGABRT};

// The raised signal stays blocked until this handler returns; then the default action ends the
// process, so its parent sees a death by signal.
extern "C" void endingSignal(int sig) {
    runSignalCleanups(sig);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void installSignalCleanup() {
    for (int sig : ENDING_SIGNALS) {
        struct sigaction old {};
        // An ignored signal stays ignored too, such as SIGHUP under nohup.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = endingSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

void addSignalCleanup(void (*cleanup)()) {
    // Looks at every slot first: a removal may have left a gap before an existing entry.
    for (auto& slot : cleanups) {
        if (slot.load() == cleanup) return;
    }
    for (auto& slot : cleanups) {
        void (*empty)() = nullptr;
        if (slot.compare_exchange_strong(empty, cleanup)) return;
    }
}

void removeSignalCleanup(void (*cleanup)()) {
    for (auto& slot : cleanups) {
        // Set afresh for each slot, since a failed exchange overwrites it.
        void (*expected)() = cleanup;
        slot.compare_exchange_strong(expected, nullptr);
    }
}

void setEndingNote(void (*note)(const AbruptEnd& end)) {
    endingNote.store(note);
}

void runSignalCleanups(const AbruptEnd& end) {
    if (void (*note)(const AbruptEnd&) = endingNote.load()) note(end);
    for (auto& slot : cleanups) {
        if (void (*cleanup)() = slot.load()) cleanup();
    }
}

}  // namespace pc::host
