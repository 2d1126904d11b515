// tonedec header search, frame groups, records and output lines.
#include "tonedec/frame.h"

#include <cstring>

#include "audio/json.h"

// Turns a stream of 0/1 symbols into checked records and output lines. push_symbol keeps the
// latest symbols in a ring until they spell the header, then fills frame_symbols. A full frame is
// cut into bytes and its checksum tested, and a good one updates the fix held in the
// FrameAssembler. Date, time and position only accumulate there; a height record is what triggers
// a fix line. frame_init must run before the first symbol, and start_frame and drop_frame let a
// caller enter or abandon a frame without the header search.
constexpr char DECODER_NAME[] = "tonedec";

// The last four symbols, 1110, already belong to the first group of the frame. RAW_HEADER_TEXT
// therefore stops before them, and print_raw_line takes them from frame_symbols.
const char HEADER_PATTERN[HEADER_LENGTH + 1] = "1110000000001110111111111110";
const char RAW_HEADER_TEXT[] = "1110 00000000 1110 11111111";

void frame_init(FrameAssembler& f, int raw_mode, FILE* out, int form) {
    std::memset(&f, 0, sizeof f);
    std::memset(f.symbol_ring, RING_FILLER, sizeof f.symbol_ring);
    // push_symbol advances before it writes, so the first symbol lands at index 0.
    f.symbol_pos = -1;
    // Collection starts at index 4, so these four preset symbols are never overwritten and stand
    // for the 1110 matched with the header.
    f.frame_symbols[0] = f.frame_symbols[1] = f.frame_symbols[2] = 1;
    f.frame_symbols[3] = 0;
    f.raw_mode = raw_mode;
    f.form = form;
    f.out = out;
}

// Compares backwards from the newest symbol and the end of the pattern, wrapping at the start of
// the ring. The result is the length of the matching tail; only HEADER_LENGTH means a whole
// header.
int count_header_match(const FrameAssembler& f) {
    int i = f.symbol_pos;
    int j = 0;
    while (j < HEADER_LENGTH) {
        if (i < 0) i = HEADER_LENGTH - 1;
        if (f.symbol_ring[i] != HEADER_PATTERN[HEADER_LENGTH - 1 - j]) break;
        --i;
        ++j;
    }
    return j;
}

void parse_groups(FrameAssembler& f) {
    for (int g = 0; g < FRAME_GROUPS; ++g) {
        int byte = 0, weight = 1;
        // The first four symbols of a group carry no data. The rest come least significant bit
        // first: 10100000 gives 1 + 4 = 5.
        for (int p = 4; p < GROUP_SYMBOLS; ++p) {
            if (f.frame_symbols[GROUP_SYMBOLS * g + p] == 1) byte += weight;
            weight *= 2;
        }
        f.group_bytes[g] = byte;
    }
}

int frame_sum(const FrameAssembler& f) {
    int sum = 0;
    for (int b = TYPE_BYTE; b < CHECKSUM_BYTE; ++b) sum += f.group_bytes[b];
    // The sum wraps to one byte: 200 + 100 gives 44.
    return sum % 256;
}

// Degrees and minutes with four decimals, as degrees * 10^6 + minutes * 10^4.
static double angle(int32_t v) {
    // Division truncates towards zero, so both parts keep the sign: -52304500 splits into -52 and
    // -304500, that is -30.45 minutes, giving -52.5075 degrees.
    const int32_t d = v / 1000000;
    const int32_t r = v - d * 1000000;
    return d + (r / 10000.0) / 60.0;
}

void decode_record(FrameAssembler& f) {
    const int* value = f.group_bytes + VALUE_BYTE;
    // The value is sent most significant byte first; it is assembled unsigned so that shifting
    // into the top bit is well defined, then read as signed.
    const uint32_t bits = static_cast<uint32_t>(value[0]) << 24 | static_cast<uint32_t>(value[1]) << 16 |
                          static_cast<uint32_t>(value[2]) << 8 | static_cast<uint32_t>(value[3]);
    const int32_t v = static_cast<int32_t>(bits);
    Fix& fix = f.fix;
    switch (f.group_bytes[TYPE_BYTE]) {
    case RECORD_DATE:
        f.fresh |= 1u << (RECORD_DATE - RECORD_DATE);
        // Decimal digits DDMMYY: 150624 becomes day 15, month 6, year 2024.
        fix.day = v / 10000;
        fix.month = (v % 10000) / 100;
        fix.year = 2000 + v % 100;
        f.date_known = 1;
        break;
    case RECORD_TIME:
        f.fresh |= 1u << (RECORD_TIME - RECORD_DATE);
        fix.hour = v / 10000;
        fix.minute = (v % 10000) / 100;
        fix.second = v % 100;
        f.time_known = 1;
        break;
    case RECORD_LAT:
        f.fresh |= 1u << (RECORD_LAT - RECORD_DATE);
        fix.lat = angle(v);
        f.lat_known = 1;
        break;
    case RECORD_LON:
        f.fresh |= 1u << (RECORD_LON - RECORD_DATE);
        fix.lon = angle(v);
        f.lon_known = 1;
        break;
    case RECORD_HEIGHT:
        fix.height = v / 10.0;
        if (f.robust) {
            // 15 is the four bits of date, time, latitude and longitude, all received since the
            // previous height or lost frame. The set is cleared even when incomplete, so a record
            // never counts towards two heights.
            const unsigned whole = f.fresh == 15u;
            f.fresh = 0;
            if (!whole) break;
        }
        if (f.raw_mode == 0) print_fix_line(f);
        break;
    default:
        break;
    }
}

void print_fix_line(const FrameAssembler& f) {
    switch (f.form) {
    case OUTPUT_JSON: print_fix_json(f); break;
    default: print_fix(f.fix, f.out); break;
    }
}

