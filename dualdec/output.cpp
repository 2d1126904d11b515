// dualdec field decoding of both readings, text lines, raw dump and JSON.
#include "dualdec/output.h"

#include <cstdint>
#include <cstring>

#include "audio/json.h"
#include "audio/robust.h"
#include "dualdec/choice.h"
#include "dualdec/frame.h"

OutputMode output_mode(int raw_mode, int variant2, int auto_reading) {
    if (raw_mode != 0) return MODE_RAW;
    if (auto_reading) return MODE_AUTO;
    if (variant2) return MODE_VARIANT2;
    return MODE_VARIANT1;
}

void output_init(FrameOutput& out, OutputMode mode, FILE* stream, int form) {
    out.mode = mode;
    out.last_counter = 0;
    out.have_counter = 0;
    out.stream = stream;
    out.form = form;
    std::memset(&out.line, 0, sizeof out.line);
    out.frame_end_s = 0.0;
    out.has_snr = 0;
    out.snr_db = 0;
    out.out_of_range = 0;
    out.have_time_ref = 0;
    out.time_leapt = 0;
    out.choice = nullptr;
    out.text_open = 0;
    out.line_ended = 0;
}

int field_value(const char* bits, int width) {
    if (width < 0 || width > 32) return -1;
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 1) | static_cast<uint32_t>(bits[i] - '0');
    return static_cast<int>(v);
}

namespace {

// Data bit layout: six blocks of 46 bits, word 1 at bit 0 of a block,
// word 2 at bit 17.
constexpr int BLOCK_BITS = 46;
constexpr int WORD2_OFFSET = 17;

const char* data_bits(const DualCapture& cap) { return cap.frame_bits + HEADER_BITS; }

unsigned word1(const DualCapture& cap, int block) {
    return static_cast<unsigned>(field_value(data_bits(cap) + BLOCK_BITS * block, 16));
}

unsigned word2(const DualCapture& cap, int block) {
    return static_cast<unsigned>(field_value(data_bits(cap) + BLOCK_BITS * block + WORD2_OFFSET, 16));
}

unsigned high_byte(unsigned word) { return word >> 8; }
unsigned low_byte(unsigned word) { return word & 0xFF; }

// A 32-bit two's complement value from a high and a low 16-bit word.
int signed32(unsigned high, unsigned low) {
    return static_cast<int>(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | low));
}

int latitude(const DualCapture& cap) { return signed32(word2(cap, 0), word1(cap, 1)); }
int longitude(const DualCapture& cap) { return signed32(word2(cap, 1), word1(cap, 2)); }

// Degrees and minutes (ddd.mmmmmm as value / 10^6) to degrees.
double degrees_from_minutes(int value) {
    const double v = value / 1000000.0;
    const int g = static_cast<int>(v);
    return g + (v - g) * 100 / 60;
}

// The time fields of a counter frame.  Variant 1 sends the milliseconds low
// byte first, variant 2 high byte first.
struct FrameTime {
    unsigned hour, minute, millis;   // millis: milliseconds of the minute
};

FrameTime frame_time(const DualCapture& cap, OutputMode mode) {
    const unsigned time_word = word1(cap, 5), hm = word2(cap, 5);
    const unsigned millis = mode == MODE_VARIANT1 ? low_byte(time_word) * 256 + high_byte(time_word) : time_word;
    return {high_byte(hm), low_byte(hm), millis};
}

// The position fields of a position frame in either reading.
struct FramePosition {
    double lat, lon, alt;
    int year, month, day;   // variant 1
    unsigned day_number;    // variant 2
};

FramePosition position_variant1(const DualCapture& cap) {
    const int height = signed32(word2(cap, 2), word1(cap, 3));
    const unsigned year_word = word1(cap, 5), md = word2(cap, 5);
    return {latitude(cap) / 10000000.0,
            longitude(cap) / 10000000.0,
            height / 100.0,
            static_cast<int>(1792 + low_byte(year_word)),
            static_cast<int>(high_byte(md)),
            static_cast<int>(low_byte(md)),
            0};
}

FramePosition position_variant2(const DualCapture& cap) {
    const int height = static_cast<int>((word2(cap, 2) << 8) | high_byte(word1(cap, 3)));
    return {degrees_from_minutes(latitude(cap)), degrees_from_minutes(longitude(cap)), height / 100.0, 0, 0, 0,
            word1(cap, 0)};
}

// A counter frame's counter, noted as the latest one (position frames pair
// with it).
int note_counter(const DualCapture& cap, FrameOutput& out) {
    const int counter = static_cast<int>(word1(cap, 0));
    out.last_counter = counter;
    out.have_counter = 1;
    return counter;
}

