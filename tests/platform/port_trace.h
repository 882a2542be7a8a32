// What a program saw of a UART, access by access: each port read with its value and virtual
// time and each edge of the interrupt line, for tests that run one program over two ways of
// delivering characters and compare what it saw (PrintTo: gtest's way to show one).
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/devices/uart_8250.h"

namespace pc::test {

struct Access {
    Nanos at;
    uint32_t what;  // port, or an interrupt line edge (IRQ_EDGE | which)
    uint8_t value;
    friend bool operator==(const Access&, const Access&) = default;
};

inline void PrintTo(const Access& a, std::ostream* os) {
    *os << a.at << ":" << std::hex << a.what << "=" << int(a.value) << std::dec;
}

constexpr uint32_t IRQ_EDGE = 0x10000;

// Puts each edge of `uart`'s interrupt line into `trace` as IRQ_EDGE | `which`, on its way to
// the board.
inline void traceIrq(Uart8250& uart, std::vector<Access>& trace, uint32_t which = 0) {
    uart.onIrq = [&trace, &uart, which, board = uart.onIrq](bool level) {
        trace.push_back({uart.clock().now(), IRQ_EDGE | which, static_cast<uint8_t>(level)});
        board(level);
    };
}

}  // namespace pc::test
