// The RS-232 side of a serial port: what a UART puts on its connector and what whatever is
// plugged into that connector (nothing, a loopback plug, a null-modem cable to another port, a
// host bridge, a test's scripted partner) drives back.
//
// A SerialPort is the UART's connector. It owns its plug (a SerialLine) and tells it each
// character it has sent, when its DTR, RTS or break output changes and when its line format or
// divisor changes. The plug drives the port's receiver and its CTS, DSR, RI and DCD inputs.
// Everything runs on the machine thread, in virtual time: a character is reported when its
// last stop bit ends, and a character handed to receive() is one whose stop bit ends now.
//
// Between two ports that both catch up lazily (two UARTs on a null-modem cable, a UART with a
// loopback plug) characters travel ahead of their time instead: the sender tells each one,
// with the time its stop bit will end, as soon as that time is known (when it enters the
// transmitter), and withdraws what has not arrived when its transmitter changes course (line
// settings, break, loopback, a FIFO reset, another plug). The receiver works them in when it
// is next looked at, with the same effect as receive() at their own times.
//
// Received characters enter at the line rate. A far end that has bytes faster than the line
// (a host pty, a script) queues them in a LinePacer, which feeds them to the port one
// character time apart at the port's own settings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "platform/machine/clock.h"

namespace pc {

// The UART clock divided by 16: the bit rate of divisor 1.
constexpr uint32_t UART_BIT_CLOCK = 115200;

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };

// Line format and speed as a UART's line control register and divisor latch set them.
struct LineSettings {
    // Line control bits.
    static constexpr uint8_t WLS_MASK = 0x03;  // word length - 5
    static constexpr uint8_t STB = 0x04;       // 2 stop bits (1.5 with 5-bit words)
    static constexpr uint8_t PEN = 0x08;       // parity enable
    static constexpr uint8_t EPS = 0x10;       // even parity select
    static constexpr uint8_t STICK = 0x20;     // stick parity (EPS clear: mark, set: space)
    static constexpr uint8_t FORMAT_MASK = 0x3F;

    uint32_t divisor = 12;  // 1-65536 (a divisor latch of 0 counts as 65536)
    uint8_t format = 0x03;  // line control bits 0-5

    // From the divisor latch (0 = 65536) and the line control register.
    static LineSettings fromRegisters(uint16_t latch, uint8_t lcr);

    uint8_t dataBits() const { return static_cast<uint8_t>(5 + (format & WLS_MASK)); }
    uint8_t dataMask() const { return static_cast<uint8_t>((1u << dataBits()) - 1); }
    Parity parity() const;
    // Stop bits in half bits: 2 (one), 3 (one and a half, 5-bit words) or 4 (two).
    uint8_t stopHalfBits() const;
    // Start bit, data bits, parity bit and stop bits, in half bits.
    uint32_t halfBitsPerCharacter() const;
    double bitsPerSecond() const { return static_cast<double>(UART_BIT_CLOCK) / divisor; }
    // Time from the start bit's leading edge to the end of the last stop bit.
    Nanos characterTime() const;
    // The parity bit sent with `data` (meaningless when parity is None).
    bool parityBit(uint8_t data) const;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// One received character as the receiver decodes it. The condition bits sit where the line
// status register shows them.
struct LineChar {
    uint8_t data = 0;
    uint8_t conditions = 0;
    friend bool operator==(const LineChar&, const LineChar&) = default;
};
constexpr uint8_t LINE_PARITY_ERROR = 0x04;
constexpr uint8_t LINE_FRAMING_ERROR = 0x08;
constexpr uint8_t LINE_BREAK = 0x10;  // the line was held spacing for a whole character

// What a receiver set to `receiver` makes of a character sent with `sent`: the frame is
// sampled in the middle of each receiver bit. Matching settings give the data unchanged;
// a parity that does not match gives a parity error; a speed or length mismatch gives the
// garbled data and framing errors a real receiver would find.
LineChar frameMismatched(const LineSettings& sent, uint8_t data, const LineSettings& receiver);
inline LineChar frameAs(const LineSettings& sent, uint8_t data, const LineSettings& receiver) {
    if (sent == receiver) return LineChar{static_cast<uint8_t>(data & sent.dataMask()), 0};
    return frameMismatched(sent, data, receiver);
}

// The port's outputs as they appear on the connector.
struct ModemOutputs {
    bool dtr = false;
    bool rts = false;
    bool breakOn = false;  // transmit data held spacing
    friend bool operator==(const ModemOutputs&, const ModemOutputs&) = default;
};

// The port's inputs as the far end drives them. Nothing plugged in: all off.
struct ModemInputs {
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool dcd = false;
    friend bool operator==(const ModemInputs&, const ModemInputs&) = default;
};

class SerialPort;

// Whatever is plugged into a port. The port calls these on the machine thread; each has a
// default that ignores it.
class SerialLine {
  public:
    virtual ~SerialLine() = default;
    // A character has just left the port (its last stop bit ends now).
    virtual void transmitted(uint8_t data, const LineSettings& settings) {
        (void)data;
        (void)settings;
    }
    // A plug that takes characters ahead of their time: the port then tells each one with
    // transmittedAhead() instead of calling transmitted() when it ends.
    virtual bool takesAhead() const { return false; }
    // A character that will leave the port at `end` (not before now, and after every
    // character told before it).
    virtual void transmittedAhead(uint8_t data, const LineSettings& settings, Nanos end) {
        (void)data;
        (void)settings;
        (void)end;
    }
    // The characters told ahead that have not left by now will not leave (as told).
    virtual void withdrawAhead() {}
    // DTR, RTS or break changed; also called once when plugged in.
    virtual void outputsChanged(const ModemOutputs& outputs) { (void)outputs; }
    // Divisor or line format changed; also called once when plugged in.
    virtual void settingsChanged(const LineSettings& settings) { (void)settings; }
    // The port has taken this plug in (its inputs start off, settingsChanged() and
    // outputsChanged() have been told): from here the plug drives the port's inputs and
    // hands it characters. What a plug does toward the port before this (in its constructor,
    // while the old plug is still in) is undone by the change of plug.
    virtual void plugged() {}
    // The port is about to drop this plug (replaced or unplugged); the port still works. Not
    // called when the machine is switched off.
    virtual void unplugging() {}
};

// The connector of a UART.
class SerialPort {
  public:
    virtual ~SerialPort() = default;

