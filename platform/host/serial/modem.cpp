/*
 * Emulates a Hayes-style modem between a UART and a TCP link. Each byte from the UART goes by
 * state_: to the command parser in Command and Escaped, to the link in Online, while in Dialing
 * and Answering a key ends the attempt. Echo, results and far-end data share one queue toward the
 * UART, which the pacer empties one character at a time. Link events move the call between states,
 * and timers on the machine's clock drive ringing, the wait for a carrier and the escape sequence.
 */
#include "platform/host/serial/modem.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/host/serial/uart_plug.h"
#include "platform/machine/machine.h"

namespace pc::host {

namespace {

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t ESCAPE_OFF_ABOVE = 127;  // S2 above this: no escape

struct Register {
    uint8_t initial;
    uint8_t low;
    uint8_t high;
};
// S0-S12: factory value and range. S6 and S8-S11 are kept for programs that set them; a TCP
// line has no dial tone, pauses or tone dialling to time.
constexpr std::array<Register, ModemPlug::REGISTERS> REGISTER_TABLE{{
    {0, 0, 255},    // S0 rings to auto-answer
    {0, 0, 255},    // S1 rings counted
    {43, 0, 255},   // S2 escape character
    {13, 0, 127},   // S3 line end
    {10, 0, 127},   // S4 line feed
    {8, 0, 127},    // S5 backspace
    {2, 2, 255},    // S6 wait for dial tone
    {50, 1, 255},   // S7 wait for carrier, seconds
    {2, 0, 255},    // S8 comma pause
    {6, 1, 255},    // S9 carrier detect time
    {14, 1, 255},   // S10 carrier loss time
    {95, 50, 255},  // S11 tone duration
    {50, 0, 255},   // S12 guard time, 1/50 s
}};

struct RateCode {
    long rate;
    int code;
};
constexpr RateCode CONNECT_CODES[] = {{1200, 5},   {2400, 10},  {4800, 11},  {9600, 12},
                                      {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19}};

const char* resultText(ModemPlug::Result r) {
    using R = ModemPlug::Result;
    switch (r) {
        case R::Ok:
            return "OK";
        case R::Connect:
            return "CONNECT";
        case R::Ring:
            return "RING";
        case R::NoCarrier:
            return "NO CARRIER";
        case R::Error:
            return "ERROR";
        case R::Busy:
            return "BUSY";
        case R::NoAnswer:
            return "NO ANSWER";
    }
    return "ERROR";
}

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The digits at `at` (none: 0); false when the number does not fit a register.
bool readNumber(const std::string& line, std::size_t& at, int& value) {
    value = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
        value = value * 10 + (line[at++] - '0');
        // Stops a long run of digits before it can overflow the int; 999 still passes here and is
        // left to the caller's own range check.
        if (value > 999) return false;
    }
    return true;
}

}  // namespace

ModemPlug::Settings::Settings() {
    for (int i = 0; i < REGISTERS; ++i) s[i] = REGISTER_TABLE[i].initial;
}

ModemPlug::ModemPlug(SerialPort& port, HostIo& host, ModemOptions options, std::string& error,
                     std::string channel)
    : port_(port),
      clock_(port.clock()),
      pacing_(Machine::current().pacer()),
      door_(Machine::current().inputDoor()),
      channel_(std::move(channel)),
      options_(std::move(options)),
      link_(std::make_unique<ModemLink>(host, options_.link, error)),
      pacer_(port, LinePacer::Delivery::AtEnd) {
    // Runs when a character has arrived at the UART. The queued one starts first; refill() then
    // finds the queue empty and fetches the next from the link, which waits behind it.
    pacer_.onDelivered = [this] {
        startToUart();
        refill();
    };
    HostStream::Listener listener;
    listener.inputWaiting = [this] { refill(); };
    listener.outputDrained = [this] { outputDrained(); };
    link_->setListener(std::move(listener));
    link_->setEvents([this](ModemLink::Event e, uint64_t g) { linkEvent(e, g); });
}

void ModemPlug::plugged() {
    updateInputs();  // the connector starts with none: the modem's own from now
}

