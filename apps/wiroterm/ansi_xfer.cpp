// wiroterm ANSI escape sequences and the file-transfer screens (PgUp, PgDn).
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "apps/wiroterm/wiroterm.h"
#include "platform/console.h"
#include "serial/com.h"
#include "xfer/xmodem.h"

namespace con = pc::con;

int16_t savedX = 1;
int16_t savedY = 1;
int16_t errorAllowance = 10;

namespace {

constexpr int16_t ERROR_ALLOWANCE = 10;

[[maybe_unused]] const bool resets = pc::resetWithMachine([] {
    savedX = 1;
    savedY = 1;
    errorAllowance = ERROR_ALLOWANCE;
});
constexpr int16_t PARAM_MAX = INT16_MAX;  // a larger number is taken as this
constexpr uint8_t KEY_ESC_CHAR = 27;

// Attribute bits.
constexpr uint8_t ATTR_FG_MASK = 0x07;
constexpr uint8_t ATTR_BRIGHT = 0x08;
constexpr uint8_t ATTR_BG_MASK = 0x70;
constexpr uint8_t ATTR_BLINK = 0x80;
constexpr uint8_t ATTR_FG_RED_BLUE = 0x05;  // ANSI red is bit 0, PC red is bit 2
constexpr uint8_t ATTR_BG_RED_BLUE = 0x50;
constexpr uint8_t ATTR_REVERSE = 0x77;

// Parameters of "m" (select graphic rendition).
constexpr int SGR_RESET = 0;
constexpr int SGR_BRIGHT = 1;
constexpr int SGR_NORMAL_INTENSITY = 2;
constexpr int SGR_ITALIC = 3;     // not shown: plain
constexpr int SGR_UNDERLINE = 4;  // not shown: plain
constexpr int SGR_BLINK = 5;
constexpr int SGR_RAPID_BLINK = 6;
constexpr int SGR_REVERSE = 7;
constexpr int SGR_FOREGROUND = 30;  // 30-37
constexpr int SGR_BACKGROUND = 40;  // 40-47
constexpr int SGR_COLOURS = 8;

const char* const RESULT_MESSAGES[] = {
    "\r\ntransfer successful",  // XM_OK
    "\r\nfile error",           // XM_FILE_ERROR
    "\r\ntransfer canceled",    // XM_CANCELED
    "\r\nmemory error",         // XM_MEMORY_ERROR
    // XM_END_UNCONFIRMED: every block went over and was acknowledged, but the receiver left
    // without answering the end.
    "\r\nfile sent, end not acknowledged",
};
constexpr const char* NO_PORT_FOR_TRANSFER = "\r\nno serial port open";

const char* const ERROR_NAMES[] = {
    "OVER RUN", "BAD BLOCK", "BAD BLOCK CHECK", "TIME OUT", "TRANSFER CANCELED",
};

void TakeCursor() {
    cursorX = static_cast<int16_t>(con::cursorColumn());
    cursorY = static_cast<int16_t>(con::cursorRow());
}

// The next byte of an escape sequence; received NULs are skipped. While the line is quiet,
// typed keys go to the line as characters (they are no commands inside a sequence). After
// ANSI_SILENCE_TICKS of line silence the sequence is given up: returns false.
bool NextSequenceByte(uint8_t& out) {
    uint32_t lastHeard = ComTicks();
    for (;;) {
        if (ComRxCount(comPort) != 0) {
            const uint8_t c = ComGetc(comPort);
            lastHeard = ComTicks();
            if (c != 0) {
                out = c;
                return true;
            }
            continue;
        }
        if (con::keyWaiting()) {
            const uint16_t key = con::readKey();
            ComPutc(comPort, static_cast<uint8_t>(key & 0xFF));
        }
        if (ComTicks() - lastHeard >= ANSI_SILENCE_TICKS) return false;
    }
}

// The ANSI colour numbers have red in bit 0 and blue in bit 2, the PC attribute the other way
// round: exchanges the two bits of each colour where exactly one is set (the mapping is its
// own inverse).
uint8_t ExchangeRedBlue(uint8_t attr) {
    for (const uint8_t pair : {ATTR_FG_RED_BLUE, ATTR_BG_RED_BLUE}) {
        const uint8_t bits = attr & pair;
        if (bits != 0 && bits != pair) attr ^= pair;
    }
    return attr;
}

// "m": the parameters apply in ANSI colour order, so the attribute is turned into that order
// first and back afterwards; a colour set by an earlier sequence thus keeps its meaning.
void SetAttributes(const int16_t* params, int count) {
    uint8_t attr = ExchangeRedBlue(textAttr);
    for (int i = 0; i < count; ++i) {
        const int p = params[i];
        if (p >= SGR_FOREGROUND && p < SGR_FOREGROUND + SGR_COLOURS) {
            attr = static_cast<uint8_t>((attr & ~ATTR_FG_MASK) | (p - SGR_FOREGROUND));
        } else if (p >= SGR_BACKGROUND && p < SGR_BACKGROUND + SGR_COLOURS) {
            attr = static_cast<uint8_t>((attr & ~ATTR_BG_MASK) | ((p - SGR_BACKGROUND) << 4));
        } else {
            switch (p) {
                case SGR_RESET:
                case SGR_ITALIC:
                case SGR_UNDERLINE:
                    attr = PLAIN_ATTR;
                    break;
                case SGR_BRIGHT:
                    attr |= ATTR_BRIGHT;
                    break;
                case SGR_NORMAL_INTENSITY:
                    attr &= static_cast<uint8_t>(~ATTR_BRIGHT);
                    break;
                case SGR_BLINK:
                case SGR_RAPID_BLINK:
                    attr |= ATTR_BLINK;
                    break;
                case SGR_REVERSE:
                    attr ^= ATTR_REVERSE;
                    break;
                default:
                    break;
            }
        }
    }
    textAttr = ExchangeRedBlue(attr);
    con::setAttribute(textAttr);
}

int16_t Clamp(int value, int low, int high) {
    return static_cast<int16_t>(value < low ? low : value > high ? high : value);
}

void ClearRowsDown() {
    const int row = con::cursorRow();
    con::setWindow(1, row, TERM_COLUMNS, TERM_ROWS);
    con::clearWindow();
    con::setWindow(1, 1, TERM_COLUMNS, TERM_ROWS);
    con::moveTo(cursorX, cursorY);
}

// Runs one transfer screen: prompt, file name, transfer, result message.
using Transfer = uint16_t (*)(ComPort*, const char*, XmCallback);
void TransferScreen(const char* prompt, Transfer transfer) {
    if (comPort == nullptr) {
        // Nothing to transfer over: no name is asked for and no file is touched.
        con::putText(NO_PORT_FOR_TRANSFER);
        con::putText("\r\n");
        TakeCursor();
        return;
    }
    con::putText("\r\n");
    TakeCursor();
    con::putText(prompt);
    char name[81];
    con::readLine(name, 80);
    const uint16_t result = transfer(comPort, name, XferProgress);
    con::clearToLineEnd();
    if (result < sizeof RESULT_MESSAGES / sizeof RESULT_MESSAGES[0]) {
        con::putText(RESULT_MESSAGES[result]);
    }
    con::putText("\r\n");
    TakeCursor();
}

}  // namespace

