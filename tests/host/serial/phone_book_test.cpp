// Dial strings and the phone book file: what is a host, what is a number, and the errors
// that name the file and the line.
#include "platform/host/serial/phone_book.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace pc::host {
namespace {

// A table of dial strings goes through parseDialTarget, isPhoneNumber is tried by itself, and then
// PhoneBook takes its entries from text with parse and from disk with read. Failures come back as
// text: parseDialTarget returns its message, while PhoneBook fills the caller's string and returns
// a result that tests false. The PhoneBook messages are compared word for word, so rewording one
// in the parser breaks a test here.
struct TargetCase {
    const char* text;
    std::string host;  // empty: an error
    uint16_t port;
};

// A target without a port gets 23. Brackets are stripped from an IPv6 host, and a port can follow
// only a bracketed one: ::1:23 is an error, as its last colon could belong to the address. 0 and
// 65536 lie just outside the valid ports.
const TargetCase TARGETS[] = {
    {"bbs.example.org", "bbs.example.org", 23},
    {"bbs.example.org:2323", "bbs.example.org", 2323},
    {"127.0.0.1:6400", "127.0.0.1", 6400},
    {"[::1]:23", "::1", 23},
    {"[::1]", "::1", 23},
    {"my_host-2", "my_host-2", 23},
    {"", "", 0},
    {":23", "", 0},
    {"host:", "", 0},
    {"host:0", "", 0},
    {"host:65536", "", 0},
    {"host:2x", "", 0},
    {"::1:23", "", 0},
    {"[::1", "", 0},
    {"[::1]23", "", 0},
    {"a/b", "", 0},
    {"a b", "", 0},
};

TEST(DialTargetTest, Parses) {
    for (const TargetCase& c : TARGETS) {
        SCOPED_TRACE(c.text);
        DialTarget t;
        const std::string error = parseDialTarget(c.text, t);
        if (c.host.empty()) {
            EXPECT_NE(error, "");
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(t, (DialTarget{c.host, c.port}));
        }
    }
}

TEST(DialTargetTest, TelephoneNumbersAreNotHosts) {
    for (const char* n : {"5551234", "555-1234", "(555) 123 4567", "1"}) {
        EXPECT_TRUE(isPhoneNumber(n)) << n;
    }
    for (const char* n : {"", "-", "555.1234", "bbs", "10.0.0.1", "555x"}) {
        EXPECT_FALSE(isPhoneNumber(n)) << n;
    }
}

TEST(PhoneBookTest, EntriesCommentsAndNumbersWithPunctuation) {
    std::string error;
    const auto book = PhoneBook::parse(
        "# the club's boards\n"
        "555-1234   127.0.0.1:6400   # the test board\n"
        "\n"
        "\t  bbs  bbs.example.org\r\n"
        "9 [::1]:2323",
        "book.txt", error);
    ASSERT_TRUE(book) << error;
    EXPECT_EQ(book->size(), 3u);
    ASSERT_TRUE(book->find("5551234"));
    EXPECT_EQ(*book->find("5551234"), (DialTarget{"127.0.0.1", 6400}));
    // Lookup drops punctuation and ignores case: (555) 1234 and the listed 555-1234 both come down
    // to 5551234.
    EXPECT_EQ(*book->find("(555) 1234"), (DialTarget{"127.0.0.1", 6400}));
    EXPECT_EQ(*book->find("BBS"), (DialTarget{"bbs.example.org", 23}));
    EXPECT_EQ(*book->find("9"), (DialTarget{"::1", 2323}));
    EXPECT_EQ(book->find("5551235"), nullptr);
}

TEST(PhoneBookTest, ErrorsNameTheFileAndTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"555 127.0.0.1:1\njust-one-word\n", "book.txt:2: expected NUMBER HOST:PORT"},
        {"555 127.0.0.1:1 extra\n", "book.txt:1: expected NUMBER HOST:PORT"},
        {"\n\n555 host:99999\n",
         "book.txt:3: host:99999: the port must be a number from 1 to 65535"},
        {"555 host:1\n5-5-5 other:2\n", "book.txt:2: the number 5-5-5 is listed twice"},
        {"--- host:1\n", "book.txt:1: the number --- has no digit or letter"},
        {"555 a/b\n", "book.txt:1: a/b: not a host name or address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(PhoneBook::parse(c.text, "book.txt", error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(PhoneBookTest, ReadsAFileAndNamesOneThatCannotBeRead) {
    char path[] = "/tmp/phone_book_testXXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before read opens it.
    std::ofstream(path) << "1 127.0.0.1:23\n2 bad:port:x\n";
    std::string error;
    EXPECT_FALSE(PhoneBook::read(path, error));
    EXPECT_EQ(error, std::string(path) +
                         ":2: bad:port:x: an IPv6 address goes in brackets: [ADDRESS]:PORT");
    std::ofstream(path) << "1 127.0.0.1:23\n";
    const auto book = PhoneBook::read(path, error);
    ASSERT_TRUE(book) << error;
    EXPECT_EQ(book->size(), 1u);
    ::unlink(path);
    EXPECT_FALSE(PhoneBook::read(path, error));
    EXPECT_EQ(error, std::string("cannot read ") + path + ": No such file or directory");
    // A device never ends: refused before reading.
    EXPECT_FALSE(PhoneBook::read("/dev/zero", error));
    EXPECT_EQ(error, "cannot read /dev/zero: not a regular file");
}

}  // namespace
}  // namespace pc::host
