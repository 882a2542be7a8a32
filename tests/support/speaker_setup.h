// A machine built from a configuration with the speaker card, for the sound checks: the
// library's state as at program load, a temporary directory for the files it writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/host/machine_setup.h"
#include "sound/vumo.h"
#include "sound/vumo_internal.h"
#include "tests/support/temp_dir.h"

namespace pc::test {

class SpeakerSetupTest : public ::testing::Test {
  protected:
    SpeakerSetupTest() { vumo::resetState(); }
    ~SpeakerSetupTest() override {
        if (setup) {
            SndClose();
            setup.reset();
        }
        vumo::resetState();
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Builds the machine; settings as key, value pairs.
    void build(std::initializer_list<std::pair<std::string, std::string>> settings,
               bool realtime = false, std::FILE* announce = nullptr) {
        host::MachineConfig c = host::defaultConfig();
        EXPECT_EQ(host::applySetting(c, "clock", realtime ? "realtime" : "headless"), "");
        EXPECT_EQ(host::applySetting(c, "com1", "none"), "");
        for (const auto& [k, v] : settings) EXPECT_EQ(host::applySetting(c, k, v), "") << k;
        EXPECT_EQ(host::finishConfig(c), "");
        host::ProgramInfo program;
        program.sound = true;
        setup = std::make_unique<host::MachineSetup>(c, announce, program);
    }
    Machine& machine() { return setup->machine(); }
    // SndClose and the host's close: the files are complete afterwards.
    void finish() {
        SndClose();
        machine().idleFor(100 * MSEC);
        setup->closeHost(nullptr);
    }
    static std::string slurp(const std::string& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempDir tempDir{"speaker-test"};
    std::string dir = tempDir.path().string();
    std::unique_ptr<host::MachineSetup> setup;
};

}  // namespace pc::test
