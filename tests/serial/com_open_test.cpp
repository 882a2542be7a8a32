// Opening and closing ports: the port word, the failure codes in their check order, UART
// identification, the sister-port rule, the interrupt controller mask and vector, the handle
// check and what ComClose leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc.h"
#include "tests/support/serial_fixture.h"

namespace pc {
namespace {

using U = Uart8250;
constexpr uint16_t COM1 = 0x43F8;
constexpr uint16_t COM2 = 0x32F8;
constexpr uint16_t NOWHERE = 0x5280;  // base 0x280 on IRQ 5: no card there

class OpenTest : public test::SerialTest {
  protected:
    OpenTest() {
        plugCom(1, UartType::U16550A);
        plugCom(2, UartType::U16450);
    }
    Heap& heap() { return machine().heap(); }
};

// --- Port word

struct WordCase {
    uint16_t port;
    uint16_t base;  // 0: the open fails with 2
    uint8_t irq;
};

class PortWord : public OpenTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(PortWord, NamesBaseAndIrqOrIsRefused) {
    const WordCase c = GetParam();
    ComPort* p = ComOpen(c.port, 12, 0x03, 64, 64);
    if (c.base == 0) {
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(ComOpenError, COM_ERR_PORT_WORD);
        EXPECT_EQ(openPorts, nullptr);
        return;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ComOpenError, 0);
    EXPECT_EQ(p->base, c.base);
    EXPECT_EQ(p->irq, c.irq);
    EXPECT_EQ(p->self, p);
}

INSTANTIATE_TEST_SUITE_P(Words, PortWord,
                         ::testing::Values(WordCase{0x43F8, 0x3F8, 4}, WordCase{0xC3F8, 0x3F8, 4},
                                           WordCase{0x32F8, 0x2F8, 3}, WordCase{0x73F8, 0x3F8, 7},
                                           WordCase{0x23F8, 0x3F8, 2}, WordCase{0x03F8, 0, 0},
                                           WordCase{0x13F8, 0, 0}, WordCase{0x43FC, 0, 0},
                                           WordCase{0x47F8, 0, 0}, WordCase{0x4BF8, 0, 0},
                                           WordCase{0x43F9, 0, 0}),
                         [](const auto& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Word%04X", info.param.port);
                             return std::string(name);
                         });

// --- Failure codes, in their check order

struct FailCase {
    const char* name;
    uint16_t alreadyOpen;  // 0: nothing open before
    uint16_t port;
    uint16_t rxSize;
    uint16_t txSize;
    unsigned failNth;  // heap allocation that fails, counted from the open (0: none)
    uint16_t code;
};

class OpenFailure : public OpenTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(OpenFailure, ReportsTheFirstFailingCheckAndLeavesNoTrace) {
    const FailCase c = GetParam();
    ComPort* first = c.alreadyOpen ? ComOpen(c.alreadyOpen, 12, 0x03, 64, 64) : nullptr;
    if (c.alreadyOpen) {
        ASSERT_NE(first, nullptr);
    }
    const std::size_t blocks = heap().blocksInUse();
    const uint8_t vector = static_cast<uint8_t>(8 + ((c.port >> 12) & 7));
    const FarPtr vectorBefore = getVector(vector);
    const uint8_t maskBefore = inb(PIC_MASK);
    const uint16_t base = c.port & 0x3F8;
    const uint8_t mcrBefore = inb(base + U::MCR);
    heap().failAllocation(c.failNth);

