// padixview: the joystick test program of the Padix game port library. One graphics screen
// shows both sticks: per stick a cross cursor that follows it, its X and Y positions as
// numbers and its two buttons as rings that fill while pressed. Positions are read either
// through the library ("Padix", the default) or through the BIOS joystick service ("Bios"),
// switched with F6; F1-F4 set a calibration limit from an axis's current reading, F5 switches
// the library between its rest centre ("Real") and the midpoint of the limits ("Mean"), F7
// detects again, Esc ends the program.
//
// All positions of the screen are logical coordinates of a 640 x 480 space (y downwards),
// turned into the adapter's pixels by ScreenX / ScreenY just before each graphics call, in
// 16-bit integer arithmetic with two divisors computed once after graphics start.
//
// The program's routines live in the library target padixview_core so that a test can run
// the whole program on a headless machine; padixview_entry.cpp only brings up the machine and calls
// PadixviewRun().
//
// Choices of this program where its design leaves them open (the code says the same where it
// does it):
//  - Graphics that cannot start (graphresult() not grOk after initgraph): the program takes
//    its tick handler out again (JoyTerm), writes "Graphics could not be started" with the
//    graphics layer's reason on standard output and ends with exit status 1, before its loop.
//  - A cursor save buffer that cannot be allocated: the same way out, with "Not enough
//    memory for the cursors", exit status 1. Graphics mode is left first.
//  - A number that gets shorter (+1000, then +999): every number's box is as wide as the
//    widest number a field can show ("+1000" or "-1000"), so a shorter number never leaves the
//    tail of a longer one outside its box, and the field keeps one steady size.
//  - The layout holds on every adapter: no box covers a caption, a label or another box, and
//    every text is whole. A number's box is centred in its caption's blank stretch behind
//    "X =" or "Y =", measured in the font (whose blank is narrower than a digit), rather than
//    at the width of "  +0000" left of the stick's centre and of "Y = " right of it. Text is
//    at character size 4, on CGA smaller, with smaller box margins (see TextLayout).
//  - getimage never writes more than a cursor's save buffer holds: a move whose block would
//    not fit (an adapter whose rounding made it bigger than the buffer) is not made and that
//    cursor stays where it is, so memory around the buffer is never overwritten. (On the five
//    adapters the buffer, twice the image of an 11 x 11 block, always holds the 12 x 11 one.)
#pragma once

#include <cstdint>

// --- The program's ways out. ShutDown() and the failures of start-up end the program with
// pc::exitProgram, which unwinds to PadixviewRun(): it returns the exit status to the
// program's entry, so that the machine's host side is released in order.

// Exit statuses.
constexpr int EXIT_DONE = 0;     // ended with Esc
constexpr int EXIT_NO_PORT = 1;  // no game port, graphics that cannot start, no memory

// Messages written to standard output (the text screen).
constexpr const char* NO_PORT_TEXT = "Game port not detected";
constexpr const char* NO_GRAPHICS_TEXT = "Graphics could not be started";
constexpr const char* NO_MEMORY_TEXT = "Not enough memory for the cursors";

// --- Key codes of the key table.
constexpr uint16_t KEY_F1 = 0x3B00;  // F1-F4: limit of axis 0-3 from its current reading
constexpr uint16_t KEY_F2 = 0x3C00;
constexpr uint16_t KEY_F3 = 0x3D00;
constexpr uint16_t KEY_F4 = 0x3E00;
constexpr uint16_t KEY_F5 = 0x3F00;  // switch the centre mode ("Padix" only)
constexpr uint16_t KEY_F6 = 0x4000;  // switch the reading method
constexpr uint16_t KEY_F7 = 0x4100;  // detect again, new BIOS centres
constexpr uint16_t KEY_ESC = 0x011B;

// --- Reading methods and centre modes, with their labels.
constexpr int16_t METHOD_BIOS = 0;
constexpr int16_t METHOD_PADIX = 1;
constexpr uint8_t CENTRE_REAL = 0;         // the rest centre that detection measured
constexpr uint8_t CENTRE_MEAN = 1;         // the midpoint of the two limits
extern const char* const methodLabels[2];  // "Bios", "Padix"
extern const char* const centreLabels[2];  // "Real", "Mean"

