// xmodem_peer: a small program for the real-peer tests. It runs on a machine configured like
// every program (the arguments after "--" are the machine's), opens COM1 at 115200 bit/s
// with the serial driver and sends or receives one file with XmSend or XmReceive.
//
//   xmodem_peer send FILE [checksum] [eot-twice] -- [--config FILE] [--set key=value]...
//   xmodem_peer receive FILE -- [machine]
//
// "checksum": act as a sender that only knows checksums. It ignores everything on the line
// until the receiver, having given up on "C", asks with NAK; the transfer itself then starts
// on the receiver's next NAK (XmSend throws away what came before it).
// "eot-twice": the callback ends a send as finished when it has sent EOT a second time (the
// first went unanswered). For a receiver whose last ACK may never arrive: lrzsz's rx flushes
// its output as it exits, which on a pty can throw that ACK away.
//
// Standard error gets one line per event except polls and blocks (only a block taken again
// is told), and the block count at the end. Exit status: 10 + the transfer's result (10 ok, 11 file
// error, 12 canceled, 13 memory error, 14 end not acknowledged); 2 a bad machine configuration; 4
// COM1 did not open; 5 no NAK came (checksum); 6 bad arguments.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/machine_setup.h"
#include "platform/pc.h"
#include "serial/com.h"
#include "xfer/transfer.h"
#include "xfer/xmodem.h"

namespace {

constexpr uint16_t COM1 = 0x43F8;
constexpr uint16_t DIVISOR_115200 = 1;
constexpr uint16_t RX_RING = 4096;
constexpr uint32_t NAK_WAIT_TICKS = 120 * 18;

bool sending = false;
bool checksumOnly = false;
bool eotTwice = false;
int eotsSent = 0;
std::string fileName;
uint16_t lastBlock = 0;

int report(int event, uint16_t arg) {
    switch (event) {
        case XM_EV_POLL:
            break;
        case XM_EV_BLOCK:
            if (arg == lastBlock) std::fprintf(stderr, "xmodem_peer: block %u again\n", arg);
            lastBlock = arg;
            break;
        case XM_EV_CHECK:
            std::fprintf(stderr, "xmodem_peer: check %s\n", arg ? "CRC" : "checksum");
            break;
        case XM_EV_ERROR:
            std::fprintf(stderr, "xmodem_peer: error code %u status 0x%03X after block %u\n",
                         arg >> 12, arg & 0xFFF, lastBlock);
            break;
        case XM_EV_EOT:
            std::fprintf(stderr, "xmodem_peer: EOT\n");
            if (sending && eotTwice && ++eotsSent == 2) {
                std::fprintf(stderr, "xmodem_peer: finished at the second EOT\n");
                return 1;
            }
            break;
        case XM_EV_END:
            std::fprintf(stderr, "xmodem_peer: end after block %u\n", lastBlock);
            break;
        default:
            break;
    }
    return XmDefaultCallback(event, arg);
}

// Ignores the line until a NAK comes.
bool waitForNak(ComPort* port) {
    const uint32_t until = ComTicks() + NAK_WAIT_TICKS;
    while (!XmReached(ComTicks(), until)) {
        if (ComRxCount(port) != 0 && ComGetc(port) == XM_NAK) return true;
    }
    return false;
}

int run() {
    ComPort* port = ComOpen(COM1, DIVISOR_115200, 0x03, RX_RING, 0);
    if (port == nullptr) return 4;
    int status = 0;
    if (sending) {
        if (checksumOnly && !waitForNak(port)) {
            status = 5;
        } else {
            status = 10 + XmSend(port, fileName.c_str(), report);
        }
    } else {
        status = 10 + XmReceive(port, fileName.c_str(), report);
    }
    ComClose(port);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    int split = 1;
    while (split < argc && std::strcmp(argv[split], "--") != 0) ++split;
    if (split < 3 || split == argc) {
        std::fprintf(stderr,
                     "usage: xmodem_peer send|receive FILE [checksum] [eot-twice] -- [machine]\n");
        return 6;
    }
    const std::string mode = argv[1];
    if (mode != "send" && mode != "receive") return 6;
    sending = mode == "send";
    fileName = argv[2];
    for (int i = 3; i < split; ++i) {
        if (!sending) return 6;
        if (std::strcmp(argv[i], "checksum") == 0) {
            checksumOnly = true;
        } else if (std::strcmp(argv[i], "eot-twice") == 0) {
            eotTwice = true;
        } else {
            return 6;
        }
    }
    std::vector<char*> machineArgs{argv[0]};
    for (int i = split + 1; i < argc; ++i) machineArgs.push_back(argv[i]);
    return pc::host::runProgram(static_cast<int>(machineArgs.size()), machineArgs.data(), run);
}
