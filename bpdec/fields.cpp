// Frame fields: GPS week, time of week, position and height; GPS time to a
// calendar date.
#include <cstdint>

#include "bpdec/biphase.h"

const char WEEKDAY_NAMES[7][3] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
const char WEEKDAY_NAMES_EN[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

namespace {

// Days from 1970-01-01 to a Gregorian date.
constexpr long long days_from_civil(long long y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr long long GPS_EPOCH_DAYS = days_from_civil(1980, 1, 6);   // a Sunday

// The UTC days on which GPS - UTC grew by one second (a leap second was
// inserted at the end of the day before), and the offset from then on.
struct LeapSecond {
    int year, month, day;
    int offset;
};

constexpr LeapSecond LEAP_SECONDS[] = {
    {1981, 7, 1, 1},  {1982, 7, 1, 2},  {1983, 7, 1, 3},  {1985, 7, 1, 4},  {1988, 1, 1, 5},  {1990, 1, 1, 6},
    {1991, 1, 1, 7},  {1992, 7, 1, 8},  {1993, 7, 1, 9},  {1994, 7, 1, 10}, {1996, 1, 1, 11}, {1997, 7, 1, 12},
    {1999, 1, 1, 13}, {2006, 1, 1, 14}, {2009, 1, 1, 15}, {2012, 7, 1, 16}, {2015, 7, 1, 17}, {2017, 1, 1, 18},
};

// GPS seconds since the epoch at which the leap second's new offset holds:
// UTC midnight of its day, plus that offset.
constexpr long long leap_gps_seconds(const LeapSecond& l) {
    return (days_from_civil(l.year, l.month, l.day) - GPS_EPOCH_DAYS) * 86400 + l.offset;
}

long long floor_div(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

int gps_utc_offset(long long gps_seconds) {
    int offset = 0;
    for (const LeapSecond& l : LEAP_SECONDS)
        if (gps_seconds >= leap_gps_seconds(l)) offset = l.offset;
    return offset;
}

UtcTime gps_to_utc(int week, int seconds_of_week) {
    const long long gps = 604800LL * week + seconds_of_week;
    const int offset = gps_utc_offset(gps);
    // The second before a new offset holds is the inserted one, 23:59:60
    // of the day before: it is told from 23:59:59 by its second only.
    const bool inserted = gps_utc_offset(gps + 1) != offset;
    const long long utc = gps - offset - (inserted ? 1 : 0);
    const long long days = floor_div(utc, 86400);
    const long long r = utc - 86400 * days;
    UtcTime t{};
    // Civil date of a day count (the inverse of days_from_civil).
    const long long z = days + GPS_EPOCH_DAYS + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
    t.hour = static_cast<int>(r / 3600);
    t.minute = static_cast<int>(r % 3600 / 60);
    t.second = static_cast<int>(r % 60) + (inserted ? 1 : 0);
    t.weekday = static_cast<int>(days - 7 * floor_div(days, 7));   // the epoch was a Sunday
    return t;
}

// Every cell of [first, first + n) holds a byte value.
static int cells_valid(const int* frame_bytes, int first, int n) {
    for (int i = first; i < first + n; ++i)
        if (frame_bytes[i] > 255) return 0;
    return 1;
}

// Signed 32-bit big-endian value of four cells.
static int32_t read_int32(const int* frame_bytes, int first) {
    uint32_t v = 0;
    for (int i = first; i < first + INT32_BYTES; ++i) v = (v << 8) | static_cast<uint32_t>(frame_bytes[i] & 0xFF);
    return static_cast<int32_t>(v);
}

int read_week(const int* frame_bytes, FrameFields& f) {
    if (!cells_valid(frame_bytes, WEEK_OFFSET, WEEK_BYTES)) return -1;
    f.week = 256 * frame_bytes[WEEK_OFFSET] + frame_bytes[WEEK_OFFSET + 1];
    if (WEEK_LIMIT > 0 && f.week > WEEK_LIMIT) return -1;
    return 0;
}

int read_time_of_week(const int* frame_bytes, FrameFields& f) {
    if (!cells_valid(frame_bytes, TOW_OFFSET, INT32_BYTES)) return -1;
    const int32_t ms = read_int32(frame_bytes, TOW_OFFSET);
    const int s = ms / 1000;
    f.seconds_of_week = s;
    const int weekday = s / 86400;
    const int r = s - 86400 * weekday;
    if (weekday < 0 || weekday > 6) return -1;
    f.weekday = weekday;
    f.hour = r / 3600;
    f.minute = (r % 3600) / 60;
    f.second = r % 60;
    return 0;
}

static int read_scaled(const int* frame_bytes, int first, double scale, double& value) {
    if (!cells_valid(frame_bytes, first, INT32_BYTES)) return -1;
    value = static_cast<double>(read_int32(frame_bytes, first)) / scale;
    return 0;
}

int read_latitude(const int* frame_bytes, FrameFields& f) {
    return read_scaled(frame_bytes, LAT_OFFSET, LATLON_SCALE, f.latitude);
}

int read_longitude(const int* frame_bytes, FrameFields& f) {
    return read_scaled(frame_bytes, LON_OFFSET, LATLON_SCALE, f.longitude);
}

int read_height(const int* frame_bytes, FrameFields& f) {
    return read_scaled(frame_bytes, HEIGHT_OFFSET, 1000.0, f.height);
}

void gps_to_date(int week, int seconds_of_week, int& year, int& month, int& day) {
    // Julian Day Number to Gregorian date, entered at the GPS epoch
    // (1980-01-06, Modified Julian Day 44244).
    const int days = 7 * week + seconds_of_week / 86400;
    int l = days + 2512814;
    const int n = (4 * l) / 146097;
    l = l - (146097 * n + 3) / 4;
    const int i = (4000 * (l + 1)) / 1461001;
    l = l - (1461 * i) / 4 + 31;
    const int j = (80 * l) / 2447;
    day = l - (2447 * j) / 80;
    l = j / 11;
    month = j + 2 - 12 * l;
    year = 100 * (n - 49) + i + l;
}

int decode_frame(const int* frame_bytes, FrameFields& f, int form, FILE* out) {
    int result = read_week(frame_bytes, f);
    result |= read_time_of_week(frame_bytes, f);
    result |= read_latitude(frame_bytes, f);
    result |= read_longitude(frame_bytes, f);
    result |= read_height(frame_bytes, f);
    if (result != 0) return result;
    gps_to_date(f.week, f.seconds_of_week, f.year, f.month, f.day);
    print_fields(f, form, out);
    return 0;
}
