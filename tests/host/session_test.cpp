// Recordings: what the recorder writes (the format the docs describe) and how a reader takes
// it back, with a clear message for each kind of bad file.
#include "platform/host/session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/host/signal_cleanup.h"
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

// A session ended from outside (a signal, the display server gone) ends at the machine's last
// step: what was heard before it, the end line with its time and cause; nothing heard after
// it, and nothing more once the end is written.
TEST(RecordingTest, ASignalEndsTheRecordingAtTheLastStep) {
    struct Case {
        const char* name;
        AbruptEnd end;
        std::string tail;  // the file after the header
    };
    const Case cases[] = {
        {"Terminated",
         {143, SIGTERM},
         "0.001000000 keys key 1e61\n0.001500000 com1 out 61 62\n"
         "0.002000000 end 143 signal 15\n"},
        {"HungUp",
         {129, SIGHUP},
         "0.001000000 keys key 1e61\n0.001500000 com1 out 61 62\n"
         "0.002000000 end 129 signal 1\n"},
        {"DisplayLost",
         {1, 0},
         "0.001000000 keys key 1e61\n0.001500000 com1 out 61 62\n"
         "0.002000000 end 1 display-lost\n"},
        // A crash is no end of the session: what it did stays, its replay goes on.
        {"Crashed", {139, SIGSEGV}, "0.001000000 keys key 1e61\n0.001500000 com1 out 61 62\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.file("r.rec");
        std::string error;
        SessionRecorder r(path, "wiroterm", {{"com1", "pty"}}, 100, error);
        ASSERT_EQ(error, "");
        r.stepped(0);
        r.heard(1 * MSEC, "keys", "key", "1e61");
        r.stepped(1 * MSEC + 100);
        r.heard(1500 * USEC, "com1", "out", "61");
        r.heard(1500 * USEC + 87 * USEC, "com1", "out", "62");
        r.stepped(2 * MSEC);
        // After the last step: in the line being gathered and on a line of its own.
        r.heard(2 * MSEC + 87 * USEC, "com1", "out", "63");
        r.heard(2 * MSEC + 200 * USEC, "com1", "in", "41");
        runSignalCleanups(c.end);
        const std::string ended = test::slurp(path);
        EXPECT_EQ(ended, HEADER + c.tail);
        // Whatever the machine thread still does, the file stays as the note left it.
        r.heard(3 * MSEC, "keys", "key", "1e61");
        r.stepped(3 * MSEC);
        runSignalCleanups(c.end);
        r.finish(4 * MSEC, 0);
        EXPECT_EQ(test::slurp(path), ended);
        Recording back;
        ASSERT_EQ(parseRecording(ended, back), "");
        EXPECT_EQ(back.records.size(), 2u);
    }
}

// A step writes what was heard before it into the file, whole lines and the part of the
// characters gathered so far; before the first step there is the header.
TEST(RecordingTest, EachStepWritesWhatWasHeardBeforeIt) {
    test::TempDir dir;
    const std::string path = dir.file("r.rec");
    std::string error;
    SessionRecorder r(path, "wiroterm", {{"com1", "pty"}}, 100, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(test::slurp(path), HEADER);
    r.heard(1 * MSEC, "keys", "key", "1e61");
    r.heard(2 * MSEC, "com1", "out", "61");
    EXPECT_EQ(test::slurp(path), HEADER);
    r.stepped(2 * MSEC);
    EXPECT_EQ(test::slurp(path), HEADER + "0.001000000 keys key 1e61\n0.002000000 com1 out 61");
    r.heard(2 * MSEC + 87 * USEC, "com1", "out", "62");
    r.finish(3 * MSEC, 0);
    EXPECT_EQ(test::slurp(path), HEADER +
                                     "0.001000000 keys key 1e61\n0.002000000 com1 out 61 62\n"
                                     "0.003000000 end 0\n");
}

TEST(RecordingTest, TheEndSaysWhoEndedTheSession) {
    struct Case {
        std::string end;
        Recording::EndCause cause;
        int status;
        int signal;
    };
    const Case cases[] = {
        {"0", Recording::EndCause::Program, 0, 0},
        {"143 signal 15", Recording::EndCause::Signal, 143, 15},
        {"130 signal 2", Recording::EndCause::Signal, 130, 2},
        {"1 display-lost", Recording::EndCause::DisplayLost, 1, 0},
    };
    for (const Case& c : cases) {
        Recording r;
        ASSERT_EQ(parseRecording(HEADER + "1.000000000 end " + c.end + "\n", r), "") << c.end;
        EXPECT_EQ(r.endCause, c.cause) << c.end;
        EXPECT_EQ(r.endStatus, c.status) << c.end;
        EXPECT_EQ(r.endSignal, c.signal) << c.end;
        EXPECT_EQ(r.endAt, 1 * SEC) << c.end;
    }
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
        {HEADER + "1.000000000 end\n", "line 6: bad exit status"},
        {HEADER + "1.000000000 end 143 signal\n", "line 6: bad end"},
        {HEADER + "1.000000000 end 143 signal 0\n", "line 6: bad end"},
        {HEADER + "1.000000000 end 143 signal 65\n", "line 6: bad end"},
        {HEADER + "1.000000000 end 143 signal 15 x\n", "line 6: bad end"},
        {HEADER + "1.000000000 end 1 display\n", "line 6: bad end"},
        {HEADER + "1.000000000 end 1 display-lost 2\n", "line 6: bad end"},
        {HEADER + "1.000000000 end 143 signal 15\n2.000000000 keys key 1e61\n",
         "line 7: a line after"},
    };
    for (const Case& c : cases) {
        Recording r;
        const std::string e = parseRecording(c.text, r);
        EXPECT_NE(e.find(c.message), std::string::npos) << c.text << " -> " << e;
    }
}

}  // namespace
}  // namespace pc::host