// The ranges a real date, time and position keep; values outside them show
// that the frames are read in the wrong reading (or are not frames at all).
bool time_in_range(const FrameTime& t) { return t.hour < 24 && t.minute < 60 && t.millis < 60000; }

// Heights a balloon-borne transmitter reaches, metres: from below the
// shores of the lowest lakes to above the highest balloon flights.
constexpr double MIN_HEIGHT = -500.0, MAX_HEIGHT = 60000.0;

bool position_in_range(const FramePosition& p, OutputMode mode) {
    if (!(p.lat >= -90.0 && p.lat <= 90.0 && p.lon >= -180.0 && p.lon <= 180.0)) return false;
    if (!(p.alt >= MIN_HEIGHT && p.alt <= MAX_HEIGHT)) return false;
    return mode != MODE_VARIANT1 || (p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= 31);
}

// Whether the frame with this counter carries the time: odd counters in
// variant 1, even ones in variant 2.
bool carries_time(OutputMode mode, int counter) {
    const bool even = counter % 2 == 0;
    return mode == MODE_VARIANT1 ? !even : even;
}

// Times follow the counters: a later counter (by up to TIME_COUNTERS)
// carries a later time, by no more than MAX_MS_PER_COUNTER for each step.
// A reading that shows a time going backwards, standing still or leaping
// ahead is the wrong reading of the frames.
constexpr int TIME_COUNTERS = 600;
constexpr long MAX_MS_PER_COUNTER = 5000;
constexpr long DAY_MS = 86400000L;

bool time_after(int counter, long ms, int ref_counter, long ref_ms) {
    const int steps = (counter - ref_counter + 65536) % 65536;
    const long ahead = ((ms - ref_ms) % DAY_MS + DAY_MS) % DAY_MS;
    return steps == 0 || steps > TIME_COUNTERS || (ahead > 0 && ahead <= steps * MAX_MS_PER_COUNTER);
}

// Whether the time t of the frame with this counter may follow the times
// before it: only a time that two frames have confirmed (one followed the
// other) can show a later one wrong, so a single stray time (one the link
// mangled) condemns nothing.  Notes the time for the next.
bool time_follows(FrameOutput& out, int counter, const FrameTime& t) {
    const long ms = (static_cast<long>(t.hour) * 60 + t.minute) * 60000L + t.millis;
    const int after_newest = out.have_time_ref >= 1 && time_after(counter, ms, out.ref_counter[1], out.ref_ms[1]);
    if (out.have_time_ref >= 1 && !after_newest) out.time_leapt = 1;
    const int follows = out.have_time_ref < 2 || after_newest ||
                        time_after(counter, ms, out.ref_counter[0], out.ref_ms[0]);
    if (after_newest) {
        out.ref_counter[0] = counter;
        out.ref_ms[0] = ms;
        out.have_time_ref = 2;
    } else if (out.have_time_ref == 0) {
        out.have_time_ref = 1;
    }
    out.ref_counter[1] = counter;
    out.ref_ms[1] = ms;
    return follows;
}

void print_time(FILE* f, const FrameTime& t) {
    std::fputs("  ", f);
    std::fprintf(f, "%02d:%02d:%06.3f ", static_cast<int>(t.hour), static_cast<int>(t.minute), t.millis / 1000.0);
    std::fputs("  ", f);
}

// Counter frame of either reading: an even counter starts a new line.
void print_counter_frame(const DualCapture& cap, FrameOutput& out) {
    FILE* f = out.stream;
    const int counter = note_counter(cap, out);
    // After a pause the newline that opens the line has been written.
    if (counter % 2 == 0 && !out.line_ended) std::fputc('\n', f);
    out.line_ended = 0;
    std::fprintf(f, "[%d] ", counter);
    if (carries_time(out.mode, counter)) print_time(f, frame_time(cap, out.mode));
}

void print_position_variant1(const FramePosition& p, FILE* f) {
    std::fputs("  ", f);
    std::fprintf(f, "%.6f  %.6f  %.2f", p.lat, p.lon, p.alt);
    std::fputs("  ", f);
    std::fputs("  ", f);
    std::fprintf(f, "%4d-%02d-%02d ", p.year, p.month, p.day);
    std::fputs("  ", f);
}

void print_position_variant2(const FramePosition& p, FILE* f) {
    const unsigned n = p.day_number;
    std::fprintf(f, "%05u (?%02d-%02d-%02d) ", n, static_cast<int>(n / 1000), static_cast<int>((n / 10) % 100),
                 static_cast<int>((n % 10) + 10));
    std::fputs("  ", f);
    std::fprintf(f, "%.6f  %.6f  %.2f", p.lat, p.lon, p.alt);
    std::fputs("  ", f);
}

