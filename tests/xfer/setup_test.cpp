// Preparing the port for a transfer and giving it back; the default callback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/xfer/xfer_fixture.h"

namespace xfertest {
namespace {

// File data without CAN bytes, so that a far end can tell the cancel sequence from data.
std::vector<uint8_t> withoutCan(std::vector<uint8_t> v) {
    // The bytes keep their number and places; each CAN turns into 0. The far end in RestoreTest
    // takes the first CAN it hears for a cancel, so file data holding one would set that off in a
    // transfer that ends well.
    for (auto& b : v) b = b == XM_CAN ? 0 : b;
    return v;
}

// --- The default callback.

TEST(DefaultCallback, GivesUpAtTheTenthErrorOrEotSinceTheLastGoodBlock) {
    EXPECT_EQ(XmDefaultCallback(XM_EV_START, 0), 0);
    // Odd turns report an error and even ones an EOT: five plus four make nine, so both kinds feed
    // one count and the call after the loop is the tenth.
    for (int i = 1; i <= 9; ++i) {
        EXPECT_EQ(XmDefaultCallback(i % 2 ? XM_EV_ERROR : XM_EV_EOT, 0x1000), 0) << i;
    }
    EXPECT_EQ(XmDefaultCallback(XM_EV_ERROR, 0x3000), 1);
    EXPECT_EQ(XmDefaultCallback(XM_EV_ERROR, 0x3000), 1) << "stays at the limit";
    // A good block clears the count even after the limit was reached, so nine more errors pass and
    // the tenth event, this time an EOT, stops again.
    EXPECT_EQ(XmDefaultCallback(XM_EV_BLOCK, 7), 0);
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(XmDefaultCallback(XM_EV_ERROR, 0), 0) << i;
    EXPECT_EQ(XmDefaultCallback(XM_EV_EOT, 0), 1);
}

TEST(DefaultCallback, OtherEventsNeitherCountNorStop) {
    // The callback keeps its count between calls; without this start, errors left by an earlier
    // test in the same process would count here too.
    XmDefaultCallback(XM_EV_START, 0);
    for (int i = 0; i < 100; ++i) {
        // These are 500 calls; had a single one been counted, the ninth error below would already
        // return 1.
        for (int e : {XM_EV_POLL, XM_EV_CHECK, XM_EV_END, 7, -1}) {
            EXPECT_EQ(XmDefaultCallback(e, 0), 0);
        }
    }
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(XmDefaultCallback(XM_EV_ERROR, 0), 0);
    EXPECT_EQ(XmDefaultCallback(XM_EV_ERROR, 0), 1);
}

TEST(DefaultCallback, TheCountLivesAcrossTransfersUntilAStart) {
    XmDefaultCallback(XM_EV_START, 0);
    // One short of the limit: if the next start did not clear the count, the error after it would
    // be the tenth and return 1.
    for (int i = 0; i < 9; ++i) XmDefaultCallback(XM_EV_ERROR, 0);
    // A new transfer begins with its start event, which renews the allowance.
    EXPECT_EQ(XmDefaultCallback(XM_EV_START, 0), 0);
    EXPECT_EQ(XmDefaultCallback(XM_EV_ERROR, 0), 0);
}

// --- The port before, during and after a transfer.

struct PortSetup {
    const char* name;
    uint8_t format;
    // Size of the receive ring given to ComOpen; 0 opens the port without one.
    uint16_t rxSize;
    uint8_t flow;
    uint16_t threshold;
    bool held;  // transmit hold on (the ring fills, nothing leaves) before the transfer
};

// The order carries meaning: the values index the names in caseName and the expected results in
// the test, and everything from ReceiveOk on counts as receiving. A new outcome has to fit all
// three.
enum class Outcome { SendOk, SendCanceled, ReceiveOk, ReceiveCanceled, ReceiveNoMemory };

struct RestoreCase {
    PortSetup setup;
    Outcome outcome;
};
std::string caseName(const RestoreCase& c);
void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << caseName(c);
}

// Joins setup and outcome, as in LargeXonHeldSendOk. GoogleTest needs each name to be unique in
// the suite and free of spaces and punctuation.
std::string caseName(const RestoreCase& c) {
    static const char* const names[] = {"SendOk", "SendCanceled", "ReceiveOk", "ReceiveCanceled",
                                        "ReceiveNoMemory"};
    return std::string(c.setup.name) + names[static_cast<int>(c.outcome)];
}

class RestoreTest : public XferTest, public ::testing::WithParamInterface<RestoreCase> {
  protected:
    // GoogleTest sets the parameter before it builds the fixture, so GetParam() already works
    // here.
    RestoreTest() : XferTest(1, GetParam().setup.rxSize, 256) {}
};

TEST_P(RestoreTest, ThePortIsGivenBackAsItWas) {
    const auto& [setup, outcome] = GetParam();
    ComSetFormat(port, setup.format);
    ComSetFlow(port, setup.flow, setup.threshold);
    if (setup.held) ComTxHold(port, COM_TX_HOLD);
    // Characters waiting in the transmit ring (held) or on their way out (buffered).
    ComPuts(port, "queued before");
    const ComConfig before = configOf(port);
    // The hold and direct bits are not part of ComConfig, so the comparison of settings would miss
    // a change in them.
    const uint16_t stateBits = port->flags & (COM_ST_TX_HOLD | COM_ST_DIRECT);

    // What the port looks like while the transfer runs.
    bool duringOk = false;
    const bool receiving = outcome >= Outcome::ReceiveOk;
    Recorder::decide = [&](int event, uint16_t) {
        if (event == XM_EV_START) {
            // `duringOk` begins false, so a transfer without a start event fails the check as
            // well. The fixture opens the port with format 0x03, so SMALL and LARGE show a real
            // switch to it, while NONE has it from the beginning.
            const ComConfig now = configOf(port);
            duringOk = now.format == 0x03 && now.flow == 0 && (port->flags & COM_ST_DIRECT) != 0 &&
                       now.rxSize >= (receiving ? 256 : 64);
        }
        return 0;
    };

    // While a cancel sequence goes out, the far end sends more: input that nobody takes before
    // the transfer ends, and which must not be left in the ring.
    bool leftSent = false;
    // Call this after the FarReceiver or FarSender is built: their constructors assign far->onByte
    // and would drop the wrapper. It copies the handler in place and calls it first, so the far
    // end still plays its part.
    auto leaveInput = [&] {
        far->onByte = [&, inner = far->onByte](pc::test::LinePartner& p, uint8_t b) {
            inner(p, b);
            if (b == XM_CAN && !leftSent) {
                // A cancel sequence holds ten CANs; the flag lets only the first one trigger the
                // text.
                leftSent = true;
                p.send("left over");
            }
        };
    };
    const std::string name = dir.file("f.bin");
    uint16_t result = 0;
    idle(50 * pc::MSEC);  // let the buffered port send what it had
    // Forgets what has already left the port, so that a "queued" found at the end went out after
    // this point. With the hold on, the 13 characters are still in the ring here.
    far->clearSent();
    switch (outcome) {
        case Outcome::SendOk:
        case Outcome::SendCanceled: {
            writeFile(name, withoutCan(randomBytes(300, 1)));
            FarReceiver rx(*far, true);
            if (outcome == Outcome::SendCanceled) {
                rx.onFrame = [](const FarReceiver::Frame&, size_t) {
                    return std::string(2, XM_CAN);
                };
            }
            // Scheduled ahead because XmSend returns only when the transfer is over; the far end's
            // script runs in the virtual time that passes inside it.
            rx.requestAt(now() + 10 * pc::MSEC);
            leaveInput();
            result = XmSend(port, name.c_str(), Recorder::callback);
            break;
        }
        case Outcome::ReceiveOk:
        case Outcome::ReceiveCanceled: {
            FarSender tx(*far, withoutCan(randomBytes(300, 1)));
            if (outcome == Outcome::ReceiveCanceled) {
                tx.mutate = [&](std::vector<uint8_t>& frame, size_t block, int) {
                    // Block 0 arrives whole and two bare CANs replace the second block, so the
                    // cancel meets a transfer that has already taken data.
                    if (block == 1) frame = {XM_CAN, XM_CAN};
                };
            }
            leaveInput();
            result = XmReceive(port, name.c_str(), Recorder::callback);
            break;
        }
        case Outcome::ReceiveNoMemory:
            // A receive wants a ring of 256, above this limit, and the setups used with this
            // outcome have only 128 and 0. The limit is lifted right after the call so that it
            // touches nothing else.
            machine().heap().failAbove(200);
            result = XmReceive(port, name.c_str(), Recorder::callback);
            machine().heap().failAbove(pc::Heap::UNLIMITED);
            break;
    }

    const uint16_t expected[] = {XM_OK, XM_CANCELED, XM_OK, XM_CANCELED, XM_MEMORY_ERROR};
    EXPECT_EQ(result, expected[static_cast<int>(outcome)]);
    // The memory error comes before the start event, so `duringOk` was not set. This outcome wrote
    // no file of its own either, so an empty directory shows that XmReceive made none.
    if (outcome == Outcome::ReceiveNoMemory) {
        EXPECT_TRUE(Recorder::events.empty()) << "no event";
        EXPECT_TRUE(far->sent().empty()) << "nothing sent";
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file is left behind";
    } else {
        EXPECT_TRUE(duringOk);
        EXPECT_EQ(Recorder::kinds().back(), XM_EV_END);
    }

    EXPECT_EQ(configOf(port), before);
    EXPECT_EQ(port->flags & (COM_ST_TX_HOLD | COM_ST_DIRECT), stateBits);
    // For the held port this means that its waiting characters were dropped, though the hold
    // itself is still on.
    EXPECT_EQ(port->txTake, port->txPut) << "the transmit ring is empty";
    EXPECT_EQ(ComRxCount(port), 0) << "what was received and not taken is gone";
    // Shows that the extra input really was sent in the canceled cases; otherwise the check for an
    // empty receive ring would prove little there.
    EXPECT_EQ(leftSent, outcome == Outcome::SendCanceled || outcome == Outcome::ReceiveCanceled);
    idle(20 * pc::MSEC);
    // Nothing of what was queued before goes out afterwards.
    const std::string afterwards = far->sentText();
    EXPECT_EQ(afterwards.find("queued"), std::string::npos);
}

// SMALL has a ring that a receive must enlarge and then shrink again, LARGE one that is big enough
// but a transmit ring stuck behind the hold, and NONE no receive ring at all, so one exists only
// during the transfer.
const PortSetup SMALL{"Small7E1RtsCts", 0x1A, 128, 0x12, 100, false};
const PortSetup LARGE{"LargeXonHeld", 0x07, 4096, 0x0C, 2000, true};
const PortSetup NONE{"NoRing", 0x03, 0, 0x00, 0, false};

INSTANTIATE_TEST_SUITE_P(Outcomes, RestoreTest,
                         ::testing::Values(RestoreCase{SMALL, Outcome::SendOk},
                                           RestoreCase{SMALL, Outcome::SendCanceled},
                                           RestoreCase{SMALL, Outcome::ReceiveOk},
                                           RestoreCase{SMALL, Outcome::ReceiveCanceled},
                                           RestoreCase{SMALL, Outcome::ReceiveNoMemory},
                                           RestoreCase{LARGE, Outcome::SendOk},
                                           RestoreCase{LARGE, Outcome::ReceiveOk},
                                           RestoreCase{LARGE, Outcome::ReceiveCanceled},
                                           RestoreCase{NONE, Outcome::SendOk},
                                           RestoreCase{NONE, Outcome::ReceiveOk},
                                           RestoreCase{NONE, Outcome::ReceiveNoMemory}),
                         [](const auto& info) { return caseName(info.param); });

struct RingCase {
    uint16_t opened;
    bool receiving;
    // The size expected at the start event; afterwards it has to be `opened` again.
    uint16_t during;
};
void PrintTo(const RingCase& c, std::ostream* os) {
    *os << c.opened << (c.receiving ? " receiving" : " sending");
}

class RingSizeTest : public XferTest, public ::testing::WithParamInterface<RingCase> {
  protected:
    RingSizeTest() : XferTest(1, GetParam().opened, 64) {}
};

TEST_P(RingSizeTest, TheReceiveRingIsEnlargedOnlyWhenTooSmall) {
    const auto [opened, receiving, during] = GetParam();
    uint16_t seen = 0;
    // No far end is set up to answer; the callback ends the transfer before one is needed.
    Recorder::decide = [&](int event, uint16_t) {
        if (event == XM_EV_START) seen = configOf(port).rxSize;
        return 1;  // stop at once: the size is all this test wants
    };
    const std::string name = dir.file("f.bin");
    writeFile(name, {1, 2, 3});
    const uint16_t result = receiving ? XmReceive(port, name.c_str(), Recorder::callback)
                                      : XmSend(port, name.c_str(), Recorder::callback);
    EXPECT_EQ(result, XM_CANCELED);
    EXPECT_EQ(seen, during);
    EXPECT_EQ(configOf(port).rxSize, opened);
}

// A receive raises the ring to at least 256 and a send to at least 64: 128 becomes 256 for a
// receive but stays 128 for a send. The case 256 sits exactly on the bound and must not grow.
INSTANTIATE_TEST_SUITE_P(Sizes, RingSizeTest,
                         ::testing::Values(RingCase{128, true, 256}, RingCase{4096, true, 4096},
                                           RingCase{256, true, 256}, RingCase{16, false, 64},
                                           RingCase{128, false, 128}, RingCase{0, false, 64}),
                         [](const auto& info) {
                             // The direction belongs in the name because 128 occurs in both.
                             return std::to_string(info.param.opened) +
                                    (info.param.receiving ? "Receive" : "Send");
                         });

TEST_F(XferTest, NoMemoryForASendIsAMemoryErrorWithoutEvents) {
    ComClose(port);
    // Reopened with a ring of 16, below the 64 a send wants; the fixture's own 1024 would need no
    // enlarging. The heap limit of 40 lies between the two.
    port = ComOpen(COM1_WORD, 1, 0x03, 16, 16);
    ASSERT_NE(port, nullptr);
    // Differs from the format used during a transfer, so a switch that was not undone would show
    // in the comparison.
    ComSetFormat(port, 0x1B);
    const ComConfig before = configOf(port);
    const std::string name = dir.file("f.bin");
    writeFile(name, {1, 2, 3});
    machine().heap().failAbove(40);
    EXPECT_EQ(XmSend(port, name.c_str(), Recorder::callback), XM_MEMORY_ERROR);
    machine().heap().failAbove(pc::Heap::UNLIMITED);
    EXPECT_TRUE(Recorder::events.empty());
    EXPECT_EQ(configOf(port), before);
    EXPECT_EQ(port->flags & (COM_ST_TX_HOLD | COM_ST_DIRECT), 0);
    EXPECT_EQ(readFile(name), (std::vector<uint8_t>{1, 2, 3})) << "the file is untouched";
}

TEST_F(XferTest, NoMemoryForAReceiveLeavesWhatWaitsInTheReceiveBuffer) {
    ComClose(port);
    port = ComOpen(COM1_WORD, 1, 0x03, 128, 16);
    ASSERT_NE(port, nullptr);
    far->send("waiting");
    idle(10 * pc::MSEC);
    ASSERT_EQ(ComRxCount(port), 7);
    // Growing the ring from 128 to 256 fails at this limit. The seven characters must then still
    // be readable, unlike after a transfer that ran, which leaves the receive ring empty.
    machine().heap().failAbove(200);
    EXPECT_EQ(XmReceive(port, dir.file("f.bin").c_str(), Recorder::callback), XM_MEMORY_ERROR);
    machine().heap().failAbove(pc::Heap::UNLIMITED);
    EXPECT_EQ(configOf(port).rxSize, 128);
    uint8_t got[16] = {};
    ASSERT_EQ(ComRead(port, got, sizeof got), 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 7), "waiting");
}

TEST_F(XferTest, AnInvalidPortHandleEndsWithoutTouchingAnything) {
    const std::string name = dir.file("f.bin");
    writeFile(name, {1, 2, 3});
    // A zeroed record that did not come from ComOpen. The test asks only for a result other than
    // XM_OK, not for a certain error.
    ComPort bogus{};
    EXPECT_NE(XmSend(&bogus, name.c_str(), Recorder::callback), XM_OK);
    EXPECT_NE(XmSend(nullptr, name.c_str(), Recorder::callback), XM_OK);
    EXPECT_TRUE(Recorder::events.empty());
    EXPECT_TRUE(far->sent().empty());
}

}  // namespace
}  // namespace xfertest
