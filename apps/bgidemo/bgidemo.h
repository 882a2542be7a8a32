// bgidemo: the graphics library on the machine's display card, one operation a page. Its
// pages and its loop form the library bgidemo_core, which the program's entry (bgidemo_entry.cpp) runs
// and the graphics benchmark draws.
//
// Keys: Space or Enter the next page, Backspace the previous one, 1-7 a page, Esc leaves. In
// the window, F12 writes the picture to the display.png file.
#pragma once

constexpr int PAGES = 7;

// Detects the card, registers the three drivers and the small font, starts graphics in the
// card's best mode; returns graphresult().
int StartGraphics();
// Clears the screen and draws page 1 ... PAGES (any other number: the last).
void DrawPage(int page);
// Starts graphics and shows the pages until Esc; returns the exit status (1 when graphics
// cannot start, with the reason on standard output).
int BgidemoRun();
