// padixview's graphics screen: start-up with the drivers and the font from the program's
// memory, the colour roles of the adapter, the layout, and the routines the main loop calls
// to update numbers, labels, cursors and buttons. After start-up nothing is erased
// wholesale: a cursor moves by putting back the block it covered, a number paints its own
// box, a button its own disc.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "apps/padixview/padixview.h"
#include "platform/graphics.h"
#include "platform/pc.h"

namespace gfx = pc::gfx;

// The roles start as the first (EGA / VGA) column; start-up sets them by adapter.
int16_t gridColor = gfx::YELLOW, fillColor = gfx::RED, valueColor = gfx::YELLOW,
        titleColor = gfx::GREEN, cursorColor = gfx::WHITE, backColor = gfx::DARKGRAY;

int16_t crossX[2] = {STICK_X[0], STICK_X[1]};
int16_t crossY[2] = {STICK_Y, STICK_Y};
void* crossSave[2] = {};
unsigned crossSaveSize[2] = {};
int16_t crossTurn = 1;
uint8_t shownButtons[4] = {};

namespace {

// Texts of the screen.
constexpr const char* TITLE_A = "Joystick A";
constexpr const char* TITLE_B = "Joystick B";
constexpr const char* CAPTION = "X =        Y =        ";
constexpr const char* HINT = "Press ESC to quit";
// The widest texts a value field shows: every number's box is this wide (see padixview.h).
constexpr const char* WIDEST_VALUES[] = {"+1000", "-1000"};

// Stick area geometry (logical units): axis half length, the ticks' first offset and step.
constexpr int16_t AXIS_HALF = 135;
constexpr int16_t TICK_FIRST = 140;  // k - 140 for k = 10 ... 270: offsets -130 ... +130
constexpr int16_t TICK_STEP = 10;
constexpr int16_t TICK_LAST = 270;
constexpr int16_t TICK_REACH = 5;       // a tick starts 5 above (or left of) its axis line
constexpr int16_t CAPTION_BELOW = 235;  // the caption's y below the area's centre

// Lengths as numerators of LengthX / LengthY (their value at 640 x 480 in brackets).
constexpr int16_t LEN_TEN_X = 90;           // (10)
constexpr int16_t LEN_TEN_Y = 350;          // (10)
constexpr int16_t LEN_MINUS_FIVE_X = -45;   // (-5)
constexpr int16_t LEN_MINUS_FIVE_Y = -175;  // (-5)
constexpr int16_t RING_OUTER = 180;         // (20) outer ring radius
constexpr int16_t RING_INNER = 153;         // (17) inner ring radius, the disc's x radius
constexpr int16_t DISC_Y_RADIUS = 595;      // (17) the disc's y radius

// The block saved under a cross: from (x-5, y-5) to (x+6, y+5), 12 x 11 at 640 x 480.
constexpr int16_t BLOCK_LEFT = 5;
constexpr int16_t BLOCK_RIGHT = 6;
constexpr int16_t BLOCK_UP = 5;
constexpr int16_t BLOCK_DOWN = 5;

bool graphicsOn = false;
int nextSaveBuffer = 0;
TextLayout textLayout = TextLayoutForAdapter(gfx::VGA);

int16_t TextWidth(const char* text) {
    return static_cast<int16_t>(gfx::textwidth(text));
}

// The solid box behind a text of `width` pixels, with its margins.
void PaintBox(int16_t x, int16_t y, int16_t colour, int16_t offset, int16_t width, int16_t height) {
    gfx::fillsettingstype kept;
    gfx::getfillsettings(&kept);
    gfx::setfillstyle(gfx::SOLID_FILL, colour);
    const int left = ScreenX(x) - offset;
    const int top = ScreenY(y);
    gfx::bar(left - textLayout.marginLeft, top, left + width + textLayout.marginRight,
             top + height + textLayout.marginBelow);
    gfx::setfillstyle(kept.pattern, kept.color);
}

// The width of the first `count` characters of the caption.
int16_t CaptionWidth(std::size_t count) {
    char part[32] = {};
    std::memcpy(part, CAPTION, std::min(count, sizeof part - 1));
    return TextWidth(part);
}

// The anchor of a value field (0 X, 1 Y): its box, as wide as the widest number and its
// margins, centred in the caption's blank stretch behind "X =" or "Y =" (from the end of the
// "=" to the next letter or the caption's end), so that it covers no letter of the caption
// whatever the font's widths. The caption is centred on the stick's x.
int16_t ValueAnchor(int field) {
    const std::string_view caption = CAPTION;
    const std::size_t equals = field == 0 ? caption.find('=') : caption.rfind('=');
    const std::size_t next = caption.find_first_not_of(' ', equals + 1);
    const int16_t stretchStart = CaptionWidth(equals + 1);
    const int16_t stretchEnd = CaptionWidth(next == std::string_view::npos ? caption.size() : next);
    int16_t numberWidth = 0;
    for (const char* widest : WIDEST_VALUES) numberWidth = std::max(numberWidth, TextWidth(widest));
    const int boxWidth = textLayout.marginLeft + numberWidth + textLayout.marginRight + 1;
    const int textStart =
        stretchStart + (stretchEnd - stretchStart - boxWidth) / 2 + textLayout.marginLeft;
    return static_cast<int16_t>(TextWidth(CAPTION) / 2 - textStart);
}

// The image of the block saved under a cross at (x, y), in bytes.
unsigned BlockSize(int16_t x, int16_t y) {
    return gfx::imagesize(ScreenX(x - BLOCK_LEFT), ScreenY(y - BLOCK_UP), ScreenX(x + BLOCK_RIGHT),
                          ScreenY(y + BLOCK_DOWN));
}

void SaveBlock(int c, int16_t x, int16_t y) {
    gfx::getimage(ScreenX(x - BLOCK_LEFT), ScreenY(y - BLOCK_UP), ScreenX(x + BLOCK_RIGHT),
                  ScreenY(y + BLOCK_DOWN), crossSave[c]);
}

void UseRoles(const ColorRoles& roles) {
    gridColor = roles.gridColor;
    fillColor = roles.fillColor;
    valueColor = roles.valueColor;
    titleColor = roles.titleColor;
    cursorColor = roles.cursorColor;
    backColor = roles.backColor;
}

}  // namespace

