// Frame sync, records and output of tonedec.
//
// Symbols arrive one at a time.  A 28-symbol header (the 0x00 and 0xFF lead
// groups and the start symbols of the first frame group) starts the
// collection of an 84-symbol frame of seven 12-symbol groups; a complete
// frame becomes seven bytes, is checked against its 8-bit sum and applied to
// the latest fix.  Every height record prints the fix; raw mode prints every
// frame instead.  With JSON output each of those lines becomes one object.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int HEADER_LENGTH = 28;
constexpr int FRAME_SYMBOLS = 84;
constexpr int GROUP_SYMBOLS = 12;
constexpr int FRAME_GROUPS = 7;

// A ring cell that no symbol equals: nothing matches before 28 real symbols.
constexpr char RING_FILLER = 'x';

// Output forms of every line: the `form` argument of frame_init.
constexpr int OUTPUT_TEXT = 0;
constexpr int OUTPUT_JSON = 1;   // one JSON object per line

extern const char HEADER_PATTERN[HEADER_LENGTH + 1];
extern const char RAW_HEADER_TEXT[];

enum RecordType {
    RECORD_DATE = 20,
    RECORD_TIME = 21,
    RECORD_LAT = 22,
    RECORD_LON = 23,
    RECORD_HEIGHT = 24,
};

struct Fix {
    int year, month, day;
    int hour, minute, second;
    double lat, lon, height;
};

struct FrameAssembler {
    char symbol_ring[HEADER_LENGTH];     // '0', '1' or '8'; RING_FILLER at start
    int symbol_pos;                      // newest symbol, -1 at start
    int in_frame;
    uint8_t frame_symbols[FRAME_SYMBOLS];// 0 or 1; 0..3 are always 1, 1, 1, 0
    int frame_pos;                       // next position to write
    int group_bytes[FRAME_GROUPS];
    Fix fix;
    int date_known;                      // a good date record has arrived
    int time_known;                      // a good time record has arrived
    int raw_mode;
    int form;                            // OUTPUT_TEXT or OUTPUT_JSON
    FILE* out;
    double symbol_end_s;                 // where in the input the newest symbol ended, seconds
};

void frame_init(FrameAssembler& f, int raw_mode, FILE* out, int form = OUTPUT_TEXT);

// One symbol, 0, 1 or 8 (before the first recognised tone).
void push_symbol(FrameAssembler& f, int v);

// How many of the newest symbols match the end of the header pattern.
int count_header_match(const FrameAssembler& f);

void parse_groups(FrameAssembler& f);

// (group 0 + ... + group 4) mod 256.
int frame_sum(const FrameAssembler& f);

// Applies a good frame's record to the fix; prints after a height record
// unless in raw mode.
void decode_record(FrameAssembler& f);

// The line of the latest fix, and the line of a completed frame in raw
// mode, each in the assembler's output form.
void print_fix_line(const FrameAssembler& f);
void print_frame_line(const FrameAssembler& f, bool checksum_ok);

void print_fix(const Fix& fix, FILE* out);

// The fix as one JSON object; the date-time only once date and time are known.
void print_fix_json(const FrameAssembler& f);

void print_raw_line(const FrameAssembler& f);

// "date", "time", "lat", "lon", "height" or "unknown" for a record type byte.
const char* record_kind(int type);

// The completed frame as one JSON object: kind, checksum verdict, bytes in hex.
void print_raw_json(const FrameAssembler& f, bool checksum_ok);
