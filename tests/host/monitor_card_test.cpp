// The display card's host side: its keys, the window's key codes, the PNG written at the end,
// and a real window (on an Xvfb of the test's own) whose close types Esc and whose frames
// follow the picture.
#include "platform/host/monitor_card.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/console.h"
#include "platform/console/headless.h"
#include "platform/graphics.h"
#include "platform/host/display/png_picture.h"
#include "platform/host/display/signal_png.h"
#include "platform/host/display/window.h"
#include "platform/host/display/window_keys.h"
#include "platform/host/machine_setup.h"
#include "platform/host/sdl/owner_thread.h"
#include "platform/host/signal_cleanup.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace pc::host {
namespace {

namespace fs = std::filesystem;

// Drives the host display from outside: settings go in through a parsed command line or a filled
// DisplaySettings, attachDisplay joins them to a Machine, BGI calls draw, and the test reads back
// a PNG, a report text, key codes or frame counts. The fixture holds what the attached cases
// share: a graphics ProgramInfo, a started BGI driver and a temporary directory. A case attaches
// the host before it starts graphics, and closes the host to get the messages and the file.
// DISPLAY belongs to the whole process, so a case that changes it affects those that run after it.
CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "prog");
    std::vector<const char*> argv;
    // The pointers borrow from args, so they are taken only after the insert, which may move the
    // strings, and args stays unchanged until the parse returns.
    for (const auto& a : args) argv.push_back(a.c_str());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(DisplayKeys, ValuesLandInTheCardsSettings) {
    const CommandLine line = parse({"--set", "display=hercules", "--set", "display.window=off",
                                    "--set", "display.scale=3", "--set", "display.png=shot.png"});
    ASSERT_EQ(line.outcome, CommandLine::Outcome::Run) << line.message;
    const DisplaySettings& d = line.config.part<DisplaySettings>();
    EXPECT_EQ(d.adapter, gfx::Adapter::Hercules);
    EXPECT_EQ(d.window, WindowChoice::Off);
    EXPECT_EQ(d.scale, 3);
    EXPECT_EQ(d.png, "shot.png");
    // An empty command line shows the defaults, so a changed default fails here and not in the
    // cases that set every key.
    const CommandLine plain = parse({});
    const DisplaySettings& defaults = plain.config.part<DisplaySettings>();
    EXPECT_EQ(defaults.adapter, gfx::Adapter::Vga);
    EXPECT_EQ(defaults.window, WindowChoice::Auto);
    EXPECT_EQ(defaults.scale, 2);
    EXPECT_EQ(defaults.png, "");
    EXPECT_NE(helpText("prog").find("display = vga | ega | egamono | cga | hercules"),
              std::string::npos);
}

// Scales 0 and 9 are both refused, and 2x shows that trailing text makes the value bad instead of
// being read as 2.
TEST(DisplayKeys, BadValuesNameTheKeyAndTheValue) {
    const std::pair<const char*, const char*> bad[] = {
        {"display=mda", "display"},
        {"display.window=maybe", "display.window"},
        {"display.scale=0", "display.scale"},
        {"display.scale=9", "display.scale"},
        {"display.scale=2x", "display.scale"},
    };
    for (const auto& [set, key] : bad) {
        const CommandLine line = parse({"--set", set});
        EXPECT_EQ(line.outcome, CommandLine::Outcome::Error) << set;
        EXPECT_EQ(line.exitStatus(), 2);
        // The value is what follows the first equals sign: display.scale=2x gives 2x, and the
        // message must then hold the key, a colon and the quoted value.
        const std::string value = std::string(set).substr(std::string(set).find('=') + 1);
        EXPECT_NE(line.message.find(std::string(key) + ": bad value \"" + value + "\""),
                  std::string::npos)
            << line.message;
    }
}

// One key press as the window sees it: a key-down with its modifiers, perhaps a text event, and
// the codes both together must give. An empty list means that the press types nothing.
struct KeyCase {
    SDL_Keycode key;
    uint16_t modifiers;
    const char* text;  // the text event that follows, if any
    std::vector<uint16_t> codes;
};

