// The line queue of a band's channels: tags, JSON's freq_hz, the order of
// where frames ended, and what the horizon lets out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "alldec/band_lines.h"
#include "tests/common/memory_output.h"

namespace {

TEST(BandLines, TagsEveryLineWithItsFrequency) {
    const struct {
        double freq;
        bool absolute;
        const char* tag;
    } cases[] = {
        {150000.0, false, "[+150.0 kHz] "},
        {-420049.9, false, "[-420.0 kHz] "},
        {-420050.1, false, "[-420.1 kHz] "},
        {0.0, false, "[+0.0 kHz] "},
        {-40.0, false, "[+0.0 kHz] "},   // no negative zero
        {403512345.0, true, "[403.5123 MHz] "},
        {1678049999.0, true, "[1678.0500 MHz] "},
    };
    for (const auto& c : cases) {
        char tag[64];
        EXPECT_EQ(band_tag(tag, sizeof tag, c.freq, c.absolute), static_cast<int>(std::string(c.tag).size()));
        EXPECT_STREQ(tag, c.tag);
    }
    auto q = std::make_unique<BandLines>();
    band_lines_init(*q);
    MemoryOutput out;
    const std::string text = "[subfdec] [  1] 2024-05-17\n", json = "{\"decoder\":\"subfdec\",\"id\":1}\n";
    band_lines_add(*q, out.stream(), 10, 1, 403512345.0, true, text.data(), text.size());
    band_lines_add(*q, out.stream(), 11, 1, 403512345.0, true, json.data(), json.size());
    band_lines_add(*q, out.stream(), 12, 1, -25049.0, false, "{}\n", 3);
    band_lines_flush(*q, out.stream());
    EXPECT_EQ(out.text(),
              "[403.5123 MHz] [subfdec] [  1] 2024-05-17\n"
              "{\"freq_hz\":403512300,\"decoder\":\"subfdec\",\"id\":1}\n"
              "{\"freq_hz\":-25000}\n");
}

TEST(BandLines, WritesInTheOrderFramesEndedWhenTheHorizonPasses) {
    auto q = std::make_unique<BandLines>();
    band_lines_init(*q);
    MemoryOutput out;
    auto add = [&](int64_t end, uint64_t serial, const char* line) {
        band_lines_add(*q, out.stream(), end, serial, 1000.0 * static_cast<double>(serial), false, line, std::strlen(line));
    };
    add(500, 2, "b500\n");
    add(300, 1, "a300\n");
    add(500, 1, "a500\n");   // the same end: the channel opened first goes first
    add(500, 2, "b500 again\n");   // and within a channel as they came
    add(900, 1, "a900\n");
    band_lines_release(*q, out.stream(), 300);   // nothing ended before 300
    EXPECT_EQ(out.take(), "");
    band_lines_release(*q, out.stream(), 501);
    EXPECT_EQ(out.take(), "[+1.0 kHz] a300\n[+1.0 kHz] a500\n[+2.0 kHz] b500\n[+2.0 kHz] b500 again\n");
    add(600, 3, "c600\n");   // late, but before the horizon's next step
    band_lines_flush(*q, out.stream());
    EXPECT_EQ(out.take(), "[+3.0 kHz] c600\n[+1.0 kHz] a900\n");
}

TEST(BandLines, AFullQueueWritesItsEarliestLine) {
    auto q = std::make_unique<BandLines>();
    band_lines_init(*q);
    MemoryOutput out;
    for (int i = 0; i < BAND_LINES_MAX - 1; ++i) band_lines_add(*q, out.stream(), 1000 + i, 1, 0, false, "x\n", 2);
    EXPECT_EQ(out.take(), "");
    band_lines_add(*q, out.stream(), 5, 1, 0, false, "early\n", 6);
    EXPECT_EQ(out.take(), "[+0.0 kHz] early\n");   // earlier than every held line: out at once
    band_lines_add(*q, out.stream(), 1500, 1, 0, false, "late\n", 5);
    EXPECT_EQ(out.take(), "[+0.0 kHz] x\n");   // the line that ended at 1000 made room
    band_lines_release(*q, out.stream(), 1002);
    EXPECT_EQ(out.take(), "[+0.0 kHz] x\n");
}

}  // namespace
