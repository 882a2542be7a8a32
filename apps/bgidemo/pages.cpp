// bgidemo's pages and its loop: the graphics library on the machine's display card, one
// operation a page: lines in all octants, relative moves, aspect-corrected circles, bars and
// filled ellipses in both fill patterns, images saved and put back, the stroked font, the
// colours and the background.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "apps/bgidemo/bgidemo.h"
#include "platform/console.h"
#include "platform/graphics.h"

using namespace pc::gfx;

namespace {

// Draws seven test pages and moves between them on key codes. BgidemoRun starts graphics through
// StartGraphics, then passes each new page number to DrawPage, which calls one page routine. Each
// routine begins with DrawFrame, which clears the screen and sets the text style and background
// again, so pages can follow in any order without inheriting those settings. Positions come from
// MaxX and MaxY, which need graphics to be running, so one layout adapts to the card's resolution.
int MaxX() {
    return getmaxx();
}
int MaxY() {
    return getmaxy();
}

// The page's frame: title at the top, the keys at the bottom.
void DrawFrame(int page, const char* title) {
    cleardevice();
    setbkcolor(BLACK);
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    char heading[128];
    std::snprintf(heading, sizeof heading, "%d/%d  %s", page, PAGES, title);
    setcolor(YELLOW);
    outtextxy(8, 4, heading);
    setcolor(LIGHTGRAY);
    const char* keys = "Space: next  Backspace: back  1-7: page  F12: picture  Esc: quit";
    // textheight measures in the current style, so the style has to be set before the key line is
    // placed.
    outtextxy(8, MaxY() - textheight(keys) - 4, keys);
    setcolor(DARKGRAY);
    line(0, 20, MaxX(), 20);
}

void PageLines() {
    DrawFrame(1, "line: all octants, both directions");
    const int cx = MaxX() / 2, cy = MaxY() / 2 + 8;
    const int r = std::min(MaxX(), MaxY()) / 2 - 30;
    // 32 spokes: every octant, each drawn from the rim inwards and outwards alternately.
    for (int k = 0; k < 32; ++k) {
        // The tables cover half a turn in eighths of r, and sign mirrors them from k = 16 on. Each
        // direction comes up twice, so step moves the ends apart: k = 0 ends at (cx + r, cy), k =
        // 8 at (cx + r, cy - 3).
        static constexpr int DX[8] = {8, 8, 8, 4, 0, -4, -8, -8};
        static constexpr int DY[8] = {0, 4, 8, 8, 8, 8, 8, 4};
        const int o = k % 8;
        const int sign = k < 16 ? 1 : -1;
        const int step = (k / 8) % 2 ? 3 : 5;
        const int x = cx + sign * DX[o] * r / 8 + (o % 2 ? step : 0);
        const int y = cy + sign * DY[o] * r / 8 - (o % 2 ? 0 : step * (k / 8));
        // Gives 1 to 15, so no spoke asks for colour 0, the background.
        setcolor(1 + k % 15);
        if (k % 2) {
            line(cx, cy, x, y);
        } else {
            line(x, y, cx, cy);
        }
    }
}

void PageRelative() {
    DrawFrame(2, "moveto, moverel, linerel, lineto");
    setcolor(LIGHTGREEN);
    moveto(20, 40);
    // Each linerel starts where the last one ended. At 640 x 480 a stair is 21 right and 15 down,
    // so twelve of them end at (272, 220).
    for (int i = 0; i < 12; ++i) {
        linerel(MaxX() / 30, 0);
        linerel(0, MaxY() / 30);
    }
    // Tick marks as the joystick screen draws them, and cross cursors.
    setcolor(YELLOW);
    const int y = MaxY() * 2 / 3;
    line(20, y, MaxX() - 20, y);
    for (int x = 30; x < MaxX() - 20; x += 10) {
        moveto(x, y - 5);
        linerel(0, 10);
    }
    setcolor(WHITE);
    for (int i = 0; i < 5; ++i) {
        moveto(MaxX() / 2 + i * 30, MaxY() / 3 - 5);
        linerel(0, 10);
        // Goes from the foot (x, y + 5) to (x - 5, y), so the next stroke crosses the first in its
        // middle.
        moverel(-5, -5);
        linerel(10, 0);
    }
}

void PageCircles() {
    DrawFrame(3, "circle: the vertical radius corrected for the aspect ratio");
    const int cy = MaxY() / 2;
    int x = 20;
    for (int r : {1, 3, 8, 17, 20, 40}) {
        setcolor(r % 14 + 1);
        // x is the circle's left edge, not its centre: r = 1 is centred at 21 and moves the edge
        // to 34, where r = 3 begins.
        circle(x + r, cy, r);
        x += 2 * r + 12;
    }
    setcolor(YELLOW);
    for (int k = 0; k < 4; ++k) {
        const int bx = MaxX() / 8 + k * MaxX() / 4;
        circle(bx, MaxY() * 4 / 5, 20);
        circle(bx, MaxY() * 4 / 5, 17);
    }
}

void PageFills() {
    DrawFrame(4, "bar and fillellipse, solid and empty fill");
    setfillstyle(SOLID_FILL, RED);
    bar(20, 40, MaxX() / 2 - 10, MaxY() / 2);
    // EMPTY_FILL paints in the background colour whatever colour is passed, so this bar cuts a
    // hole in the red one.
    setfillstyle(EMPTY_FILL, RED);
    bar(60, 60, MaxX() / 4, MaxY() / 3);
    setcolor(YELLOW);
    for (int k = 0; k < 4; ++k) {
        setfillstyle(k % 2 ? SOLID_FILL : EMPTY_FILL, LIGHTBLUE);
        // fillellipse takes both radii as given, so the vertical one is scaled here: 17 * 479 /
        // 639 = 12 at 640 x 480. The product comes first because MaxY() / MaxX() alone would be 0.
        fillellipse(MaxX() / 2 + 40 + k * 50, MaxY() / 3, 17, 17 * MaxY() / MaxX());
    }
    setfillstyle(SOLID_FILL, GREEN);
    bar(20, MaxY() / 2 + 20, MaxX() - 20, MaxY() - 30);
    setcolor(WHITE);
    setfillstyle(EMPTY_FILL, GREEN);
    fillellipse(MaxX() / 2, MaxY() * 3 / 4 - 5, MaxX() / 5, MaxY() / 10);
}

void PageImages() {
    DrawFrame(5, "imagesize, getimage, putimage (copy)");
    setcolor(CYAN);
    for (int x = 20; x < MaxX() - 20; x += 12) line(x, 40, x, MaxY() - 30);
    for (int y = 40; y < MaxY() - 30; y += 12) line(20, y, MaxX() - 20, y);
    // A cross moved along a diagonal by saving and restoring the block under it; the block
    // is finally left at the end.
    const unsigned size = imagesize(0, 0, 11, 10);
    std::vector<uint8_t> save(size);
    int px = 40, py = 50;
    getimage(px - 5, py - 5, px + 6, py + 5, save.data());
    for (int step = 0; step < 30; ++step) {
        // The old block goes back before the new one is saved, and the new one is saved before the
        // cross is drawn. Otherwise a cross would be stored with the block and leave a trail. The
        // first pass puts back an untouched block.
        putimage(px - 5, py - 5, save.data(), COPY_PUT);
        px += 7;
        py += 4;
        getimage(px - 5, py - 5, px + 6, py + 5, save.data());
        setcolor(WHITE);
        moveto(px, py - 5);
        linerel(0, 10);
        moverel(-5, -5);
        linerel(10, 0);
    }
    // A block copied over the screen's right edge: only its part on the screen lands.
    std::vector<uint8_t> block(imagesize(20, 40, 120, 100));
    getimage(20, 40, 120, 100, block.data());
    // 51 of the block's 101 columns fit from here to the edge.
    putimage(MaxX() - 50, MaxY() / 2, block.data(), COPY_PUT);
}

void PageText() {
    DrawFrame(6, "outtextxy, textwidth, textheight: the small stroked font, both directions");
    int y = 30;
    for (int size = 1; size <= 6; ++size) {
        settextstyle(SMALL_FONT, HORIZ_DIR, size);
        const char* text = size == 4 ? "Joystick A  X = +1000  Press ESC" : "Hershey simplex 0123";
        const int w = textwidth(text), h = textheight(text);
        setcolor(DARKGRAY);
        line(19, y - 1, 20 + w, y - 1);
        line(19, y + h, 20 + w, y + h);
        setcolor(size == 4 ? YELLOW : LIGHTCYAN);
        outtextxy(20, y, text);
        y += h + 10;
    }
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    setcolor(WHITE);
    outtextxy(20, y, "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
    // The same font turned a quarter anticlockwise, read upwards, at the right edge.
    settextstyle(SMALL_FONT, VERT_DIR, 4);
    setcolor(YELLOW);
    outtextxy(MaxX() - 24, 30, "VERT_DIR +1000");
}

void PageColours() {
    DrawFrame(7, "the 16 colours; setbkcolor(DARKGRAY) sets entry 0");
    // Has to follow DrawFrame, which sets black. Bar 0 is drawn in entry 0 and so merges with the
    // background.
    setbkcolor(DARKGRAY);
    const int w = (MaxX() - 40) / 16;
    for (int c = 0; c < 16; ++c) {
        setfillstyle(SOLID_FILL, c);
        // At 640 pixels across w is 37: a bar takes 35 columns and leaves 2 as a gap.
        bar(20 + c * w, 40, 20 + c * w + w - 3, MaxY() / 2);
        setcolor(c);
        circle(20 + c * w + w / 2, MaxY() * 2 / 3, w / 3);
    }
}

}  // namespace

void DrawPage(int page) {
    switch (page) {
        case 1:
            PageLines();
            break;
        case 2:
            PageRelative();
            break;
        case 3:
            PageCircles();
            break;
        case 4:
            PageFills();
            break;
        case 5:
            PageImages();
            break;
        case 6:
            PageText();
            break;
        default:
            PageColours();
            break;
    }
}

int StartGraphics() {
    int driver = DETECT, mode = 0;
    detectgraph(&driver, &mode);
    // Drivers and font are registered before initgraph, so that it can use the ones linked into
    // the program.
    registerbgidriver(&CGA_driver);
    registerbgidriver(&EGAVGA_driver);
    registerbgidriver(&Herc_driver);
    registerbgifont(&small_font);
    initgraph(&driver, &mode, "");
    return graphresult();
}

int BgidemoRun() {
    if (const int result = StartGraphics(); result != grOk) {
        pc::con::stdFormat("bgidemo: %s\n", grapherrormsg(result));
        return 1;
    }
    int page = 1;
    DrawPage(page);
    while (true) {
        const uint16_t key = pc::con::readKey();
        // The low byte is the character, so Space and the digits match whatever the scan code in
        // the high byte.
        const uint8_t ch = key & 0xFF;
        int next = page;
        if (key == pc::con::KEY_ESC) break;
        if (ch == ' ' || key == pc::con::KEY_ENTER) next = page % PAGES + 1;
        // Adding PAGES - 2 steps back without going negative: page 1 gives 6 % 7 + 1 = 7, page 4
        // gives 9 % 7 + 1 = 3.
        if (key == pc::con::KEY_BACKSPACE) next = (page + PAGES - 2) % PAGES + 1;
        if (ch >= '1' && ch <= '0' + PAGES) next = ch - '0';
        // A key that leaves the page as it is causes no redraw.
        if (next != page) {
            page = next;
            DrawPage(page);
        }
    }
    closegraph();
    return 0;
}