// A printable key arrives twice, as a key-down and as text, and must count once. Function keys
// carry their scan code in the high byte over a zero low byte: F1 is 0x3B00, and F7, six further
// on, is 0x4100.
TEST(WindowKeyCodes, KeyDownAndTextGiveBiosCodesOnce) {
    const KeyCase cases[] = {
        {SDLK_ESCAPE, 0, nullptr, {con::KEY_ESC}},
        {SDLK_RETURN, 0, nullptr, {con::KEY_ENTER}},
        {SDLK_F1, 0, nullptr, {0x3B00}},
        {SDLK_F7, 0, nullptr, {0x4100}},
        {SDLK_F10, 0, nullptr, {0x4400}},
        {SDLK_UP, 0, nullptr, {con::KEY_UP}},
        {SDLK_PAGEDOWN, 0, nullptr, {con::KEY_PGDN}},
        {SDLK_TAB, KMOD_LSHIFT, nullptr, {con::KEY_SHIFT_TAB}},
        {SDLK_a, 0, "a", {con::charKey('a')}},
        {SDLK_a, KMOD_LSHIFT, "A", {con::charKey('A')}},
        {SDLK_3, 0, "3", {con::charKey('3')}},
        {SDLK_x, KMOD_LALT, "x", {con::altKey('x')}},
        {SDLK_c, KMOD_LCTRL, "c", {con::charKey(0x03)}},
        {SDLK_e, KMOD_RALT, "\xC3\xA9", {}},  // AltGr-e gives a character with no BIOS code
        {SDLK_F12, 0, nullptr, {}},           // the window's own picture key
    };
    for (const KeyCase& c : cases) {
        // A new translator for each case keeps a key-down remembered from one press from affecting
        // the text of the next.
        WindowKeys keys;
        std::vector<uint16_t> got = keys.keyDown(c.key, c.modifiers);
        if (c.text) {
            const auto more = keys.text(c.text);
            // Codes from both events go into one list, so a character reported by both shows up as
            // two entries and fails the comparison.
            got.insert(got.end(), more.begin(), more.end());
        }
        EXPECT_EQ(got, c.codes) << SDL_GetKeyName(c.key) << " mod " << c.modifiers;
    }
}

