// Character and block I/O: buffered and polled sending, taking received characters, flushes,
// receive ring replacement and transmit hold.
#include <algorithm>
#include <cstring>

#include "serial/com.h"
#include "serial/com_internal.h"

using namespace com;

namespace {

bool polledPath(const ComPort* p) {
    return (p->flags & COM_ST_DIRECT) || !p->txStart;
}

void noteTxOverflow(ComPort* p) {
    pc::disable();
    p->overflow = static_cast<uint8_t>(p->overflow | COM_OVF_TX);
    pc::enable();
}

// One character by polling: false when a gating line is off or an XOFF has been received.
// The wait for the holding register has no time-out: it empties at the line rate.
bool putPolled(ComPort* p, uint8_t c) {
    const uint16_t base = p->base;
    for (;;) {
        pc::enable();
        const uint8_t gates = p->flags & FLOW_GATES;
        if (gates) {
            const uint8_t status = pc::inb(base + MSR);
            p->modemBits = static_cast<uint8_t>(p->modemBits | status);
            if (gates & ~status) return false;
        }
        if (p->flags & COM_ST_XOFF_RECEIVED) return false;
        pc::disable();
        flagsClear(p, COM_ST_FLOW_WRITTEN);
        pc::enable();
        uint8_t lsr;
        do {
            lsr = pc::inb(base + LSR);
            p->lineErrors = static_cast<uint8_t>(p->lineErrors | lsr);
        } while (!(lsr & LSR_THRE));
        pc::disable();
        // The handler may have put a flow character into the holding register meanwhile.
        if (p->flags & COM_ST_FLOW_WRITTEN) continue;
        pc::outb(base + THR, c);
        pc::enable();
        return true;
    }
}

// Copies up to `count` bytes into the transmit ring while there is room: in stretches up to
// the ring's end or to the byte that stays free before the handler's place, which is looked
// at again for each stretch.
uint16_t queueBuffered(ComPort* p, const uint8_t* data, std::size_t count) {
    uint8_t* const start = p->txStart;
    uint8_t* const end = p->txEnd;
    uint8_t* put = p->txPut;
    std::size_t copied = 0;
    bool overflowed = false;
    while (copied < count) {
        const uint8_t* const take = p->txTake;
        const std::size_t room = take > put ? static_cast<std::size_t>(take - put - 1)
                                            : static_cast<std::size_t>(end - put) - (take == start);
        if (room == 0) {
            overflowed = true;
            break;
        }
        const std::size_t n = std::min(room, count - copied);
        std::memcpy(put, data + copied, n);
        copied += n;
        put += n;
        if (put == end) put = start;
    }
    pc::disable();
    if (overflowed) p->overflow = static_cast<uint8_t>(p->overflow | COM_OVF_TX);
    p->txPut = put;
    ierSet(p->base, IER_TX);
    pc::enable();
    // No more than the ring holds (fewer than 65536 characters).
    return static_cast<uint16_t>(copied);
}

}  // namespace

int ComPutc(ComPort* handle, uint8_t c) {
    if (!checkHandle(handle)) return 0;
    ComPort* p = handle;
    if (polledPath(p)) return putPolled(p, c) ? 1 : 0;
    uint8_t* const put = p->txPut;
    uint8_t* const after = ringNext(put, p->txStart, p->txEnd);
    if (after == p->txTake) {
        noteTxOverflow(p);
        return 0;
    }
    *put = c;
    p->txPut = after;
    ierSetGuarded(p->base, IER_TX);
    return 1;
}

uint16_t ComPuts(ComPort* handle, const char* s) {
    if (!checkHandle(handle) || !s) return 0;
    ComPort* p = handle;
    if (polledPath(p)) {
        uint16_t written = 0;
        while (*s && putPolled(p, static_cast<uint8_t>(*s))) {
            ++s;
            ++written;
        }
        return written;
    }
    return queueBuffered(p, reinterpret_cast<const uint8_t*>(s), std::strlen(s));
}

uint16_t ComWrite(ComPort* handle, const uint8_t* buffer, uint16_t count) {
    if (!checkHandle(handle)) return 0;
    ComPort* p = handle;
    if (!buffer) count = 0;
    if (polledPath(p)) {
        uint16_t written = 0;
        while (written < count && putPolled(p, buffer[written])) ++written;
        return written;
    }
    return queueBuffered(p, buffer, count);
}

uint8_t ComGetc(ComPort* handle) {
    if (!checkHandle(handle)) return 0;
    ComPort* p = handle;
    if (p->flags) rxFlowRelease(p);
    uint8_t* const take = p->rxTake;
    if (take == p->rxPut) return 0;
    const uint8_t c = *take;
    p->rxTake = ringNext(take, p->rxStart, p->rxEnd);
    return c;
}

