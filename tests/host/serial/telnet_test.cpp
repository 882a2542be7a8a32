// The telnet codec on its own: negotiation answers, commands taken out of the data, 0xFF
// doubled and undoubled, CR NUL outside binary, commands split across reads.
#include "platform/host/serial/telnet.h"

#include <gtest/gtest.h>

#include <vector>

namespace pc::host {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t IAC = Telnet::IAC, WILL = Telnet::WILL, WONT = Telnet::WONT, DO = Telnet::DO,
                  DONT = Telnet::DONT, SB = Telnet::SB, SE = Telnet::SE;
constexpr uint8_t BINARY = Telnet::OPT_BINARY, ECHO = Telnet::OPT_ECHO, SGA = Telnet::OPT_SGA;
// Two options the codec does not take up, here to exercise refusal: DO is answered with WONT, WILL
// with DONT.
constexpr uint8_t TTYPE = 24, NAWS = 31;

// One case, fed to a fresh codec in a single decode call. The input holds commands only, since the
// test also expects that no data comes out.
struct Negotiation {
    // Becomes the suffix of the test's name, so googletest needs it unique and made of letters,
    // digits or underscores.
    const char* name;
    Bytes in;
    Bytes reply;
};

// An accepted option is answered only when its state changes: the second DO BINARY gets nothing,
// and DONT gets WONT only if the option was on. A refused option stays off, so a repeated DO is a
// new request and gets WONT again.
const Negotiation NEGOTIATIONS[] = {
    {"DoBinaryIsWill", {IAC, DO, BINARY}, {IAC, WILL, BINARY}},
    {"WillBinaryIsDo", {IAC, WILL, BINARY}, {IAC, DO, BINARY}},
    {"DoSgaIsWill", {IAC, DO, SGA}, {IAC, WILL, SGA}},
    {"WillSgaIsDo", {IAC, WILL, SGA}, {IAC, DO, SGA}},
    {"TheFarEndMayEcho", {IAC, WILL, ECHO}, {IAC, DO, ECHO}},
    {"TheModemDoesNotEcho", {IAC, DO, ECHO}, {IAC, WONT, ECHO}},
    {"OtherOptionsRefusedBothWays",
     {IAC, DO, TTYPE, IAC, WILL, NAWS},
     {IAC, WONT, TTYPE, IAC, DONT, NAWS}},
    {"RepeatedRequestAnsweredOnce", {IAC, DO, BINARY, IAC, DO, BINARY}, {IAC, WILL, BINARY}},
    {"OffAgainAcknowledged",
     {IAC, DO, BINARY, IAC, DONT, BINARY},
     {IAC, WILL, BINARY, IAC, WONT, BINARY}},
    {"OffWhenOffIsNotAnswered", {IAC, DONT, BINARY, IAC, WONT, SGA}, {}},
    {"RefusalRepeatedIsRefusedAgain",
     {IAC, DO, TTYPE, IAC, DO, TTYPE},
     {IAC, WONT, TTYPE, IAC, WONT, TTYPE}},
};

class TelnetNegotiationTest : public ::testing::TestWithParam<Negotiation> {};

TEST_P(TelnetNegotiationTest, Answers) {
    Telnet t;
    Bytes data, reply;
    t.decode(GetParam().in.data(), GetParam().in.size(), data, reply);
    EXPECT_EQ(reply, GetParam().reply);
    EXPECT_EQ(data, Bytes{});
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetNegotiationTest, ::testing::ValuesIn(NEGOTIATIONS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TelnetTest, StartAsksForBinaryAndSgaAndTheAnswersSettleThem) {
    Telnet t;
    Bytes reply;
    t.start(reply);
    EXPECT_EQ(reply, (Bytes{IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA}));
    // Asking is not enough: binary output begins only once the far end's DO arrives.
    EXPECT_FALSE(t.binaryOut());
    // The far end agrees: nothing more to say, binary both ways.
    const Bytes answers{IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA};
    Bytes data;
    // Drops the requests start() wrote, so that an empty reply below proves the answers were taken
    // as answers and not as new requests.
    reply.clear();
    t.decode(answers.data(), answers.size(), data, reply);
    EXPECT_EQ(reply, Bytes{});
    EXPECT_TRUE(t.binaryOut());
    EXPECT_TRUE(t.binaryIn());
}

TEST(TelnetTest, StartLeavesAloneWhatTheFarEndSettledAlready) {
    Telnet t;
    const Bytes first{IAC, DO, BINARY, IAC, WILL, SGA};
    Bytes data, reply;
    t.decode(first.data(), first.size(), data, reply);
    reply.clear();
    t.start(reply);
    // DO BINARY had already settled our sending side and WILL SGA the far end's, so only the
    // opposite direction of each option is still asked for.
    EXPECT_EQ(reply, (Bytes{IAC, DO, BINARY, IAC, WILL, SGA}));
}

TEST(TelnetTest, ARefusedRequestIsNotAnsweredAgain) {
    Telnet t;
    Bytes reply;
    t.start(reply);
    // WONT answers our DO and DONT our WILL. Replying to either could set the two ends
    // acknowledging each other without end.
    const Bytes refusal{IAC, WONT, BINARY, IAC, DONT, BINARY};
    Bytes data;
    reply.clear();
    t.decode(refusal.data(), refusal.size(), data, reply);
    EXPECT_EQ(reply, Bytes{});
    EXPECT_FALSE(t.binaryOut());
    EXPECT_FALSE(t.binaryIn());
}

TEST(TelnetTest, DataComesOutWithCommandsRemovedAndIacUndoubled) {
    Telnet t;
    // The doubled IAC inside the subnegotiation is part of its content, so the 7 after it is
    // skipped too, and data resumes at 'd' after IAC SE.
    const Bytes in{'a', IAC, IAC, 'b', IAC, 241 /* NOP */, 'c', IAC,          SB, TTYPE, 1,
                   IAC, IAC, 7,   IAC, SE,  'd',           IAC, 249 /* GA */, 'e'};
    Bytes data, reply;
    t.decode(in.data(), in.size(), data, reply);
    EXPECT_EQ(data, (Bytes{'a', 0xFF, 'b', 'c', 'd', 'e'}));
    EXPECT_EQ(reply, Bytes{});
}

TEST(TelnetTest, CommandsSplitAcrossReadsByteByByte) {
    Telnet t;
    const Bytes in{'x', IAC, DO, BINARY, IAC, IAC, IAC, SB, 1, IAC, SE, 'y', 0x0D, 0x00, 'z'};
    Bytes data, reply;
    // Parser state lives in the codec between calls, while data and reply are appended to. The CR
    // is delivered at once, and the NUL arriving in the next call must still be recognised as its
    // padding.
    for (uint8_t b : in) t.decode(&b, 1, data, reply);
    EXPECT_EQ(data, (Bytes{'x', 0xFF, 'y', 0x0D, 'z'}));
    EXPECT_EQ(reply, (Bytes{IAC, WILL, BINARY}));
}

TEST(TelnetTest, CrNulIsACarriageReturnOutsideBinaryOnly) {
    {
        Telnet t;
        // Only a NUL directly after CR is dropped. The last one follows LF, so it stays as data.
        const Bytes in{'a', 0x0D, 0x00, 'b', 0x0D, 0x0A, 0x00};
        Bytes data, reply;
        t.decode(in.data(), in.size(), data, reply);
        EXPECT_EQ(data, (Bytes{'a', 0x0D, 'b', 0x0D, 0x0A, 0x00}));
    }
    {
        Telnet t;
        // The switch to binary takes effect within the same buffer, for the bytes right after the
        // command.
        const Bytes in{IAC, WILL, BINARY, 'a', 0x0D, 0x00};
        Bytes data, reply;
        t.decode(in.data(), in.size(), data, reply);
        EXPECT_EQ(data, (Bytes{'a', 0x0D, 0x00}));  // binary: every byte is data
    }
}

TEST(TelnetTest, EncodeDoublesIacAndAddsNulAfterCrOutsideBinary) {
    Bytes out;
    for (uint8_t b : {uint8_t{'a'}, uint8_t{0xFF}, uint8_t{0x0D}, uint8_t{0x00}}) {
        Telnet::encode(b, false, out);
    }
    // The first 0x00 is the padding added after CR, the second is the NUL that was sent itself.
    EXPECT_EQ(out, (Bytes{'a', 0xFF, 0xFF, 0x0D, 0x00, 0x00}));
    out.clear();
    for (uint8_t b : {uint8_t{0xFF}, uint8_t{0x0D}}) Telnet::encode(b, true, out);
    // Binary mode drops the CR padding but still doubles 0xFF, or the receiver would take it for a
    // command.
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0x0D}));
}

TEST(TelnetTest, WhatStartsACommand) {
    EXPECT_TRUE(Telnet::startsCommand(IAC, DO));
    EXPECT_TRUE(Telnet::startsCommand(IAC, WILL));
    EXPECT_TRUE(Telnet::startsCommand(IAC, 241));
    EXPECT_TRUE(Telnet::startsCommand(IAC, SB));
    EXPECT_FALSE(Telnet::startsCommand(IAC, IAC));  // a data byte 0xFF
    // SE only closes a subnegotiation, so outside one it does not start a command.
    EXPECT_FALSE(Telnet::startsCommand(IAC, SE));
    EXPECT_FALSE(Telnet::startsCommand(IAC, 'a'));
    EXPECT_FALSE(Telnet::startsCommand('a', DO));
}

}  // namespace
}  // namespace pc::host
