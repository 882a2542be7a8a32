// A bench to test on: a fresh headless machine per test, with a time limit so that a program
// that waits forever fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/machine/machine.h"

namespace pc::test {

class MachineTest : public ::testing::Test {
  protected:
    // Virtual time after which every platform call throws MachineStopped.
    static constexpr Nanos TIME_LIMIT = 3600 * SEC;

    explicit MachineTest(MachineOptions options = {});

    Machine& machine() { return *machine_; }
    Nanos now() const { return machine_->now(); }
    uint32_t ticks() const { return machine_->biosTicks(); }

    std::unique_ptr<Machine> machine_;
};

}  // namespace pc::test
