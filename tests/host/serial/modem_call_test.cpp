// The modem's calls in virtual time against loopback peers of the test's own: dialling and
// answering, the escape to command state and its guard time, DCD and DTR, hanging up from
// either end, and the faults (a name that does not resolve, a refused or reset connection, a
// far end faster than the line, a far end that stops reading).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

#include "tests/host/serial/modem_fixture.h"

namespace pc::host::test {
namespace {

using State = ModemPlug::State;

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

using ModemCallTest = ModemTest;

TEST_F(ModemCallTest, DialsCarriesDataBothWaysAndReportsTheFarEndHangingUpAfterItsData) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Server server = serve();
    EXPECT_FALSE(dcd());
    Fd peer = call(server);
    EXPECT_TRUE(dcd());

    ASSERT_TRUE(sendAll(peer.get(), bytesOf("Welcome to the test server\r\n")));
    ASSERT_TRUE(waitForInput(28));
    run(10 * MSEC);
    EXPECT_EQ(dte.text(), "Welcome to the test server\r\n");

    // On line nothing is echoed and nothing is a command.
    dte.clear();
    EXPECT_EQ(command("ATH\rhello"), "");
    EXPECT_EQ(receive(peer.get(), 9), bytesOf("ATH\rhello"));

    // The far end's last words reach the computer before NO CARRIER.
    ASSERT_TRUE(sendAll(peer.get(), bytesOf("bye")));
    peer.reset();
    ASSERT_TRUE(waitForInput(3));
    ASSERT_TRUE(runUntil([&] { return modem->state() == State::Command; }, SEC));
    run(20 * MSEC);
    EXPECT_EQ(dte.text(), "bye\r\nNO CARRIER\r\n");
    EXPECT_FALSE(dcd());
    EXPECT_EQ(command("AT\r"), "AT\r\r\nOK\r\n");
}

TEST_F(ModemCallTest, ConnectReportsTheUartRateInEachResultForm) {
    struct Case {
        std::string setup;
        uint32_t divisor;
        std::string connect;
    };
    const Case cases[] = {
        {"AT\r", 1, "\r\nCONNECT 115200\r\n"},
        {"AT\r", 3, "\r\nCONNECT 38400\r\n"},
        {"ATX0\r", 1, "\r\nCONNECT\r\n"},
        {"ATV0\r", 1, "19\r"},
        {"ATV0\r", 12, "12\r"},
        {"ATV0\r", 96, "5\r"},
        {"ATV0X0\r", 1, "1\r"},
        {"ATV0\r", 7, "1\r"},
    };
    ASSERT_NO_FATAL_FAILURE(plug());
    Server server = serve();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup + " divisor " + std::to_string(c.divisor));
        dte.settings.divisor = c.divisor;
        command("ATZ\r");
        command(c.setup);
        dte.clear();
        dte.type("ATE0DT" + server.address() + "\r");
        run(40 * charTime());
        Fd peer = acceptOne(server.listener.get());
        ASSERT_TRUE(serviceUntil(machine(), [&] { return modem->state() == State::Online; }));
        run(100 * charTime());
        EXPECT_TRUE(dte.text().ends_with(c.connect)) << dte.text();
        dte.clear();
        peer.reset();
        ASSERT_TRUE(serviceUntil(machine(), [&] {
            machine().clock().advanceBy(charTime());
            return modem->state() == State::Command;
        }));
    }
}

