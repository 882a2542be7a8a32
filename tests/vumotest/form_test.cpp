// vumotest's form at start-up, its live status values, the function keys and the exit, run
// as scenarios on a headless machine with the sound library installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/vumotest/vumotest.h"
#include "platform/pc.h"
#include "tests/vumotest/vumotest_fixture.h"

namespace vumotest_test {
namespace {

using pc::con::functionKey;

// The form's fields as the screen shows them with the defaults: column, row, text.
struct FieldView {
    int column, row;
    const char* text;
};
constexpr FieldView DEFAULT_VIEW[18] = {
    {21, 3, " 100"}, {27, 3, "  3"},  {21, 6, " 23"},    {32, 9, "  1"},   {21, 12, " 100"},
    {27, 12, " -3"}, {32, 12, " 18"}, {37, 12, "  1"},   {21, 15, "1400"}, {27, 15, " 600"},
    {33, 15, "  1"}, {38, 15, "  1"}, {43, 15, " 18"},   {21, 18, "1100"}, {27, 18, "  2"},
    {32, 18, "  9"}, {37, 18, "  8"}, {21, 21, " 1000"},
};

// A screen built cell by cell: what the form must look like.
struct Picture {
    std::string rows[25];
    std::vector<uint8_t> attrs[25];
    Picture() {
        for (int r = 0; r < 25; ++r) {
            rows[r] = std::string(80, ' ');
            attrs[r] = std::vector<uint8_t>(80, 0x71);
        }
    }
    void put(int column, int row, const std::string& text, uint8_t attr) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            rows[row - 1][column - 1 + i] = text[i];
            attrs[row - 1][column - 1 + i] = attr;
        }
    }
};

std::string Rep(const char* ch, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += ch;
    return s;
}

Picture FirstStart() {
    Picture p;
    p.put(5, 3, "F1 - SndTone  (     ,    )                              SndLen() =  ", 0x71);
    p.put(5, 6, "F2 - SndPause (    )", 0x71);
    p.put(5, 9, "F3 - SndString(scale,   8,    )                     F7  - SndFlush()", 0x71);
    p.put(5, 12, "F4 - SndSlide (     ,    ,    ,    )                F8  - SndTbase(      )",
          0x71);
    p.put(5, 15, "F5 - SndTrill (     ,     ,    ,    ,    )          F9  - SndHold(   )", 0x71);
    p.put(5, 18, "F6 - SndPulse (     ,    ,    ,    )                F10 - SndTerm() ", 0x71);
    p.put(5, 21, "         SndMs(      ) =                            ESC- Quit", 0x71);
    for (int i = 0; i < 18; ++i) {
        p.put(DEFAULT_VIEW[i].column, DEFAULT_VIEW[i].row, DEFAULT_VIEW[i].text,
              i == 0 ? 0x0E : 0x7E);
    }
    p.put(72, 12, " low  ", 0x7E);
    p.put(71, 15, "OFF", 0x7E);
    p.put(72, 3, "0      ", 0x7E);  // SndLen, "%-7lu"
    p.put(30, 21, "18  ", 0x7E);    // SndMs(1000) at time base 3, "%-4u"
    // The frame in 0x78.
    p.put(1, 1,
          std::string(" \xD5[") + Rep(" ", 18) + "]" + Rep("\xCD", 30) + "\xD1[" + Rep(" ", 8) +
              "]" + Rep("\xCD", 15) + "\xB8",
          0x78);
    for (int row = 2; row <= 23; ++row) {
        if (row == 7) continue;
        for (int column : {2, 53, 79}) p.put(column, row, "\xB3", 0x78);
    }
    p.put(80, 6, " ", 0x78);
    p.put(1, 7,
          std::string(" \xB3") + Rep(" ", 50) + "\xC6[" + Rep(" ", 9) + "]" + Rep("\xCD", 14) +
              "\xB5",
          0x78);
    p.put(80, 23, " ", 0x78);
    p.put(1, 24, std::string(" \xD4") + Rep("\xCD", 50) + "\xCF" + Rep("\xCD", 25) + "\xBE", 0x78);
    p.put(5, 1, "Sound Generation", 0x74);
    p.put(56, 1, "Status", 0x74);
    p.put(56, 7, "Control", 0x74);
    // 77 columns from column 2, the library's name and version centred in them.
    const std::string title = "Vumo v1.0  PC speaker sound effects library";
    const int left = (77 - static_cast<int>(title.size())) / 2;
    p.put(2, 25, std::string(left, ' ') + title + std::string(77 - left - title.size(), ' '), 0x30);
    return p;
}

class FormTest : public VumotestTest {};