// The timers' callbacks hold `this`, so none may stay scheduled once the plug is gone.
ModemPlug::~ModemPlug() {
    clock_.cancel(waitTimer_);
    clock_.cancel(ringTimer_);
    clock_.cancel(riTimer_);
    clock_.cancel(escapeTimer_);
    link_->shutdown();
}

void ModemPlug::unplugging() {
    link_->shutdown();
    port_.setModemInputs(ModemInputs{});
}

// --- The UART's side.

void ModemPlug::transmitted(uint8_t data, const LineSettings& settings) {
    if (!channel_.empty() && door_.recording()) {
        const LineChar c{data, 0};
        door_.record(channel_, "out", lineCharsText(&c, 1));
    }
    pacing_.noteOutput();  // an answer may follow: the machine keeps close to the wall clock
    // Under &K4 these two are flow control in every state: they reach neither the command line nor
    // the far end.
    if (settings_.flow == 4 && (data == XON || data == XOFF)) {
        xoffFromUart_ = data == XOFF;
        updateHold();
        return;
    }
    switch (state_) {
        case State::Command:
        case State::Escaped:
            commandChar(data);
            break;
        case State::Dialing:
        case State::Answering:
            // A program that ends its lines with CR LF sends the LF after the CR has already
            // started the dial. Without this test that LF would count as a key and end the
            // attempt.
            if (skipLf_ && data == settings_.s[S_LF]) {
                skipLf_ = false;  // the rest of the dial line's end
                break;
            }
            giveUp(Result::NoCarrier);  // a key ends the attempt
            break;
        case State::Online:
            onlineChar(data, settings);
            break;
    }
}

// Acts on DTR only as it falls, not while it stays low. Under &D1 an online call is kept and the
// modem goes to Escaped; under &D2 a call or an attempt is ended; under &D0 the drop does nothing
// more.
void ModemPlug::outputsChanged(const ModemOutputs& outputs) {
    const bool dropped = dtr_ && !outputs.dtr;
    dtr_ = outputs.dtr;
    rts_ = outputs.rts;
    updateHold();
    updateInputs();
    if (!dropped) return;
    if (settings_.dtr == 1 && state_ == State::Online) {
        // Must come before the state changes: flushHeld() sends held escape characters on only
        // while Online, and drops them otherwise.
        flushHeld();
        state_ = State::Escaped;
        result(Result::Ok);
    } else if (settings_.dtr == 2) {
        if (inCall()) {
            endCall(Result::NoCarrier);
        } else if (state_ == State::Dialing || state_ == State::Answering) {
            giveUp(Result::NoCarrier);
        }
    }
}

// Call after a change to the flow setting, RTS or xoffFromUart_. The two reasons to hold are
// worked out afresh, and startToUart() follows because a released line has no delivery pending
// that would start the next queued character.
void ModemPlug::updateHold() {
    const bool rtsHold = settings_.flow == 3 && !rts_;
    const bool xoffHold = settings_.flow == 4 && xoffFromUart_;
    pacer_.hold(rtsHold || xoffHold);
    startToUart();
}

void ModemPlug::updateInputs() {
    ModemInputs in;
    in.dsr = true;  // the modem is powered and ready
    // CTS drops only under &K3; under &K4 toFarEnd() sends XOFF instead.
    in.cts = !(settings_.flow == 3 && outputFull_);
    in.ri = riOn_;
    // &C0 keeps carrier detect on at all times; otherwise it follows the call.
    in.dcd = settings_.dcd == 0 || inCall();
    if (!channel_.empty() && door_.recording() && recordedLines_ != in) {
        door_.record(channel_, "lines", modemLinesText(in));
        recordedLines_ = in;
    }
    // Only a change: setting the same lines again is activity a waiting program would see.
    if (port_.modemInputs() != in) port_.setModemInputs(in);
}

// --- Output toward the UART.

void ModemPlug::toUart(const LineChar* chars, std::size_t count) {
    toUartWaiting_.insert(toUartWaiting_.end(), chars, chars + count);
    startToUart();
}

