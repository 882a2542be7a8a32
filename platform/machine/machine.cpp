#include "platform/machine/machine.h"

#include <algorithm>
#include <ctime>

#include "platform/machine/bios.h"
#include "platform/machine/fault.h"

namespace pc {

Machine* Machine::current_ = nullptr;

namespace {
constexpr uint16_t PIC_BASE = 0x20;
constexpr uint16_t PIT_BASE = 0x40;
constexpr uint16_t SYSTEM_PORT = 0x61;
constexpr uint16_t KEYBOARD_BASE = 0x60;  // data 0x60, status/command 0x64
constexpr uint16_t KEYBOARD_PORTS = 5;
// Headless: how often (virtual) watched host descriptors are looked at.
constexpr Nanos HEADLESS_POLL = 1 * MSEC;
constexpr uint8_t IRQ0 = 0;
constexpr uint8_t IRQ1 = 1;
// The BIOS's clock: counter 0, both bytes, mode 3 (square wave), period 65536 (18.2 Hz).
constexpr uint16_t TIMER_COUNTER = 0;
constexpr uint8_t TIMER_CONTROL = TIMER_COUNTER << Pit8254::CW_SC_SHIFT |
                                  Pit8254::RW_BOTH << Pit8254::CW_RW_SHIFT |
                                  Pit8254::MODE_SQUARE << Pit8254::CW_M_SHIFT;
// Addresses given to the program's handlers are this far apart in its code segment.
constexpr uint16_t PROGRAM_HANDLER_SPACING = 0x10;

uint32_t hostTicksSinceMidnight() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    const int64_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return static_cast<uint32_t>(seconds * PIT_HZ / 65536);
}
}  // namespace

Machine::Machine(const MachineOptions& options)
    : options_(options),
      pit_(clock_),
      systemPort_(clock_, pit_),
      keyboard_(clock_),
      pacer_(clock_, host_, options.realtime) {
    if (current_) machineFault("a second machine in one process");
    current_ = this;
    host_.setDoor(&door_);

    bus_.map(PIC_BASE, 2, pic_);
    bus_.map(PIT_BASE, 4, pit_);
    // The keyboard controller decodes 0x60-0x64; the system port at 0x61 sits between.
    bus_.map(KEYBOARD_BASE, KEYBOARD_PORTS, keyboard_);
    bus_.map(SYSTEM_PORT, 1, systemPort_);
    pit_.onOut0 = [pin = irqPin(IRQ0)](bool level) mutable { pin.set(level); };
    pit_.onChannel2Change = [this] { systemPort_.channel2Changed(); };
    keyboard_.onIrq = [pin = irqPin(IRQ1)](bool level) mutable { pin.set(level); };

    installBios();
}

namespace {
// The libraries' resets of their static state (resetWithMachine); built on first use, so
// that registering from another file's static initialiser is safe.
std::vector<StaticReset>& staticResets() {
    static std::vector<StaticReset> resets;
    return resets;
}
}  // namespace

bool resetWithMachine(StaticReset reset) {
    staticResets().push_back(reset);
    return true;
}

Machine::~Machine() {
    devices_.clear();
    current_ = nullptr;
    // With no machine current, a reset that made a platform call would stop the process
    // with a machine fault instead of touching what is being destroyed.
    for (StaticReset reset : staticResets()) reset();
}

void Machine::installBios() {
    // Power-on state as the BIOS leaves it for DOS: PIC at vector 8 with the boot mask, the
    // timer at 18.2 Hz in mode 3, every vector leading somewhere harmless.
    pic_.ioWrite(Pic8259::COMMAND, Pic8259::ICW1_INIT | Pic8259::ICW1_SNGL | Pic8259::ICW1_IC4);
    pic_.ioWrite(Pic8259::DATA, Pic8259::DEFAULT_VECTOR_BASE);
    pic_.ioWrite(Pic8259::DATA, Pic8259::ICW4_8086);
    pic_.ioWrite(Pic8259::DATA, BOOT_PIC_MASK);

    const FarPtr iret{BIOS_IRET_OFF, BIOS_SEG};
    const FarPtr timer{BIOS_TIMER_OFF, BIOS_SEG};
    const FarPtr unexpected{BIOS_UNEXPECTED_OFF, BIOS_SEG};
    const FarPtr keyboard{BIOS_KEYBOARD_OFF, BIOS_SEG};
    const FarPtr system{BIOS_SYSTEM_OFF, BIOS_SEG};
    registerHandler(iret, &bios::iret);
    registerHandler(timer, &bios::timerTick);
    registerHandler(unexpected, &bios::unexpectedIrq);
    registerHandler(keyboard, &bios::keyboardIrq);
    registerHandler(system, &bios::systemServices);
    for (int v = 0; v < 256; ++v) setVector(static_cast<uint8_t>(v), iret);
    for (int irq = 1; irq < 8; ++irq)
        setVector(static_cast<uint8_t>(VEC_IRQ_BASE + irq), unexpected);
    setVector(VEC_TIMER, timer);
    setVector(VEC_KEYBOARD, keyboard);
    setVector(VEC_SYSTEM, system);
    bios::initKeyboardData(*this);

    uint32_t ticks = options_.startTicks.value_or(options_.realtime ? hostTicksSinceMidnight() : 0);
    ticks %= TICKS_PER_DAY;
    for (int i = 0; i < 4; ++i) {
        write8(linear(BDA_SEG, BDA_TICKS) + i, static_cast<uint8_t>(ticks >> (8 * i)));
    }

    pit_.ioWrite(Pit8254::CONTROL, TIMER_CONTROL);
    pit_.ioWrite(TIMER_COUNTER, 0);  // count 0 is 65536: low byte, then high byte
    pit_.ioWrite(TIMER_COUNTER, 0);
}

