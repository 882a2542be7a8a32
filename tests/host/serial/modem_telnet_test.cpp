// Telnet through the modem, against loopback peers of the test's own that speak it (or not):
// the negotiation the far end sees, 0xFF both ways, CR NUL, and raw calls left raw.
#include <gtest/gtest.h>

#include "platform/host/serial/telnet.h"
#include "tests/host/serial/modem_fixture.h"

namespace pc::host::test {
namespace {

using Bytes = std::vector<uint8_t>;
using State = ModemPlug::State;
constexpr uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr uint8_t BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24;

class ModemTelnetTest : public ModemTest {
  protected:
    // Dials a server that first sends `opening`; the far end's socket.
    Fd callWith(const Bytes& opening, TelnetMode mode) {
        ModemOptions options;
        options.link.telnet = mode;
        plug(options);
        server_ = serve();
        command("ATDT" + server_.address() + "\r", 2 * charTime());
        Fd peer = acceptOne(server_.listener.get());
        EXPECT_TRUE(peer);
        if (!opening.empty()) {
            EXPECT_TRUE(sendAll(peer.get(), opening));
        }
        EXPECT_TRUE(serviceUntil(machine(), [&] { return modem->state() == State::Online; }))
            << dte.text();
        run(20 * MSEC);
        return peer;
    }
    // The far end sends `bytes`; what reaches the computer (after CONNECT).
    std::string farSends(int fd, const Bytes& bytes, std::size_t expected) {
        dte.clear();
        EXPECT_TRUE(sendAll(fd, bytes));
        EXPECT_TRUE(waitForInput(expected));
        EXPECT_TRUE(runUntil([&] { return dte.received.size() >= expected; }, SEC));
        run(10 * MSEC);
        return dte.text();
    }
    Server server_;
};

TEST_F(ModemTelnetTest, AutoAnswersATelnetServerAndEscapesBothWays) {
    const Bytes opening{IAC, DO,  BINARY, IAC,  WILL, BINARY, IAC,  WILL,
                        SGA, IAC, WILL,   ECHO, IAC,  DO,     TTYPE};
    Fd peer = callWith(opening, TelnetMode::Auto);
    EXPECT_EQ(dte.text(), "ATDT" + server_.address() + "\r\r\nCONNECT 115200\r\n");
    // Each request answered once, then the modem's own request for what is left.
    EXPECT_EQ(receiveWhileComing(peer.get(), 300),
              (Bytes{IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, SGA, IAC, DO, ECHO, IAC, WONT,
                     TTYPE, IAC, WILL, SGA}));
    ASSERT_TRUE(sendAll(peer.get(), Bytes{IAC, DO, SGA}));  // its answer: nothing more to say
    EXPECT_EQ(farSends(peer.get(), Bytes{'a', IAC, IAC, 'b', 0x0D, 0x00, 'c'}, 6),
              std::string("a\xFF"
                          "b\r\0c",
                          6));
    EXPECT_TRUE(modem->link().telnetOn());
    // From the computer: 0xFF doubled; CR alone, since the modem sends binary.
    command(std::string("x\xFF\r", 3));
    EXPECT_EQ(receiveWhileComing(peer.get(), 300), (Bytes{'x', IAC, IAC, 0x0D}));
}

TEST_F(ModemTelnetTest, OutsideBinaryCrGoesOutAsCrNulAndComesInFromCrNul) {
    // A server that refuses binary both ways.
    Fd peer = callWith(Bytes{IAC, DONT, BINARY, IAC, WONT, BINARY}, TelnetMode::Auto);
    EXPECT_EQ(receiveWhileComing(peer.get(), 300),
              (Bytes{IAC, WILL, SGA, IAC, DO, SGA}));  // nothing owed to its refusals
    EXPECT_EQ(farSends(peer.get(), Bytes{'a', 0x0D, 0x00, 'b'}, 3), "a\rb");
    command("ok\r");
    EXPECT_EQ(receiveWhileComing(peer.get(), 300), (Bytes{'o', 'k', 0x0D, 0x00}));
}

TEST_F(ModemTelnetTest, AutoLeavesARawFarEndRawEvenWhenItsDataHoldsTelnetCommands) {
    Fd peer = callWith(Bytes{'r', 'a', 'w'}, TelnetMode::Auto);
    ASSERT_TRUE(runUntil([&] { return dte.text().ends_with("raw"); }, SEC));
    EXPECT_EQ(farSends(peer.get(), Bytes{IAC, WILL, ECHO, IAC, IAC, 'z'}, 6),
              std::string("\xFF\xFB\x01\xFF\xFFz"));
    EXPECT_FALSE(modem->link().telnetOn());
    command(std::string("\xFF\r", 2));
    // Nothing negotiated, nothing escaped.
    EXPECT_EQ(receiveWhileComing(peer.get(), 300), (Bytes{IAC, 0x0D}));
}

TEST_F(ModemTelnetTest, OffPassesEveryByteOfATelnetServer) {
    Fd peer = callWith(Bytes{}, TelnetMode::Off);
    EXPECT_EQ(farSends(peer.get(), Bytes{IAC, DO, BINARY, 'q'}, 4), std::string("\xFF\xFD\0q", 4));
    EXPECT_EQ(receiveWhileComing(peer.get(), 300), Bytes{});  // no answer
    command(std::string("\xFF", 1));
    EXPECT_EQ(receiveWhileComing(peer.get(), 300), Bytes{IAC});
}

TEST_F(ModemTelnetTest, OnNegotiatesFirstAndEscapesEvenBeforeTheFarEndSpeaks) {
    Fd peer = callWith(Bytes{}, TelnetMode::On);
    EXPECT_EQ(receiveWhileComing(peer.get(), 300),
              (Bytes{IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA}));
    command(std::string("\xFF\r", 2));
    // Binary not agreed (the far end has not answered): CR NUL.
    EXPECT_EQ(receiveWhileComing(peer.get(), 300), (Bytes{IAC, IAC, 0x0D, 0x00}));
    ASSERT_TRUE(sendAll(peer.get(), Bytes{IAC, DO, BINARY, IAC, WILL, BINARY}));
    EXPECT_EQ(farSends(peer.get(), Bytes{'1', IAC, IAC, 0x0D, 0x00}, 4),
              std::string("1\xFF\r\0", 4));
    command("\r");
    EXPECT_EQ(receiveWhileComing(peer.get(), 300), Bytes{0x0D});
}

TEST_F(ModemTelnetTest, AnIncomingTelnetCallerIsServedAsWell) {
    plug(listening(TelnetMode::Auto));
    Fd caller = connectTo(modem->link().port());
    ASSERT_TRUE(sendAll(caller.get(), Bytes{IAC, WILL, BINARY, IAC, DO, BINARY}));
    ASSERT_TRUE(serviceUntil(machine(), [&] { return modem->ringing(); }));
    run(20 * MSEC);
    EXPECT_EQ(command("ATA\r"), "ATA\r\r\nCONNECT 115200\r\n");
    EXPECT_EQ(receiveWhileComing(caller.get(), 300),
              (Bytes{IAC, DO, BINARY, IAC, WILL, BINARY, IAC, WILL, SGA, IAC, DO, SGA}));
    EXPECT_EQ(farSends(caller.get(), Bytes{IAC, IAC, 0x0D, 0x00}, 3), std::string("\xFF\r\0", 3));
}

}  // namespace
}  // namespace pc::host::test
