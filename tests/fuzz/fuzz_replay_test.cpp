// Every input kept in tests/fuzz/corpus/<target>/ (the seeds, and any input that once found
// a fault) run through its fuzz target as a regular test, in the normal and sanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"

namespace {

// The name serves twice, as the corpus subdirectory and as the test name's suffix, so it must be
// unique and hold only letters, digits or underscores.
struct Target {
    const char* name;
    void (*run)(const uint8_t*, std::size_t);
};

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryKeptInputRunsCleanly) {
    const std::filesystem::path dir = std::filesystem::path(FUZZ_CORPUS) / GetParam().name;
    std::vector<std::filesystem::path> inputs;
    // Throws when the directory does not exist, so a target without a corpus directory fails here.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting makes the inputs run in the same order
    // each time.
    std::sort(inputs.begin(), inputs.end());
    // Without this, an empty directory would pass with nothing run.
    ASSERT_FALSE(inputs.empty()) << "no seeds in " << dir;
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        // Stream buffer iterators skip no whitespace, so the target gets the file's exact bytes;
        // an empty file gives size 0.
        const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        GetParam().run(bytes.data(), bytes.size());
    }
}

// The first row becomes Targets/FuzzReplay.EveryKeptInputRunsCleanly/ansi and reads the inputs in
// FUZZ_CORPUS/ansi.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values(Target{"ansi", fuzz::ansiInput},
                                           Target{"settings", fuzz::settingsFile},
                                           Target{"config", fuzz::machineConfig},
                                           Target{"recording", fuzz::recording},
                                           Target{"xmodem", fuzz::xmodemReceive},
                                           Target{"telnet", fuzz::telnetStream},
                                           Target{"phonebook", fuzz::phoneBook}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