    // --- What the far end sees.
    virtual Clock& clock() = 0;
    virtual LineSettings lineSettings() const = 0;
    // lineSettings().characterTime(), which a port may keep at hand.
    virtual Nanos characterTime() const { return lineSettings().characterTime(); }
    virtual ModemOutputs modemOutputs() const = 0;

    // --- What the far end drives.
    // A character whose last stop bit ends now. Data bits beyond the port's word length are
    // dropped; LINE_BREAK makes it a break (data 0).
    virtual void receive(LineChar c) = 0;
    virtual void setModemInputs(ModemInputs inputs) = 0;
    virtual ModemInputs modemInputs() const = 0;
    // A port that catches up lazily takes characters ahead of their arrival: one sent with
    // `sent` whose last stop bit ends at `at` (not before now, and after every character told
    // before it), framed at the port's own settings when it arrives, as receive() would.
    virtual bool takesAhead() const { return false; }
    virtual void receiveAhead(uint8_t data, const LineSettings& sent, Nanos at) {
        (void)data;
        (void)sent;
        (void)at;
    }
    // The characters told ahead that have not arrived by now will not arrive.
    virtual void withdrawAhead() {}

    // --- The connector. The port owns its plug; a new plug replaces the old one.
    // Constructs L(port, args...) and plugs it in.
    template <class L, class... Args>
    L& plug(Args&&... args) {
        auto line = std::make_unique<L>(*this, std::forward<Args>(args)...);
        L& ref = *line;
        attach(std::move(line));
        return ref;
    }
    // Nothing plugged in: sent characters go nowhere, the inputs read off.
    void unplug() { attach(nullptr); }
    SerialLine* line() const { return line_.get(); }

  protected:
    // For the port's destructor: destroys the plug while the port can still answer it,
    // without unplugging() (the machine is being switched off).
    void dropLine() { line_.reset(); }
    // Around a change of plug: before the old one goes (it is still plugged in) and after
    // the new one is in.
    virtual void plugChanging() {}
    virtual void plugChanged() {}

  private:
    void attach(std::unique_ptr<SerialLine> line);
    std::unique_ptr<SerialLine> line_;
};

// A test plug: transmit data to receive data, RTS to CTS, DTR to DSR and DCD. Break comes
// back as a break character.
class LoopbackPlug : public SerialLine {
  public:
    explicit LoopbackPlug(SerialPort& port);
    ~LoopbackPlug() override;
    void transmitted(uint8_t data, const LineSettings& settings) override;
    bool takesAhead() const override { return port_.takesAhead(); }
    void transmittedAhead(uint8_t data, const LineSettings& settings, Nanos end) override;
    void withdrawAhead() override { port_.withdrawAhead(); }
    void outputsChanged(const ModemOutputs& outputs) override;

