// The TCP bridges on loopback: a real client against the server bridge, a real server for the
// client bridge; data both ways, one client at a time, hang-up and return.
#include "platform/host/serial/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/bridge_support.h"
#include "tests/support/machine_fixture.h"

namespace pc::host {
namespace {

using test::acceptOne;
using test::connectTo;
using test::listenOn;
using test::pattern;
using test::readBytes;
using test::receive;
using test::sendAll;
using test::serviceUntil;
using test::writeBytes;

class TcpBridgeTest : public pc::test::MachineTest {
  protected:
    bool present(HostStream& s) { return s.modemInputs() == peerPresent(true); }
    bool absent(HostStream& s) { return s.modemInputs() == ModemInputs{}; }
    // Feeds `data` to the stream as a UART would (a little at a time) while the peer socket
    // `fd` reads it; returns what the peer got.
    std::vector<uint8_t> feedAndReceive(HostStream& s, const std::vector<uint8_t>& data, int fd) {
        std::vector<uint8_t> got;
        std::thread peer([&] { got = receive(fd, data.size()); });
        std::size_t sent = 0;
        EXPECT_TRUE(serviceUntil(machine(), [&] {
            while (sent < data.size() && s.outputWaiting() < 8192) s.write(data[sent++]);
            return sent == data.size();
        }));
        peer.join();
        return got;
    }
};

TEST_F(TcpBridgeTest, ServerPicksAFreePortAndServesAClientBothWays) {
    std::string error;
    TcpListenBridge server(machine().host(), "127.0.0.1", 0, error);
    ASSERT_EQ(error, "");
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.hostName(), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_TRUE(absent(server));

    Fd client = connectTo(server.port());
    ASSERT_TRUE(client);
    ASSERT_TRUE(serviceUntil(machine(), [&] { return present(server); }));
    const auto up = pattern(100 * 1024, 1);
    ASSERT_TRUE(sendAll(client.get(), up));
    EXPECT_EQ(readBytes(machine(), server, up.size()), up);
    const auto down = pattern(100 * 1024, 2);
    EXPECT_EQ(feedAndReceive(server, down, client.get()), down);
    EXPECT_EQ(server.lostBytes(), 0u);
}

TEST_F(TcpBridgeTest, ServerTakesOneClientAtATimeAndTheNextAfterAHangUp) {
    std::string error;
    TcpListenBridge server(machine().host(), "127.0.0.1", 0, error);
    ASSERT_EQ(error, "");
    Fd first = connectTo(server.port());
    ASSERT_TRUE(serviceUntil(machine(), [&] { return present(server); }));

    // A second client is closed at once: it reads the end of the stream.
    Fd second = connectTo(server.port());
    ASSERT_TRUE(second);
    EXPECT_EQ(receive(second.get(), 1), std::vector<uint8_t>{});
    EXPECT_TRUE(present(server));

    first.reset();
    ASSERT_TRUE(serviceUntil(machine(), [&] { return absent(server); }));
    // Sent while nobody is connected: waits for the next client.
    const auto waiting = pattern(3000, 3);
    writeBytes(server, waiting);
    Fd third = connectTo(server.port());
    ASSERT_TRUE(serviceUntil(machine(), [&] { return present(server); }));
    EXPECT_EQ(receive(third.get(), waiting.size()), waiting);
}

TEST_F(TcpBridgeTest, AClientThatVanishesInTheMiddleOfOutputIsOnlyAHangUp) {
    ::signal(SIGPIPE, SIG_DFL);  // as a program starts, whatever this test inherited
    std::string error;
    TcpListenBridge server(machine().host(), "127.0.0.1", 0, error);
    ASSERT_EQ(error, "");
    Fd client = connectTo(server.port());
    ASSERT_TRUE(serviceUntil(machine(), [&] { return present(server); }));
    // Unread input makes the close a reset: the bridge's next writes fail at once.
    const auto up = pattern(1000, 11);
    ASSERT_TRUE(sendAll(client.get(), up));
    client.reset();
    std::size_t sent = 0;
    ASSERT_TRUE(serviceUntil(machine(), [&] {
        while (sent < 400000 && server.outputWaiting() < 8192)
            server.write(static_cast<uint8_t>(sent++));
        return absent(server);
    }));
    // Still serving: the next client is taken up.
    Fd next = connectTo(server.port());
    ASSERT_TRUE(serviceUntil(machine(), [&] { return present(server); }));
}

TEST_F(TcpBridgeTest, ServerWhoseAddressIsTakenKeepsTryingAndServesOnceFree) {
    uint16_t port = 0;
    Fd squatter = listenOn(port);
    ASSERT_TRUE(squatter);
    std::string error;
    TcpListenBridge server(machine().host(), "127.0.0.1", port, error);
    EXPECT_NE(error.find(std::to_string(port)), std::string::npos) << error;
    squatter.reset();
    Fd client;
    ASSERT_TRUE(serviceUntil(machine(), [&] {
        if (!client) client = connectTo(port);
        return client && present(server);
    }));
    const auto up = pattern(500, 4);
    ASSERT_TRUE(sendAll(client.get(), up));
    EXPECT_EQ(readBytes(machine(), server, up.size()), up);
}

TEST_F(TcpBridgeTest, ClientConnectsAndReconnectsAfterTheServerHangsUp) {
    uint16_t port = 0;
    Fd listener = listenOn(port);
    ASSERT_TRUE(listener);
    TcpClientBridge client(machine().host(), "127.0.0.1", port);
    EXPECT_EQ(client.hostName(), "127.0.0.1:" + std::to_string(port));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Fd peer = acceptOne(listener.get());
        ASSERT_TRUE(peer);
        ASSERT_TRUE(serviceUntil(machine(), [&] { return present(client); }));
        const auto up = pattern(50 * 1024, 5 + round);
        ASSERT_TRUE(sendAll(peer.get(), up));
        EXPECT_EQ(readBytes(machine(), client, up.size()), up);
        const auto down = pattern(50 * 1024, 7 + round);
        EXPECT_EQ(feedAndReceive(client, down, peer.get()), down);
        peer.reset();
        ASSERT_TRUE(serviceUntil(machine(), [&] { return absent(client); }));
    }
}

TEST_F(TcpBridgeTest, ClientHoldsOutputUntilTheServerIsThere) {
    uint16_t port = 0;
    Fd listener = listenOn(port);
    ASSERT_TRUE(listener);
    listener.reset();  // nobody listens: connections are refused, the client keeps trying
    TcpClientBridge client(machine().host(), "127.0.0.1", port);
    const auto early = pattern(2000, 9);
    writeBytes(client, early);
    listener = listenOn(port);
    ASSERT_TRUE(listener);
    Fd peer = acceptOne(listener.get());
    ASSERT_TRUE(peer);
    EXPECT_EQ(receive(peer.get(), early.size()), early);
    EXPECT_TRUE(serviceUntil(machine(), [&] { return present(client); }));
}

// A socket bound to a port of its own and connected to that same port, with nobody listening:
// TCP's simultaneous open connects it to itself. A client retrying a local port that is down
// can land there by chance; it must count as refused, not as a peer that echoes everything.
TEST(TcpConnectTest, AConnectionThatReachedItselfIsToldFromOneWithAPeer) {
    Fd self(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(self);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(self.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(::getsockname(self.get(), reinterpret_cast<sockaddr*>(&a), &length), 0);
    ASSERT_EQ(::connect(self.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_TRUE(connectedToItself(self.get()));

    uint16_t port = 0;
    Fd listener = listenOn(port);
    ASSERT_TRUE(listener);
    Fd client = connectTo(port);
    ASSERT_TRUE(client);
    EXPECT_FALSE(connectedToItself(client.get()));
    Fd notConnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_FALSE(connectedToItself(notConnected.get()));
}

}  // namespace
}  // namespace pc::host
