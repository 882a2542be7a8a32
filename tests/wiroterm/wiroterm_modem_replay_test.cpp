// wiroterm on the modem (`com1 = modem`), recorded and replayed in this process, headless: a
// call to a loopback peer of the test's own, then a character from the far end while the
// terminal idles, Alt+X a few hundred nanoseconds after it, and a second character that comes
// while the port closes (RTS dropped: the modem holds it back). Every step of the session
// after the call is placed in virtual time: the far end's characters enter the modem's line at
// exact moments, as the machine's input door lets network input in. Each replay must end as
// the session did, at the same virtual time, with the same screen.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "apps/wiroterm/wiroterm.h"
#include "platform/console.h"
#include "platform/console/headless.h"
#include "platform/devices/uart_8250.h"
#include "platform/host/key_source.h"
#include "platform/host/machine_config.h"
#include "platform/host/machine_setup.h"
#include "platform/host/serial/modem.h"
#include "platform/host/serial_card.h"
#include "platform/host/session.h"
#include "tests/support/bridge_support.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using pc::MSEC;
using pc::Nanos;
using pc::SEC;
namespace fs = std::filesystem;

struct Ended {
    int status = -1;
    Nanos at = 0;
    std::string said;  // the report of the session's end
};

pc::host::ProgramInfo wiroterm() {
    pc::host::ProgramInfo program;
    program.serial = true;
    return program;
}

// Ends the session as runProgram does; its status and virtual time.
Ended finish(pc::host::MachineSetup& setup, int status) {
    Ended e;
    e.at = setup.machine().now();
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* report = open_memstream(&text, &size);
    e.status = setup.endSession(status, report);
    std::fclose(report);
    e.said.assign(text, size);
    std::free(text);
    setup.closeHost(nullptr);
    return e;
}

class WirotermModemReplayTest : public ::testing::Test {
  protected:
    WirotermModemReplayTest() : previous_(fs::current_path()) { fs::current_path(dir_.path()); }
    ~WirotermModemReplayTest() override {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
    }

    // The session, recorded: the call, then the far end's 'x' while the terminal idles,
    // Alt+X `keyAfter` later, and 'y' right behind the 'x' (it reaches the modem's line as
    // the port closes).
    Ended live(Nanos keyAfter) {
        uint16_t port = 0;
        pc::host::Fd listener = pc::host::test::listenOn(port);
        EXPECT_TRUE(listener);
        pc::host::MachineConfig config = pc::host::defaultConfig();
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"clock", "headless"},
                                         {"com1", "modem"},
                                         {"console.dump", "live.txt"}}) {
            EXPECT_EQ(pc::host::applySetting(config, key, value), "");
        }
        config.recordPath = "session.rec";
        config.programName = "wiroterm";
        pc::host::MachineSetup setup(config, nullptr, wiroterm());
        pc::Machine& machine = setup.machine();
        pc::con::HeadlessConsole console(machine);
        auto* modem =
            dynamic_cast<pc::host::ModemPlug*>(pc::host::serialHost(setup).uart(0)->line());
        EXPECT_NE(modem, nullptr);
        if (!modem) return {};
        // S7 at its longest: the loopback call is up long before, however busy the host.
        console.typeAt(100 * MSEC, "ATS7=255DT127.0.0.1:" + std::to_string(port) + "\r", 2 * MSEC);
        std::atomic<bool> over{false};
        std::thread farEnd([&] {
            pc::host::Fd peer = pc::host::test::acceptOne(listener.get());
            while (peer && !over) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        // Looks for the call every 50 ms of virtual time (giving the host a moment each time);
        // once it is up, places the rest. The events are quiet and change nothing the program
        // sees until they give the modem its characters, as network input enters.
        std::function<void()> watch = [&] {
            if (modem->state() != pc::host::ModemPlug::State::Online) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                machine.clock().scheduleQuiet(machine.now() + 50 * MSEC, watch);
                return;
            }
            const Nanos x = machine.now() + 200 * MSEC;
            machine.clock().scheduleQuiet(x, [modem] {
                const pc::LineChar chars[] = {{'x', 0}, {'y', 0}};
                modem->link().enterInput(chars, 2);
            });
            console.keyAt(x + keyAfter, pc::con::altKey('x'));
        };
        machine.clock().scheduleQuiet(300 * MSEC, watch);
        machine.stopAt(600 * SEC);
        int status = -1;
        try {
            status = WirotermRun();
        } catch (const pc::MachineStopped&) {
            ADD_FAILURE() << "the session never ended";
        }
        over = true;
        farEnd.join();
        return finish(setup, status);
    }

    // The replay of the session, with its final screen into `dump`.
    Ended replay(const std::string& dump) {
        const std::string set = "console.dump=" + dump;
        const char* argv[] = {"wiroterm", "--replay", "session.rec", "--set", set.c_str()};
        pc::host::CommandLine line = pc::host::parseCommandLine(5, argv);
        EXPECT_EQ(line.message, "");
        line.config.programName = "wiroterm";
        pc::host::MachineSetup setup(line.config, nullptr, wiroterm());
        std::string whyNot;
        auto terminal = pc::host::attachTerminal(setup.machine(), wiroterm(), whyNot);
        setup.machine().stopAt(600 * SEC);
        int status = -1;
        try {
            status = WirotermRun();
        } catch (const pc::MachineStopped&) {
            ADD_FAILURE() << "the replay never ended";
        }
        terminal.reset();
        return finish(setup, status);
    }

    pc::test::TempDir dir_{"wiroterm-modem-replay"};
    fs::path previous_;
};

// A replay takes each input in at its recorded moment quietly, as the session's door did:
// input that changes nothing the program sees must not end its idle wait there, or the
// program polls on from that moment and sees the next key up to a call later than the session
// did. The key comes at offsets within the polling that a wake-up would start.
TEST_F(WirotermModemReplayTest, AKeyJustAfterACharacterFromTheFarEndReplaysToTheSameEnd) {
    for (const Nanos keyAfter : {0, 50, 130, 250, 370, 490, 610, 950, 1230, 2470, 4010}) {
        SCOPED_TRACE("Alt+X " + std::to_string(keyAfter) + " ns after the far end's x");
        const Ended session = live(keyAfter);
        ASSERT_EQ(session.status, 0) << session.said;
        const std::string recorded = pc::test::slurp("session.rec");
        ASSERT_NE(recorded.find(" com1 in 78\n"), std::string::npos) << recorded;
        // 'y' waited behind 'x' and never went on the wire: RTS dropped first.
        EXPECT_EQ(recorded.find(" com1 in 79\n"), std::string::npos) << recorded;
        for (const char* run : {"first", "second"}) {
            SCOPED_TRACE(run);
            const std::string dump = std::string(run) + ".txt";
            const Ended replayed = replay(dump);
            EXPECT_EQ(replayed.status, 0) << replayed.said;
            EXPECT_EQ(replayed.at, session.at);
            EXPECT_EQ(pc::test::slurp(dump), pc::test::slurp("live.txt"));
        }
    }
}

}  // namespace
