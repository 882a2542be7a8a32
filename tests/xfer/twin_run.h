// One file transfer between two simulated machines in two processes, joined by a
// LockstepLink: this process receives with XmReceive, a child process sends with XmSend,
// both with the default callback (unless told otherwise). Deterministic for given options.
// Must be called with no machine in the process (it makes its own, one at a time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/xfer/lockstep_link.h"

namespace xfertest {

struct TwinOptions {
    size_t fileSize = 16 * 1024;
    uint32_t fileSeed = 1;
    std::vector<uint8_t> content;  // the file sent, if not empty (else fileSize seeded bytes)
    uint16_t divisor = 1;
    // false: the line loses every "C" towards the sender, which therefore meets a receiver
    // that seems to want checksums only: the receiver falls back and checksum mode is used.
    bool crc = true;
    LineNoise toReceiver;
    LineNoise toSender;
    Nanos virtualLimit = 3600 * pc::SEC;
};

// Results that are not transfer results.
constexpr uint16_t TWIN_STOPPED = 0xFE;  // the side hit the virtual time limit
constexpr uint16_t TWIN_LOST = 0xFF;     // the child did not report (crashed, killed)

struct TwinResult {
    uint16_t sendResult = TWIN_LOST;
    uint16_t receiveResult = TWIN_LOST;
    std::vector<uint8_t> original;
    bool fileKept = false;  // the received file exists after the transfer
    std::vector<uint8_t> received;
    FrameDamage damage;  // towards the receiver
    Nanos virtualTime = 0;
};

TwinResult runTwin(const TwinOptions& options);

// How the received file compares with the original padded to whole blocks.
struct Comparison {
    bool sameLength = false;
    size_t blocks = 0;
    size_t wrongBlocks = 0;      // blocks whose content differs
    size_t misplacedBlocks = 0;  // ... and equal some other block of the original
};
Comparison compareBlocks(const std::vector<uint8_t>& original,
                         const std::vector<uint8_t>& received);

}  // namespace xfertest
