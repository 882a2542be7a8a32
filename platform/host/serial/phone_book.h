// Where the modem dials: a host and port, named in the dial string itself or found in the
// phone book.
//
// A dial string is HOST, HOST:PORT or [IPV6]:PORT (port 23, telnet's, when none is given).
// A number made only of digits and the phone punctuation " -()" is never taken as a host (the
// resolver would read "5551234" as an IPv4 address): it is only looked up in the phone book.
//
// The phone book file: one entry a line, "NUMBER HOST:PORT" (or "NUMBER HOST"), separated by
// blanks; "#" starts a comment; blank lines are skipped. Numbers match with the punctuation
// " -()" left out, so "555-1234" in the book answers a dial of 5551234. A line that is not an
// entry, a bad address or a number listed twice is an error naming the file and the line; a
// file that is not a regular one, or larger than MAX_FILE_BYTES, is refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pc::host {

struct DialTarget {
    std::string host;
    uint16_t port = 0;
    friend bool operator==(const DialTarget&, const DialTarget&) = default;
};

constexpr uint16_t TELNET_PORT = 23;

// Parses HOST, HOST:PORT or [IPV6]:PORT; empty on success, else what is wrong.
std::string parseDialTarget(std::string_view text, DialTarget& out);

// Digits and " -()" only (at least one digit): a telephone number, not a host.
bool isPhoneNumber(std::string_view text);

class PhoneBook {
  public:
    static constexpr long MAX_FILE_BYTES = 1024 * 1024;

    // Reads the file at `path`; on failure empty, with `error` naming the file (and the line).
    static std::optional<PhoneBook> read(const std::string& path, std::string& error);
    // The same from text already read; `name` is the file's name for errors.
    static std::optional<PhoneBook> parse(std::string_view text, const std::string& name,
                                          std::string& error);

    // The entry for a dialled number, or null.
    const DialTarget* find(std::string_view number) const;
    std::size_t size() const { return entries_.size(); }

    friend bool operator==(const PhoneBook&, const PhoneBook&) = default;

  private:
    static std::string key(std::string_view number);
    std::map<std::string, DialTarget, std::less<>> entries_;
};

}  // namespace pc::host
