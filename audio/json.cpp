// JSON Lines output: one compact object per line, fields in call order.
#include "audio/json.h"

#include <cmath>

// Every field goes through here, so the count in j.fields alone decides the comma: none before an
// object's first field, one before each later one. The name is written unescaped, so it must need
// no escaping.
static void key(JsonLine& j, const char* name) {
    fputs(j.fields++ ? ",\"" : "\"", j.out);
    fputs(name, j.out);
    fputs("\":", j.out);
}

void json_begin(JsonLine& j, FILE* out, const char* decoder) {
    j.out = out;
    j.fields = 0;
    j.elements = 0;
    fputc('{', out);
    json_string(j, "decoder", decoder);
}

void json_number(JsonLine& j, const char* name, const char* format, double value) {
    key(j, name);
    if (!std::isfinite(value)) {
        fputs("null", j.out);
        return;
    }
    // Room for the longest finite double in fixed notation: 309 digits before the point, plus
    // sign, point and decimals.
    char buf[512];
    snprintf(buf, sizeof buf, format, value);
    // printf may write "-0.00000": valid JSON as it stands.
    fputs(buf, j.out);
}

void json_int(JsonLine& j, const char* name, long long value) {
    key(j, name);
    fprintf(j.out, "%lld", value);
}

void json_string(JsonLine& j, const char* name, const char* text) {
    key(j, name);
    fputc('"', j.out);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            fputc('\\', j.out);
            fputc(c, j.out);
        } else if (c < 0x20 || c >= 0x7F) {
            fprintf(j.out, "\\u%04x", c);
        } else {
            fputc(c, j.out);
        }
    }
    fputc('"', j.out);
}

void json_bool(JsonLine& j, const char* name, bool value) {
    key(j, name);
    fputs(value ? "true" : "false", j.out);
}

// The carrier, while known, comes right before stream_s, which ends every
// object.
void json_stream_s(JsonLine& j, double seconds) {
    // The callback gets the time before json_stream_offset_s is added, unlike the stream_s written
    // below.
    if (json_carrier_known)
        json_number(j, "carrier_hz", "%.0f", json_carrier_at != nullptr ? json_carrier_at(seconds) : json_carrier_hz);
    json_number(j, "stream_s", "%.3f", seconds + json_stream_offset_s);
}

void json_end(JsonLine& j) { fputs("}\n", j.out); }

void json_array_begin(JsonLine& j, const char* name) {
    key(j, name);
    fputc('[', j.out);
    j.elements = 0;
}

// The element writes to the array's stream but counts its own fields, so its commas don't disturb
// the enclosing object's.
void json_element_begin(JsonLine& array, JsonLine& element) {
    if (array.elements++) fputc(',', array.out);
    element.out = array.out;
    element.fields = 0;
    element.elements = 0;
    fputc('{', element.out);
}

void json_element_end(JsonLine& element) { fputc('}', element.out); }

void json_array_end(JsonLine& j) { fputc(']', j.out); }

void json_datetime(char* buf, int year, int month, int day, int hour, int minute, const char* seconds_text) {
    snprintf(buf, 64, "%04d-%02d-%02dT%02d:%02d:%sZ", year, month, day, hour, minute, seconds_text);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
static long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last: 1970-01-01 becomes year 1969,
    // era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero; the -399 makes it round down for negative years, keeping yoe
    // within 0..399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

double epoch_seconds(int year, int month, int day, int hour, int minute, double seconds) {
    const long long days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<double>(days * 86400 + hour * 3600LL + minute * 60LL) + seconds;
}

static bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

void json_epoch_s(JsonLine& j, int year, int month, int day, int hour, int minute, double seconds, int decimals) {
    static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Checked before month indexes the table. A rejected date returns before any key is written,
    // so the object stays well formed.
    if (month < 1 || month > 12 || day < 1 || year < 0 || year > 9999) return;
    if (day > month_days[month - 1] + (month == 2 && leap_year(year) ? 1 : 0)) return;
    // Seconds up to 61 admit a leap second; the negated test also rejects NaN.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || !(seconds >= 0.0 && seconds < 61.0)) return;
    char format[8];
    // Clamped to one digit, the conversion (such as "%.3f") fits the buffer.
    snprintf(format, sizeof format, "%%.%df", decimals < 0 ? 0 : decimals > 6 ? 6 : decimals);
    json_number(j, "epoch_s", format, epoch_seconds(year, month, day, hour, minute, seconds));
}
