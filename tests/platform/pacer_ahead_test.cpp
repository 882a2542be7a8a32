// A line pacer that tells a UART its characters ahead of their time gives a program exactly
// what one that delivers each character at its end gives it: the same value for every port
// read at the same virtual time, the same interrupt line edges at the same times, and so the
// same waits skipped. Each case runs one scripted program twice, once over each pacer, while
// the far end holds (RTS flow control), clears, sends characters with line conditions and is
// unplugged and plugged in again, and the program changes its line settings, its FIFO and its
// loopback, and stops reading for a while.
#include <gtest/gtest.h>

#include <deque>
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
using Delivery = LinePacer::Delivery;
using test::Access;

// How the far end hands its characters to the pacer.
enum class Feed {
    // A host bridge's way: they wait at the far end, which hands over what room() asks for,
    // when the pacer asks (onDelivered) and when more comes.
    Stream,
    // A test partner's way: every character goes into the pacer as soon as it comes.
    Direct,
};

// The far end: a script of characters coming at given times, fed to the port through a pacer
// of the given delivery; it holds while the port's RTS is off and may clear the pacer. Its
// script and what waits in it go with it when it is unplugged.
class PacedEnd : public SerialLine {
  public:
    struct Step {
        Nanos at;
        std::vector<LineChar> chars;  // come at `at`
        bool clear = false;           // the pacer drops what waits (Direct only)
    };

    PacedEnd(SerialPort& port, Delivery delivery, Feed feed, std::vector<Step> script)
        : port_(port), pacer_(port, delivery), feed_(feed) {
        EXPECT_EQ(pacer_.tellsAhead(), delivery == Delivery::Ahead);
        if (feed_ == Feed::Stream) pacer_.onDelivered = [this] { refill(); };
        Clock& clock = port.clock();
        for (Step& step : script) {
            events_.push_back(
                clock.schedule(std::max(step.at, clock.now()), [this, step = std::move(step)] {
                    if (step.clear) pacer_.clear();
                    come(step.chars);
                }));
        }
    }
    ~PacedEnd() override {
        for (EventId& id : events_) port_.clock().cancel(id);
    }

    void outputsChanged(const ModemOutputs& outputs) override { pacer_.hold(!outputs.rts); }
    void settingsChanged(const LineSettings&) override { pacer_.settingsChanged(); }

  private:
    void come(const std::vector<LineChar>& chars) {
        if (feed_ == Feed::Direct) {
            pacer_.push(chars.data(), chars.size());
            return;
        }
        waiting_.insert(waiting_.end(), chars.begin(), chars.end());
        refill();
    }
    // As a stream plug does: a run up to the room the pacer has, ending after a character
    // with line conditions.
    void refill() {
        std::vector<LineChar> run;
        for (std::size_t room = pacer_.room(); run.size() < room && !waiting_.empty();) {
            run.push_back(waiting_.front());
            waiting_.pop_front();
            if (run.back().conditions != 0) break;
        }
        if (!run.empty()) pacer_.push(run.data(), run.size());
    }

    SerialPort& port_;
    LinePacer pacer_;
    Feed feed_;
    std::deque<LineChar> waiting_;
    std::vector<EventId> events_;
};

constexpr uint16_t BASE = 0x3F8;

// What the program does besides reading, at some of its steps.
enum Twist : unsigned {
    STOPS_READING = 1 << 0,  // the receiver is not read for a while: overruns
    CHANGES_SPEED = 1 << 1,  // the divisor and the word length change mid-stream
    FLOW = 1 << 2,           // RTS drops and rises again: the far end holds
    TOGGLES_FIFO = 1 << 3,   // the FIFO and the receive interrupt go off and on
    CHIP_LOOPBACK = 1 << 4,  // the UART goes into and out of its own loopback
    REPLUGS = 1 << 5,        // the far end is unplugged, and a new one plugged in later
    CONDITIONS = 1 << 6,     // parity and framing errors, breaks among the characters
    CLEARS = 1 << 7,         // the far end drops what waits in its pacer
    SPARSE = 1 << 8,         // a character or two at a time, and the twists come often
};

struct PacerCase {
    const char* name;
    UartType type;
    uint16_t divisor;
    uint8_t fcr;
    Feed feed;
    unsigned twists;
};

