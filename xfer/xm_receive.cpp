// The receiving side: asks for CRC mode ("C") and falls back to checksums (NAK), takes each
// frame whole from the receive buffer, writes each new block at the end of the file and a
// repeated one again in its place, and ends a while after an EOT that can only be the
// sender's, whatever text follows it.
#include <cstdio>

#include "xfer/transfer.h"

namespace {

// Line and clock rates.
constexpr uint64_t XM_DIVISOR_CLOCK = 115200;   // bit/s at divisor 1
constexpr uint64_t XM_DIVISOR_ZERO = 65536;     // what a divisor of 0 divides by
constexpr uint64_t XM_BITS_PER_CHARACTER = 10;  // start bit, 8 data bits, stop bit
constexpr uint64_t XM_PIT_HZ = 1193182;         // the timer's input clock
constexpr uint64_t XM_PIT_COUNTS_PER_TICK = 65536;

// Ticks in which n characters certainly pass at `divisor`, rounded up.
uint32_t characterTicks(uint16_t divisor, uint32_t n) {
    const uint64_t bits =
        static_cast<uint64_t>(divisor == 0 ? XM_DIVISOR_ZERO : divisor) * XM_BITS_PER_CHARACTER * n;
    // One tick is XM_PIT_COUNTS_PER_TICK / XM_PIT_HZ s; one bit is divisor / XM_DIVISOR_CLOCK s.
    const uint64_t num = bits * XM_PIT_HZ;
    const uint64_t den = XM_DIVISOR_CLOCK * XM_PIT_COUNTS_PER_TICK;
    return static_cast<uint32_t>((num + den - 1) / den);
}

// Whether `number` and `complement` begin a frame this receiver would take: the next new
// block, or the last one written again.
bool startsFrame(uint8_t number, uint8_t complement) {
    if (complement != static_cast<uint8_t>(~number)) return false;
    return number == xmState.expected ||
           (xmState.anyWritten && number == static_cast<uint8_t>(xmState.blocksWritten));
}

// What follows an EOT at once: the rest of a frame whose SOH was damaged into that EOT (the
// number and complement of a block this receiver takes come next), a frame after a noise
// byte 0x04 (an SOH with such a number and complement), or text that a sender writes after
// its end (its shell's prompt). Reads what comes until the line is silent for two ticks (one
// whole tick passes for certain) and two character times, a frame start is seen, or a
// frame's length has come; true for a frame start. What it read is not needed either way: a
// damaged frame is discarded, text is passed over.
bool frameFollowsEot() {
    ComPort* const port = xmState.port;
    const uint32_t window = 2 + characterTicks(xmState.saved.divisor, 2);
    uint32_t until = ComTicks() + window;
    uint8_t last[3] = {};  // the last three bytes read, the newest at the end
    for (uint16_t count = 0; count < XM_FRAME_CRC;) {
        if (ComRxCount(port) == 0) {
            if (XmReached(ComTicks(), until)) return false;
            continue;
        }
        last[0] = last[1];
        last[1] = last[2];
        last[2] = ComGetc(port);
        ++count;
        if (count == 2 && startsFrame(last[1], last[2])) return true;
        if (count >= 3 && last[0] == XM_SOH && startsFrame(last[1], last[2])) return true;
        until = ComTicks() + window;
    }
    return false;
}

uint16_t errorArg(uint16_t code) {
    return static_cast<uint16_t>(ComLineStatus(xmState.port) | (code << XM_ERR_SHIFT));
}

// The header wait until `deadline`. `quiet`: nothing has come since the answer went out.
int waitHeader(uint32_t deadline, int eotFlag, bool quiet) {
    const auto take = [eotFlag, &quiet](uint8_t c) -> int {
        if (c == XM_SOH) return XM_SOH;
        const bool wasQuiet = quiet;
        quiet = false;
        switch (c) {
            case XM_EOT:
                // Only an EOT that comes first after the answer can be the sender's: among
                // other bytes it may be the last byte of a frame whose SOH was lost (its check
                // ending in 0x04, the sender silent after it, waiting for the answer).
                if (!wasQuiet) return XM_TAKE_OTHER;
                if (frameFollowsEot()) return XM_HDR_DAMAGED;
                // While the last frame stands refused, an EOT may be a sender that missed the
                // refusal, or a noise byte: it is answered with NAK, and only the EOT that a
                // sender repeats on that NAK ends the file (noise does not repeat).
                if (xmState.refused && !xmState.eotRefused) return XM_HDR_EOT_REFUSED;
                return XM_EOT;
            case XM_CAN:
                // After an accepted EOT every block is in: CANs there are text and cost nothing.
                return eotFlag ? XM_TAKE_OTHER : XM_TAKE_CAN;
            default:
                // Any other byte, also after an accepted EOT: text that follows the end of a
                // transfer (a shell prompt, a menu, "NO CARRIER") is not a frame.
                return XM_TAKE_OTHER;
        }
    };
    return XmWaitFor(deadline, take, [] { return XM_TAKE_PASSED; });
}

}  // namespace