class DisplayHostTest : public ::testing::Test {
  protected:
    static ProgramInfo Graphics() {
        ProgramInfo p;
        p.screen = ProgramInfo::Screen::Graphics;
        return p;
    }
    static void StartGraphics() {
        int driver = gfx::DETECT, mode = 0;
        // Both drivers are registered before initgraph, so whichever one detection picks for the
        // attached adapter is already linked in and needs no driver file.
        gfx::registerbgidriver(&gfx::EGAVGA_driver);
        gfx::registerbgidriver(&gfx::CGA_driver);
        gfx::initgraph(&driver, &mode, "");
        // ASSERT needs a function returning void and leaves only this helper: after a failure here
        // the calling test still runs on.
        ASSERT_EQ(gfx::graphresult(), gfx::grOk);
    }
    // Closes the host and returns what it said. The messages go through a real file because close
    // takes a FILE pointer; an empty result means that there was nothing to report.
    std::string Report(DisplayHost& host) {
        const std::string path = dir_ + "/report.txt";
        std::FILE* f = std::fopen(path.c_str(), "w");
        host.close(f);
        // Closing flushes the buffered text, without which the read below could miss it.
        std::fclose(f);
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Must stay above dir_, which is initialised from it: members are built in the order of their
    // declaration.
    pc::test::TempDir tempDir_{"monitor-card-test"};
    std::string dir_ = tempDir_.path().string();
};

TEST_F(DisplayHostTest, PngHoldsTheLastPictureBeforeGraphicsEnded) {
    Machine machine;
    DisplaySettings settings;
    settings.adapter = gfx::Adapter::Cga;
    settings.window = WindowChoice::Off;
    settings.png = dir_ + "/last.png";
    auto host = attachDisplay(machine, settings, Graphics(), "test");
    EXPECT_FALSE(host->hasWindow());
    StartGraphics();
    gfx::setbkcolor(gfx::BLUE);
    gfx::setcolor(2);
    gfx::line(0, 0, 319, 199);
    // Taken while graphics is still on, as the reference for the file that is written only after
    // closegraph.
    const gfx::Picture shown = host->card().picture();
    gfx::closegraph();
    EXPECT_EQ(Report(*host), "");
    RgbImage png;
    ASSERT_EQ(readPng(settings.png, png), "");
    EXPECT_EQ(png.width, 320);
    EXPECT_EQ(png.height, 200);
    EXPECT_EQ(png, toRgbImage(shown));
    // The comparison above uses toRgbImage for its expected side, so these two bytes check the
    // colours independently. Pixels are three bytes, red first, row by row: channel k of (x, y) is
    // at 3 * (y * width + x) + k, which makes the blue of (5, 0) byte 17.
    EXPECT_EQ(png.rgb[0], 0xFF);          // (0, 0): CGA palette 0 entry 2, light red
    EXPECT_EQ(png.rgb[3 * 5 + 2], 0xAA);  // (5, 0): the background, blue
}

// The picture kept for a signal: the clean-up writes it as a PNG that reads back as the same
// picture (640 x 480: several stored deflate blocks).
TEST_F(DisplayHostTest, TheSignalCleanupWritesTheKeptPicture) {
    Machine machine;
    DisplaySettings settings;
    settings.window = WindowChoice::Off;
    auto host = attachDisplay(machine, settings, Graphics(), "test");
    StartGraphics();
    gfx::setcolor(gfx::YELLOW);
    gfx::circle(320, 240, 100);
    gfx::setbkcolor(gfx::BLUE);
    const gfx::Picture shown = host->card().picture();
    const std::string path = dir_ + "/signal.png";
    {
        // The clean-up is registered for the lifetime of this object, so the inner block decides
        // when it ends.
        SignalPicture kept(path);
        // The clean-ups are called directly and no signal is raised, so the process lives on to
        // look at the result.
        runSignalCleanups(SIGTERM);
        EXPECT_FALSE(fs::exists(path)) << "nothing kept yet";
        kept.keep(shown);
        runSignalCleanups(SIGTERM);
    }
    RgbImage png;
    ASSERT_EQ(readPng(path, png), "");
    EXPECT_EQ(png, toRgbImage(shown));
    // The file has to go first, or a leftover from the earlier run could not be told from a new
    // write.
    fs::remove(path);
    runSignalCleanups(SIGTERM);  // no longer registered
    EXPECT_FALSE(fs::exists(path));
    gfx::closegraph();
}

TEST_F(DisplayHostTest, NoPictureNoFileAndOneMessage) {
    Machine machine;
    DisplaySettings settings;
    settings.window = WindowChoice::Off;
    settings.png = dir_ + "/never.png";
    auto host = attachDisplay(machine, settings, Graphics(), "test");
    const std::string report = Report(*host);
    // Compared whole, not searched, so a second message would fail the test too. StartGraphics is
    // left out on purpose.
    EXPECT_EQ(report, "display.png: graphics never started: " + settings.png + " not written\n");
    EXPECT_FALSE(fs::exists(settings.png));
}

TEST_F(DisplayHostTest, UnwritablePngIsReported) {
    Machine machine;
    DisplaySettings settings;
    settings.window = WindowChoice::Off;
    // The parent directories do not exist, and the failure has to come back as a message naming
    // the path.
    settings.png = dir_ + "/no/such/dir/x.png";
    auto host = attachDisplay(machine, settings, Graphics(), "test");
    StartGraphics();
    const std::string report = Report(*host);
    EXPECT_NE(report.find("display.png: " + settings.png), std::string::npos) << report;
}

// A picture that still cannot be written at exit (its directory went away during the run)
// is reported, and the run that returned 0 ends with status 1.
TEST_F(DisplayHostTest, APictureLostAtExitMakesTheStatusNonZero) {
    const std::string sub = dir_ + "/sub";
    fs::create_directory(sub);
    const std::string png = "display.png=" + sub + "/p.png";
    const char* args[] = {"viewer",    "--set", "clock=headless",     "--set",
                          "com1=none", "--set", "display.window=off", "--set",
                          png.c_str()};
    std::vector<char*> argv;
    // The cast only meets the parameter type: the characters belong to literals and to a const
    // string, so nothing may write through these pointers.
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    ::testing::internal::CaptureStderr();
    const int status = runProgram(
        static_cast<int>(argv.size()), argv.data(),
        [&](MachineSetup&) {
            StartGraphics();
            // Removed inside the program's body, after set-up has seen an existing directory, so
            // that only the write at exit can fail.
            fs::remove_all(sub);
            return 0;
        },
        Graphics());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("display.png: "), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(sub));
}

