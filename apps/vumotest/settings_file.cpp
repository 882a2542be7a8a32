// "vumotest.ini": the 18 field values as 16-bit words, low byte first, in reverse field order
// (field 17 first, field 0 last), 36 bytes without header or check value.
#include <cstdio>

#include "apps/vumotest/vumotest.h"

namespace {

// The value a word that the file does not hold in full reads as.
constexpr uint16_t MISSING_WORD = 0xFFFF;

}  // namespace

void LoadSettings() {
    std::FILE* file = std::fopen(SETTINGS_FILE, "rb");
    if (!file) return;  // no file (or not readable): the defaults stand
    // From the first word the file does not hold whole, every field reads as 65535; bytes
    // after the 36th are never read.
    bool missing = false;
    for (int field = FIELD_COUNT - 1; field >= 0; --field) {
        if (!missing) {
            const int low = std::fgetc(file);
            const int high = low == EOF ? EOF : std::fgetc(file);
            missing = high == EOF;
            if (!missing) {
                fields[field].value = static_cast<uint16_t>(low | (high << 8));
                continue;
            }
        }
        fields[field].value = MISSING_WORD;
    }
    std::fclose(file);
}

void SaveSettings() {
    std::FILE* file = std::fopen(SETTINGS_FILE, "wb");
    if (!file) return;  // not writable: the file is not updated, and nothing is said
    uint8_t bytes[SETTINGS_BYTES];
    int n = 0;
    for (int field = FIELD_COUNT - 1; field >= 0; --field) {
        bytes[n++] = static_cast<uint8_t>(fields[field].value & 0xFF);
        bytes[n++] = static_cast<uint8_t>(fields[field].value >> 8);
    }
    std::fwrite(bytes, 1, sizeof bytes, file);
    std::fclose(file);
}