int XmWaitHeader(uint8_t answer, int eotFlag) {
    ComPutc(xmState.port, answer);
    xmState.headerDeadline = ComTicks() + (eotFlag ? XM_TICKS_AFTER_EOT : XM_TICKS_HEADER);
    return waitHeader(xmState.headerDeadline, eotFlag, true);
}

int XmWaitHeaderOn(int eotFlag) {
    return waitHeader(xmState.headerDeadline, eotFlag, false);
}

int XmWaitBytes(uint16_t count) {
    ComPort* const port = xmState.port;
    uint32_t deadline = ComTicks() + XM_TICKS_FRAME_GAP;
    uint16_t last = 0;
    for (;;) {
        const uint16_t waiting = ComRxCount(port);
        const uint32_t now = ComTicks();
        if (waiting != last) {
            deadline = now + XM_TICKS_FRAME_GAP;
            last = waiting;
        }
        if (waiting >= count) return 1;
        if (XmReached(now, deadline)) return 0;
    }
}

int XmPurge() {
    ComPort* const port = xmState.port;
    // A line that never falls silent (a far end that keeps talking) must not hold the
    // receiver for ever: after a few seconds of unbroken input the discarding ends, and that
    // counts as one error.
    const uint32_t giveUp = ComTicks() + XM_TICKS_PURGE_LIMIT;
    while (ComRxCount(port) != 0) {
        ComFlushRx(port);
        const uint32_t until = ComTicks() + XM_TICKS_PURGE;
        while (!XmReached(ComTicks(), until) && !XmReached(ComTicks(), giveUp)) {
            if (XmNotify(XM_EV_POLL, 0) != 0) {
                XmNotify(XM_EV_ERROR, errorArg(XM_ERR_CANCELED));
                return 1;
            }
        }
        if (ComRxCount(port) != 0 && XmReached(ComTicks(), giveUp)) {
            ComFlushRx(port);
            return XmNotify(XM_EV_ERROR, errorArg(XM_ERR_TIMEOUT));
        }
    }
    return 0;
}

namespace {

// One receive: the state of the call and its steps.
class Receiver {
  public:
    explicit Receiver(uint16_t divisor) : quiet_(divisor != 0 && divisor < XM_QUIET_DIVISOR) {}

    // The protocol, from the start event to the end of the transfer; false when it was
    // stopped (canceled by either side or the callback, or the file failed).
    bool run(uint16_t& result);

  private:
    void onHeader(int header);
    void onTimeout();
    void onEot();
    void onSoh();
    void onSohAfterEot();
    void agreeCheck(bool crc);
    // Waits for the frame after its SOH and reads it; true when it came whole. After an
    // accepted EOT also what came of it before the gap ended the wait.
    bool takeFrame();
    // Checks the frame taken: 0 when it is good, else the error code. `repeat`: it is the
    // last block written, again.
    uint16_t checkFrame(bool whole, bool& repeat) const;
    // Checks the frame taken and writes its block, or refuses it.
    void acceptFrame(bool whole);
    // Writes the block of a good frame at its place in the file.
    void storeBlock(bool repeat);
    // An accepted EOT turned out not to be the end: back to waiting for blocks.
    void takeBackEot();
    void refuse(uint16_t code);