// --- IRQ lines

IrqPin Machine::irqPin(int irq) {
    if (irq < 0 || irq > 7) machineFault("IRQ line out of range");
    const uint32_t bit = 1u << (linePins_[irq]++ % 32);
    return IrqPin(this, irq, bit);
}

// --- CPU

FarPtr Machine::vector(uint8_t number) const {
    const uint32_t at = static_cast<uint32_t>(number) * 4;
    return FarPtr{read16(at), read16(at + 2)};
}

void Machine::setVector(uint8_t number, FarPtr address) {
    const uint32_t at = static_cast<uint32_t>(number) * 4;
    write8(at, address.offset & 0xFF);
    write8(at + 1, address.offset >> 8);
    write8(at + 2, address.segment & 0xFF);
    write8(at + 3, address.segment >> 8);
}

void Machine::registerHandler(FarPtr address, Isr handler) {
    handlers_[static_cast<uint32_t>(address.segment) << 16 | address.offset] = handler;
    vectorCode_.fill(VectorCode{});
}

FarPtr Machine::programAddress(Isr handler) {
    auto it = programAddresses_.find(handler);
    if (it != programAddresses_.end()) return it->second;
    if (nextProgramOffset_ == 0) machineFault("program code segment full of handlers");
    const FarPtr address{nextProgramOffset_, PROGRAM_CODE_SEG};
    nextProgramOffset_ = static_cast<uint16_t>(nextProgramOffset_ + PROGRAM_HANDLER_SPACING);
    programAddresses_.emplace(handler, address);
    registerHandler(address, handler);
    return address;
}

Isr Machine::handlerAt(FarPtr address) const {
    auto it = handlers_.find(static_cast<uint32_t>(address.segment) << 16 | address.offset);
    if (it == handlers_.end()) {
        char what[64];
        std::snprintf(what, sizeof what, "call to %04X:%04X, where there is no code",
                      address.segment, address.offset);
        machineFault(what);
    }
    return it->second;
}

namespace {
// The flags a handler's interrupt return pops, restored however the handler is left.
struct FlagsFrame {
    bool& flag;
    int& depth;
    bool saved;
    FlagsFrame(bool& f, int& d, bool clearIf) : flag(f), depth(d), saved(f) {
        ++depth;
        if (clearIf) flag = false;
    }
    ~FlagsFrame() {
        flag = saved;
        --depth;
    }
};
}  // namespace

void Machine::callHandler(FarPtr address) {
    clock_.noteActivity();
    FlagsFrame frame(if_, depth_, false);
    invoke(address);
}

void Machine::softwareInterrupt(uint8_t number) {
    clock_.noteActivity();
    FlagsFrame frame(if_, depth_, true);
    invoke(vector(number));
}

void Machine::softwareInterrupt(uint8_t number, Regs& regs) {
    // Whatever the called code does to the registers stays inside this call; the caller's
    // own set (an interrupted service) comes back afterwards.
    struct Loaded {
        Regs& cpu;
        Regs saved;
        Loaded(Regs& c, const Regs& in) : cpu(c), saved(c) { cpu = in; }
        ~Loaded() { cpu = saved; }
    } loaded(regs_, regs);
    softwareInterrupt(number);
    regs = regs_;
}

void Machine::dispatchVector(uint8_t number) {
    FlagsFrame frame(if_, depth_, true);
    const FarPtr address = vector(number);
    VectorCode& code = vectorCode_[number];
    if (!code.handler || !(code.address == address)) {
        code = VectorCode{address, handlerAt(address)};
    }
    code.handler();
}

