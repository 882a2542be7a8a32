// XMODEM file transfer over an open serial port: 128-byte blocks, checksum or CRC-16 block
// check, CAN to cancel. One transfer runs at a time and blocks its caller until it ends; the
// caller follows it and can stop it through the callback.
//
// Both transfers prepare the port before they start (8 data bits, no parity, one stop bit,
// no flow control, direct transmission, a receive buffer of at least 256 characters for a
// receive and 64 for a send, old input thrown away) and give it back afterwards exactly as
// it was (line format, flow control, transmit mode, receive buffer size), with its transmit
// buffer empty and whatever was received but not taken thrown away.
//
// Where this implementation chooses, and why (the choices keep the user's data safe):
//
//  - Results. `XM_OK` means every block the sender had was delivered and acknowledged, and,
//    on the receiving side, written and flushed to the operating system. `XM_FILE_ERROR` is
//    returned without any event when the file does not open; it is also the result, after
//    the usual events and the cancel sequence, when the file fails while the transfer runs:
//    a read error while sending (the receiver is told to stop instead of getting a short
//    file), or a failed write, seek or flush while receiving (a full disk): the transfer is
//    canceled and the incomplete file removed, as for any canceled receive. A failed close
//    at the end of a receive also turns `XM_OK` into `XM_FILE_ERROR` (the file is not put
//    in place).
//  - `XM_MEMORY_ERROR`: the receive buffer is enlarged before anything else of the port is
//    changed, and only after the heap has shown that it has the block (the driver drops the
//    old buffer's content when it replaces it), so when it cannot be the port is left as it
//    was, with what waited in its receive buffer.
//  - At the end the transmit buffer is emptied before transmission is given back, so nothing
//    that waited in it from before the transfer goes out afterwards; a port whose transmission
//    was held is held again without direct transmission (holding alone cannot clear it).
//  - A callback result other than 0 counts as 1.
//  - `XmDefaultCallback` stops at its tenth error or EOT counted since the start or the last
//    good block, and keeps answering "stop" once it has reached that count (it does not run
//    on into 16-bit wrap-around when a transfer goes on after an EOT that it asked to stop).
//  - Sender, end not confirmed: a receiver that acknowledged every block may leave before
//    its answer to the EOT reaches the line (a program on a pty that writes its last ACK and
//    exits). While it waits for that answer the sender watches the modem inputs (CTS, DSR,
//    DCD) that it saw on, at the start or with any answer of the receiver (a receiver started
//    after the sender, on a pty, turns them on only then); when all of them have gone off it
//    stops at once with `XM_END_UNCONFIRMED`, without the cancel sequence (nobody is there to
//    hear it), instead of repeating EOT until the callback cancels. A port whose inputs were
//    never seen on gives no such sign and waits as before.
//  - Sender: an ACK or NAK that had already arrived when a frame (or EOT) had been sent can
//    not answer it (the receiver answers only what it has wholly received); it is a reply to
//    something earlier that crossed on the line, and is ignored. CANs among them still count.
//  - Receiver, block numbered 0 before any block was written: refused as an unexpected
//    number (`XM_ERR_BAD_BLOCK`, then NAK). Nothing written means there is no block to
//    repeat, and writing it at offset 0 could put a stray frame in front of the file.
//  - Receiver, time-out while waiting for a block: the error event, then NAK (not the last
//    answer again): an ACK sent again could be taken by the sender as the answer to a block
//    that never arrived, and the block would be lost.
//  - Receiver, EOT: an EOT counts only when it is the first byte after the receiver's answer
//    and no frame starts right behind it. Among other bytes a 0x04 is passed over with them:
//    it may be the last byte of a frame whose SOH was lost (its check ending in 0x04, the
//    sender silent after it, waiting for the answer); the wait then ends in a time-out and
//    NAK, and the sender repeats the block. An EOT followed at once by the number and
//    complement of a block this receiver takes (its SOH damaged into the EOT), or by an SOH
//    with them (a noise byte in front of a frame), is a damaged frame (`XM_ERR_BAD_BLOCK`,
//    discarding, NAK). Anything else that follows it, until the line is silent for two clock
//    ticks and two character times, is text that a sender writes after its end (a shell
//    prompt in the EOT's own burst) and does not stop the EOT. While the last frame stands
//    refused (after a bad block, until a good one) an EOT is answered with NAK, and the EOT
//    that the sender repeats on that NAK is taken: a sender that missed the refusal, or whose
//    EOT arrived as a false SOH, repeats its EOT, while a single noise byte 0x04 never ends a
//    file early. An EOT after the NAK that asks for checksum mode (an empty file) or after a
//    time-out is taken.
//  - Receiver, after an accepted EOT every block is in, and what follows never costs the
//    file. An SOH takes the EOT back only when a frame follows it (the number and complement
//    of a block this receiver takes): the EOT was a noise byte and the sender goes on; if no
//    block check had been agreed yet (the EOT came before any block), the frame is the first
//    block, in CRC mode, the check this receiver asked for. An SOH followed by anything else
//    (a menu line starting with Ctrl-A) is text. An EOT is the sender's repeat (it missed the
//    ACK) and is acknowledged again. Every other byte, CANs included, is text (a shell prompt,
//    a menu, "NO CARRIER"), passed over without an answer, and the wait ends on time. Only a
//    stop asked by the callback still cancels there.
//  - Receiver, discarding after a bad frame: the callback is polled as in the other waits (a
//    stop cancels, after the error event `XM_ERR_CANCELED`), and a line that does not fall
//    silent within 5 s (91 ticks) ends the discarding as one more error, `XM_ERR_TIMEOUT`,
//    followed by NAK as usual. A far end that never stops talking cannot hold the receiver.
//  - Receiver, the file position of a block is counted apart from the 16-bit block count,
//    so files past 65535 blocks (8 MiB) are written in place (the count in the events wraps).
//  - Quiet mode applies for divisors 1 to 11 (19200 bit/s and faster); a divisor of 0 (the
//    UART's 65536, the slowest rate) is not fast.
//  - `ComTicks` never falls back: if the BIOS values fall back under it (the midnight flag
//    cleared by a program or DOS while a wait runs, or the clock set back), the result goes
//    on from the last value it returned, so a running wait ends on time.
//  - The file name is opened exactly as given, with the C library (no shell, no expansion).
//  - A receive never destroys a file it did not replace: it writes a new file beside the
//    target (".NAME.rxN" in the same directory, created exclusively, with the mode any new
//    file gets) and renames it over the target only when the transfer succeeded. A canceled
//    or failed receive leaves an existing file as it was and nothing new behind. A name that
//    is a symbolic link has the file it leads to replaced, never the link. A target that
//    exists and is not a plain file (a device, a pipe) cannot be replaced and is written
//    directly; nothing is removed from it afterwards. A directory the user may not create
//    files in cannot receive (`XM_FILE_ERROR`), even where the target file itself is writable.
//  - A port handle the driver does not know cannot have its receive buffer set up: the result
//    is `XM_MEMORY_ERROR`, without events and without touching any file.
#pragma once