    EXPECT_EQ(ComOpen(c.port, 12, 0x03, c.rxSize, c.txSize), nullptr);
    EXPECT_EQ(ComOpenError, c.code);
    EXPECT_EQ(openPorts, first);
    if (first) {
        EXPECT_EQ(first->next, nullptr);
    }
    EXPECT_EQ(heap().blocksInUse(), blocks);
    // Nothing but the line control register and divisor latch has been touched.
    EXPECT_EQ(getVector(vector), vectorBefore);
    EXPECT_EQ(inb(PIC_MASK), maskBefore);
    EXPECT_EQ(inb(base + U::MCR), mcrBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Order, OpenFailure,
    ::testing::Values(
        FailCase{"WordBeforeBase", COM1, 0x47F8, 64, 64, 0, COM_ERR_PORT_WORD},
        FailCase{"BaseBeforeIrq", COM1, COM1, 64, 64, 0, COM_ERR_BASE_IN_USE},
        FailCase{"BaseOnAnotherIrq", COM1, 0x53F8, 64, 64, 0, COM_ERR_BASE_IN_USE},
        FailCase{"IrqBeforeMemory", COM1, 0x42F8, 64, 64, 1, COM_ERR_IRQ_IN_USE},
        FailCase{"RecordMemoryBeforePresence", 0, NOWHERE, 64, 64, 1, COM_ERR_RECORD_MEMORY},
        FailCase{"PresenceBeforeRingSize", 0, NOWHERE, 0xFFFF, 0xFFFF, 0, COM_ERR_NO_UART},
        FailCase{"RxRingTooLargeBeforeTx", 0, COM1, 0xFFFF, 0xFFFF, 0, COM_ERR_RX_MEMORY},
        FailCase{"RxRingMemory", 0, COM1, 64, 64, 2, COM_ERR_RX_MEMORY},
        FailCase{"TxRingMemory", 0, COM1, 64, 64, 3, COM_ERR_TX_MEMORY},
        FailCase{"TxRingMemoryWithoutRx", 0, COM1, 0, 64, 2, COM_ERR_TX_MEMORY},
        FailCase{"TxRingTooLarge", 0, COM1, 64, 0xFFFF, 0, COM_ERR_TX_MEMORY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenTest, ASuccessfulOpenClearsTheErrorCode) {
    EXPECT_EQ(ComOpen(NOWHERE, 12, 0x03, 0, 0), nullptr);
    EXPECT_EQ(ComOpenError, COM_ERR_NO_UART);
    ComClose(nullptr);  // no other call touches it
    ComRxCount(nullptr);
    EXPECT_EQ(ComOpenError, COM_ERR_NO_UART);
    EXPECT_NE(ComOpen(COM1, 12, 0x03, 0, 0), nullptr);
    EXPECT_EQ(ComOpenError, 0);
}

TEST_F(OpenTest, AnOpenPortNeedsItsOwnBaseAndIrq) {
    ComPort* a = ComOpen(COM1, 12, 0x03, 64, 64);
    ComPort* b = ComOpen(COM2, 12, 0x03, 64, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(openPorts, b);  // newest first
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(ComClose(a), 0);
    EXPECT_EQ(openPorts, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_NE(ComOpen(COM1, 12, 0x03, 64, 64), nullptr);  // free again
}

// --- Identification

struct IdentCase {
    UartType type;
    uint8_t code;
    uint8_t iirFifoBits;  // IIR bits 5-7 after the open: the FIFO state left behind
};

class Identify : public test::SerialTest, public ::testing::WithParamInterface<IdentCase> {};

TEST_P(Identify, FindsTheTypeAndLeavesTheFifoControlAsTheTypeSays) {
    const IdentCase c = GetParam();
    plugCom(1, c.type);
    ComPort* p = ComOpen(COM1, 12, 0x03, 64, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->uartType, c.code);
    EXPECT_EQ(inb(0x3F8 + U::IIR) & 0xE0, c.iirFifoBits);
}

INSTANTIATE_TEST_SUITE_P(Types, Identify,
                         ::testing::Values(IdentCase{UartType::U8250, COM_UART_8250, 0x00},
                                           IdentCase{UartType::U16450, COM_UART_16450, 0x00},
                                           IdentCase{UartType::U16550, COM_UART_16450, 0x80},
                                           IdentCase{UartType::U16550A, COM_UART_16550A, 0xC0},
                                           IdentCase{UartType::Fifo64, COM_UART_FIFO64, 0x00}),
                         [](const auto& info) {
                             return std::string(uartCaps(info.param.type).name);
                         });

// --- What an open leaves

TEST_F(OpenTest, OpenProgramsTheLineAndHooksTheIrq) {
    const FarPtr before = getVector(8 + 4);
    const uint8_t mask = inb(PIC_MASK);
    ASSERT_TRUE(mask & 0x10);
    ComPort* p = ComOpen(COM1, 384, 0xDA, 64, 64);  // bits 6 and 7 of the format are ignored
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->oldVector, before);
    EXPECT_EQ(getVector(8 + 4), isrAddress(ComIsrBasic[2]));
    EXPECT_EQ(portByIrq[2], p);
    EXPECT_EQ(p->oldPicMask, mask);
    EXPECT_EQ(inb(PIC_MASK), mask & ~0x10);
    EXPECT_EQ(inb(0x3F8 + U::MCR), 0x0B);
    EXPECT_EQ(inb(0x3F8 + U::IER), U::IER_ERBFI);
    EXPECT_EQ(inb(0x3F8 + U::LCR), 0x1A);
    ComConfig cfg{};
    ComGetConfig(p, &cfg);
    EXPECT_EQ(cfg.divisor, 384);
    EXPECT_EQ(p->flags, 0);
    EXPECT_EQ(p->sisterMcr, 0xFF);  // COM3's empty socket read 0xFF: nothing to put back
}

TEST_F(OpenTest, WithoutAReceiveRingTheReceiveInterruptStaysOff) {
    ComPort* p = ComOpen(COM1, 12, 0x03, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(inb(0x3F8 + U::IER), 0);
    EXPECT_EQ(ComRxCount(p), 0);
}

class PicMask : public OpenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PicMask, CloseMasksTheIrqAgainOnlyIfItWasMaskedBefore) {
    const bool masked = GetParam();
    const uint8_t other = 0x21;  // IRQ 0 and 5: must not be touched
    outb(PIC_MASK, static_cast<uint8_t>(other | (masked ? 0x10 : 0)));
    ComPort* p = ComOpen(COM1, 12, 0x03, 64, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(inb(PIC_MASK), other);
    outb(PIC_MASK, other | 0x80);  // the program masks IRQ 7 meanwhile
    ComClose(p);
    EXPECT_EQ(inb(PIC_MASK), static_cast<uint8_t>(other | 0x80 | (masked ? 0x10 : 0)));
}

INSTANTIATE_TEST_SUITE_P(Before, PicMask, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Masked" : "Unmasked");
});

TEST_F(OpenTest, CloseSilencesThePortRestoresTheVectorAndFreesEverything) {
    const FarPtr before = getVector(8 + 4);
    const std::size_t blocks = machine().heap().blocksInUse();
    ComPort* p = ComOpen(COM1, 12, 0x03, 100, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(machine().heap().blocksInUse(), blocks + 3);  // record and two rings
    EXPECT_EQ(ComClose(p), 0);
    EXPECT_EQ(getVector(8 + 4), before);
    EXPECT_EQ(inb(0x3F8 + U::IER), 0);
    EXPECT_EQ(inb(0x3F8 + U::MCR), 0);
    EXPECT_EQ(inb(0x3F8 + U::IIR) & 0xC0, 0);  // FIFOs off
    EXPECT_EQ(machine().heap().blocksInUse(), blocks);
    EXPECT_EQ(openPorts, nullptr);
    EXPECT_EQ(portByIrq[2], p);  // left as it was: the vector no longer leads there
}

// --- The handle check

TEST_F(OpenTest, OnlyTheHandleOfAnOpenPortIsValid) {
    EXPECT_FALSE(checkHandle(nullptr));
    ComPort fake{};
    fake.self = &fake;  // looks like a record, but was never opened
    EXPECT_FALSE(checkHandle(&fake));
    EXPECT_EQ(ComPutc(&fake, 'x'), 0);
    ComPort* p = ComOpen(COM1, 12, 0x03, 64, 64);
    ASSERT_TRUE(checkHandle(p));
    ComClose(p);
    // The record has gone back to the heap; the stale handle is refused without being read.
    EXPECT_FALSE(checkHandle(p));
    EXPECT_EQ(ComClose(p), 0);
    EXPECT_EQ(ComPutc(p, 'x'), 0);
    EXPECT_EQ(ComRxCount(p), 0);
    EXPECT_EQ(ComLineStatus(p), 0);
    EXPECT_EQ(ComTxHold(p, 0), 0);
    ComConfig cfg{0x1234, 1, 2, 3, 4, 5, 6};
    ComGetConfig(p, &cfg);
    EXPECT_EQ(cfg.port, 0x1234);
}

// --- Sister ports

struct SisterCase {
    const char* name;
    uint16_t port;   // the port opened
    int sisterSlot;  // COM number of the sister card
    bool saved;      // the rule applies
};

class Sister : public test::SerialTest, public ::testing::WithParamInterface<SisterCase> {};

TEST_P(Sister, TheStandardPortOfAGroupTakesTheSharedLineFromItsSister) {
    const SisterCase c = GetParam();
    const uint16_t base = c.port & 0x3F8;
    const uint16_t sister = base ^ 0x10;
    plugComPort(machine(), c.sisterSlot, UartType::U16550A);
    plugUart(machine(), base, (c.port >> 12) & 7, UartType::U16550A);
    outb(sister + U::MCR, 0x0D);  // DTR, OUT1, OUT2: left on by someone else
    ComPort* p = ComOpen(c.port, 12, 0x03, 64, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sisterMcr, c.saved ? 0x0D : 0xFF);
    EXPECT_EQ(inb(sister + U::MCR), c.saved ? 0x05 : 0x0D);
    outb(sister + U::MCR, 0x01);
    ComClose(p);
    EXPECT_EQ(inb(sister + U::MCR), c.saved ? 0x0D : 0x01);
}

INSTANTIATE_TEST_SUITE_P(Groups, Sister,
                         ::testing::Values(SisterCase{"Com1", 0x43F8, 3, true},
                                           SisterCase{"Com3", 0x43E8, 1, true},
                                           SisterCase{"Com2", 0x32F8, 4, true},
                                           SisterCase{"Com4", 0x32E8, 2, true},
                                           SisterCase{"Com3OnIrq5", 0x53E8, 1, false},
                                           SisterCase{"Com1OnIrq3", 0x33F8, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenTest, ASisterOpenedMeanwhileKeepsItsOwnModemControl) {
    plugCom(3, UartType::U16550A);
    outb(0x3E8 + U::MCR, 0x0D);
    ComPort* com1 = ComOpen(COM1, 12, 0x03, 64, 64);
    ASSERT_NE(com1, nullptr);
    ComPort* com3 = ComOpen(0x53E8, 12, 0x03, 64, 64);  // COM3 on IRQ 5
    ASSERT_NE(com3, nullptr);
    EXPECT_EQ(com3->sisterMcr, 0xFF);  // not a standard group port: nothing done to COM1
    EXPECT_EQ(inb(0x3F8 + U::MCR), 0x0B);
    ComClose(com1);
    EXPECT_EQ(inb(0x3E8 + U::MCR), 0x0B);
}

TEST_F(OpenTest, ASisterHoldingTheSharedLineNoLongerBlocksThePort) {
    plugCom(3, UartType::U16550A);
    // COM3, left with a transmit interrupt pending and OUT2 on, holds IRQ 4 high, so the
    // edge-triggered controller would never see COM1's requests.
    outb(0x3E8 + U::MCR, U::MCR_OUT2);
    outb(0x3E8 + U::IER, U::IER_ETBEI);
    Uart8250& com1 = *static_cast<Uart8250*>(machine().bus().deviceAt(0x3F8));
    auto& far = com1.plug<test::LinePartner>();
    ComPort* p = ComOpen(COM1, 12, 0x03, 64, 64);
    ASSERT_NE(p, nullptr);
    far.send("hello");
    idle(10 * MSEC);
    EXPECT_EQ(ComRxCount(p), 5);
}

// --- A port left open goes with its machine, as at the end of a program run: the next
// machine in the process finds the driver with no port open.

TEST(OpenTeardown, APortLeftOpenGoesWithItsMachine) {
    for (int run = 0; run < 2; ++run) {
        auto machine = std::make_unique<Machine>();
        auto& far = plugComPort(*machine, 1, UartType::U16550A).plug<test::LinePartner>();
        ComPort* p = ComOpen(COM1, 12, 0x03, 64, 64);
        ASSERT_NE(p, nullptr) << "run " << run << ": error " << ComOpenError;
        EXPECT_EQ(openPorts, p);
        EXPECT_EQ(p->next, nullptr) << "run " << run << ": the list holds only this port";
        far.send("hi");
        machine->idleFor(10 * MSEC);
        EXPECT_EQ(ComRxCount(p), 2) << "run " << run << ": the handler finds this port";
        ComQuiet(COM_QUIET_TIMER);  // left on as well
        EXPECT_EQ(getVector(VEC_TIMER), isrAddress(ComQuietTick)) << "run " << run;
    }
}

}  // namespace
}  // namespace pc
