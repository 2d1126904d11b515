// Frame sync, records and output of tonedec.
//
// Symbols arrive one at a time.  A 28-symbol header (the 0x00 and 0xFF lead
// groups and the start symbols of the first frame group) starts the
// collection of an 84-symbol frame of seven 12-symbol groups; a complete
// frame becomes seven bytes, is checked against its 8-bit sum and applied to
// the latest fix.  Every height record prints the fix; raw mode prints every
// frame instead.  With JSON output each of those lines becomes one object.
//
// The frame, 84 symbols in seven groups of 12:
//
//   symbol 0    4          12   16         24         ...   72   76         84
//          +----+----------+----+----------+-------- ... ---+----+----------+
//          |1110|  byte 0  |1110|  byte 1  |                |1110|  byte 6  |
//          +----+----------+----+----------+-------- ... ---+----+----------+
//
//   1110        the start symbols of every group
//   byte        8 data symbols, least significant bit first
//   byte 0      record type (RECORD_*)
//   bytes 1..4  the record's value, signed 32-bit big-endian:
//                 date   DDMMYY (day * 10000 + month * 100 + year - 2000)
//                 time   HHMMSS
//                 lat    degrees * 10^6 + minutes * 10^4
//                 lon    degrees * 10^6 + minutes * 10^4
//                 height decimetres
//   byte 5      checksum: (byte 0 + ... + byte 4) mod 256
//   byte 6      not read
//
// The header is the 0x00 group, the 0xFF group and the start symbols of the
// frame's first group.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int HEADER_LENGTH = 28;
constexpr int FRAME_SYMBOLS = 84;
constexpr int GROUP_SYMBOLS = 12;
constexpr int FRAME_GROUPS = 7;

// Byte offsets in the frame (see the picture above).
constexpr int TYPE_BYTE = 0;
constexpr int VALUE_BYTE = 1;   // the first of four
constexpr int CHECKSUM_BYTE = 5;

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
    int year, month, day;        // year with its century
    int hour, minute, second;
    double lat, lon;             // degrees
    double height;               // metres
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
    int lat_known;                       // a good latitude record has arrived
    int lon_known;                       // a good longitude record has arrived
    int raw_mode;
    int form;                            // OUTPUT_TEXT or OUTPUT_JSON
    FILE* out;
    double symbol_end_s;                 // where in the input the newest symbol ended, seconds
    // The robust receiver (--robust): a fix is printed only when it is
    // whole, that is when a date, a time, a latitude and a longitude record
    // have all been decoded since the previous height record with no frame
    // lost after them; JSON objects carry the frame's signal-to-noise ratio.
    int robust;
    unsigned fresh;                      // record types 20..23 decoded since, one bit each
    double snr_db;                       // of the frame being processed
};

void frame_init(FrameAssembler& f, int raw_mode, FILE* out, int form = OUTPUT_TEXT);

// One symbol, 0, 1 or 8 (before the first recognised tone).
void push_symbol(FrameAssembler& f, int v);

// Robust receiver: the symbol v completes a frame that is refused; it enters
// the symbol ring and the frame is dropped as lost.
void drop_frame(FrameAssembler& f, int v);

// Robust receiver: a header that its own, tolerant search found (a few
// symbols wrong) starts the collection of a frame as a full match does.
void start_frame(FrameAssembler& f);

// Robust receiver: a transmission was lost, so the records decoded so far
// may not belong with the next height.
void frame_lost(FrameAssembler& f);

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

// The fix as one JSON object: each field only once its record has arrived
// (the date-time once date and time have, with epoch_s beside it).
void print_fix_json(const FrameAssembler& f);

void print_raw_line(const FrameAssembler& f);

// "date", "time", "lat", "lon", "height" or "unknown" for a record type byte.
const char* record_kind(int type);

// The completed frame as one JSON object: kind, checksum verdict, bytes in hex.
void print_raw_json(const FrameAssembler& f, bool checksum_ok);