TEST_F(ModemCallTest, ARefusedConnectionIsBusyAndBelowX3NoCarrier) {
    ASSERT_NO_FATAL_FAILURE(plug());
    // A socket bound and not listening: connections to its port are refused.
    Fd squatter(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(squatter.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(::getsockname(squatter.get(), reinterpret_cast<sockaddr*>(&a), &length), 0);
    const uint16_t port = ntohs(a.sin_port);
    const std::string dial = "ATDT127.0.0.1:" + std::to_string(port) + "\r";
    for (const auto& [setup, said] :
         {std::pair{"ATX4\r", "BUSY"}, std::pair{"ATX3\r", "BUSY"},
          std::pair{"ATX2\r", "NO CARRIER"}, std::pair{"ATX0\r", "NO CARRIER"}}) {
        SCOPED_TRACE(setup);
        command(setup);
        EXPECT_EQ(dialAndWait(dial), dial + "\r\n" + said + "\r\n");
    }
}

TEST_F(ModemCallTest, ANameThatDoesNotResolveIsNoAnswer) {
    ASSERT_NO_FATAL_FAILURE(plug());
    // An empty label: the resolver refuses it without asking any name server.
    EXPECT_EQ(dialAndWait("ATDTno..such..host:23\r"), "ATDTno..such..host:23\r\r\nNO ANSWER\r\n");
    EXPECT_EQ(command("AT\r"), "AT\r\r\nOK\r\n");
}

// A server whose queue of connections is full: a new connection stays unanswered (the
// kernel drops its SYN), as a line that rings and rings.
struct Unanswered {
    uint16_t port = 0;
    Fd listener;
    std::vector<Fd> queued;
};
Unanswered unanswered() {
    Unanswered u;
    u.listener = listenOn(u.port, 0);
    for (int i = 0; i < 8; ++i) {
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(u.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{fd.get(), POLLOUT, 0};
        const bool made = rc == 0 || ::poll(&p, 1, 200) == 1;
        u.queued.push_back(std::move(fd));
        if (!made) break;  // this one hangs: the queue is full
    }
    return u;
}

TEST_F(ModemCallTest, NoConnectionWithinS7IsNoCarrierAtThatMoment) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Unanswered far = unanswered();
    command("ATS7=5\r");
    const std::string line = "ATDT127.0.0.1:" + std::to_string(far.port) + "\r";
    dte.clear();
    dte.type(line);
    const Nanos dialled = now() + static_cast<Nanos>(line.size()) * charTime();
    run(dialled - now() + 4900 * MSEC);
    EXPECT_EQ(modem->state(), State::Dialing);
    dte.clear();
    run(200 * MSEC);
    ASSERT_EQ(dte.text(), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(dte.received[0].at, dialled + 5 * SEC + charTime());
    EXPECT_EQ(modem->state(), State::Command);
}

TEST_F(ModemCallTest, AKeyTypedWhileDiallingEndsTheAttempt) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Unanswered far = unanswered();
    // The line feed after the dial line's CR belongs to the line; the next key ends the dial.
    command("ATDT127.0.0.1:" + std::to_string(far.port) + "\r\n", 2 * SEC);
    EXPECT_EQ(modem->state(), State::Dialing);
    EXPECT_EQ(command("x"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem->state(), State::Command);
    EXPECT_EQ(command("AT\r"), "AT\r\r\nOK\r\n");
}

TEST_F(ModemCallTest, DialsANumberOfThePhoneBookAndRedialsWithDL) {
    Server server = serve();
    std::string error;
    auto book = PhoneBook::parse("555-1234 " + server.address() + "\n", "book", error);
    ASSERT_TRUE(book) << error;
    ModemOptions options;
    options.phoneBook = *book;
    ASSERT_NO_FATAL_FAILURE(plug(options));
    for (const char* dial : {"ATDT5551234\r", "ATDL\r"}) {
        SCOPED_TRACE(dial);
        command(dial, 2 * charTime());
        Fd peer = acceptOne(server.listener.get());
        ASSERT_TRUE(peer);
        ASSERT_TRUE(serviceUntil(machine(), [&] { return modem->state() == State::Online; }));
        peer.reset();
        ASSERT_TRUE(runUntil([&] { return modem->state() == State::Command; }, SEC));
    }
}

// --- The escape to command state.

struct Step {
    Nanos pause;  // silence before the text is typed
    std::string text;
};
struct EscapeCase {
    const char* name;
    std::vector<Step> steps;
    bool escapes;
    std::string farEndGets;
};

const Nanos GUARD = SEC;
const EscapeCase ESCAPES[] = {
    {"GuardBeforeAndAfter", {{GUARD, "+++"}}, true, ""},
    {"ExactlyTheGuardBefore", {{0, "x"}, {GUARD, "+++"}}, true, "x"},
    {"LessThanTheGuardBefore", {{0, "x"}, {GUARD - MSEC, "+++"}}, false, "x+++"},
    {"LessThanTheGuardAfter", {{GUARD, "+++"}, {GUARD - 2 * MSEC, "y"}}, false, "+++y"},
    {"HalfTheGuardAfter", {{GUARD, "+++"}, {GUARD / 2, "y"}}, false, "+++y"},
    {"FourEscapeCharacters", {{GUARD, "++++"}}, false, "++++"},
    {"TooLongBetweenThem", {{GUARD, "+"}, {GUARD + 200 * MSEC, "++"}}, false, "+++"},
    {"TwoOnly", {{GUARD, "++"}}, false, "++"},
    {"DataAroundOnlyTwo", {{0, "a"}, {GUARD, "++"}, {GUARD / 2, "b"}}, false, "a++b"},
};

class ModemEscapeTest : public ModemTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(ModemEscapeTest, GuardTime) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Server server = serve();
    Fd peer = call(server);
    for (const Step& s : GetParam().steps) {
        run(s.pause);
        dte.type(s.text);
        run(static_cast<Nanos>(s.text.size()) * charTime());
    }
    run(GUARD + 100 * MSEC);
    EXPECT_EQ(modem->state(), GetParam().escapes ? State::Escaped : State::Online);
    EXPECT_EQ(dte.text(), GetParam().escapes ? "\r\nOK\r\n" : "");
    EXPECT_EQ(receiveWhileComing(peer.get(), 200), bytesOf(GetParam().farEndGets));
    EXPECT_TRUE(dcd());
}

INSTANTIATE_TEST_SUITE_P(Cases, ModemEscapeTest, ::testing::ValuesIn(ESCAPES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemCallTest, EscapeKeepsTheCallAndOBringsItBackWithTheDataThatWaited) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Server server = serve();
    Fd peer = call(server);
    run(GUARD);
    EXPECT_EQ(command("+++", GUARD + 10 * MSEC), "\r\nOK\r\n");
    ASSERT_EQ(modem->state(), State::Escaped);
    EXPECT_TRUE(dcd());
    // What the far end sends meanwhile waits for the return to the call.
    ASSERT_TRUE(sendAll(peer.get(), bytesOf("while away")));
    ASSERT_TRUE(waitForInput(10));
    EXPECT_EQ(command("AT\r"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(command("ATD\r"), "ATD\r\r\nERROR\r\n");  // no dialling during a call
    EXPECT_EQ(command("ATO\r"), "ATO\r\r\nCONNECT 115200\r\nwhile away");
    EXPECT_EQ(modem->state(), State::Online);

    // Another escape character and guard time: "*" and half a second.
    run(GUARD);
    EXPECT_EQ(command("+++", GUARD + 10 * MSEC), "\r\nOK\r\n");
    EXPECT_EQ(command("ATS2=42S12=25O\r"), "ATS2=42S12=25O\r\r\nCONNECT 115200\r\n");
    run(GUARD / 2);
    EXPECT_EQ(command("+++", GUARD / 2 + 10 * MSEC), "");
    run(GUARD / 2);
    EXPECT_EQ(command("***", GUARD / 2 + 10 * MSEC), "\r\nOK\r\n");
    EXPECT_EQ(receiveWhileComing(peer.get(), 200), bytesOf("+++"));

    // ATH hangs up: the far end sees the end of the stream.
    EXPECT_EQ(command("ATH\r"), "ATH\r\r\nOK\r\n");
    EXPECT_FALSE(dcd());
    EXPECT_TRUE(closedByPeer(peer.get(), 5000));
}

TEST_F(ModemCallTest, WhatACallLeftUnreadGoesWithItAndTheNextCallIsReadAgain) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Server server = serve();
    {
        Fd peer = call(server);
        run(GUARD);
        EXPECT_EQ(command("+++", GUARD + 10 * MSEC), "\r\nOK\r\n");
        // In command state the modem reads nothing: the far end fills the link's queue.
        const auto flood = pattern(200 * 1024, 8);
        std::thread sender([&] {
            // Until the modem hangs up (MSG_NOSIGNAL: an error, not a SIGPIPE).
            for (std::size_t at = 0; at < flood.size();) {
                const ssize_t n =
                    ::send(peer.get(), flood.data() + at, flood.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
        });
        EXPECT_TRUE(serviceUntil(
            machine(), [&] { return modem->link().inputWaiting() >= HostStream::IN_CAPACITY; }));
        // Hang up and dial again before the machine takes any host work: the new call's reader
        // starts while what the old one left is still counted as waiting.
        const std::string again = "ATH\rATDT" + server.address() + "\r";
        dte.type(again);
        machine().clock().advanceBy(static_cast<Nanos>(again.size() + 2) * charTime());
        sender.join();
    }
    Fd next = acceptOne(server.listener.get());
    ASSERT_TRUE(next);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(serviceUntil(machine(), [&] { return modem->state() == State::Online; }));
    run(20 * MSEC);
    dte.clear();
    ASSERT_TRUE(sendAll(next.get(), bytesOf("fresh")));
    ASSERT_TRUE(runUntil([&] { return dte.text() == "fresh"; }, SEC)) << dte.text().size();
}

TEST_F(ModemCallTest, FarEndLeavingDuringCommandStateIsNoCarrier) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Server server = serve();
    Fd peer = call(server);
    run(GUARD);
    EXPECT_EQ(command("+++", GUARD + 10 * MSEC), "\r\nOK\r\n");
    peer.reset();
    ASSERT_TRUE(serviceUntil(machine(), [&] { return modem->state() == State::Command; }));
    run(20 * MSEC);
    EXPECT_EQ(dte.text(), "\r\nOK\r\n\r\nNO CARRIER\r\n");
    EXPECT_FALSE(dcd());
}

// --- DCD and DTR.

TEST_F(ModemCallTest, DcdFollowsTheCarrierUnderC1AndStaysOnUnderC0) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Server server = serve();
    for (const int c : {0, 1}) {
        SCOPED_TRACE(c);
        command("AT&C" + std::to_string(c) + "\r");
        EXPECT_EQ(dcd(), c == 0);
        Fd peer = call(server);
        EXPECT_TRUE(dcd());
        run(GUARD);
        command("+++", GUARD + 10 * MSEC);
        EXPECT_TRUE(dcd());
        command("ATH\r");
        EXPECT_EQ(dcd(), c == 0);
    }
}

TEST_F(ModemCallTest, DroppingDtrActsAsAmpersandDSays) {
    struct Case {
        int d;
        State after;
        std::string said;
    };
    for (const Case& c : {Case{0, State::Online, ""}, Case{1, State::Escaped, "\r\nOK\r\n"},
                          Case{2, State::Command, "\r\nNO CARRIER\r\n"}}) {
        SCOPED_TRACE(c.d);
        ASSERT_NO_FATAL_FAILURE(plug());
        Server server = serve();
        command("AT&D" + std::to_string(c.d) + "\r");
        Fd peer = call(server);
        dte.setDtr(false);
        run(20 * MSEC);
        EXPECT_EQ(modem->state(), c.after);
        EXPECT_EQ(dte.text(), c.said);
        EXPECT_EQ(dcd(), c.after != State::Command);
        if (c.d == 2) {
            EXPECT_TRUE(closedByPeer(peer.get(), 5000));
        }
        dte.unplug();
    }
}

// --- Answering.

TEST_F(ModemCallTest, ACallerRingsEverySixSecondsAndIsAnsweredByAta) {
    ASSERT_NO_FATAL_FAILURE(plug(listening()));
    Fd caller = connectTo(modem->link().port());
    ASSERT_TRUE(caller);
    ASSERT_TRUE(serviceUntil(machine(), [&] { return modem->ringing(); }));
    const Nanos rang = now();
    run(20 * MSEC);
    EXPECT_EQ(dte.text(), "\r\nRING\r\n");
    EXPECT_TRUE(dte.modemInputs().ri);
    run(ModemPlug::RING_ON - 20 * MSEC);
    EXPECT_FALSE(dte.modemInputs().ri);
    EXPECT_EQ(command("ATS1?\r"), "ATS1?\r\r\n001\r\n\r\nOK\r\n");
    dte.clear();
    run(rang + ModemPlug::RING_PERIOD + 20 * MSEC - now());
    EXPECT_EQ(dte.text(), "\r\nRING\r\n");
    ASSERT_EQ(dte.received.size(), 8u);
    EXPECT_EQ(dte.received[0].at, rang + ModemPlug::RING_PERIOD + charTime());
    EXPECT_EQ(command("ATS1?\r"), "ATS1?\r\r\n002\r\n\r\nOK\r\n");

    // What the caller sent before the answer comes after CONNECT.
    ASSERT_TRUE(sendAll(caller.get(), bytesOf("hi modem")));
    ASSERT_TRUE(waitForInput(8));
    EXPECT_EQ(command("ATA\r"), "ATA\r\r\nCONNECT 115200\r\nhi modem");
    EXPECT_FALSE(modem->ringing());
    EXPECT_TRUE(dcd());
    dte.clear();
    EXPECT_EQ(command("to the caller"), "");
    EXPECT_EQ(receive(caller.get(), 13), bytesOf("to the caller"));
    // No more rings during the call.
    run(ModemPlug::RING_PERIOD);
    EXPECT_EQ(dte.text(), "");

    caller.reset();
    ASSERT_TRUE(runUntil([&] { return modem->state() == State::Command; }, SEC));
    run(20 * MSEC);
    EXPECT_EQ(dte.text(), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(dcd());
}

TEST_F(ModemCallTest, S0AnswersAtItsRingAndASecondCallerFindsTheLineBusy) {
    ASSERT_NO_FATAL_FAILURE(plug(listening()));
    command("ATS0=2\r");
    Fd caller = connectTo(modem->link().port());
    ASSERT_TRUE(serviceUntil(machine(), [&] { return modem->ringing(); }));
    dte.clear();
    run(ModemPlug::RING_PERIOD + 20 * MSEC);
    EXPECT_EQ(dte.text(), "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 115200\r\n");
    EXPECT_EQ(modem->state(), State::Online);

    Fd second = connectTo(modem->link().port());
    ASSERT_TRUE(second);
    EXPECT_TRUE(closedByPeer(second.get(), 5000));
    // The first call goes on.
    ASSERT_TRUE(sendAll(caller.get(), bytesOf("still")));
    ASSERT_TRUE(waitForInput(5));
    dte.clear();
    run(10 * MSEC);
    EXPECT_EQ(dte.text(), "still");
    // ATH from the modem's side: the caller sees the end.
    run(GUARD);
    command("+++", GUARD + 10 * MSEC);
    EXPECT_EQ(command("ATH\r"), "ATH\r\r\nOK\r\n");
    EXPECT_TRUE(closedByPeer(caller.get(), 5000));
}

TEST_F(ModemCallTest, ACallerWhoLeavesBeforeTheAnswerStopsTheRings) {
    ASSERT_NO_FATAL_FAILURE(plug(listening()));
    {
        Fd caller = connectTo(modem->link().port());
        ASSERT_TRUE(serviceUntil(machine(), [&] { return modem->ringing(); }));
    }
    ASSERT_TRUE(serviceUntil(machine(), [&] { return !modem->ringing(); }));
    run(20 * MSEC);
    EXPECT_EQ(dte.text(), "\r\nRING\r\n");
    dte.clear();
    run(ModemPlug::RING_PERIOD * 2);
    EXPECT_EQ(dte.text(), "");
    EXPECT_FALSE(dte.modemInputs().ri);
    // The next caller rings again.
    Fd next = connectTo(modem->link().port());
    ASSERT_TRUE(serviceUntil(machine(), [&] { return modem->ringing(); }));
    dte.clear();
    run(20 * MSEC);
    EXPECT_EQ(dte.text(), "\r\nRING\r\n");
    EXPECT_EQ(command("ATA\r"), "ATA\r\r\nCONNECT 115200\r\n");
}

TEST_F(ModemCallTest, AtaWithoutACallerWaitsS7ForOne) {
    ASSERT_NO_FATAL_FAILURE(plug(listening()));
    command("ATS7=3\r");
    EXPECT_EQ(command("ATA\r", 2 * SEC), "ATA\r");
    EXPECT_EQ(modem->state(), State::Answering);
    dte.clear();
    run(SEC + 50 * MSEC);
    EXPECT_EQ(dte.text(), "\r\nNO CARRIER\r\n");
    // A caller during the wait is answered at once.
    command("ATA\r");
    Fd caller = connectTo(modem->link().port());
    ASSERT_TRUE(serviceUntil(machine(), [&] { return modem->state() == State::Online; }));
    dte.clear();
    run(20 * MSEC);
    EXPECT_EQ(dte.text(), "\r\nCONNECT 115200\r\n");
}

TEST_F(ModemCallTest, NothingListensUnlessAsked) {
    ASSERT_NO_FATAL_FAILURE(plug());
    EXPECT_EQ(modem->link().hostName(), "");
    EXPECT_EQ(modem->link().port(), 0);
}

// --- Faults.

TEST_F(ModemCallTest, AResetConnectionIsNoCarrierAndTheModemGoesOn) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Server server = serve();
    Fd peer = call(server);
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    peer.reset();
    ASSERT_TRUE(runUntil([&] { return modem->state() == State::Command; }, SEC));
    run(20 * MSEC);
    EXPECT_EQ(dte.text(), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(command("AT\r"), "AT\r\r\nOK\r\n");
}

TEST_F(ModemCallTest, AFarEndFasterThanTheLineIsHeldBackNotDropped) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Server server = serve();
    Fd peer = call(server);
    const auto data = pattern(200 * 1024, 3);
    std::thread sender([&] { sendAll(peer.get(), data); });
    ASSERT_TRUE(runUntil([&] { return dte.received.size() >= data.size(); }, 60 * SEC));
    sender.join();
    EXPECT_EQ(dte.bytes(), data);
    // Never faster than the line: one character time at least between two.
    for (std::size_t i = 1; i < dte.received.size(); ++i) {
        ASSERT_GE(dte.received[i].at - dte.received[i - 1].at, charTime()) << i;
    }
}

class ModemFlowTest : public ModemTest {
  protected:
    // The computer types under flow control, a block at a time while it may, until the modem
    // holds it back (CTS off, or XOFF); what it typed. Without XON and XOFF in the data when
    // `xonXoff`: the modem takes those two from the computer.
    std::vector<uint8_t> typeUntilHeld(bool xonXoff);
    bool held(bool xonXoff) const { return xonXoff ? dte.xoffed() : !dte.modemInputs().cts; }
    std::vector<uint8_t> typeUntilCtsDrops() { return typeUntilHeld(false); }
};

std::vector<uint8_t> ModemFlowTest::typeUntilHeld(bool xonXoff) {
    std::vector<uint8_t> typed;
    uint32_t seed = 5;
    dte.obeyCts = !xonXoff;
    dte.obeyXonXoff = xonXoff;
    const bool wasHeld = runFast(
        [&] {
            if (dte.typing() == 0 && !held(xonXoff)) {
                auto block = pattern(64 * 1024, seed++);
                if (xonXoff) std::erase_if(block, [](uint8_t b) { return b == 0x11 || b == 0x13; });
                typed.insert(typed.end(), block.begin(), block.end());
                dte.type(block);
            }
            return held(xonXoff);
        },
        3600 * SEC, std::chrono::seconds(120));
    EXPECT_TRUE(wasHeld) << typed.size();
    return typed;
}

TEST_F(ModemFlowTest, AFarEndThatStopsReadingDropsCtsAndLosesNothing) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Server server = serve();
    const int small = 4096;
    ASSERT_EQ(::setsockopt(server.listener.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    Fd peer = call(server);
    // The far end reads nothing: the kernel's buffers fill, then the link's, then CTS drops.
    const std::vector<uint8_t> data = typeUntilCtsDrops();
    ASSERT_FALSE(dte.modemInputs().cts);
    const std::size_t held = dte.typing();
    ASSERT_GT(held, 0u);
    run(2 * SEC);
    EXPECT_EQ(dte.typing(), held);  // the computer waits while CTS is off
    EXPECT_EQ(modem->state(), State::Online);

    // The far end reads again: everything arrives, in order.
    std::vector<uint8_t> got;
    std::thread reader([&] { got = receive(peer.get(), data.size()); });
    EXPECT_TRUE(runFast([&] { return dte.typing() == 0 && modem->link().outputWaiting() == 0; },
                        3600 * SEC, std::chrono::seconds(120)));
    reader.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(dte.modemInputs().cts);
    EXPECT_EQ(modem->link().lostBytes(), 0u);
}

TEST_F(ModemFlowTest, UnderXonXoffTheModemSendsXoffThenXonAndLosesNothing) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Server server = serve();
    const int small = 4096;
    ASSERT_EQ(::setsockopt(server.listener.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    EXPECT_EQ(command("AT&K4\r"), "AT&K4\r\r\nOK\r\n");
    Fd peer = call(server);
    const std::vector<uint8_t> data = typeUntilHeld(true);
    ASSERT_TRUE(dte.xoffed());
    EXPECT_TRUE(dte.modemInputs().cts);  // XON/XOFF only: CTS stays on
    EXPECT_EQ(dte.bytes(), std::vector<uint8_t>{DtePort::XOFF});

    std::vector<uint8_t> got;
    std::thread reader([&] { got = receive(peer.get(), data.size()); });
    EXPECT_TRUE(runFast([&] { return dte.typing() == 0 && modem->link().outputWaiting() == 0; },
                        3600 * SEC, std::chrono::seconds(120)));
    reader.join();
    EXPECT_TRUE(got == data);
    // A reader slower than the computer's typing (a loaded host) fills the link again, and
    // the modem holds the computer back again: XOFF and XON alternate, and the last is XON.
    const std::vector<uint8_t> flow = dte.bytes();
    ASSERT_GE(flow.size(), 2u);
    ASSERT_EQ(flow.size() % 2, 0u);
    for (std::size_t i = 0; i < flow.size(); ++i) {
        EXPECT_EQ(flow[i], i % 2 == 0 ? DtePort::XOFF : DtePort::XON) << i;
    }
    EXPECT_FALSE(dte.xoffed());
    EXPECT_EQ(modem->link().lostBytes(), 0u);
}

TEST_F(ModemFlowTest, TheModemAnswersWhileTheFarEndDoesNotRead) {
    ASSERT_NO_FATAL_FAILURE(plug());
    Server server = serve();
    const int small = 4096;
    ASSERT_EQ(::setsockopt(server.listener.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    Fd peer = call(server);
    typeUntilCtsDrops();
    ASSERT_FALSE(dte.modemInputs().cts);
    // The computer gives up its data and escapes (ignoring CTS for it, as a user would): the
    // modem answers, and hangs up at ATH.
    dte.cancelTyping();
    dte.obeyCts = false;
    run(GUARD);
    dte.clear();
    EXPECT_EQ(command("+++", GUARD + 10 * MSEC), "\r\nOK\r\n");
    EXPECT_EQ(command("ATH\r"), "ATH\r\r\nOK\r\n");
    EXPECT_TRUE(dte.modemInputs().cts);
    EXPECT_FALSE(dcd());
    EXPECT_TRUE(closedByPeer(peer.get(), 20000));
}

}  // namespace
}  // namespace pc::host::test
