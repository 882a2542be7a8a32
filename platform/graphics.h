// The graphics library of the simulated PC, in the style of the classic BGI: display drivers
// and a stroked font registered from the program's own memory, a screen in one of the display
// adapter's graphics modes, and drawing calls that work on its framebuffer.
//
//     int driver = DETECT, mode = 0;
//     detectgraph(&driver, &mode);            // the card in the machine and its best mode
//     registerbgidriver(&EGAVGA_driver);      // drivers and fonts come from memory: nothing
//     registerbgifont(&small_font);           // is ever read from disk
//     initgraph(&driver, &mode, "");
//     if (graphresult() != grOk) ...
//     settextstyle(SMALL_FONT, HORIZ_DIR, 4);
//     setcolor(YELLOW);
//     outtextxy(10, 10, "Hello");
//     closegraph();
//
// Every call is an instruction boundary of the simulated machine, like the calls of
// platform/pc.h: it costs virtual time, runs device events that fell due and delivers
// interrupts. The read-only calls (getmaxx, getcolor, textwidth ...) are quiet calls.
//
// Coordinates are screen pixels, (0, 0) at the top-left corner, x to the right, y downwards,
// up to (getmaxx(), getmaxy()). Everything is clipped at the screen's edges: no call writes
// outside the framebuffer whatever its arguments (a huge radius, a negative size, an image
// partly or wholly off the screen). Calls made while graphics is not started do nothing
// (the queries return 0) and leave grNoInitGraph for graphresult.
//
// Colours are the standard 16-colour numbers (BLACK ... WHITE). An adapter that cannot show
// all sixteen draws each number as its data row says: in CGA mode 0 the number is taken
// within the mode's four palette entries (colour & 3); on the monochrome adapters 0 and 8
// are dark and every other colour is lit (on the EGA monochrome, 9-15 at the bright level).
// Colour 0 is always the background: setbkcolor(c) sets palette entry 0 to colour c.
//
// What this library chose where its classic model leaves room (see also docs/design.md):
// - DEFAULT_FONT has no bitmap here: it draws the same stroked glyphs as SMALL_FONT, at the
//   size that makes a character 8 pixels high at size 1, so text never silently vanishes.
// - An image (getimage/putimage) is a 4-byte header (width and height as little-endian
//   16-bit words) followed by one byte per pixel; imagesize gives exactly that size.
// - A rectangle given with its corners swapped is taken as the same rectangle.
#pragma once

#include <cstdint>

