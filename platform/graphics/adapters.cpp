#include "platform/graphics/adapters.h"

#include "platform/graphics.h"

namespace pc::gfx {

namespace {

constexpr Rgb rgb(uint32_t value) {
    return Rgb{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
               static_cast<uint8_t>(value)};
}

constexpr std::array<Rgb, COLOURS> STANDARD = {
    rgb(0x000000), rgb(0x0000AA), rgb(0x00AA00), rgb(0x00AAAA), rgb(0xAA0000), rgb(0xAA00AA),
    rgb(0xAA5500), rgb(0xAAAAAA), rgb(0x555555), rgb(0x5555FF), rgb(0x55FF55), rgb(0x55FFFF),
    rgb(0xFF5555), rgb(0xFF55FF), rgb(0xFFFF55), rgb(0xFFFFFF),
};

constexpr std::array<uint8_t, COLOURS> IDENTITY = {0, 1, 2,  3,  4,  5,  6,  7,
                                                   8, 9, 10, 11, 12, 13, 14, 15};
// CGA mode 0: the colour number within the four entries.
constexpr std::array<uint8_t, COLOURS> WITHIN_FOUR = {0, 1, 2, 3, 0, 1, 2, 3,
                                                      0, 1, 2, 3, 0, 1, 2, 3};
// Monochrome: 0 and 8 dark, the rest lit; the EGA monochrome's 9-15 at its bright level.
constexpr std::array<uint8_t, COLOURS> MONO_LEVELS = {0, 1, 1, 1, 1, 1, 1, 1,
                                                      0, 2, 2, 2, 2, 2, 2, 2};
constexpr std::array<uint8_t, COLOURS> MONO_LIT = {0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1};

constexpr Rgb DARK = rgb(0x000000);
constexpr Rgb NORMAL = rgb(0xAAAAAA);  // EGA monochrome's normal video
constexpr Rgb BRIGHT = rgb(0xFFFFFF);  // EGA monochrome's intensified video; Hercules lit

// The colour each colour number shows as a monochrome background.
constexpr std::array<Rgb, COLOURS> monoBackground(const std::array<uint8_t, COLOURS>& levels,
                                                  const std::array<Rgb, COLOURS>& palette) {
    std::array<Rgb, COLOURS> out{};
    for (int c = 0; c < COLOURS; ++c) out[c] = palette[levels[c]];
    return out;
}

// CGA mode 0: palette 0 at high intensity. The background (entry 0) may be any of the 16.
constexpr std::array<Rgb, COLOURS> CGA_PALETTE = {rgb(0x000000), rgb(0x55FF55), rgb(0xFF5555),
                                                  rgb(0xFFFF55)};
constexpr std::array<Rgb, COLOURS> EGAMONO_PALETTE = {DARK, NORMAL, BRIGHT};
constexpr std::array<Rgb, COLOURS> HERC_PALETTE = {DARK, BRIGHT};

// Aspect: a W x H mode shown at 4:3 has pixels (4 / W) / (3 / H) as wide as high; a circle's
// vertical radius in rows is its radius times that, in units of 1/10000.
constexpr ModeRow VGA_HI = {VGA,      VGAHI,    "VGA 640 x 480", 640,   480,  15,
                            IDENTITY, STANDARD, STANDARD,        10000, 10000};
constexpr ModeRow EGA_HI = {EGA,      EGAHI,    "EGA 640 x 350", 640,  350,  15,
                            IDENTITY, STANDARD, STANDARD,        7292, 10000};
constexpr ModeRow EGAMONO_HI = {EGAMONO,
                                EGAMONOHI,
                                "EGA monochrome 640 x 350",
                                640,
                                350,
                                15,
                                MONO_LEVELS,
                                EGAMONO_PALETTE,
                                monoBackground(MONO_LEVELS, EGAMONO_PALETTE),
                                7292,
                                10000};
constexpr ModeRow CGA_C0 = {
    CGA,  CGAC0, "CGA 320 x 200, palette 0", 320, 200, 3, WITHIN_FOUR, CGA_PALETTE, STANDARD,
    8333, 10000};
constexpr ModeRow HERC_HI = {HERCMONO, HERCMONOHI,   "Hercules 720 x 348",
                             720,      348,          1,
                             MONO_LIT, HERC_PALETTE, monoBackground(MONO_LIT, HERC_PALETTE),
                             6444,     10000};

// A VGA also shows the EGA's and the CGA's modes, an EGA the CGA's.
constexpr std::array<const ModeRow*, 3> VGA_MODES = {&VGA_HI, &EGA_HI, &CGA_C0};
constexpr std::array<const ModeRow*, 2> EGA_MODES = {&EGA_HI, &CGA_C0};
constexpr std::array<const ModeRow*, 1> EGAMONO_MODES = {&EGAMONO_HI};
constexpr std::array<const ModeRow*, 1> CGA_MODES = {&CGA_C0};
constexpr std::array<const ModeRow*, 1> HERC_MODES = {&HERC_HI};

// CGA: this library drives mode 0 only, so that is the best mode it reports.
const std::array<CardRow, 5> CARDS = {{
    {Adapter::Vga, "vga", VGA, VGAHI, VGA_MODES},
    {Adapter::Ega, "ega", EGA, EGAHI, EGA_MODES},
    {Adapter::EgaMono, "egamono", EGAMONO, EGAMONOHI, EGAMONO_MODES},
    {Adapter::Cga, "cga", CGA, CGAC0, CGA_MODES},
    {Adapter::Hercules, "hercules", HERCMONO, HERCMONOHI, HERC_MODES},
}};

}  // namespace

const std::array<Rgb, COLOURS> STANDARD_COLOURS = STANDARD;

std::span<const CardRow> cardRows() {
    return CARDS;
}

const CardRow& cardRow(Adapter adapter) {
    for (const CardRow& row : CARDS) {
        if (row.adapter == adapter) return row;
    }
    return CARDS[0];
}

const CardRow* cardByKey(std::string_view key) {
    for (const CardRow& row : CARDS) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

const ModeRow* findMode(const CardRow& card, int driver, int mode) {
    for (const ModeRow* row : card.modes) {
        if (row->driver == driver && row->mode == mode) return row;
    }
    return nullptr;
}

}  // namespace pc::gfx
