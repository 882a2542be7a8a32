// A mebibyte of random bytes each way between COM1 and COM2 over a null-modem cable, both
// ends interrupt-driven with RTS/CTS flow control, and a reader that pauses so that flow
// control has to stop the sender again and again.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/support/serial_fixture.h"

namespace pc {
namespace {

constexpr std::size_t MEBIBYTE = 1 << 20;
constexpr uint16_t RING = 2048;
constexpr uint16_t HIGH_WATER = 1536;
constexpr uint8_t RTS_CTS = COM_FLOW_RTS | COM_FLOW_CTS;
constexpr Nanos PASS = 1 * MSEC;  // the program's work between two looks at the ports
// In every period of 4000 character times the reader reads during the first 1000 and leaves
// the ports alone for the rest, long enough to fill the ring past its high-water mark.
constexpr int READ_PERIOD_CHARS = 4000;
constexpr int READ_WINDOW_CHARS = 1000;

struct TransferCase {
    const char* name;
    UartType com1;
    UartType com2;
    uint16_t divisor;
};

std::vector<uint8_t> randomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

struct Direction {
    ComPort* from;
    ComPort* to;
    const std::vector<uint8_t>& data;
    std::vector<uint8_t> got;
    std::size_t sent = 0;
};

class NullModemTransfer : public test::SerialTest,
                          public ::testing::WithParamInterface<TransferCase> {};

TEST_P(NullModemTransfer, MovesAMebibyteEachWayWithoutLoss) {
    const TransferCase c = GetParam();
    Uart8250& u1 = plugCom(1, c.com1);
    Uart8250& u2 = plugCom(2, c.com2);
    connectNullModem(u1, u2);
    ComPort* p1 = ComOpen(0x43F8, c.divisor, 0x03, RING, RING);
    ComPort* p2 = ComOpen(0x32F8, c.divisor, 0x03, RING, RING);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    ComSetFlow(p1, RTS_CTS, HIGH_WATER);
    ComSetFlow(p2, RTS_CTS, HIGH_WATER);

    const auto a = randomBytes(MEBIBYTE, 1);
    const auto b = randomBytes(MEBIBYTE, 2);
    Direction dirs[2] = {{p1, p2, a, {}}, {p2, p1, b, {}}};
    for (auto& d : dirs) d.got.reserve(MEBIBYTE);
    std::vector<uint8_t> chunk(RING);
    int rtsDrops[2] = {0, 0};
    bool rtsWas[2] = {true, true};
    const Nanos charTime = LineSettings{c.divisor, 0x03}.characterTime();
    const Nanos start = now();
    while (dirs[0].got.size() < MEBIBYTE || dirs[1].got.size() < MEBIBYTE) {
        const bool reading =
            (now() - start) % (READ_PERIOD_CHARS * charTime) < READ_WINDOW_CHARS * charTime;
        for (auto& d : dirs) {
            if (d.sent < MEBIBYTE) {
                const auto n =
                    static_cast<uint16_t>(std::min<std::size_t>(MEBIBYTE - d.sent, RING));
                d.sent += ComWrite(d.from, d.data.data() + d.sent, n);
            }
            if (reading) {
                const uint16_t n = ComRead(d.to, chunk.data(), RING);
                d.got.insert(d.got.end(), chunk.begin(), chunk.begin() + n);
            }
        }
        const bool rts[2] = {u1.modemOutputs().rts, u2.modemOutputs().rts};
        for (int i = 0; i < 2; ++i) {
            if (rtsWas[i] && !rts[i]) ++rtsDrops[i];
            rtsWas[i] = rts[i];
        }
        ASSERT_LT(now() - start, 3000 * SEC) << "transfer stalled";
        idle(PASS);
    }
    EXPECT_TRUE(dirs[0].got == a);
    EXPECT_TRUE(dirs[1].got == b);
    // Nothing overran in a UART and no receive ring overflowed.
    EXPECT_EQ(ComLineStatus(p1) & (COM_LS_OVERRUN | COM_LS_RX_OVERFLOW), 0);
    EXPECT_EQ(ComLineStatus(p2) & (COM_LS_OVERRUN | COM_LS_RX_OVERFLOW), 0);
    // Flow control did the work: each receiver stopped its sender many times.
    EXPECT_GT(rtsDrops[0], 10);
    EXPECT_GT(rtsDrops[1], 10);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, NullModemTransfer,
    ::testing::Values(TransferCase{"Both16550AAt115200", UartType::U16550A, UartType::U16550A, 1},
                      TransferCase{"With8250At38400", UartType::U16550A, UartType::U8250, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pc
