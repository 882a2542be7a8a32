// vumotest: the test program of the Vumo sound library. One full text screen shows every call
// of the library with its arguments as numeric fields that are edited in place; F1-F10 make
// the calls with the values the fields hold at that moment, and the status area shows the
// queue length (SndLen), the time base, the hold state and SndMs of the value in its field.
// The 18 field values are kept in "vumotest.ini" from one run to the next.
//
// The program's routines live in the library target vumotest_core so that a test can run the
// whole program on a headless machine; vumotest_entry.cpp only brings up the machine and calls
// VumotestRun().
#pragma once

#include <cstdint>

#include "sound/vumo.h"

// One editable number on the screen.
struct EditField {
    // The value as stored; the slide step (field 5) holds a signed number in two's complement.
    uint16_t value;
    // FIELD_UNSIGNED or FIELD_SIGNED, always given the width and the value.
    const char* format;
    int row;     // screen row of the first character, 1-based
    int column;  // screen column of the first character, 1-based
    int next;    // field reached by the forward movement keys
    int previous;
    int width;  // columns the field occupies (a wider value is shown in full all the same)
};

constexpr const char* FIELD_UNSIGNED = "%*u";
constexpr const char* FIELD_SIGNED = "%*d";
// True for the field shown with FIELD_SIGNED (the slide step).
bool IsSigned(const EditField& field);

constexpr int FIELD_COUNT = 18;
// The fields' numbers by the argument they hold.
constexpr int FIELD_TONE_FREQ = 0;
constexpr int FIELD_TONE_TICKS = 1;
constexpr int FIELD_PAUSE_TICKS = 2;
constexpr int FIELD_STRING_PASSES = 3;
constexpr int FIELD_SLIDE_FREQ = 4;
constexpr int FIELD_SLIDE_STEP = 5;
constexpr int FIELD_SLIDE_STEPS = 6;
constexpr int FIELD_SLIDE_PASSES = 7;
constexpr int FIELD_TRILL_FREQ1 = 8;
constexpr int FIELD_TRILL_FREQ2 = 9;
constexpr int FIELD_TRILL_TICKS1 = 10;
constexpr int FIELD_TRILL_TICKS2 = 11;
constexpr int FIELD_TRILL_PASSES = 12;
constexpr int FIELD_PULSE_FREQ = 13;
constexpr int FIELD_PULSE_ON = 14;
constexpr int FIELD_PULSE_OFF = 15;
constexpr int FIELD_PULSE_PASSES = 16;
constexpr int FIELD_MS = 17;

// The form as it starts without a settings file.
extern const EditField defaultFields[FIELD_COUNT];

// The note table F3 plays: one octave of a major scale, 12 ticks a note.
constexpr int SCALE_NOTES = 8;
extern const SndNote scale[SCALE_NOTES];

// Queue size and time base given to SndOpen at start-up.
constexpr uint16_t QUEUE_BYTES = 1023;  // the library rounds it down to 1020
constexpr uint8_t START_TIME_BASE = 3;

// The words shown for time bases 0-3, and for the hold state 0 and 1.
extern const char* const timeBaseWords[4];
extern const char* const holdWords[2];

// Screen attributes.
constexpr uint8_t ATTR_FORM = 0x71;        // blue on light grey: the screen and the call lines
constexpr uint8_t ATTR_VALUE = 0x7E;       // yellow on light grey: field values, status values
constexpr uint8_t ATTR_EDITING = 0x0E;     // yellow on black: the field being edited
constexpr uint8_t ATTR_FRAME = 0x78;       // dark grey on light grey
constexpr uint8_t ATTR_TITLE = 0x74;       // red on light grey: the three box titles
constexpr uint8_t ATTR_TITLE_LINE = 0x30;  // black on cyan: row 25
constexpr uint8_t ATTR_EXIT = 0x07;        // light grey on black: the screen left at exit

// Where the status values stand.
constexpr int QUEUE_COLUMN = 72, QUEUE_ROW = 3;   // SndLen()
constexpr int TBASE_COLUMN = 72, TBASE_ROW = 12;  // the time base word
constexpr int HOLD_COLUMN = 71, HOLD_ROW = 15;    // "ON " / "OFF"
constexpr int MS_COLUMN = 30, MS_ROW = 21;        // the result of SndMs

// The library's name and version, on row 25 and in the line written at exit.
constexpr const char* TITLE_TEXT = "Vumo v1.0  PC speaker sound effects library";

// --- Program state (one instance each; VumoStart sets every one).
extern EditField fields[FIELD_COUNT];
extern int currentField;  // 0-17
extern int cursorOffset;  // 0 to width - 1 of the current field
// The current field's text as shown (room for 17 characters and the terminating NUL).
constexpr int EDIT_TEXT_SIZE = 18;
extern char editText[EDIT_TEXT_SIZE];
extern int editColumn;  // the editing position on the screen
extern int editRow;
extern uint8_t timeBaseIndex;          // 0-3, starts at 3
extern uint8_t holdState;              // 0 or 1, starts at 0
extern unsigned long lastQueueLength;  // the SndLen value last shown, starts at 1

// --- Start-up, main loop and exit.
// Runs the program: VumoStart(), the main loop until Esc, VumoExit(); returns the exit status.
int VumotestRun();
void VumoStart();
// The main loop from its current state until Esc, then VumoExit(); returns the exit status.
int VumoLoop();
// One pass of the main loop: the SndMs result, the wait for a key with the live queue length
// and the cursor, the key. False when the key was Esc (VumoExit has not run yet).
bool VumoPass();
// Acts on one key by the key table; false for Esc.
bool ActOnKey(uint16_t key);
void VumoExit();

// --- The fields.
// Draws field `number` in its format and width, as being edited or not; the cursor is left at
// its first column, which becomes the editing position.
void ShowField(int number, bool editing);
// Leaves the current field and makes `number` the one being edited.
void GoToField(int number);
// The edit text of the current field from its format, width and value.
void MakeEditText();
// Del: the text after the cursor moves one place left.
void DeleteAtCursor();
// A digit (or "-" in the signed field) typed at the cursor.
void TypeChar(char ch);
// The number the edit text reads as: leading blanks skipped, an optional sign, digits up to
// the first other character, kept in 16 bits.
uint16_t EditTextValue();
// True while the BIOS keyboard flags have Insert mode on.
bool InsertMode();

// --- Settings file.
constexpr const char* SETTINGS_FILE = "vumotest.ini";
constexpr int SETTINGS_BYTES = 2 * FIELD_COUNT;
void LoadSettings();
void SaveSettings();
