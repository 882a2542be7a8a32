// vumotest's entry: the machine is configured from the command line (--config, --set, --help),
// the 80 x 25 screen and the keyboard are the user's terminal, the speaker sounds through the
// machine's speaker output, and the program runs on that machine.
#include <cstdio>
#include <string>
#include <string_view>

#include "apps/vumotest/vumotest.h"
#include "platform/host/card.h"
#include "platform/host/key_source.h"
#include "platform/host/machine_setup.h"
#include "platform/host/signal_cleanup.h"
#include "platform/host/terminal/console_bridge.h"

namespace {

// What vumotest says of itself at the head of --help (its manual page is made from it).
constexpr std::string_view ABOUT =
    "vumotest: the sound test of the Vumo PC-speaker library on a simulated PC: a\n"
    "form with every call of the library and its arguments as fields. The speaker\n"
    "plays through the sound card; --set speaker=wav:FILE writes its sound to a WAV\n"
    "file instead.\n"
    "\n"
    "Keys:\n"
    "  Esc           leave: the screen is cleared and the fields are saved\n"
    "  F1            SndTone(frequency, duration) of the F1 line\n"
    "  F2            SndPause(duration)\n"
    "  F3            SndString(scale, 8, passes): C major, 12 ticks a note\n"
    "  F4            SndSlide(start, step, steps, passes)\n"
    "  F5            SndTrill(frequency 1, frequency 2, duration 1, duration 2,\n"
    "                passes)\n"
    "  F6            SndPulse(frequency, on, off, passes)\n"
    "  F7            SndFlush()\n"
    "  F8            next time base: low (18.2 ticks/s), medium, high, ultra (145.6)\n"
    "  F9            hold / release playback (SndHold)\n"
    "  F10           SndTerm(): cut the sound playing\n"
    "  Tab, Down     next field (also Enter); Shift-Tab, Up: the previous one\n"
    "  PgUp, PgDn    the first field, the milliseconds field\n"
    "  0-9, -        typed at the cursor (- in the step field only)\n"
    "  Left, Right   move within the field; also Home, End and Space\n"
    "  Insert        insert / overwrite mode\n"
    "  Del           delete at the cursor; Backspace moves left first\n"
    "\n"
    "Files:\n"
    "  vumotest.ini  the 18 field values, in the current directory; read at start,\n"
    "                written at Esc\n";

int RunOnMachine(pc::host::MachineSetup& setup) {
    std::string whyNot;
    pc::host::TerminalOptions options;
    // A signal that ends the program still finishes what the cards leave behind (the WAV
    // file's sizes), as the terminal is restored.
    options.onEndingSignal = pc::host::runSignalCleanups;
    // Every key a PC keyboard types is a key here, as in wiroterm: Ctrl-S does not freeze
    // the form and Ctrl-C does not end it unsaved. Esc is the way out.
    options.controlKeys = true;
    auto terminal = pc::host::attachTerminal(setup.machine(), setup.program(), whyNot, options);
    if (!terminal) {
        std::fprintf(stderr, "vumotest: %s\n", whyNot.c_str());
        return 1;
    }
    return VumotestRun();
}

// A text program that sounds the speaker.
const pc::host::ProgramInfo PROGRAM{
    .screen = pc::host::ProgramInfo::Screen::Text, .sound = true, .about = ABOUT};

}  // namespace

int main(int argc, char** argv) {
    return pc::host::runProgram(argc, argv, RunOnMachine, PROGRAM);
}
