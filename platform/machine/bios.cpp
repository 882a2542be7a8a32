#include "platform/machine/bios.h"

#include <array>

#include "platform/devices/game_port.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace pc::bios {

namespace {
constexpr uint16_t INSERT_KEY = 0x5200;  // scan code 52h, no character
}

void timerTick() {
    uint32_t ticks = peekd(BDA_SEG, BDA_TICKS) + 1;
    if (ticks >= Machine::TICKS_PER_DAY) {
        ticks = 0;
        pokeb(BDA_SEG, BDA_MIDNIGHT, 1);
    }
    poked(BDA_SEG, BDA_TICKS, ticks);
    Machine::current().softwareInterrupt(VEC_USER_TICK);
    outb(PIC_CMD, PIC_EOI);
}

void iret() {}

namespace {
uint16_t nextSlot(uint16_t slot) {
    slot = static_cast<uint16_t>(slot + 2);
    return slot >= BDA_KBD_BUFFER_END ? BDA_KBD_BUFFER : slot;
}

// Appends a key to the buffer; false when it is full.
bool storeKey(uint16_t code) {
    const uint16_t tail = peekw(BDA_SEG, BDA_KBD_TAIL);
    const uint16_t next = nextSlot(tail);
    if (next == peekw(BDA_SEG, BDA_KBD_HEAD)) return false;
    pokew(BDA_SEG, tail, code);
    pokew(BDA_SEG, BDA_KBD_TAIL, next);
    return true;
}
}  // namespace

void keyboardIrq() {
    // The controller's request stays latched at the interrupt controller: when a program read
    // the data port itself while interrupts were disabled, the byte is gone and the data port
    // would only repeat it. Nothing to store then.
    if (!(inb(KBD_STATUS) & Keyboard8042::STS_OBF)) {
        outb(PIC_CMD, PIC_EOI);
        return;
    }
    inb(KBD_DATA);  // takes the byte, frees the controller's output buffer for the next key
    Machine& machine = Machine::current();
    const KeyStroke stroke = machine.keyboard().lastStroke();
    if (stroke.kind == KeyStroke::Kind::CtrlBreak) {
        // As the PC BIOS: what was typed before the break is thrown away.
        pokew(BDA_SEG, BDA_KBD_HEAD, BDA_KBD_BUFFER);
        pokew(BDA_SEG, BDA_KBD_TAIL, BDA_KBD_BUFFER);
        pokeb(BDA_SEG, BDA_BREAK_FLAG, BREAK_FLAG_SET);
        machine.softwareInterrupt(VEC_CTRL_BREAK);
        storeKey(0x0000);
    } else {
        if (stroke.code == INSERT_KEY) {
            pokeb(BDA_SEG, BDA_KBD_FLAGS, peekb(BDA_SEG, BDA_KBD_FLAGS) ^ KBD_FLAG_INSERT);
        }
        if (!storeKey(stroke.code)) machine.beep();
    }
    outb(PIC_CMD, PIC_EOI);
}

void initKeyboardData(Machine& machine) {
    auto word = [&machine](uint16_t offset, uint16_t value) {
        machine.write8(Machine::linear(BDA_SEG, offset), value & 0xFF);
        machine.write8(Machine::linear(BDA_SEG, offset) + 1, value >> 8);
    };
    word(BDA_KBD_HEAD, BDA_KBD_BUFFER);
    word(BDA_KBD_TAIL, BDA_KBD_BUFFER);
    word(BDA_KBD_START, BDA_KBD_BUFFER);
    word(BDA_KBD_END, BDA_KBD_BUFFER_END);
    machine.write8(Machine::linear(BDA_SEG, BDA_KBD_FLAGS), 0);
}

namespace {
void unsupported(Regs& regs) {
    regs.setAh(SYS_UNSUPPORTED);
    regs.setCarry(true);
}
}  // namespace

void systemServices() {
    Regs& regs = Machine::current().registers();
    switch (regs.ah()) {
        case SYS_FN_JOYSTICK:
            joystickService(regs);
            break;
        default:
            unsupported(regs);
            break;
    }
}

static_assert(JOY_TIMEOUT_READS * USEC > GamePort::oneShotLength(JOY_LONGEST_OHMS),
              "the BIOS wait must outlast the one-shot of every resistance a stick may set");
static_assert((JOY_TIMEOUT_READS + JOY_READS_PER_UNIT / 2) / JOY_READS_PER_UNIT <= 0xFFFF);

void joystickService(Regs& regs) {
    if ((peekw(BDA_SEG, BDA_EQUIPMENT) & EQUIP_GAME_PORT) == 0) {
        unsupported(regs);
        return;
    }
    switch (regs.dx) {
        case SYS_JOY_BUTTONS:
            regs.setAl(inb(GAME_PORT) & JOY_BUTTON_BITS);
            regs.setCarry(false);
            break;
        case SYS_JOY_POSITIONS: {
            // One firing times all four axes: each count is the number of reads up to the
            // first that shows its bit at 0. The loop runs with interrupts disabled (as the
            // INT left them), so the clock tick that falls inside it waits until the return.
            // Reads that would answer as the last one did (no one-shot ends meanwhile) are
            // taken as one run: the same reads at the same times, no count can end in them.
            std::array<unsigned, 4> counts{};
            uint8_t running = JOY_AXIS_BITS;
            Machine& machine = Machine::current();
            outb(GAME_PORT, 0);
            for (unsigned n = 1; n <= JOY_TIMEOUT_READS && running; ++n) {
                const uint8_t value = inb(GAME_PORT);
                const uint8_t still = value & running;
                for (int axis = 0; axis < 4; ++axis) {
                    if ((running & ~still) & (1u << axis)) counts[axis] = n;
                }
                running = still;
                if (running) n += machine.takeSteadyReads(GAME_PORT, value, JOY_TIMEOUT_READS - n);
            }
            const auto units = [&](int axis) {
                return static_cast<uint16_t>((counts[axis] + JOY_READS_PER_UNIT / 2) /
                                             JOY_READS_PER_UNIT);
            };
            regs.ax = units(0);
            regs.bx = units(1);
            regs.cx = units(2);
            regs.dx = units(3);
            regs.setCarry(false);
            break;
        }
        default:
            unsupported(regs);
            break;
    }
}

void unexpectedIrq() {
    outb(PIC_CMD, PIC_EOI);
}

}  // namespace pc::bios
