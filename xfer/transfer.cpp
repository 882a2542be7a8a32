// What both transfers share: preparing the port and restoring it, the cancel sequence, the
// default callback; and where a received file is written.
#include "xfer/transfer.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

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

// Symbolic links followed: a received file replaces the file a link leads to, never the
// link. Empty when there are too many links (a loop).
std::filesystem::path followLinks(std::filesystem::path path) {
    constexpr int XM_LINKS_MAX = 40;
    for (int i = 0; i < XM_LINKS_MAX; ++i) {
        std::error_code err;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, err))) return path;
        std::filesystem::path to = std::filesystem::read_symlink(path, err);
        if (err) return {};
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return {};
}

// Opens the file a receive writes: a new file beside the target (opened exclusively, so it is
// never one that exists, and with the mode any new file gets), or the target itself when it
// exists and is not a plain file (a device, a pipe), as such a target cannot be replaced.
std::FILE* openReceiveFile(const char* name) {
    constexpr int XM_TEMP_TRIES = 100;
    const std::filesystem::path target = followLinks(name);
    if (target.empty()) return nullptr;
    std::error_code err;
    const auto status = std::filesystem::status(target, err);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return std::fopen(name, "wb");
    }
    const std::string base = target.filename().string();
    for (int i = 0; i < XM_TEMP_TRIES; ++i) {
        const std::filesystem::path temp =
            target.parent_path() / ("." + base + ".rx" + std::to_string(i));
        if (std::FILE* file = std::fopen(temp.string().c_str(), "wbx")) {
            xmState.target = target.string();
            xmState.temp = temp.string();
            return file;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// Whether the heap has a block for a ring of `size` characters. The driver frees the old ring
// before it asks for the new one, so a failed enlargement would lose what waits in the old
// ring; asking first leaves the port wholly as it was when the memory is not there.
bool ringAvailable(uint16_t size) {
    void* block = pc::memAlloc(static_cast<std::size_t>(size) + 1);
    pc::memFree(block);
    return block != nullptr;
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
    xmState.eotRefused = false;
    xmState.expected = 1;
    xmState.anyWritten = false;
    xmState.blocksWritten = 0;
    xmState.target.clear();
    xmState.temp.clear();
    if (name == nullptr || name[0] == '\0') return XM_FILE_ERROR;
    // A port the driver does not know: no file is touched for it.
    if (!checkHandle(port)) return XM_MEMORY_ERROR;
    // Exactly the path the user gave: the C library opens it, nothing interprets it.
    std::FILE* file = receiving ? openReceiveFile(name) : std::fopen(name, "rb");
    if (file == nullptr) return XM_FILE_ERROR;
    xmState.file = file;

    xmState.saved = ComConfig{};
    ComGetConfig(port, &xmState.saved);
    // The receive ring first: when it cannot be had, nothing else of the port has been
    // changed, so there is nothing to undo (changing the flow mode and back would forget an
    // XOFF state, and holding transmission could not be undone exactly).
    if (xmState.saved.rxSize < needed &&
        !(ringAvailable(needed) && ComSetRxBuffer(port, needed) == needed)) {
        std::fclose(file);
        xmState.file = nullptr;
        XmKeepReceived(false);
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

bool XmKeepReceived(bool keep) {
    if (xmState.temp.empty()) return true;
    std::error_code err;
    bool kept = false;
    if (keep) {
        std::filesystem::rename(xmState.temp, xmState.target, err);
        kept = !err;
    }
    if (!kept) std::filesystem::remove(xmState.temp, err);
    xmState.temp.clear();
    return kept || !keep;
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
