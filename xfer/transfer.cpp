// What both transfers share: preparing the port and restoring it, the cancel sequence, the
// default callback.
#include "xfer/transfer.h"

XmTransfer xmState;

namespace {

// Format and flow of the line during a transfer: 8 data bits, no parity, 1 stop bit; none.
constexpr uint8_t XM_LINE_FORMAT = 0x03;
// ComTxHold mode: hold the transmit buffer and write every character straight to the UART.
constexpr uint8_t XM_TX_DIRECT = COM_TX_DIRECT;
constexpr int XM_CANCEL_COUNT = 10;

// The default callback's allowance: errors and EOTs since the start or the last good block.
constexpr int16_t XM_DEFAULT_ALLOWANCE = 10;
int16_t defaultAllowance = XM_DEFAULT_ALLOWANCE;

// A transfer cut off with its machine (a test's time limit) leaves its file open: it is
// closed, as DOS closes a program's files when it ends.
[[maybe_unused]] const bool resets = pc::resetWithMachine([] {
    if (xmState.file) std::fclose(xmState.file);
    xmState = XmTransfer{};
    defaultAllowance = XM_DEFAULT_ALLOWANCE;
});

// Sends `c` and waits for the next clock tick after it.
void sendAndWaitTick(uint8_t c) {
    ComPutc(xmState.port, c);
    const uint32_t until = ComTicks() + 1;
    while (!XmReached(ComTicks(), until)) {
    }
}

// Puts back the transmit mode that ComTxHold(port, direct) returned at the start. Holding
// never clears direct transmission, so a port that was held without it is released first
// (with its ring empty, nothing leaves) and then held again.
void restoreTxMode(ComPort* port, uint8_t saved) {
    if (saved == COM_TX_HOLD) ComTxHold(port, COM_TX_RELEASE);
    ComTxHold(port, saved);
}

}  // namespace

int XmNotify(int event, uint16_t arg) {
    return xmState.callback(event, arg) != 0 ? 1 : 0;
}

uint16_t XmBegin(const char* name, int receiving) {
    ComPort* const port = xmState.port;
    const uint16_t needed = receiving ? XM_RX_NEEDED_RECEIVE : XM_RX_NEEDED_SEND;

    xmState.file = nullptr;
    xmState.closeFailed = false;
    xmState.staleReplies = 0;
    xmState.refused = false;
    if (name == nullptr || name[0] == '\0') return XM_FILE_ERROR;
    // Exactly the path the user gave: the C library opens it, nothing interprets it.
    std::FILE* file = std::fopen(name, receiving ? "wb" : "rb");
    if (file == nullptr) return XM_FILE_ERROR;
    xmState.file = file;

    xmState.saved = ComConfig{};
    ComGetConfig(port, &xmState.saved);
    // The receive ring first: when it cannot be had, nothing else of the port has been
    // changed, so there is nothing to undo (changing the flow mode and back would forget an
    // XOFF state, and holding transmission could not be undone exactly).
    if (xmState.saved.rxSize < needed && ComSetRxBuffer(port, needed) != needed) {
        std::fclose(file);
        xmState.file = nullptr;
        return XM_MEMORY_ERROR;
    }
    xmState.savedTxMode = ComTxHold(port, XM_TX_DIRECT);
    ComSetFormat(port, XM_LINE_FORMAT);
    ComSetFlow(port, 0, 0);
    ComLineStatus(port);  // forget the errors seen so far
    ComFlushRx(port);     // and the characters
    return XM_OK;
}

void XmFinish() {
    ComPort* const port = xmState.port;
    // The ring is emptied before transmission is given back, not after: what waited in it
    // from before the transfer must not leave behind the transfer's last byte.
    ComFlushTx(port);
    restoreTxMode(port, xmState.savedTxMode);
    ComSetFormat(port, xmState.saved.format);
    ComSetFlow(port, xmState.saved.flow, xmState.saved.threshold);
    // Always, also when the size is unchanged: what was received and not taken is dropped.
    ComSetRxBuffer(port, xmState.saved.rxSize);
    if (xmState.file != nullptr) {
        if (std::fclose(xmState.file) != 0) xmState.closeFailed = true;
        xmState.file = nullptr;
    }
}

void XmSendCancel() {
    for (int i = 0; i < XM_CANCEL_COUNT; ++i) sendAndWaitTick(XM_CAN);
    // The backspaces erase the CANs on a terminal at the other end.
    for (int i = 0; i < XM_CANCEL_COUNT; ++i) sendAndWaitTick(XM_BS);
}

int XmDefaultCallback(int event, uint16_t /*arg*/) {
    switch (event) {
        case XM_EV_START:
        case XM_EV_BLOCK:
            defaultAllowance = XM_DEFAULT_ALLOWANCE;
            return 0;
        case XM_EV_EOT:
        case XM_EV_ERROR:
            // Stays at 0 once there: a transfer that goes on after an EOT it asked to end
            // must still be stopped by the next error.
            if (defaultAllowance > 0) --defaultAllowance;
            return defaultAllowance == 0 ? 1 : 0;
        default:
            return 0;
    }
}
