/*
 * Holds what the transfer tests share: data and frame helpers, the recording callback, the two
 * scripted far ends and the fixture's setup. The far ends hang on the line partner's onByte, so
 * each byte the port sends drives them while the transfer call lets virtual time pass. They use
 * the same handler, so the one built last replaces the other. The recorder's state is static and
 * is cleared by the fixture's constructor, so a test sets `decide` after that.
 */
#include "tests/xfer/xfer_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

bool operator==(const ComConfig& a, const ComConfig& b) {
    return a.port == b.port && a.divisor == b.divisor && a.format == b.format &&
           a.rxSize == b.rxSize && a.txSize == b.txSize && a.flow == b.flow &&
           a.threshold == b.threshold;
}

std::ostream& operator<<(std::ostream& out, const ComConfig& c) {
    // Format and flow are bytes, which a stream would print as characters; int{} makes them
    // numbers.
    return out << "{port " << c.port << " divisor " << c.divisor << " format " << int{c.format}
               << " rx " << c.rxSize << " tx " << c.txSize << " flow " << int{c.flow}
               << " threshold " << c.threshold << "}";
}

namespace xfertest {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just like an empty file; tests that care
    // must check existence separately.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> cancelSequence() {
    std::vector<uint8_t> v(20, XM_BS);
    std::fill_n(v.begin(), 10, XM_CAN);
    return v;
}