void PrintTo(const PacerCase& c, std::ostream* os) {
    *os << c.name;
}

// A script of bursts of characters over `span` from `from`, the same for both pacers: bursts
// longer than the pacer tells ahead, gaps, clears, and characters with line conditions.
std::vector<PacedEnd::Step> script(std::mt19937& random, Nanos from, Nanos span, unsigned twists) {
    std::vector<PacedEnd::Step> steps;
    // Odd nanoseconds: no step comes at the very moment a character ends.
    for (Nanos at = from + 137; at < from + span;
         at += static_cast<Nanos>(random() % 9000) * USEC + 311) {
        PacedEnd::Step step{at, {}, (twists & CLEARS) && random() % 4 == 0};
        const std::size_t count =
            (twists & SPARSE) ? 1 + random() % 2 : 1 + random() % (random() % 3 == 0 ? 200 : 30);
        for (std::size_t i = 0; i < count; ++i) {
            LineChar c{static_cast<uint8_t>(random()), 0};
            if ((twists & CONDITIONS) && random() % 23 == 0) {
                static constexpr uint8_t KINDS[] = {LINE_PARITY_ERROR, LINE_FRAMING_ERROR,
                                                    LINE_BREAK | LINE_FRAMING_ERROR,
                                                    LINE_PARITY_ERROR | LINE_FRAMING_ERROR};
                c.conditions = KINDS[random() % 4];
            }
            step.chars.push_back(c);
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

std::vector<Access> run(const PacerCase& c, Delivery delivery) {
    std::vector<Access> trace;
    MachineOptions options;
    Machine machine(options);
    Uart8250& uart = plugComPort(machine, 1, c.type);
    test::traceIrq(uart, trace);
    std::mt19937 random(23);
    constexpr Nanos PLUG_SPAN = 2 * SEC;
    auto plugIn = [&] {
        uart.plug<PacedEnd>(delivery, c.feed, script(random, machine.now(), PLUG_SPAN, c.twists));
    };
    auto in = [&](uint16_t offset) {
        const uint8_t v = inb(BASE + offset);
        trace.push_back({machine.now(), offset, v});
        return v;
    };
    const uint8_t mcr = U::MCR_DTR | U::MCR_RTS | U::MCR_OUT2;
    uint8_t lcr = 0x03;
    auto setDivisor = [&](uint16_t d) {
        outb(BASE + U::LCR, U::LCR_DLAB | lcr);
        outb(BASE + U::DLL, d & 0xFF);
        outb(BASE + U::DLM, d >> 8);
        outb(BASE + U::LCR, lcr);
    };
    setDivisor(c.divisor);
    outb(BASE + U::FCR, c.fcr);
    outb(BASE + U::IER, 0x0F);
    outb(BASE + U::MCR, mcr);
    plugIn();

    bool plugged = true;
    int twists = 0;
    for (int step = 0; step < 600; ++step) {
        const bool reading = !(c.twists & STOPS_READING) || step % 100 < 70;
        const bool mayTwist = (c.twists & SPARSE) ? step % 3 == 1 : step % 20 == 9;
        if (mayTwist) ++twists;
        if (mayTwist && (c.twists & CHANGES_SPEED)) {
            lcr = twists % 2 ? 0x02 : 0x03;  // 7 or 8 data bits
            setDivisor(static_cast<uint16_t>(c.divisor + step % 3));
        }
        if (mayTwist && (c.twists & FLOW)) outb(BASE + U::MCR, U::MCR_DTR | U::MCR_OUT2);
        if (mayTwist && (c.twists & CHIP_LOOPBACK)) outb(BASE + U::MCR, mcr | U::MCR_LOOP);
        if (mayTwist && (c.twists & TOGGLES_FIFO)) {
            outb(BASE + U::FCR, twists % 2 ? 0 : c.fcr);
            outb(BASE + U::IER, twists % 2 ? 0x0E : 0x0F);
        }
        if ((c.twists & REPLUGS) && step % 50 == 31) {
            if (plugged) {
                uart.unplug();
            } else {
                plugIn();
            }
            plugged = !plugged;
        } else if ((c.twists & REPLUGS) && step % 50 == 43 && plugged) {
            plugIn();  // one far end replaced by the next
        }

        in(U::IIR);
        in(U::MSR);
        if (reading) {
            for (int guard = 0; guard < 80 && (in(U::LSR)&U::LSR_DR); ++guard) in(U::RBR);
        }
        if (step % ((c.twists & SPARSE) ? 3 : 20) == 2) outb(BASE + U::MCR, mcr);
        // Wait: idle for a while, or poll the line status (a wait the machine skips).
        if (random() % 2) {
            machine.idleFor(static_cast<Nanos>(random() % 3000) * USEC);
        } else {
            const int polls = static_cast<int>(random() % 40);
            for (int k = 0; k < polls; ++k) in(U::LSR);
        }
    }
    machine.idleFor(50 * MSEC);
    for (int guard = 0; guard < 200 && (in(U::LSR)&U::LSR_DR); ++guard) in(U::RBR);
    return trace;
}

class PacerAhead : public ::testing::TestWithParam<PacerCase> {};

TEST_P(PacerAhead, AProgramSeesWhatItWouldSeeWithEachCharacterDeliveredAtItsEnd) {
    const std::vector<Access> atEnd = run(GetParam(), Delivery::AtEnd);
    const std::vector<Access> ahead = run(GetParam(), Delivery::Ahead);
    ASSERT_GT(atEnd.size(), 3000u);
    std::size_t rbrReads = 0;
    for (const Access& a : atEnd) rbrReads += a.what == U::RBR;
    ASSERT_GT(rbrReads, 150u);  // the characters came
    ASSERT_EQ(atEnd.size(), ahead.size());
    for (std::size_t i = 0; i < atEnd.size(); ++i) {
        ASSERT_EQ(ahead[i], atEnd[i]) << "access " << i;
    }
}

constexpr auto A550 = UartType::U16550A;

INSTANTIATE_TEST_SUITE_P(
    Cases, PacerAhead,
    ::testing::Values(
        PacerCase{"StreamTrigger14", A550, 1, 0xC7, Feed::Stream, 0},
        PacerCase{"StreamTrigger1", A550, 2, 0x07, Feed::Stream, 0},
        PacerCase{"StreamInto16450", UartType::U16450, 3, 0, Feed::Stream, 0},
        PacerCase{"StreamInto8250Overrunning", UartType::U8250, 1, 0, Feed::Stream, STOPS_READING},
        PacerCase{"StreamSixtyFourByteFifo", UartType::Fifo64, 1, 0xE7, Feed::Stream,
                  STOPS_READING},
        PacerCase{"StreamConditions", A550, 1, 0x87, Feed::Stream, CONDITIONS},
        PacerCase{"StreamSpeedChanges", A550, 2, 0x47, Feed::Stream, CHANGES_SPEED},
        PacerCase{"StreamHeldByRts", A550, 1, 0xC7, Feed::Stream, FLOW},
        PacerCase{"StreamReplugged", A550, 1, 0x87, Feed::Stream, REPLUGS},
        PacerCase{"StreamWithEverything", A550, 1, 0x47, Feed::Stream,
                  STOPS_READING | CHANGES_SPEED | FLOW | TOGGLES_FIFO | CHIP_LOOPBACK | REPLUGS |
                      CONDITIONS},
        PacerCase{"DirectTrigger8", A550, 1, 0x87, Feed::Direct, 0},
        PacerCase{"DirectClears", A550, 1, 0xC7, Feed::Direct, CLEARS},
        PacerCase{"DirectHeldAndCleared", A550, 2, 0x07, Feed::Direct, FLOW | CLEARS},
        PacerCase{"DirectConditionsAndSpeedChanges", A550, 1, 0x87, Feed::Direct,
                  CONDITIONS | CHANGES_SPEED},
        PacerCase{"DirectSparseSpeedChanges", A550, 1, 0x07, Feed::Direct, SPARSE | CHANGES_SPEED},
        PacerCase{"StreamSparseHeldAndSpeedChanges", A550, 1, 0x47, Feed::Stream,
                  SPARSE | CHANGES_SPEED | FLOW | CONDITIONS},
        PacerCase{"DirectWithEverything", A550, 1, 0xC7, Feed::Direct,
                  STOPS_READING | CHANGES_SPEED | FLOW | TOGGLES_FIFO | CHIP_LOOPBACK | REPLUGS |
                      CONDITIONS | CLEARS}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pc
