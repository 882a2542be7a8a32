// The PC/AT keyboard controller (an 8042) with its keyboard, as far as the BIOS and the
// programs use it.
//
// Offsets (the machine maps the controller at 0x60-0x64; 0x61 belongs to the system port):
//   0 = data port 0x60: read the output buffer (clears OBF); writes to the keyboard are
//       accepted and ignored (LEDs, typematic rate);
//   4 = status port 0x64 on read, command port on write.
// The controller raises IRQ 1 while a byte waits in its output buffer and the command byte
// enables the keyboard interrupt. The next key moves into the output buffer only after the
// byte before it was read (and a key's transfer time later), so keys that nobody takes (IRQ
// 1 masked) wait in the keyboard's queue and come out in order once they are taken.
//
// Keys arrive from the host already decoded: a host terminal knows which character a key
// gives, so a stroke carries its BIOS key code and the output buffer shows its make scan
// code. The BIOS keyboard handler reads the data port, as on a PC, and then takes the code
// of the stroke behind that byte (lastStroke()) instead of working it out from shift-state
// tables. Break codes and the shift keys' own strokes are not modelled.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "platform/machine/clock.h"
#include "platform/machine/io_bus.h"

namespace pc {

struct KeyStroke {
    enum class Kind : uint8_t { Key, CtrlBreak };
    uint16_t code = 0;  // BIOS key code: scan code high, character low
    Kind kind = Kind::Key;
    friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

class Keyboard8042 : public IoDevice {
  public:
    static constexpr uint16_t DATA = 0;
    static constexpr uint16_t STATUS = 4;  // read; a write is a command
    static constexpr uint16_t COMMAND = 4;

    // Status register.
    static constexpr uint8_t STS_OBF = 0x01;  // output buffer full
    static constexpr uint8_t STS_IBF =
        0x02;  // input buffer full (never: writes take effect at once)
    static constexpr uint8_t STS_SYS = 0x04;  // system flag: self-test passed
    static constexpr uint8_t STS_CMD = 0x08;  // last write went to the command port
    static constexpr uint8_t STS_INH = 0x10;  // 1 = keyboard not inhibited
    // Controller commands.
    static constexpr uint8_t CMD_READ_CCB = 0x20;   // command byte to the output buffer
    static constexpr uint8_t CMD_WRITE_CCB = 0x60;  // next data write is the command byte
    static constexpr uint8_t CMD_DISABLE_KBD = 0xAD;
    static constexpr uint8_t CMD_ENABLE_KBD = 0xAE;
    // Controller command byte.
    static constexpr uint8_t CCB_INT = 0x01;  // IRQ 1 when the output buffer fills
    static constexpr uint8_t CCB_SYS = 0x04;
    static constexpr uint8_t CCB_DISABLE = 0x10;  // keyboard clock off: no keys come in
    static constexpr uint8_t CCB_XLAT = 0x40;     // scan code set 1 translation
    static constexpr uint8_t CCB_DEFAULT = CCB_INT | CCB_SYS | CCB_XLAT;

    // Scan code the output buffer shows for Ctrl-Break (the Break key's make code).
    static constexpr uint8_t SCAN_BREAK = 0x46;
    // Time for one key to travel from the keyboard to the controller (11 bits at ~11 kHz).
    static constexpr Nanos STROKE_TIME = 1 * MSEC;
    // Keys the keyboard holds while the controller does not take them; more are dropped.
    static constexpr std::size_t QUEUE_LIMIT = 256;

    explicit Keyboard8042(Clock& clock);

    // From the host side (on the machine thread): a key was struck. False when the queue is
    // full and the stroke was dropped.
    bool strike(KeyStroke stroke);
    bool strike(uint16_t code) { return strike(KeyStroke{code, KeyStroke::Kind::Key}); }
    // Strokes waiting behind the output buffer.
    std::size_t queued() const { return queue_.size(); }
    // Strokes struck and not yet read by the BIOS: those queued and the one in the output
    // buffer.
    std::size_t keysInside() const { return queue_.size() + (outputFull_ && outputIsKey_ ? 1 : 0); }

    // The stroke whose byte the data port gave last (what the BIOS handler translates).
    KeyStroke lastStroke() const { return lastRead_; }

    // IRQ 1 output.
    std::function<void(bool)> onIrq;

    uint8_t ioRead(uint16_t offset) override;
    void ioWrite(uint16_t offset, uint8_t value) override;
    // The status port changes only through events and writes; an empty data port as well.
    bool idleRead(uint16_t offset) const override {
        return offset == STATUS || (offset == DATA && !outputFull_);
    }

  private:
    void fillSoon(Nanos delay);
    void fill();
    void updateIrq();

    Clock& clock_;
    std::deque<KeyStroke> queue_;
    bool outputFull_ = false;
    uint8_t output_ = 0;
    bool outputIsKey_ = false;  // the output buffer holds a key (not a command's answer)
    KeyStroke outputStroke_;
    KeyStroke lastRead_;
    uint8_t commandByte_ = CCB_DEFAULT;
    bool enabled_ = true;  // commands 0xAD / 0xAE
    bool expectCcb_ = false;
    bool lastWriteCommand_ = false;
    EventId fillEvent_;
};

}  // namespace pc
