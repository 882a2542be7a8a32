// padixview's start-up, main loop, key commands and way out.
#include "apps/padixview/padixview.h"
#include "gameport/padix.h"
#include "platform/console.h"
#include "platform/pc.h"

namespace con = pc::con;

const char* const methodLabels[2] = {"Bios", "Padix"};
const char* const centreLabels[2] = {"Real", "Mean"};

int16_t method = METHOD_PADIX;
uint8_t centreMode = CENTRE_REAL;
int16_t biosCentre[4] = {};
int16_t positions[4] = {};
int16_t lastShown[4] = {NOT_SHOWN, NOT_SHOWN, NOT_SHOWN, NOT_SHOWN};
uint8_t buttonByte = 0;
uint8_t lastButtons = 0;
uint16_t lastKey = 0;

// A run of the program on the next machine (the next test case) starts as a new program
// would.
[[maybe_unused]] const bool resets = pc::resetWithMachine(ResetProgramState);

namespace {

constexpr uint8_t VEC_BIOS_SERVICES = 0x15;  // int 15h: the BIOS's system services

// Position indices.
constexpr int A_X = 0;
constexpr int A_Y = 1;
constexpr int B_X = 2;
constexpr int B_Y = 3;

pc::Regs BiosJoystick(uint16_t subfunction) {
    pc::Regs regs;
    regs.setAh(BIOS_JOY_FUNCTION);
    regs.dx = subfunction;
    pc::callInterrupt(VEC_BIOS_SERVICES, regs);  // the carry flag is not looked at
    return regs;
}

void TakeBiosCentres() {
    const BiosPositions p = BiosReadPositions();
    biosCentre[A_X] = static_cast<int16_t>(p.ax);
    biosCentre[A_Y] = static_cast<int16_t>(p.bx);
    biosCentre[B_X] = static_cast<int16_t>(p.cx);
    biosCentre[B_Y] = static_cast<int16_t>(p.dx);
}

// A stick's two numbers, each printed only when it changed, then its cursor.
void ShowStick(int stick) {
    const int x = 2 * stick;
    const int y = x + 1;
    if (positions[x] != lastShown[x]) {
        ShowXValue(stick, positions[x]);
        lastShown[x] = positions[x];
    }
    if (positions[y] != lastShown[y]) {
        ShowYValue(stick, positions[y]);
        lastShown[y] = positions[y];
    }
    // Division truncates toward zero: +-1000 moves the cross 142 units, -6 ... +6 not at all.
    MoveCursor(static_cast<int16_t>(STICK_X[stick] + positions[x] / CURSOR_STEP),
               static_cast<int16_t>(STICK_Y - positions[y] / CURSOR_STEP));
}

void WriteMessage(const char* text, const char* reason) {
    con::stdWrite("\n");
    con::stdWrite(text);
    if (reason) {
        con::stdWrite(": ");
        con::stdWrite(reason);
    }
    con::stdWrite("\n");
}

}  // namespace

void ResetProgramState() {
    method = METHOD_PADIX;
    centreMode = CENTRE_REAL;
    for (int i = 0; i < 4; ++i) {
        biosCentre[i] = 0;
        positions[i] = 0;
        lastShown[i] = NOT_SHOWN;
    }
    buttonByte = 0;
    lastButtons = 0;
    lastKey = 0;
    ResetScreenState();
}

BiosPositions BiosReadPositions() {
    const pc::Regs regs = BiosJoystick(BIOS_JOY_POSITIONS);
    return {regs.ax, regs.bx, regs.cx, regs.dx};
}

uint8_t BiosReadSwitches() {
    return BiosJoystick(BIOS_JOY_SWITCHES).al();
}

int PadixviewRun() {
    try {
        StartUp();
        for (int i = 0; i < 4; ++i) lastShown[i] = NOT_SHOWN;
        do {
            Pass();
        } while (lastKey != KEY_ESC);
        ShutDown();
    } catch (const pc::ProgramExit& end) {
        return end.status;
    }
}

