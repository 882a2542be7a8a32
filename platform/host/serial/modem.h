// A Hayes-compatible modem plugged into a UART's connector, whose telephone line is TCP: it
// dials HOST:PORT (or a number of its phone book) and answers callers on a listen address.
//
// Toward the UART it is a modem cable: characters both ways at the port's line rate, CTS,
// DSR, RI and DCD driven, DTR and RTS obeyed. It starts in command state; everything it says
// (echo, results) goes out at the line rate too. All its timing (the escape guard time, the
// wait for carrier S7, the rings) runs on the machine's clock, so it is exact in virtual time.
//
// Commands: a line starts with AT (any case) and ends with S3 (CR); S5 (backspace) deletes;
// spaces are ignored; "A/" repeats the last line. A line longer than LINE_CAPACITY characters
// is ERROR. Several commands go on one line; the first that fails ends it with ERROR.
//   A          answer a ringing caller (or wait S7 seconds for one)
//   D...       dial: T or P (ignored), then HOST[:PORT], [IPV6]:PORT or a phone book number;
//              L dials the last dial string again. The rest of the line is the dial string.
//   En Qn Vn   echo, quiet, verbose (1) or numeric (0) results
//   Xn         result set 0-4: X0 CONNECT without rate; BUSY and NO ANSWER from X3 on (below,
//              NO CARRIER)
//   H / H0     hang up;  H1 accepted
//   In         I0 identification, I1 the listen address
//   O          back on line from command state during a call
//   Z          hang up and reset to the factory settings;  &F  the factory settings
//   Sn=v Sn?   S-registers (below); Sn alone selects n for a following =v or ?
//   &Cn        DCD: 0 always on, 1 on with a carrier
//   &Dn        DTR dropped: 0 ignored, 1 to command state, 2 hang up
//   &Kn        flow control toward the UART: 0 none, 3 RTS/CTS, 4 XON/XOFF
//   &V         the settings;  Ln Mn T P  accepted
// Results (verbose / numeric): OK 0, CONNECT 1 (CONNECT RATE with the UART's rate: 1200 5,
// 2400 10, 4800 11, 9600 12, 19200 16, 38400 17, 57600 18, 115200 19, any other rate 1),
// RING 2, NO CARRIER 3, ERROR 4, BUSY 7, NO ANSWER 8. Verbose results are CR LF text CR LF,
// numeric ones the number and CR (S3 and S4 as set).
//
// S-registers: S0 rings to auto-answer (0 off), S1 rings counted, S2 escape character (43 "+";
// above 127 no escape), S3 line end (13), S4 line feed (10), S5 backspace (8), S6 (2), S7
// seconds to wait for a connection (50), S8 (2), S9 (6), S10 (14), S11 (95), S12 escape guard
// time in 1/50 s (50: one second).
//
// On line: S2 three times, with at least the guard time before the first and after the last
// and less than it between them, returns to command state with OK; the call stays up. The
// escape characters are held back meanwhile and sent on when they turn out to be data.
// Dialling: any character typed ends the attempt (NO CARRIER); no connection within S7 seconds
// is NO CARRIER, a refused one BUSY, a name that does not resolve or a number not in the
// phone book NO ANSWER. Answering: a caller rings at once and every RING_PERIOD (RING, RI on
// for RING_ON); ATA or S0 rings answer. The far end closing a call gives NO CARRIER once the
// data it sent has reached the UART.
//
// Flow: with &K3 the modem stops sending to the UART while RTS is off and drops CTS while
// more than OUTPUT_HIGH bytes wait for a far end that does not read, until they are down to
// OUTPUT_LOW; with &K4 it obeys and sends XOFF and XON instead (those two characters from the
// UART are then taken by the modem). Data from a far end faster than the line waits in the
// link, held back, never dropped.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/serial_line.h"
#include "platform/host/serial/modem_link.h"
#include "platform/host/serial/phone_book.h"
#include "platform/machine/pacing.h"

namespace pc::host {

struct ModemOptions {
    ModemLink::Options link;
    PhoneBook phoneBook;
};

class ModemPlug : public SerialLine {
  public:
    static constexpr std::size_t LINE_CAPACITY = 255;
    static constexpr Nanos RING_PERIOD = 6 * SEC;
    static constexpr Nanos RING_ON = 2 * SEC;
    static constexpr std::size_t OUTPUT_HIGH = 48 * 1024;
    static constexpr std::size_t OUTPUT_LOW = 16 * 1024;

    // S-registers.
    static constexpr int S_AUTO_ANSWER = 0;
    static constexpr int S_RING_COUNT = 1;
    static constexpr int S_ESCAPE = 2;
    static constexpr int S_CR = 3;
    static constexpr int S_LF = 4;
    static constexpr int S_BS = 5;
    static constexpr int S_CARRIER_WAIT = 7;
    static constexpr int S_GUARD = 12;
    static constexpr int REGISTERS = 13;

