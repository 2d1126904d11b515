// Field reading and the three output modes of single frames.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "dualdec/frame.h"
#include "tests/dualdec/capture_fixture.h"
#include "tools/dual_tx.h"

namespace {

TEST(DualFieldValue, Widths) {
    const std::string ones32 = "10000000000000000000000000000001";
    struct {
        std::string bits;
        int width;
        int value;
    } cases[] = {
        {"0000000000000001", -1, -1},
        {"0000000000000001", 0, 0},
        {"0000000000000001", 16, 1},
        {"1010010111110000", 16, 0xA5F0},
        {"00110100", 8, 0x34},
        {ones32, 32, INT_MIN + 1},
        {"0" + ones32.substr(1), 32, 1},
        {ones32 + "1", 33, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(field_value(c.bits.c_str(), c.width), c.value) << c.bits << " / " << c.width;
}

TEST(DualOutputMode, RawOverVariant2OverVariant1) {
    EXPECT_EQ(output_mode(1, 1), OUTPUT_RAW);
    EXPECT_EQ(output_mode(1, 0), OUTPUT_RAW);
    EXPECT_EQ(output_mode(0, 1), OUTPUT_VARIANT2);
    EXPECT_EQ(output_mode(0, 0), OUTPUT_VARIANT1);
}

// A decoded frame as Part of the capture would leave it.
FrameCapture frame_of(const tx::DualWords& w, int state) {
    FrameCapture cap;
    capture_init(cap);
    cap.frame_state = state;
    const std::string bits = std::string(w.header_b ? header_b_bits : header_a_bits) + tx::dual_data_bits(w);
    bits.copy(cap.frame_bits, 300);
    cap.frame_bits[300] = '\0';
    return cap;
}

tx::DualWords counter_frame(int counter, uint16_t time_word, uint16_t hour_minute) {
    tx::DualWords w;
    w.word1[0] = static_cast<uint16_t>(counter);
    w.word1[5] = time_word;
    w.word2[5] = hour_minute;
    return w;
}

std::string print(OutputMode mode, const std::vector<FrameCapture>& frames) {
    CapturedOutput out(mode);
    for (const auto& f : frames) print_frame(f, out.out);
    return out.text();
}

// Time bytes 0x34 (byte 1) and 0x12 (byte 2): 0x1234 = 4660 ms in variant 1,
// 0x3412 = 13330 ms in variant 2.  The time goes with odd counters in
// variant 1 and with even ones in variant 2; even counters open a line.
TEST(DualCounterFrame, TimeBytesAndCounterParity) {
    const auto odd = frame_of(counter_frame(7, 0x3412, 0x0A05), 1);
    const auto even = frame_of(counter_frame(8, 0x3412, 0x0A05), 3);
    EXPECT_EQ(print(OUTPUT_VARIANT1, {odd}), "[7]   10:05:04.660   ");
    EXPECT_EQ(print(OUTPUT_VARIANT1, {even}), "\n[8] ");
    EXPECT_EQ(print(OUTPUT_VARIANT2, {odd}), "[7] ");
    EXPECT_EQ(print(OUTPUT_VARIANT2, {even}), "\n[8]   10:05:13.330   ");
}

TEST(DualCounterFrame, OutOfRangeTimePrintedAsItComes) {
    const auto f = frame_of(counter_frame(65535, 0xFFFF, 0x633C), 1);
    EXPECT_EQ(print(OUTPUT_VARIANT1, {f}), "[65535]   99:60:65.535   ");
}

tx::DualWords position_frame(int32_t lat, int32_t lon, uint16_t height_high, uint16_t height_low) {
    tx::DualWords w;
    w.header_b = true;
    w.word2[0] = static_cast<uint16_t>(static_cast<uint32_t>(lat) >> 16);
    w.word1[1] = static_cast<uint16_t>(lat & 0xFFFF);
    w.word2[1] = static_cast<uint16_t>(static_cast<uint32_t>(lon) >> 16);
    w.word1[2] = static_cast<uint16_t>(lon & 0xFFFF);
    w.word2[2] = height_high;
    w.word1[3] = height_low;
    return w;
}

TEST(DualPositionFrame, Variant1) {
    auto w = position_frame(480000000, -115000000, 0xFFFF, 0xFF9C);   // height -100 cm
    w.word1[5] = 0x00E8;   // year byte 232
    w.word2[5] = 0x0C1F;   // month 12, day 31
    auto w0 = w;
    w0.word1[5] = 0x0000;
    w0.word2[5] = 0x0102;
    const auto after_even = frame_of(counter_frame(8, 0, 0), 1);
    EXPECT_EQ(print(OUTPUT_VARIANT1, {after_even, frame_of(w, 2)}),
              "\n[8]   48.000000  -11.500000  -1.00    2024-12-31   ");
    EXPECT_EQ(print(OUTPUT_VARIANT1, {after_even, frame_of(w0, 4)}),
              "\n[8]   48.000000  -11.500000  -1.00    1792-01-02   ");
}

TEST(DualPositionFrame, Variant2) {
    // 48 degrees 30 minutes; height from high word 1 and low byte 0xE2.
    auto w = position_frame(48300000, -48300000, 0x0001, 0xE255);
    w.word1[0] = 20517;
    auto small = position_frame(0, 0, 0, 0);
    small.word1[0] = 7;
    const auto after_even = frame_of(counter_frame(2, 0, 0), 1);
    CapturedOutput out(OUTPUT_VARIANT2);
    print_frame(frame_of(w, 2), out.out);   // no counter yet
    print_frame(after_even, out.out);
    print_frame(frame_of(w, 4), out.out);
    print_frame(frame_of(small, 2), out.out);
    EXPECT_EQ(out.text(),
              "\n[2]   00:00:00.000   "
              "20517 (?20-51-17)   48.500000  -48.500000  4.82  "
              "00007 (?00-00-17)   0.000000  0.000000  0.00  ");
}

// Position frames are printed only after an even counter, and not before
// the first counter frame, in both readings.
TEST(DualPositionFrame, OnlyAfterAnEvenCounter) {
    const auto pos = frame_of(position_frame(10000000, 20000000, 0, 100), 2);
    const auto c7 = frame_of(counter_frame(7, 0, 0), 1);
    const auto c8 = frame_of(counter_frame(8, 0, 0), 1);
    for (OutputMode mode : {OUTPUT_VARIANT1, OUTPUT_VARIANT2}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(print(mode, {pos}), "");
        EXPECT_EQ(print(mode, {c7, pos}), print(mode, {c7}));
        EXPECT_NE(print(mode, {c8, pos}), print(mode, {c8}));
    }
}

TEST(DualRawDump, BothFrameKindsAndNoCounter) {
    auto a = counter_frame(7, 0x3412, 0x0A05);
    a.word2[0] = 0xBEEF;
    const auto b = position_frame(-1, 0x12345678, 0xABCD, 0x8000);
    CapturedOutput out(OUTPUT_RAW);
    print_frame(frame_of(a, 1), out.out);
    print_frame(frame_of(b, 4), out.out);
    EXPECT_EQ(out.text(),
              "049DCE   0007 BEEF 0000 0000 0000 0000 0000 0000 0000 0000 3412 0A05 \n"
              "FB6230   0000 FFFF FFFF 1234 5678 ABCD 8000 0000 0000 0000 0000 0000 \n");
    EXPECT_EQ(out.out.have_counter, 0);
}

}  // namespace
