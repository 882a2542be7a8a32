// Inside the transfers: the wire's control bytes, the static state of the one transfer that
// runs, and the steps that the sender and the receiver share or are built from. Programs use
// xfer/xmodem.h; this header is for the library's own files and its tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "xfer/xmodem.h"

// Control bytes on the wire.
constexpr uint8_t XM_SOH = 0x01;         // starts a block
constexpr uint8_t XM_EOT = 0x04;         // end of file
constexpr uint8_t XM_ACK = 0x06;         // block (or EOT) accepted
constexpr uint8_t XM_BS = 0x08;          // follows the CANs of the cancel sequence
constexpr uint8_t XM_NAK = 0x15;         // block refused; request for checksum mode
constexpr uint8_t XM_CAN = 0x18;         // cancel, two in a row
constexpr uint8_t XM_SUB = 0x1A;         // fills the last block
constexpr uint8_t XM_CRC_REQUEST = 'C';  // request for CRC mode

constexpr uint16_t XM_BLOCK_SIZE = 128;
// A frame after its SOH: number, complement, data, then one checksum byte or two CRC bytes.
constexpr uint16_t XM_FRAME_CHECKSUM = 2 + XM_BLOCK_SIZE + 1;  // 131
constexpr uint16_t XM_FRAME_CRC = 2 + XM_BLOCK_SIZE + 2;       // 132

// Smallest receive buffers: a whole frame must fit while receiving.
constexpr uint16_t XM_RX_NEEDED_RECEIVE = 256;
constexpr uint16_t XM_RX_NEEDED_SEND = 64;

// Waits, in clock ticks.
constexpr uint32_t XM_TICKS_FIRST_REQUEST = 540;  // sender, for the receiver's first request
constexpr uint32_t XM_TICKS_REPLY = 180;          // sender, for the answer to a block or EOT
constexpr uint32_t XM_TICKS_HEADER = 180;         // receiver, for SOH, EOT or CAN
constexpr uint32_t XM_TICKS_AFTER_EOT = 36;       // receiver, silence that ends the transfer
constexpr uint32_t XM_TICKS_FRAME_GAP = 36;       // receiver, longest gap inside a frame
constexpr uint32_t XM_TICKS_PURGE = 18;           // receiver, silence that ends discarding
constexpr uint32_t XM_TICKS_PURGE_LIMIT = 91;     // receiver, longest discarding (5 s)
constexpr uint32_t XM_TICKS_GONE_GRACE = 2;       // sender, for an answer after the lines drop
constexpr int XM_CRC_ATTEMPTS = 4;                // "C" requests before falling back

// Divisors below this are "fast" (19200 bit/s and up): the receiver waits in quiet mode.
constexpr uint16_t XM_QUIET_DIVISOR = 12;
constexpr uint8_t XM_QUIET_MODE = 0x03;  // minimal timer tick + keyboard masked

// What XmWaitHeader returns besides SOH, EOT, CAN and 0: an EOT followed at once by the start
// of a frame (a damaged frame start), and an EOT that came while the last frame stood refused
// (answered with NAK; the sender's repeat of it is then taken).
constexpr int XM_HDR_DAMAGED = 0x100;
constexpr int XM_HDR_EOT_REFUSED = 0x101;

// Sender states.
enum class XmSendState { Start, Data, End };

// The one transfer: set by XmSend / XmReceive and XmBegin, valid until the next transfer.
struct XmTransfer {
    XmCallback callback = nullptr;
    ComPort* port = nullptr;
    std::FILE* file = nullptr;
    // Receiver: the file is written under `temp`, beside `target` (the named file, links
    // followed), and put in its place only when the transfer succeeded. Empty `temp`: the
    // target is not a plain file (a device, a pipe) and is written directly.
    std::string target;
    std::string temp;
    uint8_t savedTxMode = 0;
    ComConfig saved{};
    bool closeFailed = false;  // the file's close failed in XmFinish
    // Sender: characters that were already waiting when the last frame or EOT had gone out.
    uint16_t staleReplies = 0;
    // Sender: the modem inputs (CTS, DSR, DCD, as ComModemStatus shows them) seen on since
    // the start: at the start and whenever an answer came.
    uint16_t linesSeen = 0;
    // Receiver: the last frame was refused and no good one has come since.
    bool refused = false;
    // Receiver: an EOT came while refused and was answered with NAK; the next EOT is taken.
    bool eotRefused = false;
    // Receiver: the numbers a frame may carry: the next new block's, and, once a block was
    // written, the last one's (low 8 bits of the count of blocks written), for a repeat.
    uint8_t expected = 1;
    bool anyWritten = false;
    uint16_t blocksWritten = 0;  // wraps past 65535 as the events do
    // Receiver: when the last header wait ends.
    uint32_t headerDeadline = 0;
};
extern XmTransfer xmState;

