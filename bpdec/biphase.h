// bpdec and bpdec16: bursts of bi-phase mark cells, one 102-byte frame each.
//
// The loop turns zero-crossing runs into half-symbol letters, recovers bit
// characters from a finished burst, looks for the sync pattern, packs the
// frame and hands it to the raw dump or to the field decoder.  bpdec16 is
// the same source built with BPDEC16=1: its sync pattern carries two code
// violations, the frame begins right behind it and GPS weeks above 3000 are
// refused.
//
// The frame, 102 bytes (bpdec: bytes 0..2 are the sync pattern 64 9f 20;
// bpdec16: byte 0 is the first byte behind the pattern):
//
//   byte 0         10       14       18       22       26        32     34          101
//        +---------+--------+--------+--------+--------+---------+------+-----------+
//        |  ...    |  TOW   |  LAT   |  LON   | HEIGHT |   ...   | WEEK |    ...    |
//        +---------+--------+--------+--------+--------+---------+------+-----------+
//
//   TOW      time of week in milliseconds, signed 32-bit big-endian
//   LAT, LON degrees * LATLON_SCALE, signed 32-bit big-endian
//   HEIGHT   millimetres, signed 32-bit big-endian
//   WEEK     GPS week, 16-bit big-endian
//   ...      not decoded
//
// A byte cell above 255 (a cell whose bits were not all recovered) makes the
// field that holds it invalid.
#pragma once

#include <cstdio>

#include "audio/output_form.h"

// Program name written into every JSON object.
#if BPDEC16
constexpr char DECODER_NAME[] = "bpdec16";
#else
constexpr char DECODER_NAME[] = "bpdec";
#endif

// Output forms of the decoded line and the raw dump (audio/output_form.h):
// the `form` argument of handle_burst, decode_frame, print_fields and
// print_raw, with OUTPUT_COLOUR too.

// ---- bursts, bit recovery, sync and packing -------------------------------

constexpr int HALFSYM_SIZE = 3632;     // 3631 letters and the terminator
constexpr int HALFSYM_MIN = 1440;      // shorter bursts are dropped
constexpr int BIT_BUF_SIZE = 1856;     // the bit string and its terminator
constexpr int SYNC_SEARCH_END = 816;   // first match position not tried
constexpr int FRAME_BYTES = 102;

#if BPDEC16
constexpr char SYNC_PATTERN[] = "0000000118001800";
constexpr int FRAME_START = 16;   // the frame begins behind the pattern
constexpr int WEEK_LIMIT = 3000;
#else
constexpr char SYNC_PATTERN[] = "011001001001111100100000";   // 64 9f 20
constexpr int FRAME_START = 0;    // the pattern is frame bytes 0..2
constexpr int WEEK_LIMIT = 0;     // no limit
#endif
constexpr int SYNC_LENGTH = sizeof SYNC_PATTERN - 1;

struct BurstState {
    char halfsym_buf[HALFSYM_SIZE];   // letters 'u' and 'd'
    int halfsym_count;
    char bit_buf[BIT_BUF_SIZE];       // '0', '1' and the violation mark '8'
    int bit_count;                    // characters in bit_buf before its terminator
    int bit_pos;                      // sync match position
    int frame_bytes[FRAME_BYTES];     // 0..255 each, byte 0 first
};

// Clears every field.
void burst_init(BurstState& b);

// Takes one run (level +1/-1, length class 0, 1 or 2).  Returns 1 when a
// burst long enough to be processed has just ended; the letters then stay in
// the buffer until handle_burst has run.  Otherwise 0.  Called once per run,
// hence inline.
inline int collect_run(BurstState& b, int level, int length) {
    if (length == 0) {
        // The burst has ended.
        if (b.halfsym_count >= HALFSYM_MIN) return 1;
        b.halfsym_count = 0;
        return 0;
    }
    if (b.halfsym_count + length >= HALFSYM_SIZE) {
        // Too long for any frame: start afresh with the next run.
        b.halfsym_count = 0;
        return 0;
    }
    const char letter = level > 0 ? 'u' : 'd';
    b.halfsym_buf[b.halfsym_count] = letter;
    b.halfsym_buf[b.halfsym_count + 1] = letter;   // overwritten by the next run when length is 1
    b.halfsym_count += length;
    return 0;
}