void PrintTo(const CanCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<CanCase> sharedCanCases() {
    const auto ch = [](uint8_t b) { return pc::LineChar{b, 0}; };
    const auto damaged = [](uint8_t b) { return pc::LineChar{b, pc::LINE_FRAMING_ERROR}; };
    // An ordinary character between two CANs breaks the pair, but a CAN with a line error is
    // passed over: it neither counts nor separates the good ones around it.
    return {
        {"OneCan", {ch(XM_CAN)}, false},
        {"CanOtherCan", {ch(XM_CAN), ch('x'), ch(XM_CAN)}, false},
        {"TwoCans", {ch(XM_CAN), ch(XM_CAN)}, true},
        {"CanWithLineErrorNotCounted", {damaged(XM_CAN), ch(XM_CAN)}, false},
        {"DamagedCanDoesNotBreakAPair", {ch(XM_CAN), damaged(XM_CAN), ch(XM_CAN)}, true},
    };
}

void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    // Keeps the low eight bits of each number. The standard fixes the output of mt19937, so a seed
    // gives the same bytes on every platform.
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

// 300 bytes grow by 84 to 384; an empty file and one that already fills its blocks stay as they
// are.
std::vector<uint8_t> padded(std::vector<uint8_t> data) {
    while (data.size() % 128 != 0) data.push_back(XM_SUB);
    return data;
}

std::vector<uint8_t> bytesWithCheckEnding(size_t blocks, size_t index, bool crc, uint8_t last,
                                          uint32_t seed) {
    // Control bytes in the chosen block are changed by flipping 0x40, but the block number, its
    // complement and the first CRC byte can only be tested, so seeds are tried until all fit.
    // `index` must give a number that is not itself a control byte: index 0 gives 1, which is SOH,
    // and the search would not end.
    const auto control = [](uint8_t b) { return b == XM_SOH || b == XM_EOT || b == XM_CAN; };
    for (;; ++seed) {
        std::vector<uint8_t> data = randomBytes(blocks * 128, seed);
        const auto begin = data.begin() + static_cast<long>(index * 128);
        for (auto b = begin; b != begin + 128; ++b) {
            if (control(*b)) *b ^= 0x40;
        }
        const std::vector<uint8_t> frame =
            makeFrame(static_cast<uint8_t>(index + 1), {begin, begin + 128}, crc);
        if (frame.back() == last && std::none_of(frame.begin() + 1, frame.end() - 1, control)) {
            return data;
        }
    }
}

ComConfig configOf(ComPort* port) {
    ComConfig c{};
    ComGetConfig(port, &c);
    return c;
}

std::vector<Event> Recorder::events;
uint64_t Recorder::polls = 0;
std::function<int(int, uint16_t)> Recorder::decide;

int Recorder::callback(int event, uint16_t arg) {
    if (event == XM_EV_POLL) {
        ++polls;
    } else {
        // The time stamp comes from the current machine, so a machine must exist whenever an event
        // is recorded.
        events.push_back({event, arg, pc::Machine::current().biosTicks()});
    }
    return decide ? decide(event, arg) : 0;
}

void Recorder::reset() {
    events.clear();
    polls = 0;
    // Tests put lambdas here that refer to their local variables; one left over from an earlier
    // test would refer to variables that are gone.
    decide = nullptr;
}

std::vector<int> Recorder::kinds() {
    std::vector<int> k;
    for (const auto& e : events) k.push_back(e.event);
    return k;
}

int Recorder::count(int event) {
    int n = 0;
    for (const auto& e : events) n += e.event == event;
    return n;
}

std::vector<uint16_t> Recorder::errorCodes() {
    std::vector<uint16_t> codes;
    for (const auto& e : events) {
        // The top four bits hold the error code: 0x3000 gives 3.
        if (e.event == XM_EV_ERROR) codes.push_back(static_cast<uint16_t>(e.arg >> 12));
    }
    return codes;
}

std::vector<uint8_t> makeFrame(uint8_t number, const std::vector<uint8_t>& data128, bool crc) {
    std::vector<uint8_t> f{XM_SOH, number, static_cast<uint8_t>(~number)};
    f.insert(f.end(), data128.begin(), data128.end());
    if (crc) {
        const uint16_t w = XmCrc16(data128.data(), 128);
        // The low byte of the CRC word goes out first. With SOH, number and complement the frame
        // is 133 bytes long, or 132 with a checksum.
        f.push_back(static_cast<uint8_t>(w));
        f.push_back(static_cast<uint8_t>(w >> 8));
    } else {
        f.push_back(static_cast<uint8_t>(XmChecksum(data128.data(), 128)));
    }
    return f;
}

// --- FarReceiver.

bool FarReceiver::Frame::checkOk(bool crcMode) const {
    // Runs over the 128 data bytes and both check bytes, which leaves 0 for a good frame. The data
    // starts at index 2 because the SOH is not stored; a checksum therefore sits at 130.
    if (crcMode) return XmCrc16(bytes.data() + 2, 130) == 0;
    return static_cast<uint8_t>(XmChecksum(bytes.data() + 2, 128)) == bytes[130];
}

FarReceiver::FarReceiver(pc::test::LinePartner& line, bool crcMode) : crc(crcMode), line_(line) {
    // The handler holds `this`, so the object must stay in place for as long as the line may
    // deliver bytes.
    line_.onByte = [this](pc::test::LinePartner&, uint8_t b) { byte(b); };
}

void FarReceiver::requestAt(Nanos at) {
    line_.sendAt(at, std::string(1, crc ? static_cast<char>(XM_CRC_REQUEST) : XM_NAK));
}

void FarReceiver::byte(uint8_t b) {
    const size_t length = crc ? XM_FRAME_CRC : XM_FRAME_CHECKSUM;
    // Inside a frame only the length decides where it ends, so SOH, EOT and CAN values are taken
    // as content there.
    if (inFrame_) {
        collecting_.push_back(b);
        if (collecting_.size() < length) return;
        inFrame_ = false;
        frames.push_back({line_.port().clock().now(), collecting_});
        const Frame& f = frames.back();
        const std::string answer = onFrame ? onFrame(f, frames.size() - 1)
                                           : std::string(1, f.checkOk(crc) ? XM_ACK : XM_NAK);
        // Only an answer of exactly one ACK keeps the data. Block numbers are not compared, so a
        // repeated frame that is acknowledged again is stored twice.
        if (answer == std::string(1, XM_ACK)) {
            const auto d = f.data();
            accepted.insert(accepted.end(), d.begin(), d.end());
        }
        if (!answer.empty()) line_.send(answer);
        return;
    }
    if (b == XM_SOH) {
        inFrame_ = true;
        collecting_.clear();
    } else if (b == XM_EOT) {
        eotTimes.push_back(line_.port().clock().now());
        const std::string answer =
            onEot ? onEot(static_cast<int>(eotTimes.size())) : std::string(1, XM_ACK);
        if (!answer.empty()) line_.send(answer);
    } else {
        otherBytes.push_back(b);
    }
}

// --- FarSender.

FarSender::FarSender(pc::test::LinePartner& l, std::vector<uint8_t> data)
    : line(l), file(std::move(data)) {
    line.onByte = [this](pc::test::LinePartner&, uint8_t b) {
        heard.emplace_back(line.port().clock().now(), b);
        // A replacement handler can still call react() for the bytes it does not want to treat
        // itself.
        if (onByte) {
            onByte(*this, b);
        } else {
            react(b);
        }
    };
}

void FarSender::sendBlock(size_t index) {
    // Prefilled with SUB so that a short last block is already padded: of a 300-byte file, block 2
    // takes 44 bytes and keeps 84 SUBs.
    std::vector<uint8_t> data(128, XM_SUB);
    for (size_t i = 0; i < 128 && index * 128 + i < file.size(); ++i)
        data[i] = file[index * 128 + i];
    std::vector<uint8_t> frame = makeFrame(static_cast<uint8_t>(index + 1), data, crc);
    // The check is already in the frame, so a byte changed here makes it mismatch unless the test
    // renews it; the length may change too.
    if (mutate) mutate(frame, index, attempt);
    line.send(frame);
}

void FarSender::sendEot() {
    inEnd = true;
    line.send(std::string(1, XM_EOT));
}

// Moves from waiting for a request, through the blocks, to the EOT. The request fixes the check
// mode for the whole file, and an empty file goes straight to the EOT. Bytes that mean nothing in
// the present state are ignored, so the sender repeats a block or EOT only on NAK, without a
// timeout of its own.
void FarSender::react(uint8_t b) {
    if (finished) return;
    if (!started) {
        if (b == XM_NAK || (b == XM_CRC_REQUEST && understandsCrc)) {
            started = true;
            crc = b == XM_CRC_REQUEST;
            block = 0;
            attempt = 0;
            if (blocks() == 0) {
                sendEot();
            } else {
                sendBlock(0);
            }
        }
        return;
    }
    if (inEnd) {
        if (b == XM_ACK) finished = true;
        if (b == XM_NAK) sendEot();
        return;
    }
    if (b == XM_ACK) {
        ++block;
        attempt = 0;
        if (block >= blocks()) {
            sendEot();
        } else {
            sendBlock(block);
        }
    } else if (b == XM_NAK) {
        ++attempt;
        sendBlock(block);
    }
}

// --- XferTest.

XferTest::XferTest(uint16_t divisor, uint16_t rxSize, uint16_t txSize) {
    Recorder::reset();
    uart = &pc::plugComPort(machine(), 1, pc::UartType::U16550A);
    far = &uart->plug<pc::test::LinePartner>();
    // The modem inputs are set before the port is opened, so the driver finds a ready far end from
    // the start.
    far->setInputs({.cts = true, .dsr = true, .ri = false, .dcd = true});
    port = ComOpen(COM1_WORD, divisor, 0x03, rxSize, txSize);
    // ASSERT macros cannot be used in a constructor, so the failure is only recorded and the test
    // body still runs, with a null `port`.
    if (port == nullptr) ADD_FAILURE() << "ComOpen failed: " << ComOpenError;
}

}  // namespace xfertest
