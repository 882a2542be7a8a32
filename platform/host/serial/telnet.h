// Telnet (RFC 854) as the modem speaks it to a far end that uses it: the data stream with its
// commands taken out, option negotiation answered, 0xFF doubled going out and undoubled coming
// in, and CR NUL where the link is not binary.
//
// What the modem agrees to: BINARY (RFC 856) both ways, so that file transfers pass byte for
// byte; SUPPRESS-GO-AHEAD (RFC 858) both ways; and the far end's ECHO (RFC 857), since a
// terminal behind a modem expects the remote side to echo what is typed. Every other option
// is refused (DONT to a WILL, WONT to a DO); subnegotiations are skipped whole. Answers are
// sent only when a request changes an option's state, so two ends cannot loop (RFC 1143's
// rule, with one outstanding request per option).
//
// Where an option is off: a CR going out is followed by NUL (a lone carriage return in the
// network virtual terminal), and a NUL after a CR coming in is dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::host {

class Telnet {
  public:
    // Commands (RFC 854).
    static constexpr uint8_t SE = 240;    // end of subnegotiation
    static constexpr uint8_t NOP = 241;   // no operation
    static constexpr uint8_t SB = 250;    // subnegotiation begins
    static constexpr uint8_t WILL = 251;  // the sender will use an option
    static constexpr uint8_t WONT = 252;
    static constexpr uint8_t DO = 253;  // the sender asks the receiver to use an option
    static constexpr uint8_t DONT = 254;
    static constexpr uint8_t IAC = 255;  // interpret as command; doubled, a data byte 0xFF

    // Options.
    static constexpr uint8_t OPT_BINARY = 0;
    static constexpr uint8_t OPT_ECHO = 1;
    static constexpr uint8_t OPT_SGA = 3;  // suppress go-ahead

    static constexpr uint8_t CR = 0x0D;
    static constexpr uint8_t NUL = 0x00;

    // True when a far end's first two bytes are a telnet command: IAC and a command byte
    // (NOP ... DONT). What a telnet server sends first; raw data almost never starts so.
    static bool startsCommand(uint8_t first, uint8_t second) {
        return first == IAC && second >= NOP && second <= DONT;
    }

    // The requests the modem makes when telnet comes on: WILL and DO for BINARY and SGA,
    // except where the far end has spoken about them already (asked, agreed or refused).
    void start(std::vector<uint8_t>& reply);

    // Bytes from the far end: the data bytes are appended to `data`, the answers owed to the
    // far end to `reply`. A command may be split across calls.
    void decode(const uint8_t* in, std::size_t count, std::vector<uint8_t>& data,
                std::vector<uint8_t>& reply);

    // One byte toward the far end, escaped, appended to `out`.
    static void encode(uint8_t byte, bool binary, std::vector<uint8_t>& out);

    // The modem sends binary / the far end does.
    bool binaryOut() const { return us_[OPT_BINARY] == State::Yes; }
    bool binaryIn() const { return him_[OPT_BINARY] == State::Yes; }
    // The far end echoes.
    bool remoteEcho() const { return him_[OPT_ECHO] == State::Yes; }

  private:
    enum class State : uint8_t { No, Yes, WantYes };
    enum class Parse : uint8_t { Data, Iac, Option, Sub, SubIac };

    static bool weWill(uint8_t option) { return option == OPT_BINARY || option == OPT_SGA; }
    static bool weAccept(uint8_t option) {
        return option == OPT_BINARY || option == OPT_SGA || option == OPT_ECHO;
    }
    void negotiate(uint8_t command, uint8_t option, std::vector<uint8_t>& reply);

    std::array<State, 256> us_{};       // options on the modem's side (WILL/WONT)
    std::array<State, 256> him_{};      // options on the far end's side (DO/DONT)
    std::array<bool, 256> usHeard_{};   // the far end has said DO or DONT about an option
    std::array<bool, 256> himHeard_{};  // ... WILL or WONT
    Parse parse_ = Parse::Data;
    uint8_t command_ = 0;
    bool afterCr_ = false;  // the last data byte in was a CR (outside binary)
};

}  // namespace pc::host
