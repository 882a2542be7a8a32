// wiroterm: the terminal test program of the Wirox serial library. A full-screen terminal on
// one serial port: rows 1-24 are the terminal area, row 25 the status line. It keeps its seven
// settings in "wiroterm.ini", sends Hayes modem commands from Alt keys, shows ANSI escape
// sequences and sends and receives files with XMODEM (PgUp, PgDn).
//
// The program's routines live in the library target wiroterm_core so that a test can run the
// whole program on a headless machine; wiroterm_entry.cpp only brings up the machine and calls
// WirotermMain().
#pragma once

#include <cstdint>

#include "serial/com.h"

// The seven setting bytes, in file order: "wiroterm.ini" holds exactly these bytes.
struct TermSettings {
    uint8_t portIndex;    // 0-3, index into portTable
    uint8_t baudIndex;    // 0-8, index into divisorTable
    uint8_t formatIndex;  // 0-1, index into formatTable
    uint8_t ansiMode;     // 0 = "TTY" (bytes shown unchanged), 1 = "ANSI"
    uint8_t flowIndex;    // 0-3, index into flowTable
    uint8_t addLf;        // 1 = a line feed is added after each displayed carriage return
    uint8_t localEcho;    // 1 = typed characters are also shown
};
static_assert(sizeof(TermSettings) == 7);

// Option tables: the value handed to the driver and the name shown on the status line.
struct PortOption {
    const char* name;
    uint16_t port;  // port word of ComOpen: IRQ in bits 12-14, base address below
};
struct DivisorOption {
    const char* name;
    uint16_t divisor;  // 115200 / bit rate
};
struct FormatOption {
    const char* name;
    uint8_t format;  // line control byte
};
struct FlowOption {
    const char* name;
    uint8_t mode;  // mode byte of ComSetFlow
};

constexpr int PORT_COUNT = 4;
constexpr int DIVISOR_COUNT = 9;
constexpr int FORMAT_COUNT = 2;
constexpr int FLOW_COUNT = 4;

extern const PortOption portTable[PORT_COUNT];
extern const DivisorOption divisorTable[DIVISOR_COUNT];
extern const FormatOption formatTable[FORMAT_COUNT];
extern const FlowOption flowTable[FLOW_COUNT];
extern const char* const modeNames[2];      // "TTY", "ANSI"
extern const char* const lineFeedNames[2];  // "  ", "LF"

// Ring sizes and the receive flow threshold every port is opened with.
constexpr uint16_t TERM_RX_SIZE = 4096;
constexpr uint16_t TERM_TX_SIZE = 4096;
constexpr uint16_t TERM_FLOW_THRESHOLD = 3072;

// Screen layout and attributes.
constexpr int TERM_ROWS = 24;  // terminal area: rows 1-24
constexpr int TERM_COLUMNS = 80;
constexpr int STATUS_ROW = 25;
constexpr uint8_t STATUS_ATTR = 0x71;  // blue on light grey
constexpr uint8_t PLAIN_ATTR = 0x07;   // light grey on black

// Key codes of the key table (all with character code 0).
constexpr uint16_t KEY_ALT_A = 0x1E00;
constexpr uint16_t KEY_ALT_B = 0x3000;
constexpr uint16_t KEY_ALT_C = 0x2E00;
constexpr uint16_t KEY_ALT_D = 0x2000;
constexpr uint16_t KEY_ALT_E = 0x1200;
constexpr uint16_t KEY_ALT_G = 0x2200;
constexpr uint16_t KEY_ALT_H = 0x2300;
constexpr uint16_t KEY_ALT_I = 0x1700;
constexpr uint16_t KEY_ALT_M = 0x3200;
constexpr uint16_t KEY_ALT_N = 0x3100;
constexpr uint16_t KEY_ALT_R = 0x1300;
constexpr uint16_t KEY_ALT_X = 0x2D00;
constexpr uint16_t KEY_PGUP = 0x4900;
constexpr uint16_t KEY_PGDN = 0x5100;

constexpr uint8_t CH_BS = 0x08;
constexpr uint8_t CH_LF = 0x0A;
constexpr uint8_t CH_CR = 0x0D;
constexpr uint8_t CH_ESC = 0x1B;

// --- Program state (one instance each).
extern TermSettings termSettings;
extern ComPort* comPort;      // null when no port could be opened
extern int16_t cursorX;       // 1-80 (may stand outside after a cursor sequence)
extern int16_t cursorY;       // 1-24 (likewise)
extern uint8_t textAttr;      // attribute of the terminal area
extern uint8_t dtrOn;         // DTR as last set by Alt+R; 1 after start-up
extern ComConfig portConfig;  // carries the settings across a port change (Alt+C)

// --- Start-up, main loop and exit.
// Runs the program: TermStart(), then the main loop, until TermExit(); returns the program's
// exit status.
int WirotermRun();
void TermStart();
// One pass of the main loop: at most one key or one received character.
void TermPass();
// Alt+X: saves the settings, closes the port, clears the screen, writes the title box to
// standard output and ends the program with exit status 0. It does not return: it unwinds to
// WirotermRun() (pc::exitProgram), which returns the status to the program's entry, so
// that the host side is released in order.
[[noreturn]] void TermExit();
// Acts on one key whose character code is 0 (the key table); other codes do nothing.
void TermKeyCommand(uint16_t key);
// Alt+C: closes the port and opens the next one of portTable that opens, with the old
// port's settings.
void ChangePort();
// Shows one byte at the terminal cursor.
void ShowChar(uint8_t ch);

// --- Settings file and status line.
constexpr const char* SETTINGS_FILE = "wiroterm.ini";
void LoadSettings();
void SaveSettings();
void DrawStatusLine();
void ShowStatus();
void ShowLineErrors();
void ShowModemLines();
// Values last shown by ShowLineErrors() and ShowModemLines().
extern uint16_t lastLineStatus;
extern uint16_t lastModemStatus;

// --- ANSI display and transfer screens.
void AnsiSequence();
void SendFile();
void ReceiveFile();
int XferProgress(int event, uint16_t arg);
extern int16_t errorAllowance;
extern int16_t savedX;
extern int16_t savedY;

// Line silence after which an unfinished escape sequence is given up, in BIOS ticks
// (about two seconds).
constexpr uint32_t ANSI_SILENCE_TICKS = 36;
// Parameters kept per sequence; the rest are read and dropped.
constexpr int ANSI_MAX_PARAMS = 10;