    const bool quiet_;
    uint16_t result_ = XM_OK;
    int stop_ = 0;
    int done_ = 0;
    bool resume_ = false;  // the next wait goes on with the last one (text after the end)
    uint8_t answer_ = XM_CRC_REQUEST;
    int crcAttempts_ = XM_CRC_ATTEMPTS;
    int eotFlag_ = 0;
    bool checkAgreed_ = false;
    bool crcMode_ = false;
    uint16_t frameLength_ = XM_FRAME_CRC;
    long lastBlockPos_ = 0;  // where the last block was written
    long nextBlockPos_ = 0;  // where the next new block goes
    uint8_t frame_[XM_FRAME_CRC];
    uint16_t taken_ = 0;  // characters of the frame read
};

bool Receiver::run(uint16_t& result) {
    stop_ = XmNotify(XM_EV_START, 0);
    while (stop_ == 0 && done_ == 0) {
        if (quiet_) ComQuiet(XM_QUIET_MODE);
        const int header = resume_ ? XmWaitHeaderOn(eotFlag_) : XmWaitHeader(answer_, eotFlag_);
        resume_ = false;
        // Quiet mode lasts until a frame has arrived whole; everything else ends it here.
        if (quiet_ && header != XM_SOH) ComQuiet(0);
        onHeader(header);
    }
    result = result_;
    return stop_ == 0;
}

void Receiver::onHeader(int header) {
    switch (header) {
        case XM_HDR_EOT_REFUSED:
            xmState.eotRefused = true;  // answer stays NAK; the repeat is taken
            break;
        case XM_EOT:
            onEot();
            break;
        case 0:
            onTimeout();
            break;
        case XM_CAN:
            XmNotify(XM_EV_ERROR, errorArg(XM_ERR_CANCELED));
            stop_ = 1;
            break;
        case XM_HDR_DAMAGED:
            if (eotFlag_) takeBackEot();
            xmState.eotRefused = false;
            refuse(XM_ERR_BAD_BLOCK);
            break;
        default:  // SOH
            if (eotFlag_) {
                onSohAfterEot();
            } else {
                xmState.eotRefused = false;
                onSoh();
            }
            break;
    }
}

void Receiver::onEot() {
    xmState.refused = false;
    xmState.eotRefused = false;
    const int finish = XmNotify(XM_EV_EOT, 0);
    if (eotFlag_) done_ = finish;  // the first EOT always gets its ACK and the wait
    eotFlag_ = 1;
    answer_ = XM_ACK;
}

void Receiver::onTimeout() {
    if (answer_ == XM_CRC_REQUEST) {
        if (--crcAttempts_ == 0) {
            agreeCheck(false);
            answer_ = XM_NAK;
        }
    } else if (eotFlag_) {
        done_ = 1;
    } else {
        stop_ = XmNotify(XM_EV_ERROR, XM_ERR_TIMEOUT << XM_ERR_SHIFT);
        // NAK rather than the last answer again: a repeated ACK could be taken as the answer
        // to a block that was lost on the way.
        answer_ = XM_NAK;
    }
}

void Receiver::agreeCheck(bool crc) {
    crcMode_ = crc;
    checkAgreed_ = true;
    frameLength_ = crc ? XM_FRAME_CRC : XM_FRAME_CHECKSUM;
    stop_ = XmNotify(XM_EV_CHECK, crc ? 1 : 0);
}

void Receiver::onSoh() {
    if (answer_ == XM_CRC_REQUEST) {
        agreeCheck(true);
        if (stop_ != 0) return;  // quiet mode ends after the loop
    }
    acceptFrame(takeFrame());
}

// After an accepted EOT an SOH takes the EOT back (it was a noise byte, the sender goes on)
// only when a frame follows it; any other SOH is text that follows the end (a menu line
// starting with Ctrl-A), passed over like the rest of it.
void Receiver::onSohAfterEot() {
    const bool whole = takeFrame();
    if (taken_ < 2 || !startsFrame(frame_[0], frame_[1])) {
        resume_ = true;
        return;
    }
    takeBackEot();
    xmState.eotRefused = false;
    if (answer_ == XM_CRC_REQUEST) {
        agreeCheck(true);
        if (stop_ != 0) return;
    }
    acceptFrame(whole);
}

bool Receiver::takeFrame() {
    const int whole = XmWaitBytes(frameLength_);
    if (quiet_) ComQuiet(0);
    taken_ = 0;
    if (whole) {
        taken_ = ComRead(xmState.port, frame_, frameLength_);
    } else if (eotFlag_) {
        const uint16_t waiting = ComRxCount(xmState.port);
        taken_ = ComRead(xmState.port, frame_, waiting < frameLength_ ? waiting : frameLength_);
    }
    return whole != 0;
}

uint16_t Receiver::checkFrame(bool whole, bool& repeat) const {
    if (!whole) return XM_ERR_TIMEOUT;
    if (taken_ < frameLength_) return XM_ERR_BAD_BLOCK;
    if (frame_[1] != static_cast<uint8_t>(~frame_[0])) return XM_ERR_BAD_BLOCK;
    repeat = xmState.anyWritten && frame_[0] == static_cast<uint8_t>(xmState.blocksWritten);
    if (!repeat && frame_[0] != xmState.expected) return XM_ERR_BAD_BLOCK;
    if (crcMode_) {
        // A block followed by its own CRC, high byte first, has CRC 0.
        if (XmCrc16(frame_ + 2, XM_BLOCK_SIZE + 2) != 0) return XM_ERR_BAD_CHECK;
    } else if (static_cast<uint8_t>(XmChecksum(frame_ + 2, XM_BLOCK_SIZE)) !=
               frame_[2 + XM_BLOCK_SIZE]) {
        return XM_ERR_BAD_CHECK;
    }
    return 0;
}

void Receiver::acceptFrame(bool whole) {
    bool repeat = false;
    const uint16_t code = checkFrame(whole, repeat);
    if (code != 0) {
        refuse(code);
    } else {
        storeBlock(repeat);
    }
}

void Receiver::storeBlock(bool repeat) {
    if (repeat) {
        if (std::fseek(xmState.file, lastBlockPos_, SEEK_SET) != 0) {
            result_ = XM_FILE_ERROR;
            stop_ = 1;
            return;
        }
    } else {
        ++xmState.expected;
        ++xmState.blocksWritten;
        lastBlockPos_ = nextBlockPos_;
        nextBlockPos_ += XM_BLOCK_SIZE;
        xmState.anyWritten = true;
    }
    // Written and handed to the operating system before it is acknowledged; a block that
    // cannot be written ends the transfer (a full disk must not end as success).
    if (std::fwrite(frame_ + 2, 1, XM_BLOCK_SIZE, xmState.file) != XM_BLOCK_SIZE ||
        std::fflush(xmState.file) != 0) {
        result_ = XM_FILE_ERROR;
        stop_ = 1;
        return;
    }
    xmState.refused = false;
    xmState.eotRefused = false;
    stop_ = XmNotify(XM_EV_BLOCK, xmState.blocksWritten);
    answer_ = XM_ACK;
}

void Receiver::takeBackEot() {
    eotFlag_ = 0;
    if (!checkAgreed_) answer_ = XM_CRC_REQUEST;
}

void Receiver::refuse(uint16_t code) {
    stop_ = XmNotify(XM_EV_ERROR, errorArg(code));
    if (stop_ == 0) stop_ = XmPurge();
    if (checkAgreed_) {
        answer_ = XM_NAK;
        xmState.refused = true;
    } else {
        answer_ = XM_CRC_REQUEST;  // no block yet: still asking for the first one
    }
}

}  // namespace

uint16_t XmReceive(ComPort* port, const char* name, XmCallback callback) {
    xmState.callback = callback != nullptr ? callback : XmDefaultCallback;
    xmState.port = port;
    uint16_t result = XmBegin(name, 1);
    if (result != XM_OK) return result;

    Receiver receiver(xmState.saved.divisor);
    const bool finished = receiver.run(result);

    ComQuiet(0);
    if (!finished) {
        XmSendCancel();
        XmFinish();
        XmKeepReceived(false);
        if (result == XM_OK) result = XM_CANCELED;
    } else {
        XmFinish();
        if (xmState.closeFailed && result == XM_OK) result = XM_FILE_ERROR;
        // Only a whole file replaces what the name held before.
        if (!XmKeepReceived(result == XM_OK) && result == XM_OK) result = XM_FILE_ERROR;
    }
    XmNotify(XM_EV_END, 0);
    return result;
}
