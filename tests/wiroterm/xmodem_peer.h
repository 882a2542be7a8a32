// The far end of an XMODEM transfer for wiroterm scenarios, driven by what the port sends: a
// receiver that asks for the file and answers each block as the test says, and a sender that
// answers the requests with blocks. Written here from the protocol itself, apart from the
// program's transfer library, so that the two check each other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/clock.h"
#include "tests/support/line_partner.h"

namespace wiroterm_test {

constexpr uint8_t XM_SOH = 0x01;
constexpr uint8_t XM_EOT = 0x04;
constexpr uint8_t XM_ACK = 0x06;
constexpr uint8_t XM_BS = 0x08;
constexpr uint8_t XM_NAK = 0x15;
constexpr uint8_t XM_CAN = 0x18;
constexpr uint8_t XM_SUB = 0x1A;

// CRC-16 as XMODEM uses it: polynomial 0x1021, initial 0, bits high first.
uint16_t Crc16Xmodem(const uint8_t* data, std::size_t length);

// One block on the wire after its SOH: number, complement, 128 data bytes, check.
std::vector<uint8_t> XmodemFrame(uint8_t number, const std::vector<uint8_t>& data128, bool crc);

// A receiving far end. It sends its request at `startAt`, then answers each complete frame
// through `answer` (block number as counted by the peer from 1, attempt from 1): the bytes
// returned are sent, and the block is taken when they are one ACK. A frame whose number or
// check is wrong is answered NAK. EOT is acknowledged.
class XmodemReceiverPeer {
  public:
    XmodemReceiverPeer(pc::test::LinePartner& line, bool crc, pc::Nanos startAt);
    std::function<std::string(int block, int attempt)> answer = [](int, int) { return ACK; };
    static inline const std::string ACK{"\x06"};
    static inline const std::string NAK{"\x15"};
    static inline const std::string CANCEL{"\x18\x18"};

    const std::vector<uint8_t>& data() const { return data_; }  // blocks taken, in order
    int framesSeen() const { return frames_; }
    int badFrames() const { return bad_; }  // frames whose number or check was wrong
    bool eotAcknowledged() const { return eotAcked_; }
    // Bytes that came outside of frames (CAN, BS, EOT ...), in order.
    const std::string& outside() const { return outside_; }

  private:
    void byte(uint8_t b);
    pc::test::LinePartner& line_;
    bool crc_;
    std::vector<uint8_t> frame_;
    bool inFrame_ = false;
    int block_ = 1;
    int attempt_ = 1;
    int frames_ = 0;
    int bad_ = 0;
    bool eotAcked_ = false;
    std::vector<uint8_t> data_;
    std::string outside_;
};

// A sending far end: on the first request ("C" for CRC, NAK for checksum) it sends block 1,
// on each ACK the next block, then EOT until it is acknowledged. `corrupt` may damage a frame
// before it goes out (block from 1, attempt from 1).
class XmodemSenderPeer {
  public:
    XmodemSenderPeer(pc::test::LinePartner& line, std::vector<uint8_t> file);
    std::function<void(int block, int attempt, std::vector<uint8_t>& frame)> corrupt;
    // The sender's answer to a request instead of the first block (for "falls silent" cases):
    // when set and returning false, the request is ignored.
    std::function<bool(uint8_t request)> acceptRequest;

    bool crc() const { return crc_; }
    bool finished() const { return finished_; }
    int blocksSent() const { return sent_; }
    const std::string& answers() const { return answers_; }  // what the receiver sent

  private:
    void byte(uint8_t b);
    void sendBlock();
    pc::test::LinePartner& line_;
    std::vector<uint8_t> file_;
    bool started_ = false;
    bool crc_ = true;
    int block_ = 1;  // block to send next
    int attempt_ = 0;
    int sent_ = 0;
    bool eotSent_ = false;
    bool finished_ = false;
    std::string answers_;
};

}  // namespace wiroterm_test
