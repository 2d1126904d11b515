// Field reading and the three output modes of single frames.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "dualdec/frame.h"
#include "tests/common/json_parse.h"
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
    EXPECT_EQ(output_mode(1, 1), MODE_RAW);
    EXPECT_EQ(output_mode(1, 0), MODE_RAW);
    EXPECT_EQ(output_mode(0, 1), MODE_VARIANT2);
    EXPECT_EQ(output_mode(0, 0), MODE_VARIANT1);
}

// A decoded frame as Part of the capture would leave it.
FrameCapture frame_of(const tx::DualWords& w, int state) {
    FrameCapture cap;
    capture_init(cap);
    cap.frame_state = state;
    const std::string bits = std::string(w.header_b ? HEADER_B_BITS : HEADER_A_BITS) + tx::dual_data_bits(w);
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
    EXPECT_EQ(print(MODE_VARIANT1, {odd}), "[7]   10:05:04.660   ");
    EXPECT_EQ(print(MODE_VARIANT1, {even}), "\n[8] ");
    EXPECT_EQ(print(MODE_VARIANT2, {odd}), "[7] ");
    EXPECT_EQ(print(MODE_VARIANT2, {even}), "\n[8]   10:05:13.330   ");
}

TEST(DualCounterFrame, OutOfRangeTimePrintedAsItComes) {
    const auto f = frame_of(counter_frame(65535, 0xFFFF, 0x633C), 1);
    EXPECT_EQ(print(MODE_VARIANT1, {f}), "[65535]   99:60:65.535   ");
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
    EXPECT_EQ(print(MODE_VARIANT1, {after_even, frame_of(w, 2)}),
              "\n[8]   48.000000  -11.500000  -1.00    2024-12-31   ");
    EXPECT_EQ(print(MODE_VARIANT1, {after_even, frame_of(w0, 4)}),
              "\n[8]   48.000000  -11.500000  -1.00    1792-01-02   ");
}

