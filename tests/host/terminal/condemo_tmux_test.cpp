// condemo in a real terminal: tmux runs it, send-keys types, capture-pane reads the screen.
// Checks the glyphs and colours drawn, the BIOS codes of the keys typed, and that every way
// out (Alt+X, Ctrl-C, SIGTERM, SIGHUP, a crash) gives the terminal back as it was.
//
// Real time: each wait is bounded, and the tmux server of a test is always killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

#ifndef CONDEMO_PATH
#error "CONDEMO_PATH must name the condemo binary"
#endif

namespace {

using pc::test::TmuxPane;

class CondemoTmuxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pc::test::installed("tmux")) GTEST_SKIP() << "tmux is not installed";
    }

    // Starts condemo in an 80 x 25 pane; after it ends the pane shows its exit status and
    // the terminal modes, and stays.
    void start(const std::string& term) {
        // The shell survives a Ctrl-C that ends condemo, to show how it ended.
        pane.start("trap : INT; TERM=" + term + " " + std::string(CONDEMO_PATH) +
                   "; echo exit=$?; stty -a; sleep 60");
        ASSERT_TRUE(waitFor("Alt+X leaves")) << capture();
    }
    std::string capture(bool escapes = false) const { return pane.capture(escapes); }
    std::string format(const std::string& f) const { return pane.format(f); }
    void keys(const std::string& k) const { pane.keys(k); }
    bool waitFor(const std::string& text, bool escapes = false) const {
        return pane.waitFor(text, escapes);
    }
    // The process id of condemo: the child of the pane's shell.
    pid_t demoPid() const {
        const std::string shell = format("#{pane_pid}");
        std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
        pid_t pid = 0;
        children >> pid;
        return pid;
    }
    void expectTerminalRestored() const {
        EXPECT_EQ(format("#{alternate_on}"), "0") << "still on the alternate screen";
        EXPECT_EQ(format("#{cursor_flag}"), "1") << "cursor still hidden";
        EXPECT_EQ(format("#{keypad_cursor_flag}"), "0") << "cursor keys still in application mode";
        const std::string screen = capture();
        EXPECT_NE(screen.find(" icanon"), std::string::npos) << screen;
        EXPECT_NE(screen.find(" echo "), std::string::npos) << screen;
        EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
    }

    TmuxPane pane{"pcsim-condemo"};
};

TEST_F(CondemoTmuxTest, ShowsEveryGlyphAndEchoesTheBiosCodes) {
    start("tmux-256color");
    const std::string screen = capture();
    for (const char* row :
         {" 0_   \u263A \u263B \u2665 \u2666 \u2663 \u2660 \u2022 \u25D8 \u25CB \u25D9 "
          "\u2642 \u2640 \u266A \u266B \u263C",
          " B_ \u2591 \u2592 \u2593 \u2502 \u2524 \u2561 \u2562 \u2556 \u2555 \u2563 "
          "\u2551 \u2557 \u255D \u255C \u255B \u2510",
          " F_ \u2261 \u00B1 \u2265 \u2264 \u2320 \u2321 \u00F7 \u2248 \u00B0 \u2219 "
          "\u00B7 \u221A \u207F \u00B2 \u25A0"}) {
        EXPECT_NE(screen.find(row), std::string::npos) << row << "\n" << screen;
    }
    // Yellow on blue (attribute 1E): bright yellow on blue with 16 colours.
    EXPECT_TRUE(waitFor("\x1b[93m\x1b[44m", true) || waitFor("\x1b[93;44m", true)) << capture(true);

    keys("a F1 Up PgUp BTab M-a Home End IC DC F10 'C-\\'");
    ASSERT_TRUE(waitFor("1E61 3B00 4800 4900 0F00 1E00 4700 4F00 5200 5300 4400 0000"))
        << capture();
    keys("Escape");
    ASSERT_TRUE(waitFor("0000 011B")) << capture();
    EXPECT_TRUE(waitFor("last key: 011B Esc")) << capture();
}

// A paste far larger than the BIOS key buffer arrives whole: the terminal bridge takes keys
// only as the buffer has room, and tmux and the kernel keep the rest meanwhile.
TEST_F(CondemoTmuxTest, APasteOfTenKilobytesArrivesWhole) {
    start("tmux-256color");
    const pc::test::TempDir dir("condemo-paste");
    const std::string path = dir.file("paste.txt");
    std::string text;
    for (int i = 0; i < 10240; ++i) text += static_cast<char>('a' + i % 26);
    std::ofstream(path, std::ios::binary) << text;
    pane.tmux("load-buffer " + pc::test::shellQuoted(path));
    pane.tmux("paste-buffer -t pane");
    keys("M-x");  // behind the paste: condemo counts it as key 10241 and leaves
    EXPECT_TRUE(pane.waitFor("condemo: 10241 keys", false, std::chrono::seconds(60))) << capture();
}

TEST_F(CondemoTmuxTest, EightColourTerminalGetsBoldForBrightColours) {
    start("screen");
    // Yellow on blue: bold brown (ANSI 3) on blue.
    const std::string s = capture(true);
    EXPECT_NE(s.find("\x1b[1m"), std::string::npos) << s;
    EXPECT_TRUE(s.find("33") != std::string::npos && s.find("44") != std::string::npos) << s;
}

struct WayOut {
    const char* name;
    const char* keys;  // typed, or null to send `signal`
    int signal;
    const char* exitLine;
};

void PrintTo(const WayOut& w, std::ostream* os) {
    *os << w.name;
}

class CondemoWayOutTest : public CondemoTmuxTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(CondemoWayOutTest, TerminalComesBackAsItWas) {
    const WayOut& w = GetParam();
    start("tmux-256color");
    if (w.keys) {
        keys(w.keys);
    } else {
        const pid_t pid = demoPid();
        ASSERT_GT(pid, 0);
        kill(pid, w.signal);
    }
    ASSERT_TRUE(waitFor(w.exitLine)) << capture();
    expectTerminalRestored();
    if (std::string(w.name) == "altX") {
        // The last plain output, written after the full screen ended, and the first.
        const std::string screen = capture();
        EXPECT_NE(screen.find("condemo: starting"), std::string::npos) << screen;
        EXPECT_NE(screen.find("condemo: 1 keys"), std::string::npos) << screen;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, CondemoWayOutTest,
                         ::testing::Values(WayOut{"altX", "M-x", 0, "exit=0"},
                                           WayOut{"ctrlC", "C-c", 0, "exit=130"},
                                           WayOut{"sigterm", nullptr, SIGTERM, "exit=143"},
                                           WayOut{"sighup", nullptr, SIGHUP, "exit=129"},
                                           WayOut{"crash", nullptr, SIGSEGV, "exit=139"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
