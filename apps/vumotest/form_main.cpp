// vumotest start-up (the form and its frame), the main loop with the live status values, the
// key table and the exit.
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/vumotest/vumotest.h"
#include "platform/console.h"
#include "platform/pc.h"

namespace con = pc::con;

const EditField defaultFields[FIELD_COUNT] = {
    // value, format, row, column, next, previous, width
    {100, FIELD_UNSIGNED, 3, 21, 1, 17, 4},                      // F1 SndTone: frequency
    {3, FIELD_UNSIGNED, 3, 27, 2, 0, 3},                         // F1 SndTone: duration
    {23, FIELD_UNSIGNED, 6, 21, 3, 1, 3},                        // F2 SndPause: duration
    {1, FIELD_UNSIGNED, 9, 32, 4, 2, 3},                         // F3 SndString: passes
    {100, FIELD_UNSIGNED, 12, 21, 5, 3, 4},                      // F4 SndSlide: start frequency
    {static_cast<uint16_t>(-3), FIELD_SIGNED, 12, 27, 6, 4, 3},  // F4 SndSlide: step
    {18, FIELD_UNSIGNED, 12, 32, 7, 5, 3},                       // F4 SndSlide: number of steps
    {1, FIELD_UNSIGNED, 12, 37, 8, 6, 3},                        // F4 SndSlide: passes
    {1400, FIELD_UNSIGNED, 15, 21, 9, 7, 4},                     // F5 SndTrill: frequency 1
    {600, FIELD_UNSIGNED, 15, 27, 10, 8, 4},                     // F5 SndTrill: frequency 2
    {1, FIELD_UNSIGNED, 15, 33, 11, 9, 3},                       // F5 SndTrill: duration 1
    {1, FIELD_UNSIGNED, 15, 38, 12, 10, 3},                      // F5 SndTrill: duration 2
    {18, FIELD_UNSIGNED, 15, 43, 13, 11, 3},                     // F5 SndTrill: passes
    {1100, FIELD_UNSIGNED, 18, 21, 14, 12, 4},                   // F6 SndPulse: frequency
    {2, FIELD_UNSIGNED, 18, 27, 15, 13, 3},                      // F6 SndPulse: on duration
    {9, FIELD_UNSIGNED, 18, 32, 16, 14, 3},                      // F6 SndPulse: off duration
    {8, FIELD_UNSIGNED, 18, 37, 17, 15, 3},                      // F6 SndPulse: passes
    {1000, FIELD_UNSIGNED, 21, 21, 0, 16, 5},                    // SndMs: milliseconds
};

const SndNote scale[SCALE_NOTES] = {
    {262, 12}, {294, 12}, {330, 12}, {349, 12}, {392, 12}, {440, 12}, {494, 12}, {524, 12},
};

const char* const timeBaseWords[4] = {"ultra ", " high ", "medium", " low  "};
const char* const holdWords[2] = {"OFF", "ON "};

EditField fields[FIELD_COUNT];
int currentField = 0;
int cursorOffset = 0;
char editText[EDIT_TEXT_SIZE] = {};
int editColumn = 1;
int editRow = 1;
uint8_t timeBaseIndex = START_TIME_BASE;
uint8_t holdState = 0;
unsigned long lastQueueLength = 1;

namespace {

// The program's state as a new run starts with it: at start-up, and when a machine goes (the
// next machine of the process finds the program as a new run would).
void SetState() {
    for (int i = 0; i < FIELD_COUNT; ++i) fields[i] = defaultFields[i];
    currentField = 0;
    cursorOffset = 0;
    editText[0] = '\0';
    editColumn = 1;
    editRow = 1;
    timeBaseIndex = START_TIME_BASE;
    holdState = 0;
    lastQueueLength = 1;  // SndLen is never 1, so the first value is always drawn
}
[[maybe_unused]] const bool resets = pc::resetWithMachine(SetState);

}  // namespace