// A character goes on the wire toward the UART once the one before it has arrived and the
// UART lets it (RTS on under &K3, no XOFF under &K4). It is told to the door at that moment,
// not when it was queued: a replay's line holds nothing back, and starts each character when
// it is fed, so it must be fed when the session's character really started.
void ModemPlug::startToUart() {
    if (toUartWaiting_.empty() || pacer_.busy() || pacer_.held()) return;
    const LineChar c = toUartWaiting_.front();
    toUartWaiting_.pop_front();
    if (!channel_.empty() && door_.recording()) door_.record(channel_, "in", lineCharsText(&c, 1));
    pacer_.push(c);
}

void ModemPlug::say(std::string_view text) {
    std::vector<LineChar> chars;
    for (const char c : text) chars.push_back(LineChar{static_cast<uint8_t>(c), 0});
    toUart(chars.data(), chars.size());
}

// Frames the text with S3 and S4 on both sides: with the factory values "OK" goes out as CR LF O K
// CR LF, six characters.
void ModemPlug::sayLine(std::string_view text) {
    const char cr = static_cast<char>(settings_.s[S_CR]);
    const char lf = static_cast<char>(settings_.s[S_LF]);
    std::string out{cr, lf};
    out += text;
    out += cr;
    out += lf;
    say(out);
}

// Sends a result in the form the settings ask for. Below X3, Busy and NoAnswer are reported as
// NoCarrier. The rate is added to Connect from X1 up: at 2400 bits per second that is "CONNECT
// 2400" in words or 10 as a number, while X0 gives the plain result.
void ModemPlug::result(Result r) {
    if (settings_.quiet) return;
    const int set = settings_.resultSet;
    if (set < 3 && (r == Result::Busy || r == Result::NoAnswer)) r = Result::NoCarrier;
    const long rate = std::lround(port_.lineSettings().bitsPerSecond());
    const bool withRate = r == Result::Connect && set > 0;
    if (settings_.verbose) {
        std::string text = resultText(r);
        if (withRate) text += " " + std::to_string(rate);
        sayLine(text);
        return;
    }
    // The enumerator's own value is the number sent. A rate that is not in CONNECT_CODES, such as
    // 300, leaves the plain Connect code.
    int code = static_cast<int>(r);
    if (withRate) {
        for (const RateCode& c : CONNECT_CODES) {
            if (c.rate == rate) code = c.code;
        }
    }
    say(std::to_string(code) + static_cast<char>(settings_.s[S_CR]));
}

// Reads from the link only while Online, so what the far end sends during Escaped waits there
// until goOnline() calls this again.
void ModemPlug::refill() {
    // As a stream plug: one character waits behind the one on the wire, the rest stays in the
    // link, where a full queue holds the far end back.
    if (!toUartWaiting_.empty() || state_ != State::Online) return;
    LineChar c;
    if (link_->read(c)) {
        toUart(&c, 1);
        pacing_.noteInput();
    } else if (farEndGone_) {
        endCall(Result::NoCarrier);  // everything the far end sent has gone to the UART
    }
}

// --- Command state.

void ModemPlug::commandChar(uint8_t c) {
    if (skipLf_) {
        skipLf_ = false;
        if (c == settings_.s[S_LF]) return;
    }
    if (settings_.echo) toUart(c);
    const char ch = static_cast<char>(c);
    // The line starts only at "A" followed by "T" or "/", in either case. Another "A" keeps the
    // start, so "AAT" works; other characters clear it and the search begins again.
    if (line_.empty()) {
        if (upper(ch) == 'A') line_ = "A";
        return;
    }
    if (line_.size() == 1) {
        if (upper(ch) == 'T') {
            line_ = "AT";
            overflow_ = false;
        } else if (ch == '/') {
            // "A/" runs the last line again at once, without waiting for a line end.
            line_.clear();
            if (lastLine_.empty()) {
                result(Result::Error);
            } else {
                execute(lastLine_);
            }
        } else if (upper(ch) != 'A') {
            line_.clear();
        }
        return;
    }
    if (c == settings_.s[S_CR]) {
        const std::string line = line_;
        const bool overflowed = overflow_;
        line_.clear();
        overflow_ = false;
        skipLf_ = true;
        // A line that was too long is refused whole, since its cut-off form could mean something
        // else. lastLine_ keeps the earlier line for "A/".
        if (overflowed) {
            result(Result::Error);
            return;
        }
        lastLine_ = line;
        execute(line);
        return;
    }
    if (c == settings_.s[S_BS]) {
        line_.pop_back();
        if (line_.size() < 2) line_.clear();  // back over the "T": the line starts again
        // The backspace itself was echoed above; the blank wipes the character on the screen and
        // the second backspace steps back over it.
        if (settings_.echo) say(" \b");
        return;
    }
    if (c < 0x20 || c == 0x7F) return;
    if (line_.size() >= LINE_CAPACITY) {
        overflow_ = true;
    } else {
        line_ += ch;
    }
}

