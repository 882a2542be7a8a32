// The display adapters as data: one row per graphics mode (resolution, palette, how the 16
// colour numbers are drawn, aspect ratio) and one row per card (the `display` key's value,
// what detectgraph reports, the modes it can show).
//
// Every colour role of a program must stay visible on every adapter, so a colour number the
// mode cannot show is drawn as its row says: CGA mode 0 takes it within its four palette
// entries (colour & 3); the monochrome adapters draw 0 and 8 dark and every other colour lit,
// the EGA monochrome with a bright level for 9-15.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace pc::gfx {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

constexpr int COLOURS = 16;  // the standard colour numbers 0-15

// The standard 16 colours as an EGA or VGA shows them.
extern const std::array<Rgb, COLOURS> STANDARD_COLOURS;

struct ModeRow {
    int driver;  // the adapter code initgraph takes (CGA, EGA, ...)
    int mode;    // the mode number within the driver
    std::string_view name;
    int width;
    int height;
    int maxColor;  // what getmaxcolor reports (and initgraph's drawing colour)
    // The pixel value a colour number (taken modulo 16) is stored as.
    std::array<uint8_t, COLOURS> pixelOf;
    // The colour each pixel value shows after initgraph; entry 0 is the background.
    std::array<Rgb, COLOURS> palette;
    // What palette entry 0 becomes after setbkcolor(c), for each colour number c.
    std::array<Rgb, COLOURS> background;
    // The circle's correction: vertical radius = radius * xAspect / yAspect. Chosen so that a
    // circle is round when the picture is shown at the 4:3 shape of a PC monitor.
    int xAspect;
    int yAspect;
};

// The cards that may sit in the machine (the `display` key).
enum class Adapter : uint8_t { Vga, Ega, EgaMono, Cga, Hercules };

struct CardRow {
    Adapter adapter;
    std::string_view key;  // the value of the `display` key
    int detectDriver;      // what detectgraph reports: the adapter code ...
    int detectMode;        // ... and the best mode this library drives on it
    // The modes (driver, mode) the card can show; the first is the best.
    std::span<const ModeRow* const> modes;
};

// Every card, in the order the `display` key lists them.
std::span<const CardRow> cardRows();
const CardRow& cardRow(Adapter adapter);
// The card named by a `display` value; null for an unknown name.
const CardRow* cardByKey(std::string_view key);
// The mode `driver`/`mode` on `card`; null when the card cannot show it.
const ModeRow* findMode(const CardRow& card, int driver, int mode);

}  // namespace pc::gfx