namespace {

// Key codes of the key table that platform/console.h does not name.
constexpr uint16_t KEY_SPACE = 0x3920;

// The seven call lines, each from column CALL_COLUMN (the blanks belong to the text).
constexpr int CALL_COLUMN = 5;
struct CallLine {
    int row;
    const char* text;
};
constexpr CallLine CALL_LINES[] = {
    {3, "F1 - SndTone  (     ,    )                              SndLen() =  "},
    {6, "F2 - SndPause (    )"},
    {9, "F3 - SndString(scale,   8,    )                     F7  - SndFlush()"},
    {12, "F4 - SndSlide (     ,    ,    ,    )                F8  - SndTbase(      )"},
    {15, "F5 - SndTrill (     ,     ,    ,    ,    )          F9  - SndHold(   )"},
    {18, "F6 - SndPulse (     ,    ,    ,    )                F10 - SndTerm() "},
    {21, "         SndMs(      ) =                            ESC- Quit"},
};

// Code page 437 line characters of the frame.
constexpr char BOX_VERTICAL = '\xB3';           // │
constexpr char BOX_DOUBLE_HORIZONTAL = '\xCD';  // ═
constexpr char BOX_DOWN_RIGHT = '\xD5';         // ╒ top left
constexpr char BOX_DOWN_HORIZONTAL = '\xD1';    // ╤ top, between the boxes
constexpr char BOX_DOWN_LEFT = '\xB8';          // ╕ top right
constexpr char BOX_VERTICAL_RIGHT = '\xC6';     // ╞ left side of the Control box's top
constexpr char BOX_VERTICAL_LEFT = '\xB5';      // ╡ right side of it
constexpr char BOX_UP_RIGHT = '\xD4';           // ╘ bottom left
constexpr char BOX_UP_HORIZONTAL = '\xCF';      // ╧ bottom, between the boxes
constexpr char BOX_UP_LEFT = '\xBE';            // ╛ bottom right

constexpr int FRAME_LEFT = 2, FRAME_MIDDLE = 53, FRAME_RIGHT = 79;
constexpr int FRAME_TOP = 1, FRAME_SPLIT = 7, FRAME_BOTTOM = 24;

// The box titles, inside the brackets of the frame.
struct BoxTitle {
    int column, row;
    const char* text;
};
constexpr BoxTitle BOX_TITLES[] = {
    {5, 1, "Sound Generation"},
    {56, 1, "Status"},
    {56, 7, "Control"},
};

constexpr int TITLE_LINE_COLUMN = 2, TITLE_LINE_ROW = 25, TITLE_LINE_WIDTH = 77;

void Put(int column, int row, const char* text) {
    con::moveTo(column, row);
    con::putText(text);
}

// `count` copies of `ch`: the pieces the frame's rows are made of.
std::string Run(char ch, int count) {
    return std::string(static_cast<std::size_t>(count), ch);
}

void DrawFrame() {
    con::setAttribute(ATTR_FRAME);
    // Row 1, from column 1: the tops of the left box and the Status box with their titles'
    // brackets.
    std::string top = " ";
    top += BOX_DOWN_RIGHT;
    top += "[" + Run(' ', 18) + "]";
    top += Run(BOX_DOUBLE_HORIZONTAL, 30);  // 23-52
    top += BOX_DOWN_HORIZONTAL;
    top += "[" + Run(' ', 8) + "]";
    top += Run(BOX_DOUBLE_HORIZONTAL, 15);  // 64-78
    top += BOX_DOWN_LEFT;
    Put(1, FRAME_TOP, top.c_str());
    for (int row = FRAME_TOP + 1; row < FRAME_BOTTOM; ++row) {
        if (row == FRAME_SPLIT) continue;
        for (int column : {FRAME_LEFT, FRAME_MIDDLE, FRAME_RIGHT}) {
            con::moveTo(column, row);
            con::putChar(static_cast<uint8_t>(BOX_VERTICAL));
        }
    }
    // Rows 7 and 24 are each one 80-character string from column 80 of the row above, whose
    // first blank lands there; output wraps to column 1 of the row.
    std::string split = "  ";
    split += BOX_VERTICAL;
    split += Run(' ', 50);  // 3-52
    split += BOX_VERTICAL_RIGHT;
    split += "[" + Run(' ', 9) + "]";
    split += Run(BOX_DOUBLE_HORIZONTAL, 14);  // 65-78
    split += BOX_VERTICAL_LEFT;
    Put(con::SCREEN_COLUMNS, FRAME_SPLIT - 1, split.c_str());
    std::string bottom = "  ";
    bottom += BOX_UP_RIGHT;
    bottom += Run(BOX_DOUBLE_HORIZONTAL, 50);  // 3-52
    bottom += BOX_UP_HORIZONTAL;
    bottom += Run(BOX_DOUBLE_HORIZONTAL, 25);  // 54-78
    bottom += BOX_UP_LEFT;
    Put(con::SCREEN_COLUMNS, FRAME_BOTTOM - 1, bottom.c_str());
}

void DrawTitleLine() {
    con::setAttribute(ATTR_TITLE_LINE);
    const std::string text = TITLE_TEXT;
    const int left = (TITLE_LINE_WIDTH - static_cast<int>(text.size())) / 2;
    std::string line = Run(' ', left) + text;
    line += Run(' ', TITLE_LINE_WIDTH - static_cast<int>(line.size()));
    Put(TITLE_LINE_COLUMN, TITLE_LINE_ROW, line.c_str());
}

void ShowTimeBase() {
    con::setAttribute(ATTR_VALUE);
    Put(TBASE_COLUMN, TBASE_ROW, timeBaseWords[timeBaseIndex]);
}

void ShowHold() {
    con::setAttribute(ATTR_VALUE);
    Put(HOLD_COLUMN, HOLD_ROW, holdWords[holdState]);
}

}  // namespace

