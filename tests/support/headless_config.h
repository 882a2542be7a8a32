// The configuration of a headless machine for host tests: virtual time, COM1 unplugged, and
// the settings given; each setting (and the finished whole) must be good. Header only; link
// `host`.
//
//     MachineSetup setup(headless({{"com2", "loopback"}}), nullptr);
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/host/machine_config.h"

namespace pc::test {

inline host::MachineConfig headless(
    std::initializer_list<std::pair<std::string, std::string>> settings) {
    host::MachineConfig c = host::defaultConfig();
    EXPECT_EQ(host::applySetting(c, "clock", "headless"), "");
    EXPECT_EQ(host::applySetting(c, "com1", "none"), "");
    for (const auto& [k, v] : settings) {
        EXPECT_EQ(host::applySetting(c, k, v), "") << k << "=" << v;
    }
    EXPECT_EQ(host::finishConfig(c), "");
    return c;
}

}  // namespace pc::test