unsigned header_value(const DualCapture& cap) {
    return static_cast<unsigned>(field_value(cap.frame_bits, HEADER_BITS));
}

void print_raw(const DualCapture& cap, FILE* f) {
    std::fprintf(f, "%06X ", header_value(cap));
    std::fputs("  ", f);
    for (int block = 0; block < 6; ++block) std::fprintf(f, "%04X %04X ", word1(cap, block), word2(cap, block));
    std::fputc('\n', f);
}

// ---- JSON ----------------------------------------------------------------

constexpr char DECODER_NAME[] = "dualdec";

// {"decoder", "kind": "A" or "B", "raw": header and the twelve words in hex}.
void json_raw(const DualCapture& cap, const FrameOutput& out, double stream_s) {
    FILE* f = out.stream;
    char hex[6 + 12 * 4 + 1];
    int n = std::snprintf(hex, sizeof hex, "%06X", header_value(cap));
    for (int block = 0; block < 6; ++block)
        n += std::snprintf(hex + n, sizeof hex - static_cast<size_t>(n), "%04X%04X", word1(cap, block),
                           word2(cap, block));
    JsonLine j;
    json_begin(j, f, DECODER_NAME);
    json_string(j, "kind", (cap.frame_state & 1) ? "A" : "B");
    json_string(j, "raw", hex);
    if (out.has_snr) json_number(j, "snr_db", "%.1f", out.snr_db);
    json_stream_s(j, stream_s);
    json_end(j);
}

// {"decoder", "reading", "frame", then variant 1: "datetime" and "epoch_s"
// (or "time" or "date" when only one is known), variant 2: "time",
// "day_number"; then "lat", "lon", "alt", "snr_db", "stream_s"}; each field
// only when the line holds it.
void json_line(const FrameOutput& out) {
    const PendingLine& p = out.line;
    const int variant2 = out.mode == MODE_VARIANT2;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%06.3f", p.millis / 1000.0);
    char text[64];
    JsonLine j;
    json_begin(j, out.stream, DECODER_NAME);
    json_int(j, "reading", variant2 ? 2 : 1);
    json_int(j, "frame", p.have_time ? p.time_counter : p.first_counter);
    const int date = !variant2 && p.have_position;
    if (p.have_time && date) {
        json_datetime(text, p.year, p.month, p.day, static_cast<int>(p.hour), static_cast<int>(p.minute), seconds);
        json_string(j, "datetime", text);
        json_epoch_s(j, p.year, p.month, p.day, static_cast<int>(p.hour), static_cast<int>(p.minute),
                     p.millis / 1000.0, 3);
    } else if (p.have_time) {
        std::snprintf(text, sizeof text, "%02d:%02d:%s", static_cast<int>(p.hour), static_cast<int>(p.minute),
                      seconds);
        json_string(j, "time", text);
    } else if (date) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
        json_string(j, "date", text);
    }
    if (variant2 && p.have_position) json_int(j, "day_number", p.day_number);
    if (p.have_position) {
        json_number(j, "lat", "%.6f", p.lat);
        json_number(j, "lon", "%.6f", p.lon);
        json_number(j, "alt", "%.2f", p.alt);
    }
    if (p.snr_count > 0) json_number(j, "snr_db", "%.1f", p.snr_sum / p.snr_count);
    json_stream_s(j, p.stream_s);
    json_end(j);
}

void flush_line(FrameOutput& out) {
    if (out.line.active) json_line(out);
    std::memset(&out.line, 0, sizeof out.line);
}

// A counter frame joins the line, or opens a new one when its counter is
// even; the time is the one the text line would show.
void collect_counter_frame(const DualCapture& cap, FrameOutput& out) {
    const int counter = note_counter(cap, out);
    if (counter % 2 == 0) flush_line(out);
    PendingLine& p = out.line;
    if (!p.active) {
        p.active = 1;
        p.first_counter = counter;
    }
    p.stream_s = out.frame_end_s;
    if (out.has_snr) {
        p.snr_sum += out.snr_db;
        ++p.snr_count;
    }
    if (carries_time(out.mode, counter) && !p.have_time) {
        const FrameTime t = frame_time(cap, out.mode);
        p.have_time = 1;
        p.time_counter = counter;
        p.hour = t.hour;
        p.minute = t.minute;
        p.millis = t.millis;
    }
}