#include <cstdint>

#include "serial/com.h"

// Progress and cancel callback: (event, arg) -> 0 to go on, 1 to stop.
using XmCallback = int (*)(int event, uint16_t arg);

// Events.
constexpr int XM_EV_POLL = 0;   // every turn of a wait for an answer / a block start
constexpr int XM_EV_START = 1;  // after the preparation, before anything is sent or awaited
constexpr int XM_EV_CHECK = 2;  // arg 1 = CRC, 0 = checksum, once agreed
constexpr int XM_EV_BLOCK = 3;  // arg = block count (sender: acknowledged; receiver: written)
constexpr int XM_EV_EOT = 4;    // sender: EOT sent; receiver: EOT accepted; 1 = finished
constexpr int XM_EV_END = 5;    // always last, after the port is restored and the file closed
constexpr int XM_EV_ERROR = 6;  // arg: error code in bits 12-15, line status in bits 0-11

// Error codes, found in bits 12-15 of an `XM_EV_ERROR` argument.
constexpr uint16_t XM_ERR_BAD_BLOCK = 1;  // NAK (sender); incomplete, malformed or unexpected
constexpr uint16_t XM_ERR_BAD_CHECK = 2;  // checksum or CRC wrong (receiver)
constexpr uint16_t XM_ERR_TIMEOUT = 3;    // no answer / no block in time
constexpr uint16_t XM_ERR_CANCELED = 4;   // two CANs, or the callback stopped a wait
constexpr int XM_ERR_SHIFT = 12;          // position of the code in the argument

// Results of XmSend and XmReceive.
constexpr uint16_t XM_OK = 0;
constexpr uint16_t XM_FILE_ERROR = 1;
constexpr uint16_t XM_CANCELED = 2;
constexpr uint16_t XM_MEMORY_ERROR = 3;
// XmSend only: every block was acknowledged, but the EOT was not: the receiver left (the
// modem inputs seen on during the transfer all went off) while the sender waited for its
// answer. The file most likely arrived whole; the end was not confirmed.
constexpr uint16_t XM_END_UNCONFIRMED = 4;

// Sends the file `name` over `port`; `callback` may be null (XmDefaultCallback is used).
// Returns XM_OK, XM_FILE_ERROR, XM_CANCELED, XM_MEMORY_ERROR or XM_END_UNCONFIRMED.
uint16_t XmSend(ComPort* port, const char* name, XmCallback callback);
// Receives a file over `port` into `name`, which it replaces only when the transfer succeeds
// (see above).
uint16_t XmReceive(ComPort* port, const char* name, XmCallback callback);

// The callback used when the caller gives none: gives up at the tenth error or EOT since the
// start or the last good block. Its counter lives across transfers.
int XmDefaultCallback(int event, uint16_t arg);

// The two block checks over `length` bytes. XmChecksum: the 16-bit sum of the bytes (XMODEM
// sends its low byte). XmCrc16: CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection,
// no final exclusive-or) with its bytes exchanged, so that stored little-endian the word is
// the two CRC bytes in transmission order, high byte first. Both are 0 for length 0.
uint16_t XmChecksum(const uint8_t* data, uint16_t length);
uint16_t XmCrc16(const uint8_t* data, uint16_t length);

// The BIOS clock tick count (about 18.2 a second), corrected over midnight: it keeps rising.
uint32_t ComTicks();