// --- The BIOS joystick service (interrupt 15h, AH = 84h).
constexpr uint8_t BIOS_JOY_FUNCTION = 0x84;  // AH
constexpr uint16_t BIOS_JOY_SWITCHES = 0;    // DX: switches in AL bits 4-7, 0 = pressed
constexpr uint16_t BIOS_JOY_POSITIONS = 1;   // DX: positions in AX, BX, CX, DX
constexpr uint8_t BIOS_SWITCH_BITS = 0xF0;
// BIOS units to positions: the factor and the clamp.
constexpr int16_t BIOS_SCALE = 14;
constexpr int16_t POSITION_LIMIT = 1000;

// The four readings of the service with DX = 1: A-X, A-Y, B-X, B-Y.
struct BiosPositions {
    uint16_t ax, bx, cx, dx;
};
BiosPositions BiosReadPositions();
// AL of the service with DX = 0.
uint8_t BiosReadSwitches();

// A BIOS reading as a position: (reading - centre) x 14 for an X axis, (centre - reading) x 14
// for a Y axis (positive Y is up), in 16-bit signed arithmetic, clamped to -1000 ... +1000.
int16_t BiosPosition(uint16_t reading, int16_t centre, bool yAxis);

// --- Program state (one instance each, at its value at program load).
constexpr int16_t NOT_SHOWN = 32767;  // a last shown value that matches no reading
extern int16_t method;
extern uint8_t centreMode;
extern int16_t biosCentre[4];  // A-X, A-Y, B-X, B-Y as the BIOS read them at start-up / F7
extern int16_t positions[4];   // A-X, A-Y, B-X, B-Y of the current pass
extern int16_t lastShown[4];   // the values last printed in the four value fields
extern uint8_t buttonByte;     // the buttons of the current pass
extern uint8_t lastButtons;    // the byte last passed to ShowButtons
extern uint16_t lastKey;

// --- Start-up, main loop and way out.
// Runs the program: StartUp(), passes until Esc, ShutDown(); returns the exit status.
int PadixviewRun();
// Every field of the program and its screen back at its value at program load (run by the
// machine when it is torn down; it only forgets: no platform call, no heap block freed).
void ResetProgramState();
// Detects the game port (no axis: "Game port not detected", exit status 1, before graphics),
// takes the BIOS centres, starts graphics and draws the whole screen.
void StartUp();
// One pass of the main loop: both sticks' numbers and cursors, the buttons, at most one key.
void Pass();
// Carries out one key of the key table; other keys do nothing.
void KeyCommand(uint16_t key);
// JoyTerm, graphics off, both save buffers freed, exit status 0. Does not return.
[[noreturn]] void ShutDown();
// Ends the program before its loop: JoyTerm, graphics off (when on), `text` on standard
// output between two line ends, exit status 1. Does not return.
[[noreturn]] void StopEarly(const char* text, const char* reason = nullptr);

// --- The screen.

// Colour roles: graphics library colour numbers, by the adapter that start-up detects.
struct ColorRoles {
    int16_t gridColor;    // axes, tick marks, value captions, button rings
    int16_t fillColor;    // the box behind each number; a pressed button's disc
    int16_t valueColor;   // the numbers
    int16_t titleColor;   // titles, method and centre-mode labels, the quit hint
    int16_t cursorColor;  // the cross cursors
    int16_t backColor;    // the screen's background; the box that clears a label
};
// The roles for an adapter code of detectgraph: CGA, EGA monochrome and Hercules have their
// own; every other code keeps the first (EGA / VGA) column.
ColorRoles RolesForAdapter(int adapterCode);
// How text is shown, by the adapter that start-up detects: the small stroked font,
// horizontal, at `charSize`, and the margins of the box behind a text (ClearLabel's, a
// number's), in pixels. Character size 4 (capitals 10 rows high) with margins of 2 left, 1
// right and 3 below everywhere but on CGA mode 0 (320 x 200): there the rows of the labels
// and the value fields are 8 pixels apart, so the text is size 4 at 5/9 down and 3/4 across
// (capitals 6 rows high, a little wide so that they stay legible) and the box has 1 pixel of
// margin on each side (the texts it clears have no descenders): no field's box reaches the
// next.
struct TextLayout {
    int charSize;
    int multX, divX, multY, divY;  // USER_CHAR_SIZE: size 4 scaled by these, across and down
    int marginLeft, marginRight, marginBelow;
};
TextLayout TextLayoutForAdapter(int adapterCode);
extern int16_t gridColor, fillColor, valueColor, titleColor, cursorColor, backColor;

