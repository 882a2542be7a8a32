// The simulated PC: one virtual clock, the CPU's interrupt flag and interrupt delivery, the
// I/O bus with the motherboard chips (8259 PIC, 8254 PIT, system port 0x61, keyboard
// controller 0x60/0x64), low memory (the
// interrupt vector table and the BIOS data area), the BIOS's own handlers and the heap.
//
// There is one machine per process; the platform API (platform/pc.h) reaches it through
// Machine::current(). Cards that later parts add (UARTs, keyboard, game port) are plugged in
// with addDevice() and mapped on the bus.
//
// Two ways to run:
//  - headless (tests, benchmarks): virtual time runs as fast as the host can compute it and
//    never sleeps, so runs are deterministic;
//  - real time (the programs): the same model paced to the wall clock. The virtual clock is
//    never ahead of the wall clock; an idle program waits on the host's descriptors until the
//    next device event is due, so it costs almost no CPU.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/devices/keyboard.h"
#include "platform/devices/pic_8259.h"
#include "platform/devices/pit_8254.h"
#include "platform/devices/system_port.h"
#include "platform/machine/clock.h"
#include "platform/machine/fault.h"
#include "platform/machine/heap.h"
#include "platform/machine/host_io.h"
#include "platform/machine/input_door.h"
#include "platform/machine/io_bus.h"
#include "platform/machine/key_feed.h"
#include "platform/machine/pacing.h"
#include "platform/pc.h"

namespace pc {

struct MachineOptions {
    bool realtime = false;
    // BIOS tick count at power-on. Unset: the host's time of day in real time, 0 headless.
    std::optional<uint32_t> startTicks;
    // Cost of one port access (an ISA bus cycle) and of any other platform call.
    Nanos portCost = 1 * USEC;
    Nanos callCost = 100;
    // Platform calls in a row that change nothing before the machine skips to the next event.
    unsigned idleCallsBeforeSkip = 16;
};

// Thrown out of a platform call when a test's time limit (Machine::stopAt) is reached, so
// that a program's endless main loop hands control back to the test.
struct MachineStopped : std::runtime_error {
    MachineStopped() : std::runtime_error("machine stopped at its time limit") {}
};

class Machine;

// One device output wired to a board IRQ line. Several outputs may share a line; the line is
// high while any of them drives it high.
class IrqPin {
  public:
    IrqPin() = default;
    // Inline, with the line's way to the interrupt controller: a serial port's interrupt
    // rises and falls thousands of times a second.
    void set(bool level);
    bool level() const { return level_; }
    int irq() const { return irq_; }

  private:
    friend class Machine;
    IrqPin(Machine* m, int irq, uint32_t bit) : machine_(m), irq_(irq), bit_(bit) {}
    Machine* machine_ = nullptr;
    int irq_ = 0;
    uint32_t bit_ = 0;
    bool level_ = false;
};

class Machine {
  public:
    // BIOS segment and the offsets of its handlers (those of an IBM PC/AT ROM).
    static constexpr uint16_t BIOS_SEG = 0xF000;
    static constexpr uint16_t BIOS_TIMER_OFF = 0xFEA5;
    static constexpr uint16_t BIOS_IRET_OFF = 0xFF53;
    static constexpr uint16_t BIOS_UNEXPECTED_OFF = 0xFF23;
    static constexpr uint16_t BIOS_KEYBOARD_OFF = 0xE987;
    static constexpr uint16_t BIOS_SYSTEM_OFF = 0xF859;
    // Segment in which the program's own handlers get their addresses.
    static constexpr uint16_t PROGRAM_CODE_SEG = 0x1000;
    // Linear size of low memory: vector table 0x000-0x3FF, BIOS data 0x400-0x4FF, DOS 0x500-.
    static constexpr uint32_t LOW_MEMORY_SIZE = 0x600;
    // The BIOS programs the PIC with these interrupts masked: IRQ 3, 4, 5 and 7.
    static constexpr uint8_t BOOT_PIC_MASK = 0xB8;
    // BIOS tick count at midnight: the count wraps to 0 and the midnight flag is set.
    static constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

