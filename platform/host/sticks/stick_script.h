// A joystick played from a text file, in virtual time: each line "MS X Y B1 B2" sets one
// stick from MS virtual milliseconds after power-on until the next line.
//
//   MS   virtual milliseconds from the start, rising from line to line
//   X Y  the potentiometers' resistance in kOhm, 0-100 (50 the centre; low to the left on X
//        and forward, up, on Y, as on a PC stick); decimals allowed; "-" for nothing plugged
//        into that axis (its one-shot then never ends, as with a stick pulled out)
//   B1 B2  1 while the button is pressed, 0 while it is up
//
// "#" starts a comment; blank lines are ignored. Before the first line's time the stick is at
// its centre with its buttons up; the last line holds for ever.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/game_port.h"
#include "platform/machine/machine.h"

namespace pc::host {

struct StickScriptLine {
    Nanos at = 0;
    std::optional<uint32_t> xOhms;  // none: unplugged
    std::optional<uint32_t> yOhms;
    bool button1 = false;
    bool button2 = false;
    friend bool operator==(const StickScriptLine&, const StickScriptLine&) = default;
};

// Reads a script. On a bad line returns "ORIGIN:LINE: reason" (nothing in `lines`); else an
// empty string.
std::string parseStickScript(std::string_view text, std::string_view origin,
                             std::vector<StickScriptLine>& lines);
// The same from a file; a file that cannot be read is "FILE: reason".
std::string loadStickScript(const std::string& path, std::vector<StickScriptLine>& lines);

// Stick `stick` (0 = A: axes 0-1, buttons 0-1; 1 = B: axes 2-3, buttons 2-3) of `port`.
// Sets stick 0 (A) or 1 (B) of the port to `state` (its time is not used), telling the
// machine's input door (a recording's "stick.a state X Y B1 B2" record).
void setStick(GamePort& port, int stick, const StickScriptLine& state);
// A stick's state as a recording writes it: X and Y in ohms ("-" unplugged), then the two
// buttons as 0 or 1; and back (false on anything else).
std::string stickStateText(const StickScriptLine& state);
bool parseStickState(std::string_view text, StickScriptLine& out);

// Plays a script on one stick of the game port: one clock event per line, scheduled when the
// one before has run. Stops (cancels its event) when destroyed.
class StickScriptPlayer {
  public:
    StickScriptPlayer(Machine& machine, GamePort& port, int stick,
                      std::vector<StickScriptLine> lines);
    ~StickScriptPlayer();
    StickScriptPlayer(const StickScriptPlayer&) = delete;
    StickScriptPlayer& operator=(const StickScriptPlayer&) = delete;

  private:
    void scheduleNext();

    Machine& machine_;
    GamePort& port_;
    int stick_;
    std::vector<StickScriptLine> lines_;
    size_t next_ = 0;
    EventId event_;
};

}  // namespace pc::host
