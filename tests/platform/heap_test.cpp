// The heap's budget and failure injection, through the platform calls the libraries make.
#include <gtest/gtest.h>

#include "platform/pc.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

using HeapTest = test::MachineTest;

// failAllocation(2) counts from the call: the first request succeeds, the second fails, and the
// third succeeds again, so one setting fails one request.
TEST_F(HeapTest, FailTheNthAllocationFromNow) {
    machine().heap().failAllocation(2);
    void* a = memAlloc(16);
    void* b = memAlloc(16);
    void* c = memAlloc(16);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    memFree(a);
    memFree(c);
    // Releasing null must leave the block count checked next at zero.
    memFree(nullptr);
    EXPECT_EQ(machine().heap().blocksInUse(), 0u);
    EXPECT_EQ(machine().heap().failures(), 1u);
}

TEST_F(HeapTest, FailRequestsAboveASize) {
    // The limit itself is still granted: 4097 bytes succeed, 4098 fail.
    machine().heap().failAbove(4097);
    void* small = memAlloc(4097);
    EXPECT_NE(small, nullptr);
    EXPECT_EQ(memAlloc(4098), nullptr);
    memFree(small);
}

TEST_F(HeapTest, BudgetCountsBlocksInUse) {
    // The budget may be filled exactly: 600 + 500 would exceed 1000 and fails, 600 + 400 fits.
    // Once the 600 are released, 400 + 500 fits too.
    machine().heap().setBudget(1000);
    void* a = memAlloc(600);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(memAlloc(500), nullptr);
    void* b = memAlloc(400);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(machine().heap().bytesInUse(), 1000u);
    memFree(a);
    void* c = memAlloc(500);
    EXPECT_NE(c, nullptr);
    memFree(b);
    memFree(c);
}

TEST_F(HeapTest, BlocksAreWritableAndDistinct) {
    auto* a = static_cast<unsigned char*>(memAlloc(256));
    // A request for zero bytes must still give a block of its own, which is released like the
    // others.
    auto* b = static_cast<unsigned char*>(memAlloc(0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    for (int i = 0; i < 256; ++i) a[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(a[255], 255);
    memFree(a);
    memFree(b);
}

TEST_F(HeapTest, ReleasingAForeignBlockIsAMachineFault) {
    int local = 0;
    // The death test runs this statement in a child process, so the fault does not end the test
    // run.
    EXPECT_DEATH(memFree(&local), "not allocated");
}

}  // namespace
}  // namespace pc
