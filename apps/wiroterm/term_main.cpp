// wiroterm start-up, main loop, key commands, port change, character display and exit.
#include <cstdio>
#include <cstring>

#include "apps/wiroterm/wiroterm.h"
#include "platform/console.h"
#include "serial/com.h"

namespace con = pc::con;

const PortOption portTable[PORT_COUNT] = {
    {"COM1", 0x43F8},
    {"COM2", 0x32F8},
    {"COM3", 0x53E8},  // IRQ 5, so that COM1 and COM3 can be open together
    {"COM4", 0x32E8},
};

const DivisorOption divisorTable[DIVISOR_COUNT] = {
    {"115k", 1},  {"57600", 2}, {"38400", 3}, {"19200", 6}, {"9600", 12},
    {"4800", 24}, {"2400", 48}, {"1200", 96}, {"300", 384},
};

const FormatOption formatTable[FORMAT_COUNT] = {
    {"8-1-N", 0x03},  // 8 data bits, no parity, 1 stop bit
    {"7-1-E", 0x1A},  // 7 data bits, even parity, 1 stop bit
};

namespace {
constexpr uint8_t FLOW_SOFT = COM_FLOW_RX_XON | COM_FLOW_TX_XON;  // XON/XOFF both ways
constexpr uint8_t FLOW_HARD = COM_FLOW_RTS | COM_FLOW_CTS;        // RTS receive flow, CTS gating
}  // namespace

const FlowOption flowTable[FLOW_COUNT] = {
    {"NONE", 0x00},
    {"SOFT", FLOW_SOFT},              // 0x0C
    {"HARD", FLOW_HARD},              // 0x12
    {"BOTH", FLOW_SOFT | FLOW_HARD},  // 0x1E
};

const char* const modeNames[2] = {"TTY", "ANSI"};
const char* const lineFeedNames[2] = {"  ", "LF"};

// The settings a run starts with before its settings file is read: COM1, 19200 bit/s,
// 8-1-N, ANSI, no flow control, no added line feed, no local echo.
constexpr TermSettings START_SETTINGS = {0, 3, 0, 1, 0, 0, 0};

TermSettings termSettings = START_SETTINGS;
ComPort* comPort = nullptr;
int16_t cursorX = 1;
int16_t cursorY = 1;
uint8_t textAttr = PLAIN_ATTR;
uint8_t dtrOn = 1;
ComConfig portConfig;

namespace {
[[maybe_unused]] const bool resets = pc::resetWithMachine([] {
    termSettings = START_SETTINGS;
    comPort = nullptr;
    cursorX = 1;
    cursorY = 1;
    textAttr = PLAIN_ATTR;
    dtrOn = 1;
    portConfig = ComConfig{};
});
}  // namespace