void StartUp() {
    if (JoyInit() == 0) {
        // Nothing has been changed: no handler installed, the screen still in text mode.
        WriteMessage(NO_PORT_TEXT, nullptr);
        pc::exitProgram(EXIT_NO_PORT);
    }
    TakeBiosCentres();
    ScreenStartUp();
    // The method field shows "Padix"; the centre-mode field stays empty until the first F5
    // or switch back to "Padix".
}

void Pass() {
    if (method == METHOD_BIOS) {
        const BiosPositions p = BiosReadPositions();
        positions[A_X] = BiosPosition(p.ax, biosCentre[A_X], false);
        positions[A_Y] = BiosPosition(p.bx, biosCentre[A_Y], true);
        positions[B_X] = BiosPosition(p.cx, biosCentre[B_X], false);
        positions[B_Y] = BiosPosition(p.dx, biosCentre[B_Y], true);
    } else {
        JoyRead(0, &positions[A_X], &positions[A_Y]);
    }
    ShowStick(0);
    if (method == METHOD_PADIX) JoyRead(1, &positions[B_X], &positions[B_Y]);
    ShowStick(1);  // the cursors always in the order A, B: MoveCursor takes them in turn

    buttonByte = method == METHOD_PADIX
                     ? JoyButtons()
                     : static_cast<uint8_t>(BiosReadSwitches() ^ BIOS_SWITCH_BITS);
    if (buttonByte != lastButtons) {
        ShowButtons(buttonByte);
        lastButtons = buttonByte;
    }

    // One key per pass; a key code 0 (Ctrl-Break) is read and ignored like any other.
    if (con::keyWaiting()) {
        lastKey = con::readKey();
        KeyCommand(lastKey);
    }
}

void KeyCommand(uint16_t key) {
    switch (key) {
        case KEY_F1:
        case KEY_F2:
        case KEY_F3:
        case KEY_F4: {
            // Under both methods: the library's own reading becomes the limit on its side.
            const auto axis = static_cast<uint8_t>((key - KEY_F1) >> 8);
            JoySetLimit(axis, JoyReadRaw(axis));
            break;
        }
        case KEY_F5:
            if (method != METHOD_PADIX) break;
            ClearLabel(MIDDLE_X, CENTRE_MODE_Y, backColor, ANCHOR_CENTRE, centreLabels[centreMode]);
            centreMode ^= 1;
            JoyCenter(centreMode);
            DrawLabel(MIDDLE_X, CENTRE_MODE_Y, titleColor, ANCHOR_CENTRE, centreLabels[centreMode]);
            break;
        case KEY_F6:
            ClearLabel(MIDDLE_X, METHOD_Y, backColor, ANCHOR_CENTRE, methodLabels[method]);
            method ^= 1;
            DrawLabel(MIDDLE_X, METHOD_Y, titleColor, ANCHOR_CENTRE, methodLabels[method]);
            if (method == METHOD_BIOS) {
                ClearLabel(MIDDLE_X, CENTRE_MODE_Y, backColor, ANCHOR_CENTRE,
                           centreLabels[centreMode]);
            } else {
                DrawLabel(MIDDLE_X, CENTRE_MODE_Y, titleColor, ANCHOR_CENTRE,
                          centreLabels[centreMode]);
            }
            break;
        case KEY_F7:
            JoyInit();  // the program stays even if the sticks are gone
            TakeBiosCentres();
            // The library is back at its rest centres; the centre mode is kept as it was.
            ClearLabel(MIDDLE_X, CENTRE_MODE_Y, backColor, ANCHOR_CENTRE, centreLabels[centreMode]);
            break;
        default:
            break;
    }
}

void ShutDown() {
    JoyTerm();
    LeaveGraphics();
    pc::exitProgram(EXIT_DONE);
}

void StopEarly(const char* text, const char* reason) {
    JoyTerm();
    LeaveGraphics();
    WriteMessage(text, reason);
    pc::exitProgram(EXIT_NO_PORT);
}