  private:
    SerialPort& port_;
    class BreakDetector;
    std::unique_ptr<BreakDetector> break_;
};

// Joins two ports with a null-modem cable: each one's transmit data to the other's receive
// data, RTS to the other's CTS, DTR to the other's DSR and DCD, break to break. Each port owns
// its end; unplugging either end cuts the cable (the other port's inputs drop).
void connectNullModem(SerialPort& a, SerialPort& b);

// Feeds characters to a port at its line rate. A character starts when it is pushed onto an
// idle line, or when the one before it has arrived, and arrives one character time (at the
// port's settings when it starts) later.
//
// To a port that takes characters ahead (a UART), the pacer tells them ahead of their time,
// up to AHEAD at once, each with the time its stop bit will end; it keeps one event, at the
// moment it must act: to tell more when what it told runs low (and ask its source for more,
// onDelivered), or to deliver a character with line conditions (a parity or framing error, a
// break), which goes through receive() at its end, as it would without telling ahead. Whatever
// changes course (hold, clear, the port's settings) withdraws what has not started and tells
// the character on the wire again. A character whose stop bit ends now has arrived, and the
// next one has started. The pacer must then be the only source of characters told to its port
// (it is, living in the port's plug), and the plug that owns it passes settingsChanged() on
// (it comes once when the plug is plugged in, too); a plug starts pushing from plugged().
//
// Delivery::AtEnd delivers each character through receive() at its end from an event of its
// own, and calls onDelivered after each one: for a source that must act as each character
// starts or ends (the modem's flow control and its record of each character as it starts).
class LinePacer {
  public:
    enum class Delivery : uint8_t { Ahead, AtEnd };
    // Characters told ahead at most: no more than a UART's transmit FIFO and shift register
    // hold, which is what a port that takes them ahead has room for.
    static constexpr std::size_t AHEAD = 64;
    // The pacer tells more once as few as this are left on the wire.
    static constexpr std::size_t LOW = 16;

    // Ahead (the default) tells ahead when the port takes characters ahead.
    explicit LinePacer(SerialPort& port, Delivery delivery = Delivery::Ahead);
    ~LinePacer();
    LinePacer(const LinePacer&) = delete;
    LinePacer& operator=(const LinePacer&) = delete;

    void push(uint8_t byte) { push(LineChar{byte, 0}); }
    void push(LineChar c) { push(&c, 1); }
    void push(const uint8_t* data, std::size_t count);
    void push(const LineChar* chars, std::size_t count);
    // While held, the character on the wire still arrives but no new one starts: the far
    // sender obeys flow control.
    void hold(bool held);
    bool held() const { return held_; }
    // Characters waiting to start (not counting the one on the wire).
    std::size_t queued() const;
    // A character is on the wire.
    bool busy() const;
    // Drops the waiting characters; the one on the wire still arrives.
    void clear();
    // The port's settings changed (or the plug has just been plugged in): the characters that
    // have not started take the new character time.
    void settingsChanged();
    bool tellsAhead() const { return ahead_; }

    // How many characters a source hands over now to keep the line busy without holding back
    // more than it must: telling ahead, up to AHEAD on the wire and waiting; otherwise one to
    // wait behind the one on the wire.
    std::size_t room();
    // When the last character handed over starts, as far as known: telling ahead, the start
    // of the last one on the wire; otherwise now.
    Nanos lastStart() const;

    // A source refills from here: telling ahead, once what is on the wire runs low (and after
    // a character with line conditions has arrived); otherwise after each character.
    std::function<void()> onDelivered;

  private:
    // A character on the wire, telling ahead: from `start` to `end`; `told` unless it has
    // line conditions and is delivered at its end (then it is the last one on the wire).
    struct OnWire {
        Nanos start;
        Nanos end;
        LineChar c;
        bool told;
    };

    void pushed();
    // Delivery at each end.
    void startNext();
    void arrive();

    // Telling ahead.
    OnWire& wire(std::size_t i) { return wire_[(wireHead_ + i) % AHEAD]; }
    const OnWire& wire(std::size_t i) const { return wire_[(wireHead_ + i) % AHEAD]; }
    const OnWire& lastOnWire() const { return wire(wireCount_ - 1); }
    // Forgets the characters that have arrived by `now`.
    void retire(Nanos now);
    void tell();
    void tellOne(const OnWire& w);
    // Puts back (or drops) what has not started and withdraws it from the port; `again` tells
    // the character on the wire again as well.
    void rewind(bool drop, bool again);
    void plan();
    void act();

    SerialPort& port_;
    Clock& clock_;
    const bool ahead_;
    std::deque<LineChar> queue_;  // not started (nor told)
    bool held_ = false;
    // Delivery at each end.
    LineChar onWire_;
    // Telling ahead: the characters on the wire in order, each starting as the one before it
    // ends; the line is free from lineFree_ (the last one's end) on.
    std::array<OnWire, AHEAD> wire_{};
    std::size_t wireHead_ = 0;
    std::size_t wireCount_ = 0;
    Nanos lineFree_ = 0;
    LineSettings toldSettings_;  // the port's settings as the characters were told
    Timer timer_;  // delivery at each end: the arrival; telling ahead: the next moment to act
};

}  // namespace pc