    enum class Result : uint8_t {
        Ok = 0,
        Connect = 1,
        Ring = 2,
        NoCarrier = 3,
        Error = 4,
        Busy = 7,
        NoAnswer = 8,
    };

    enum class State {
        Command,    // no call (a caller may be ringing)
        Dialing,    // waiting for the dialled host
        Answering,  // ATA without a ringing caller: waiting for one
        Online,     // in a call, data both ways
        Escaped,    // in a call, in command state
    };

    // `error` tells why the listen address cannot be bound yet (the link keeps trying). The
    // modem tells the machine's input door, on `channel` ("com1"; none when empty), what it
    // gives the UART ("in", each character as it goes on the wire toward it, which RTS off or
    // an XOFF holds back), its CTS/DSR/RI/DCD ("lines") and what the UART sends ("out"), as a
    // stream plug does: a recorded session replays with the modem's side played from the
    // recording, no call made.
    ModemPlug(SerialPort& port, HostIo& host, ModemOptions options, std::string& error,
              std::string channel = {});
    ~ModemPlug() override;

    // SerialLine.
    void transmitted(uint8_t data, const LineSettings& settings) override;
    void outputsChanged(const ModemOutputs& outputs) override;
    void plugged() override;
    void unplugging() override;

    ModemLink& link() { return *link_; }
    State state() const { return state_; }
    bool ringing() const { return ringing_; }

  private:
    struct Settings {
        bool echo = true;
        bool quiet = false;
        bool verbose = true;
        uint8_t resultSet = 4;  // X
        uint8_t dcd = 1;        // &C
        uint8_t dtr = 2;        // &D
        uint8_t flow = 3;       // &K
        std::array<uint8_t, REGISTERS> s{};
        Settings();
    };

    // Command state.
    void commandChar(uint8_t c);
    void execute(const std::string& line);
    // One command of a line at `at`; false ends the line (ERROR said, or the command said
    // its own result), `ok` false when it failed.
    bool command(const std::string& line, std::size_t& at, bool& ok);
    bool dial(std::string number);
    void answer();
    void goOnline();
    void reset();
    void showSettings();

    // Output toward the UART.
    void toUart(const LineChar* chars, std::size_t count);
    void toUart(uint8_t c) {
        const LineChar one{c, 0};
        toUart(&one, 1);
    }
    void startToUart();
    void say(std::string_view text);
    void sayLine(std::string_view text);
    void result(Result r);
    void refill();

    // Calls.
    void linkEvent(ModemLink::Event event, uint64_t generation);
    void connected();
    void endCall(Result r);
    void giveUp(Result r);
    void hangUp();
    void startRinging();
    void ring();
    void stopRinging();
    bool inCall() const { return state_ == State::Online || state_ == State::Escaped; }

    // On line.
    void onlineChar(uint8_t c, const LineSettings& settings);
    void escapeTimeUp();
    void flushHeld();
    void toFarEnd(uint8_t c);
    void outputDrained();

    void updateHold();
    void updateInputs();
    Nanos guardTime() const { return settings_.s[S_GUARD] * SEC / 50; }

    SerialPort& port_;
    Clock& clock_;
    Pacer& pacing_;
    InputDoor& door_;
    const std::string channel_;
    std::optional<ModemInputs> recordedLines_;  // the last "lines" told to the door
    ModemOptions options_;
    std::unique_ptr<ModemLink> link_;
    LinePacer pacer_;
    std::deque<LineChar> toUartWaiting_;  // not yet on the wire: the line is busy or held

    Settings settings_;
    State state_ = State::Command;
    std::string line_;        // the command line being typed, from its "A"
    bool overflow_ = false;   // the line went past LINE_CAPACITY
    bool skipLf_ = false;     // a line feed right after the line's CR belongs to it
    std::string lastLine_;    // for A/
    std::string lastNumber_;  // for DL
    int selected_ = 0;        // the S-register of a bare = or ?

    uint64_t generation_ = 0;  // the link's generation of the current call or attempt
    bool farEndGone_ = false;  // the far end closed; what it sent is still being delivered
    EventId waitTimer_;        // S7 while dialling or answering

    bool ringing_ = false;
    bool riOn_ = false;
    EventId ringTimer_;
    EventId riTimer_;

    std::vector<uint8_t> held_;  // escape characters held back
    Nanos lastCharEnd_ = 0;      // end of the last character from the UART while on line
    EventId escapeTimer_;

    bool dtr_ = false;
    bool rts_ = false;
    bool xoffFromUart_ = false;  // &K4: the UART sent XOFF
    bool outputFull_ = false;    // the far end does not take what the UART sends
};

}  // namespace pc::host
