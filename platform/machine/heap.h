// The program's heap. It hands out host memory but keeps the books a DOS heap would: a
// budget of bytes, and failure injection so that every "no memory" path can be driven.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace pc {

class Heap {
  public:
    static constexpr std::size_t UNLIMITED = SIZE_MAX;

    Heap() = default;
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;
    ~Heap();

    // Null when the block cannot be had: over the budget, above the size limit, or the
    // allocation chosen to fail. A request for 0 bytes gets a unique block of its own.
    void* allocate(std::size_t bytes);
    // Releases a block from allocate(); null does nothing. Any other pointer is a fault.
    void release(void* block);

    // Bytes that may be in use at once (default: unlimited).
    void setBudget(std::size_t bytes) { budget_ = bytes; }
    // Makes the nth allocation from now fail (1 = the next one); 0 cancels.
    void failAllocation(unsigned nth) { failCountdown_ = nth; }
    // Makes every request for more than `bytes` fail; UNLIMITED cancels.
    void failAbove(std::size_t bytes) { failAbove_ = bytes; }

    std::size_t bytesInUse() const { return inUse_; }
    std::size_t blocksInUse() const { return blocks_.size(); }
    uint64_t allocations() const { return allocations_; }
    uint64_t failures() const { return failures_; }

  private:
    std::unordered_map<void*, std::size_t> blocks_;
    std::size_t inUse_ = 0;
    std::size_t budget_ = UNLIMITED;
    std::size_t failAbove_ = UNLIMITED;
    unsigned failCountdown_ = 0;
    uint64_t allocations_ = 0;
    uint64_t failures_ = 0;
};

}  // namespace pc
