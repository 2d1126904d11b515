// The JSON Lines writer, read back with the tests' own parser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/json.h"
#include "tests/common/memory_output.h"
#include "tests/common/json_parse.h"

namespace {

// Runs one line from begin to end: fill adds its members between json_begin and json_end, and the
// captured text comes back with its newline. The expected strings therefore start with the
// "testdec" decoder member.
template <class Fill>
std::string write_line(Fill fill) {
    return captured([&](FILE* f) {
        JsonLine j;
        json_begin(j, f, "testdec");
        fill(j);
        json_end(j);
    });
}

TEST(JsonWriter, WritesOneCompactObjectPerLine) {
    const std::string line = write_line([](JsonLine& j) {
        json_number(j, "lat", "%.5f", -48.5);
        // 4294967296 is 2^32, so a value cut to 32 bits would come out as 0.
        json_int(j, "frame", 4294967296LL);
        json_string(j, "weekday", "Sa");
        json_bool(j, "ok", false);
    });
    EXPECT_EQ(line, "{\"decoder\":\"testdec\",\"lat\":-48.50000,\"frame\":4294967296,\"weekday\":\"Sa\",\"ok\":false}\n");
    const auto p = parse_json_lines(line);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.objects.size(), 1u);
    // Compares the number's text, since its numeric value would not show whether the trailing
    // zeros of "%.5f" survived.
    EXPECT_EQ(p.objects[0]["lat"].text, "-48.50000");
    EXPECT_EQ(p.objects[0].order.front(), "decoder");
}

TEST(JsonWriter, StaysValidWhateverTheValues) {
    const std::string line = write_line([](JsonLine& j) {
        // JSON has no NaN or infinity; both must come out as null, whatever the format.
        json_number(j, "nan", "%.2f", std::nan(""));
        json_number(j, "inf", "%.2f", -HUGE_VAL);
        json_number(j, "zero", "%.1f", -0.0);
        json_string(j, "odd", "a\"b\\c\n\x01\xC2\xB0");
    });
    const auto p = parse_json_lines(line);
    ASSERT_TRUE(p.ok) << p.error << line;
    const auto& o = p.objects[0];
    EXPECT_EQ(o["nan"].kind, JsonValue::Null);
    EXPECT_EQ(o["inf"].kind, JsonValue::Null);
    // -0.0 == 0.0 in C++, so this holds for either sign of zero.
    EXPECT_EQ(o["zero"].number, 0.0);
    // The seven bytes are a, quote, b, backslash, c, newline and 0x01; the comparison ends before
    // the bytes 0xC2 0xB0.
    EXPECT_EQ(o["odd"].text.substr(0, 7), "a\"b\\c\n\x01");
}

TEST(JsonWriter, DateTimeKeepsTheTextPrecision) {
    char buf[64];
    json_datetime(buf, 2024, 5, 17, 9, 5, "05.3");
    EXPECT_STREQ(buf, "2024-05-17T09:05:05.3Z");
    // Out-of-range fields are padded but neither rejected nor normalised: month 0 stays "00" and
    // hour 25 stays "25".
    json_datetime(buf, 1792, 0, 31, 25, 61, "60");
    EXPECT_STREQ(buf, "1792-00-31T25:61:60Z");
}

TEST(JsonParser, RejectsWhatIsNotJson) {
    for (const char* bad : {"{", "{\"a\":}", "{\"a\":1,}", "{'a':1}", "{\"a\":01}", "{\"a\":1}x", "{\"a\":nan}",
                            "{\"a\":1,\"a\":2}", "{\"a\":\"\x01\"}", "{\"a\":-}", "{\"a\":1.}"}) {
        EXPECT_FALSE(parse_json(bad).ok) << bad;
    }
    EXPECT_TRUE(parse_json("{\"a\":[1,-2.5e3,true,null,\"\\u00b0\"],\"b\":{}}").ok);
    // Each line needs its newline, the last one too; empty text counts as zero lines.
    EXPECT_FALSE(parse_json_lines("{}\n{}").ok);
    EXPECT_TRUE(parse_json_lines("{}\n{}\n").ok);
    EXPECT_TRUE(parse_json_lines("").ok);
}

}  // namespace

namespace {

TEST(JsonWriter, ArraysOfObjects) {
    const std::string line = write_line([](JsonLine& j) {
        json_array_begin(j, "items");
        for (int t : {0, 3}) {
            // Each element has its own JsonLine, opened from j and ended before the next one
            // begins.
            JsonLine e;
            json_element_begin(j, e);
            json_int(e, "type", t);
            json_string(e, "raw", "00AB");
            json_element_end(e);
        }
        json_array_end(j);
        // An empty array followed by another member checks the commas on both sides of "[]".
        json_array_begin(j, "none");
        json_array_end(j);
        json_int(j, "after", 1);
    });
    EXPECT_EQ(line,
              "{\"decoder\":\"testdec\",\"items\":[{\"type\":0,\"raw\":\"00AB\"},{\"type\":3,\"raw\":\"00AB\"}],"
              "\"none\":[],\"after\":1}\n");
    const auto p = parse_json_lines(line);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.objects[0]["items"].items.size(), 2u);
}

}  // namespace
