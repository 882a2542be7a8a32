// padixview's entry: the machine is configured from the command line (--config, --set,
// --help): the display adapter and where its picture goes (a window, a PNG), the sticks on the
// game port (the host's joystick, a script, none). The program says it draws graphics and
// reads the sticks, so the cards choose what serves it; then it runs on that machine.
//
// The keys come from the window; without one, from the terminal the program was started in,
// as for a text program. Standard output written before the keyboard is first used (the
// messages of a start-up that stops: "Game port not detected") reaches the real standard
// output either way.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/padixview/padixview.h"
#include "platform/console/console_core.h"
#include "platform/host/graphics_entry.h"
#include "platform/host/joystick_card.h"
#include "platform/host/machine_setup.h"
#include "platform/host/monitor_card.h"

namespace {

// What padixview says of itself at the head of --help (its manual page is made from it).
constexpr std::string_view ABOUT =
    "padixview: the joystick test of the Padix game-port library on a simulated PC:\n"
    "both sticks on one graphics screen, a cross and two numbers for each stick's\n"
    "position, rings for its buttons. The picture is shown in a window when a display\n"
    "server is there; --set display.png=FILE also writes it to a PNG file at exit.\n"
    "Stick A is the host's joystick; without one, the program ends at once with \"Game\n"
    "port not detected\": play the demo stick that comes with it instead,\n"
    "--set joystick.a=script:FILE (its path is printed when no stick is found).\n"
    "\n"
    "Keys:\n"
    "  Esc           leave (closing the window does the same)\n"
    "  F1 ... F4     the reading of axis A-X, A-Y, B-X or B-Y becomes the calibration\n"
    "                limit on its side of the centre\n"
    "  F5            centre at the midpoint of the limits (Mean) or at rest (Real)\n"
    "  F6            read through the library (Padix) or the BIOS service (Bios)\n"
    "  F7            detect the sticks again\n"
    "  F12           in the window: write the picture to the display.png file now\n"
    "\n"
    "Files:\n"
    "  demo_stick.txt  the demo stick's script, shipped with the program\n"
    "  display.png     the picture, when the machine key display.png names a file\n";

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The demo stick's script: the installed copy beside the program (PREFIX/bin/padixview and
// PREFIX/share/...), else the one in the source tree the program was built from; shown
// relative to the current directory when it lies below it. Empty when neither is there.
std::string DemoStick() {
    std::string found;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<std::size_t>(n));
        dir.erase(dir.rfind('/') + 1);
        if (IsFile(dir + PADIXVIEW_INSTALLED_DEMO_STICK))
            found = dir + PADIXVIEW_INSTALLED_DEMO_STICK;
    }
    if (found.empty() && IsFile(PADIXVIEW_SOURCE_DEMO_STICK)) found = PADIXVIEW_SOURCE_DEMO_STICK;
    char real[PATH_MAX];
    if (!found.empty() && realpath(found.c_str(), real)) found = real;
    char cwd[PATH_MAX];
    if (!found.empty() && getcwd(cwd, sizeof cwd)) {
        const std::string here = std::string(cwd) + "/";
        if (found.compare(0, here.size(), here) == 0) found.erase(0, here.size());
    }
    return found;
}

// Where the picture goes, in a few words.
std::string PictureGoes(pc::host::MachineSetup& setup) {
    const std::string& png = setup.config().part<pc::host::DisplaySettings>().png;
    std::string where = pc::host::displayHost(setup).hasWindow() ? "to a window" : "";
    if (!png.empty()) where += (where.empty() ? "to " : " and to ") + png + " at exit";
    return where.empty() ? "nowhere: no window and no display.png" : where;
}

// Without a stick on the game port the program ends at once ("Game port not detected"):
// say in one line how to try it with the demo stick, and where its picture goes.
void SuggestDemoStick(pc::host::MachineSetup& setup) {
    using Source = pc::host::StickSettings::Source;
    const auto& port = setup.config().part<pc::host::GamePortSettings>();
    if (!port.present) return;
    for (const auto& stick : port.sticks) {
        if (stick.source == Source::Script) return;
    }
    auto* host = setup.host<pc::host::GamePortHost>();
    if (host && host->hostSticks() &&
        (host->hostSticks()->attached(0) || host->hostSticks()->attached(1))) {
        return;
    }
    const std::string demo = DemoStick();
    std::fprintf(stderr,
                 "padixview: no stick to show; try the demo stick with --set "
                 "joystick.a=script:%s (the picture goes %s)\n",
                 demo.empty() ? "FILE" : demo.c_str(), PictureGoes(setup).c_str());
}

// With the window and no terminal, the text console is shown nowhere: its early standard
// output goes to the real standard output, in the host's line ends.
class PlainOutput : public pc::con::ConsoleView {
  public:
    void earlyOutput(std::string_view bytes) override {
        for (char c : bytes) {
            if (c != '\r') std::fputc(c, stdout);
        }
        std::fflush(stdout);
    }
};

int RunOnMachine(pc::host::MachineSetup& setup) {
    SuggestDemoStick(setup);
    PlainOutput plain;  // outlives the entry, whose console may show its output here
    pc::host::GraphicsEntry entry;
    if (!entry.attach(setup, "padixview", &plain)) return 1;
    return PadixviewRun();
}

}  // namespace

int main(int argc, char** argv) {
    pc::host::ProgramInfo program;
    program.screen = pc::host::ProgramInfo::Screen::Graphics;
    program.sticks = true;
    program.about = ABOUT;
    return pc::host::runProgram(argc, argv, RunOnMachine, program);
}