TEST_F(DisplayHostTest, TextProgramGetsNoWindowAndWritesNothing) {
    Machine machine;
    DisplaySettings settings;
    settings.window = WindowChoice::On;  // a window is for graphics programs only
    settings.png = dir_ + "/text.png";
    auto host = attachDisplay(machine, settings, ProgramInfo{}, "test");
    EXPECT_FALSE(host->hasWindow());
    // A graphics program that never started graphics gets a message about its PNG; a text program
    // stays silent, although the key is set.
    EXPECT_EQ(Report(*host), "");
    EXPECT_FALSE(fs::exists(settings.png));
}

TEST_F(DisplayHostTest, WindowOnWithoutAServerIsASetupError) {
    const char* display = std::getenv("DISPLAY");
    // Copied before the unsetenv, after which the pointer from getenv may no longer be valid.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Machine machine;
    DisplaySettings settings;
    settings.window = WindowChoice::On;
    EXPECT_THROW(attachDisplay(machine, settings, Graphics(), "test"), SetupError);
    settings.window = WindowChoice::Auto;
    // The same lack of a server that throws for On is accepted for Auto, which goes on without a
    // window.
    EXPECT_FALSE(attachDisplay(machine, settings, Graphics(), "test")->hasWindow());
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

// A DISPLAY that names no running server: SDL would fall back to a driver that shows nothing.
// That is no window: `on` stops the set-up with one message, `auto` goes on with the
// terminal's keys and says so in one line.
TEST_F(DisplayHostTest, ADisplayWithoutAServerIsNoWindow) {
    // A local X server for display :N listens on the socket XN in this directory. Counting up from
    // the start finds a number with no socket: if X199 exists and X200 does not, the test uses
    // :200.
    int number = 199;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    const std::string display = ":" + std::to_string(number);
    const char* was = std::getenv("DISPLAY");
    const std::string saved = was ? was : "";
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    const std::string why = "no display server answers at DISPLAY=" + display;
    {
        Machine machine;
        DisplaySettings settings;
        settings.window = WindowChoice::On;
        try {
            attachDisplay(machine, settings, Graphics(), "test");
            // Records the failure without leaving the test, so DISPLAY is still restored at the
            // end.
            ADD_FAILURE() << "no error";
        } catch (const SetupError& e) {
            // rfind with position 0 looks only at the start, so a result of 0 means that the
            // message begins with this text; whatever follows is left open.
            EXPECT_EQ(std::string(e.what()).rfind("display.window = on: no window: " + why, 0), 0u)
                << e.what();
        }
    }
    {
        MachineConfig config = defaultConfig();
        ASSERT_EQ(applySetting(config, "clock", "headless"), "");
        ASSERT_EQ(applySetting(config, "com1", "none"), "");
        std::FILE* said = std::tmpfile();
        {
            // Goes through the full set-up because that is what writes the one-line notice to the
            // given file. The inner block destroys it before the file is read.
            MachineSetup setup(config, said, Graphics());
            EXPECT_FALSE(displayHost(setup).hasWindow());
        }
        std::rewind(said);
        std::string text;
        // ch is an int so that EOF stays distinct from every byte value.
        for (int ch; (ch = std::fgetc(said)) != EOF;) text.push_back(static_cast<char>(ch));
        std::fclose(said);
        EXPECT_EQ(text.rfind("display: no window (" + why, 0), 0u) << text;
        // The first newline must be the last character. For an empty text both sides would be npos
        // and agree, but the check above has failed by then.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
    }
    if (saved.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", saved.c_str(), 1);
    }
}

// The wanted scale is an upper limit: 640 at scale 2 stays at 2 on a 1920 wide screen, though 3
// would fit the width. 320 at scale 8 drops to 4, since 4 * 320 = 1280 just fills the width. The
// result never falls below 1, even for a screen smaller than the picture or one of size 0 x 0.
TEST(WindowScale, TheLargestWholeScaleThatFitsTheScreen) {
    struct Case {
        int scale, width, screenWidth, screenHeight, fits;
    };
    for (const Case& c :
         {Case{2, 640, 1920, 1080, 2}, Case{2, 640, 1024, 768, 1}, Case{2, 720, 1280, 1024, 1},
          Case{8, 320, 1280, 1024, 4}, Case{3, 320, 1024, 768, 3}, Case{2, 640, 320, 200, 1},
          Case{1, 720, 0, 0, 1}}) {
        EXPECT_EQ(fittingScale(c.scale, c.width, c.screenWidth, c.screenHeight), c.fits)
            << c.scale << " " << c.width << " on " << c.screenWidth << " x " << c.screenHeight;
    }
}

// A real window: frames follow the picture, and closing it types Esc.
TEST_F(DisplayHostTest, WindowFramesFollowThePictureAndCloseTypesEsc) {
    // Declared outside the inner block so that the server outlives the host, the window and the
    // SDL thread.
    test::Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start (scripts/deps installs it)";
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    {
        Machine machine;
        con::HeadlessConsole console(machine);
        DisplaySettings settings;
        settings.window = WindowChoice::On;
        settings.scale = 1;
        auto host = attachDisplay(machine, settings, Graphics(), "display_card_test");
        ASSERT_TRUE(host->hasWindow());
        DisplayWindow& window = *host->window();
        StartGraphics();
        gfx::line(0, 0, 100, 100);
        machine.idleFor(100 * MSEC);
        // Later checks compare with this count, because how many frames the first drawing takes is
        // not fixed beyond at least one.
        const uint64_t sent = window.framesSent();
        EXPECT_GE(sent, 1u);
        // Nothing changes: no frame is sent, however long the wait.
        machine.idleFor(SEC);
        EXPECT_EQ(window.framesSent(), sent);
        // After a quiet time a redraw goes out whole at the next refresh: the picture is not
        // taken at its first change, which would show it half done for a frame.
        for (int i = 0; i < 50; ++i) gfx::line(i, 0, i, 50);
        // Fifty lines without any idle time in between must send nothing yet; the wait that
        // follows then sends them as a single frame.
        EXPECT_EQ(window.framesSent(), sent);
        machine.idleFor(100 * MSEC);
        EXPECT_EQ(window.framesSent(), sent + 1);

        const uint32_t id = window.windowId();
        // The close event is pushed on the SDL owner thread, and runSync returns only once that is
        // done. It carries the window's id, which ties it to this window.
        sdl::runSync([id] {
            SDL_Event close{};
            close.type = SDL_WINDOWEVENT;
            close.window.windowID = id;
            close.window.event = SDL_WINDOWEVENT_CLOSE;
            SDL_PushEvent(&close);
        });
        // The owner thread works in real time, so the limit is on the steady clock. Each turn both
        // idles the machine and really sleeps, giving the other thread time to pass the key on.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!con::keyWaiting() && std::chrono::steady_clock::now() < end) {
            machine.idleFor(10 * MSEC);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(con::keyWaiting());
        EXPECT_EQ(con::readKey(), con::KEY_ESC);
        host->close(nullptr);
    }
    // SDL lets go of the X server before it goes (Xlib ends a process whose server vanishes).
    sdl::stop();
    unsetenv("DISPLAY");
}

}  // namespace
}  // namespace pc::host
