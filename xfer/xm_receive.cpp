// The receiving side: asks for CRC mode ("C") and falls back to checksums (NAK), takes each
// frame whole from the receive buffer, writes each new block at the end of the file and a
// repeated one again in its place, and ends after an EOT that is followed by silence.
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

// An EOT is taken only if the line stays silent after it: a frame whose SOH was damaged into
// an EOT goes on with the rest of the frame at once. At least two ticks (one whole tick
// passes for certain) and two character times.
bool silenceAfterEot() {
    ComPort* const port = xmState.port;
    const uint32_t window = 2 + characterTicks(xmState.saved.divisor, 2);
    const uint32_t until = ComTicks() + window;
    while (!XmReached(ComTicks(), until)) {
        if (ComRxCount(port) != 0) return false;
    }
    return ComRxCount(port) == 0;
}

uint16_t errorArg(uint16_t code) {
    return static_cast<uint16_t>(ComLineStatus(xmState.port) | (code << XM_ERR_SHIFT));
}

}  // namespace

int XmWaitHeader(uint8_t answer, int eotFlag) {
    ComPort* const port = xmState.port;
    ComPutc(port, answer);
    const uint32_t deadline = ComTicks() + (eotFlag ? XM_TICKS_AFTER_EOT : XM_TICKS_HEADER);
    int cans = 0;
    while (!XmReached(ComTicks(), deadline)) {
        if (ComRxCount(port) != 0) {
            const uint8_t c = ComGetc(port);
            switch (c) {
                case XM_SOH:
                    return XM_SOH;
                case XM_EOT:
                    if (!silenceAfterEot()) return XM_HDR_DAMAGED;
                    // While the last frame stands refused, an EOT may be a sender that missed
                    // the refusal, or a noise byte: it is answered with NAK, and only the EOT
                    // that a sender repeats on that NAK ends the file (noise does not repeat).
                    if (xmState.refused && !xmState.eotRefused) return XM_HDR_EOT_REFUSED;
                    return XM_EOT;
                case XM_CAN:
                    if (ComLineStatus(port) == 0 && ++cans == 2) return XM_CAN;
                    break;
                default:
                    // Any other byte, also after an accepted EOT: text that follows the end
                    // of a transfer (a shell prompt, a menu, "NO CARRIER") is not a frame.
                    cans = 0;
                    break;
            }
        }
        if (XmNotify(XM_EV_POLL, 0) != 0) return XM_CAN;
    }
    return 0;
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

uint16_t XmReceive(ComPort* port, const char* name, XmCallback callback) {
    xmState.callback = callback != nullptr ? callback : XmDefaultCallback;
    xmState.port = port;
    uint16_t result = XmBegin(name, 1);
    if (result != XM_OK) return result;

    const uint16_t divisor = xmState.saved.divisor;
    const bool quiet = divisor != 0 && divisor < XM_QUIET_DIVISOR;

    int stop = XmNotify(XM_EV_START, 0);
    int done = 0;
    uint8_t answer = XM_CRC_REQUEST;
    int crcAttempts = XM_CRC_ATTEMPTS;
    int eotFlag = 0;
    bool checkAgreed = false;
    bool crcMode = false;
    uint16_t frameLength = XM_FRAME_CRC;
    uint16_t blockCount = 0;  // distinct blocks written; wraps past 65535 as the events do
    uint8_t expected = 1;
    bool anyWritten = false;
    long lastBlockPos = 0;  // where the last block was written
    long nextBlockPos = 0;  // where the next new block goes
    uint8_t frame[XM_FRAME_CRC];

    // An accepted EOT turned out not to be the end: back to waiting for blocks.
    auto takeBackEot = [&] {
        eotFlag = 0;
        if (!checkAgreed) answer = XM_CRC_REQUEST;
    };
    auto refuse = [&](uint16_t code) {
        stop = XmNotify(XM_EV_ERROR, errorArg(code));
        if (stop == 0) stop = XmPurge();
        if (checkAgreed) {
            answer = XM_NAK;
            xmState.refused = true;
        } else {
            answer = XM_CRC_REQUEST;  // no block yet: still asking for the first one
        }
    };

    while (stop == 0 && done == 0) {
        if (quiet) ComQuiet(XM_QUIET_MODE);
        const int header = XmWaitHeader(answer, eotFlag);
        // Quiet mode lasts until a frame has arrived whole; everything else ends it here.
        if (quiet && header != XM_SOH) ComQuiet(0);

        if (header == XM_HDR_EOT_REFUSED) {
            xmState.eotRefused = true;  // answer stays NAK; the repeat is taken
        } else if (header == XM_EOT) {
            xmState.refused = false;
            xmState.eotRefused = false;
            const int finish = XmNotify(XM_EV_EOT, 0);
            if (eotFlag) done = finish;  // the first EOT always gets its ACK and the wait
            eotFlag = 1;
            answer = XM_ACK;
        } else if (header == 0) {
            if (answer == XM_CRC_REQUEST) {
                if (--crcAttempts == 0) {
                    crcMode = false;
                    checkAgreed = true;
                    frameLength = XM_FRAME_CHECKSUM;
                    stop = XmNotify(XM_EV_CHECK, 0);
                    answer = XM_NAK;
                }
            } else if (eotFlag) {
                done = 1;
            } else {
                stop = XmNotify(XM_EV_ERROR, XM_ERR_TIMEOUT << XM_ERR_SHIFT);
                // NAK rather than the last answer again: a repeated ACK could be taken as the
                // answer to a block that was lost on the way.
                answer = XM_NAK;
            }
        } else if (header == XM_CAN) {
            XmNotify(XM_EV_ERROR, errorArg(XM_ERR_CANCELED));
            stop = 1;
        } else if (header == XM_HDR_DAMAGED) {
            if (eotFlag) takeBackEot();
            xmState.eotRefused = false;
            refuse(XM_ERR_BAD_BLOCK);
        } else {  // SOH
            if (eotFlag) takeBackEot();
            xmState.eotRefused = false;
            if (answer == XM_CRC_REQUEST) {
                crcMode = true;
                checkAgreed = true;
                frameLength = XM_FRAME_CRC;
                stop = XmNotify(XM_EV_CHECK, 1);
                if (stop != 0) continue;  // quiet mode ends after the loop
            }
            const int whole = XmWaitBytes(frameLength);
            if (quiet) ComQuiet(0);

            uint16_t code = 0;
            bool repeat = false;
            if (!whole) {
                code = XM_ERR_TIMEOUT;
            } else if (ComRead(port, frame, frameLength) < frameLength) {
                code = XM_ERR_BAD_BLOCK;
            } else if (frame[1] != static_cast<uint8_t>(~frame[0])) {
                code = XM_ERR_BAD_BLOCK;
            } else {
                repeat = anyWritten && frame[0] == static_cast<uint8_t>(blockCount);
                if (!repeat && frame[0] != expected) {
                    code = XM_ERR_BAD_BLOCK;
                } else if (crcMode) {
                    // A block followed by its own CRC, high byte first, has CRC 0.
                    if (XmCrc16(frame + 2, XM_BLOCK_SIZE + 2) != 0) code = XM_ERR_BAD_CHECK;
                } else if (static_cast<uint8_t>(XmChecksum(frame + 2, XM_BLOCK_SIZE)) !=
                           frame[2 + XM_BLOCK_SIZE]) {
                    code = XM_ERR_BAD_CHECK;
                }
            }
            if (code != 0) {
                refuse(code);
                continue;
            }

            if (repeat) {
                if (std::fseek(xmState.file, lastBlockPos, SEEK_SET) != 0) {
                    result = XM_FILE_ERROR;
                    stop = 1;
                    continue;
                }
            } else {
                ++expected;
                ++blockCount;
                lastBlockPos = nextBlockPos;
                nextBlockPos += XM_BLOCK_SIZE;
                anyWritten = true;
            }
            // Written and handed to the operating system before it is acknowledged; a block
            // that cannot be written ends the transfer (a full disk must not end as success).
            if (std::fwrite(frame + 2, 1, XM_BLOCK_SIZE, xmState.file) != XM_BLOCK_SIZE ||
                std::fflush(xmState.file) != 0) {
                result = XM_FILE_ERROR;
                stop = 1;
                continue;
            }
            xmState.refused = false;
            xmState.eotRefused = false;
            stop = XmNotify(XM_EV_BLOCK, blockCount);
            answer = XM_ACK;
        }
    }

    ComQuiet(0);
    if (stop != 0) {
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