namespace {

// Modem commands.
constexpr const char* MODEM_RESET = "ATZ\r\n";
constexpr const char* MODEM_DIAL = "ATDT";
constexpr const char* MODEM_ESCAPE = "+++";
constexpr const char* MODEM_HANG_UP = "ATH0\r\n";
constexpr unsigned MODEM_GUARD_MS = 3000;  // silence around "+++" that the modem needs

// Code page 437 box-drawing characters of the title box.
constexpr uint8_t BOX_DOUBLE_DOWN_RIGHT = 0xD5;  // top left
constexpr uint8_t BOX_DOUBLE_HORIZONTAL = 0xCD;
constexpr uint8_t BOX_DOUBLE_DOWN_LEFT = 0xB8;  // top right
constexpr uint8_t BOX_VERTICAL = 0xB3;
constexpr uint8_t BOX_TEE_RIGHT = 0xC3;  // separator left
constexpr uint8_t BOX_HORIZONTAL = 0xC4;
constexpr uint8_t BOX_TEE_LEFT = 0xB4;         // separator right
constexpr uint8_t BOX_DOUBLE_UP_RIGHT = 0xD4;  // bottom left
constexpr uint8_t BOX_DOUBLE_UP_LEFT = 0xBE;   // bottom right
constexpr int BOX_WIDTH = 79;
constexpr int BOX_TEXT_COLUMN = 15;  // where the library's name starts
// The text lines start at BOX_TEXT_COLUMN and end before the right bar (64 characters).
constexpr const char* TITLE_TEXT = "Wirox v2.0  serial communications and XMODEM library";
constexpr const char* TITLE_SECOND_TEXT = "wiroterm terminal: settings saved in wiroterm.ini";

constexpr const char* NO_PORT_MESSAGE = "\r\nno serial port could be opened";

// Puts the console cursor back where the terminal's own cursor is.
void PlaceCursor() {
    con::moveTo(cursorX, cursorY);
}

void TakeCursor() {
    cursorX = static_cast<int16_t>(con::cursorColumn());
    cursorY = static_cast<int16_t>(con::cursorRow());
}

// The settings a port opened from nothing gets: those of the settings record, as at start-up.
void ConfigFromSettings() {
    portConfig.port = portTable[termSettings.portIndex].port;
    portConfig.divisor = divisorTable[termSettings.baudIndex].divisor;
    portConfig.format = formatTable[termSettings.formatIndex].format;
    portConfig.rxSize = TERM_RX_SIZE;
    portConfig.txSize = TERM_TX_SIZE;
    portConfig.flow = flowTable[termSettings.flowIndex].mode;
    portConfig.threshold = TERM_FLOW_THRESHOLD;
}

// One line of the title box: `left`, then `text` from column BOX_TEXT_COLUMN (or `fill` all
// the way), then `right`; BOX_WIDTH characters and a line end.
void WriteBoxLine(uint8_t left, uint8_t fill, uint8_t right, const char* text) {
    char line[BOX_WIDTH + 3];
    int n = 0;
    line[n++] = static_cast<char>(left);
    const int inner = BOX_WIDTH - 2;
    const int textStart = BOX_TEXT_COLUMN - 2;  // 0-based within the inner part
    const int textLength = text ? static_cast<int>(std::strlen(text)) : 0;
    for (int i = 0; i < inner; ++i) {
        const int t = i - textStart;
        if (text && t >= 0 && t < textLength) {
            line[n++] = text[t];
        } else {
            line[n++] = static_cast<char>(fill);
        }
    }
    line[n++] = static_cast<char>(right);
    line[n++] = '\n';
    line[n] = '\0';
    con::stdWrite(line);
}

}  // namespace

void TermStart() {
    LoadSettings();
    con::setWindow(1, 1, TERM_COLUMNS, STATUS_ROW);
    con::setAttribute(PLAIN_ATTR);
    con::clearWindow();
    con::setAttribute(STATUS_ATTR);
    con::moveTo(1, STATUS_ROW);
    DrawStatusLine();
    comPort = ComOpen(portTable[termSettings.portIndex].port,
                      divisorTable[termSettings.baudIndex].divisor,
                      formatTable[termSettings.formatIndex].format, TERM_RX_SIZE, TERM_TX_SIZE);
    ComSetFlow(comPort, flowTable[termSettings.flowIndex].mode, TERM_FLOW_THRESHOLD);
    dtrOn = 1;
    textAttr = PLAIN_ATTR;
    con::setAttribute(textAttr);
    con::setWindow(1, 1, TERM_COLUMNS, TERM_ROWS);
    cursorX = 1;
    cursorY = 1;
}

void TermPass() {
    if (con::keyWaiting()) {
        const uint16_t key = con::readKey();
        const uint8_t code = static_cast<uint8_t>(key & 0xFF);
        if (code != 0) {
            ComPutc(comPort, code);
            if (termSettings.localEcho) ShowChar(code);
            ShowModemLines();
            ShowLineErrors();
        } else {
            TermKeyCommand(key);
        }
        return;
    }
    if (ComRxCount(comPort) != 0) {
        const uint8_t ch = ComGetc(comPort);
        if (ch == CH_ESC && termSettings.ansiMode) {
            AnsiSequence();
            PlaceCursor();
            return;
        }
        ShowChar(ch);
    }
    ShowLineErrors();
    ShowModemLines();
}

int WirotermRun() {
    try {
        TermStart();
        for (;;) TermPass();
    } catch (const pc::ProgramExit& end) {
        return end.status;
    }
}