void VumoStart() {
    SetState();
    // The status is not looked at: without the library the form works all the same, and the
    // calls make no sound.
    SndOpen(QUEUE_BYTES, START_TIME_BASE);
    LoadSettings();
    con::setWindow(1, 1, con::SCREEN_COLUMNS, con::SCREEN_ROWS);
    con::setAttribute(ATTR_FORM);
    con::clearWindow();
    for (const CallLine& line : CALL_LINES) Put(CALL_COLUMN, line.row, line.text);
    ShowTimeBase();
    for (int i = 1; i < FIELD_COUNT; ++i) ShowField(i, false);
    ShowHold();
    ShowField(0, true);
    DrawFrame();
    con::setAttribute(ATTR_TITLE);
    for (const BoxTitle& t : BOX_TITLES) Put(t.column, t.row, t.text);
    DrawTitleLine();
    con::moveTo(fields[0].column, fields[0].row);
    editColumn = fields[0].column;
    editRow = fields[0].row;
    MakeEditText();
    currentField = 0;
    cursorOffset = 0;
}

bool VumoPass() {
    con::setAttribute(ATTR_VALUE);
    con::moveTo(MS_COLUMN, MS_ROW);
    con::putFormat("%-4u", static_cast<unsigned>(SndMs(fields[FIELD_MS].value)));
    while (!con::keyWaiting()) {
        const unsigned long length = SndLen();
        if (length != lastQueueLength) {
            con::setCursorShape(con::CursorShape::None);
            con::moveTo(QUEUE_COLUMN, QUEUE_ROW);
            con::putFormat("%-7lu", length);
            lastQueueLength = length;
        }
        con::moveTo(editColumn, editRow);
        con::setCursorShape(InsertMode() ? con::CursorShape::Solid : con::CursorShape::Normal);
    }
    con::setAttribute(ATTR_EDITING);
    con::setCursorShape(con::CursorShape::None);
    return ActOnKey(con::readKey());
}

