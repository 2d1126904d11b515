// JSON Lines output: one compact object per line, fields in call order.
#include "audio/json.h"

#include <cmath>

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

void json_stream_s(JsonLine& j, double seconds) { json_number(j, "stream_s", "%.3f", seconds); }

void json_end(JsonLine& j) {
    if (json_carrier_known) json_number(j, "carrier_hz", "%.0f", json_carrier_hz);
    fputs("}\n", j.out);
}

void json_array_begin(JsonLine& j, const char* name) {
    key(j, name);
    fputc('[', j.out);
    j.elements = 0;
}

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