void ResetScreenState() {
    UseRoles(RolesForAdapter(gfx::VGA));
    for (int s = 0; s < 2; ++s) {
        crossX[s] = STICK_X[s];
        crossY[s] = STICK_Y;
        crossSave[s] = nullptr;
        crossSaveSize[s] = 0;
    }
    crossTurn = 1;
    for (uint8_t& shown : shownButtons) shown = 0;
    xDivisor = 9;
    yDivisor = 35;
    graphicsOn = false;
    nextSaveBuffer = 0;
    textLayout = TextLayoutForAdapter(gfx::VGA);
}

void ScreenStartUp() {
    int driver = gfx::DETECT;
    int mode = 0;
    gfx::detectgraph(&driver, &mode);
    const gfx::DriverRecord* record = &gfx::EGAVGA_driver;
    if (driver == gfx::CGA) {
        mode = gfx::CGAC0;
        record = &gfx::CGA_driver;
    } else if (driver == gfx::HERCMONO) {
        record = &gfx::Herc_driver;
    }
    // The EGA/VGA driver also serves every code this program has no driver of its own for.
    UseRoles(RolesForAdapter(driver));
    textLayout = TextLayoutForAdapter(driver);
    gfx::registerbgidriver(record);
    gfx::registerbgifont(&gfx::small_font);
    gfx::initgraph(&driver, &mode, "");
    // Graphics that cannot start: the program stops before its loop with the reason.
    const int result = gfx::graphresult();
    if (result != gfx::grOk) StopEarly(NO_GRAPHICS_TEXT, gfx::grapherrormsg(result));
    graphicsOn = true;

    SetDivisors(gfx::getmaxx(), gfx::getmaxy());
    gfx::cleardevice();
    gfx::setbkcolor(backColor);
    if (textLayout.charSize == gfx::USER_CHAR_SIZE) {
        gfx::setusercharsize(textLayout.multX, textLayout.divX, textLayout.multY,
                             textLayout.divY);
    }
    gfx::settextstyle(gfx::SMALL_FONT, gfx::HORIZ_DIR, textLayout.charSize);
    DrawLabel(STICK_X[0], TITLE_Y, titleColor, ANCHOR_CENTRE, TITLE_A);
    DrawLabel(STICK_X[1], TITLE_Y, titleColor, ANCHOR_CENTRE, TITLE_B);
    gfx::setcolor(gridColor);
    DrawStickArea(STICK_X[0], STICK_Y);  // save buffer 0
    DrawStickArea(STICK_X[1], STICK_Y);  // save buffer 1
    DrawButtonRing(BUTTON_X[0], BUTTON_Y);
    DrawButtonRing(BUTTON_X[2], BUTTON_Y);
    DrawButtonRing(BUTTON_X[1], BUTTON_Y);
    DrawButtonRing(BUTTON_X[3], BUTTON_Y);
    ClearLabel(MIDDLE_X, METHOD_Y, backColor, ANCHOR_CENTRE, methodLabels[METHOD_PADIX]);
    DrawLabel(MIDDLE_X, METHOD_Y, titleColor, ANCHOR_CENTRE, methodLabels[METHOD_PADIX]);
    DrawLabel(MIDDLE_X, HINT_Y, titleColor, ANCHOR_CENTRE, HINT);
    gfx::setcolor(gridColor);
}

void DrawLabel(int16_t x, int16_t y, int16_t colour, int16_t anchor, const char* text) {
    const int16_t offset = AnchorOffset(anchor, TextWidth(text));
    gfx::setcolor(colour);
    gfx::outtextxy(ScreenX(x) - offset, ScreenY(y), text);
}

void ClearLabel(int16_t x, int16_t y, int16_t colour, int16_t anchor, const char* text) {
    const int16_t width = TextWidth(text);
    PaintBox(x, y, colour, AnchorOffset(anchor, width), width,
             static_cast<int16_t>(gfx::textheight(text)));
}

