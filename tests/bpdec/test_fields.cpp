// Frame fields, GPS time and the output lines.  Built against both cores.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bpdec/biphase.h"
#include "tests/common/memory_output.h"

namespace {

// The frame is held as one int per byte, so a test can also store a value no byte could hold.
// Everything starts at zero, and the table tests call SetUp() again between cases so that no field
// keeps a result from the case before.
struct Frame : ::testing::Test {
    int bytes[FRAME_BYTES];
    FrameFields f;
    void SetUp() override {
        for (int& v : bytes) v = 0;
        std::memset(&f, 0, sizeof f);
    }
    // Writes v big-endian, highest byte first: 604800000 is 0x240C8400 and becomes 0x24, 0x0C,
    // 0x84, 0x00. Negative fields are passed as their two's complement pattern.
    void put32(int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<int>((v >> (24 - 8 * i)) & 0xFF);
    }
    // The high byte goes first: 2315 becomes 9 and 11 (9 * 256 + 11). The high part is not masked,
    // so w must stay within 0 to 65535.
    void week(int w) {
        bytes[32] = w >> 8;
        bytes[33] = w & 0xFF;
    }
};

// Weeks are counted in full from 1980-01-06, without wrapping at 1024. Week 1042, day 5 is 1042 *
// 7 + 5 = 7299 days after the epoch, which is 1999-12-31; one day more crosses the century.
TEST(GpsToDate, KnownDays) {
    const struct { int week, seconds, y, m, d; } cases[] = {
        {0, 0, 1980, 1, 6},             // the epoch
        {0, 6 * 86400, 1980, 1, 12},
        {0, 6 * 86400 + 86399, 1980, 1, 12},
        {51, 3 * 86400, 1980, 12, 31},  // year boundary
        {51, 4 * 86400, 1981, 1, 1},
        {1024, 0, 1999, 8, 22},
        {1042, 5 * 86400, 1999, 12, 31},
        {1042, 6 * 86400, 2000, 1, 1},
        {1051, 2 * 86400, 2000, 2, 29}, // leap day of a century year
        {2048, 0, 2019, 4, 7},
        {2303, 4 * 86400, 2024, 2, 29}, // leap day
        {3000, 0, 2037, 7, 5},
        {65535, 6 * 86400, 3236, 1, 12},
    };
    for (const auto& c : cases) {
        int y = 0, m = 0, d = 0;
        gps_to_date(c.week, c.seconds, y, m, d);
        EXPECT_EQ(y, c.y) << "week " << c.week << " s " << c.seconds;
        EXPECT_EQ(m, c.m) << "week " << c.week << " s " << c.seconds;
        EXPECT_EQ(d, c.d) << "week " << c.week << " s " << c.seconds;
    }
}

// UTC runs behind GPS time by the leap seconds since 1980; at a leap second
// the inserted second is 23:59:60 of the day before.  (2017-01-01 begins GPS
// week 1930; 2015-07-01 and 1981-07-01 are Wednesdays, day 3 of weeks 1851
// and 77.)
TEST(GpsToUtc, BothSidesOfLeapSeconds) {
    // The weekday belongs to the UTC date, not the GPS one: second 17 of week 1930 is already
    // Sunday in GPS time but still Saturday, 6, in UTC. The -5 row shows that seconds may be
    // negative and borrow from the day before.
    const struct { int week, seconds; const char* utc; int weekday; } cases[] = {
        {0, 0, "1980-01-06 00:00:00", 0},               // the epoch: no offset yet
        {0, -5, "1980-01-05 23:59:55", 6},              // before the epoch's first second
        {77, 3 * 86400 - 1, "1981-06-30 23:59:59", 2},  // the first leap second
        {77, 3 * 86400, "1981-06-30 23:59:60", 2},
        {77, 3 * 86400 + 1, "1981-07-01 00:00:00", 3},
        {1851, 3 * 86400 + 15, "2015-06-30 23:59:59", 2},   // 16 s before, 17 s after
        {1851, 3 * 86400 + 16, "2015-06-30 23:59:60", 2},
        {1851, 3 * 86400 + 17, "2015-07-01 00:00:00", 3},
        {1929, 604799, "2016-12-31 23:59:42", 6},       // GPS 23:59:59, 17 s ahead
        {1930, 16, "2016-12-31 23:59:59", 6},
        {1930, 17, "2016-12-31 23:59:60", 6},
        {1930, 18, "2017-01-01 00:00:00", 0},           // 18 s from here on
        {1930, 19, "2017-01-01 00:00:01", 0},
        {2315, 302400, "2024-05-22 11:59:42", 3},
        {65535, 6 * 86400 + 86399, "3236-01-12 23:59:41", 6},
    };
    for (const auto& c : cases) {
        const UtcTime t = gps_to_utc(c.week, c.seconds);
        char text[64];
        // One string comparison covers all six fields, and %02d prints a second of 60 as it
        // stands.
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        EXPECT_STREQ(text, c.utc) << "week " << c.week << " s " << c.seconds;
        EXPECT_EQ(t.weekday, c.weekday) << "week " << c.week << " s " << c.seconds;
    }
    EXPECT_EQ(gps_utc_offset(0), 0);
    // The argument is GPS seconds since the epoch, week * 604800 + seconds. During the inserted
    // second itself the old offset of 17 still holds; 18 starts one second later.
    EXPECT_EQ(gps_utc_offset(1930LL * 604800 + 17), 17);
    EXPECT_EQ(gps_utc_offset(1930LL * 604800 + 18), 18);
}

TEST_F(Frame, TimeOfWeek) {
    // The four bytes are read as a signed number: -86400000 goes in as its 32-bit pattern and must
    // come back as -86400 seconds. Valid times run from 0 to 604799999 ms.
    const struct { int64_t ms; int result, weekday, hour, minute, second; } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {1999, 0, 0, 0, 0, 1},                       // milliseconds truncated
        {3 * 86400000LL + 12 * 3600000LL + 61000, 0, 3, 12, 1, 1},
        {604799999, 0, 6, 23, 59, 59},               // one ms short of seven days
        {604800000, -1, 0, 0, 0, 0},                 // seven days
        {-86400000, -1, 0, 0, 0, 0},                 // minus one day
        {0x7FFFFFFF, -1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Without this reset, a reader that left a field unwritten could pass on the value of the
        // previous case.
        SetUp();
        put32(10, static_cast<uint32_t>(c.ms));
        ASSERT_EQ(read_time_of_week(bytes, f), c.result) << c.ms;
        // Checked before the result is looked at, because the seconds are stored for refused times
        // too. The division drops the milliseconds, so 1999 ms gives 1.
        EXPECT_EQ(f.seconds_of_week, static_cast<int>(c.ms / 1000)) << c.ms;
        // For a refused time the weekday and clock fields are left unchecked; nothing here fixes
        // their content.
        if (c.result != 0) continue;
        EXPECT_EQ(f.weekday, c.weekday) << c.ms;
        EXPECT_EQ(f.hour, c.hour) << c.ms;
        EXPECT_EQ(f.minute, c.minute) << c.ms;
        EXPECT_EQ(f.second, c.second) << c.ms;
    }
}

TEST_F(Frame, WeekLimit) {
#if BPDEC16
    // The two cores differ in this limit: with BPDEC16 set, week 3000 is the last one accepted,
    // while the other core takes the full 16-bit range.
    const int bpdec16 = 1;
#else
    const int bpdec16 = 0;
#endif
    const struct { int week, result; } cases[] = {
        {0, 0}, {2315, 0}, {3000, 0}, {3001, bpdec16 ? -1 : 0}, {65535, bpdec16 ? -1 : 0}};
    for (const auto& c : cases) {
        // Both week cells are rewritten each time, so this loop needs no SetUp().
        week(c.week);
        EXPECT_EQ(read_week(bytes, f), c.result) << c.week;
        EXPECT_EQ(f.week, c.week);   // stored even when refused
    }
}

TEST_F(Frame, PositionAndHeightScales) {
    // The extreme values of a signed 32-bit field. At 11930464 units per degree they land just
    // outside 180 degrees: 180 * 11930464 is 2147483520, which leaves 128 units, about 0.00001
    // degree. The readers must return that as it is, without clamping or refusing it.
    put32(14, 0x80000000u);
    put32(18, 0x7FFFFFFFu);
    // Height is in thousandths and signed, so -12500 reads as -12.5.
    put32(22, static_cast<uint32_t>(-12500));
    ASSERT_EQ(read_latitude(bytes, f), 0);
    ASSERT_EQ(read_longitude(bytes, f), 0);
    ASSERT_EQ(read_height(bytes, f), 0);
    EXPECT_DOUBLE_EQ(f.latitude, -2147483648.0 / 11930464.0);
    EXPECT_LT(f.latitude, -180.0);
    EXPECT_DOUBLE_EQ(f.longitude, 2147483647.0 / 11930464.0);
    EXPECT_GT(f.longitude, 180.0);
    EXPECT_DOUBLE_EQ(f.height, -12.5);
}

TEST_F(Frame, CellAboveByteRejectsEachReader) {
    // Each cell is the first or last one of the field its reader uses, so a check that skips an
    // end of the field is caught.
    const struct { int cell; int (*reader)(const int*, FrameFields&); } cases[] = {
        {33, read_week}, {13, read_time_of_week}, {14, read_latitude}, {21, read_longitude}, {22, read_height}};
    for (const auto& c : cases) {
        SetUp();
        // The low eight bits of 256 are zero, so a reader that masked the cell instead of checking
        // it would see a valid zero.
        bytes[c.cell] = 256;
        EXPECT_EQ(c.reader(bytes, f), -1) << c.cell;
    }
}

TEST_F(Frame, DecodeRunsEveryReaderAndPrintsOnlyValidFrames) {
    week(2315);
    put32(10, 604800000);   // seven days: refused
    put32(14, 11930464);    // one degree
    put32(22, 2500);
    // One failed reader is enough for a nonzero result and for no output at all, although the
    // other fields are filled in.
    std::string out = captured([&](FILE* o) { EXPECT_NE(decode_frame(bytes, f, 0, o), 0); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(f.week, 2315);          // readers after the failing one ran too
    EXPECT_DOUBLE_EQ(f.latitude, 1.0);
    EXPECT_DOUBLE_EQ(f.height, 2.5);

    // Only the time is replaced; week and position stay from above. The result is 12:00:00 on day
    // 3 of week 2315 in GPS time, the same moment that gps_to_utc gives as 11:59:42.
    put32(10, 3 * 86400000 + 12 * 3600000);
    out = captured([&](FILE* o) { EXPECT_EQ(decode_frame(bytes, f, 0, o), 0); });
    EXPECT_EQ(out, " (W 2315) Mi 2024-05-22 (12:00:00)  lat: 1.000000  lon: 0.000000  h: 2.50 \n");
}

TEST_F(Frame, AllZeroFrameIsTheEpoch) {
    // The result needs no check of its own: a refused frame prints nothing, so the line itself
    // shows that the frame was accepted.
    const std::string out = captured([&](FILE* o) { decode_frame(bytes, f, 0, o); });
    EXPECT_EQ(out, " (W 0) So 1980-01-06 (00:00:00)  lat: 0.000000  lon: 0.000000  h: 0.00 \n");
}

// The values agree with each other: 3723 s is 01:02:03, and day 6 of week 987 is 1998-12-12.
// Position and height are all negative, so the output tests also cover the sign, including that of
// -0.5. Fields not set here are zero.
FrameFields sample_fields() {
    FrameFields f{};
    f.week = 987;
    f.seconds_of_week = 6 * 86400 + 3723;
    f.year = 1998;
    f.month = 12;
    f.day = 12;
    f.weekday = 6;
    f.hour = 1;
    f.minute = 2;
    f.second = 3;
    f.latitude = -33.8688;
    f.longitude = -151.2093;
    f.height = -0.5;
    return f;
}

TEST(Output, PlainLine) {
    const FrameFields f = sample_fields();
    EXPECT_EQ(captured([&](FILE* o) { print_fields(f, 0, o); }),
              " (W 987) Sa 1998-12-12 (01:02:03)  lat: -33.868800  lon: -151.209300  h: -0.50 \n");
}

TEST(Output, ColouredLine) {
    const FrameFields f = sample_fields();
    const std::string g = "\033[38;5;244m";
    // Grey is the base colour: it is set once at the start and again after each coloured value,
    // and the final reset leaves the terminal as it was. The double spaces come from a space
    // behind one value and another before the next label.
    const std::string want = g + " (W \033[38;5;20m987" + g + ") " + "\033[38;5;27mSa" + g + " " +
                             "\033[38;5;94m1998-12-12" + g + " (\033[38;5;27m01:02:03" + g + ") " +
                             " lat: \033[38;5;34m-33.868800" + g + " " + " lon: \033[38;5;70m-151.209300" + g + " " +
                             " h: \033[38;5;82m-0.50" + g + " " + "\033[0m\n";
    EXPECT_EQ(captured([&](FILE* o) { print_fields(f, 1, o); }), want);
}

// The JSON object keeps GPS week and time of week and tells the UTC moment
// (in seconds since 1970 the inserted second counts as the next midnight,
// 2017-01-01, 17167 days after 1970-01-01); the text line of the same frame
// stays in GPS time.
TEST(Output, JsonObjectInUtcAtALeapSecond) {
    FrameFields f = sample_fields();
    f.week = 1930;
    // Second 17 of week 1930 is the inserted second, so the JSON date is still 2016-12-31 while
    // the GPS date set below is already the next day. The expected epoch_s is 17167 * 86400 =
    // 1483228800.
    f.seconds_of_week = 17;
    f.year = 2017, f.month = 1, f.day = 1, f.weekday = 0, f.hour = 0, f.minute = 0, f.second = 17;
    // Printed with three decimals and rounded, so 12.3456 must appear as 12.346.
    f.stream_s = 12.3456;
    EXPECT_EQ(captured([&](FILE* o) { print_fields(f, OUTPUT_JSON, o); }),
              std::string("{\"decoder\":\"") + DECODER_NAME +
                  "\",\"gps_week\":1930,\"tow_s\":17,\"weekday\":\"Sat\",\"datetime\":\"2016-12-31T23:59:60Z\","
                  "\"epoch_s\":1483228800,\"lat\":-33.868800,\"lon\":-151.209300,\"alt\":-0.50,\"stream_s\":12.346}\n");
    EXPECT_EQ(captured([&](FILE* o) { print_fields(f, OUTPUT_TEXT, o); }),
              " (W 1930) So 2017-01-01 (00:00:17)  lat: -33.868800  lon: -151.209300  h: -0.50 \n");
}

TEST(Output, WeekdayNames) {
    // Index 0 is Sunday, the same numbering as the weekday field. The text line uses these German
    // names, the JSON object English ones.
    const char* names[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(WEEKDAY_NAMES[i], names[i]);
}

TEST(Output, PlainRawLine) {
    int bytes[FRAME_BYTES];
    // The step of 5 is odd, so no value repeats within the frame and a swapped or skipped byte
    // changes the line. The mask wraps it: i = 51 gives 258, stored as 2.
    for (int i = 0; i < FRAME_BYTES; ++i) bytes[i] = (i * 5 + 3) & 0xFF;
    std::string want;
    const char* hex = "0123456789abcdef";
    for (int i = 0; i < FRAME_BYTES; ++i) {
        want += hex[bytes[i] >> 4];
        want += hex[bytes[i] & 15];
    }
    const std::string out = captured([&](FILE* o) { print_raw(bytes, 0, o); });
    EXPECT_EQ(out, want + "\n");
    // Two digits for each of 102 bytes plus the newline, which also pins FRAME_BYTES.
    EXPECT_EQ(out.size(), 205u);
}

TEST(Output, ColouredRawLineOfZeroFrame) {
    int bytes[FRAME_BYTES] = {};
    const std::string out = captured([&](FILE* o) { print_raw(bytes, 1, o); });
    const std::string grey = "\033[38;5;244m";
    auto count = [&](const std::string& needle) {
        int n = 0;
        for (size_t p = out.find(needle); p != std::string::npos; p = out.find(needle, p + 1)) ++n;
        return n;
    };
    // Once at the start and once after each of the 102 bytes.
    EXPECT_EQ(count(grey), 103);
    // None of the colour codes contains "00", so each match is a frame byte.
    EXPECT_EQ(count("00"), 102);
    // These counts follow the field widths: four bytes each for time, latitude, longitude and
    // height, two for the week, in the same colours as the text line.
    EXPECT_EQ(count("\033[38;5;27m00"), 4);
    EXPECT_EQ(count("\033[38;5;34m00"), 4);
    EXPECT_EQ(count("\033[38;5;70m00"), 4);
    EXPECT_EQ(count("\033[38;5;82m00"), 4);
    EXPECT_EQ(count("\033[38;5;20m00"), 2);
    // Bytes 9 and 10: grey, then the time colour.
    std::string head = grey;
    for (int i = 0; i < 10; ++i) head += "00" + grey;
    head += "\033[38;5;27m00" + grey;
    EXPECT_EQ(out.substr(0, head.size()), head);
    // The tail is counted from the end: five characters for the reset and newline, then the grey
    // code, then the two digits of the last byte.
    EXPECT_EQ(out.substr(out.size() - 5 - grey.size() - 2), "00" + grey + "\033[0m\n");
}

}  // namespace