// Logical 640 x 480 to screen pixels.
extern int16_t xDivisor;  // 5760 div (maximum x + 1)
extern int16_t yDivisor;  // 16800 div (maximum y + 1)
// Sets both divisors from the graphics library's maximum x and y. A divisor that would be 0
// (a screen wider than 5760 or taller than 16800 pixels, or none at all) is taken as 1.
void SetDivisors(int maxX, int maxY);
int16_t ScreenX(int16_t x);  // x * 9 div xDivisor
int16_t ScreenY(int16_t y);  // y * 35 div yDivisor
// Lengths: a horizontal length of 10 is 90 div xDivisor, a vertical one 350 div yDivisor.
int16_t LengthX(int16_t tenths90);  // the numerator given (90, -45, 153, 180)
int16_t LengthY(int16_t tenths350);

// The text offset of an anchor: 1 centres a text of `width` pixels, 2 ends it at x, any other
// value is itself the offset (the text starts that many pixels left of x).
int16_t AnchorOffset(int16_t anchor, int16_t width);
// A value as the value fields show it: "%+04d" (+000, -042, +1000). `out` holds 8 bytes.
void FormatValue(int16_t value, char out[8]);

// Layout (logical coordinates).
constexpr int16_t STICK_X[2] = {170, 470};  // stick area centres
constexpr int16_t STICK_Y = 175;
constexpr int16_t TITLE_Y = 15;
constexpr int16_t VALUE_Y = 410;
constexpr int16_t BUTTON_X[4] = {120, 220, 420, 520};  // A1, A2, B1, B2
constexpr int16_t BUTTON_Y = 350;
constexpr int16_t MIDDLE_X = 320;
constexpr int16_t METHOD_Y = 370;
constexpr int16_t CENTRE_MODE_Y = 390;
constexpr int16_t HINT_Y = 440;
constexpr int16_t CURSOR_STEP = 7;  // position units per logical unit of cursor travel
constexpr int16_t ANCHOR_CENTRE = 1;
constexpr int16_t ANCHOR_END = 2;

// Cursor state, index 0 = stick A, 1 = stick B.
extern int16_t crossX[2];
extern int16_t crossY[2];
extern void* crossSave[2];
extern unsigned crossSaveSize[2];  // bytes of each buffer
extern int16_t crossTurn;
extern uint8_t shownButtons[4];

// The screen start-up of StartUp (graphics on, the whole screen drawn).
void ScreenStartUp();
void DrawLabel(int16_t x, int16_t y, int16_t colour, int16_t anchor, const char* text);
void ClearLabel(int16_t x, int16_t y, int16_t colour, int16_t anchor, const char* text);
void ShowValue(int16_t x, int16_t y, int16_t anchor, int16_t value);
// The value fields of stick s (0 = A, 1 = B).
void ShowXValue(int stick, int16_t value);
void ShowYValue(int stick, int16_t value);
void DrawStickArea(int16_t x, int16_t y);
void MoveCursor(int16_t x, int16_t y);
void DrawButtonRing(int16_t x, int16_t y);
void ShowButtons(uint8_t buttons);
// closegraph and both save buffers freed; does nothing when graphics is not on.
void LeaveGraphics();
// Every screen field at its value at program load (part of ResetProgramState).
void ResetScreenState();
