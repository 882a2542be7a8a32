// Padix: the game port joystick library. It finds which of the four axes of the game port
// (I/O port 0x201) have a stick, reads positions by timing the port's one-shots itself,
// scales them to -1000 ... +1000 around a calibrated centre, and reads the four buttons with
// a clock-tick latch (vector 1Ch) that catches a press made between two reads.
//
// Axes are numbered in the order of their port bits: 0 A-X, 1 A-Y, 2 B-X, 3 B-Y (1 and 3
// are the Y axes). Stick s (0 = A, 1 = B) owns axes 2s and 2s + 1. A count is the number of
// port reads after firing, up to and including the first that shows the axis bit at 0
// (1-65535); 0 means the reading timed out (65536 reads). Positions: X positive to the right,
// Y positive upwards (a Y count above the centre reads negative).
//
// Calling order: JoyInit first (until it has found axes every call treats all as absent); it
// may be called again to detect again. Once JoyInit has returned non-zero, JoyTerm must be
// called on every way out of the program: it gives vector 1Ch back.
//
// The library drives the hardware directly and never uses the BIOS joystick service. Its
// state is one static record (padixState), shared with the tick handler.
//
// Choices where the behaviour is ours to fix:
//  - A near limit of 0 (a calibration taken while the axis timed out) clamps nothing: every
//    count from 1 up to the centre scales with the low-side factor of that calibration
//    (16000 / centre), so the positions keep their meaning and a count of 1 reads about
//    -1000. Only timed-out readings and counts at or above the far limit are clamped (to the
//    far limit).
//  - Counts of 16384 and more (a very slow machine or a very high resistance): the count
//    arithmetic is done wide enough not to wrap. The far limit that JoyInit sets is twice
//    the rest count, at most 65535; the midpoint of JoyCenter(1) is computed without
//    overflow; JoySetLimit compares the count with the centre as unsigned numbers. Spans
//    that large make the factor (16000 / span, 4 fraction bits) 1 or 0, which would read
//    every position as 0 or as up to 1250: so while the centre or a limit of an axis is
//    16384 or more, JoyScale scales by the span itself, d x 1000 / span rounded toward minus
//    infinity (span = far limit - centre above the centre, centre - near limit at or below
//    it; a span of 0 or less reads 0, as a factor of 0 does). Below 16384 every result is
//    exactly that of the 16-bit factor arithmetic.
//  - Detection times each axis only once its own one-shot has ended (a wait of at most 32767
//    reads before the count): the firing that timed the axis before fired this one too, and
//    a 558 one-shot still running is not restarted, so an axis whose one-shot is longer than
//    the one before it would otherwise be counted short by the time already run (a Y axis
//    at rest 25 counts above its X axis would read a rest count of about 25). An absent
//    axis costs those 32767 reads more in JoyInit.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// --- Constants.

constexpr uint16_t JOY_PORT = pc::GAME_PORT;
constexpr int JOY_AXES = 4;
constexpr uint8_t JOY_BUTTON_SHIFT = 4;       // port bits 4-7: buttons, 0 while pressed
constexpr uint8_t JOY_LATCH_IDLE = 0xF0;      // no press seen since the last JoyButtons
constexpr uint32_t JOY_COUNT_READS = 65536;   // reads before a count times out
constexpr uint16_t JOY_SETTLE_READS = 32767;  // reads the settle wait gives at most
constexpr uint8_t JOY_FRACTION_BITS = 4;      // scale factors are fixed point, 4 bits
constexpr uint16_t JOY_FULL_SCALE = 16000;    // 1000 << JOY_FRACTION_BITS
constexpr int32_t JOY_FULL_RANGE = 1000;      // the position at a limit
constexpr int32_t JOY_WIDE_COUNT = 16384;     // counts from here scale by the span
constexpr uint8_t JOY_STICK_BIT = 0x01;       // JoyRead's stick, JoyCenter's mode
constexpr uint8_t JOY_AXIS_MASK = 0x03;       // JoyReadRaw's and JoySetLimit's axis
constexpr uint8_t JOY_CENTER_REST = 0;        // JoyCenter: the rest centre
constexpr uint8_t JOY_CENTER_MEAN = 1;        // JoyCenter: the midpoint of the limits

// --- State (static; the values below are those at program load).

struct PadixState {
    uint8_t axisMask = 0;                         // bits 0-3: the axes the last JoyInit found
    uint16_t center[JOY_AXES] = {};               // the centre in use (a count)
    uint16_t restCenter[JOY_AXES] = {};           // the count JoyInit measured at rest
    uint16_t nearLimit[JOY_AXES] = {1, 1, 1, 1};  // counts at or below read as this count
    uint16_t farLimit[JOY_AXES] = {};             // counts at or above, and time-outs, read as this
    uint16_t scaleLow[JOY_AXES] = {};             // factor for counts at or below the centre
    uint16_t scaleHigh[JOY_AXES] = {};            // factor for counts above the centre
    volatile uint8_t buttonLatch = JOY_LATCH_IDLE;  // tick handler clears a seen press
    pc::FarPtr oldTickVector;                       // vector 1Ch before JoyInit; segment 0: none
};
extern PadixState padixState;

// --- Calls.

// Detects the axes (each timed once, with the stick at rest) and sets each present one up
// for the symmetric range: centre = rest count, far limit = twice it, both factors 16000 /
// rest count. Installs the tick handler on vector 1Ch the first time it finds an axis.
// Returns axisMask (0-15); 0: no game port or no stick.
uint16_t JoyInit();
// Puts vector 1Ch back if the handler is installed; otherwise does nothing.
void JoyTerm();
// Positions of stick bit 0 of `stick` (0 = A, 1 = B): X into *x, Y into *y, each axis timed
// with its own firing; an absent axis gives 0. Both are always written.
void JoyRead(uint8_t stick, int16_t* x, int16_t* y);
// The count of axis bits 0-1 of `axis`, unscaled; 0 if absent or timed out.
uint16_t JoyReadRaw(uint8_t axis);
// Takes `count` as the limit on its side of the centre of axis bits 0-1 of `axis` (at or
// above the centre: the far limit; below it: the near limit) and its factor. Returns 0, or
// non-zero when the axis is absent (nothing changed).
uint16_t JoySetLimit(uint8_t axis, uint16_t count);
// Bit 0 of `mode`: 0 = the rest centres, 1 = the midpoints of the limits (rounded up), for
// every present axis; both factors follow. The limits stay.
void JoyCenter(uint8_t mode);
// Bits 0-3: buttons A1, A2, B1, B2 pressed now; bits 4-7: the same buttons seen pressed at a
// clock tick since the previous call. 1 = pressed.
uint8_t JoyButtons();

// --- Inside the library (declared for its tests).

// Fires the one-shots and returns the count of the axis whose port bit is `bit` (0 on
// time-out). The count runs with interrupts disabled; then, with interrupts enabled, it
// waits (at most 32767 reads) until every axis of axisMask has finished.
uint16_t JoyTimeAxis(uint8_t bit);
// Position of present axis `axis` for count `count` (0: timed out).
int16_t JoyScale(uint8_t axis, uint16_t count);
// 16000 / span rounded to nearest (a remainder of half the span or more rounds up); 0 for
// span 0.
uint16_t JoyScaleFactor(uint16_t span);
// Vector 1Ch: chains the previous handler first, then ANDs the port into buttonLatch.
void JoyTickHandler();