// Runs the commands of a line from left to right without its blanks: "ATE0 Q0" becomes "ATE0Q0",
// with commands at 2 and 4, then one OK. A bare "AT" is just OK. Commands before a bad one stay in
// force, as nothing is undone when the line ends in ERROR.
void ModemPlug::execute(const std::string& typed) {
    std::string line;
    for (const char c : typed) {
        if (c != ' ') line += c;
    }
    std::size_t at = 2;  // after "AT"
    bool ok = true;
    while (at < line.size()) {
        if (!command(line, at, ok)) {
            if (!ok) result(Result::Error);
            return;
        }
    }
    result(Result::Ok);
}

// Takes one command at `at` and moves `at` past it. True means go on with the line. False ends it:
// with `ok` cleared execute() reports the error, and with `ok` still set the command gives its own
// result, now or when the attempt ends.
bool ModemPlug::command(const std::string& line, std::size_t& at, bool& ok) {
    const char c = upper(line[at++]);
    const auto fail = [&ok] {
        ok = false;
        return false;
    };
    // Stays 0 when no digits follow, so "ATH" is the same as "ATH0".
    int n = 0;
    // A command letter and its number, within [0, high].
    const auto number = [&](int high) { return readNumber(line, at, n) && n <= high; };
    switch (c) {
        case 'A':
            if (inCall()) return fail();
            answer();
            return false;
        // The whole rest of the line is the number, so no command can follow a dial.
        case 'D':
            if (inCall()) return fail();
            if (!dial(line.substr(at))) return fail();
            return false;
        case 'E':
            if (!number(1)) return fail();
            settings_.echo = n == 1;
            return true;
        case 'Q':
            if (!number(1)) return fail();
            settings_.quiet = n == 1;
            return true;
        case 'V':
            if (!number(1)) return fail();
            settings_.verbose = n == 1;
            return true;
        case 'X':
            if (!number(4)) return fail();
            settings_.resultSet = static_cast<uint8_t>(n);
            return true;
        case 'L':
        case 'M':
            return number(3) ? true : fail();  // speaker volume and mode: no speaker
        case 'T':
        case 'P':
            return true;  // tone or pulse dialling: one way of dialling here
        case 'H':
            if (!number(1)) return fail();
            if (n == 0) hangUp();
            return true;
        case 'I':
            if (!number(1)) return fail();
            if (n == 0) {
                sayLine("Hayes-compatible TCP modem");
            } else {
                const std::string where = link_->hostName();
                sayLine(where.empty() ? "not listening" : "listening on " + where);
            }
            return true;
        case 'O':
            if (!number(1)) return fail();
            goOnline();
            return false;
        case 'Z':
            if (!number(1)) return fail();
            reset();
            result(Result::Ok);
            return false;
        // Only selects; "=" and "?" are commands of their own that work on the selected register.
        // "ATS7=30" is thus S with 7, then = with 30, which lies in 1 to 255 and is stored, while
        // "ATS7=0" is an error. The selection lasts beyond the line, so a later "AT?" shows S7.
        case 'S':
            if (!number(255) || n >= REGISTERS) return fail();
            selected_ = n;
            return true;
        case '=': {
            if (!readNumber(line, at, n)) return fail();
            const Register& r = REGISTER_TABLE[selected_];
            if (n < r.low || n > r.high) return fail();
            settings_.s[selected_] = static_cast<uint8_t>(n);
            if (selected_ == S_GUARD || selected_ == S_ESCAPE) flushHeld();
            return true;
        }
        case '?': {
            char text[8];
            std::snprintf(text, sizeof text, "%03u", settings_.s[selected_]);
            sayLine(text);
            return true;
        }
        case '&': {
            if (at >= line.size()) return fail();
            const char what = upper(line[at++]);
            switch (what) {
                case 'C':
                    if (!number(1)) return fail();
                    settings_.dcd = static_cast<uint8_t>(n);
                    updateInputs();
                    return true;
                case 'D':
                    if (!number(2)) return fail();
                    settings_.dtr = static_cast<uint8_t>(n);
                    return true;
                case 'K':
                    if (!number(4) || (n != 0 && n != 3 && n != 4)) return fail();
                    settings_.flow = static_cast<uint8_t>(n);
                    // XON and XOFF are followed only under &K4, so an XOFF from before must not
                    // hold the line when &K4 is chosen again.
                    xoffFromUart_ = false;
                    updateHold();
                    updateInputs();
                    return true;
                case 'F':
                    if (!number(0)) return fail();
                    // The flow and carrier settings may have changed with the rest, so the hold
                    // and the input lines are worked out again.
                    settings_ = Settings{};
                    updateHold();
                    updateInputs();
                    return true;
                case 'V':
                    if (!number(0)) return fail();
                    showSettings();
                    return true;
                default:
                    return fail();
            }
        }
        default:
            return fail();
    }
}

