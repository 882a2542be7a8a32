// Characters told ahead of their time (a null-modem cable between two UARTs, a loopback plug)
// give a program exactly what characters heard at their end give it: the same value for every
// port read at the same virtual time, the same interrupt line edges at the same times, and so
// the same waits skipped. Each case runs one scripted program twice, once over the real plug
// and once over a cable whose ends hear each character when its stop bit ends, and compares.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/devices/serial_line.h"
#include "platform/machine/machine.h"
#include "platform/machine/uart_card.h"
#include "platform/pc.h"
#include "tests/platform/port_trace.h"

namespace pc {
namespace {

using U = Uart8250;
using test::Access;

// A null-modem cable whose ends take no characters ahead: each character reaches the far port
// through receive() at its end. Both ends on one port make it a loopback plug.
struct HeardCable {
    SerialPort* ends[2] = {nullptr, nullptr};
};

class HeardEnd : public SerialLine {
  public:
    HeardEnd(SerialPort& port, std::shared_ptr<HeardCable> cable, int side)
        : clock_(port.clock()), cable_(std::move(cable)), side_(side) {
        cable_->ends[side_] = &port;
    }
    ~HeardEnd() override {
        clock_.cancel(break_);
        cable_->ends[side_] = nullptr;
    }
    void transmitted(uint8_t data, const LineSettings& settings) override {
        if (SerialPort* f = far()) f->receive(frameAs(settings, data, f->lineSettings()));
    }
    void outputsChanged(const ModemOutputs& outputs) override {
        SerialPort* f = far();
        if (!f) return;
        f->setModemInputs(
            ModemInputs{.cts = outputs.rts, .dsr = outputs.dtr, .ri = false, .dcd = outputs.dtr});
        if (outputs.breakOn == breakOn_) return;
        breakOn_ = outputs.breakOn;
        clock_.cancel(break_);
        if (breakOn_) {
            break_ = clock_.scheduleIn(f->lineSettings().characterTime(), [this, f] {
                break_ = EventId{};
                f->receive(LineChar{0, LINE_BREAK | LINE_FRAMING_ERROR});
            });
        }
    }

  private:
    SerialPort* far() const { return cable_->ends[1 - side_]; }
    Clock& clock_;
    std::shared_ptr<HeardCable> cable_;
    int side_;
    bool breakOn_ = false;
    EventId break_;
};

void connectHeard(SerialPort& a, SerialPort& b) {
    auto cable = std::make_shared<HeardCable>();
    auto& endA = a.plug<HeardEnd>(cable, 0);
    auto& endB = b.plug<HeardEnd>(cable, 1);
    endA.outputsChanged(a.modemOutputs());
    endB.outputsChanged(b.modemOutputs());
}

void plugHeardLoopback(SerialPort& a) {
    auto cable = std::make_shared<HeardCable>();
    cable->ends[1] = &a;
    a.plug<HeardEnd>(cable, 0).outputsChanged(a.modemOutputs());
}

constexpr uint16_t A = 0x3F8;  // COM1, the sender
constexpr uint16_t B = 0x2F8;  // COM2, the receiver (COM1 itself on a loopback plug)

// What the program does besides sending and reading, at some of its steps.
enum Twist : unsigned {
    STOPS_READING = 1 << 0,  // the receiver is not read for a while: overruns
    BREAKS = 1 << 1,         // the sender sets and clears break
    CHANGES_SPEED = 1 << 2,  // both change their divisor in the middle of the stream
    RESETS_TX = 1 << 3,      // the sender empties its transmit FIFO
    CHIP_LOOPBACK = 1 << 4,  // the sender goes into and out of its own loopback
    FLOW = 1 << 5,           // the receiver drops RTS; the sender sends only with CTS
    TOGGLES_FIFO = 1 << 6,   // the receiver turns its FIFO and receive interrupt off and on
    LOOPBACK_PLUG = 1 << 7,  // one port with a loopback plug instead of a cable
};

struct AheadCase {
    const char* name;
    UartType sender;
    UartType receiver;
    uint16_t senderDivisor;
    uint8_t senderFormat;
    uint16_t receiverDivisor;
    uint8_t receiverFormat;
    uint8_t fcr;  // both
    int burst;    // characters written for each THRE seen
    unsigned twists;
};

void PrintTo(const AheadCase& c, std::ostream* os) {
    *os << c.name;
}

class Program {
  public:
    explicit Program(std::vector<Access>& trace) : trace_(trace) {}
    uint8_t in(uint16_t port) {
        const uint8_t v = inb(port);
        trace_.push_back({Machine::current().now(), port, v});
        return v;
    }
    void out(uint16_t port, uint8_t v) { outb(port, v); }
    void setup(uint16_t base, uint16_t divisor, uint8_t format, uint8_t fcr) {
        out(base + U::LCR, U::LCR_DLAB);
        out(base + U::DLL, divisor & 0xFF);
        out(base + U::DLM, divisor >> 8);
        out(base + U::LCR, format);
        out(base + U::FCR, fcr);
        out(base + U::IER, 0x0F);
        out(base + U::MCR, U::MCR_DTR | U::MCR_RTS | U::MCR_OUT2);
    }
    void divisor(uint16_t base, uint16_t d, uint8_t format) {
        out(base + U::LCR, U::LCR_DLAB | format);
        out(base + U::DLL, d & 0xFF);
        out(base + U::DLM, d >> 8);
        out(base + U::LCR, format);
    }