void print_frame_line(const FrameAssembler& f, bool checksum_ok) {
    switch (f.form) {
    case OUTPUT_JSON: print_raw_json(f, checksum_ok); break;
    default: print_raw_line(f); break;
    }
}

void print_fix(const Fix& fix, FILE* out) {
    std::fprintf(out, " %4d-%02d-%02d %2d:%02d:%02d  lat: %.5f\xC2\xB0 lon: %.5f\xC2\xB0 h: %.1f m\n", fix.year,
                 fix.month, fix.day, fix.hour, fix.minute, fix.second, fix.lat, fix.lon, fix.height);
}

void print_fix_json(const FrameAssembler& f) {
    const Fix& fix = f.fix;
    JsonLine j;
    json_begin(j, f.out, DECODER_NAME);
    // Fields whose record has not yet arrived are left out here, whereas the text line prints them
    // as zeros.
    if (f.date_known && f.time_known) {
        char seconds[16], datetime[64];
        std::snprintf(seconds, sizeof seconds, "%02d", fix.second);
        json_datetime(datetime, fix.year, fix.month, fix.day, fix.hour, fix.minute, seconds);
        json_string(j, "datetime", datetime);
        json_epoch_s(j, fix.year, fix.month, fix.day, fix.hour, fix.minute, fix.second, 0);
    }
    if (f.lat_known) json_number(j, "lat", "%.5f", fix.lat);
    if (f.lon_known) json_number(j, "lon", "%.5f", fix.lon);
    json_number(j, "alt", "%.1f", fix.height);
    if (f.robust) json_number(j, "snr_db", "%.1f", f.snr_db);
    json_stream_s(j, f.symbol_end_s);
    json_end(j);
}

void print_raw_line(const FrameAssembler& f) {
    char line[160];
    int n = 0;
    std::memcpy(line, RAW_HEADER_TEXT, sizeof RAW_HEADER_TEXT - 1);
    n += sizeof RAW_HEADER_TEXT - 1;
    for (int k = 0; k < FRAME_SYMBOLS; ++k) {
        if (k % GROUP_SYMBOLS == 0 || k % GROUP_SYMBOLS == 4) line[n++] = ' ';
        line[n++] = static_cast<char>('0' + f.frame_symbols[k]);
    }
    line[n] = '\0';
    const int* g = f.group_bytes;
    // The constants 0 and 255 are the two header bytes, which are not stored in group_bytes.
    std::fprintf(f.out, "%s  :  %02X%02X %02X %02X%02X%02X%02X %02X%02X\n", line, 0, 255, g[0], g[1], g[2], g[3], g[4],
                 g[5], g[6]);
}

const char* record_kind(int type) {
    switch (type) {
    case RECORD_DATE: return "date";
    case RECORD_TIME: return "time";
    case RECORD_LAT: return "lat";
    case RECORD_LON: return "lon";
    case RECORD_HEIGHT: return "height";
    default: return "unknown";
    }
}

void print_raw_json(const FrameAssembler& f, bool checksum_ok) {
    const int* g = f.group_bytes;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X%02X%02X%02X%02X%02X", 0, 255, g[0], g[1], g[2], g[3], g[4], g[5],
                  g[6]);
    JsonLine j;
    json_begin(j, f.out, DECODER_NAME);
    json_string(j, "kind", record_kind(g[0]));
    json_bool(j, "checksum_ok", checksum_ok);
    json_string(j, "raw", hex);
    if (f.robust) json_number(j, "snr_db", "%.1f", f.snr_db);
    json_stream_s(j, f.symbol_end_s);
    json_end(j);
}

static void process_frame(FrameAssembler& f) {
    parse_groups(f);
    const int good = f.group_bytes[CHECKSUM_BYTE] == frame_sum(f);
    // Raw output comes before the verdict is acted on, so frames with a bad checksum are shown
    // too; only the JSON form reports the result.
    if (f.raw_mode != 0) print_frame_line(f, good != 0);
    if (good)
        decode_record(f);
    else
        frame_lost(f);
}

void push_symbol(FrameAssembler& f, int v) {
    f.symbol_pos = (f.symbol_pos + 1) % HEADER_LENGTH;
    // The ring is fed inside a frame as well, so the search that resumes afterwards still sees the
    // frame's last symbols. v must be 0 or 1 to match the pattern's characters.
    f.symbol_ring[f.symbol_pos] = static_cast<char>('0' + v);
    if (!f.in_frame) {
        if (count_header_match(f) == HEADER_LENGTH) {
            f.in_frame = 1;
            f.frame_pos = 4;
        }
        return;
    }
    f.frame_symbols[f.frame_pos++] = static_cast<uint8_t>(v);
    if (f.frame_pos == FRAME_SYMBOLS) {
        process_frame(f);
        f.frame_pos = 0;
        f.in_frame = 0;
    }
}

// The symbol still enters the ring, so a header that includes it can be found later, but no header
// check is made on this call.
void drop_frame(FrameAssembler& f, int v) {
    f.symbol_pos = (f.symbol_pos + 1) % HEADER_LENGTH;
    f.symbol_ring[f.symbol_pos] = static_cast<char>('0' + v);
    f.in_frame = 0;
    f.frame_pos = 0;
    frame_lost(f);
}

// Sets the same state as a header match without consulting the ring; the next pushed symbol
// becomes the first data bit of group 0.
void start_frame(FrameAssembler& f) {
    f.in_frame = 1;
    f.frame_pos = 4;
}

// Forgets which records were collected but keeps their values in fix. In robust mode the next line
// then needs all four records anew.
void frame_lost(FrameAssembler& f) { f.fresh = 0; }