TEST_F(FormTest, FirstStartShowsTheDefaultForm) {
    runUntil(500 * MSEC);
    const Picture want = FirstStart();
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(rowText(row), want.rows[row - 1]) << "row " << row;
        for (int column = 1; column <= 80; ++column) {
            EXPECT_EQ(attrAt(column, row), want.attrs[row - 1][column - 1])
                << "column " << column << ", row " << row;
        }
    }
    EXPECT_EQ(cursor(), std::make_pair(21, 3));
    EXPECT_EQ(console.snapshot().cursorShape, pc::con::CursorShape::Normal);
}

TEST_F(FormTest, CursorShapeFollowsInsertMode) {
    keyAt(200 * MSEC, pc::con::KEY_INSERT);
    runUntil(300 * MSEC);
    EXPECT_EQ(console.snapshot().cursorShape, pc::con::CursorShape::Solid);
    EXPECT_EQ(cursor(), std::make_pair(21, 3));
    keyAt(400 * MSEC, pc::con::KEY_INSERT);
    resumeUntil(500 * MSEC);
    EXPECT_EQ(console.snapshot().cursorShape, pc::con::CursorShape::Normal);
}

// F8 steps the time base low, medium, high, ultra, low, and SndMs follows it.
TEST_F(FormTest, F8StepsTheTimeBaseAndSndMsFollows) {
    struct Step {
        const char* word;
        const char* ms;
    };
    const Step steps[] = {
        {"medium", "36  "}, {" high ", "73  "}, {"ultra ", "146 "}, {" low  ", "18  "}};
    runUntil(200 * MSEC);
    Nanos t = 300 * MSEC;
    for (const Step& s : steps) {
        keyAt(t, functionKey(8));
        t += 100 * MSEC;
        resumeUntil(t);
        EXPECT_EQ(text(72, 12, 6), s.word);
        EXPECT_EQ(attrAt(72, 12), 0x7E);
        EXPECT_EQ(text(30, 21, 4), s.ms) << s.word;
    }
    EXPECT_EQ(SndTbase(3), 3);  // the library is back at time base 3
}

// Each function key queues what its call queues with the fields' values (SndLen shown before
// the next tick takes the first entry).
struct QueueCase {
    const char* name;
    std::vector<uint16_t> keys;
    const char* length;  // SndLen as shown at column 72, row 3
};
void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}
class QueueTest : public VumotestTest, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(QueueTest, ShowsTheQueueLength) {
    // Ticks of time base 3 fall at multiples of 54.9 ms: 988.6 ms and 1043.5 ms; the keys come
    // between them.
    keysAt(1000 * MSEC, GetParam().keys, 1 * MSEC);
    runUntil(1020 * MSEC);
    EXPECT_EQ(text(72, 3, 7), GetParam().length);
    EXPECT_EQ(attrAt(72, 3), 0x7E);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, QueueTest,
    ::testing::Values(QueueCase{"Nothing", {}, "0      "},
                      QueueCase{"F1Tone", {functionKey(1)}, "4      "},
                      QueueCase{"F2Pause", {functionKey(2)}, "4      "},
                      QueueCase{"F3Scale", {functionKey(3)}, "40     "},
                      QueueCase{"F4Slide", {functionKey(4)}, "80     "},
                      QueueCase{"F5Trill", {functionKey(5)}, "16     "},
                      QueueCase{"F6Pulse", {functionKey(6)}, "16     "},
                      QueueCase{"F1F3", {functionKey(1), functionKey(3)}, "44     "},
                      QueueCase{"F7Flush", {functionKey(3), functionKey(7)}, "0      "},
                      // The slide's number of steps edited to 5 just before: 8 + 4 x 5 bytes.
                      QueueCase{
                          "EditedSteps",
                          {pc::con::KEY_TAB, pc::con::KEY_TAB, pc::con::KEY_TAB, pc::con::KEY_TAB,
                           pc::con::KEY_TAB, pc::con::KEY_TAB, pc::con::KEY_DELETE,
                           pc::con::KEY_DELETE, pc::con::charKey('5'), functionKey(4)},
                          "28     "},
                      QueueCase{"IgnoredKeys",
                                {pc::con::altKey('x'), pc::con::charKey('a'),
                                 pc::con::KEY_CTRL_BREAK, pc::con::KEY_INSERT, pc::con::KEY_INSERT},
                                "0      "}),
    [](const auto& info) { return std::string(info.param.name); });

// The trill with the defaults: 16 bytes, 8 while it plays (the block counts until its last
// entry starts), 0 once its last tone has started. 18 passes of 2 one-tick tones, from the
// tick at 1043.5 ms: the last tone starts 35 ticks later, at 2966 ms.
TEST_F(FormTest, SndLenAroundTheTrill) {
    keyAt(1000 * MSEC, functionKey(5));
    struct At {
        Nanos t;
        const char* length;
    };
    runUntil(990 * MSEC);
    EXPECT_EQ(text(72, 3, 7), "0      ");
    for (const At& a : {At{1020 * MSEC, "16     "}, At{1100 * MSEC, "8      "},
                        At{2900 * MSEC, "8      "}, At{3100 * MSEC, "0      "}}) {
        resumeUntil(a.t);
        EXPECT_EQ(text(72, 3, 7), a.length) << a.t / MSEC << " ms";
    }
}