void ShowValue(int16_t x, int16_t y, int16_t anchor, int16_t value) {
    char text[8];
    FormatValue(value, text);
    // The box spans the widest number a field shows, from where this text starts, so that a
    // shorter number covers all of a longer one before it.
    const int16_t width = TextWidth(text);
    int16_t boxWidth = width;
    for (const char* widest : WIDEST_VALUES) boxWidth = std::max(boxWidth, TextWidth(widest));
    PaintBox(x, y, fillColor, AnchorOffset(anchor, width), boxWidth,
             static_cast<int16_t>(gfx::textheight(text)));
    DrawLabel(x, y, valueColor, anchor, text);
}

void ShowXValue(int stick, int16_t value) {
    ShowValue(STICK_X[stick], VALUE_Y, ValueAnchor(0), value);
}

void ShowYValue(int stick, int16_t value) {
    ShowValue(STICK_X[stick], VALUE_Y, ValueAnchor(1), value);
}

void DrawStickArea(int16_t x, int16_t y) {
    gfx::line(ScreenX(x - AXIS_HALF), ScreenY(y), ScreenX(x + AXIS_HALF), ScreenY(y));
    for (int16_t k = TICK_STEP; k <= TICK_LAST; k += TICK_STEP) {
        gfx::moveto(ScreenX(x + k - TICK_FIRST), ScreenY(y - TICK_REACH));
        gfx::linerel(0, LengthY(LEN_TEN_Y));
    }
    gfx::line(ScreenX(x), ScreenY(y - AXIS_HALF), ScreenX(x), ScreenY(y + AXIS_HALF));
    for (int16_t k = TICK_STEP; k <= TICK_LAST; k += TICK_STEP) {
        gfx::moveto(ScreenX(x - TICK_REACH), ScreenY(y + k - TICK_FIRST));
        gfx::linerel(LengthX(LEN_TEN_X), 0);
    }
    DrawLabel(x, y + CAPTION_BELOW, gridColor, ANCHOR_CENTRE, CAPTION);

    const int c = nextSaveBuffer++;
    const unsigned size = 2 * gfx::imagesize(0, 0, LengthX(LEN_TEN_X), LengthY(LEN_TEN_Y));
    crossSave[c] = pc::memAlloc(size);
    // A save buffer that cannot be had: the program stops before its loop.
    if (!crossSave[c]) StopEarly(NO_MEMORY_TEXT);
    crossSaveSize[c] = size;
    if (BlockSize(x, y) <= size) SaveBlock(c, x, y);
    MoveCursor(x, y);
}

void MoveCursor(int16_t x, int16_t y) {
    crossTurn ^= 1;
    const int c = crossTurn;
    if (x == crossX[c] && y == crossY[c]) return;
    // A block that would not fit the buffer is not taken (see padixview.h): the cursor stays.
    if (!crossSave[c] || BlockSize(x, y) > crossSaveSize[c]) return;
    gfx::putimage(ScreenX(crossX[c] - BLOCK_LEFT), ScreenY(crossY[c] - BLOCK_UP), crossSave[c],
                  gfx::COPY_PUT);
    SaveBlock(c, x, y);
    const int kept = gfx::getcolor();
    gfx::setcolor(cursorColor);
    gfx::moveto(ScreenX(x), ScreenY(y - BLOCK_UP));
    gfx::linerel(0, LengthY(LEN_TEN_Y));
    gfx::moverel(LengthX(LEN_MINUS_FIVE_X), LengthY(LEN_MINUS_FIVE_Y));
    gfx::linerel(LengthX(LEN_TEN_X), 0);
    gfx::setcolor(kept);
    crossX[c] = x;
    crossY[c] = y;
}

void DrawButtonRing(int16_t x, int16_t y) {
    gfx::circle(ScreenX(x), ScreenY(y), LengthX(RING_OUTER));
    gfx::circle(ScreenX(x), ScreenY(y), LengthX(RING_INNER));
}

void ShowButtons(uint8_t buttons) {
    // Pressed now (bits 0-3) or seen pressed since the last reading (bits 4-7).
    const uint8_t pressed = buttons | (buttons >> 4);
    for (int i = 0; i < 4; ++i) {
        const uint8_t state = (pressed >> i) & 1;
        if (state == shownButtons[i]) continue;
        shownButtons[i] = state;
        gfx::setfillstyle(state ? gfx::SOLID_FILL : gfx::EMPTY_FILL, fillColor);
        gfx::fillellipse(ScreenX(BUTTON_X[i]), ScreenY(BUTTON_Y), LengthX(RING_INNER),
                         LengthY(DISC_Y_RADIUS));
    }
}

void LeaveGraphics() {
    if (graphicsOn) gfx::closegraph();
    graphicsOn = false;
    for (int c = 0; c < 2; ++c) {
        pc::memFree(crossSave[c]);
        crossSave[c] = nullptr;
        crossSaveSize[c] = 0;
    }
}