TEST(DualPositionFrame, Variant2) {
    // 48 degrees 30 minutes; height from high word 1 and low byte 0xE2.
    auto w = position_frame(48300000, -48300000, 0x0001, 0xE255);
    w.word1[0] = 20517;
    auto small = position_frame(0, 0, 0, 0);
    small.word1[0] = 7;
    const auto after_even = frame_of(counter_frame(2, 0, 0), 1);
    CapturedOutput out(MODE_VARIANT2);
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
    for (OutputMode mode : {MODE_VARIANT1, MODE_VARIANT2}) {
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
    CapturedOutput out(MODE_RAW);
    print_frame(frame_of(a, 1), out.out);
    print_frame(frame_of(b, 4), out.out);
    EXPECT_EQ(out.text(),
              "049DCE   0007 BEEF 0000 0000 0000 0000 0000 0000 0000 0000 3412 0A05 \n"
              "FB6230   0000 FFFF FFFF 1234 5678 ABCD 8000 0000 0000 0000 0000 0000 \n");
    EXPECT_EQ(out.out.have_counter, 0);
}

// ---- --json ---------------------------------------------------------------

// The frames through a JSON output, flushed at the end, parsed.
std::vector<JsonValue> json_objects(OutputMode mode, const std::vector<FrameCapture>& frames) {
    CapturedOutput out(mode);
    out.out.form = OUTPUT_JSON;
    for (const auto& f : frames) print_frame(f, out.out);
    output_flush(out.out);
    const std::string text = out.text();
    const JsonLines lines = parse_json_lines(text);
    EXPECT_TRUE(lines.ok) << lines.error << "\n" << text;
    return lines.objects;
}

using Keys = std::vector<std::string>;

void expect_string(const JsonValue& o, const char* key, const std::string& want) {
    ASSERT_TRUE(o.has(key)) << key;
    EXPECT_EQ(o[key].kind, JsonValue::String) << key;
    EXPECT_EQ(o[key].text, want) << key;
}

// A number field: its exact text and the value it stands for.
void expect_number(const JsonValue& o, const char* key, const std::string& text, double value) {
    ASSERT_TRUE(o.has(key)) << key;
    EXPECT_EQ(o[key].kind, JsonValue::Number) << key;
    EXPECT_EQ(o[key].text, text) << key;
    EXPECT_DOUBLE_EQ(o[key].number, value) << key;
}

// One line per even counter.  Variant 1: the time of the line's first odd
// counter and the position of its first position frame; position frames
// after an odd counter or before any counter are left out, and a line holds
// the time, the date, both or neither.
TEST(DualJsonLine, Variant1Grouping) {
    auto pos_a = position_frame(480000000, -115000000, 0xFFFF, 0xFF9C);   // -100 cm
    pos_a.word1[5] = 0x00E8;   // year byte 232
    pos_a.word2[5] = 0x0C1F;   // month 12, day 31
    const auto a = frame_of(pos_a, 2);
    const auto b = frame_of(position_frame(10000000, 20000000, 0, 100), 4);
    const auto objects = json_objects(
        MODE_VARIANT1,
        {b, frame_of(counter_frame(7, 0x3412, 0x0A05), 1), b,            // line of 7: time only
         frame_of(counter_frame(8, 0, 0), 3), a, b,                      // line of 8 ...
         frame_of(counter_frame(9, 0x3412, 0x0A05), 1),                  // ... its time
         frame_of(counter_frame(11, 0x0100, 0x0B06), 1),                 // ... a later one
         frame_of(counter_frame(10, 0, 0), 1),                           // line of 10: counter only
         frame_of(counter_frame(12, 0, 0), 1), a});                      // line of 12: date only
    ASSERT_EQ(objects.size(), 4u);

    EXPECT_EQ(objects[0].order, (Keys{"decoder", "reading", "frame", "time", "stream_s"}));
    expect_string(objects[0], "decoder", "dualdec");
    expect_number(objects[0], "reading", "1", 1);
    expect_number(objects[0], "frame", "7", 7);
    expect_string(objects[0], "time", "10:05:04.660");   // 0x1234 ms

    const auto& full = objects[1];
    EXPECT_EQ(full.order,
              (Keys{"decoder", "reading", "frame", "datetime", "epoch_s", "lat", "lon", "alt", "stream_s"}));
    expect_number(full, "frame", "9", 9);
    expect_string(full, "datetime", "2024-12-31T10:05:04.660Z");
    EXPECT_EQ(full["epoch_s"].text, "1735639504.660");   // date -ud 2024-12-31T10:05:04Z +%s
    expect_number(full, "lat", "48.000000", 48.0);
    expect_number(full, "lon", "-11.500000", -11.5);
    expect_number(full, "alt", "-1.00", -1.0);

    EXPECT_EQ(objects[2].order, (Keys{"decoder", "reading", "frame", "stream_s"}));
    expect_number(objects[2], "frame", "10", 10);

    EXPECT_EQ(objects[3].order, (Keys{"decoder", "reading", "frame", "date", "lat", "lon", "alt", "stream_s"}));
    expect_number(objects[3], "frame", "12", 12);
    expect_string(objects[3], "date", "2024-12-31");
}

// Variant 2: the time of the even counter, the day number and position of
// the first position frame after it; an odd counter adds nothing.
TEST(DualJsonLine, Variant2Grouping) {
    auto w = position_frame(48300000, -48300000, 0x0001, 0xE255);   // 48 deg 30 min, 482 cm
    w.word1[0] = 20517;
    const auto other = frame_of(position_frame(0, 0, 0, 0), 2);
    const auto objects =
        json_objects(MODE_VARIANT2, {frame_of(counter_frame(7, 0x3412, 0x0A05), 1), other,
                                       frame_of(counter_frame(8, 0x3412, 0x0A05), 1), frame_of(w, 2), other,
                                       frame_of(counter_frame(9, 0x0100, 0x0B06), 1)});
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].order, (Keys{"decoder", "reading", "frame", "stream_s"}));
    expect_number(objects[0], "reading", "2", 2);
    expect_number(objects[0], "frame", "7", 7);
    const auto& o = objects[1];
    EXPECT_EQ(o.order, (Keys{"decoder", "reading", "frame", "time", "day_number", "lat", "lon", "alt", "stream_s"}));
    expect_number(o, "frame", "8", 8);
    expect_string(o, "time", "10:05:13.330");   // 0x3412 ms
    expect_number(o, "day_number", "20517", 20517);
    expect_number(o, "lat", "48.500000", 48.5);
    expect_number(o, "lon", "-48.500000", -48.5);
    expect_number(o, "alt", "4.82", 4.82);
}