namespace pc::gfx {

// --- Graphics drivers (adapter codes) and modes, as detectgraph and initgraph use them.
constexpr int DETECT = 0;
constexpr int CGA = 1;
constexpr int MCGA = 2;
constexpr int EGA = 3;
constexpr int EGA64 = 4;
constexpr int EGAMONO = 5;
constexpr int IBM8514 = 6;
constexpr int HERCMONO = 7;
constexpr int ATT400 = 8;
constexpr int VGA = 9;
constexpr int PC3270 = 10;

constexpr int CGAC0 = 0;       // CGA 320 x 200, palette 0 (light green, light red, yellow)
constexpr int EGAHI = 1;       // EGA 640 x 350, 16 colours
constexpr int EGAMONOHI = 3;   // EGA monochrome 640 x 350
constexpr int HERCMONOHI = 0;  // Hercules 720 x 348, monochrome
constexpr int VGAHI = 2;       // VGA 640 x 480, 16 colours

// --- Results (graphresult).
constexpr int grOk = 0;
constexpr int grNoInitGraph = -1;      // graphics not started
constexpr int grNotDetected = -2;      // no graphics adapter, or not one that shows this mode
constexpr int grFileNotFound = -3;     // the driver was not registered (nothing is loaded)
constexpr int grInvalidDriver = -4;    // not a driver record, or an unknown driver code
constexpr int grNoLoadMem = -5;        // no memory for the screen
constexpr int grInvalidMode = -10;     // the driver has no such mode
constexpr int grError = -11;           // a bad argument (an image too large, a bad style)
constexpr int grFontNotFound = -8;     // the font was not registered (nothing is loaded)
constexpr int grInvalidFont = -13;     // not a font record
constexpr int grInvalidFontNum = -14;  // no such font number

// --- Colours.
constexpr int BLACK = 0;
constexpr int BLUE = 1;
constexpr int GREEN = 2;
constexpr int CYAN = 3;
constexpr int RED = 4;
constexpr int MAGENTA = 5;
constexpr int BROWN = 6;
constexpr int LIGHTGRAY = 7;
constexpr int DARKGRAY = 8;
constexpr int LIGHTBLUE = 9;
constexpr int LIGHTGREEN = 10;
constexpr int LIGHTCYAN = 11;
constexpr int LIGHTRED = 12;
constexpr int LIGHTMAGENTA = 13;
constexpr int YELLOW = 14;
constexpr int WHITE = 15;

// --- Text.
constexpr int DEFAULT_FONT = 0;
constexpr int SMALL_FONT = 2;  // the small stroked font (Hershey simplex glyphs)
constexpr int HORIZ_DIR = 0;
constexpr int VERT_DIR = 1;        // rotated a quarter turn anticlockwise, read bottom to top
constexpr int USER_CHAR_SIZE = 0;  // the charsize that takes setusercharsize's ratios

// --- Fills.
constexpr int EMPTY_FILL = 0;  // paints in the background colour
constexpr int SOLID_FILL = 1;  // paints in the fill colour

struct fillsettingstype {
    int pattern = SOLID_FILL;
    int color = WHITE;
};

// --- Images.
constexpr int COPY_PUT = 0;  // the image's pixels replace the screen's

// --- Drivers and fonts in the program's memory. Registering one makes it known to
// initgraph and settextstyle; nothing is ever read from a file.
struct DriverRecord;
struct FontRecord;
extern const DriverRecord CGA_driver;     // CGA
extern const DriverRecord EGAVGA_driver;  // EGA, EGA monochrome, VGA
extern const DriverRecord Herc_driver;    // Hercules monochrome
extern const FontRecord small_font;       // SMALL_FONT

// Returns the driver's number (>= 0), or grInvalidDriver for a null record.
int registerbgidriver(const DriverRecord* driver);
// Returns the font's number (SMALL_FONT), or grInvalidFont for a null record.
int registerbgifont(const FontRecord* font);

// --- Start and end.

// The adapter in the machine and its best mode; -2 (grNotDetected) in *graphdriver when the
// machine has no graphics adapter.
void detectgraph(int* graphdriver, int* graphmode);
// Enters graphics mode with the given driver and mode (DETECT: detected, best mode). The
// path is not used: drivers must have been registered. On success the screen is cleared to
// colour 0, the palette is the mode's, the drawing colour is the highest colour, the fill
// style solid in that colour, the text style DEFAULT_FONT, horizontal, size 1, the current
// position (0, 0). On failure *graphdriver is set to the (negative) result, which
// graphresult also gives.
void initgraph(int* graphdriver, int* graphmode, const char* pathtodriver);
// Leaves graphics mode: the screen goes back to text. The last picture stays available to
// the presenters (a PNG written at exit).
void closegraph();
// The result of the last call that can fail, reset to grOk by reading it.
int graphresult();
// A short message for a result ("No error", "Graphics hardware not detected" ...).
const char* grapherrormsg(int errorcode);

// --- Screen.
int getmaxx();
int getmaxy();
int getmaxcolor();
// Clears the screen to colour 0 and moves the current position to (0, 0).
void cleardevice();
void setbkcolor(int color);
int getbkcolor();

// --- Drawing colour and pixels.
void setcolor(int color);
int getcolor();
void putpixel(int x, int y, int color);
// The colour number stored at (x, y) (the adapter's own number: 0-3 on CGA mode 0, 0-1 on
// Hercules, 0-2 on EGA monochrome); 0 off the screen.
int getpixel(int x, int y);

// --- Lines, in the drawing colour. The current position is moved by moveto, moverel,
// linerel and lineto, never by line.
void line(int x1, int y1, int x2, int y2);
void moveto(int x, int y);
void moverel(int dx, int dy);
void lineto(int x, int y);
void linerel(int dx, int dy);
int getx();
int gety();

// A circle in the drawing colour; its vertical radius is corrected for the display's aspect
// ratio, so that it looks round on a 4:3 screen.
void circle(int x, int y, int radius);
// getaspectratio gives the correction: vertical radius = radius * xasp / yasp.
void getaspectratio(int* xasp, int* yasp);

// --- Fills.
void setfillstyle(int pattern, int color);
void getfillsettings(fillsettingstype* fillinfo);
// A filled rectangle, no outline.
void bar(int left, int top, int right, int bottom);
// An ellipse outlined in the drawing colour and filled in the fill style.
void fillellipse(int x, int y, int xradius, int yradius);

// --- Images.
unsigned imagesize(int left, int top, int right, int bottom);
void getimage(int left, int top, int right, int bottom, void* bitmap);
void putimage(int left, int top, const void* bitmap, int op);

// --- Text, in the drawing colour, justified left and top: (x, y) is the top-left corner of
// the text's box. Horizontal text: the first character's cell starts at column x, and the
// capitals reach from row y down to y + textheight - 1 (descenders go below). VERT_DIR: the
// same text turned a quarter anticlockwise, read from the bottom up, from row
// y + textwidth - 1 to row y; the capitals' tops are on column x and their base line on
// x + textheight - 1 (descenders reach further right). settextstyle refuses a direction
// other than these two (grError, the style stays); a font that was not registered leaves
// grFontNotFound and the default font, an unknown font number grInvalidFontNum. charsize is
// taken to 1 ... 10, or is USER_CHAR_SIZE.
void settextstyle(int font, int direction, int charsize);
// The text size USER_CHAR_SIZE stands for: size 4 scaled by multx / divx across and by
// multy / divy down (a capital's rows rounded, at least 2). Every number must be positive and
// a ratio at most 4; else grError and nothing changes. The ratios start at 1 / 1 (size 4).
void setusercharsize(int multx, int divx, int multy, int divy);
void outtextxy(int x, int y, const char* text);
// Screen pixels in the current text style, along and across the text whatever its
// direction: the advance of the whole text, and the rows a capital letter covers.
int textwidth(const char* text);
int textheight(const char* text);

}  // namespace pc::gfx
