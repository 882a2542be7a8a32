// A bench for the modem: a headless machine, the computer's side of the cable (DtePort) with
// the modem plugged into it, and loopback TCP peers of the test's own. Virtual time moves only
// when the test says; the link's reports (a call made, a caller ringing, data come) are taken
// as the test serves the machine's host queue. Header only.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "platform/host/serial/modem.h"
#include "tests/host/serial/dte_port.h"
#include "tests/support/bridge_support.h"
#include "tests/support/machine_fixture.h"

namespace pc::host::test {

class ModemTest : public pc::test::MachineTest {
  protected:
    ~ModemTest() override { dte.unplug(); }

    // Plugs the modem in with `options`; DTR and RTS on, as an open port has them. With a
    // `channel`, the modem tells the machine's input door what it gives and takes.
    void plug(ModemOptions options = {}, std::string channel = {}) {
        std::string error;
        modem =
            &dte.plug<ModemPlug>(machine().host(), std::move(options), error, std::move(channel));
        ASSERT_EQ(error, "");
        dte.setOutputs(ModemOutputs{.dtr = true, .rts = true});
    }
    ModemOptions listening(TelnetMode telnet = TelnetMode::Auto) {
        ModemOptions o;
        o.link.listen = true;
        o.link.telnet = telnet;
        return o;
    }

    // Lets `duration` of virtual time pass, the host's work served every `step` (waiting up
    // to `wallWait` for it each time).
    void run(Nanos duration, Nanos step = MSEC, Nanos wallWait = 0) {
        const Nanos end = now() + duration;
        while (now() < end) {
            machine().host().dispatch(wallWait);
            machine().clock().advanceTo(std::min(end, now() + step));
        }
        machine().host().dispatch(0);
    }
    // Runs until `done` holds, within `limit` of virtual time (and PEER_DEADLINE of wall
    // time), giving the far end up to 100 us of wall time per millisecond of virtual time;
    // true if it held.
    bool runUntil(const std::function<bool()>& done, Nanos limit) {
        const Nanos end = now() + limit;
        const auto wallEnd = std::chrono::steady_clock::now() + PEER_DEADLINE;
        while (!done()) {
            if (now() >= end || std::chrono::steady_clock::now() >= wallEnd) return false;
            run(MSEC, MSEC, 100 * USEC);
        }
        return true;
    }
    // Runs as fast as the host computes until `done` holds, within `limit` of virtual time
    // (and `wallLimit` of wall time); for the far end's steady work (a stream of data).
    bool runFast(const std::function<bool()>& done, Nanos limit,
                 std::chrono::steady_clock::duration wallLimit = PEER_DEADLINE) {
        const Nanos end = now() + limit;
        const auto wallEnd = std::chrono::steady_clock::now() + wallLimit;
        while (!done()) {
            if (now() >= end || std::chrono::steady_clock::now() >= wallEnd) return false;
            run(10 * MSEC);
        }
        return true;
    }
    // Waits (wall time, the virtual clock standing) until the link holds `count` bytes from
    // the far end (the modem may have taken two already: one on the wire, one waiting).
    bool waitForInput(std::size_t count) {
        return serviceUntil(machine(), [&] { return modem->link().inputWaiting() + 2 >= count; });
    }
    Nanos charTime() const { return dte.settings.characterTime(); }

    // Types `text` and lets it and what the modem answers go by; what the modem sent.
    std::string command(const std::string& text, Nanos after = 100 * MSEC) {
        dte.clear();
        dte.type(text);
        run(static_cast<Nanos>(text.size()) * charTime() + after);
        return dte.text();
    }

    // Types a dial line and waits for the attempt to end; everything the modem sent.
    std::string dialAndWait(const std::string& line) {
        dte.clear();
        dte.type(line);
        run(static_cast<Nanos>(line.size()) * charTime());
        EXPECT_TRUE(
            serviceUntil(machine(), [&] { return modem->state() == ModemPlug::State::Command; }));
        run(20 * MSEC);
        return dte.text();
    }

    // A loopback server of the test's own.
    struct Server {
        uint16_t port = 0;
        Fd listener;
        std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    };
    Server serve(int backlog = 4) {
        Server s;
        s.listener = listenOn(s.port, backlog);
        EXPECT_TRUE(s.listener);
        return s;
    }
    // Dials `server`: the far end's socket once the call is up and CONNECT has been said.
    Fd call(Server& server) {
        const std::string said = command("ATDT" + server.address() + "\r", 2 * charTime());
        Fd peer = acceptOne(server.listener.get());
        EXPECT_TRUE(peer);
        EXPECT_TRUE(
            serviceUntil(machine(), [&] { return modem->state() == ModemPlug::State::Online; }));
        dte.clear();
        run(20 * MSEC);
        EXPECT_EQ(dte.text(), "\r\nCONNECT 115200\r\n");
        dte.clear();
        return peer;
    }
    bool dcd() const { return dte.modemInputs().dcd; }

    DtePort dte{machine().clock()};
    ModemPlug* modem = nullptr;
};

}  // namespace pc::host::test
