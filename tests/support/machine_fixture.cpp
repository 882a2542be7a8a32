/*
 * Creates the fixture's machine and sets its stop time before the test body runs.
 */
#include "tests/support/machine_fixture.h"

namespace pc::test {

MachineTest::MachineTest(MachineOptions options) : machine_(std::make_unique<Machine>(options)) {
    machine_->stopAt(TIME_LIMIT);
}

}  // namespace pc::test
