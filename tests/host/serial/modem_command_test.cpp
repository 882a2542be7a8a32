// The modem in command state, in virtual time: what it echoes and answers to command lines
// typed at the line rate, in verbose and numeric form; its S-registers and settings.
#include <gtest/gtest.h>

#include "platform/host/serial/uart_plug.h"
#include "tests/host/serial/modem_fixture.h"

namespace pc::host::test {
namespace {

// Types command lines into a freshly plugged modem and compares all it sends back, echo included,
// byte for byte in virtual time. A table of exchanges feeds one parameterized test, while the
// single tests below it check timing, the modem lines, flow control and what the input door is
// told. A test plugs the modem before it types, and command() then gives the text that came back
// for that line alone. Text held back by flow control shows up only after the release and some
// more running of the clock.
struct Exchange {
    const char* name;
    std::string typed;
    std::string answered;  // everything the modem sends back, echo included
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The answer spells out the echo too: AT and its CR come back first, then CR LF OK CR LF. Settings
// act on the result of their own line: ATV0E2 fails at E2, yet the error is the digit 4 because V0
// has already taken effect. In the same way S3=10 turns the CRs of its own result into LFs. The
// two capacity rows sit on either side of the limit: 2 + 126 * 2 + 1 = 255 characters pass, 2 +
// 127 * 2 = 256 are an error.
const Exchange EXCHANGES[] = {
    {"At", "AT\r", "AT\r\r\nOK\r\n"},
    {"LowerCase", "at\r", "at\r\r\nOK\r\n"},
    {"SpacesIgnored", "AT E 1 Q 0\r", "AT E 1 Q 0\r\r\nOK\r\n"},
    {"EchoOff", "ATE0\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
    {"NumericResults", "ATV0\rAT\r", "ATV0\r0\rAT\r0\r"},
    {"QuietNumeric", "ATV0Q1\rAT\r", "ATV0Q1\rAT\r"},
    {"QuietAndBack", "ATQ1\rATQ0\r", "ATQ1\rATQ0\r\r\nOK\r\n"},
    {"BadNumberIsError", "ATE2\r", "ATE2\r\r\nERROR\r\n"},
    {"ErrorStopsTheLineWhatCameBeforeStays", "ATV0E2\r", "ATV0E2\r4\r"},
    {"UnknownCommand", "ATF\r", "ATF\r\r\nERROR\r\n"},
    {"RegisterSetAndRead", "ATS0=3S0?\r", "ATS0=3S0?\r\r\n003\r\n\r\nOK\r\n"},
    {"RegisterSelectedThenRead", "ATS3?\r", "ATS3?\r\r\n013\r\n\r\nOK\r\n"},
    {"GuardTimeRegister", "ATS12=25S12?\r", "ATS12=25S12?\r\r\n025\r\n\r\nOK\r\n"},
    {"NoSuchRegister", "ATS13=1\r", "ATS13=1\r\r\nERROR\r\n"},
    {"RegisterBelowRange", "ATS7=0\r", "ATS7=0\r\r\nERROR\r\n"},
    {"RegisterAboveRange", "ATS7=256\r", "ATS7=256\r\r\nERROR\r\n"},
    {"LineEndRegisterTakesEffect", "ATS3=10\rAT\n", "ATS3=10\r\n\nOK\n\nAT\n\n\nOK\n\n"},
    {"Identification", "ATI\r", "ATI\r\r\nHayes-compatible TCP modem\r\n\r\nOK\r\n"},
    {"NotListening", "ATI1\r", "ATI1\r\r\nnot listening\r\n\r\nOK\r\n"},
    {"Backspace", "ATQ1\b0\r", "ATQ1\b \b0\r\r\nOK\r\n"},
    {"BackspaceOverTheAtStartsAgain", "AT\b\bAT\r", "AT\b \b\bAT\r\r\nOK\r\n"},
    {"RepeatLastLine", "ATI\rA/",
     "ATI\r\r\nHayes-compatible TCP modem\r\n\r\nOK\r\nA/"
     "\r\nHayes-compatible TCP modem\r\n\r\nOK\r\n"},
    {"RepeatWithoutALine", "A/", "A/\r\nERROR\r\n"},
    {"TextBeforeAtIgnored", "xyzAT\r", "xyzAT\r\r\nOK\r\n"},
    {"LineFeedAfterTheLineEnd", "AT\r\nAT\r", "AT\r\r\nOK\r\nAT\r\r\nOK\r\n"},
    {"HangUpWithoutACall", "ATH\rATH0\r", "ATH\r\r\nOK\r\nATH0\r\r\nOK\r\n"},
    {"HangUpBadNumber", "ATH2\r", "ATH2\r\r\nERROR\r\n"},
    {"OnLineWithoutACall", "ATO\r", "ATO\r\r\nNO CARRIER\r\n"},
    {"ResetGivesTheFactorySettings", "ATV0E0\rATZ\rAT\r", "ATV0E0\r0\r\r\nOK\r\nAT\r\r\nOK\r\n"},
    {"FactorySettings", "ATV0\rAT&F\r", "ATV0\r0\rAT&F\r\r\nOK\r\n"},
    {"ResultSets", "ATX0X1X2X3X4\r", "ATX0X1X2X3X4\r\r\nOK\r\n"},
    {"NoResultSet5", "ATX5\r", "ATX5\r\r\nERROR\r\n"},
    {"SpeakerAndDialMethodAccepted", "ATL2M1TP\r", "ATL2M1TP\r\r\nOK\r\n"},
    {"FlowValues", "AT&K0&K3&K4\r", "AT&K0&K3&K4\r\r\nOK\r\n"},
    {"NoFlow1", "AT&K1\r", "AT&K1\r\r\nERROR\r\n"},
    {"NoDcd2", "AT&C2\r", "AT&C2\r\r\nERROR\r\n"},
    {"NoDtr3", "AT&D3\r", "AT&D3\r\r\nERROR\r\n"},
    {"UnknownAmpersand", "AT&X\r", "AT&X\r\r\nERROR\r\n"},
    {"DialNothing", "ATD\r", "ATD\r\r\nERROR\r\n"},
    {"DialEmptyHost", "ATDT:80\r", "ATDT:80\r\r\nERROR\r\n"},
    {"DialBadPort", "ATDTexample:99999\r", "ATDTexample:99999\r\r\nERROR\r\n"},
    {"DialBadHost", "ATDTa/b\r", "ATDTa/b\r\r\nERROR\r\n"},
    {"NumberNotInTheBook", "ATDT555-1234\r", "ATDT555-1234\r\r\nNO ANSWER\r\n"},
    {"NumberNotInTheBookX2", "ATX2DT5551234\r", "ATX2DT5551234\r\r\nNO CARRIER\r\n"},
    {"NumberNotInTheBookNumeric", "ATV0DT5551234\r", "ATV0DT5551234\r8\r"},
    {"NumberNotInTheBookNumericX0", "ATV0X0DT5551234\r", "ATV0X0DT5551234\r3\r"},
    {"LineAtCapacity", "AT" + repeat("E1", 126) + "E\r",
     "AT" + repeat("E1", 126) + "E\r\r\nOK\r\n"},
    {"LineOverCapacity", "AT" + repeat("E1", 127) + "\r",
     "AT" + repeat("E1", 127) + "\r\r\nERROR\r\n"},
    {"Settings", "AT&V\r",
     "AT&V\r\r\nE1 Q0 V1 X4 &C1 &D2 &K3\r\n"
     "\r\nS00:000 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002\r\n"
     "\r\nS07:050 S08:002 S09:006 S10:014 S11:095 S12:050\r\n"
     "\r\nTELNET AUTO LISTEN OFF\r\n\r\nOK\r\n"},
};

// gtest builds a new fixture for each row, so an E0 or V0 left by one row does not change the
// answers of the next.
class ModemCommandTest : public ModemTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(ModemCommandTest, Answers) {
    // An ASSERT that fails inside plug() returns only from plug(); this wrapper ends the test as
    // well, before the modem is used.
    ASSERT_NO_FATAL_FAILURE(plug());
    EXPECT_EQ(command(GetParam().typed), GetParam().answered);
    // Matters most for the rows that fail to dial or ask for ATO without a call: they must not
    // leave the modem dialling or on line.
    EXPECT_EQ(modem->state(), ModemPlug::State::Command);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Lines, ModemCommandTest, ::testing::ValuesIn(EXCHANGES),
                         [](const auto& info) { return std::string(info.param.name); });

using ModemStateTest = ModemTest;

TEST_F(ModemStateTest, AnswersAtTheLineRate) {
    ASSERT_NO_FATAL_FAILURE(plug());
    dte.type("AT\r");
    run(50 * MSEC);
    ASSERT_EQ(dte.text(), "AT\r\r\nOK\r\n");
    // Each echoed character arrives one character time after it was typed, and the result
    // follows without a gap, one character time apart.
    const Nanos t = charTime();
    for (std::size_t i = 0; i < dte.received.size(); ++i) {
        // The A is fully typed at t and its echo is complete at 2t; the ninth and last character,
        // the LF after OK, lands at 10t. The times are absolute, so the clock must not move before
        // the typing starts.
        EXPECT_EQ(dte.received[i].at, static_cast<Nanos>(i + 2) * t) << i;
    }
}

TEST_F(ModemStateTest, PowersUpInCommandStateWithDsrAndCtsOnDcdAndRiOff) {
    ASSERT_NO_FATAL_FAILURE(plug());
    EXPECT_EQ(dte.modemInputs(),
              (ModemInputs{.cts = true, .dsr = true, .ri = false, .dcd = false}));
    // No call exists here, so only the setting can move DCD: &C0 forces it on, and &C1 lets it
    // follow the absent carrier.
    EXPECT_EQ(command("AT&C0\r"), "AT&C0\r\r\nOK\r\n");
    EXPECT_TRUE(dcd());
    EXPECT_EQ(command("AT&C1\r"), "AT&C1\r\r\nOK\r\n");
    EXPECT_FALSE(dcd());
}

TEST_F(ModemStateTest, HoldsItsAnswersWhileRtsIsOffUnderRtsCtsFlow) {
    ASSERT_NO_FATAL_FAILURE(plug());
    dte.setRts(false);
    // The factory setting is &K3, so even the echo is withheld, though the command itself is taken
    // and carried out.
    EXPECT_EQ(command("AT\r"), "");
    dte.setRts(true);
    // Raising RTS only allows sending; the nine waiting characters still need line time to arrive.
    run(20 * MSEC);
    EXPECT_EQ(dte.text(), "AT\r\r\nOK\r\n");
    // Without flow control RTS does not matter.
    EXPECT_EQ(command("AT&K0\r"), "AT&K0\r\r\nOK\r\n");
    dte.setRts(false);
    EXPECT_EQ(command("AT\r"), "AT\r\r\nOK\r\n");
}

TEST_F(ModemStateTest, XonXoffFlowHoldsAnswersAndTakesTheTwoCharacters) {
    ASSERT_NO_FATAL_FAILURE(plug());
    EXPECT_EQ(command("AT&K4\r"), "AT&K4\r\r\nOK\r\n");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the A
    // of AT would become part of the number.
    EXPECT_EQ(command("\x13"
                      "AT\r"),
              "");
    // Neither XOFF nor XON is echoed or put into the command line, so the held text starts with
    // AT.
    EXPECT_EQ(command("\x11"), "AT\r\r\nOK\r\n");
}

// What the modem tells the input door it gave the UART, each character with its time.
class HeardInput : public InputRecorder {
  public:
    struct Heard {
        Nanos at;
        uint8_t byte;
    };
    void heard(Nanos at, std::string_view channel, std::string_view what,
               std::string_view data) override {
        // The channel is the name the test hands to plug(), so the two must stay the same.
        if (channel != "com1" || what != "in") return;
        std::vector<LineChar> chars;
        // A failed ASSERT leaves only this function: the test is marked as failed but runs on, and
        // nothing of that report is stored.
        ASSERT_TRUE(parseLineChars(data, chars)) << data;
        // Characters told in one report all get that report's time.
        for (const LineChar& c : chars) in.push_back({at, c.data});
    }
    std::vector<Heard> in;
};

// Each character the modem gives the UART is told to the door when it goes on the wire, so
// that a replay, whose line holds nothing back, delivers it when the session's line did:
// one character time before it arrives, also when RTS off or an XOFF held it back first.
TEST_F(ModemStateTest, TellsTheDoorOfEachCharacterAsItStartsTowardTheUart) {
    struct Case {
        const char* name;
        std::string setup;  // typed first, its answers let go by
        std::string hold;   // typed to hold the modem back (empty: RTS dropped)
        std::string release;
    };
    const Case cases[] = {
        {"Free", "", "", ""},
        {"RtsOff", "", "", ""},
        {"Xoff", "AT&K4\r", "\x13", "\x11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeardInput heard;
        machine().inputDoor().addRecorder(&heard);
        ASSERT_NO_FATAL_FAILURE(plug({}, "com1"));  // a new modem, RTS on
        if (!c.setup.empty()) command(c.setup);
        // The name decides, because Free and RtsOff both have an empty hold text.
        const bool holds = std::string_view(c.name) != "Free";
        if (!c.hold.empty()) {
            command(c.hold);
        } else if (holds) {
            dte.setRts(false);
        }
        // Both records are emptied together, after the setup and the hold, so that entry i of one
        // matches entry i of the other below.
        heard.in.clear();
        dte.clear();
        EXPECT_EQ(command("AT\r"), holds ? "" : "AT\r\r\nOK\r\n");
        if (holds) {
            EXPECT_TRUE(heard.in.empty()) << "told while held back";
            if (!c.release.empty()) {
                command(c.release);
            } else {
                dte.setRts(true);
                run(20 * MSEC);
            }
        }
        EXPECT_EQ(dte.text(), "AT\r\r\nOK\r\n");
        // Equal sizes are required before the loop, which indexes both lists with the same i.
        ASSERT_EQ(heard.in.size(), dte.received.size());
        for (std::size_t i = 0; i < heard.in.size(); ++i) {
            EXPECT_EQ(heard.in[i].byte, dte.received[i].byte) << i;
            EXPECT_EQ(heard.in[i].at + charTime(), dte.received[i].at) << i;
        }
        // The door was given a pointer to a local of this pass, so it has to let go before the
        // next case plugs and types.
        machine().inputDoor().removeRecorder(&heard);
    }
}

TEST_F(ModemStateTest, ListenAddressIsShown) {
    ASSERT_NO_FATAL_FAILURE(plug(listening()));
    const std::string where = modem->link().hostName();
    EXPECT_EQ(where, "127.0.0.1:" + std::to_string(modem->link().port()));
    // The comparison above would also hold for port 0, which the link gives when it is not
    // listening.
    EXPECT_NE(modem->link().port(), 0);
    EXPECT_EQ(command("ATI1\r"), "ATI1\r\r\nlistening on " + where + "\r\n\r\nOK\r\n");
}

}  // namespace
}  // namespace pc::host::test