// Out-of-range bytes and extreme words come out as the text shows them, in
// valid JSON.
TEST(DualJsonLine, ValuesAsTheyCome) {
    auto w = position_frame(INT32_MIN, INT32_MAX, 0xFFFF, 0xFFFF);
    w.word1[0] = 0xFFFF;   // variant 2 day number
    w.word1[5] = 0x00FF;   // variant 1: year 2047
    w.word2[5] = 0x00FF;   // month 0, day 255
    const auto pos = frame_of(w, 2);
    const auto v1 = json_objects(MODE_VARIANT1, {frame_of(counter_frame(0, 0, 0), 1), pos,
                                                   frame_of(counter_frame(65535, 0xFFFF, 0x633C), 1)});
    ASSERT_EQ(v1.size(), 1u);
    expect_number(v1[0], "frame", "65535", 65535);
    expect_string(v1[0], "datetime", "2047-00-255T99:60:65.535Z");
    EXPECT_FALSE(v1[0].has("epoch_s"));   // no such moment
    expect_number(v1[0], "lat", "-214.748365", -214.748365);
    expect_number(v1[0], "lon", "214.748365", 214.748365);
    expect_number(v1[0], "alt", "-0.01", -0.01);

    const auto v2 = json_objects(MODE_VARIANT2, {frame_of(counter_frame(65534, 0xFFFF, 0xFF00), 1), pos});
    ASSERT_EQ(v2.size(), 1u);
    expect_string(v2[0], "time", "255:00:65.535");
    expect_number(v2[0], "day_number", "65535", 65535);
    // -2147.483648 and 2147.483647 as degrees and minutes.
    expect_number(v2[0], "lat", "-2147.806080", -2147.80608);
    expect_number(v2[0], "lon", "2147.806078", 2147.806078);
    expect_number(v2[0], "alt", "167772.15", 167772.15);   // 0xFFFFFF cm
}

// One object per frame, the kind taken from the header whatever its
// polarity, nothing held back for the end.
TEST(DualJsonRaw, KindAndWords) {
    auto a = counter_frame(7, 0x3412, 0x0A05);
    a.word2[0] = 0xBEEF;
    const auto b = position_frame(-1, 0x12345678, 0xABCD, 0x8000);
    CapturedOutput out(MODE_RAW);
    out.out.form = OUTPUT_JSON;
    print_frame(frame_of(a, 3), out.out);
    print_frame(frame_of(b, 4), out.out);
    const std::string before_flush = out.text();
    output_flush(out.out);
    EXPECT_EQ(out.text(), before_flush);
    const JsonLines lines = parse_json_lines(before_flush);
    ASSERT_TRUE(lines.ok) << lines.error;
    ASSERT_EQ(lines.objects.size(), 2u);
    for (const auto& o : lines.objects) EXPECT_EQ(o.order, (Keys{"decoder", "kind", "raw", "stream_s"}));
    expect_string(lines.objects[0], "kind", "A");
    expect_string(lines.objects[0], "raw",
                  "049DCE"
                  "0007BEEF" "00000000" "00000000" "00000000" "00000000" "34120A05");
    expect_string(lines.objects[1], "kind", "B");
    expect_string(lines.objects[1], "raw",
                  "FB6230"
                  "0000FFFF" "FFFF1234" "5678ABCD" "80000000" "00000000" "00000000");
    EXPECT_EQ(out.out.have_counter, 0);
}

// Nothing collected, nothing written; the text output has nothing to flush.
TEST(DualJsonLine, FlushWritesOnlyACollectedLine) {
    const auto pos = frame_of(position_frame(10000000, 20000000, 0, 100), 2);
    for (OutputMode mode : {MODE_VARIANT1, MODE_VARIANT2}) {
        SCOPED_TRACE(mode);
        CapturedOutput json(mode);
        json.out.form = OUTPUT_JSON;
        print_frame(pos, json.out);
        output_flush(json.out);
        EXPECT_EQ(json.text(), "");

        CapturedOutput text(mode);
        print_frame(frame_of(counter_frame(8, 0, 0), 1), text.out);
        const std::string before = text.text();
        ASSERT_NE(before, "");
        output_flush(text.out);
        EXPECT_EQ(text.text(), before);
    }
}

}  // namespace
