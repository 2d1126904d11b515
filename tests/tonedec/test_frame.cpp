// Frame assembler: header sync, groups, checksum, records and the raw line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tonedec/frame.h"
#include "tests/common/memory_output.h"
#include "tools/tone_tx.h"

namespace {

// An assembler whose output is collected in memory.
struct Capture {
    FrameAssembler f;
    MemoryOutput out;
    explicit Capture(int raw_mode) { frame_init(f, raw_mode, out.stream()); }
    void push(const std::vector<int>& symbols) {
        for (int s : symbols) push_symbol(f, s);
    }
    void push(const std::string& symbols) {
        for (char c : symbols) push_symbol(f, c - '0');
    }
    std::string text() { return out.text(); }
};

tx::ToneFrame frame(int type, int32_t value, int extra = 0) { return tx::tone_frame(type, value, extra); }

// A height frame: type 24, value 345 (00 00 01 59), checksum 0x72.
const char* const HEIGHT_RAW_LINE =
    "1110 00000000 1110 11111111"
    " 1110 00011000 1110 00000000 1110 00000000 1110 10000000 1110 10011010 1110 01001110 1110 01010100"
    "  :  00FF 18 00000159 722A\n";

TEST(ToneFrames, RawLineOfAHeightFrame) {
    // The symbols as sent: lead groups, then each byte behind 1110, LSB first.
    const std::string sent = std::string("111000000000") + "111011111111" + "111000011000" + "111000000000" +
                             "111000000000" + "111010000000" + "111010011010" + "111001001110" + "111001010100";
    for (int raw_mode : {1, 2}) {
        Capture c(raw_mode);
        c.push(sent);
        EXPECT_EQ(c.text(), HEIGHT_RAW_LINE);
        EXPECT_EQ(c.f.fix.height, 34.5);   // raw mode still updates the fix
        EXPECT_EQ(c.f.group_bytes[5], 0x72);
    }
    Capture c(0);
    c.push(sent);
    EXPECT_EQ(c.text(), "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 34.5 m\n");
}

TEST(ToneFrames, HeaderNeedsAllTwentyEightSymbols) {
    Capture c(0);
    // Leading symbols of no tone, then a header with one wrong symbol.
    c.push(std::vector<int>(40, 8));
    std::string bad = HEADER_PATTERN;
    bad[5] = '1';
    c.push(bad);
    EXPECT_FALSE(c.f.in_frame);
    EXPECT_EQ(count_header_match(c.f), 22);   // the newest 22 symbols still match
    c.push(HEADER_PATTERN);
    EXPECT_TRUE(c.f.in_frame);
    EXPECT_EQ(c.f.frame_pos, 4);
}

TEST(ToneFrames, RecordsUpdateTheFix) {
    struct Case {
        int type;
        int32_t value;
        const char* line;   // after a height record of 520.0 m
    };
    const Case cases[] = {
        {20, 170524, " 2024-05-17  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 520.0 m\n"},
        {21, 95950, "    0-00-00  9:59:50  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 520.0 m\n"},
        {22, 48300000, "    0-00-00  0:00:00  lat: 48.50000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 520.0 m\n"},
        {22, -48300000, "    0-00-00  0:00:00  lat: -48.50000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 520.0 m\n"},
        {23, 11345000, "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 11.57500\xC2\xB0 h: 520.0 m\n"},
        {23, -1234, "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: -0.00206\xC2\xB0 h: 520.0 m\n"},
        {25, 12345, "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 520.0 m\n"},
        {19, 170524, "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 520.0 m\n"},
    };
    for (const Case& k : cases) {
        Capture c(0);
        c.push(tx::tone_transmission(frame(k.type, k.value)));
        EXPECT_EQ(c.text(), "") << k.type << " " << k.value;   // only heights print
        c.push(tx::tone_transmission(frame(24, 5200)));
        EXPECT_EQ(c.text(), k.line) << k.type << " " << k.value;
    }
    // Heights: negative values and the whole 32-bit range.
    Capture c(0);
    for (int32_t v : {-50, 0, 2147483647, -2147483647 - 1}) c.push(tx::tone_transmission(frame(24, v)));
    EXPECT_EQ(c.text(),
              "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: -5.0 m\n"
              "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 0.0 m\n"
              "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 214748364.7 m\n"
              "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: -214748364.8 m\n");
}

TEST(ToneFrames, BadChecksumIsNotApplied) {
    tx::ToneFrame bad = frame(22, 48300000);
    bad.checksum_error = 1;
    Capture c(0);
    c.push(tx::tone_transmission(bad));
    c.push(tx::tone_transmission(frame(24, 345)));
    EXPECT_EQ(c.f.fix.lat, 0.0);
    EXPECT_EQ(c.text(), "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 34.5 m\n");
}

TEST(ToneFrames, NoHeaderSearchWhileCollecting) {
    // A transmission cut after 40 symbols: the next one's header falls into
    // the frame being collected and is not recognised, so that record is lost.
    tx::ToneFrame cut = frame(24, 345);
    cut.cut = 40;
    Capture c(1);
    c.push(tx::tone_transmission(cut));
    c.push(tx::tone_transmission(frame(24, 777)));
    const std::string text = c.text();
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // The frame: the cut transmission's group 0 bits and its next start
    // symbols, then the second transmission's first 68 symbols.
    EXPECT_EQ(text.substr(0, text.find("  :  ")),
              "1110 00000000 1110 11111111 1110 00011000 1110 11100000 0000 11101111 1111 11100001 "
              "1000 11100000 0000 11100000 0000 11101100");
    EXPECT_FALSE(c.f.in_frame);
    EXPECT_NE(c.f.fix.height, 77.7);
}

}  // namespace
