#include "tests/fuzz/fuzz_targets.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/wiroterm/wiroterm.h"
#include "platform/console/headless.h"
#include "platform/host/machine_config.h"
#include "platform/host/serial/phone_book.h"
#include "platform/host/serial/telnet.h"
#include "platform/host/session.h"
#include "platform/machine/machine.h"
#include "platform/machine/uart_card.h"
#include "serial/com.h"
#include "tests/support/line_partner.h"
#include "tests/support/temp_dir.h"
#include "xfer/xmodem.h"

namespace fuzz {
namespace {

using pc::Nanos;

// A run that has not ended by this virtual time is a hang.
constexpr Nanos RUN_LIMIT = 4 * 3600 * pc::SEC;

// Every target runs in a directory of its own, made once per process and removed at its
// exit: wiroterm keeps its settings file in the current directory, and a receive writes its
// file there.
struct WorkDir {
    WorkDir() : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir.path());
    }
    ~WorkDir() {
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
    }
    pc::test::TempDir dir{"fuzz"};
    std::filesystem::path previous;
};

const std::filesystem::path& workDir() {
    static const WorkDir dir;
    return dir.dir.path();
}

void clearWorkDir() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(workDir(), ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

// A headless machine with COM1 (a 16550A on IRQ 4) and its scripted far end. The machine's
// teardown puts every library's and wiroterm's static state back to power-on.
struct Bench {
    Bench() : machine(std::make_unique<pc::Machine>(pc::MachineOptions{})) {
        machine->stopAt(RUN_LIMIT);
        console = std::make_unique<pc::con::HeadlessConsole>(*machine);
        pc::Uart8250& uart = pc::plugComPort(*machine, 1, pc::UartType::U16550A);
        far = &uart.plug<pc::test::LinePartner>();
        far->setInputs({.cts = true, .dsr = true, .dcd = true});
    }
    std::unique_ptr<pc::Machine> machine;
    std::unique_ptr<pc::con::HeadlessConsole> console;
    pc::test::LinePartner* far = nullptr;
};

// Runs wiroterm's main loop until `until` (its normal end here: the loop never ends itself).
void runTerminalUntil(pc::Machine& machine, Nanos until) {
    machine.stopAt(until);
    try {
        TermStart();
        for (;;) TermPass();
    } catch (const pc::MachineStopped&) {
    } catch (const pc::ProgramExit&) {
    }
    machine.clearStop();
    machine.stopAt(RUN_LIMIT);
}

}  // namespace

void ansiInput(const uint8_t* data, std::size_t size) {
    workDir();
    clearWorkDir();
    Bench b;
    b.far->sendAt(10 * pc::MSEC, std::vector<uint8_t>(data, data + size));
    // The default line is 19200 bit/s, 10 bits a character (about 0.52 ms); then a few seconds
    // for a sequence left open to be given up.
    const Nanos sending = static_cast<Nanos>(size + 1) * 600 * pc::USEC;
    runTerminalUntil(*b.machine, 10 * pc::MSEC + sending + 5 * pc::SEC);
    if (b.far->pendingToSend() != 0) std::abort();  // the terminal stopped taking input
}

void settingsFile(const uint8_t* data, std::size_t size) {
    workDir();
    clearWorkDir();
    if (std::FILE* f = std::fopen(SETTINGS_FILE, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    Bench b;
    runTerminalUntil(*b.machine, 100 * pc::MSEC);
    // Every setting is within its table, whatever the file held.
    const TermSettings& s = termSettings;
    if (s.portIndex >= PORT_COUNT || s.baudIndex >= DIVISOR_COUNT ||
        s.formatIndex >= FORMAT_COUNT || s.ansiMode > 1 || s.flowIndex >= FLOW_COUNT ||
        s.addLf > 1 || s.localEcho > 1) {
        std::abort();
    }
}

void recording(const uint8_t* data, std::size_t size) {
    pc::host::Recording r;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!pc::host::parseRecording(text, r).empty()) return;
    // A recording that reads is replayed on a headless machine with its keys and COM1.
    pc::Machine machine;
    pc::host::SessionReplay replay(machine, std::make_shared<const pc::host::Recording>(r));
    if (!replay.start().empty()) return;
    const pc::Nanos end = r.endAt.value_or(r.records.empty() ? 0 : r.records.back().at);
    if (end > 60 * pc::SEC) return;  // a bounded run
    try {
        machine.idleFor(end + 1);
    } catch (const pc::ProgramExit&) {
    }
}

void machineConfig(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!text.empty() && text[0] == '\0') {
        pc::host::MachineConfig config = pc::host::defaultConfig();
        if (pc::host::applyConfigText(config, text.substr(1), "fuzz.cfg").empty()) {
            pc::host::finishConfig(config);
        }
        return;
    }
    // A command line: NUL-separated arguments. A configuration file named on it would be
    // read from this machine's disk; its text is what the other form fuzzes.
    std::vector<std::string> args{"program"};
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        std::string arg(text.substr(start, end - start));
        // Nor does a recording to read or write.
        if (arg.rfind("--config", 0) == 0 || arg == "--record" || arg == "--replay") {
            arg = "--set";
        }
        args.push_back(std::move(arg));
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const pc::host::CommandLine line =
        pc::host::parseCommandLine(static_cast<int>(args.size()), argv.data());
    if (line.outcome == pc::host::CommandLine::Outcome::Error && line.message.empty()) std::abort();
}

