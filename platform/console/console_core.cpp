/*
 * Decides whether a program's output counts as plain text or as a drawn screen, and passes display
 * events and bells to the view, if there is one. The first drawing, touch or whole-screen clear
 * sets started_, which is never reset. Standard output goes to early_ before that; afterwards it
 * is kept in tail_, but only between a whole-screen clear and the next drawing.
 */
#include "platform/console/console_core.h"

#include "platform/machine/fault.h"
#include "platform/machine/machine.h"

namespace pc::con {

Console* Console::current_ = nullptr;

namespace {
// Keeps at most `limit` bytes, the newest.
void appendBounded(std::string& s, std::string_view text, std::size_t limit) {
    s.append(text);
    if (s.size() > limit) s.erase(0, s.size() - limit);
}
}  // namespace

Console::Console(Machine& machine) : machine_(machine) {
    if (current_) machineFault("a second console attached to the machine");
    current_ = this;
    screen_.onDirty = &Console::screenDirty;
    screen_.onDirtyContext = this;
    machine_.setBeepHandler([this] { ringBell(); });
}

Console::~Console() {
    if (farewell_) farewell_(screen_);
    machine_.setBeepHandler(nullptr);
    current_ = nullptr;
}

std::function<void(const TextScreen&)> Console::farewell_;

void Console::setFarewell(std::function<void(const TextScreen&)> hook) {
    farewell_ = std::move(hook);
}

void Console::noConsole() {
    machineFault("console call with no console attached");
}

void Console::setView(ConsoleView* view) {
    view_ = view;
    // A view attached late is told at once, since start() announces the display only once.
    if (view_ && started_) view_->displayStarts();
}

void Console::screenDirty(void* self) {
    auto* c = static_cast<Console*>(self);
    if (c->view_) c->view_->screenChanged();
}

void Console::ringBell() {
    ++bells_;
    if (view_) view_->bell();
}

void Console::bellsFromScreen() {
    // screenBells_ counts the screen's bells already handed on; bells rung directly raise only
    // bells_.
    while (screenBells_ < screen_.bells()) {
        ++screenBells_;
        ringBell();
    }
}

void Console::start() {
    if (started_) return;
    started_ = true;
    if (view_) view_->displayStarts();
}

void Console::drawingChanges() {
    start();
    tailValid_ = false;
    drawingMatters_ = false;
    tail_.clear();
    bellsFromScreen();
}

void Console::wholeScreenCleared() {
    start();
    tailValid_ = true;
    // Sends the next drawing() into drawingChanges(), which drops the tail.
    drawingMatters_ = true;
    tail_.clear();
}

void Console::standardOutput(std::string_view text) {
    // Teletype output skips drawing(), so its bells are collected here.
    bellsFromScreen();
    if (!started_) {
        appendBounded(early_, text, PLAIN_LIMIT);
        if (view_) view_->earlyOutput(text);
    } else if (tailValid_) {
        appendBounded(tail_, text, PLAIN_LIMIT);
    }
}

}  // namespace pc::con
