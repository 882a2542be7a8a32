// BIOS key codes of the US keyboard layout.
#include <array>
#include <cctype>

#include "platform/console.h"

namespace pc::con {

namespace {

// Scan code of the key that gives each ASCII character 0x20-0x7E (shifted or not).
constexpr std::array<uint8_t, 95> PRINTABLE_SCAN = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03,                                            // @
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23,  // A-H
    0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19,  // I-P
    0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D,  // Q-X
    0x15, 0x2C,                                      // Y Z
    0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,              // [ \ ] ^ _ `
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23,  // a-h
    0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19,  // i-p
    0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D,  // q-x
    0x15, 0x2C,                                      // y z
    0x1A, 0x2B, 0x1B, 0x29};                         // { | } ~

constexpr uint16_t code(uint8_t scan, uint8_t ch) {
    return static_cast<uint16_t>(scan << 8 | ch);
}

}  // namespace

uint16_t altKey(char letter) {
    const int c = std::toupper(static_cast<unsigned char>(letter));
    if (c < 'A' || c > 'Z') return 0;
    return code(PRINTABLE_SCAN[c - 0x20], 0);
}

uint16_t charKey(uint8_t ch) {
    switch (ch) {
        case 0x0D:
            return KEY_ENTER;
        case 0x1B:
            return KEY_ESC;
        case 0x09:
            return KEY_TAB;
        case 0x08:
            return KEY_BACKSPACE;
        case 0x0A:
            return code(0x1C, 0x0A);  // Ctrl-Enter
        case 0x7F:
            return code(0x0E, 0x7F);  // Ctrl-Backspace
        default:
            break;
    }
    if (ch >= 0x01 && ch <= 0x1A)
        return code(PRINTABLE_SCAN['A' + ch - 1 - 0x20], ch);  // Ctrl-letter
    switch (ch) {
        case 0x00:
            return code(0x03, 0x00);  // Ctrl-2 (Ctrl-@)
        case 0x1C:
            return code(0x2B, 0x1C);  // Ctrl-backslash
        case 0x1D:
            return code(0x1B, 0x1D);  // Ctrl-]
        case 0x1E:
            return code(0x07, 0x1E);  // Ctrl-6
        case 0x1F:
            return code(0x0C, 0x1F);  // Ctrl-minus
        default:
            break;
    }
    if (ch >= 0x20 && ch < 0x7F) return code(PRINTABLE_SCAN[ch - 0x20], ch);
    return code(0, ch);  // typed as Alt + digits on the numeric pad
}

}  // namespace pc::con
