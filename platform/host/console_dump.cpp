/*
 * Writes the last text screen to a file once, when the host is closed, if the configuration names
 * one. Setup makes a ConsoleDumpHost only for a non-empty path. The host takes the screen from the
 * console's farewell callback or, if a console is still attached, in close(). Both ways fill the
 * one snapshot that close() turns into text.
 */
#include "platform/host/console_dump.h"

#include <cerrno>
#include <cstring>

#include "platform/console/console_core.h"
#include "platform/console/headless.h"

namespace pc::host {

namespace {

void addConsoleKeys(std::vector<ConfigKey>& keys) {
    keys.push_back(ConfigKey{
        "console.dump",
        "none | FILE",
        "none",
        "write the final 80 x 25 text screen with its attributes into FILE at the end",
        [](MachineConfig& c, std::string_view v) {
            // The word none becomes the empty path, for which setupConsoleDump makes no host.
            c.part<ConsoleDumpSettings>().path = v == "none" ? std::string() : std::string(v);
            return std::string();
        },
    });
}

class ConsoleDumpHost : public CardHost {
  public:
    explicit ConsoleDumpHost(std::string path) : path_(std::move(path)) {
        // The program's entry lets its console go before the cards close: the screen is
        // taken as it goes.
        con::Console::setFarewell([this](const con::TextScreen& s) { take(s); });
    }
    // The callback holds this object's address, so it is withdrawn before the object goes.
    ~ConsoleDumpHost() override { con::Console::setFarewell(nullptr); }

    void close(std::FILE* report) override {
        if (done_) return;
        // Set before the work, so a second close() does not truncate and rewrite the file.
        done_ = true;
        // An attached console's present screen replaces an earlier farewell snapshot; otherwise
        // that snapshot stands.
        if (con::Console::attached()) take(con::Console::current().screen());
        const con::ScreenSnapshot& snap = snap_;
        std::FILE* f = std::fopen(path_.c_str(), "w");
        const std::string text = snap.dump();
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
            if (report) {
                std::fprintf(report, "console.dump: cannot write \"%s\": %s\n", path_.c_str(),
                             std::strerror(errno));
            }
        }
        if (f) std::fclose(f);
    }

  private:
    void take(const con::TextScreen& s) {
        snap_.cells = s.cells();
        snap_.cursorColumn = s.screenColumn();
        snap_.cursorRow = s.screenRow();
        snap_.cursorShape = s.cursorShape();
    }

    std::string path_;
    con::ScreenSnapshot snap_;
    bool done_ = false;
};

std::unique_ptr<CardHost> setupConsoleDump(const CardSetup& s) {
    const std::string& path = s.config.part<ConsoleDumpSettings>().path;
    if (path.empty()) return nullptr;
    return std::make_unique<ConsoleDumpHost>(path);
}

}  // namespace

const CardKind consoleDumpKind{
    .addKeys = addConsoleKeys,
    .setup = setupConsoleDump,
};

}  // namespace pc::host
