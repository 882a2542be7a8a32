// "vumotest.ini": the 18 field values as 16-bit words, low byte first, in reverse field order
// (field 17 first, field 0 last), 36 bytes without header or check value.
#include <cstdio>
#include <string>

#include "apps/common/whole_file.h"
#include "apps/vumotest/vumotest.h"

namespace {

// The value a word that the file does not hold in full reads as.
constexpr uint16_t MISSING_WORD = 0xFFFF;

}  // namespace

void LoadSettings() {
    std::FILE* file = std::fopen(SETTINGS_FILE, "rb");
    if (!file) return;  // no file: the defaults stand
    // Bytes after the 36th are never read.
    uint8_t bytes[SETTINGS_BYTES];
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
    const bool unreadable = std::ferror(file) != 0;
    std::fclose(file);
    // A file that opens but cannot be read (a directory of that name, an I/O error) is an
    // unreadable file, which means the defaults, not an empty one.
    if (unreadable) return;
    // From the first word the file does not hold whole, every field reads as 65535.
    for (int word = 0; word < FIELD_COUNT; ++word) {
        const std::size_t at = 2 * static_cast<std::size_t>(word);
        fields[FIELD_COUNT - 1 - word].value =
            at + 2 <= got ? static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)) : MISSING_WORD;
    }
}

// A save that cannot be made (a full disk, a file size limit) leaves the file of the last run
// as it was, never a short one that would load as 65535 in every field.
void SaveSettings() {
    uint8_t bytes[SETTINGS_BYTES];
    int n = 0;
    for (int field = FIELD_COUNT - 1; field >= 0; --field) {
        bytes[n++] = static_cast<uint8_t>(fields[field].value & 0xFF);
        bytes[n++] = static_cast<uint8_t>(fields[field].value >> 8);
    }
    // Not writable: the file is not updated, and nothing is said.
    SaveWholeFile(SETTINGS_FILE, bytes, sizeof bytes);
}