uint16_t ComRead(ComPort* handle, uint8_t* buffer, uint16_t count) {
    if (!checkHandle(handle)) return 0;
    ComPort* p = handle;
    if (!buffer) count = 0;
    uint8_t* const put = p->rxPut;
    uint8_t* const start = p->rxStart;
    uint8_t* const end = p->rxEnd;
    uint8_t* take = p->rxTake;
    uint16_t copied = 0;
    // In stretches: up to the ring's end, then from its start.
    while (copied < count && take != put) {
        const uint8_t* const stop = put > take ? put : end;
        const auto n = static_cast<uint16_t>(std::min<std::ptrdiff_t>(stop - take, count - copied));
        std::memcpy(buffer + copied, take, n);
        copied = static_cast<uint16_t>(copied + n);
        take += n;
        if (take == end) take = start;
    }
    p->rxTake = take;
    if (p->flags) rxFlowRelease(p);
    return copied;
}

uint16_t ComRxCount(ComPort* handle) {
    if (!checkHandle(handle)) return 0;
    return rxWaiting(handle);
}

void ComFlushRx(ComPort* handle) {
    if (!checkHandle(handle)) return;
    ComPort* p = handle;
    const bool fifo = isFifoUart(p->uartType);
    const auto command = static_cast<uint8_t>((p->uartType & COM_UART_TRIGGER) | FCR_RX_RESET);
    pc::disable();
    p->rxTake = p->rxStart;
    p->rxPut = p->rxStart;
    if (fifo) pc::outb(p->base + FCR, command);
    // Reading until the line status shows no data also empties a FIFO that identification
    // left on without using it (the 16550's): the reset above is sent to FIFO UARTs only.
    // What the discarded characters' line status says goes with them.
    unsigned reads = 0;
    do {
        pc::inb(p->base + RBR);
    } while ((pc::inb(p->base + LSR) & LSR_DR) && ++reads < FLUSH_READS_MAX);
    pc::enable();
    if (p->flags) rxFlowRelease(p);
}

void ComFlushTx(ComPort* handle) {
    if (!checkHandle(handle)) return;
    ComPort* p = handle;
    const bool fifo = isFifoUart(p->uartType);
    const auto command = static_cast<uint8_t>((p->uartType & COM_UART_TRIGGER) | FCR_TX_RESET);
    pc::disable();
    p->txTake = p->txStart;
    p->txPut = p->txStart;
    if (fifo) pc::outb(p->base + FCR, command);
    pc::enable();
}

uint16_t ComSetRxBuffer(ComPort* handle, uint16_t size) {
    if (!checkHandle(handle)) return 0;
    ComPort* p = handle;
    pc::disable();
    ierClear(p->base, IER_RX);
    pc::enable();
    const auto oldBytes = static_cast<uint16_t>(p->rxStart ? p->rxEnd - p->rxStart : 0);
    if (p->rxStart) ringFree(p->rxStart, p->rxTake, p->rxPut, p->rxEnd);
    if (size == 0) return 0;
    if (ringCreate(size, p->rxStart, p->rxTake, p->rxPut, p->rxEnd)) {
        ierSetGuarded(p->base, IER_RX);
        return size;
    }
    if (oldBytes == 0) return 0;
    const auto oldSize = static_cast<uint16_t>(oldBytes - 1);
    if (ringCreate(oldSize, p->rxStart, p->rxTake, p->rxPut, p->rxEnd)) {
        ierSetGuarded(p->base, IER_RX);
        return oldSize;
    }
    return 0;
}

uint8_t ComTxHold(ComPort* handle, uint8_t mode) {
    if (!checkHandle(handle)) return 0;
    ComPort* p = handle;
    pc::disable();
    const uint16_t flags = p->flags;
    const bool wasHeld = flags & COM_ST_TX_HOLD;
    const bool wasDirect = flags & COM_ST_DIRECT;
    if (!(mode & COM_TX_RELEASE)) {
        uint16_t set = COM_ST_TX_HOLD;
        if (mode & COM_TX_DIRECT) set |= COM_ST_DIRECT;
        flagsSet(p, set);
    } else {
        flagsClear(p, COM_ST_TX_HOLD | COM_ST_DIRECT);
        ierSet(p->base, IER_TX);
    }
    pc::enable();
    if (!wasHeld) return COM_TX_RELEASE;
    return wasDirect ? COM_TX_DIRECT : COM_TX_HOLD;
}
