// The PC as the libraries see it: I/O ports, the interrupt flag, interrupt vectors, the BIOS
// data area and the heap. These are the only hardware services a library may use; it never
// includes a device or host header.
//
// Every call here is an instruction boundary of the simulated machine: it takes its cost in
// virtual time, runs the device events that fell due and, while interrupts are enabled,
// delivers pending interrupts before it returns. A loop that only polls (the tick count, the
// interrupt flag, a register that does not change) is recognised and skipped forward to the
// next device event, so waiting costs no host time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// A real-mode far pointer as it sits in the interrupt vector table: offset, then segment.
// A segment of 0 means "nothing installed" to the libraries that save vectors.
struct FarPtr {
    uint16_t offset = 0;
    uint16_t segment = 0;
    friend bool operator==(FarPtr, FarPtr) = default;
};

// An interrupt handler. It runs with interrupts disabled (unless it enables them) and its
// return is the interrupt return: the interrupt flag is restored to what it was.
using Isr = void (*)();

// --- I/O ports. Every access reaches the device and costs one bus cycle (about 1 us).
uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);
// A short I/O delay (one bus cycle that reaches no device), as between two writes to a chip.
void ioDelay();

// A polling loop: reads `port` while any bit of `mask` reads 1, at most `limit` reads, as
//     for (reads = 1; reads <= limit; ++reads) if ((inb(port) & mask) == 0) break;
// does: every read is one port access at its own instruction boundary, with the value and
// the virtual time that loop's read would have, so a count of reads measures time as the
// loop's does. Where the device's answer cannot change for a stretch and nothing else falls
// due, the machine takes that stretch of reads in one step. Gives the reads made (the one
// that showed the bits at 0 included) and the value of the last one ({0, 0} for limit 0).
struct PortPoll {
    uint32_t reads = 0;
    uint8_t value = 0;
};
PortPoll inbWhileSet(uint16_t port, uint8_t mask, uint32_t limit);

// --- The interrupt flag (cli / sti).
void disable();
void enable();
bool interruptsEnabled();

// --- Interrupt vectors: DOS int 21h functions 35h (get) and 25h (set). A set is one step
// that no interrupt splits.
FarPtr getVector(uint8_t number);
void setVector(uint8_t number, FarPtr handler);

// The address that, put in a vector, leads to `handler`. The same function always gets the
// same address.
FarPtr isrAddress(Isr handler);

// Calls the handler at `handler` as if by an interrupt: the flags are pushed and the handler
// is called far; its interrupt return pops the flags again. The interrupt flag is left as it
// is on entry (pushf + call far does not clear it).
void callIsr(FarPtr handler);

// --- Interrupt calls with registers: a program calls a BIOS service as "INT n" with a set of
// registers loaded, and reads the registers the service left. Only the carry flag of the
// flags word is modelled (the interrupt flag is the machine's own, restored by the service's
// return); the service sets or clears it to report failure or success.
constexpr uint16_t FLAG_CARRY = 0x0001;

struct Regs {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
    uint16_t si = 0;
    uint16_t di = 0;
    uint16_t flags = 0;

    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
    void setAh(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | v << 8); }
    void setAl(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
    bool carry() const { return (flags & FLAG_CARRY) != 0; }
    void setCarry(bool on) {
        flags = static_cast<uint16_t>(on ? flags | FLAG_CARRY : flags & ~FLAG_CARRY);
    }
};

// Raises software interrupt `number` with `regs` loaded (flags pushed, interrupt flag
// cleared, the vector called) and leaves in `regs` what the service returned. The service
// takes whatever virtual time its work takes.
void callInterrupt(uint8_t number, Regs& regs);

// --- Memory by segment:offset. Only the interrupt vector table and the BIOS data area
// (linear 0x000-0x5FF) exist; any other address is a fault of the calling code.
uint8_t peekb(uint16_t segment, uint16_t offset);
uint16_t peekw(uint16_t segment, uint16_t offset);
uint32_t peekd(uint16_t segment, uint16_t offset);
void pokeb(uint16_t segment, uint16_t offset, uint8_t value);
void pokew(uint16_t segment, uint16_t offset, uint16_t value);
void poked(uint16_t segment, uint16_t offset, uint32_t value);

// --- Heap blocks. memAlloc returns null when the heap cannot supply the block (budget
// exhausted or a failure injected by a test); memFree(nullptr) does nothing.
void* memAlloc(std::size_t bytes);
void memFree(void* block);

