// A program in a real terminal for tests: a private tmux server runs a shell command in one
// 80 x 25 pane; keys go in with send-keys, the screen comes out with capture-pane. Every wait
// is bounded, and the server goes with the object. Header only.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace pc::test {

// What `command` writes on standard output (its standard error is dropped).
inline std::string shellOutput(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

inline bool installed(const std::string& tool) {
    return !shellOutput("command -v " + tool).empty();
}

// `text` as one word for the shell.
inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Calls `done` every 50 ms until it holds or `limit` has passed; its last answer.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class TmuxPane {
  public:
    // `name` makes the server's socket name, with this process's id.
    explicit TmuxPane(const std::string& name) : socket_(name + "-" + std::to_string(getpid())) {}
    ~TmuxPane() { tmux("kill-server"); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // Runs a tmux command on this server; its output.
    std::string tmux(const std::string& args) const {
        return shellOutput("tmux -L " + socket_ + " -f /dev/null " + args);
    }
    // Starts `shellCommand` in the pane.
    void start(const std::string& shellCommand) const {
        tmux("new-session -d -x 80 -y 25 -s pane " + shellQuoted(shellCommand));
    }
    // The screen as text; with `escapes`, with its colours and attributes as escape sequences.
    std::string capture(bool escapes = false) const {
        return tmux(std::string("capture-pane -p") + (escapes ? " -e" : "") + " -t pane");
    }
    // A tmux format (such as "#{pane_pid}") evaluated for the pane, without its line end.
    std::string format(const std::string& f) const {
        std::string s = tmux("display-message -p -t pane " + shellQuoted(f));
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    // The process that the pane's shell runs (the shell's one child), by its id; 0 if none
    // appears within 10 s. For a signal sent to that process alone.
    pid_t program() const {
        const std::string shell = format("#{pane_pid}");
        pid_t child = 0;
        waitUntil(
            [&] {
                std::ifstream in("/proc/" + shell + "/task/" + shell + "/children");
                return static_cast<bool>(in >> child);
            },
            std::chrono::seconds(10));
        return child;
    }
    // Key names as send-keys takes them ("a F1 M-a 'C-\\'").
    void keys(const std::string& names) const { tmux("send-keys -t pane " + names); }
    // Literal text typed.
    void type(const std::string& text) const { tmux("send-keys -t pane -l " + shellQuoted(text)); }
    bool waitFor(const std::string& text, bool escapes = false,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return waitUntil([&] { return capture(escapes).find(text) != std::string::npos; }, limit);
    }

  private:
    std::string socket_;
};

}  // namespace pc::test