void Machine::deliverInterrupts() {
    while (if_ && pic_.interruptRequested()) {
        const uint8_t number = pic_.acknowledge();
        clock_.noteActivity();
        dispatchVector(number);
    }
}

// --- Memory

uint32_t Machine::biosTicks() const {
    const uint32_t at = linear(BDA_SEG, BDA_TICKS);
    return read32(at);
}

// --- Time

// The program has made a long run of calls that changed nothing: it is waiting. Nothing it
// can observe changes before the next event, so time moves straight there.
void Machine::skipIdle() {
    quietRun_ = 0;
    const uint64_t before = clock_.activity();
    // Events that change nothing the program can read (a presenter's frame, a host wake-up
    // that brought nothing) do not end the wait: the machine skips on past them, so that the
    // program's own timeline does not depend on them. A replay, without them, waits alike.
    do {
        const Nanos target = clock_.nextDeadline();
        if (options_.realtime) {
            hostGate_ = pacer_.waitUntil(target);
        } else {
            if (host_.hasWatches()) host_.dispatch(0);
            if (target == NEVER && clock_.nextDeadline() == NEVER) {
                machineFault("the program waits, but nothing is scheduled that could end the wait");
            }
            clock_.advanceTo(clock_.nextDeadline());
        }
    } while (clock_.activity() == before && !host_.hasPosted());
    quietMark_ = clock_.activity();
    // What ran changed nothing the program can read: it is still in the same wait, and its
    // next quiet call skips on.
    if (quietMark_ == before && options_.idleCallsBeforeSkip > 0) {
        quietRun_ = options_.idleCallsBeforeSkip - 1;
    }
}

uint32_t Machine::takeSteadyReads(uint16_t port, uint8_t value, uint32_t most) {
    const Nanos cost = options_.portCost;
    if (most == 0 || cost <= 0 || host_.hasPosted() || door_.recording() ||
        (if_ && pic_.interruptRequested())) {
        return 0;
    }
    const SteadyRead steady = bus_.steadyRead(port);
    const Nanos now = clock_.now();
    if (steady.value != value || steady.until <= now) return 0;
    // The i-th read from now (i = 0, 1, ...) is made at now + i * cost and its boundary
    // moves the clock to now + (i + 1) * cost: the reads before the answer changes, whose
    // boundaries come before the first deadline.
    const Nanos due = std::min(hostGate_, clock_.nextDeadline());
    const uint64_t answered = static_cast<uint64_t>(steady.until - now - 1) / cost + 1;
    const uint64_t plain = due > now ? static_cast<uint64_t>(due - now - 1) / cost : 0;
    const auto reads = static_cast<uint32_t>(std::min<uint64_t>({most, answered, plain}));
    if (reads == 0) return 0;
    clock_.advanceTo(now + static_cast<Nanos>(reads) * cost);
    // Each read notes activity and ends any run of quiet calls; only that it moved counts.
    clock_.noteActivity();
    quietRun_ = 0;
    quietMark_ = clock_.activity();
    return reads;
}

void Machine::busyBoundary(Nanos cost, bool quiet) {
    door_.step();
    clock_.advanceBy(cost);
    if (clock_.now() >= hostGate_) hostCheck();
    if (host_.hasPosted()) host_.runReady();
    countQuiet(quiet);
    if (if_ && pic_.interruptRequested()) deliverInterrupts();
}

// Runs whenever the virtual clock passes hostGate_: headless, a look at the watched
// descriptors; in real time, pacing against the wall clock.
void Machine::hostCheck() {
    const Nanos now = clock_.now();
    if (!options_.realtime) {
        if (host_.hasWatches()) host_.dispatch(0);
        hostGate_ = now + HEADLESS_POLL;
        return;
    }
    hostGate_ = pacer_.keepPace();
}

void Machine::idleUntil(Nanos until) {
    door_.step();
    // A request raised from outside an instruction boundary (a test driving a device's
    // inputs) is taken as soon as the program waits, not after the first stretch of waiting.
    deliverInterrupts();
    while (clock_.now() < until) {
        const Nanos next = std::min(clock_.nextDeadline(), until);
        if (options_.realtime) {
            hostGate_ = pacer_.waitUntil(next);
        } else {
            if (host_.hasWatches()) host_.dispatch(0);
            clock_.advanceTo(next);
        }
        deliverInterrupts();
    }
    clock_.runDue();
    deliverInterrupts();
}

void Machine::stopAt(Nanos at) {
    clock_.cancel(stopEvent_);
    stopEvent_ = clock_.schedule(at, [this] {
        // Every later boundary throws as well, so a program that catches nothing cannot go on.
        stopEvent_ = clock_.scheduleIn(0, [] { throw MachineStopped(); });
        throw MachineStopped();
    });
}

}  // namespace pc