TEST_F(FormTest, F9HoldsAndReleasesPlayback) {
    keysAt(1000 * MSEC, {functionKey(9), functionKey(1)});
    runUntil(1500 * MSEC);
    EXPECT_EQ(text(71, 15, 3), "ON ");
    EXPECT_EQ(attrAt(71, 15), 0x7E);
    EXPECT_EQ(text(72, 3, 7), "4      ");  // held: the tone is not taken
    keyAt(1600 * MSEC, functionKey(9));
    resumeUntil(1800 * MSEC);
    EXPECT_EQ(text(71, 15, 3), "OFF");
    EXPECT_EQ(text(72, 3, 7), "0      ");
}

TEST_F(FormTest, F10CutsTheTrill) {
    keysAt(1000 * MSEC, {functionKey(5)});
    keyAt(1200 * MSEC, functionKey(10));
    runUntil(1150 * MSEC);
    EXPECT_EQ(text(72, 3, 7), "8      ");
    resumeUntil(1350 * MSEC);
    EXPECT_EQ(text(72, 3, 7), "0      ");
}

TEST_F(FormTest, EscClearsTheScreenClosesTheLibraryAndWritesTheVersion) {
    const pc::FarPtr systemTimer = pc::getVector(pc::VEC_TIMER);
    keysAt(1000 * MSEC, {functionKey(1), functionKey(8), pc::con::KEY_ESC});
    const auto status = runUntil(5 * SEC);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    // The version line is written on the cleared screen, and reaches the real standard output.
    const std::string version = "Vumo v1.0  PC speaker sound effects library";
    EXPECT_EQ(rowText(1), version + std::string(80 - version.size(), ' '));
    for (int row = 2; row <= 25; ++row) EXPECT_EQ(rowText(row), std::string(80, ' ')) << row;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) ASSERT_EQ(attrAt(column, row), 0x07);
    }
    EXPECT_EQ(pc::getVector(pc::VEC_TIMER), systemTimer);
    EXPECT_EQ(SndLen(), 0);
    EXPECT_EQ(console.plainOutput(), "Vumo v1.0  PC speaker sound effects library\r\n");
    EXPECT_EQ(console.snapshot().cursorShape, pc::con::CursorShape::Normal);
}

// Without memory for the queue the library is not installed: the calls make no sound and
// queue nothing, and the rest of the form works as usual.
TEST_F(FormTest, WithoutTheLibraryTheFormStillWorks) {
    const pc::FarPtr systemTimer = pc::getVector(pc::VEC_TIMER);
    machine().heap().failAllocation(1);  // SndOpen's queue
    keysAt(1000 * MSEC, {functionKey(1), functionKey(3), pc::con::charKey('5'), functionKey(8)});
    runUntil(1500 * MSEC);
    EXPECT_EQ(pc::getVector(pc::VEC_TIMER), systemTimer);
    EXPECT_EQ(text(72, 3, 7), "0      ");
    EXPECT_EQ(text(21, 3, 4), "5100");
    EXPECT_EQ(text(72, 12, 6), "medium");
    EXPECT_EQ(text(30, 21, 4), "36  ");  // SndMs follows the recorded time base
    keyAt(1600 * MSEC, pc::con::KEY_ESC);
    const auto status = resumeUntil(3 * SEC);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    const auto saved = readSettings();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)[34], 0xEC);  // 5100 = 0x13EC
    EXPECT_EQ((*saved)[35], 0x13);
}

// Pressing F1 far more often than the queue has room for never corrupts it: SndLen stays a
// whole number of entries within the queue, and the queue drains to 0.
TEST_F(FormTest, F1AgainAndAgainKeepsTheQueueWhole) {
    std::vector<uint16_t> keys(400, functionKey(1));
    const Nanos end = keysAt(1000 * MSEC, keys, 2 * MSEC);
    runUntil(end + 10 * MSEC);
    const unsigned long shown = std::stoul(text(72, 3, 7));
    EXPECT_LE(shown, 1016u);  // 255 slots, at most 254 unplayed entries
    EXPECT_GE(shown, 900u);
    EXPECT_EQ(shown % 4, 0u);
    // 254 tones of 3 ticks at 18.2 ticks a second drain in about 42 s.
    resumeUntil(end + 60 * SEC);
    EXPECT_EQ(text(72, 3, 7), "0      ");
}

}  // namespace
}  // namespace vumotest_test
