// The sending side: waits for the receiver's request, then sends the file block by block,
// each until it is acknowledged, then EOT until it is acknowledged.
#include <cstring>

#include "xfer/transfer.h"

namespace {

// The frame after its SOH: number, complement, 128 data bytes, one or two check bytes.
struct SendFrame {
    uint8_t bytes[XM_FRAME_CRC];
    uint16_t length = XM_FRAME_CRC;
};

enum class Fill { Block, EndOfFile, ReadError };

// Reads the next block from the file into the frame and adds number and check.
Fill buildFrame(SendFrame& frame, uint16_t blockCount, bool crcMode) {
    uint8_t* const data = frame.bytes + 2;
    const size_t got = std::fread(data, 1, XM_BLOCK_SIZE, xmState.file);
    // A read that fails is not an end of file: the receiver must not be left with a short
    // file that looks complete.
    if (std::ferror(xmState.file)) return Fill::ReadError;
    if (got == 0) return Fill::EndOfFile;
    std::memset(data + got, XM_SUB, XM_BLOCK_SIZE - got);
    frame.bytes[0] = static_cast<uint8_t>(blockCount);
    frame.bytes[1] = static_cast<uint8_t>(~blockCount);
    if (crcMode) {
        const uint16_t crc = XmCrc16(data, XM_BLOCK_SIZE);  // high byte in bits 0-7
        frame.bytes[2 + XM_BLOCK_SIZE] = static_cast<uint8_t>(crc);
        frame.bytes[3 + XM_BLOCK_SIZE] = static_cast<uint8_t>(crc >> 8);
        frame.length = XM_FRAME_CRC;
    } else {
        frame.bytes[2 + XM_BLOCK_SIZE] = static_cast<uint8_t>(XmChecksum(data, XM_BLOCK_SIZE));
        frame.length = XM_FRAME_CHECKSUM;
    }
    return Fill::Block;
}

// Whatever has arrived by the time a frame or EOT has gone out was sent before the receiver
// could have had all of it: it cannot be the answer.
void noteStaleReplies() {
    xmState.staleReplies = ComRxCount(xmState.port);
}

// The receiver's modem inputs that are on now join those seen: a receiver started after the
// send (a program opening a pty) turns them on only when it is there.
void noteLines() {
    xmState.linesSeen |= ComModemStatus(xmState.port) & XM_MS_INPUTS;
}

void sendFrame(const SendFrame& frame) {
    ComPutc(xmState.port, XM_SOH);
    ComWrite(xmState.port, frame.bytes, frame.length);
    noteStaleReplies();
}

uint16_t errorArg(uint16_t code) {
    return static_cast<uint16_t>(ComLineStatus(xmState.port) | (code << XM_ERR_SHIFT));
}

}  // namespace

uint8_t XmWaitReply(XmSendState state) {
    ComPort* const port = xmState.port;
    const uint32_t deadline =
        ComTicks() + (state == XmSendState::Start ? XM_TICKS_FIRST_REQUEST : XM_TICKS_REPLY);
    const uint16_t lines = xmState.linesSeen;
    bool gone = false;
    uint32_t goneUntil = 0;
    // A receiver whose every modem input has gone off has left. What it wrote just before
    // may still be on its way through the line: a short grace for it.
    const auto idle = [&]() -> int {
        if (state != XmSendState::End || lines == 0) return XM_TAKE_PASSED;
        if ((ComModemStatus(port) & lines) != 0) {
            gone = false;
        } else if (!gone) {
            gone = true;
            goneUntil = ComTicks() + XM_TICKS_GONE_GRACE;
        } else if (XmReached(ComTicks(), goneUntil)) {
            return XM_REPLY_GONE;
        }
        return XM_TAKE_PASSED;
    };
    const auto take = [&](uint8_t c) -> int {
        const bool stale = xmState.staleReplies > 0;
        if (stale) --xmState.staleReplies;
        switch (c) {
            case XM_CAN:
                return XM_TAKE_CAN;
            case XM_ACK:
                return state != XmSendState::Start && !stale ? XM_ACK : XM_TAKE_PASSED;
            case XM_NAK:
                return !stale ? XM_NAK : XM_TAKE_PASSED;
            case XM_CRC_REQUEST:
                return state == XmSendState::Start ? XM_CRC_REQUEST : XM_TAKE_PASSED;
            default:
                return XM_TAKE_OTHER;
        }
    };
    return static_cast<uint8_t>(XmWaitFor(deadline, take, idle));
}

uint16_t XmSend(ComPort* port, const char* name, XmCallback callback) {
    xmState.callback = callback != nullptr ? callback : XmDefaultCallback;
    xmState.port = port;
    uint16_t result = XmBegin(name, 0);
    if (result != XM_OK) return result;

    xmState.linesSeen = 0;
    noteLines();
    int stop = XmNotify(XM_EV_START, 0);
    int done = 0;
    XmSendState state = XmSendState::Start;
    uint16_t blockCount = 0;
    bool crcMode = false;
    SendFrame frame;

    // Sends the next block, or EOT at the end of the file.
    auto sendNext = [&] {
        switch (buildFrame(frame, blockCount, crcMode)) {
            case Fill::Block:
                sendFrame(frame);
                break;
            case Fill::EndOfFile:
                state = XmSendState::End;
                ComPutc(port, XM_EOT);
                noteStaleReplies();
                done = XmNotify(XM_EV_EOT, 0);
                break;
            case Fill::ReadError:
                result = XM_FILE_ERROR;
                stop = 1;
                break;
        }
    };
    auto sendEot = [&] {
        ComPutc(port, XM_EOT);
        noteStaleReplies();
        done = XmNotify(XM_EV_EOT, 0);
    };

    while (stop == 0 && done == 0) {
        const uint8_t answer = XmWaitReply(state);
        if (answer == XM_NAK || answer == XM_CRC_REQUEST || answer == XM_ACK) noteLines();
        switch (answer) {
            case XM_NAK:
            case XM_CRC_REQUEST:
                if (state == XmSendState::Start) {
                    crcMode = answer == XM_CRC_REQUEST;
                    state = XmSendState::Data;
                    ++blockCount;
                    stop = XmNotify(XM_EV_CHECK, crcMode ? 1 : 0);
                    if (stop == 0) sendNext();
                } else if (state == XmSendState::Data) {
                    stop = XmNotify(XM_EV_ERROR, errorArg(XM_ERR_BAD_BLOCK));
                    if (stop == 0) sendFrame(frame);
                } else {
                    sendEot();
                }
                break;
            case XM_ACK:
                if (state == XmSendState::Data) {
                    stop = XmNotify(XM_EV_BLOCK, blockCount);
                    ++blockCount;
                    if (stop == 0) sendNext();
                } else {
                    done = 1;
                }
                break;
            case XM_CAN:
                stop = 1;
                XmNotify(XM_EV_ERROR, errorArg(XM_ERR_CANCELED));
                break;
            case XM_REPLY_GONE:
                result = XM_END_UNCONFIRMED;
                done = 1;
                break;
            default:  // time-out
                stop = XmNotify(XM_EV_ERROR, errorArg(XM_ERR_TIMEOUT));
                if (stop == 0 && state == XmSendState::Data) sendFrame(frame);
                if (stop == 0 && state == XmSendState::End) sendEot();
                break;
        }
    }

    if (stop != 0) {
        XmSendCancel();
        if (result == XM_OK) result = XM_CANCELED;
    }
    XmFinish();
    XmNotify(XM_EV_END, 0);
    return result;
}