// Prepares the port and opens the file (receiving: a new file beside the target, or the
// target itself when it is not a plain file; sending: "rb"). Returns XM_OK, XM_FILE_ERROR
// (nothing touched) or XM_MEMORY_ERROR (an unknown port, or the receive buffer could not be
// enlarged: the port's settings left as they were, the file closed and nothing left behind).
// The callback and the port are stored first.
uint16_t XmBegin(const char* name, int receiving);
// Receiver, at the end: puts the received file in place (1) or, for a transfer that did not
// succeed, removes it (0). False when the file could not be put in place.
bool XmKeepReceived(bool keep);
// Restores the port as XmBegin found it and closes the file.
void XmFinish();
// Ten CANs then ten backspaces, one clock tick apart.
void XmSendCancel();

// Calls the transfer's callback; any non-zero answer counts as 1.
int XmNotify(int event, uint16_t arg);

// Ticks `t` has reached `deadline` (the count is 32-bit and may wrap).
inline bool XmReached(uint32_t t, uint32_t deadline) {
    return static_cast<int32_t>(t - deadline) >= 0;
}

// What XmWaitReply returns in state End when the receiver has left (every modem input seen
// on since the start is off): no answer will come.
constexpr uint8_t XM_REPLY_GONE = 0xFF;
constexpr uint16_t XM_MS_INPUTS = COM_MS_CTS | COM_MS_DSR | COM_MS_DCD;

// How a wait takes one character (XmWaitFor): a result of 0 or more ends the wait with it;
// otherwise the character counts as a CAN, breaks a pair of CANs, or is passed over and leaves
// the count alone.
constexpr int XM_TAKE_CAN = -1;
constexpr int XM_TAKE_OTHER = -2;
constexpr int XM_TAKE_PASSED = -3;

// The loop of both sides' waits: until `deadline`, each character that arrives goes to
// `take`; two counted CANs in a row end the wait with CAN (one that comes with a line error
// may be a damaged byte: it is not counted and does not break a pair either); the callback is
// polled on every turn, and a stop ends the wait with CAN. `idle` runs on the turns on which
// nothing waits and may end the wait as `take` does. 0 at the deadline.
template <typename Take, typename Idle>
int XmWaitFor(uint32_t deadline, Take take, Idle idle) {
    ComPort* const port = xmState.port;
    int cans = 0;
    while (!XmReached(ComTicks(), deadline)) {
        const int r = ComRxCount(port) == 0 ? idle() : take(ComGetc(port));
        if (r >= 0) return r;
        if (r == XM_TAKE_CAN) {
            if (ComLineStatus(port) == 0 && ++cans == 2) return XM_CAN;
        } else if (r == XM_TAKE_OTHER) {
            cans = 0;
        }
        if (XmNotify(XM_EV_POLL, 0) != 0) return XM_CAN;
    }
    return 0;
}

// Sender: waits for the receiver's answer (540 ticks in state Start, else 180). Returns
// NAK, ACK, CAN (two CANs, or the callback asked to stop), "C" (Start only), XM_REPLY_GONE
// (End only) or 0.
uint8_t XmWaitReply(XmSendState state);

// Receiver: sends `answer`, then waits (36 ticks after an accepted EOT, else 180) for SOH,
// EOT or CAN; returns one of them, XM_HDR_DAMAGED, XM_HDR_EOT_REFUSED, or 0 after the
// time-out. Other bytes are passed over, and so is an EOT among them (it may be the last
// byte of a frame whose SOH was lost); after an accepted EOT CANs are passed over too.
int XmWaitHeader(uint8_t answer, int eotFlag);
// Receiver, after an accepted EOT: goes on with the last header wait when an SOH turned out
// to be text: no answer, the same deadline, and the line no longer quiet.
int XmWaitHeaderOn(int eotFlag);
// Receiver: 1 once `count` characters are waiting, 0 when a gap of 36 ticks passes first.
int XmWaitBytes(uint16_t count);
// Receiver: throws input away until 18 ticks pass with nothing arriving, polling the
// callback meanwhile. Returns 1 to stop the transfer: a poll asked to stop (after the error
// event XM_ERR_CANCELED), or the line did not fall silent within XM_TICKS_PURGE_LIMIT and
// the callback stopped at that error (XM_ERR_TIMEOUT); else 0.
int XmPurge();
