// Recordings: what the recorder writes (the format the docs describe) and how a reader takes
// it back, with a clear message for each kind of bad file.
#include "platform/host/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace pc::host {
namespace {

const std::string HEADER =
    "pcsim-recording 1\nprogram wiroterm\nticks 100\nset com1 = pty\nbegin\n";

TEST(RecordingTest, TheRecorderWritesWhatTheReaderTakesBack) {
    test::TempDir dir;
    const std::string path = dir.file("r.rec");
    std::string error;
    {
        SessionRecorder r(path, "wiroterm", {{"com1", "pty"}, {"com1.uart", "16450"}}, 1234, error);
        ASSERT_EQ(error, "");
        r.heard(1 * MSEC, "keys", "key", "1e61");
        r.heard(2 * MSEC, "com1", "out", "61");
        r.heard(2 * MSEC + 87 * USEC, "com1", "out", "62");  // gathered onto one line
        r.heard(5 * MSEC, "com1", "lines", "cts dsr dcd");
        r.heard(6 * SEC + 5, "com1", "in", "06 15/08");
        r.finish(7 * SEC, 0);
    }
    EXPECT_EQ(test::slurp(path),
              "pcsim-recording 1\nprogram wiroterm\nticks 1234\nset com1 = pty\n"
              "set com1.uart = 16450\nbegin\n"
              "0.001000000 keys key 1e61\n"
              "0.002000000 com1 out 61 62\n"
              "0.005000000 com1 lines cts dsr dcd\n"
              "6.000000005 com1 in 06 15/08\n"
              "7.000000000 end 0\n");
    Recording back;
    ASSERT_EQ(readRecording(path, back), "");
    EXPECT_EQ(back.program, "wiroterm");
    EXPECT_EQ(back.ticks, 1234u);
    ASSERT_EQ(back.settings.size(), 2u);
    EXPECT_EQ(back.settings[1], (std::pair<std::string, std::string>{"com1.uart", "16450"}));
    ASSERT_EQ(back.records.size(), 4u);
    EXPECT_EQ(back.records[3].at, 6 * SEC + 5);
    EXPECT_EQ(back.records[3].data, "06 15/08");
    EXPECT_EQ(back.records[3].line, 10);
    EXPECT_EQ(back.endAt, 7 * SEC);
}

// A window closed a second time ends the program at once, past the program's own end: the
// recording ends there, whole, with the status the window gave.
TEST(RecordingTest, AWindowClosedForGoodEndsTheRecording) {
    test::TempDir dir;
    const std::string path = dir.file("r.rec");
    std::string error;
    SessionRecorder r(path, "padixview", {}, 7, error);
    ASSERT_EQ(error, "");
    r.heard(1 * SEC, "com1", "out", "61");
    r.heard(2 * SEC, "window", "close", "4");
    EXPECT_EQ(test::slurp(path),
              "pcsim-recording 1\nprogram padixview\nticks 7\nbegin\n"
              "1.000000000 com1 out 61\n"
              "2.000000000 window close 4\n"
              "2.000000000 end 4\n");
    Recording back;
    ASSERT_EQ(readRecording(path, back), "");
    EXPECT_EQ(back.endAt, 2 * SEC);
    EXPECT_EQ(back.endStatus, 4);
    // The exit handlers that run after it add nothing.
    r.heard(2 * SEC, "com1", "out", "62");
    r.finish(2 * SEC, 0);
    ASSERT_EQ(readRecording(path, back), "");
    EXPECT_EQ(back.endStatus, 4);
}

TEST(RecordingTest, ACutFileReadsUpToItsLastWholeLine) {
    Recording r;
    ASSERT_EQ(parseRecording(HEADER + "0.001000000 keys key 1e61\n0.002000000 keys ke", r), "");
    EXPECT_EQ(r.records.size(), 1u);
    EXPECT_FALSE(r.endAt);
}

TEST(RecordingTest, BadFilesAreRefusedWithTheLine) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "empty file"},
        {"hello\n", "line 1: not a recording"},
        {"pcsim-recording 2\n", "line 1: a recording of version 2"},
        {"pcsim-recording 1\nticks x\n", "line 2: bad tick count"},
        {"pcsim-recording 1\nticks 99999999\n", "line 2: bad tick count"},
        {"pcsim-recording 1\nset com1 pty\n", "line 2: expected \"set key = value\""},
        {"pcsim-recording 1\nprogram x\n", "no \"begin\" line"},
        {HEADER + "1.5 keys key 1e61\n", "line 6: bad time"},
        {HEADER + "22222222220.100000000 keys key 1e61\n", "line 6: bad time"},
        {HEADER + "9223372037.000000000 keys key 1e61\n", "line 6: bad time"},
        {HEADER + "2.000000000 keys key 1e61\n1.000000000 keys key 1e61\n",
         "line 7: time goes backwards"},
        {HEADER + "1.000000000 mouse move 1\n", "line 6: unknown record"},
        {HEADER + "1.000000000 com5 in 41\n", "line 6: unknown record"},
        {HEADER + "1.000000000 com1 out 4\n", "line 6: bad characters"},
        {HEADER + "1.000000000 end 0\n2.000000000 keys key 1e61\n", "line 7: a line after"},
        {HEADER + "1.000000000 end 300\n", "line 6: bad exit status"},
    };
    for (const Case& c : cases) {
        Recording r;
        const std::string e = parseRecording(c.text, r);
        EXPECT_NE(e.find(c.message), std::string::npos) << c.text << " -> " << e;
    }
}

}  // namespace
}  // namespace pc::host
