/*
 * Wraps malloc and free with a map from each live block to its requested size, which drives the
 * byte count and the check on release.
 */
#include "platform/machine/heap.h"

#include <cstdlib>

#include "platform/machine/fault.h"

namespace pc {

Heap::~Heap() {
    for (auto& [block, size] : blocks_) std::free(block);
}

void* Heap::allocate(std::size_t bytes) {
    ++allocations_;
    bool fail = false;
    // Refused calls count too: set to 2, the next call leaves 1 and the one after reaches 0 and
    // fails.
    if (failCountdown_ != 0 && --failCountdown_ == 0) fail = true;
    // The subtraction wraps if the budget was lowered beneath what is in use; the last test
    // catches that.
    if (bytes > failAbove_ || bytes > budget_ - inUse_ || budget_ < inUse_) fail = true;
    void* block = fail ? nullptr : std::malloc(bytes ? bytes : 1);
    if (!block) {
        ++failures_;
        return nullptr;
    }
    blocks_.emplace(block, bytes);
    inUse_ += bytes;
    return block;
}

void Heap::release(void* block) {
    if (!block) return;
    auto it = blocks_.find(block);
    if (it == blocks_.end()) machineFault("heap: release of a block that was not allocated");
    inUse_ -= it->second;
    blocks_.erase(it);
    std::free(block);
}

}  // namespace pc