// --- Static state that goes with the machine.
// A library keeps its own state in statics, as a DOS program does, and a program run starts
// them at their initial values. A file that holds such state registers one function that
// puts it back to those values; the machine runs every registered function when it is torn
// down, after its last platform call: the function makes no platform call and frees no heap
// block (the heap has gone with the machine), it only forgets. A machine built next in the
// same process (the next test case) then finds every library as a new program run would.
// Register from a namespace-scope initialiser in the file that holds the state:
//     [[maybe_unused]] const bool resets = pc::resetWithMachine([] { openPorts = nullptr; });
// Returns true, for that initialiser.
using StaticReset = void (*)();
bool resetWithMachine(StaticReset reset);

// --- Ending the program with a status (what DOS int 21h function 4Ch does): the program's
// run unwinds, by the exception ProgramExit, to where the program was entered (its Run
// function, which returns the status to the program's entry), so that everything on the way
// is released in order.
struct ProgramExit {
    int status;
};
[[noreturn]] void exitProgram(int status);

// BIOS data area locations the libraries use.
constexpr uint16_t BDA_SEG = 0x0040;
constexpr uint16_t BDA_TICKS = 0x006C;      // 32-bit clock tick count since midnight
constexpr uint16_t BDA_MIDNIGHT = 0x0070;   // non-zero once the count has wrapped at midnight
constexpr uint16_t BDA_KBD_FLAGS = 0x0017;  // keyboard flags; bit 7 = Insert mode
constexpr uint8_t KBD_FLAG_INSERT = 0x80;
// The BIOS key buffer: 16 words at 0040:001E-003D used as a ring, head and tail as offsets
// into segment 0x40 (as the BIOS keeps them at 0040:0080 and 0040:0082). Head == tail means
// empty, so one word stays free and the ring holds 15 keys.
constexpr uint16_t BDA_KBD_HEAD = 0x001A;
constexpr uint16_t BDA_KBD_TAIL = 0x001C;
constexpr uint16_t BDA_KBD_BUFFER = 0x001E;
constexpr uint16_t BDA_KBD_BUFFER_END = 0x003E;  // one past the last word
constexpr uint16_t BDA_KBD_START = 0x0080;
constexpr uint16_t BDA_KBD_END = 0x0082;
constexpr uint16_t BDA_BREAK_FLAG = 0x0071;  // bit 7 set by Ctrl-Break
constexpr uint8_t BREAK_FLAG_SET = 0x80;

// Keyboard controller ports.
constexpr uint16_t KBD_DATA = 0x60;
constexpr uint16_t KBD_STATUS = 0x64;

// Interrupt controller (master 8259) ports and commands as the libraries write them.
constexpr uint16_t PIC_CMD = 0x20;          // command port: end of interrupt
constexpr uint16_t PIC_MASK = 0x21;         // interrupt mask register
constexpr uint8_t PIC_EOI = 0x20;           // non-specific end of interrupt
constexpr uint8_t PIC_EOI_SPECIFIC = 0x60;  // OR the level: specific end of interrupt

// Interval timer ports.
constexpr uint16_t PIT_CH0 = 0x40;
constexpr uint16_t PIT_CH2 = 0x42;
constexpr uint16_t PIT_MODE = 0x43;
constexpr uint32_t PIT_CLOCK_HZ = 1193182;

// System control port: speaker gate (bit 0) and speaker data (bit 1).
constexpr uint16_t SYS_PORT = 0x61;

// Vector numbers.
constexpr uint8_t VEC_TIMER = 0x08;       // IRQ 0
constexpr uint8_t VEC_KEYBOARD = 0x09;    // IRQ 1
constexpr uint8_t VEC_CTRL_BREAK = 0x1B;  // called by the BIOS keyboard handler on Ctrl-Break
constexpr uint8_t VEC_USER_TICK = 0x1C;   // called by the BIOS timer handler every tick
constexpr uint8_t VEC_IRQ_BASE = 0x08;    // vector of IRQ n is VEC_IRQ_BASE + n
constexpr uint8_t VEC_SYSTEM = 0x15;      // BIOS system services (AH = function)

// BIOS system services (int 15h): the function in AH, and the answer of a function this
// BIOS does not have (carry set, AH = 86h).
constexpr uint8_t SYS_FN_JOYSTICK = 0x84;  // DX = 0: buttons in AL bits 4-7; DX = 1: positions
constexpr uint16_t SYS_JOY_BUTTONS = 0;
constexpr uint16_t SYS_JOY_POSITIONS = 1;
constexpr uint8_t SYS_UNSUPPORTED = 0x86;

// Game port: a write fires the four one-shots; a read gives bits 0-3 = axis one-shot still
// running (A-X, A-Y, B-X, B-Y), bits 4-7 = buttons (A1, A2, B1, B2), 0 while pressed.
constexpr uint16_t GAME_PORT = 0x201;

}  // namespace pc
