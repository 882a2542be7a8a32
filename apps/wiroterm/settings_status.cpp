// wiroterm settings file ("wiroterm.ini") and the status line in row 25.
#include <cstdio>
#include <cstring>

#include "apps/common/whole_file.h"
#include "apps/wiroterm/wiroterm.h"
#include "platform/console.h"
#include "serial/com.h"

namespace con = pc::con;

uint16_t lastLineStatus = 0;
uint16_t lastModemStatus = 1;  // no status word is 1, so the first real one is drawn

namespace {

[[maybe_unused]] const bool resets = pc::resetWithMachine([] {
    lastLineStatus = 0;
    lastModemStatus = 1;
});

// Status line columns.
constexpr int ERROR_COLUMN = 41;
struct ModemDigit {
    int column;
    uint16_t bit;  // bit of the ComModemStatus word
};
constexpr ModemDigit MODEM_DIGITS[] = {
    {60, COM_MS_CTS},
    {66, COM_MS_DSR},
    {72, COM_MS_RI},
    {78, COM_MS_DCD},
};

// Line errors in the order they are looked for; the first one set is shown.
struct LineErrorName {
    uint16_t bit;  // bit of the ComLineStatus word
    const char* name;
};
constexpr LineErrorName LINE_ERROR_NAMES[] = {
    {COM_LS_BREAK, "break detect "},
    {COM_LS_FRAMING, "frame error  "},
    {COM_LS_PARITY, "parity error "},
    {COM_LS_OVERRUN, "overrun      "},
    {COM_LS_RX_OVERFLOW, "rx overflow "},  // one short: column 53 keeps what was
                                           // there
    {COM_LS_TX_OVERFLOW, "tx overflow  "},
};
constexpr const char* NO_ERRORS = "no errors    ";

// The largest value each setting byte may hold; a byte above it from the file is replaced by
// its default.
constexpr uint8_t SETTING_LIMITS[sizeof(TermSettings)] = {
    PORT_COUNT - 1, DIVISOR_COUNT - 1, FORMAT_COUNT - 1, 1, FLOW_COUNT - 1, 1, 1,
};

uint8_t* SettingBytes(TermSettings& s) {
    return reinterpret_cast<uint8_t*>(&s);
}

// Back to the terminal area: its attribute, its window, its cursor.
void BackToTerminal() {
    con::setAttribute(textAttr);
    con::setWindow(1, 1, TERM_COLUMNS, TERM_ROWS);
    con::moveTo(cursorX, cursorY);
}

void StatusRow() {
    con::setWindow(1, STATUS_ROW, TERM_COLUMNS, STATUS_ROW);
    con::setAttribute(STATUS_ATTR);
}

// The names of the six settings shown on the status line, in the order they are shown.
struct SettingNames {
    const char* port;
    const char* speed;
    const char* format;
    const char* mode;
    const char* flow;
    const char* lineFeed;
};
SettingNames CurrentNames() {
    return {portTable[termSettings.portIndex].name,     divisorTable[termSettings.baudIndex].name,
            formatTable[termSettings.formatIndex].name, modeNames[termSettings.ansiMode],
            flowTable[termSettings.flowIndex].name,     lineFeedNames[termSettings.addLf]};
}

}  // namespace

void LoadSettings() {
    std::FILE* file = std::fopen(SETTINGS_FILE, "rb");
    if (!file) return;
    uint8_t defaults[sizeof(TermSettings)];
    std::memcpy(defaults, &termSettings, sizeof defaults);
    uint8_t* bytes = SettingBytes(termSettings);
    for (std::size_t i = 0; i < sizeof(TermSettings); ++i) {
        const int c = std::fgetc(file);
        if (c == EOF) break;  // a short file sets only the leading fields
        const uint8_t value = static_cast<uint8_t>(c);
        bytes[i] = value <= SETTING_LIMITS[i] ? value : defaults[i];
    }
    std::fclose(file);
}

// A save that cannot be made (a full disk, a file size limit) leaves the file of the last run
// as it was, never a short one that would load as partly default settings.
void SaveSettings() {
    SaveWholeFile(SETTINGS_FILE, &termSettings, sizeof(TermSettings));
}

void DrawStatusLine() {
    const SettingNames n = CurrentNames();
    char line[96];
    std::snprintf(
        line, sizeof line,
        " %4s \xB3%5s %s \xB3 %-4s \xB3 %-4s \xB3 %2s \xB3 %s\xB3 CTS=  DSR=   RI=  DCD=  ", n.port,
        n.speed, n.format, n.mode, n.flow, n.lineFeed, NO_ERRORS);
    con::putText(line);
}

void ShowStatus() {
    StatusRow();
    const SettingNames n = CurrentNames();
    char line[64];
    std::snprintf(line, sizeof line, " %4s \xB3%5s %s \xB3 %-4s \xB3 %-4s \xB3 %s \xB3", n.port,
                  n.speed, n.format, n.mode, n.flow, n.lineFeed);
    con::putText(line);
    BackToTerminal();
}

void ShowLineErrors() {
    const uint16_t status = ComLineStatus(comPort);
    if (status == lastLineStatus) return;
    lastLineStatus = status;
    const char* name = NO_ERRORS;
    for (const LineErrorName& e : LINE_ERROR_NAMES) {
        if (status & e.bit) {
            name = e.name;
            break;
        }
    }
    StatusRow();
    con::moveTo(ERROR_COLUMN, 1);
    con::putText(name);
    BackToTerminal();
}

void ShowModemLines() {
    const uint16_t status = ComModemStatus(comPort);
    if (status == lastModemStatus) return;
    lastModemStatus = status;
    StatusRow();
    for (const ModemDigit& d : MODEM_DIGITS) {
        con::moveTo(d.column, 1);
        con::putChar((status & d.bit) ? '1' : '0');
    }
    BackToTerminal();
}
