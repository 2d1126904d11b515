// Decoded lines and raw dumps: plain, in ANSI 256-colour form or as JSON
// objects.
#include "audio/json.h"
#include "bpdec/biphase.h"

// These are string literals so that they join the format strings around them at compile time; GREY
// is the base colour that every coloured value returns to.
#define GREY "\033[38;5;244m"
#define WEEK_COLOUR "\033[38;5;20m"
#define TIME_COLOUR "\033[38;5;27m"
#define DATE_COLOUR "\033[38;5;94m"
#define LAT_COLOUR "\033[38;5;34m"
#define LON_COLOUR "\033[38;5;70m"
#define HEIGHT_COLOUR "\033[38;5;82m"
#define RESET "\033[0m"

// Starts with has_snr at 0, so JSON objects leave out snr_db until a caller sets the flag. Both
// the decoded and the raw object read this one global.
OutputQuality output_quality = {0, 0};

static void json_quality(JsonLine& j) {
    if (output_quality.has_snr) json_number(j, "snr_db", "%.1f", output_quality.snr_db);
}

// {"decoder", "gps_week", "tow_s", "weekday", "datetime", "epoch_s", "lat",
// "lon", "alt", "snr_db", "stream_s"} with the text line's values and
// precision; week and time of week stay GPS time, the weekday, date-time and
// epoch seconds are UTC.
static void json_fields(const FrameFields& f, FILE* out) {
    // The date and clock fields in f are GPS time, so the UTC moment is worked out afresh from
    // week and time of week, and the date can differ. Week 2000 with 10 s is 2018-05-06 00:00:10
    // in GPS time; 18 s less gives Saturday 2018-05-05 23:59:52.
    const UtcTime utc = gps_to_utc(f.week, f.seconds_of_week);
    char seconds[16];
    // The seconds go to json_datetime as text; an inserted leap second comes out as "60".
    std::snprintf(seconds, sizeof seconds, "%02d", utc.second);
    char datetime[64];
    json_datetime(datetime, utc.year, utc.month, utc.day, utc.hour, utc.minute, seconds);
    JsonLine j;
    json_begin(j, out, DECODER_NAME);
    json_int(j, "gps_week", f.week);
    json_int(j, "tow_s", f.seconds_of_week);
    json_string(j, "weekday", WEEKDAY_NAMES_EN[utc.weekday]);
    json_string(j, "datetime", datetime);
    json_epoch_s(j, utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second, 0);
    json_number(j, "lat", "%.6f", f.latitude);
    json_number(j, "lon", "%.6f", f.longitude);
    json_number(j, "alt", "%.2f", f.height);
    json_quality(j);
    json_stream_s(j, f.stream_s);
    json_end(j);
}

// Expects fields that all the readers have accepted: decode_frame calls it only after every reader
// returned 0 and the date was set.
void print_fields(const FrameFields& f, int form, FILE* out) {
    if (form == OUTPUT_JSON) {
        json_fields(f, out);
        return;
    }
    // The index stays in range because read_time_of_week refuses a weekday outside 0..6.
    const char* name = WEEKDAY_NAMES[f.weekday];
    if (form != OUTPUT_COLOUR) {
        std::fprintf(out, " (W %d) ", f.week);
        std::fprintf(out, "%s ", name);
        // Date and clock are printed in GPS time here, without the leap-second offset that the
        // JSON form takes off.
        std::fprintf(out, "%04d-%02d-%02d (%02d:%02d:%02d) ", f.year, f.month, f.day, f.hour, f.minute, f.second);
        std::fprintf(out, " lat: %.6f ", f.latitude);
        std::fprintf(out, " lon: %.6f ", f.longitude);
        std::fprintf(out, " h: %.2f ", f.height);
        std::fputc('\n', out);
        return;
    }
    std::fputs(GREY, out);
    std::fprintf(out, " (W " WEEK_COLOUR "%d" GREY ") ", f.week);
    std::fprintf(out, TIME_COLOUR "%s" GREY " ", name);
    std::fprintf(out, DATE_COLOUR "%04d-%02d-%02d" GREY " (" TIME_COLOUR "%02d:%02d:%02d" GREY ") ", f.year, f.month,
                 f.day, f.hour, f.minute, f.second);
    std::fprintf(out, " lat: " LAT_COLOUR "%.6f" GREY " ", f.latitude);
    std::fprintf(out, " lon: " LON_COLOUR "%.6f" GREY " ", f.longitude);
    std::fprintf(out, " h: " HEIGHT_COLOUR "%.2f" GREY " ", f.height);
    std::fputs(RESET "\n", out);
}

// Colour of a raw byte, or nullptr for grey.
static const char* raw_colour(int i) {
    // Half-open range: with offset 10 and length 4, bytes 10 to 13 match and byte 14 falls to the
    // next field.
    const auto in = [i](int offset, int length) { return i >= offset && i < offset + length; };
    if (in(TOW_OFFSET, INT32_BYTES)) return TIME_COLOUR;
    if (in(LAT_OFFSET, INT32_BYTES)) return LAT_COLOUR;
    if (in(LON_OFFSET, INT32_BYTES)) return LON_COLOUR;
    if (in(HEIGHT_OFFSET, INT32_BYTES)) return HEIGHT_COLOUR;
    if (in(WEEK_OFFSET, WEEK_BYTES)) return WEEK_COLOUR;
    return nullptr;
}

// {"decoder", "kind": "frame", "raw": the plain raw line's hex digits}.
static void json_raw(const int* frame_bytes, FILE* out, double stream_s) {
    static const char digits[] = "0123456789abcdef";
    // Two digits per byte and the terminator: 2 * 102 + 1 = 205 characters.
    char hex[2 * FRAME_BYTES + 1];
    for (int i = 0; i < FRAME_BYTES; ++i) {
        // High nibble first, so 0x9f becomes "9f"; the masks keep each index within the 16 digits.
        hex[2 * i] = digits[(frame_bytes[i] >> 4) & 0xF];
        hex[2 * i + 1] = digits[frame_bytes[i] & 0xF];
    }
    hex[2 * FRAME_BYTES] = '\0';
    JsonLine j;
    json_begin(j, out, DECODER_NAME);
    json_string(j, "kind", "frame");
    json_string(j, "raw", hex);
    json_quality(j);
    json_stream_s(j, stream_s);
    json_end(j);
}

void print_raw(const int* frame_bytes, int form, FILE* out, double stream_s) {
    if (form == OUTPUT_JSON) {
        json_raw(frame_bytes, out, stream_s);
        return;
    }
    if (form != OUTPUT_COLOUR) {
        // The mask keeps each cell to two digits, so a line always has 204 and a byte's position
        // can be counted from its column.
        for (int i = 0; i < FRAME_BYTES; ++i) std::fprintf(out, "%02x", frame_bytes[i] & 0xFF);
        std::fputc('\n', out);
        return;
    }
    std::fputs(GREY, out);
    for (int i = 0; i < FRAME_BYTES; ++i) {
        // Only field bytes switch colour; the GREY after each byte restores the base for the next
        // one.
        if (const char* c = raw_colour(i)) std::fputs(c, out);
        std::fprintf(out, "%02x" GREY, frame_bytes[i] & 0xFF);
    }
    // The reset comes before the newline so that the colour does not run on into later terminal
    // output.
    std::fputs(RESET "\n", out);
}
