// wiroterm's entry: the machine is configured from the command line (--config, --set, --help;
// COM1 on a new pty by default, its slave path announced on standard error), the 80 x 25
// screen and the keyboard are the user's terminal, and the program runs on that machine.
#include <cstdio>
#include <string>
#include <string_view>

#include "apps/wiroterm/wiroterm.h"
#include "platform/host/key_source.h"
#include "platform/host/machine_setup.h"
#include "platform/host/signal_cleanup.h"
#include "platform/host/terminal/console_bridge.h"

namespace {

// What wiroterm says of itself at the head of --help (its manual page is made from it).
constexpr std::string_view ABOUT =
    "wiroterm: a full-screen terminal on one serial port of a simulated PC, with\n"
    "XMODEM file transfer: the test program of the Wirox serial library. Rows 1-24\n"
    "are the terminal, row 25 the line's state. COM1 is a new pty unless configured\n"
    "otherwise; its path is printed before the screen starts.\n"
    "\n"
    "Keys:\n"
    "  Alt+X         save the settings, close the port and leave\n"
    "  other keys    a key with a character goes down the line, Ctrl-C, Esc, Ctrl-S\n"
    "                and Ctrl-Q too\n"
    "  Alt+A         ANSI escape sequences interpreted / shown as they come (TTY)\n"
    "  Alt+B         next speed: 115k, 57600, 38400, 19200, 9600, ... 300\n"
    "  Alt+C         close the port and open the next of COM1-COM4 that opens\n"
    "  Alt+D         send ATDT: type the number and Enter\n"
    "  Alt+E         local echo on / off\n"
    "  Alt+G         hang up: +++, three seconds, ATH0\n"
    "  Alt+H         next flow control: NONE, SOFT (XON/XOFF), HARD (RTS/CTS), BOTH\n"
    "  Alt+I         modem reset: ATZ\n"
    "  Alt+M         line format 8-1-N / 7-1-E\n"
    "  Alt+N         add a line feed after each received carriage return, or not\n"
    "  Alt+R         DTR off, then on again\n"
    "  PgUp          send a file with XMODEM\n"
    "  PgDn          receive a file with XMODEM\n"
    "  Esc           during a transfer: cancel it\n"
    "\n"
    "Files:\n"
    "  wiroterm.ini  the settings, in the current directory; read at start, written\n"
    "                at Alt+X\n";

int RunOnMachine(pc::host::MachineSetup& setup) {
    std::string whyNot;
    pc::host::TerminalOptions options;
    options.onEndingSignal = pc::host::runSignalCleanups;  // no pty link left behind
    // Ctrl-C, Ctrl-S, Ctrl-Q and Ctrl-Z go to the line like any typed character; Alt+X is
    // the way out (or a signal from outside).
    options.controlKeys = true;
    auto terminal = pc::host::attachTerminal(setup.machine(), setup.program(), whyNot, options);
    if (!terminal) {
        std::fprintf(stderr, "wiroterm: %s\n", whyNot.c_str());
        return 1;
    }
    // Every key with a character goes down the line: say how to leave before the screen
    // covers the terminal.
    std::fputs(
        "wiroterm: Alt+X leaves (Ctrl-C and Esc go down the line); PgUp sends a file, "
        "PgDn receives one; --help lists every key\n",
        stderr);
    return WirotermRun();
}

}  // namespace

int main(int argc, char** argv) {
    pc::host::ProgramInfo program;
    program.serial = true;
    program.about = ABOUT;
    return pc::host::runProgram(argc, argv, RunOnMachine, program);
}