// Recovers the bit string of the letters in the buffer into bit_buf and
// returns its length.  Recovery stops when bit_buf is full.  With
// cell_starts (BIT_BUF_SIZE entries) the letter index of every bit
// character's first letter is stored there too.
int recover_bits(BurstState& b, short* cell_starts = nullptr);

// Searches SYNC_PATTERN from bit_pos up to SYNC_SEARCH_END - 1; 1 with
// bit_pos at the match, 0 when there is none.
int find_sync(BurstState& b);

// Packs 102 bytes from the bit characters at bits (NUL-terminated); bytes
// from the first incomplete one on are 0.
void pack_frame(const char* bits, int* frame_bytes);

struct FrameFields;

// The burst in the buffer, once collected: recovery, sync, packing and the
// raw dump (raw_mode) or decoding in the given output form; then the buffer
// is emptied.  f.stream_s tells the JSON objects where the burst ended.
void handle_burst(BurstState& b, FrameFields& f, int raw_mode, int form, FILE* out);

// ---- frame fields and GPS time --------------------------------------------

constexpr double LATLON_SCALE = 11930464.0;   // units per degree

// Field offsets in the frame (see the picture above) and their lengths.
constexpr int TOW_OFFSET = 10;
constexpr int LAT_OFFSET = 14;
constexpr int LON_OFFSET = 18;
constexpr int HEIGHT_OFFSET = 22;
constexpr int WEEK_OFFSET = 32;
constexpr int INT32_BYTES = 4;
constexpr int WEEK_BYTES = 2;

struct FrameFields {
    int week;              // GPS weeks since 1980-01-06
    int seconds_of_week;   // s
    int year;
    int month;     // 1..12
    int day;       // 1..31
    int weekday;   // 0..6, 0 = Sunday
    int hour;      // 0..23
    int minute;    // 0..59
    int second;    // 0..59
    double latitude;    // degrees
    double longitude;   // degrees
    double height;      // metres
    double stream_s;    // not a frame field: where in the input the burst ended, seconds
};

extern const char WEEKDAY_NAMES[7][3];

// Each reads frame_bytes and stores into f; 0, or -1 when the field is
// invalid (a cell above 255, a weekday outside 0..6, a week above the limit).
int read_week(const int* frame_bytes, FrameFields& f);
int read_time_of_week(const int* frame_bytes, FrameFields& f);
int read_latitude(const int* frame_bytes, FrameFields& f);
int read_longitude(const int* frame_bytes, FrameFields& f);
int read_height(const int* frame_bytes, FrameFields& f);

// Gregorian date of the day that contains the given GPS week and seconds.
void gps_to_date(int week, int seconds_of_week, int& year, int& month, int& day);

// A moment in UTC, down to the second; second 60 is an inserted leap second.
struct UtcTime {
    int year, month, day;   // Gregorian
    int hour, minute, second;
    int weekday;            // 0..6, 0 = Sunday
};

// GPS time runs ahead of UTC by the leap seconds inserted since the GPS
// epoch (18 s since 2017-01-01): GPS - UTC in seconds at a GPS time given
// in seconds since the epoch, from the table of inserted leap seconds.
int gps_utc_offset(long long gps_seconds);

// The UTC moment of a GPS week and time of week (which may lie outside the
// week: the seconds count on from its start).
UtcTime gps_to_utc(int week, int seconds_of_week);

// English three-letter weekday names, 0 = "Sun".
extern const char WEEKDAY_NAMES_EN[7][4];

// Decodes the frame and prints its line in the given output form; 0, or the
// non-zero OR of the readers' results (nothing printed).
int decode_frame(const int* frame_bytes, FrameFields& f, int form, FILE* out);

// ---- output ---------------------------------------------------------------

// The opt-in receiver's signal-to-noise estimate of the frame being
// printed: JSON objects carry it as snr_db while has_snr is set.
struct OutputQuality {
    int has_snr;
    float snr_db;
};
extern OutputQuality output_quality;

// The decoded line and the raw dump, each in one of the OUTPUT_* forms.
void print_fields(const FrameFields& f, int form, FILE* out);
// stream_s: where in the input the burst ended (JSON only).
void print_raw(const int* frame_bytes, int form, FILE* out, double stream_s = 0.0);
