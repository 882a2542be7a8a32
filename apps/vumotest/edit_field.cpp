// vumotest's field editing: showing a field, moving between fields, the edit text and the
// typing rules.
#include <cstdio>
#include <cstring>

#include "apps/vumotest/vumotest.h"
#include "platform/console.h"
#include "platform/pc.h"

namespace con = pc::con;

namespace {

// The field's value in its format and width; a value wider than the field is written in
// full.
void FormatField(const EditField& f, char* out, std::size_t size) {
    if (IsSigned(f)) {
        std::snprintf(out, size, FIELD_SIGNED, f.width,
                      static_cast<int>(static_cast<int16_t>(f.value)));
    } else {
        std::snprintf(out, size, FIELD_UNSIGNED, f.width, static_cast<unsigned>(f.value));
    }
}

int EditLength() {
    return static_cast<int>(std::strlen(editText));
}

// Redraws the edit text from the cursor to its end (in the attribute of the moment).
void RedrawFromCursor() {
    const EditField& f = fields[currentField];
    if (cursorOffset >= EditLength()) return;
    con::moveTo(f.column + cursorOffset, f.row);
    con::putText(editText + cursorOffset);
}

}  // namespace

bool IsSigned(const EditField& field) {
    return std::strcmp(field.format, FIELD_SIGNED) == 0;
}

bool InsertMode() {
    return (pc::peekb(pc::BDA_SEG, pc::BDA_KBD_FLAGS) & pc::KBD_FLAG_INSERT) != 0;
}

void ShowField(int number, bool editing) {
    const EditField& f = fields[number];
    char text[EDIT_TEXT_SIZE];
    FormatField(f, text, sizeof text);
    con::moveTo(f.column, f.row);
    con::setAttribute(editing ? ATTR_EDITING : ATTR_VALUE);
    con::putText(text);
    con::setAttribute(ATTR_EDITING);
    con::moveTo(f.column, f.row);
    editColumn = f.column;
    editRow = f.row;
}

void MakeEditText() {
    FormatField(fields[currentField], editText, sizeof editText);
}

void GoToField(int number) {
    // The current field's value is already up to date: every edit stores it at once.
    ShowField(currentField, false);
    currentField = number;
    MakeEditText();
    ShowField(currentField, true);
    cursorOffset = 0;
}

uint16_t EditTextValue() {
    const char* p = editText;
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    // Kept in 16 bits as it is built, so any run of digits reads as its value modulo 65536.
    uint16_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = static_cast<uint16_t>(value * 10 + (*p - '0'));
    return negative ? static_cast<uint16_t>(-value) : value;
}

void DeleteAtCursor() {
    const int length = EditLength();
    if (cursorOffset >= length) return;
    std::memmove(editText + cursorOffset, editText + cursorOffset + 1,
                 static_cast<std::size_t>(length - cursorOffset - 1));
    editText[length - 1] = ' ';
    RedrawFromCursor();
    fields[currentField].value = EditTextValue();
}

void TypeChar(char ch) {
    const EditField& f = fields[currentField];
    const int length = EditLength();
    // Over the blanks just before the cursor, so that digits typed right of blanks join the
    // last character that is not one.
    while (cursorOffset > 0 && editText[cursorOffset - 1] == ' ') --cursorOffset;
    if (cursorOffset >= length) return;  // an empty edit text: nothing to type into
    if (InsertMode()) {
        std::memmove(editText + cursorOffset + 1, editText + cursorOffset,
                     static_cast<std::size_t>(length - cursorOffset - 1));
    }
    editText[cursorOffset] = ch;
    if (cursorOffset + 1 < length && editText[cursorOffset + 1] == ' ') {
        for (int i = cursorOffset + 2; i < length; ++i) editText[i] = ' ';
    }
    fields[currentField].value = EditTextValue();
    RedrawFromCursor();
    if (cursorOffset < f.width - 1) ++cursorOffset;
}
