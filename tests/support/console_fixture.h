// A fresh headless machine with the headless console attached: the screen as cells, keys
// scripted at virtual times. For tests of the console and of the programs that use it.
#pragma once

#include "platform/console.h"
#include "platform/console/headless.h"
#include "tests/support/machine_fixture.h"

namespace pc::test {

class ConsoleTest : public MachineTest {
  protected:
    explicit ConsoleTest(MachineOptions options = {}) : MachineTest(options), console_(machine()) {}

    con::HeadlessConsole& console() { return console_; }
    std::string row(int r) const { return console_.rowText(r); }
    const con::Cell& cell(int column, int r) const { return console_.cell(column, r); }

    con::HeadlessConsole console_;
};

}  // namespace pc::test
