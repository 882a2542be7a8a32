// wiroterm's file transfers (PgUp sends, PgDn receives) with a scripted XMODEM far end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/wiroterm/wiroterm.h"
#include "tests/wiroterm/wiroterm_fixture.h"
#include "tests/wiroterm/xmodem_peer.h"
#include "xfer/xmodem.h"

namespace wiroterm_test {
namespace {

using pc::con::altKey;

// Runs complete file transfers between the terminal program and a scripted far end, and checks the
// bytes exchanged, the files left on disk and the lines drawn on screen. A test writes its file,
// schedules the key and the file name, and attaches a peer to the port before the simulated run
// begins. The peer answers or sends blocks by itself, and hooks such as answer and corrupt bring
// in refusals, cancels and damaged frames. Several tests follow errorAllowance, a count the
// program keeps from one transfer to the next: an error lowers it and a good block sets it back to
// 10. The last tests call XferProgress directly, without a transfer.
constexpr int STATUS_ROW = 25;

// Gives 3, 10, 17 and so on, modulo 256. As 7 is odd, the sequence repeats only after 256 bytes,
// so two neighbouring 128-byte blocks always differ and a lost or doubled block shows up in a
// comparison.
std::vector<uint8_t> Pattern(std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

// Pads to a full screen row, so that a comparison also proves the rest of the row blank. The text
// must not be longer than 80 characters, because the subtraction is unsigned and would wrap to a
// huge count.
std::string Row(const std::string& s) {
    return s + std::string(80 - s.size(), ' ');
}

class TransferTest : public WirotermTest {
  protected:
    void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(dir() / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // A missing file gives nullopt and an empty file an empty vector, so the two can be told
    // apart.
    std::optional<std::vector<uint8_t>> readFile(const std::string& name) {
        std::ifstream in(dir() / name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // PgUp or PgDn at 100 ms, then the file name and Enter.
    void startTransfer(uint16_t key, const std::string& name) {
        keyAt(100 * MSEC, key);
        typeAt(200 * MSEC, name + "\r");
    }
    int rowsStartingWith(const std::string& prefix) {
        int n = 0;
        // rfind with position 0 can match only at the start of the row, which makes it a prefix
        // test; the result counts as 0 or 1. Row 25 is left out because it holds the status line.
        for (int row = 1; row <= 24; ++row) n += rowText(row).rfind(prefix, 0) == 0;
        return n;
    }
};

// XMODEM sends blocks of 128 bytes, so 300 bytes become three blocks, or 384 bytes, the last 84 of
// them padding.
TEST_F(TransferTest, SendsA300ByteFileWithCrc) {
    auto& far = plugCom(1);
    const std::vector<uint8_t> file = Pattern(300);
    writeFile("send.bin", file);
    startTransfer(pc::con::KEY_PGUP, "send.bin");
    // The peer has to be attached before runUntil. It asks for CRC, as its second argument says,
    // and begins at 2 s, when the name has been typed and the sender is waiting.
    XmodemReceiverPeer peer(far, true, 2 * SEC);
    runUntil(10 * SEC);

    std::vector<uint8_t> expected = file;
    expected.resize(384, XM_SUB);
    EXPECT_EQ(peer.data(), expected);
    EXPECT_EQ(peer.badFrames(), 0);
    EXPECT_TRUE(peer.eotAcknowledged());

    EXPECT_EQ(rowText(1), Row(""));
    EXPECT_EQ(rowText(2), Row("File name > send.bin"));
    EXPECT_EQ(rowText(3), Row("Waiting..."));
    EXPECT_EQ(rowText(4), Row("block check:CRC"));
    EXPECT_EQ(rowText(5), Row("block:3 bytes: 384"));
    EXPECT_EQ(rowText(6), Row("EOT"));
    EXPECT_EQ(rowText(7), Row("transfer successful"));
    EXPECT_EQ(cursor(), std::make_pair(1, 8));
    // The program keeps its own copy of the cursor position, which has to agree with the console
    // after the transfer has drawn its lines.
    EXPECT_EQ(cursorX, 1);
    EXPECT_EQ(cursorY, 8);
    // The port is back in its terminal settings and the terminal goes on.
    EXPECT_EQ(far.settings().divisor, 6u);
    EXPECT_EQ(text(1, STATUS_ROW, 5), " COM1");
}

// 1536 bytes are exactly 12 blocks, so the data must arrive without padding and without an extra
// block. A count of one "block:" row shows that the twelve updates went over each other.
TEST_F(TransferTest, SendWithChecksumAndBlockLineRewrittenInPlace) {
    auto& far = plugCom(1);
    writeFile("send.bin", Pattern(128 * 12));
    startTransfer(pc::con::KEY_PGUP, "send.bin");
    XmodemReceiverPeer peer(far, false, 2 * SEC);
    runUntil(10 * SEC);
    EXPECT_EQ(peer.data(), Pattern(128 * 12));
    EXPECT_EQ(rowText(4), Row("block check:CHECKSUM"));
    EXPECT_EQ(rowText(5), Row("block:12 bytes: 1536"));
    EXPECT_EQ(rowsStartingWith("block:"), 1);
    EXPECT_EQ(rowText(7), Row("transfer successful"));
}

TEST_F(TransferTest, ReceivesAFileIntoTheCurrentDirectory) {
    auto& far = plugCom(1);
    const std::vector<uint8_t> file = Pattern(300);
    XmodemSenderPeer peer(far, file);
    startTransfer(pc::con::KEY_PGDN, "recv.bin");
    runUntil(20 * SEC);

    EXPECT_TRUE(peer.finished());
    EXPECT_TRUE(peer.crc());
    std::vector<uint8_t> expected = file;
    // XMODEM does not transmit the file length, so the receiver cannot tell padding from data and
    // the saved file has 384 bytes instead of 300.
    expected.resize(384, XM_SUB);
    EXPECT_EQ(readFile("recv.bin"), expected);
    EXPECT_EQ(rowText(2), Row("File name for your computer > recv.bin"));
    EXPECT_EQ(rowText(3), Row("Waiting..."));
    EXPECT_EQ(rowText(4), Row("block check:CRC"));
    EXPECT_EQ(rowText(5), Row("block:3 bytes: 384"));
    EXPECT_EQ(rowText(6), Row("EOT"));
    EXPECT_EQ(rowText(7), Row("transfer successful"));
    EXPECT_EQ(cursor(), std::make_pair(1, 8));
}

TEST_F(TransferTest, ReceiveShowsBadBlockCheckAndGoesOn) {
    auto& far = plugCom(1);
    XmodemSenderPeer peer(far, Pattern(256));
    peer.corrupt = [](int block, int attempt, std::vector<uint8_t>& frame) {
        // Three header bytes come first in a frame, so index 10 lies in the data. One flipped bit
        // there spoils the block check, and since only the first attempt is damaged, the repeat
        // gets through.
        if (block == 2 && attempt == 1) frame[10] ^= 0x40;
    };
    startTransfer(pc::con::KEY_PGDN, "recv.bin");
    runUntil(30 * SEC);
    EXPECT_TRUE(peer.finished());
    EXPECT_EQ(readFile("recv.bin"), Pattern(256));
    // Block 1's line, the error below it, then block 2 again on a new row.
    EXPECT_EQ(rowText(5), Row("block:1 bytes: 128"));
    EXPECT_EQ(rowText(6), Row("ERROR:BAD BLOCK CHECK"));
    EXPECT_EQ(rowText(7), Row("block:2 bytes: 256"));
    EXPECT_EQ(rowText(8), Row("EOT"));
    EXPECT_EQ(rowText(9), Row("transfer successful"));
    // The error took the allowance down to 9, and the good second block set it back to 10.
    EXPECT_EQ(errorAllowance, 10);
}

// No peer is attached, so the send is still waiting for a receiver when Esc comes at 3 s. That is
// why no block check row appears between "Waiting..." and the error.
TEST_F(TransferTest, EscCancelsASendThatWaits) {
    auto& far = plugCom(1);
    writeFile("send.bin", Pattern(300));
    startTransfer(pc::con::KEY_PGUP, "send.bin");
    keyAt(3 * SEC, pc::con::KEY_ESC);
    runUntil(10 * SEC);
    EXPECT_EQ(rowText(3), Row("Waiting..."));
    EXPECT_EQ(rowText(4), Row("ERROR:TRANSFER CANCELED"));
    EXPECT_EQ(rowText(5), Row("transfer canceled"));
    EXPECT_EQ(cursor(), std::make_pair(1, 6));
    // Comparing everything that was sent, and not just the end, proves that no block had gone out
    // before the cancel.
    EXPECT_EQ(far.sentText(), std::string(10, XM_CAN) + std::string(10, XM_BS));
    // Esc went to the transfer, not to the line, and the terminal works on.
    EXPECT_EQ(text(1, STATUS_ROW, 5), " COM1");
}

TEST_F(TransferTest, EscCancelsAReceiveAndRemovesTheFile) {
    auto& far = plugCom(1);
    startTransfer(pc::con::KEY_PGDN, "recv.bin");
    keyAt(3 * SEC, pc::con::KEY_ESC);
    runUntil(40 * SEC);
    EXPECT_EQ(rowText(3), Row("Waiting..."));
    EXPECT_EQ(rowsStartingWith("ERROR:TRANSFER CANCELED"), 1);
    EXPECT_EQ(rowsStartingWith("transfer canceled"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir() / "recv.bin"));
    const std::string sent = far.sentText();
    // A waiting receiver keeps calling for the sender, so other bytes come before the cancel and
    // only the last 20 are compared.
    EXPECT_EQ(sent.substr(sent.size() - 20), std::string(10, XM_CAN) + std::string(10, XM_BS));
}

// The keys are typed while the send waits, before the peer begins at 2 s. If they were left for
// the terminal loop, "qw" would go out on the line and Alt+B would change the speed shown to 9600.
TEST_F(TransferTest, OtherKeysDuringATransferAreConsumed) {
    auto& far = plugCom(1);
    writeFile("send.bin", Pattern(100));
    startTransfer(pc::con::KEY_PGUP, "send.bin");
    typeAt(1 * SEC, "qw");
    keyAt(1100 * MSEC, altKey('b'));
    XmodemReceiverPeer peer(far, true, 2 * SEC);
    runUntil(10 * SEC);
    EXPECT_EQ(rowsStartingWith("transfer successful"), 1);
    EXPECT_EQ(peer.outside(), std::string(1, XM_EOT));  // nothing but the protocol went out
    EXPECT_EQ(text(8, STATUS_ROW, 5), "19200");
}

struct FileErrorCase {
    const char* name;
    uint16_t key;
    std::string fileName;
};
void PrintTo(const FileErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class FileErrorTest : public TransferTest, public ::testing::WithParamInterface<FileErrorCase> {};

// The name is asked for and echoed before the file is opened, so the error comes on the row below
// the prompt. Nothing may have been sent by then, not even a cancel.
TEST_P(FileErrorTest, ShowsFileError) {
    auto& far = plugCom(1);
    // Created for all cases, but only ReceiveIntoDirectory uses it: a directory cannot be opened
    // as a file to write.
    std::filesystem::create_directory(dir() / "adir");
    startTransfer(GetParam().key, GetParam().fileName);
    runUntil(5 * SEC);
    const std::string prompt =
        GetParam().key == pc::con::KEY_PGUP ? "File name > " : "File name for your computer > ";
    EXPECT_EQ(rowText(2), Row(prompt + GetParam().fileName));
    EXPECT_EQ(rowText(3), Row("file error"));
    EXPECT_EQ(cursor(), std::make_pair(1, 4));
    EXPECT_EQ(far.sentText(), "");
}

// An empty name must fail in both directions. In "nope/x.bin" the folder does not exist, and the
// receive must not create it.
INSTANTIATE_TEST_SUITE_P(
    Names, FileErrorTest,
    ::testing::Values(FileErrorCase{"SendMissing", pc::con::KEY_PGUP, "missing.bin"},
                      FileErrorCase{"SendEmptyName", pc::con::KEY_PGUP, ""},
                      FileErrorCase{"ReceiveEmptyName", pc::con::KEY_PGDN, ""},
                      FileErrorCase{"ReceiveIntoDirectory", pc::con::KEY_PGDN, "adir"},
                      FileErrorCase{"ReceiveNoSuchFolder", pc::con::KEY_PGDN, "nope/x.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, LongFileNameIsCutAt79Characters) {
    plugCom(1);
    const std::string name(90, 'n');
    startTransfer(pc::con::KEY_PGUP, name);
    runUntil(5 * SEC);
    // "File name > " and 79 characters wrap onto the next row; the rest was refused.
    const std::string shown = rowText(2) + rowText(3);
    EXPECT_EQ(shown.substr(0, 12 + 79), "File name > " + std::string(79, 'n'));
    EXPECT_EQ(shown.substr(12 + 79, 1), " ");
    EXPECT_EQ(rowsStartingWith("file error"), 1);
}

// PgDn is tried first with the name of an existing file, because a receive that went ahead would
// overwrite it. The port check therefore has to come before the prompt and before any file is
// opened.
TEST_F(TransferTest, WithoutAPortNeitherKeyAsksForANameOrTouchesAFile) {
    // Nothing is plugged in: no port opens at start-up.
    writeFile("keep.bin", Pattern(50));
    keyAt(100 * MSEC, pc::con::KEY_PGDN);
    typeAt(200 * MSEC, "keep.bin\r");
    keyAt(300 * MSEC, pc::con::KEY_PGUP);
    runUntil(2 * SEC);
    EXPECT_EQ(rowText(2), Row("no serial port open"));
    // Each message starts a new row below the cursor, which leaves rows 1 and 3 empty.
    EXPECT_EQ(rowText(4), Row("no serial port open"));
    EXPECT_EQ(rowsStartingWith("File name"), 0);
    EXPECT_EQ(readFile("keep.bin"), Pattern(50));
    // One directory entry means that keep.bin is still the only file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()),
                            std::filesystem::directory_iterator()),
              1);
}

// The receiver's lines are on from the start, or come on only when it starts, after PgUp
// (a receiver started on a pty after the send began).
class ReceiverLeavesTest : public TransferTest, public ::testing::WithParamInterface<bool> {};

// All the data was taken and only the answer to the final EOT is missing, so the result must be
// neither a success nor a cancel. The parameter decides whether the modem lines are up from the
// start or rise at 1.5 s, after PgUp; the drop at the end has to be noticed in both cases.
TEST_P(ReceiverLeavesTest, ASendWhoseReceiverLeftBeforeAnsweringTheEndSaysSo) {
    auto& far = plugCom(1);
    const pc::ModemInputs there{.cts = true, .dsr = true, .dcd = true};
    if (GetParam()) {
        far.setInputsAt(1500 * MSEC, there);
    } else {
        far.setInputs(there);
    }
    writeFile("send.bin", Pattern(300));
    startTransfer(pc::con::KEY_PGUP, "send.bin");
    XmodemReceiverPeer peer(far, true, 2 * SEC);
    // The receiver writes nothing for the EOT and is gone: its lines drop.
    far.onByte = [&far, &peer, inner = far.onByte](pc::test::LinePartner& p, uint8_t b) {
        // The value of EOT can also occur inside a frame. Requiring 384 bytes, that is all three
        // blocks taken, makes sure that only the real end is caught.
        if (b == XM_EOT && peer.data().size() == 384) {
            far.setInputs({});
            return;
        }
        inner(p, b);
    };
    runUntil(20 * SEC);
    EXPECT_EQ(peer.data().size(), 384u);
    EXPECT_EQ(rowsStartingWith("file sent, end not acknowledged"), 1);
    EXPECT_EQ(rowsStartingWith("transfer canceled"), 0);
    EXPECT_EQ(rowsStartingWith("ERROR:"), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReceiverLeavesTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "OnWhenTheReceiverStarts" : "OnFromTheStart";
});

// --- Errors and the error allowance.

TEST_F(TransferTest, EleventhErrorCancels) {
    auto& far = plugCom(1);
    writeFile("send.bin", Pattern(300));
    startTransfer(pc::con::KEY_PGUP, "send.bin");
    XmodemReceiverPeer peer(far, true, 2 * SEC);
    peer.answer = [](int, int) { return XmodemReceiverPeer::NAK; };
    runUntil(30 * SEC);
    EXPECT_EQ(rowsStartingWith("ERROR:BAD BLOCK"), 11);
    EXPECT_EQ(peer.framesSeen(), 11);  // the first and ten repeats
    EXPECT_EQ(rowsStartingWith("transfer canceled"), 1);
    EXPECT_EQ(rowText(6), Row("ERROR:BAD BLOCK"));  // row 5 is the (empty) block row
}

// Three refusals leave 7, and without a reset the eighth refusal of block 2 would cancel. As block
// 1 sets the count back to 10, eight refusals leave 2 and the send completes.
TEST_F(TransferTest, BlockSetsTheAllowanceBackAndStartsANewRow) {
    auto& far = plugCom(1);
    writeFile("send.bin", Pattern(256));
    startTransfer(pc::con::KEY_PGUP, "send.bin");
    XmodemReceiverPeer peer(far, true, 2 * SEC);
    // Block 1 is refused three times, then taken; block 2 is refused eight times.
    peer.answer = [](int block, int attempt) {
        const int refusals = block == 1 ? 3 : 8;
        return attempt <= refusals ? XmodemReceiverPeer::NAK : XmodemReceiverPeer::ACK;
    };
    runUntil(60 * SEC);
    EXPECT_EQ(peer.data(), Pattern(256));
    EXPECT_EQ(rowText(6), Row("ERROR:BAD BLOCK"));
    EXPECT_EQ(rowText(8), Row("ERROR:BAD BLOCK"));
    // Three error rows, 6 to 8, push the block line to row 9. Eight more fill rows 10 to 17, so
    // block 2 is reported on row 18.
    EXPECT_EQ(rowText(9), Row("block:1 bytes: 128"));
    EXPECT_EQ(rowsStartingWith("ERROR:BAD BLOCK"), 11);  // 3 + 8, never 11 in a row
    EXPECT_EQ(rowText(18), Row("block:2 bytes: 256"));
    EXPECT_EQ(rowsStartingWith("transfer successful"), 1);
    EXPECT_EQ(errorAllowance, 10);
}

TEST_F(TransferTest, ErrorLinesStayAboveTheBlockLineAtTheBottomOfTheArea) {
    auto& far = plugCom(1);
    std::string lines;
    // Fills the area first, so the cursor is on row 24 and every new line of the transfer scrolls
    // the screen. Rows are therefore searched for and not given by number.
    for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\r\n";
    far.sendAt(50 * MSEC, lines);
    writeFile("send.bin", Pattern(300));
    keyAt(1 * SEC, pc::con::KEY_PGUP);
    typeAt(1100 * MSEC, "send.bin\r");
    XmodemReceiverPeer peer(far, true, 3 * SEC);
    peer.answer = [](int block, int attempt) {
        return block == 1 && attempt <= 3 ? XmodemReceiverPeer::NAK : XmodemReceiverPeer::ACK;
    };
    runUntil(30 * SEC);
    EXPECT_EQ(peer.data(), [] {
        auto v = Pattern(300);
        v.resize(384, XM_SUB);
        return v;
    }());
    int lastError = 0;
    for (int row = 1; row <= 24; ++row) {
        if (rowText(row).rfind("ERROR:BAD BLOCK", 0) == 0) lastError = row;
    }
    EXPECT_EQ(rowsStartingWith("ERROR:BAD BLOCK"), 3);
    // Both bounds must hold before lastError + 1 is used as a row of the terminal area.
    ASSERT_GT(lastError, 0);
    ASSERT_LT(lastError, 24);
    EXPECT_EQ(rowText(lastError + 1).rfind("block:3 bytes: 384", 0), 0u) << rowText(lastError + 1);
    EXPECT_EQ(rowsStartingWith("transfer successful"), 1);
}

// Two sends in one run: the first ends as `first` answers, the second is refused throughout.
class TwoTransfersTest : public TransferTest {
  protected:
    // The two sends share one run of the program, because what is tested is the allowance carried
    // over between them. The first must be over before PgUp comes again at 30 s.
    void run(std::function<std::string(int, int)> first) {
        auto& far = plugCom(1);
        writeFile("send.bin", Pattern(300));
        startTransfer(pc::con::KEY_PGUP, "send.bin");
        firstPeer = std::make_unique<XmodemReceiverPeer>(far, true, 2 * SEC);
        firstPeer->answer = std::move(first);
        keyAt(30 * SEC, pc::con::KEY_PGUP);
        typeAt(30100 * MSEC, "send.bin\r");
        // The second peer is made only at 31 s, after the second send has begun, so it cannot take
        // part in the first. Both peers are members, so the tests can still read their counts when
        // run has returned.
        machine().clock().schedule(31 * SEC, [this, &far] {
            secondPeer = std::make_unique<XmodemReceiverPeer>(far, true, 32 * SEC);
            secondPeer->answer = [](int, int) { return XmodemReceiverPeer::NAK; };
        });
        runUntil(60 * SEC);
    }
    std::unique_ptr<XmodemReceiverPeer> firstPeer;
    std::unique_ptr<XmodemReceiverPeer> secondPeer;
};

TEST_F(TwoTransfersTest, AllowanceIsNotSetBackWhenATransferStarts) {
    // Five refusals and a cancel from the other side: six errors, four left.
    run([](int, int attempt) {
        return attempt <= 5 ? XmodemReceiverPeer::NAK : XmodemReceiverPeer::CANCEL;
    });
    EXPECT_EQ(rowText(11), Row("ERROR:TRANSFER CANCELED"));
    EXPECT_EQ(rowText(12), Row("transfer canceled"));
    // The second send gives up at its fifth error.
    ASSERT_NE(secondPeer, nullptr);
    EXPECT_EQ(secondPeer->framesSeen(), 5);
    // The first transfer ends on row 12, so the rows of the second are those of the first moved
    // down by 12: its errors begin on row 18 instead of row 6.
    for (int row = 18; row <= 22; ++row) EXPECT_EQ(rowText(row), Row("ERROR:BAD BLOCK")) << row;
    EXPECT_EQ(rowText(23), Row("transfer canceled"));
    EXPECT_EQ(rowsStartingWith("ERROR:BAD BLOCK"), 10);
}

// An allowance at zero must still count as used up. If the count went past zero and only zero were
// tested, the second send would never stop.
TEST_F(TwoTransfersTest, AfterTheAllowanceIsUsedUpTheNextErrorCancels) {
    // The first send uses the whole allowance; without a good block since, the second one
    // gives up at its first error instead of never.
    run([](int, int) { return XmodemReceiverPeer::NAK; });
    ASSERT_NE(secondPeer, nullptr);
    EXPECT_EQ(firstPeer->framesSeen(), 11);
    EXPECT_EQ(secondPeer->framesSeen(), 1);
    // Eleven from the first send and one from the second. Together they take up the 24 rows, so no
    // error line has scrolled away before it is counted.
    EXPECT_EQ(rowsStartingWith("ERROR:BAD BLOCK"), 12);
    EXPECT_EQ(rowsStartingWith("transfer canceled"), 2);
}

TEST_F(TwoTransfersTest, GoodBlockInAnEarlierTransferGivesTheFullAllowance) {
    // Block 1 taken after three refusals, then the receiver cancels (one more error): the
    // block set the allowance back, so the second send has nine errors left to use.
    run([](int block, int attempt) {
        if (block == 1) return attempt <= 3 ? XmodemReceiverPeer::NAK : XmodemReceiverPeer::ACK;
        return XmodemReceiverPeer::CANCEL;
    });
    ASSERT_NE(secondPeer, nullptr);
    // Nine refusals use up what is left and the tenth cancels. Without the reset by block 1, 10 -
    // 3 - 1 = 6 would be left and only seven frames would be seen.
    EXPECT_EQ(secondPeer->framesSeen(), 10);
}

// --- The progress display's names and numbers, called as the transfer calls it.

struct ErrorNameCase {
    const char* name;
    uint16_t arg;
    const char* shown;
};
void PrintTo(const ErrorNameCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorNameTest : public WirotermTest, public ::testing::WithParamInterface<ErrorNameCase> {};

// A return value of 0 tells the transfer to go on. The error is drawn on row 2 because it starts a
// new row below the cursor, which is still on row 1.
TEST_P(ErrorNameTest, NamesTheError) {
    plugCom(1);
    startOnly();
    EXPECT_EQ(XferProgress(XM_EV_ERROR, GetParam().arg), 0);
    EXPECT_EQ(rowText(2), Row(std::string("ERROR:") + GetParam().shown));
    EXPECT_EQ(errorAllowance, 9);
}

// The top hexadecimal digit of the argument is the error code and the low bits are line errors.
// Bit 0x02, the overrun, wins over any code, so 0x3002 is not shown as a time out. 0x201C has
// other line error bits set but not that one, and keeps the name of its code 2.
INSTANTIATE_TEST_SUITE_P(Codes, ErrorNameTest,
                         ::testing::Values(ErrorNameCase{"BadBlock", 0x1000, "BAD BLOCK"},
                                           ErrorNameCase{"BadCheck", 0x2000, "BAD BLOCK CHECK"},
                                           ErrorNameCase{"TimeOut", 0x3000, "TIME OUT"},
                                           ErrorNameCase{"Canceled", 0x4000, "TRANSFER CANCELED"},
                                           ErrorNameCase{"OverrunWinsOverCode", 0x3002, "OVER RUN"},
                                           ErrorNameCase{"OverrunAlone", 0x0002, "OVER RUN"},
                                           ErrorNameCase{"CodeZero", 0x0000, "OVER RUN"},
                                           ErrorNameCase{"OtherLineErrorsKeepTheCode", 0x201C,
                                                         "BAD BLOCK CHECK"},
                                           ErrorNameCase{"UnknownCode", 0x7000, "UNKNOWN"}),
                         [](const auto& info) { return std::string(info.param.name); });

// 40000 does not fit a signed 16-bit number and would show as -25536. The byte count is 40000 *
// 128 = 5120000, which needs more than 16 bits as well.
TEST_F(WirotermTest, BlockCountAboveSignedRangeIsShownUnsigned) {
    plugCom(1);
    startOnly();
    XferProgress(XM_EV_BLOCK, 40000);
    EXPECT_EQ(rowText(1), Row("block:40000 bytes: 5120000"));
}

TEST_F(WirotermTest, EscStopsAtAnyEventAndOtherKeysAreTaken) {
    plugCom(1);
    startOnly();
    keyAt(now() + 10 * MSEC, pc::con::charKey('a'));
    keyAt(now() + 20 * MSEC, pc::con::KEY_ESC);
    // Lets both keys arrive in the keyboard queue without the terminal loop running, which would
    // otherwise take them itself.
    idle(100 * MSEC);
    // Each call takes one key at most: "a" is dropped and gives 0, and Esc stays queued for the
    // next call, whatever event that call reports.
    EXPECT_EQ(XferProgress(XM_EV_POLL, 0), 0);  // takes "a"
    EXPECT_EQ(XferProgress(XM_EV_END, 0), 1);   // takes Esc
    EXPECT_EQ(XferProgress(XM_EV_POLL, 0), 0);  // nothing left
    EXPECT_EQ(rowText(1), Row(""));
}

}  // namespace
}  // namespace wiroterm_test
