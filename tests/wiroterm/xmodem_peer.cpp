/*
 * Two scripted XMODEM ends, driven by the bytes a LinePartner hands them. Each constructor
 * installs byte() as the line's onByte handler, so after the receiver's one scheduled request, all
 * progress and all repeats come from received bytes. The receiver rebuilds the frame it expects
 * with XmodemFrame, which also builds the sender's frames, and compares the two whole. Both
 * handlers capture `this`, so a peer must outlive the line's calls and stay at its address.
 */
#include "tests/wiroterm/xmodem_peer.h"

#include <algorithm>

namespace wiroterm_test {

uint16_t Crc16Xmodem(const uint8_t* data, std::size_t length) {
    uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // The byte enters at the top because bits leave from the top. Data 0x01 gives 0x0100,
        // seven shifts make 0x8000, and the eighth pushes the bit out and leaves 0x1021.
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

std::vector<uint8_t> XmodemFrame(uint8_t number, const std::vector<uint8_t>& data128, bool crc) {
    std::vector<uint8_t> frame{number, static_cast<uint8_t>(~number)};
    frame.insert(frame.end(), data128.begin(), data128.end());
    if (crc) {
        const uint16_t c = Crc16Xmodem(data128.data(), data128.size());
        frame.push_back(static_cast<uint8_t>(c >> 8));
        frame.push_back(static_cast<uint8_t>(c & 0xFF));
    } else {
        unsigned sum = 0;
        for (uint8_t b : data128) sum += b;
        frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    }
    return frame;
}

XmodemReceiverPeer::XmodemReceiverPeer(pc::test::LinePartner& line, bool crc, pc::Nanos startAt)
    : line_(line), crc_(crc) {
    line_.sendAt(startAt, std::string(1, static_cast<char>(crc ? 'C' : XM_NAK)));
    line_.onByte = [this](pc::test::LinePartner&, uint8_t b) { byte(b); };
}

void XmodemReceiverPeer::byte(uint8_t b) {
    if (inFrame_) {
        frame_.push_back(b);
        // The SOH is not stored: number, complement, 128 data bytes, then two CRC bytes or one sum
        // byte.
        const std::size_t length = crc_ ? 132 : 131;
        if (frame_.size() < length) return;
        inFrame_ = false;
        ++frames_;
        const std::vector<uint8_t> data(frame_.begin() + 2, frame_.begin() + 130);
        // The counter is an int but the wire number is one byte, so block 256 travels as 0.
        const std::vector<uint8_t> expected = XmodemFrame(static_cast<uint8_t>(block_), data, crc_);
        const bool valid = frame_ == expected;
        // The callback is asked even for a bad frame, so a script sees each attempt; its reply is
        // then replaced by NAK.
        std::string reply = answer(block_, attempt_);
        if (!valid) {
            ++bad_;
            reply = NAK;
        }
        if (reply == ACK) {
            data_.insert(data_.end(), data.begin(), data.end());
            ++block_;
            attempt_ = 1;
        } else {
            ++attempt_;
        }
        line_.send(reply);
        return;
    }
    // Reached only outside a frame, so 0x01 among the data never restarts one.
    if (b == XM_SOH) {
        inFrame_ = true;
        frame_.clear();
        return;
    }
    outside_ += static_cast<char>(b);
    if (b == XM_EOT) {
        eotAcked_ = true;
        line_.send(std::string(1, static_cast<char>(XM_ACK)));
    }
}

XmodemSenderPeer::XmodemSenderPeer(pc::test::LinePartner& line, std::vector<uint8_t> file)
    : line_(line), file_(std::move(file)) {
    line_.onByte = [this](pc::test::LinePartner&, uint8_t b) { byte(b); };
}

void XmodemSenderPeer::byte(uint8_t b) {
    answers_ += static_cast<char>(b);
    if (!started_) {
        if (b != 'C' && b != XM_NAK) return;
        if (acceptRequest && !acceptRequest(b)) return;
        started_ = true;
        crc_ = b == 'C';
        sendBlock();
        return;
    }
    if (finished_) return;
    if (b == XM_ACK) {
        // A NAK after EOT goes to sendBlock() instead, which finds the offset still past the end
        // and repeats the EOT.
        if (eotSent_) {
            finished_ = true;
            return;
        }
        ++block_;
        attempt_ = 0;
        sendBlock();
    } else if (b == XM_NAK) {
        sendBlock();
    }
}

void XmodemSenderPeer::sendBlock() {
    // For 300 bytes, blocks 1 to 3 start at 0, 128 and 256; block 4 would start at 384, so EOT
    // goes out. An empty file gets EOT at once.
    const std::size_t offset = static_cast<std::size_t>(block_ - 1) * 128;
    if (offset >= file_.size()) {
        eotSent_ = true;
        line_.send(std::string(1, static_cast<char>(XM_EOT)));
        return;
    }
    ++attempt_;
    std::vector<uint8_t> data(
        file_.begin() + static_cast<std::ptrdiff_t>(offset),
        file_.begin() + static_cast<std::ptrdiff_t>(std::min(offset + 128, file_.size())));
    data.resize(128, XM_SUB);
    std::vector<uint8_t> frame = XmodemFrame(static_cast<uint8_t>(block_), data, crc_);
    // The SOH is added afterwards, so frame[0] is the block number here, and damage never reaches
    // a repeat, which is built anew.
    if (corrupt) corrupt(block_, attempt_, frame);
    frame.insert(frame.begin(), XM_SOH);
    line_.send(frame);
    ++sent_;
}

}  // namespace wiroterm_test