  private:
    std::vector<Access>& trace_;
};

std::vector<Access> run(const AheadCase& c, bool heard) {
    std::vector<Access> trace;
    MachineOptions options;
    Machine machine(options);
    Uart8250& a = plugComPort(machine, 1, c.sender);
    Uart8250& b = plugComPort(machine, 2, c.receiver);
    const bool loopPlug = c.twists & LOOPBACK_PLUG;
    if (loopPlug) {
        heard ? plugHeardLoopback(a) : (void)a.plug<LoopbackPlug>();
    } else {
        heard ? connectHeard(a, b) : connectNullModem(a, b);
    }
    test::traceIrq(a, trace, 1);
    test::traceIrq(b, trace, 2);
    const uint16_t rx = loopPlug ? A : B;
    Program p(trace);
    p.setup(A, c.senderDivisor, c.senderFormat, c.fcr);
    if (!loopPlug) p.setup(B, c.receiverDivisor, c.receiverFormat, c.fcr);

    std::mt19937 random(11);
    int sent = 0;
    uint8_t rxFormat = c.receiverFormat;
    for (int step = 0; step < 400; ++step) {
        const bool reading = !(c.twists & STOPS_READING) || step % 100 < 60;
        const bool mayTwist = step % 25 == 12;
        if (mayTwist && (c.twists & BREAKS)) p.out(A + U::LCR, c.senderFormat | U::LCR_BREAK);
        if (mayTwist && (c.twists & CHANGES_SPEED)) {
            p.divisor(A, static_cast<uint16_t>(c.senderDivisor + step % 3), c.senderFormat);
            if (!loopPlug)
                p.divisor(B, static_cast<uint16_t>(c.receiverDivisor + step % 2), rxFormat);
        }
        if (mayTwist && (c.twists & CHIP_LOOPBACK)) {
            p.out(A + U::MCR, U::MCR_LOOP | U::MCR_DTR | U::MCR_RTS | U::MCR_OUT2);
        }
        if (mayTwist && (c.twists & FLOW) && !loopPlug) p.out(B + U::MCR, U::MCR_DTR | U::MCR_OUT2);
        if (mayTwist && (c.twists & TOGGLES_FIFO) && !loopPlug) {
            p.out(B + U::FCR, step % 50 == 12 ? 0 : c.fcr);
            p.out(B + U::IER, step % 50 == 12 ? 0x0E : 0x0F);
        }

        const uint8_t lsr = p.in(A + U::LSR);
        const bool cts = p.in(A + U::MSR) & U::MSR_CTS;
        if ((lsr & U::LSR_THRE) && (cts || !(c.twists & FLOW))) {
            for (int i = 0; i < c.burst; ++i)
                p.out(A + U::THR, static_cast<uint8_t>(sent++ * 37 + 5));
        }
        if ((c.twists & RESETS_TX) && step % 30 == 7) p.out(A + U::FCR, c.fcr | U::FCR_TX_RESET);
        p.in(rx + U::IIR);
        if (reading) {
            for (int guard = 0; guard < 80 && (p.in(rx + U::LSR) & U::LSR_DR); ++guard) {
                p.in(rx + U::RBR);
            }
        }

        if (step % 25 == 17) {
            p.out(A + U::LCR, c.senderFormat);
            p.out(A + U::MCR, U::MCR_DTR | U::MCR_RTS | U::MCR_OUT2);
            if (!loopPlug) p.out(B + U::MCR, U::MCR_DTR | U::MCR_RTS | U::MCR_OUT2);
        }
        // Wait: idle for a while, or poll the receiver's status (a wait the machine skips).
        if (random() % 2) {
            machine.idleFor(static_cast<Nanos>(random() % 400) * USEC);
        } else {
            const int polls = static_cast<int>(random() % 40);
            for (int k = 0; k < polls; ++k) p.in(rx + U::LSR);
        }
    }
    machine.idleFor(50 * MSEC);
    for (int guard = 0; guard < 200 && (p.in(rx + U::LSR) & U::LSR_DR); ++guard) p.in(rx + U::RBR);
    return trace;
}

class UartAhead : public ::testing::TestWithParam<AheadCase> {};

TEST_P(UartAhead, AProgramSeesWhatItWouldSeeWithCharactersHeardAtTheirEnd) {
    const std::vector<Access> heard = run(GetParam(), true);
    const std::vector<Access> ahead = run(GetParam(), false);
    ASSERT_GT(heard.size(), 2000u);
    ASSERT_EQ(heard.size(), ahead.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
        ASSERT_EQ(ahead[i], heard[i]) << "access " << i;
    }
}

constexpr auto A550 = UartType::U16550A;
constexpr uint8_t N81 = 0x03;

INSTANTIATE_TEST_SUITE_P(
    Cases, UartAhead,
    ::testing::Values(
        AheadCase{"Trigger14", A550, A550, 1, N81, 1, N81, 0xC7, 16, 0},
        AheadCase{"Trigger1", A550, A550, 2, N81, 2, N81, 0x07, 16, 0},
        AheadCase{"Trigger4", A550, A550, 1, N81, 1, N81, 0x47, 8, 0},
        AheadCase{"Trigger8", A550, A550, 3, N81, 3, N81, 0x87, 16, 0},
        AheadCase{"SixtyFourByteFifos", UartType::Fifo64, UartType::Fifo64, 1, N81, 1, N81, 0xE7,
                  64, 0},
        AheadCase{"FifoTo16450", A550, UartType::U16450, 1, N81, 1, N81, 0xC7, 4, 0},
        AheadCase{"Between8250sOverwritingTheHoldingRegister", UartType::U8250, UartType::U8250, 3,
                  N81, 3, N81, 0, 2, 0},
        AheadCase{"MismatchedFrames", A550, A550, 6, 0x1B, 12, N81, 0x87, 16, 0},
        AheadCase{"Overrun", A550, A550, 1, N81, 1, N81, 0xC7, 16, STOPS_READING},
        // As many characters on the wire and waiting to be worked in as there can be.
        AheadCase{"SixtyFourByteOverrun", UartType::Fifo64, UartType::Fifo64, 1, N81, 1, N81, 0x27,
                  64, STOPS_READING},
        AheadCase{"Break", A550, A550, 2, N81, 2, N81, 0xC7, 16, BREAKS},
        AheadCase{"SpeedChangesMidStream", A550, A550, 2, N81, 2, N81, 0x87, 16, CHANGES_SPEED},
        AheadCase{"TransmitFifoReset", A550, A550, 4, N81, 4, N81, 0xC7, 16, RESETS_TX},
        AheadCase{"ChipLoopback", A550, A550, 2, N81, 2, N81, 0x47, 16, CHIP_LOOPBACK},
        AheadCase{"RtsCtsFlow", A550, A550, 1, N81, 1, N81, 0xC7, 16, FLOW},
        AheadCase{"FifoAndInterruptToggled", A550, A550, 1, N81, 1, N81, 0x87, 16, TOGGLES_FIFO},
        AheadCase{"LoopbackPlug", A550, A550, 2, N81, 2, N81, 0x87, 16, LOOPBACK_PLUG},
        AheadCase{
            "LoopbackPlugWithEverything", A550, A550, 2, N81, 2, N81, 0x47, 16,
            LOOPBACK_PLUG | BREAKS | CHANGES_SPEED | RESETS_TX | CHIP_LOOPBACK | STOPS_READING}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pc
