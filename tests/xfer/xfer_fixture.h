// A bench for transfers in virtual time: a machine with a 16550A on COM1, a scripted far end
// plugged into it, the port opened through the driver, a scratch directory, and a callback
// that records every event. FarReceiver and FarSender are small XMODEM far ends built on the
// scripted partner; a test changes what they answer to make the case it needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/machine/uart_card.h"
#include "serial/com.h"
#include "tests/support/line_partner.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_dir.h"
#include "xfer/transfer.h"
#include "xfer/xmodem.h"

// Settings records compare field by field (for the tests' expectations).
bool operator==(const ComConfig& a, const ComConfig& b);
std::ostream& operator<<(std::ostream& out, const ComConfig& c);

namespace xfertest {

using pc::Nanos;

constexpr Nanos BIOS_TICK = pc::pitCountsToNanos(65536);
constexpr uint16_t COM1_WORD = 0x43F8;

// A directory of its own under the system's temporary directory, removed with everything in
// it at the end.
using pc::test::TempDir;

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& data);
// Seeded pseudo-random bytes.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed);
// The file as a receiver stores it: padded with SUB to a multiple of 128.
std::vector<uint8_t> padded(std::vector<uint8_t> data);
// `blocks` whole blocks of seeded bytes (the first seed from `seed` up that fits) such that
// the frame of block `index` (from 0) ends in `last`, the last byte of its check, and holds
// no other SOH, EOT or CAN: without its SOH it reads as no header up to that last byte.
std::vector<uint8_t> bytesWithCheckEnding(size_t blocks, size_t index, bool crc, uint8_t last,
                                          uint32_t seed = 1);

ComConfig configOf(ComPort* port);

// One recorded callback (polls are only counted).
struct Event {
    int event;
    uint16_t arg;
    uint32_t tick;
    friend bool operator==(const Event&, const Event&) = default;
};

// The transfer callback of the tests: records, then answers what `decide` says (0 if unset).
struct Recorder {
    static std::vector<Event> events;
    static uint64_t polls;
    static std::function<int(int, uint16_t)> decide;
    static int callback(int event, uint16_t arg);
    static void reset();
    static std::vector<int> kinds();  // the event codes, in order
    static int count(int event);
    static std::vector<uint16_t> errorCodes();  // arg >> 12 of each error event
};

// What a canceling side sends: ten CANs, then ten backspaces.
std::vector<uint8_t> cancelSequence();

// A case of the CAN rules: bytes the far end sends where the transfer expects an answer or a
// block, and whether they cancel it. Both sides follow the same rules.
struct CanCase {
    const char* name;
    std::vector<pc::LineChar> bytes;
    bool cancels;
};
void PrintTo(const CanCase& c, std::ostream* os);
// The cases both sides share: one CAN, CAN-other-CAN, two, and CANs with a line error.
std::vector<CanCase> sharedCanCases();

// A frame as a far end builds it (SOH included).
std::vector<uint8_t> makeFrame(uint8_t number, const std::vector<uint8_t>& data128, bool crc);

// An XMODEM receiver at the far end: asks with "C" (or NAK), collects the frames the port
// sends and answers them; by default it acknowledges every good frame and every EOT.
class FarReceiver {
  public:
    struct Frame {
        Nanos at;                    // when its last byte arrived
        std::vector<uint8_t> bytes;  // after the SOH
        uint8_t number() const { return bytes[0]; }
        uint8_t complement() const { return bytes[1]; }
        std::vector<uint8_t> data() const { return {bytes.begin() + 2, bytes.begin() + 130}; }
        bool checkOk(bool crc) const;
    };

    FarReceiver(pc::test::LinePartner& line, bool crc);

    // Sends the request ("C" in CRC mode, else NAK) at `at`.
    void requestAt(Nanos at);

    // What to answer a frame (index counts every frame seen); default: ACK if its check is
    // good, else NAK.
    std::function<std::string(const Frame&, size_t index)> onFrame;
    // What to answer the n-th EOT (from 1); default: ACK.
    std::function<std::string(int n)> onEot;

    bool crc;
    std::vector<Frame> frames;
    std::vector<Nanos> eotTimes;
    std::vector<uint8_t> otherBytes;  // outside frames (cancel sequence ...)
    // The data of the frames acknowledged with ACK, in order, as a receiver would keep it.
    std::vector<uint8_t> accepted;

  private:
    void byte(uint8_t b);
    pc::test::LinePartner& line_;
    std::vector<uint8_t> collecting_;
    bool inFrame_ = false;
};

// An XMODEM sender at the far end: sends `file` on the requests of the port; by default the
// protocol as it should be (CRC on "C", checksum on NAK, next block on ACK, again on NAK,
// EOT at the end until ACK).
class FarSender {
  public:
    FarSender(pc::test::LinePartner& line, std::vector<uint8_t> file);

    bool understandsCrc = true;  // false: "C" is not understood (ignored)
    // Lets a test change a frame before it goes out: block index from 0, attempt from 0.
    std::function<void(std::vector<uint8_t>& frame, size_t block, int attempt)> mutate;
    // Replaces the whole reaction to a byte from the port (the default is react()).
    std::function<void(FarSender&, uint8_t)> onByte;

    void react(uint8_t b);
    void sendBlock(size_t index);
    void sendEot();

    pc::test::LinePartner& line;
    std::vector<uint8_t> file;
    bool started = false;
    bool crc = false;
    bool finished = false;  // its EOT was acknowledged
    bool inEnd = false;
    size_t block = 0;  // the block being sent
    int attempt = 0;
    std::vector<std::pair<Nanos, uint8_t>> heard;  // every byte the port sent
    size_t blocks() const { return (file.size() + 127) / 128; }
};

class XferTest : public pc::test::MachineTest {
  protected:
    explicit XferTest(uint16_t divisor = 1, uint16_t rxSize = 1024, uint16_t txSize = 1024);

    // Lets virtual time pass (the far end's script runs meanwhile).
    void idle(Nanos d) { machine().idleFor(d); }

    pc::Uart8250* uart = nullptr;
    pc::test::LinePartner* far = nullptr;
    ComPort* port = nullptr;
    TempDir dir;
};

}  // namespace xfertest
