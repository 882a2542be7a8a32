// The interrupt controller as the CPU and the libraries meet it: priorities, the mask, the
// in-service register and end of interrupt.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

std::string served;     // IRQ numbers in the order their handlers ran
bool sendEoi = true;    // whether the handlers acknowledge
bool nestedOk = false;  // IRQ 5's handler enables interrupts while it runs
IrqPin* pins[8];

template <int N>
void handler() {
    served += static_cast<char>('0' + N);
    // Handlers lower their device's request, as a UART handler does by reading its IIR.
    pins[N]->set(false);
    if (N == 5 && nestedOk) {
        enable();
        pins[3]->set(true);  // a higher level while IRQ 5 is in service
        inb(0x80);
        disable();
    }
    if (sendEoi) outb(PIC_CMD, static_cast<uint8_t>(PIC_EOI_SPECIFIC | N));
}

class PicTest : public test::MachineTest {
  protected:
    PicTest() {
        served.clear();
        sendEoi = true;
        nestedOk = false;
        for (int i = 0; i < 8; ++i) {
            pinStore[i] = machine().irqPin(i);
            pins[i] = &pinStore[i];
        }
        setVector(VEC_IRQ_BASE + 2, isrAddress(handler<2>));
        setVector(VEC_IRQ_BASE + 3, isrAddress(handler<3>));
        setVector(VEC_IRQ_BASE + 5, isrAddress(handler<5>));
        setVector(VEC_IRQ_BASE + 7, isrAddress(handler<7>));
        outb(PIC_MASK, inb(PIC_MASK) & ~0xAC);  // unmask 2, 3, 5, 7
    }
    // Raises the lines with interrupts off, then lets the CPU take them.
    void raiseTogether(std::initializer_list<int> irqs) {
        disable();
        for (int i : irqs) pins[i]->set(true);
        enable();
    }
    IrqPin pinStore[8];
};

TEST_F(PicTest, LowerNumberedLevelsAreServedFirst) {
    raiseTogether({7, 3, 5, 2});
    EXPECT_EQ(served, "2357");
}

TEST_F(PicTest, MaskedLevelsWaitUntilUnmasked) {
    outb(PIC_MASK, inb(PIC_MASK) | 0x08);  // mask IRQ 3
    raiseTogether({3, 5});
    EXPECT_EQ(served, "5");
    outb(PIC_MASK, inb(PIC_MASK) & ~0x08);
    EXPECT_EQ(served, "53");
}

TEST_F(PicTest, MissingEoiBlocksItsLevelAndLowerOnesButNotHigher) {
    sendEoi = false;
    raiseTogether({3});
    EXPECT_EQ(served, "3");
    EXPECT_EQ(machine().pic().isr(), 0x08);
    raiseTogether({5, 7});
    EXPECT_EQ(served, "3");  // 5 and 7 rank below the level still in service
    sendEoi = true;
    raiseTogether({2});
    EXPECT_EQ(served, "32");              // 2 outranks it
    outb(PIC_CMD, PIC_EOI_SPECIFIC | 3);  // the late acknowledge
    EXPECT_EQ(served, "3257");
}

TEST_F(PicTest, NonSpecificEoiClearsTheHighestLevelInService) {
    sendEoi = false;
    raiseTogether({5});
    raiseTogether({3});  // 3 outranks 5 and is served while 5 is in service
    EXPECT_EQ(machine().pic().isr(), 0x28);
    outb(PIC_CMD, PIC_EOI);
    EXPECT_EQ(machine().pic().isr(), 0x20);
    outb(PIC_CMD, PIC_EOI);
    EXPECT_EQ(machine().pic().isr(), 0x00);
}

TEST_F(PicTest, NothingIsDeliveredWhileDisabledAndPendingArrivesAtEnable) {
    disable();
    pins[3]->set(true);
    for (int i = 0; i < 1000; ++i) inb(0x80);
    peekd(BDA_SEG, BDA_TICKS);
    EXPECT_EQ(served, "");
    EXPECT_EQ(machine().pic().irr() & 0x08, 0x08);
    enable();  // delivered at the boundary that ends enable() itself
    EXPECT_EQ(served, "3");
}

TEST_F(PicTest, RequestWithdrawnBeforeAcknowledgeStaysLatched) {
    disable();
    pins[3]->set(true);
    pins[3]->set(false);
    EXPECT_EQ(machine().pic().irr() & 0x08, 0x08);
    enable();
    EXPECT_EQ(served, "3");
    EXPECT_EQ(machine().pic().irr() & 0x08, 0) << "the acknowledge took it";
}

TEST_F(PicTest, ASecondEdgeWhileTheRequestIsPendingIsLost) {
    disable();
    for (int i = 0; i < 3; ++i) {
        pins[3]->set(true);
        pins[3]->set(false);
    }
    enable();
    EXPECT_EQ(served, "3");
    raiseTogether({3});  // an edge after the acknowledge is a new request
    EXPECT_EQ(served, "33");
}

TEST_F(PicTest, AMaskedRequestStaysLatchedUntilUnmasked) {
    outb(PIC_MASK, inb(PIC_MASK) | 0x08);
    pins[3]->set(true);
    pins[3]->set(false);
    EXPECT_EQ(served, "");
    outb(PIC_MASK, inb(PIC_MASK) & ~0x08);
    EXPECT_EQ(served, "3");
}

TEST_F(PicTest, LevelTriggeredRequestsGoWithTheirLevel) {
    outb(PIC_CMD, Pic8259::ICW1_INIT | Pic8259::ICW1_LTIM | Pic8259::ICW1_SNGL | Pic8259::ICW1_IC4);
    outb(PIC_MASK, VEC_IRQ_BASE);  // ICW2
    outb(PIC_MASK, Pic8259::ICW4_8086);
    outb(PIC_MASK, 0xF7);  // only IRQ 3
    disable();
    pins[3]->set(true);
    pins[3]->set(false);
    enable();
    EXPECT_EQ(served, "");
}

TEST_F(PicTest, HandlersNestOnlyWhenTheyEnableInterrupts) {
    nestedOk = true;
    raiseTogether({5});
    EXPECT_EQ(served, "53");  // 3 ran inside 5, at 5's enable()
    served.clear();
    nestedOk = false;
    raiseTogether({5});
    EXPECT_EQ(served, "5");
}

TEST_F(PicTest, SharedLineStaysHighWhileAnyOutputDrivesIt) {
    IrqPin a = machine().irqPin(3);
    IrqPin b = machine().irqPin(3);
    a.set(true);
    b.set(true);
    inb(0x80);  // an instruction boundary: requests are delivered
    EXPECT_EQ(served, "3");
    a.set(false);
    a.set(true);  // b held the line high: no new edge
    b.set(false);
    inb(0x80);
    EXPECT_EQ(served, "3");
    a.set(false);  // now the line falls
    a.set(true);
    inb(0x80);
    EXPECT_EQ(served, "33");
}

TEST_F(PicTest, ReadRegisterCommandSelectsIrrOrIsr) {
    sendEoi = false;
    raiseTogether({3});
    disable();
    pins[5]->set(true);
    outb(PIC_CMD, 0x0A);  // OCW3: read IRR
    EXPECT_EQ(inb(PIC_CMD) & 0x28, 0x20);
    outb(PIC_CMD, 0x0B);  // OCW3: read ISR
    EXPECT_EQ(inb(PIC_CMD) & 0x28, 0x08);
}

}  // namespace
}  // namespace pc