void ModemPlug::showSettings() {
    const Settings& s = settings_;
    char text[96];
    std::snprintf(text, sizeof text, "E%d Q%d V%d X%d &C%d &D%d &K%d", s.echo, s.quiet, s.verbose,
                  s.resultSet, s.dcd, s.dtr, s.flow);
    sayLine(text);
    std::string registers;
    for (int i = 0; i < REGISTERS; ++i) {
        char one[12];
        std::snprintf(one, sizeof one, "%sS%02d:%03u", registers.empty() ? "" : " ", i, s.s[i]);
        registers += one;
        // Seven registers to a line: S00 to S06, then S07 to S12.
        if (i % 7 == 6 || i == REGISTERS - 1) {
            sayLine(registers);
            registers.clear();
        }
    }
    const TelnetMode t = options_.link.telnet;
    const std::string where = link_->hostName();
    sayLine(std::string("TELNET ") +
            (t == TelnetMode::Auto ? "AUTO"
             : t == TelnetMode::On ? "ON"
                                   : "OFF") +
            " LISTEN " + (where.empty() ? "OFF" : where));
}

// Starts a call, or returns false for a text that names nothing to dial, which becomes ERROR. A
// leading T or P is dropped, "L" alone takes the last number, and a semicolon cuts off the rest.
// "T5551234;" is looked up as "5551234". The phone book is asked first, so an entry wins over
// reading the text as an address.
bool ModemPlug::dial(std::string number) {
    if (!number.empty() && (upper(number[0]) == 'T' || upper(number[0]) == 'P')) {
        number.erase(0, 1);
    }
    if (!number.empty() && upper(number[0]) == 'L' && number.size() == 1) {
        number = lastNumber_;
    }
    if (const auto semicolon = number.find(';'); semicolon != std::string::npos) {
        number.resize(semicolon);
    }
    if (number.empty()) return false;
    DialTarget target;
    if (const DialTarget* entry = options_.phoneBook.find(number)) {
        target = *entry;
    } else if (!isPhoneNumber(number)) {
        if (!parseDialTarget(number, target).empty()) return false;
    }
    // Set only once the text has been accepted, so a mistyped address does not replace the number
    // that "L" redials.
    lastNumber_ = number;
    stopRinging();
    if (target.host.empty()) {
        // A telephone number the book does not know: nobody to call.
        generation_ = link_->hangUp();
        result(Result::NoAnswer);
        return true;
    }
    state_ = State::Dialing;
    generation_ = link_->dial(target);
    // S7 limits the attempt, 50 seconds from the factory. connected() and hangUp() cancel the
    // timer.
    waitTimer_ =
        clock_.scheduleIn(settings_.s[S_CARRIER_WAIT] * SEC, [this] { giveUp(Result::NoCarrier); });
    return true;
}

