/*
 * Turns dial strings into a host and port, and loads a text file of phone numbers into a lookup of
 * such targets. Loading goes from read(), which vets the file, to parse(), which splits each line
 * into a number and a target and checks the target with parseDialTarget(). Numbers are stored and
 * looked up through the same key(), so their punctuation and letter case do not matter. The first
 * bad line fails the whole load, so a caller gets a complete book or none.
 */
#include "platform/host/serial/phone_book.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

namespace pc::host {

namespace {

constexpr std::string_view PHONE_PUNCTUATION = " -()";

// A carriage return counts as blank so that files with CR LF line ends parse like those with LF
// alone.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// A host name's characters, or an IPv4 address's.
bool isHostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool isV6Char(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%';
}

}  // namespace

// Returns an empty string on success, otherwise the reason. `out` is written only after every
// check has passed, so a failure leaves it untouched. "[::1]:2323" gives host "::1" and port 2323;
// a host alone gets TELNET_PORT.
std::string parseDialTarget(std::string_view text, DialTarget& out) {
    std::string_view host = text;
    std::string_view port;
    bool bracketed = false;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return "an IPv6 address ends with ]";
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return "expected [ADDRESS]:PORT";
            port = rest.substr(1);
            if (port.empty()) return "the port after : is empty";
        }
        bracketed = true;
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // The split was at the last colon, so another one left in the host means an IPv6 address
        // without brackets: "::1" splits into ":" and "1" and is refused here.
        if (host.find(':') != std::string_view::npos) {
            return "an IPv6 address goes in brackets: [ADDRESS]:PORT";
        }
        if (port.empty()) return "the port after : is empty";
    }
    if (host.empty()) return "the host is empty";
    for (const char c : host) {
        if (!(bracketed ? isV6Char(c) : isHostChar(c))) return "not a host name or address";
    }
    unsigned value = TELNET_PORT;
    if (!port.empty()) {
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end check refuses trailing characters ("23x"), and a number too big for `value` sets
        // `ec` instead of wrapping. The range check must come before the narrowing to uint16_t
        // below.
        if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
            return "the port must be a number from 1 to 65535";
        }
    }
    out.host = std::string(host);
    out.port = static_cast<uint16_t>(value);
    return {};
}

// Needs at least one digit, so punctuation alone is no number. Letters are refused here although
// key() keeps them.
bool isPhoneNumber(std::string_view text) {
    bool digit = false;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else if (PHONE_PUNCTUATION.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return digit;
}

// "(555) 12-ab" becomes "55512AB". Text of punctuation alone gives an empty key, which parse()
// refuses.
std::string PhoneBook::key(std::string_view number) {
    std::string k;
    for (const char c : number) {
        if (PHONE_PUNCTUATION.find(c) == std::string_view::npos) {
            k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return k;
}

// The result points into the book's own entry, so it must not outlive the book; null when the
// number is not listed.
const DialTarget* PhoneBook::find(std::string_view number) const {
    const auto it = entries_.find(key(number));
    return it == entries_.end() ? nullptr : &it->second;
}

std::optional<PhoneBook> PhoneBook::read(const std::string& path, std::string& error) {
    // Only a regular file, and not a huge one: a device or a FIFO named by mistake would
    // never end (or never begin).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
        return std::nullopt;
    }
    if (st.st_size > MAX_FILE_BYTES) {
        error =
            "cannot read " + path + ": larger than " + std::to_string(MAX_FILE_BYTES) + " bytes";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    in.read(text.data(), st.st_size);
    // A file that shrank since stat() ends the read early, which sets eof and fail but not bad.
    // That is accepted, and the resize below drops the unread tail of zeros.
    if (in.bad()) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    return parse(text, path, error);
}

std::optional<PhoneBook> PhoneBook::parse(std::string_view text, const std::string& name,
                                          std::string& error) {
    PhoneBook book;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (const auto hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        // The words of the line.
        std::string_view words[3];
        std::size_t count = 0;
        std::size_t at = 0;
        while (at < line.size()) {
            while (at < line.size() && isBlank(line[at])) ++at;
            if (at >= line.size()) break;
            std::size_t end = at;
            while (end < line.size() && !isBlank(line[end])) ++end;
            // Words past the third are counted but not stored, so a longer line still fails the
            // count check without writing beyond the array.
            if (count < 3) words[count] = line.substr(at, end - at);
            ++count;
            at = end;
        }
        if (count == 0) continue;
        const auto fail = [&](const std::string& what) {
            error = name + ":" + std::to_string(lineNumber) + ": " + what;
            return std::nullopt;
        };
        if (count != 2) return fail("expected NUMBER HOST:PORT");
        const std::string k = key(words[0]);
        if (k.empty())
            return fail("the number " + std::string(words[0]) + " has no digit or letter");
        DialTarget target;
        if (auto e = parseDialTarget(words[1], target); !e.empty()) {
            return fail(std::string(words[1]) + ": " + e);
        }
        // Duplicates are judged by key, so "555-1234" and "(555)1234" clash; the message shows the
        // number as spelled in the file.
        if (!book.entries_.emplace(k, std::move(target)).second) {
            return fail("the number " + std::string(words[0]) + " is listed twice");
        }
    }
    return book;
}

}  // namespace pc::host