void xmodemReceive(const uint8_t* data, std::size_t size) {
    workDir();
    clearWorkDir();
    const uint16_t divisors[] = {1, 12};  // 115200 bit/s (quiet mode) and 9600
    const uint16_t divisor = size > 0 ? divisors[data[0] & 1] : 1;
    std::vector<std::vector<uint8_t>> chunks;
    for (std::size_t i = 1; i < size;) {
        const std::size_t n = data[i++];
        const std::size_t take = std::min(n, size - i);
        chunks.emplace_back(data + i, data + i + take);
        i += take;
    }
    Bench b;
    std::size_t next = 0;
    b.far->onByte = [&](pc::test::LinePartner& line, uint8_t) {
        if (next < chunks.size()) line.send(chunks[next++]);
    };
    ComPort* port = ComOpen(0x43F8, divisor, 0x03, 1024, 1024);
    if (!port) std::abort();
    try {
        const uint16_t result = XmReceive(port, "received.bin", nullptr);
        if (result != XM_OK && result != XM_CANCELED && result != XM_FILE_ERROR) std::abort();
        // Whatever came, a file is there only after a transfer that succeeded, and then it
        // holds whole blocks.
        std::error_code err;
        const bool kept = std::filesystem::exists("received.bin", err);
        if (kept != (result == XM_OK)) std::abort();
        if (kept && std::filesystem::file_size("received.bin", err) % 128 != 0) std::abort();
    } catch (const pc::MachineStopped&) {
        std::abort();  // the receiver did not end: a hang
    }
    ComClose(port);
}

void telnetStream(const uint8_t* data, std::size_t size) {
    pc::host::Telnet far;
    std::vector<uint8_t> decoded;
    std::vector<uint8_t> reply;
    std::size_t in = 0;
    for (std::size_t i = 0; i < size;) {
        const std::size_t length = data[i++];
        const std::size_t n = std::min(length, size - i);
        far.decode(data + i, n, decoded, reply);
        in += n;
        i += n;
    }
    if (decoded.size() > in) std::abort();
    // Answers: IAC, WILL/WONT/DO/DONT, an option; nothing else.
    if (reply.size() % 3 != 0) std::abort();
    for (std::size_t i = 0; i < reply.size(); i += 3) {
        if (reply[i] != pc::host::Telnet::IAC || reply[i + 1] < pc::host::Telnet::WILL) {
            std::abort();
        }
    }
    // The data escaped as the modem sends it decodes to itself, binary or not.
    for (const bool binary : {false, true}) {
        std::vector<uint8_t> escaped;
        for (const uint8_t b : decoded) pc::host::Telnet::encode(b, binary, escaped);
        pc::host::Telnet back;
        if (binary) {
            const uint8_t willBinary[] = {pc::host::Telnet::IAC, pc::host::Telnet::WILL,
                                          pc::host::Telnet::OPT_BINARY};
            std::vector<uint8_t> ignored;
            back.decode(willBinary, sizeof willBinary, ignored, ignored);
        }
        std::vector<uint8_t> again;
        reply.clear();
        back.decode(escaped.data(), escaped.size(), again, reply);
        if (again != decoded) std::abort();
    }
}

void phoneBook(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto book = pc::host::PhoneBook::parse(text, "fuzz.txt", error);
    if (!book && error.rfind("fuzz.txt:", 0) != 0) std::abort();  // an error names the file
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        pc::host::DialTarget target;
        if (pc::host::parseDialTarget(line, target).empty() && target.port == 0) std::abort();
        (void)pc::host::isPhoneNumber(line);
        if (book) (void)book->find(line);
        start = end + 1;
    }
}

}  // namespace fuzz
