// Frame fields: GPS week, time of week, position and height; GPS time to a
// calendar date.
#include <cstdint>

#include "bpdec/biphase.h"

const char weekday_names[7][3] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

// Every cell of [first, first + n) holds a byte value.
static int cells_valid(const int* frame_bytes, int first, int n) {
    for (int i = first; i < first + n; ++i)
        if (frame_bytes[i] > 255) return 0;
    return 1;
}

// Signed 32-bit big-endian value of four cells.
static int32_t read_int32(const int* frame_bytes, int first) {
    uint32_t v = 0;
    for (int i = first; i < first + 4; ++i) v = (v << 8) | static_cast<uint32_t>(frame_bytes[i] & 0xFF);
    return static_cast<int32_t>(v);
}

int read_week(const int* frame_bytes, FrameFields& f) {
    if (!cells_valid(frame_bytes, 32, 2)) return -1;
    f.week = 256 * frame_bytes[32] + frame_bytes[33];
    if (WEEK_LIMIT > 0 && f.week > WEEK_LIMIT) return -1;
    return 0;
}

int read_time_of_week(const int* frame_bytes, FrameFields& f) {
    if (!cells_valid(frame_bytes, 10, 4)) return -1;
    const int32_t ms = read_int32(frame_bytes, 10);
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
    if (!cells_valid(frame_bytes, first, 4)) return -1;
    value = static_cast<double>(read_int32(frame_bytes, first)) / scale;
    return 0;
}

int read_latitude(const int* frame_bytes, FrameFields& f) {
    return read_scaled(frame_bytes, 14, LATLON_SCALE, f.latitude);
}

int read_longitude(const int* frame_bytes, FrameFields& f) {
    return read_scaled(frame_bytes, 18, LATLON_SCALE, f.longitude);
}

int read_height(const int* frame_bytes, FrameFields& f) { return read_scaled(frame_bytes, 22, 1000.0, f.height); }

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