// Takes the call that is ringing, or else waits up to S7 seconds for one; linkEvent() then
// connects the next caller without ringing. No result is sent until the wait ends.
void ModemPlug::answer() {
    if (ringing_) {
        stopRinging();
        connected();
        return;
    }
    state_ = State::Answering;
    waitTimer_ =
        clock_.scheduleIn(settings_.s[S_CARRIER_WAIT] * SEC, [this] { giveUp(Result::NoCarrier); });
}

void ModemPlug::goOnline() {
    if (state_ != State::Escaped) {
        result(Result::NoCarrier);
        return;
    }
    state_ = State::Online;
    // Makes the guard time before an escape sequence count from now, not from a character sent
    // before the modem left Online.
    lastCharEnd_ = clock_.now();
    result(Result::Connect);
    refill();
}

void ModemPlug::reset() {
    // Ends the call without a result of its own; the Z command adds the OK.
    if (inCall() || ringing_) hangUp();
    settings_ = Settings{};
    xoffFromUart_ = false;
    updateHold();
    updateInputs();
}

// --- Calls.

void ModemPlug::linkEvent(ModemLink::Event event, uint64_t generation) {
    if (generation != link_->generation()) return;  // about something given up already
    using E = ModemLink::Event;
    switch (event) {
        case E::Connected:
            if (state_ == State::Dialing) connected();
            break;
        case E::Busy:
            if (state_ == State::Dialing) giveUp(Result::Busy);
            break;
        case E::NotFound:
            if (state_ == State::Dialing) giveUp(Result::NoAnswer);
            break;
        case E::Failed:
            if (state_ == State::Dialing) giveUp(Result::NoCarrier);
            break;
        // While Answering, the caller is taken at once; in Command the modem rings and waits for
        // an answer.
        case E::Ringing:
            generation_ = generation;
            if (state_ == State::Answering) {
                connected();
            } else if (state_ == State::Command) {
                startRinging();
            }
            break;
        case E::Ended:
            if (ringing_) {
                stopRinging();  // the caller left before an answer
                generation_ = link_->hangUp();
            } else if (state_ == State::Online) {
                // What the far end sent before it left may still be in the link. refill() goes on
                // delivering it and ends the call once the link has no more.
                farEndGone_ = true;
                refill();
            } else if (state_ == State::Escaped) {
                // refill() reads nothing in this state, so the end is reported at once.
                endCall(Result::NoCarrier);
            }
            break;
    }
}

// The order matters: the state and carrier detect are set before CONNECT goes out, and refill()
// comes last so that the far end's first character follows the result.
void ModemPlug::connected() {
    clock_.cancel(waitTimer_);
    state_ = State::Online;
    farEndGone_ = false;
    held_.clear();
    lastCharEnd_ = clock_.now();
    outputFull_ = false;
    updateInputs();
    result(Result::Connect);
    refill();
}

// The common way back to Command, for a call as for an attempt. It stops the timers, drops held
// characters and clears the flags of the call, but sends no result, which is left to the caller.
void ModemPlug::hangUp() {
    clock_.cancel(waitTimer_);
    clock_.cancel(escapeTimer_);
    stopRinging();
    held_.clear();
    farEndGone_ = false;
    outputFull_ = false;
    generation_ = link_->hangUp();
    state_ = State::Command;
    updateInputs();
}

// Hangs up first, so that under &C1 the carrier line has dropped before the result is queued.
void ModemPlug::endCall(Result r) {
    hangUp();
    result(r);
}

void ModemPlug::giveUp(Result r) {
    hangUp();
    // The dial line's CR may have left this set. Cleared, it cannot swallow an LF that belongs to
    // something typed later.
    skipLf_ = false;
    result(r);
}

void ModemPlug::startRinging() {
    ringing_ = true;
    settings_.s[S_RING_COUNT] = 0;
    ring();
}

