/*
 * Separates telnet commands from data with a byte-at-a-time state machine and keeps the option
 * states that negotiation changes. decode() passes each completed option command to negotiate(),
 * which appends any answer to the caller's reply buffer; nothing is sent from here. The resulting
 * BINARY state in turn decides how decode() treats a carriage return.
 */
#include "platform/host/serial/telnet.h"

namespace pc::host {

void Telnet::start(std::vector<uint8_t>& reply) {
    for (const uint8_t option : {OPT_BINARY, OPT_SGA}) {
        // WantYes marks a request as outstanding, so a second start() doesn't repeat it.
        if (us_[option] == State::No && !usHeard_[option]) {
            us_[option] = State::WantYes;
            reply.insert(reply.end(), {IAC, WILL, option});
        }
        if (him_[option] == State::No && !himHeard_[option]) {
            him_[option] = State::WantYes;
            reply.insert(reply.end(), {IAC, DO, option});
        }
    }
}

void Telnet::negotiate(uint8_t command, uint8_t option, std::vector<uint8_t>& reply) {
    // The far end's side of an option follows WILL/WONT, ours DO/DONT.
    const bool farSide = command == WILL || command == WONT;
    // The option byte indexes tables of 256 entries, so any value received is in range.
    State& state = farSide ? him_[option] : us_[option];
    (farSide ? himHeard_ : usHeard_)[option] = true;
    const bool wantsOn = command == WILL || command == DO;
    const bool agree = farSide ? weAccept(option) : weWill(option);
    const uint8_t yes = farSide ? DO : WILL;
    const uint8_t no = farSide ? DONT : WONT;
    if (wantsOn) {
        // After our 255 251 0 (WILL BINARY), the answer 255 253 0 (DO) lands here and gets no
        // reply; answering an answer could go on forever.
        if (state == State::WantYes) {
            state = State::Yes;  // the answer to our own request
        } else if (state == State::No) {
            // A refusal leaves the state at No but is still answered: DO ECHO (255 253 1) yields
            // 255 252 1, WONT ECHO.
            if (agree) state = State::Yes;
            reply.insert(reply.end(), {IAC, agree ? yes : no, option});
        }
    } else if (state == State::Yes) {
        // Turning an option off is always accepted, and confirmed once because it was on.
        state = State::No;
        reply.insert(reply.end(), {IAC, no, option});
    } else {
        state = State::No;  // our request refused, or already off: nothing to answer
    }
}

void Telnet::decode(const uint8_t* in, std::size_t count, std::vector<uint8_t>& data,
                    std::vector<uint8_t>& reply) {
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = in[i];
        switch (parse_) {
            case Parse::Data:
                if (b == IAC) {
                    parse_ = Parse::Iac;
                } else if (afterCr_ && b == NUL) {
                    afterCr_ = false;  // CR NUL: a carriage return alone
                } else {
                    data.push_back(b);
                    // Checked as the CR arrives: in binary mode a following NUL is real data and
                    // must be kept.
                    afterCr_ = b == CR && !binaryIn();
                }
                break;
            case Parse::Iac:
                parse_ = Parse::Data;
                if (b == IAC) {
                    data.push_back(IAC);
                    afterCr_ = false;
                } else if (b >= WILL) {
                    // IAC was handled above, so this covers 251 to 254, the four commands followed
                    // by an option byte.
                    command_ = b;
                    parse_ = Parse::Option;
                } else if (b == SB) {
                    parse_ = Parse::Sub;
                }
                // Any other command (NOP, go-ahead, are-you-there, ...) carries no data.
                break;
            case Parse::Option:
                negotiate(command_, b, reply);
                parse_ = Parse::Data;
                break;
            case Parse::Sub:
                if (b == IAC) parse_ = Parse::SubIac;
                break;
            case Parse::SubIac:
                // Only IAC SE ends the subnegotiation; a doubled IAC inside it returns to
                // skipping.
                parse_ = b == SE ? Parse::Data : Parse::Sub;
                break;
        }
    }
}

void Telnet::encode(uint8_t byte, bool binary, std::vector<uint8_t>& out) {
    out.push_back(byte);
    if (byte == IAC) {
        // Escaping applies in binary mode as well: 0xFF goes out as FF FF, whereas CR gets its NUL
        // only outside binary.
        out.push_back(IAC);
    } else if (byte == CR && !binary) {
        out.push_back(NUL);
    }
}

}  // namespace pc::host
