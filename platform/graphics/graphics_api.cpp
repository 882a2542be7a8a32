// The calls of platform/graphics.h. Each works on the machine's display card and ends at an
// instruction boundary of the machine, like the calls of platform/pc.h; the calls that only
// read are quiet, so a loop of them is skipped forward like any idle loop.
#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/graphics.h"
#include "platform/graphics/display_card.h"
#include "platform/machine/machine.h"

namespace pc::gfx {

// The first value is the number registerbgidriver returns; the list holds the driver numbers the
// record can serve. Unused places hold 0, which servesDriver refuses to match.
const DriverRecord CGA_driver{CGA, {CGA, 0, 0, 0}};
const DriverRecord EGAVGA_driver{EGA, {EGA, EGA64, EGAMONO, VGA}};
const DriverRecord Herc_driver{HERCMONO, {HERCMONO, 0, 0, 0}};

namespace {

// Records are recognised by address, not by content: registerbgidriver refuses a copy of one of
// these.
constexpr std::array<const DriverRecord*, 3> KNOWN_DRIVERS = {&CGA_driver, &EGAVGA_driver,
                                                              &Herc_driver};
// An image's header: width and height as little-endian 16-bit words.
constexpr std::size_t IMAGE_HEADER = 4;
// Each side is stored in a 16-bit word of the header, so a longer one could not be written there.
constexpr int64_t IMAGE_MAX_SIDE = 0xFFFF;

DisplayCard& card() {
    return DisplayCard::current();
}

void boundary(DisplayCard& c, bool quiet) {
    Machine& m = c.machine();
    m.boundary(m.options().callCost, quiet);
}

// A call that needs graphics mode: runs `op` when graphics is on, else records
// grNoInitGraph; then tells the presenters and ends at the boundary.
template <class Op>
void draw(Op&& op) {
    DisplayCard& c = card();
    // A `return` inside `op` leaves only `op`, so callDone and the boundary still follow a refused
    // argument. A successful call does not clear `result`: an earlier error stays until
    // graphresult, detectgraph or initgraph overwrites it.
    if (c.graphicsOn()) {
        op(c, c.state());
    } else {
        c.state().result = grNoInitGraph;
    }
    c.callDone();
    boundary(c, false);
}

// A query: its value when graphics is on, else 0 (and grNoInitGraph).
template <class Op>
int query(Op&& op) {
    DisplayCard& c = card();
    // With graphics off `op` does not run, so a query that fills the caller's pointers leaves them
    // untouched. The 0 returned can also be a real answer; only graphresult tells the two apart.
    int value = 0;
    if (c.graphicsOn()) {
        value = op(c, c.state());
    } else {
        c.state().result = grNoInitGraph;
    }
    boundary(c, true);
    return value;
}

int colourNumber(int color) {
    // Keeps the low four bits, so any int gives a valid index into the mode's table: 17 becomes 1
    // and -1 becomes 15.
    return color & 15;
}

uint8_t pixelOf(const DisplayCard& c, int color) {
    // Reads through the current mode, so call it only while graphics is on, as inside draw or
    // query. GraphState keeps colour numbers; they become pixel values here, at the moment of
    // drawing.
    return c.mode()->pixelOf[colourNumber(color)];
}

int clampInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

bool servesDriver(const DriverRecord& record, int driver) {
    // Without the test for 0, the padding of the one-driver records would match and driver 0 would
    // count as served.
    return driver != 0 &&
           std::find(record.drivers.begin(), record.drivers.end(), driver) != record.drivers.end();
}

// The pixel box of an image's rectangle (either corner order); false when a side is longer
// than an image can hold.
struct Box {
    // 64 bits, because a side between two int coordinates can reach 2^32, more than an int holds.
    int64_t left, top, width, height;
};
bool imageBox(int left, int top, int right, int bottom, Box& box) {
    box.left = std::min(left, right);
    box.top = std::min(top, bottom);
    // Both corners belong to the image, hence the 1 added: left 10 and right 12 give a width of 3.
    box.width = static_cast<int64_t>(std::max(left, right)) - box.left + 1;
    box.height = static_cast<int64_t>(std::max(top, bottom)) - box.top + 1;
    // The sides are tested first, which bounds the product. The largest pair, 65535 x 65535, needs
    // 4294836229 bytes with the header, still within a 32-bit unsigned.
    return box.width <= IMAGE_MAX_SIDE && box.height <= IMAGE_MAX_SIDE &&
           IMAGE_HEADER + box.width * box.height <= UINT_MAX;
}

}  // namespace

int registerbgidriver(const DriverRecord* driver) {
    DisplayCard& c = card();
    GraphState& s = c.state();
    int result = grInvalidDriver;
    if (driver &&
        std::find(KNOWN_DRIVERS.begin(), KNOWN_DRIVERS.end(), driver) != KNOWN_DRIVERS.end()) {
        // Registering the same driver again succeeds but adds no second entry.
        if (std::find(s.drivers.begin(), s.drivers.end(), driver) == s.drivers.end()) {
            s.drivers.push_back(driver);
        }
        result = driver->number;
    } else {
        // The failure is reported twice: as the return value and through graphresult.
        s.result = grInvalidDriver;
    }
    boundary(c, false);
    return result;
}

int registerbgifont(const FontRecord* font) {
    DisplayCard& c = card();
    GraphState& s = c.state();
    int result = grInvalidFont;
    // Only the built-in record itself is accepted, again by address. The flag set here is what
    // lets settextstyle choose SMALL_FONT.
    if (font == &small_font) {
        s.smallFontRegistered = true;
        result = font->number;
    } else {
        s.result = grInvalidFont;
    }
    boundary(c, false);
    return result;
}

void detectgraph(int* graphdriver, int* graphmode) {
    DisplayCard& c = card();
    if (graphdriver) *graphdriver = c.card().detectDriver;
    if (graphmode) *graphmode = c.card().detectMode;
    // Overwrites any error still waiting to be read. A null graphmode is no error; only
    // graphdriver is required.
    c.state().result = graphdriver ? grOk : grError;
    boundary(c, false);
}

void initgraph(int* graphdriver, int* graphmode, const char* pathtodriver) {
    (void)pathtodriver;  // nothing is loaded from disk
    DisplayCard& c = card();
    GraphState& s = c.state();
    int driver = graphdriver ? *graphdriver : DETECT;
    int mode = graphmode ? *graphmode : 0;
    // Detection replaces the mode too, so whatever the caller put in *graphmode is ignored. A null
    // graphdriver also passes through here, merely to give the tests below a value; it ends in
    // grError.
    if (driver == DETECT) {
        driver = c.card().detectDriver;
        mode = c.card().detectMode;
    }
    int result = grOk;
    const ModeRow* row = nullptr;
    const bool known =
        std::any_of(KNOWN_DRIVERS.begin(), KNOWN_DRIVERS.end(),
                    [driver](const DriverRecord* r) { return servesDriver(*r, driver); });
    const bool registered =
        std::any_of(s.drivers.begin(), s.drivers.end(),
                    [driver](const DriverRecord* r) { return servesDriver(*r, driver); });
    const bool shown = std::any_of(c.card().modes.begin(), c.card().modes.end(),
                                   [driver](const ModeRow* m) { return m->driver == driver; });
    // The order decides which error is reported: a driver that is neither registered nor shown by
    // this card gives grFileNotFound, not grNotDetected. The mode is looked up only once the
    // driver has passed every test.
    if (!graphdriver) {
        result = grError;
    } else if (!known) {
        result = grInvalidDriver;
    } else if (!registered) {
        result = grFileNotFound;
    } else if (!shown) {
        result = grNotDetected;
    } else if (!(row = findMode(c.card(), driver, mode))) {
        result = grInvalidMode;
    }
    // `row` is set only when every test passed. On failure the current mode and drawing state are
    // left alone, but *graphdriver receives the error code, so a caller that tries again must set
    // it anew.
    if (row) {
        c.enterMode(*row);
        // Drawing starts afresh in each new mode: highest colour, black background, solid fill,
        // default text style, position (0, 0). Registered drivers and fonts are not reset here, so
        // they need no second registration.
        s.color = row->maxColor;
        s.bkColor = BLACK;
        s.fill = fillsettingstype{SOLID_FILL, row->maxColor};
        s.text = TextStyle{};
        s.x = 0;
        s.y = 0;
        *graphdriver = driver;
        // After DETECT the caller learns here which mode was chosen.
        if (graphmode) *graphmode = mode;
    } else if (graphdriver) {
        *graphdriver = result;
    }
    s.result = result;
    c.callDone();
    boundary(c, false);
}

void closegraph() {
    DisplayCard& c = card();
    // Unlike the drawing calls, this does not require graphics mode and records no error of its
    // own when it is off.
    c.leaveMode();
    c.callDone();
    boundary(c, false);
}

int graphresult() {
    DisplayCard& c = card();
    const int result = c.state().result;
    // Reading clears the error, so a second call in a row returns grOk. Callers that need the code
    // twice must keep it.
    c.state().result = grOk;
    boundary(c, true);
    return result;
}

const char* grapherrormsg(int errorcode) {
    // Touches neither the card nor the machine. The strings are literals: they stay valid and must
    // not be freed.
    switch (errorcode) {
        case grOk:
            return "No error";
        case grNoInitGraph:
            return "Graphics not initialized (use initgraph)";
        case grNotDetected:
            return "Graphics hardware not detected";
        case grFileNotFound:
            return "Device driver not registered";
        case grInvalidDriver:
            return "Invalid device driver";
        case grNoLoadMem:
            return "Not enough memory for graphics";
        case grFontNotFound:
            return "Font not registered";
        case grInvalidMode:
            return "Invalid graphics mode for selected driver";
        case grError:
            return "Graphics error";
        case grInvalidFont:
            return "Invalid font";
        case grInvalidFontNum:
            return "Invalid font number";
        default:
            return "Unknown graphics error";
    }
}

int getmaxx() {
    // The last column, not the width: 639 on a screen 640 wide.
    return query([](DisplayCard& c, GraphState&) { return c.framebuffer().width() - 1; });
}

int getmaxy() {
    return query([](DisplayCard& c, GraphState&) { return c.framebuffer().height() - 1; });
}

int getmaxcolor() {
    return query([](DisplayCard& c, GraphState&) { return c.mode()->maxColor; });
}

void cleardevice() {
    draw([](DisplayCard& c, GraphState& s) {
        // Pixel value 0 is the background, the same value an empty fill paints. The current
        // position goes back to the corner as well.
        c.framebuffer().fill(0);
        s.x = 0;
        s.y = 0;
    });
}

void setbkcolor(int color) {
    draw([color](DisplayCard& c, GraphState& s) {
        s.bkColor = colourNumber(color);
        // The card is told the new colour; no pixel is rewritten here.
        c.setBackground(s.bkColor);
    });
}

int getbkcolor() {
    return query([](DisplayCard&, GraphState& s) { return s.bkColor; });
}

void setcolor(int color) {
    // Affects later drawing only: the number is stored and translated by pixelOf when something is
    // drawn.
    draw([color](DisplayCard&, GraphState& s) { s.color = colourNumber(color); });
}

int getcolor() {
    return query([](DisplayCard&, GraphState& s) { return s.color; });
}

void putpixel(int x, int y, int color) {
    draw([=](DisplayCard& c, GraphState&) { c.framebuffer().plot(x, y, pixelOf(c, color)); });
}

int getpixel(int x, int y) {
    // Returns the stored pixel value, which is what pixelOf produced, not necessarily the colour
    // number given to putpixel.
    return query([=](DisplayCard& c, GraphState&) { return int{c.framebuffer().at(x, y)}; });
}

void line(int x1, int y1, int x2, int y2) {
    draw([=](DisplayCard& c, GraphState& s) {
        c.framebuffer().line(x1, y1, x2, y2, pixelOf(c, s.color));
    });
}

void moveto(int x, int y) {
    draw([=](DisplayCard&, GraphState& s) {
        s.x = x;
        s.y = y;
    });
}

void moverel(int dx, int dy) {
    draw([=](DisplayCard&, GraphState& s) {
        // The sum is made in 64 bits and then limited, so a move past the int range stops at its
        // end instead of overflowing.
        s.x = clampInt(int64_t{s.x} + dx);
        s.y = clampInt(int64_t{s.y} + dy);
    });
}

void lineto(int x, int y) {
    draw([=](DisplayCard& c, GraphState& s) {
        // The line must be drawn before the position moves, since it starts from the old one.
        c.framebuffer().line(s.x, s.y, x, y, pixelOf(c, s.color));
        s.x = x;
        s.y = y;
    });
}

void linerel(int dx, int dy) {
    draw([=](DisplayCard& c, GraphState& s) {
        // The end point is limited as in moverel, and the line is drawn to the limited point, so
        // the line and the new position agree.
        const int x = clampInt(int64_t{s.x} + dx);
        const int y = clampInt(int64_t{s.y} + dy);
        c.framebuffer().line(s.x, s.y, x, y, pixelOf(c, s.color));
        s.x = x;
        s.y = y;
    });
}

int getx() {
    return query([](DisplayCard&, GraphState& s) { return s.x; });
}

int gety() {
    return query([](DisplayCard&, GraphState& s) { return s.y; });
}

void circle(int x, int y, int radius) {
    draw([=](DisplayCard& c, GraphState& s) {
        // A negative radius draws nothing and records no error.
        if (radius < 0) return;
        const ModeRow& m = *c.mode();
        // The radius counts pixels across; the vertical one is radius * xAspect / yAspect, rounded
        // to nearest by adding half the divisor. With aspects 5 and 6, radius 10 gives (100 + 6) /
        // 12 = 8.
        const int64_t ry = (int64_t{radius} * m.xAspect * 2 + m.yAspect) / (int64_t{m.yAspect} * 2);
        c.framebuffer().ellipseOutline(x, y, radius, ry, pixelOf(c, s.color));
    });
}

void getaspectratio(int* xasp, int* yasp) {
    query([=](DisplayCard& c, GraphState&) {
        if (xasp) *xasp = c.mode()->xAspect;
        if (yasp) *yasp = c.mode()->yAspect;
        // query needs a value from `op`; this one is discarded.
        return 0;
    });
}

void setfillstyle(int pattern, int color) {
    draw([=](DisplayCard&, GraphState& s) {
        // A refused pattern leaves the previous fill style whole, its colour included.
        if (pattern != EMPTY_FILL && pattern != SOLID_FILL) {
            s.result = grError;
            return;
        }
        s.fill = fillsettingstype{pattern, colourNumber(color)};
    });
}

void getfillsettings(fillsettingstype* fillinfo) {
    query([=](DisplayCard&, GraphState& s) {
        if (fillinfo) *fillinfo = s.fill;
        return 0;
    });
}

namespace {
// What the fill style paints: the background for the empty pattern, else the fill colour.
uint8_t fillValue(const DisplayCard& c, const GraphState& s) {
    // The fill colour is ignored for the empty pattern but stays stored, so getfillsettings still
    // reports it.
    return s.fill.pattern == EMPTY_FILL ? 0 : pixelOf(c, s.fill.color);
}
}  // namespace

void bar(int left, int top, int right, int bottom) {
    draw([=](DisplayCard& c, GraphState& s) {
        c.framebuffer().fillRect(left, top, right, bottom, fillValue(c, s));
    });
}

void fillellipse(int x, int y, int xradius, int yradius) {
    draw([=](DisplayCard& c, GraphState& s) {
        // The fill comes first so that it cannot cover the outline. Both radii are used as given,
        // without the aspect correction circle makes.
        c.framebuffer().ellipseFill(x, y, xradius, yradius, fillValue(c, s));
        c.framebuffer().ellipseOutline(x, y, xradius, yradius, pixelOf(c, s.color));
    });
}

unsigned imagesize(int left, int top, int right, int bottom) {
    DisplayCard& c = card();
    Box box{};
    unsigned size = 0;
    if (imageBox(left, top, right, bottom, box)) {
        // One byte a pixel after the header: corners (0, 0) and (9, 4) give 4 + 10 * 5 = 54. This
        // needs no graphics mode, so a buffer can be sized before initgraph; 0 means the rectangle
        // was refused.
        size = static_cast<unsigned>(IMAGE_HEADER + box.width * box.height);
    } else {
        c.state().result = grError;
    }
    boundary(c, true);
    return size;
}

void getimage(int left, int top, int right, int bottom, void* bitmap) {
    draw([=](DisplayCard& c, GraphState& s) {
        Box box{};
        // The buffer must hold as many bytes as imagesize returns for the same rectangle; its
        // length is not known here.
        if (!bitmap || !imageBox(left, top, right, bottom, box)) {
            s.result = grError;
            return;
        }
        auto* out = static_cast<uint8_t*>(bitmap);
        // Low byte first: a width of 320 is stored as 64, then 1. putimage reads the words back in
        // the same order.
        out[0] = static_cast<uint8_t>(box.width);
        out[1] = static_cast<uint8_t>(box.width >> 8);
        out[2] = static_cast<uint8_t>(box.height);
        out[3] = static_cast<uint8_t>(box.height >> 8);
        uint8_t* p = out + IMAGE_HEADER;
        const Framebuffer& fb = c.framebuffer();
        for (int64_t y = 0; y < box.height; ++y) {
            // Rows follow one another without padding, and the bytes are pixel values as they
            // stand on the screen.
            for (int64_t x = 0; x < box.width; ++x) *p++ = fb.at(box.left + x, box.top + y);
        }
    });
}

void putimage(int left, int top, const void* bitmap, int op) {
    draw([=](DisplayCard& c, GraphState& s) {
        if (!bitmap || op != COPY_PUT) {
            s.result = grError;
            return;
        }
        const auto* in = static_cast<const uint8_t*>(bitmap);
        const int64_t width = in[0] | (in[1] << 8);
        const int64_t height = in[2] | (in[3] << 8);
        Framebuffer& fb = c.framebuffer();
        // Only the part on the screen is read and written.
        const int64_t x0 = std::max<int64_t>(0, -int64_t{left});
        // x0 and x1 bound the image columns that are visible. On a screen 640 wide, a 10-wide
        // image at left -3 gives 3 to 10, and at left 635 gives 0 to 5. One wholly outside gives
        // an empty range, so the loops do not run.
        const int64_t x1 = std::min<int64_t>(width, int64_t{fb.width()} - left);
        const int64_t y0 = std::max<int64_t>(0, -int64_t{top});
        const int64_t y1 = std::min<int64_t>(height, int64_t{fb.height()} - top);
        for (int64_t y = y0; y < y1; ++y) {
            // Steps by the image's full width even when columns are cut off, or later rows would
            // start in the wrong place.
            const uint8_t* row = in + IMAGE_HEADER + y * width;
            // Image bytes are pixel values already, so they do not pass through pixelOf; they are
            // only cut to four bits.
            for (int64_t x = x0; x < x1; ++x) fb.plot(left + x, top + y, row[x] & 15);
        }
    });
}

void settextstyle(int font, int direction, int charsize) {
    draw([=](DisplayCard&, GraphState& s) {
        if (direction != HORIZ_DIR && direction != VERT_DIR) {
            s.result = grError;
            return;
        }
        // USER_CHAR_SIZE is kept as it is because it selects the ratios; other sizes are limited,
        // so 25 becomes 10.
        const int size = charsize == USER_CHAR_SIZE
                             ? USER_CHAR_SIZE
                             : std::clamp(charsize, MIN_CHAR_SIZE, MAX_CHAR_SIZE);
        // The ratios of setusercharsize stay for the next USER_CHAR_SIZE.
        TextStyle style = s.text;
        style.size = size;
        style.direction = direction;
        // The default font needs no registration; the small one does, and without it falls to the
        // next branch.
        if (font == DEFAULT_FONT || (font == SMALL_FONT && s.smallFontRegistered)) {
            style.font = font;
            s.text = style;
        } else if (font >= 0 && font <= 10) {
            // A font that would be loaded from disk: none is, so the default font is kept.
            s.result = grFontNotFound;
            // The requested size and direction still take effect, although the call reports an
            // error.
            style.font = DEFAULT_FONT;
            s.text = style;
        } else {
            // Here nothing is stored: the previous style stays complete.
            s.result = grInvalidFontNum;
        }
    });
}

void setusercharsize(int multx, int divx, int multy, int divy) {
    draw([=](DisplayCard&, GraphState& s) {
        const auto ratio = [](int mult, int div) {
            // Compares by multiplying, so no fraction is lost: 8/2 passes, 9/2 is refused. Both
            // parts must be positive; the divisors are later divided by when text is scaled.
            return mult > 0 && div > 0 && mult <= MAX_USER_RATIO * div;
        };
        // Both ratios are checked before either is stored, so a refused call changes neither.
        if (!ratio(multx, divx) || !ratio(multy, divy)) {
            s.result = grError;
            return;
        }
        // Only stores the ratios; they show once settextstyle has selected USER_CHAR_SIZE.
        s.text.multX = multx;
        s.text.divX = divx;
        s.text.multY = multy;
        s.text.divY = divy;
    });
}

void outtextxy(int x, int y, const char* text) {
    draw([=](DisplayCard& c, GraphState& s) {
        // Draws at the given point and leaves the current position where it was. A null text draws
        // nothing and records no error.
        strokeText(s.text, x, y, text, c.framebuffer(), pixelOf(c, s.color));
    });
}

int textwidth(const char* text) {
    // Measured along the text, so turning it to VERT_DIR does not change the result. A null text
    // has width 0.
    return query([=](DisplayCard&, GraphState& s) { return strokeTextWidth(s.text, text); });
}

int textheight(const char* text) {
    (void)text;  // every character of a stroked font has the capital's height
    // The default font at size 1 spans 8 * 1 - 1 = 7 steps and so covers 8 rows.
    return query([](DisplayCard&, GraphState& s) { return strokeTextHeight(s.text); });
}

}  // namespace pc::gfx
