/*
 * Keeps mode, pixels and palette as one screen state and hands out copies of it as pictures. Pixel
 * changes count in the framebuffer, mode and palette changes in paletteChanges_. callDone compares
 * their sum with the last one announced, so a call that changed nothing wakes no listener.
 */
#include "platform/graphics/display_card.h"

#include <algorithm>

#include "platform/machine/fault.h"
#include "platform/machine/machine.h"

namespace pc::gfx {

DisplayCard* DisplayCard::current_ = nullptr;

std::vector<uint8_t> Picture::rgb() const {
    std::vector<uint8_t> out;
    out.reserve(pixels.size() * 3);
    for (uint8_t p : pixels) {
        const Rgb& c = palette[p & 15];
        out.push_back(c.r);
        out.push_back(c.g);
        out.push_back(c.b);
    }
    return out;
}

DisplayCard::DisplayCard(Machine& machine, Adapter adapter)
    : machine_(machine), card_(cardRow(adapter)) {
    if (current_) machineFault("a second display card plugged into the machine");
    current_ = this;
}

DisplayCard::~DisplayCard() {
    current_ = nullptr;
}

DisplayCard& DisplayCard::current() {
    if (!current_) machineFault("graphics call with no display card in the machine");
    return *current_;
}

Picture DisplayCard::picture() const {
    Picture p;
    if (!mode_) return p;
    p.width = fb_.width();
    p.height = fb_.height();
    p.pixels = fb_.pixels();
    p.palette = palette_;
    return p;
}

Picture DisplayCard::lastPicture() const {
    return mode_ ? picture() : ended_;
}

void DisplayCard::enterMode(const ModeRow& mode) {
    // picture() reads mode_, fb_ and palette_, so the old screen is copied before they are
    // replaced.
    if (mode_) ended_ = picture();
    mode_ = &mode;
    fb_.reset(mode.width, mode.height);
    palette_ = mode.palette;
    ++paletteChanges_;
}

void DisplayCard::leaveMode() {
    if (!mode_) return;
    ended_ = picture();
    mode_ = nullptr;
    fb_.reset(0, 0);
    ++paletteChanges_;
}

void DisplayCard::setBackground(int color) {
    if (!mode_) return;
    // The mask wraps the number: 17 picks entry 1. Pixels stored as 0 take the new colour without
    // being redrawn.
    const Rgb next = mode_->background[color & 15];
    if (palette_[0] == next) return;
    palette_[0] = next;
    ++paletteChanges_;
}

void DisplayCard::callDone() {
    const uint64_t g = generation();
    if (g == notified_) return;
    // Recorded before notifying, so a listener that leads back here with nothing newly changed
    // returns early instead of recursing.
    notified_ = g;
    listeners_.notify();
}

int DisplayCard::addListener(std::function<void()> changed) {
    return static_cast<int>(listeners_.add(std::move(changed)));
}

void DisplayCard::removeListener(int id) {
    listeners_.remove(static_cast<ListenerList<>::Id>(id));
}

}  // namespace pc::gfx