namespace {

uint16_t Value(int field) {
    return fields[field].value;
}

// F1-F10: one sound call each, with the values of its fields. False for any other key.
bool SoundCallKey(uint16_t key) {
    switch (key) {
        case con::functionKey(1):
            SndTone(Value(FIELD_TONE_FREQ), Value(FIELD_TONE_TICKS));
            return true;
        case con::functionKey(2):
            SndPause(Value(FIELD_PAUSE_TICKS));
            return true;
        case con::functionKey(3):
            SndString(scale, SCALE_NOTES, Value(FIELD_STRING_PASSES));
            return true;
        case con::functionKey(4):
            SndSlide(Value(FIELD_SLIDE_FREQ), static_cast<int16_t>(Value(FIELD_SLIDE_STEP)),
                     Value(FIELD_SLIDE_STEPS), Value(FIELD_SLIDE_PASSES));
            return true;
        case con::functionKey(5):
            SndTrill(Value(FIELD_TRILL_FREQ1), Value(FIELD_TRILL_FREQ2), Value(FIELD_TRILL_TICKS1),
                     Value(FIELD_TRILL_TICKS2), Value(FIELD_TRILL_PASSES));
            return true;
        case con::functionKey(6):
            SndPulse(Value(FIELD_PULSE_FREQ), Value(FIELD_PULSE_ON), Value(FIELD_PULSE_OFF),
                     Value(FIELD_PULSE_PASSES));
            return true;
        case con::functionKey(7):
            SndFlush();
            return true;
        case con::functionKey(8):
            // 3, 2, 1, 0, 3: low, medium, high, ultra, low.
            timeBaseIndex = static_cast<uint8_t>((timeBaseIndex + 3) & 3);
            ShowTimeBase();
            con::setAttribute(ATTR_EDITING);
            SndTbase(timeBaseIndex);
            return true;
        case con::functionKey(9):
            holdState ^= 1;
            SndHold(holdState);
            ShowHold();
            con::setAttribute(ATTR_EDITING);
            return true;
        case con::functionKey(10):
            SndTerm();
            return true;
        default:
            return false;
    }
}

// Tab, Enter, the arrows up and down, PgUp and PgDn: another field. False for any other key.
bool FieldKey(uint16_t key) {
    const EditField& f = fields[currentField];
    switch (key) {
        case con::KEY_TAB:
        case con::KEY_ENTER:
        case con::KEY_DOWN:
            GoToField(f.next);
            return true;
        case con::KEY_SHIFT_TAB:
        case con::KEY_UP:
            GoToField(f.previous);
            return true;
        case con::KEY_PGUP:
            GoToField(0);
            return true;
        case con::KEY_PGDN:
            GoToField(FIELD_COUNT - 1);
            return true;
        default:
            return false;
    }
}

// Editing within the current field: the cursor keys, Backspace, Del, Space, and the
// characters the field takes. Every other key is ignored.
void EditKey(uint16_t key) {
    const EditField& f = fields[currentField];
    switch (key) {
        case con::KEY_LEFT:
            if (cursorOffset > 0) --cursorOffset;
            break;
        case con::KEY_BACKSPACE:
            if (cursorOffset > 0) {
                --cursorOffset;
                if (InsertMode()) DeleteAtCursor();
            }
            break;
        case con::KEY_RIGHT:
        case KEY_SPACE:  // moves on without changing the text
            if (cursorOffset < f.width - 1) ++cursorOffset;
            break;
        case con::KEY_HOME:
            cursorOffset = 0;
            break;
        case con::KEY_END:
            cursorOffset = f.width - 1;
            break;
        case con::KEY_DELETE:
            DeleteAtCursor();
            break;
        default: {
            const char ch = static_cast<char>(key & 0xFF);
            if ((ch >= '0' && ch <= '9') || (ch == '-' && IsSigned(f))) TypeChar(ch);
            break;
        }
    }
}

}  // namespace

bool ActOnKey(uint16_t key) {
    if (key == con::KEY_ESC) return false;
    if (!SoundCallKey(key) && !FieldKey(key)) EditKey(key);
    editColumn = fields[currentField].column + cursorOffset;
    editRow = fields[currentField].row;
    return true;
}

void VumoExit() {
    con::setAttribute(ATTR_EXIT);
    con::clearWindow();
    SndClose();  // the timer and its vector go back before anything is saved
    SaveSettings();
    con::stdWrite(TITLE_TEXT);
    con::stdWrite("\n");
    con::setCursorShape(con::CursorShape::Normal);
}

int VumoLoop() {
    while (VumoPass()) {
    }
    VumoExit();
    return 0;
}

int VumotestRun() {
    VumoStart();
    return VumoLoop();
}
