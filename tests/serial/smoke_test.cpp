/*
 * Runs one round trip on COM1 with a scripted partner: text queued by the driver reaches the
 * partner, then the partner's bytes wait in the receive ring until ComRead takes them.
 */
#include <gtest/gtest.h>
#include "tests/support/serial_fixture.h"
namespace pc { namespace {
using Smoke = test::SerialTest;
TEST_F(Smoke, Loopback) {
    Uart8250& u = plugCom(1);
    auto& far = u.plug<test::LinePartner>();
    far.setInputs({.cts = true, .dsr = true, .dcd = true});
    ComPort* p = ComOpen(0x43F8, 1, 0x03, 256, 256);
    ASSERT_NE(p, nullptr) << ComOpenError;
    EXPECT_EQ(p->uartType, 0xC3);
    EXPECT_EQ(ComPuts(p, "hello"), 5);
    idle(10 * MSEC);
    EXPECT_EQ(far.sentText(), "hello");
    far.send("world!");
    idle(10 * MSEC);
    EXPECT_EQ(ComRxCount(p), 6);
    uint8_t buf[16] = {};
    EXPECT_EQ(ComRead(p, buf, 16), 6);
    EXPECT_EQ(std::string((char*)buf, 6), "world!");
}
}}
