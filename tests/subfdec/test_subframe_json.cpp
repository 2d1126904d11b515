// JSON objects of the subframe output on data blocks from the transmitter's
// encoder: field values at the ends of their ranges, the identifier and the
// subframe texts reset as in text mode.
#include <gtest/gtest.h>

#include <string>

#include "subfdec/subframe.h"
#include "tests/common/json_parse.h"
#include "tests/subfdec/output_fixture.h"
#include "tools/subf_tx.h"

namespace {

std::string hex_of(const tx::SubfBlock& b) {
    std::string s;
    for (uint8_t n : b.nibble) s += "0123456789ABCDEF"[n & 15];
    return s;
}

void decode(CapturedOutput& c, const tx::SubfBlock& b) { decode_subframe(c.out, HexBlock(hex_of(b)).bits); }

void set_identifier(CapturedOutput& c, uint32_t id) {
    tx::SubfFrame f;
    tx::subf_set_config(f, SELECTOR_ID, id);
    std::string hex;
    for (uint8_t n : f.config) hex += "0123456789ABCDEF"[n];
    apply_config(c.out, HexBlock(hex).bits);
}

JsonValue only_object(CapturedOutput& c) {
    const JsonLines lines = parse_json_lines(c.take());
    EXPECT_TRUE(lines.ok) << lines.error;
    EXPECT_EQ(lines.objects.size(), 1u);
    return lines.objects.empty() ? JsonValue() : lines.objects[0];
}

// Out-of-range date and time fields pass as they come, the largest seconds
// field and the extremes of the 32- and 16-bit payloads keep the text's
// precision, and the line stays valid JSON.
TEST(JsonLine, FieldsAtTheEndsOfTheirRanges) {
    struct Case {
        const char* name;
        tx::SubfBlock date;
        tx::SubfBlock seconds, lat, lon, height;
        const char* datetime;
        const char* lat_text;
        const char* lon_text;
        const char* alt_text;
        const char* heading_text;
        const char* vel_h_text;
        const char* vel_v_text;
    } cases[] = {
        {"all ones", tx::subf_date(4095, 15, 31, 31, 63), tx::subf_block(1, 0, 0xFFFF),
         tx::subf_block(2, 0x80000000u, 0x8000), tx::subf_block(3, 0x7FFFFFFFu, 0xFFFF),
         tx::subf_block(4, 0x80000000u, 0x7FFF), "4095-15-31T31:63:65.5Z", "-214.7483648", "214.7483647",
         "-21474836.48", "655.4", "-327.68", "327.67"},
        {"zeros", tx::subf_date(0, 0, 0, 25, 0), tx::subf_block(1, 0, 0), tx::subf_block(2, 0, 0),
         tx::subf_block(3, 0xFFFFFFFFu, 0), tx::subf_block(4, 0xFFFFFFFFu, 0xFFFF), "0000-00-00T25:00:00.0Z",
         "0.0000000", "-0.0000001", "-0.01", "0.0", "0.00", "-0.01"},
    };
    for (const auto& k : cases) {
        CapturedOutput c(0, 1);
        c.out.form = OUTPUT_JSON;
        decode(c, tx::subf_counter(255));
        for (const auto* b : {&k.seconds, &k.lat, &k.lon, &k.height, &k.date}) decode(c, *b);
        const JsonValue o = only_object(c);
        ASSERT_EQ(o.kind, JsonValue::Object) << k.name;
        EXPECT_EQ(o["frame"].text, "255") << k.name;
        EXPECT_EQ(o["datetime"].text, k.datetime) << k.name;
        EXPECT_EQ(o["lat"].text, k.lat_text) << k.name;
        EXPECT_EQ(o["lon"].text, k.lon_text) << k.name;
        EXPECT_EQ(o["alt"].text, k.alt_text) << k.name;
        EXPECT_EQ(o["heading"].text, k.heading_text) << k.name;
        EXPECT_EQ(o["vel_h"].text, k.vel_h_text) << k.name;
        EXPECT_EQ(o["vel_v"].text, k.vel_v_text) << k.name;
        EXPECT_FALSE(o.has("id")) << k.name;
    }
}

// The identifier goes out once with -v and is then forgotten; without -v it
// is neither written nor forgotten, as in text mode.
TEST(JsonLine, IdentifierAsInTextMode) {
    for (int verbose : {0, 1}) {
        CapturedOutput c(0, verbose);
        c.out.form = OUTPUT_JSON;
        set_identifier(c, 0x00C0DE);
        decode(c, tx::subf_counter(9));
        decode(c, tx::subf_date(2024, 5, 17, 12, 34));
        decode(c, tx::subf_date(2024, 5, 17, 12, 35));
        const JsonLines lines = parse_json_lines(c.take());
        ASSERT_TRUE(lines.ok) << lines.error;
        ASSERT_EQ(lines.objects.size(), 2u);
        if (verbose) {
            ASSERT_TRUE(lines.objects[0].has("id"));
            EXPECT_EQ(lines.objects[0]["id"].text, "00C0DE");
            EXPECT_EQ(c.out.fix.ID, -1);
        } else {
            EXPECT_FALSE(lines.objects[0].has("id"));
            EXPECT_EQ(c.out.fix.ID, 0x00C0DE);
        }
        EXPECT_FALSE(lines.objects[1].has("id")) << verbose;
    }
}

// Raw mode 2: the texts are cleared after each object, so the next one holds
// only what arrived since; an ignored type adds nothing.
TEST(JsonSubframes, ClearedAfterEachObject) {
    CapturedOutput c(2);
    c.out.form = OUTPUT_JSON;
    const tx::SubfBlock counter = tx::subf_counter(4), pattern = tx::subf_block(6, 0x01234567u, 0x89AB),
                        date = tx::subf_date(2024, 5, 17, 12, 34), ignored = tx::subf_block(12, 0xFFFFFFFFu, 0);
    for (const auto* b : {&counter, &pattern, &date, &ignored, &date}) decode(c, *b);
    const JsonLines lines = parse_json_lines(c.take());
    ASSERT_TRUE(lines.ok) << lines.error;
    ASSERT_EQ(lines.objects.size(), 2u);
    const struct {
        std::vector<int> types;
        std::vector<std::string> raw;
    } want[] = {
        {{0, 6, 8}, {hex_of(counter), hex_of(pattern), hex_of(date)}},
        {{8}, {hex_of(date)}},
    };
    for (size_t i = 0; i < 2; ++i) {
        const JsonValue& list = lines.objects[i]["subframes"];
        ASSERT_EQ(list.items.size(), want[i].types.size()) << i;
        for (size_t n = 0; n < list.items.size(); ++n) {
            EXPECT_EQ(list.items[n]["type"].number, want[i].types[n]) << i;
            EXPECT_EQ(list.items[n]["raw"].text, want[i].raw[n]) << i;
        }
    }
}

}  // namespace
