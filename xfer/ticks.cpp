// The transfer's time base: the BIOS tick count, made to keep rising over midnight.
#include "platform/pc.h"
#include "xfer/xmodem.h"

namespace {

// A day of BIOS ticks: the count wraps to 0 here and the BIOS sets the midnight flag.
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

// The corrected count the previous call saw, and how far the result has been moved up to
// stay above it (see below).
uint32_t lastCorrected = 0;
uint32_t carried = 0;

// A new machine's clock starts again: nothing seen yet, nothing carried.
[[maybe_unused]] const bool resets = pc::resetWithMachine([] {
    lastCorrected = 0;
    carried = 0;
});

}  // namespace

uint32_t ComTicks() {
    // The timer interrupt writes the four bytes and the flag: read them together.
    pc::disable();
    const uint32_t count = pc::peekd(pc::BDA_SEG, pc::BDA_TICKS);
    const uint8_t flag = pc::peekb(pc::BDA_SEG, pc::BDA_MIDNIGHT);
    pc::enable();

    const uint32_t corrected = count + (flag != 0 ? TICKS_PER_DAY : 0);
    // The BIOS values fell back: someone cleared the midnight flag under a running wait (DOS
    // does when it reads the clock), or set the clock back. A deadline taken before must
    // still come, at its time: carry on from the value seen last instead of falling back.
    if (corrected < lastCorrected) carried += lastCorrected - corrected;
    lastCorrected = corrected;
    return corrected + carried;
}
