// Subframe records and output: the configuration block's identifier, the
// nine subframe types, the latest-values record and the three output modes,
// each as text or as JSON Lines.
//
// A data block, 52 bits (13 nibbles), most significant bit first:
//
//   bit 0                               32               48     52
//       +--------------------------------+----------------+------+
//       |          32-bit payload        | 16-bit payload | type |
//       +--------------------------------+----------------+------+
//
//   type  counter  bits 24..31: frame counter
//   1     seconds  16-bit payload: milliseconds of the minute
//   2     lat      32-bit: degrees * 10^7; 16-bit signed: horizontal speed, cm/s
//   3     lon      32-bit: degrees * 10^7; 16-bit: heading, hundredths of a degree
//   4     height   32-bit: centimetres; 16-bit signed: vertical speed, cm/s
//   8     date     year bits 0..11, month 12..15, day 16..20, hour 21..25,
//                  minute 26..31
//   5..7          kept as text only; 9..15 ignored
//
// The configuration block, 28 bits (7 nibbles): nibble 0 selects; selector 6
// carries the transmitter identifier in bits 4..27.
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio/output_form.h"

constexpr int CONFIG_NIBBLES = 7;
constexpr int DATA_NIBBLES = 13;
constexpr int CONFIG_BLOCK_BITS = 4 * CONFIG_NIBBLES;   // 28
constexpr int DATA_BLOCK_BITS = 4 * DATA_NIBBLES;       // 52

// Configuration selector that carries the transmitter identifier.
constexpr int SELECTOR_ID = 6;

// Subframe types 0..8 are decoded, 9..15 ignored.
constexpr int SUBFRAME_TYPES = 9;
enum SubframeType {
    TYPE_COUNTER = 0,
    TYPE_SECONDS = 1,
    TYPE_LAT = 2,
    TYPE_LON = 3,
    TYPE_HEIGHT = 4,
    TYPE_DATE = 8,
};

// Output forms of every line (audio/output_form.h): the `form` argument of
// output_init, OUTPUT_TEXT or OUTPUT_JSON.

// Latest value of every field, however many frames ago it arrived.
struct SubfFix {
    int counter;
    int seen_counter;   // a type-0 subframe has arrived
    unsigned seen;      // bit t: a subframe of type t has arrived
    int ID;             // -1 for none, else a 24-bit value
    int year, month, day, hour, minute;
    float seconds;      // s
    double lat, lon;    // degrees
    double h;           // metres
    double dir;         // degrees
    double hV, vV;      // m/s
};

struct SubframeOutput {
    SubfFix fix;
    // Hex nibbles of the last subframe of each type; 13 spaces when none
    // has arrived (since the last line of raw mode 2).
    char subframe_text[SUBFRAME_TYPES][DATA_NIBBLES + 1];
    int raw_mode;   // 0 decoded lines, 1 nibble line per frame, 2 subframe texts
    int verbose;
    int form;       // OUTPUT_TEXT or OUTPUT_JSON
    FILE* stream;
    double stream_s;   // where in the input the frame being handled ended, seconds
    // The opt-in receiver: each JSON object carries snr_db when has_snr is
    // set, and a line is left out while suppress_line is set.
    int has_snr;
    float snr_db;
    int suppress_line;
};

// The state before the first frame.
void output_init(SubframeOutput& out, int raw_mode, int verbose, FILE* stream, int form = OUTPUT_TEXT);

// Field of `length` bits (0..32), first bit most significant; length 32 with
// a leading 1 is negative.
int32_t bits_to_int(const unsigned char* bits, int length);

// 0..15 as '0'..'9', 'A'..'F'.
char hex_digit(int value);

// The transmitter identifier a configuration block carries (selector 6,
// bits 4..27), or -1 when it carries another selector.
int config_id(const unsigned char* config_block);

// Selector 6 sets fix.ID from bits 4..27; any other selector changes nothing.
void apply_config(SubframeOutput& out, const unsigned char* config_block);

// Decodes one data block into fix and its text; a date subframe prints.
// Returns the type (nibble 12), also for the ignored types 9..15.
int decode_subframe(SubframeOutput& out, const unsigned char* data_block);

// The line (or JSON object) of a date subframe; nothing before the first
// type-0 subframe.
void print_line(SubframeOutput& out);

// One processed frame: the raw nibble line (or object) in raw mode 1, otherwise the
// configuration block and both subframes in this order.
void handle_blocks(SubframeOutput& out, const unsigned char* config_block, const unsigned char* data_block_1,
                   const unsigned char* data_block_2);