void TermKeyCommand(uint16_t key) {
    switch (key) {
        case KEY_ALT_A:
            termSettings.ansiMode ^= 1;
            ShowStatus();
            break;
        case KEY_ALT_B:
            termSettings.baudIndex =
                static_cast<uint8_t>((termSettings.baudIndex + 1) % DIVISOR_COUNT);
            ComSetBaud(comPort, divisorTable[termSettings.baudIndex].divisor);
            ShowStatus();
            break;
        case KEY_ALT_C:
            ChangePort();
            break;
        case KEY_ALT_D:
            ComPuts(comPort, MODEM_DIAL);
            break;
        case KEY_ALT_E:
            termSettings.localEcho ^= 1;
            break;
        case KEY_ALT_G:
            ComPuts(comPort, MODEM_ESCAPE);
            con::waitMs(MODEM_GUARD_MS);
            ComPuts(comPort, MODEM_HANG_UP);
            break;
        case KEY_ALT_H:
            termSettings.flowIndex =
                static_cast<uint8_t>((termSettings.flowIndex + 1) % FLOW_COUNT);
            ComSetFlow(comPort, flowTable[termSettings.flowIndex].mode, TERM_FLOW_THRESHOLD);
            ShowStatus();
            break;
        case KEY_ALT_I:
            ComPuts(comPort, MODEM_RESET);
            break;
        case KEY_ALT_M:
            termSettings.formatIndex =
                static_cast<uint8_t>((termSettings.formatIndex + 1) % FORMAT_COUNT);
            ComSetFormat(comPort, formatTable[termSettings.formatIndex].format);
            ShowStatus();
            break;
        case KEY_ALT_N:
            termSettings.addLf ^= 1;
            ShowStatus();
            break;
        case KEY_ALT_R:
            dtrOn ^= 1;
            ComSetModem(comPort, dtrOn, COM_MC_DTR);
            break;
        case KEY_ALT_X:
            TermExit();
        case KEY_PGUP:
            SendFile();
            break;
        case KEY_PGDN:
            ReceiveFile();
            break;
        default:
            break;  // function keys, cursor keys and other Alt keys do nothing
    }
}

void ChangePort() {
    if (comPort) {
        ComGetConfig(comPort, &portConfig);
        ComClose(comPort);
        comPort = nullptr;
    } else {
        // No port is open (none opened at start-up, or none at the last change): the next
        // port gets the settings shown on the status line.
        ConfigFromSettings();
    }
    // Every port is tried once, the one just closed last, so the search always ends.
    const uint8_t startIndex = termSettings.portIndex;
    for (int tried = 0; tried < PORT_COUNT && !comPort; ++tried) {
        termSettings.portIndex = static_cast<uint8_t>((termSettings.portIndex + 1) % PORT_COUNT);
        portConfig.port = portTable[termSettings.portIndex].port;
        comPort = ComOpenCfg(&portConfig);
    }
    if (!comPort) {
        // Back on the port the search started from; the terminal runs on without a port,
        // as after a failed start-up, and a later Alt+C searches again.
        termSettings.portIndex = startIndex;
        PlaceCursor();
        con::putText(NO_PORT_MESSAGE);
        TakeCursor();
    }
    ShowStatus();
}

void ShowChar(uint8_t ch) {
    PlaceCursor();
    con::putChar(ch);
    if (ch == CH_CR && termSettings.addLf) con::putChar(CH_LF);
    // The console only moves back; the blank written through standard output erases the
    // character the cursor is now on.
    if (ch == CH_BS) con::stdWrite(" \b");
    TakeCursor();
}

void TermExit() {
    SaveSettings();
    ComClose(comPort);
    comPort = nullptr;
    con::runCls();
    con::stdWrite("\n");
    WriteBoxLine(BOX_DOUBLE_DOWN_RIGHT, BOX_DOUBLE_HORIZONTAL, BOX_DOUBLE_DOWN_LEFT, nullptr);
    WriteBoxLine(BOX_VERTICAL, ' ', BOX_VERTICAL, TITLE_TEXT);
    WriteBoxLine(BOX_TEE_RIGHT, BOX_HORIZONTAL, BOX_TEE_LEFT, nullptr);
    WriteBoxLine(BOX_VERTICAL, ' ', BOX_VERTICAL, TITLE_SECOND_TEXT);
    WriteBoxLine(BOX_DOUBLE_UP_RIGHT, BOX_DOUBLE_HORIZONTAL, BOX_DOUBLE_UP_LEFT, nullptr);
    pc::exitProgram(0);
}