// One ring, which schedules the next until stopRinging() cancels it. RI is on for RING_ON of each
// RING_PERIOD. S1 stops at 255, as wrapping to 0 would upset the comparison with S0.
void ModemPlug::ring() {
    if (settings_.s[S_RING_COUNT] < 255) ++settings_.s[S_RING_COUNT];
    result(Result::Ring);
    riOn_ = true;
    updateInputs();
    clock_.cancel(riTimer_);
    riTimer_ = clock_.scheduleIn(RING_ON, [this] {
        riOn_ = false;
        updateInputs();
    });
    // Scheduled before the automatic answer below, because answer() cancels it through
    // stopRinging(); the other way round the phone would ring on during the call.
    ringTimer_ = clock_.scheduleIn(RING_PERIOD, [this] { ring(); });
    const int autoAnswer = settings_.s[S_AUTO_ANSWER];
    // With S0 at 2 the first ring counts 1 and goes on, and the second reaches 2 and answers. DTR
    // must be on unless &D0 ignores it.
    if (autoAnswer > 0 && settings_.s[S_RING_COUNT] >= autoAnswer && (dtr_ || settings_.dtr == 0)) {
        answer();
    }
}

// Leaves the call itself alone, as answer() goes on to use it; a caller who is to be dropped needs
// link_->hangUp() as well.
void ModemPlug::stopRinging() {
    if (!ringing_) return;
    ringing_ = false;
    clock_.cancel(ringTimer_);
    clock_.cancel(riTimer_);
    riOn_ = false;
    settings_.s[S_RING_COUNT] = 0;
    updateInputs();
}

// --- On line.

void ModemPlug::onlineChar(uint8_t c, const LineSettings& settings) {
    const Nanos now = clock_.now();
    // The byte is taken as ending now, so the silence before it runs from the end of the last one
    // to its start. With a 1 s guard, a last character that ended at 5.000 s and a 1 ms character
    // that ends at 6.001 s give exactly 1 s, which is enough.
    const Nanos start = now - settings.characterTime();
    const Nanos guard = guardTime();
    const uint8_t escape = settings_.s[S_ESCAPE];
    const bool escapeOn = escape <= ESCAPE_OFF_ABOVE;
    const Nanos silence = start - lastCharEnd_;
    lastCharEnd_ = now;
    // Only the first escape character needs silence before it; the next two need only find one
    // already held. A fourth is not held: it sends the three on and follows them as data.
    if (escapeOn && c == escape && held_.size() < 3 && (!held_.empty() || silence >= guard)) {
        held_.push_back(c);
        clock_.cancel(escapeTimer_);
        if (guard == 0) {
            // No guard time: three escape characters in a row are enough.
            if (held_.size() == 3) escapeTimeUp();
        } else {
            // Restarted by each escape character, so it fires one guard time after the last of
            // them.
            escapeTimer_ = clock_.schedule(now + guard, [this] { escapeTimeUp(); });
        }
        return;
    }
    flushHeld();
    toFarEnd(c);
}

// Three held characters followed by silence make the escape: they are dropped, not sent, and the
// call stays up. Fewer were ordinary data and go to the far end.
void ModemPlug::escapeTimeUp() {
    escapeTimer_ = EventId{};
    if (held_.size() == 3 && state_ == State::Online) {
        held_.clear();
        state_ = State::Escaped;
        result(Result::Ok);
        return;
    }
    flushHeld();
}

void ModemPlug::flushHeld() {
    clock_.cancel(escapeTimer_);
    std::vector<uint8_t> held;
    held.swap(held_);
    if (state_ != State::Online) return;
    for (const uint8_t c : held) toFarEnd(c);
}

// Queues the byte first, then checks the level, so the byte that reaches OUTPUT_HIGH is still
// sent. The UART is held until the queue falls to OUTPUT_LOW; the gap between the two keeps it
// from being stopped and started at every byte. Under &K0 it is never held.
void ModemPlug::toFarEnd(uint8_t c) {
    link_->send(c);
    if (outputFull_ || settings_.flow == 0 || link_->outputWaiting() < OUTPUT_HIGH) return;
    // The far end does not take what the UART sends: hold the UART back until it does.
    if (!link_->watchOutput(OUTPUT_LOW)) return;
    outputFull_ = true;
    if (settings_.flow == 4) toUart(XOFF);
    updateInputs();
}

void ModemPlug::outputDrained() {
    // A call that ended or began meanwhile has cleared the flag, and a late notice must not send a
    // stray XON.
    if (!outputFull_) return;
    outputFull_ = false;
    if (settings_.flow == 4 && inCall()) toUart(XON);
    updateInputs();
}

}  // namespace pc::host
