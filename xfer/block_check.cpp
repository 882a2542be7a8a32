// The two block checks of a transfer frame. Both are pure functions over a byte buffer.
#include <array>

#include "xfer/xmodem.h"

namespace {

// CRC-16 with polynomial 0x1021 (x^16 + x^12 + x^5 + 1), most significant bit first. Entry i
// is the register after byte i, placed in the top 8 bits, has been shifted through 8 steps.
// The table is computed by the compiler and lands in read-only storage: nothing is computed
// when the program starts.
constexpr uint16_t CRC_POLY = 0x1021;

constexpr std::array<uint16_t, 256> makeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t reg = static_cast<uint16_t>(i << 8);
        for (int step = 0; step < 8; ++step) {
            reg = (reg & 0x8000) ? static_cast<uint16_t>((reg << 1) ^ CRC_POLY)
                                 : static_cast<uint16_t>(reg << 1);
        }
        table[i] = reg;
    }
    return table;
}

constexpr std::array<uint16_t, 256> CRC_TABLE = makeCrcTable();
static_assert(sizeof(CRC_TABLE) == 512);
static_assert(CRC_TABLE[0] == 0x0000 && CRC_TABLE[1] == 0x1021 && CRC_TABLE[2] == 0x2042 &&
              CRC_TABLE[255] == 0x1EF0);

// One step of the augmented (message-shifting) form: the byte shifted out at the top picks
// the table entry, the new byte enters at the bottom.
constexpr uint16_t crcStep(uint16_t crc, uint8_t b) {
    return static_cast<uint16_t>(((crc << 8) | b) ^ CRC_TABLE[crc >> 8]);
}

}  // namespace

uint16_t XmChecksum(const uint8_t* data, uint16_t length) {
    uint16_t sum = 0;
    for (uint16_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + data[i]);
    return sum;
}

uint16_t XmCrc16(const uint8_t* data, uint16_t length) {
    if (length == 0) return 0;
    uint16_t crc = 0;
    for (uint16_t i = 0; i < length; ++i) crc = crcStep(crc, data[i]);
    // Two zero bytes push the last data byte through the register: what is left is the CRC.
    crc = crcStep(crc, 0);
    crc = crcStep(crc, 0);
    // High byte first in memory: the word holds the two bytes in transmission order.
    return static_cast<uint16_t>((crc >> 8) | (crc << 8));
}