void collect_position(const FramePosition& pos, FrameOutput& out) {
    PendingLine& p = out.line;
    if (out.has_snr && p.active) {
        p.snr_sum += out.snr_db;
        ++p.snr_count;
    }
    if (p.have_position) return;
    p.have_position = 1;
    p.lat = pos.lat;
    p.lon = pos.lon;
    p.alt = pos.alt;
    p.year = pos.year;
    p.month = pos.month;
    p.day = pos.day;
    p.day_number = pos.day_number;
}

}  // namespace

void print_frame(const DualCapture& cap, FrameOutput& out) {
    if (out.choice != nullptr) {
        // Both readings carry the opt-in receiver's estimate.
        for (FrameOutput& r : out.choice->reading) {
            r.has_snr = out.has_snr;
            r.snr_db = out.snr_db;
        }
        choose_frame(cap, *out.choice, out.frame_end_s);
        return;
    }
    if (out.mode == MODE_RAW) {
        if (out.form == OUTPUT_JSON) json_raw(cap, out, out.frame_end_s);
        else print_raw(cap, out.stream);
        return;
    }
    if (cap.frame_state & 1) {
        const int counter = static_cast<int>(word1(cap, 0));
        if (carries_time(out.mode, counter)) {
            const FrameTime t = frame_time(cap, out.mode);
            if (!time_in_range(t) || !time_follows(out, counter, t)) out.out_of_range = 1;
        }
        if (out.form == OUTPUT_JSON) collect_counter_frame(cap, out);
        else print_counter_frame(cap, out);
        out.text_open = out.form == OUTPUT_TEXT;
        return;
    }
    // A position frame goes with an even counter; before any counter frame
    // its parity is unknown and it is left out.
    if (!out.have_counter || out.last_counter % 2 != 0) return;
    const FramePosition pos = out.mode == MODE_VARIANT1 ? position_variant1(cap) : position_variant2(cap);
    if (!position_in_range(pos, out.mode)) out.out_of_range = 1;
    if (out.form == OUTPUT_JSON) {
        out.line.stream_s = out.frame_end_s;
        collect_position(pos, out);
    }
    else if (out.mode == MODE_VARIANT1) print_position_variant1(pos, out.stream);
    else print_position_variant2(pos, out.stream);
    if (out.form == OUTPUT_TEXT) out.line_ended = 0;
    out.text_open = out.form == OUTPUT_TEXT;
}

int frame_plausible(const DualCapture& cap, OutputMode mode) {
    if (mode == MODE_RAW) return 1;
    if (mode == MODE_AUTO) return frame_plausible(cap, MODE_VARIANT1) || frame_plausible(cap, MODE_VARIANT2);
    if (cap.frame_state & 1)
        return !carries_time(mode, static_cast<int>(word1(cap, 0))) || time_in_range(frame_time(cap, mode));
    return position_in_range(mode == MODE_VARIANT1 ? position_variant1(cap) : position_variant2(cap), mode);
}

FrameValues frame_values(const DualCapture& cap, OutputMode mode) {
    FrameValues v = {};
    if (cap.frame_state & 1) {
        if (!carries_time(mode, static_cast<int>(word1(cap, 0)))) return v;
        const FrameTime t = frame_time(cap, mode);
        v.has_time = 1;
        v.time_s = (t.hour * 60.0 + t.minute) * 60.0 + t.millis / 1000.0;
        return v;
    }
    const FramePosition p = mode == MODE_VARIANT1 ? position_variant1(cap) : position_variant2(cap);
    v.has_position = 1;
    v.lat = p.lat;
    v.lon = p.lon;
    v.alt = p.alt;
    if (mode == MODE_VARIANT1 && p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= 31) {
        v.has_date = 1;
        v.days = static_cast<double>(track_days(p.year, p.month, p.day));
    }
    return v;
}

void output_flush(FrameOutput& out) {
    if (out.choice != nullptr) {
        choice_settle(*out.choice);
        return;
    }
    if (out.form == OUTPUT_JSON && out.mode != MODE_RAW) flush_line(out);
}

void output_break(FrameOutput& out) {
    ReadingChoice* choice = out.choice;
    output_flush(out);
    const int open = choice != nullptr ? choice_text_open(*choice) : out.text_open;
    const int ended = open || (choice != nullptr ? choice_line_ended(*choice) : out.line_ended);
    if (open) std::fputc('\n', out.stream);
    output_init(out, out.mode, out.stream, out.form);
    if (choice != nullptr) {
        choice_restart(*choice);
        out.choice = choice;
        choice_end_line(*choice, ended);
    } else {
        out.line_ended = ended;
    }
}

int output_line_ended(const FrameOutput& out) {
    return out.choice != nullptr ? choice_line_ended(*out.choice) : out.line_ended;
}