    explicit Machine(const MachineOptions& options = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    static Machine& current() {
        if (!current_) [[unlikely]]
            machineFault("platform call with no machine");
        return *current_;
    }
    static bool exists() { return current_ != nullptr; }

    const MachineOptions& options() const { return options_; }
    bool realtime() const { return options_.realtime; }

    Clock& clock() { return clock_; }
    Nanos now() const { return clock_.now(); }
    IoBus& bus() { return bus_; }
    Pic8259& pic() { return pic_; }
    Pit8254& pit() { return pit_; }
    SystemPort& systemPort() { return systemPort_; }
    Keyboard8042& keyboard() { return keyboard_; }
    // Where the host's keys enter the keyboard (platform/host/key_source.h).
    KeyFeed& keyFeed() { return keyFeed_; }
    Heap& heap() { return heap_; }
    HostIo& host() { return host_; }
    // Real-time pacing and the virtual-to-wall mapping (inactive headless).
    Pacer& pacer() { return pacer_; }
    // Where host input enters, at the virtual time its wall time maps to.
    InputDoor& inputDoor() { return door_; }

    // Plugs a card into the machine; it lives as long as the machine.
    template <class D, class... Args>
    D& addDevice(Args&&... args) {
        auto device = std::make_unique<D>(std::forward<Args>(args)...);
        D& ref = *device;
        devices_.push_back(std::move(device));
        return ref;
    }

    // A new output on board IRQ line `irq` (0-7).
    IrqPin irqPin(int irq);

    // --- CPU.
    bool interruptFlag() const { return if_; }
    void setInterruptFlag(bool on) { if_ = on; }
    // How many interrupt handlers are running (nested) right now.
    int handlerDepth() const { return depth_; }
    // Vector table entries, read and written as the CPU sees them.
    FarPtr vector(uint8_t number) const;
    void setVector(uint8_t number, FarPtr address);
    // Gives a host function an address in the program's code segment (stable per function).
    FarPtr programAddress(Isr handler);
    // Runs the code at `address` as the target of a far call whose caller pushed the flags:
    // the flags (the interrupt flag) are restored on return.
    void callHandler(FarPtr address);
    // The INT instruction: flags pushed, interrupt flag cleared, vector called.
    void softwareInterrupt(uint8_t number);
    // The same with the general registers loaded from `regs`; on return `regs` holds what the
    // called code left in them. Calls nest: each sees its own set.
    void softwareInterrupt(uint8_t number, Regs& regs);
    // The general registers of the running code, as a BIOS service reads and sets them.
    Regs& registers() { return regs_; }

    // --- Low memory by linear address (segment * 16 + offset).
    uint8_t read8(uint32_t linear) const {
        if (linear >= LOW_MEMORY_SIZE) [[unlikely]]
            machineFault("read of memory outside the vector table and BIOS data");
        return lowMemory_[linear];
    }
    // Little-endian words and double words, as the CPU reads them.
    uint16_t read16(uint32_t linear) const {
        if (linear + 1 >= LOW_MEMORY_SIZE) [[unlikely]]
            machineFault("read of memory outside the vector table and BIOS data");
        return static_cast<uint16_t>(lowMemory_[linear] | lowMemory_[linear + 1] << 8);
    }
    uint32_t read32(uint32_t linear) const {
        if (linear + 3 >= LOW_MEMORY_SIZE) [[unlikely]]
            machineFault("read of memory outside the vector table and BIOS data");
        return lowMemory_[linear] | lowMemory_[linear + 1] << 8 | lowMemory_[linear + 2] << 16 |
               static_cast<uint32_t>(lowMemory_[linear + 3]) << 24;
    }
    void write8(uint32_t linear, uint8_t value) {
        if (linear >= LOW_MEMORY_SIZE) [[unlikely]]
            machineFault("write to memory outside the vector table and BIOS data");
        lowMemory_[linear] = value;
        clock_.noteActivity();
    }
    static uint32_t linear(uint16_t segment, uint16_t offset) {
        return (static_cast<uint32_t>(segment) << 4) + offset;
    }
    uint32_t biosTicks() const;

    // --- The BIOS's beep (a key into a full key buffer). It is handed to whoever shows the
    // console (a bell), not sounded on the speaker, so that it cannot disturb a program that
    // drives the timer and the speaker itself.
    void setBeepHandler(std::function<void()> handler) { beep_ = std::move(handler); }
    void beep() {
        if (beep_) beep_();
    }

    // --- Time.
    // An instruction boundary: every platform call ends here. `quiet` calls (reads that change
    // nothing) in a long enough run let the machine skip to the next event. Inline: a program
    // that polls makes millions of these, and most of them find nothing to do.
    void boundary(Nanos cost, bool quiet) {
        const Nanos next = clock_.now() + cost;
        // Most boundaries find no event due, no look at the host to take, no posted work and
        // no recorder listening: only the time moves on. The rest is out of line.
        if (host_.hasPosted() || door_.recording() || next >= hostGate_ ||
            next >= clock_.nextDeadline()) [[unlikely]] {
            busyBoundary(cost, quiet);
            return;
        }
        clock_.advanceTo(next);
        countQuiet(quiet);
        if (if_ && pic_.interruptRequested()) [[unlikely]]
            deliverInterrupts();
    }
    // A program that polls `port` (pc::inbWhileSet) has just read `value` from it: takes, at
    // once, up to `most` further reads of it that would each answer `value` again
    // (IoDevice::steadyRead) and whose instruction boundaries would only move the clock (no
    // event or look at the host due, no posted work, no recorder, no interrupt to deliver),
    // leaving the machine as that many reads would. Returns how many it took.
    uint32_t takeSteadyReads(uint16_t port, uint8_t value, uint32_t most);
    // Lets time pass as a program that waits: events run, interrupts are delivered while the
    // interrupt flag is set, and in real time the host is waited on.
    void idleUntil(Nanos until);
    void idleFor(Nanos duration) { idleUntil(now() + duration); }
    // From the moment the clock reaches `at`, platform calls throw MachineStopped.
    void stopAt(Nanos at);
    void clearStop() { clock_.cancel(stopEvent_); }

  private:
    friend class IrqPin;
    void driveLine(int irq, uint32_t bit, bool level) {
        if (level) {
            lineDrivers_[irq] |= bit;
        } else {
            lineDrivers_[irq] &= ~bit;
        }
        clock_.noteActivity();
        pic_.setInput(irq, lineDrivers_[irq] != 0);
    }
    void deliverInterrupts();
    void dispatchVector(uint8_t number);
    void invoke(FarPtr address) { handlerAt(address)(); }
    Isr handlerAt(FarPtr address) const;
    void registerHandler(FarPtr address, Isr handler);
    void installBios();
    void skipIdle();
    void hostCheck();
    // The boundary with everything it may have to do: recorders hear of the step, events due
    // run, the host is looked at, posted work is taken in.
    [[gnu::noinline]] void busyBoundary(Nanos cost, bool quiet);
    // A quiet call extends the run of calls that changed nothing; a long enough run is a wait
    // the machine skips. Any other call ends the run.
    void countQuiet(bool quiet) {
        if (quiet && clock_.activity() == quietMark_) {
            if (++quietRun_ >= options_.idleCallsBeforeSkip) [[unlikely]]
                skipIdle();
        } else {
            quietRun_ = 0;
            quietMark_ = clock_.activity();
        }
    }

    static Machine* current_;

    MachineOptions options_;
    Clock clock_;
    IoBus bus_;
    Pic8259 pic_;
    Pit8254 pit_;
    SystemPort systemPort_;
    Keyboard8042 keyboard_;
    KeyFeed keyFeed_{*this};
    Heap heap_;
    HostIo host_;
    Pacer pacer_;
    InputDoor door_{clock_, pacer_};
    std::vector<std::unique_ptr<IoDevice>> devices_;

    std::array<uint8_t, LOW_MEMORY_SIZE> lowMemory_{};
    std::unordered_map<uint32_t, Isr> handlers_;        // address -> code
    std::unordered_map<Isr, FarPtr> programAddresses_;  // code -> address
    // Per vector, the code last found where it led: an interrupt's vector seldom changes
    // between interrupts, and a program's serial interrupts come thousands of times a second.
    struct VectorCode {
        FarPtr address;
        Isr handler = nullptr;  // none found yet (or a handler registered since)
    };
    std::array<VectorCode, 256> vectorCode_{};
    uint16_t nextProgramOffset_ = 0x0100;

    std::array<uint32_t, 8> lineDrivers_{};  // per IRQ line: bit set per output driving high
    std::array<uint32_t, 8> linePins_{};     // per IRQ line: outputs handed out

    bool if_ = true;
    int depth_ = 0;
    Regs regs_;

    // Idle-loop detection.
    uint64_t quietMark_ = 0;
    unsigned quietRun_ = 0;

    // Virtual time of the next look at the host: pacing (real time), host polling (headless).
    Nanos hostGate_ = 0;
    EventId stopEvent_;
    std::function<void()> beep_;
};

inline void IrqPin::set(bool level) {
    if (!machine_ || level == level_) return;
    level_ = level;
    machine_->driveLine(irq_, bit_, level);
}

}  // namespace pc