void AnsiSequence() {
    uint8_t c;
    if (!NextSequenceByte(c)) return;
    if (c != '[') {
        con::moveTo(cursorX, cursorY);
        con::putChar(CH_ESC);
        con::putChar(c);
        TakeCursor();
        return;
    }

    int16_t params[ANSI_MAX_PARAMS] = {};
    int count = 0;
    // The number is built as its digits come, so any count of digits fits; one larger than
    // PARAM_MAX counts as PARAM_MAX.
    int32_t value = 0;
    for (;;) {
        if (!NextSequenceByte(c)) return;
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value > PARAM_MAX) value = PARAM_MAX;
            continue;
        }
        // Parameters past the tenth are read and dropped.
        if (count < ANSI_MAX_PARAMS) params[count++] = static_cast<int16_t>(value);
        value = 0;
        if (c != ';') break;
    }

    const int p1 = params[0];
    const int p2 = count >= 2 ? params[1] : 0;
    switch (c) {
        case 'A':
            cursorY = Clamp(cursorY - p1, 1, INT16_MAX);
            break;
        case 'B':
            cursorY = Clamp(cursorY + p1, INT16_MIN, TERM_ROWS);
            break;
        case 'C':
            cursorX = Clamp(cursorX + p1, INT16_MIN, TERM_COLUMNS);
            break;
        case 'D':
            cursorX = Clamp(cursorX - p1, 1, INT16_MAX);
            break;
        case 'H':
        case 'F':
            cursorY = static_cast<int16_t>(p1 ? p1 : 1);
            cursorX = static_cast<int16_t>(p2 ? p2 : 1);
            break;
        case 'J':
            if (p1 == 2) {
                con::clearWindow();
                cursorX = 1;
                cursorY = 1;
            } else {
                ClearRowsDown();
            }
            break;
        case 'K':
            con::clearToLineEnd();
            break;
        case 's':
            savedX = cursorX;
            savedY = cursorY;
            break;
        case 'u':
            cursorX = savedX;
            cursorY = savedY;
            break;
        case 'm':
            SetAttributes(params, count);
            break;
        default:
            break;  // other final bytes end the sequence without effect
    }
}

void SendFile() {
    TransferScreen("File name > ", XmSend);
}

void ReceiveFile() {
    TransferScreen("File name for your computer > ", XmReceive);
}

int XferProgress(int event, uint16_t arg) {
    char text[64];
    switch (event) {
        case XM_EV_START:
            con::putText("\r\nWaiting...");
            break;
        case XM_EV_CHECK:
            std::snprintf(text, sizeof text, "\r\nblock check:%s\r\n", arg ? "CRC" : "CHECKSUM");
            con::putText(text);
            break;
        case XM_EV_BLOCK:
            if (errorAllowance < ERROR_ALLOWANCE) {
                errorAllowance = ERROR_ALLOWANCE;
                // The block line starts on a new row below the error lines. Through the
                // terminal area, so that at its bottom row the area scrolls: a line break on
                // standard output would move to the status row and the next text would come
                // back over the last error line.
                con::putText("\r\n");
            }
            std::snprintf(text, sizeof text, "\rblock:%u bytes: %lu", static_cast<unsigned>(arg),
                          static_cast<unsigned long>(static_cast<uint32_t>(arg) * 128u));
            con::putText(text);
            break;
        case XM_EV_EOT:
            con::putText("\r\nEOT");
            break;
        case XM_EV_ERROR: {
            const unsigned code = arg >> 12;
            const char* name = "UNKNOWN";
            if (arg & COM_LS_OVERRUN) {
                name = ERROR_NAMES[0];
            } else if (code < sizeof ERROR_NAMES / sizeof ERROR_NAMES[0]) {
                name = ERROR_NAMES[code];
            }
            std::snprintf(text, sizeof text, "\r\nERROR:%s", name);
            con::putText(text);
            // The eleventh error since the allowance was last set, and every one after it
            // until a block sets it again, cancels.
            if (errorAllowance <= 0) return 1;
            --errorAllowance;
            break;
        }
        default:
            break;  // XM_EV_POLL, XM_EV_END
    }
    if (con::charWaiting()) {
        if (con::readChar() == KEY_ESC_CHAR) return 1;
    }
    return 0;
}
