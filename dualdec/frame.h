// Header detection and frame capture: the symbols of each run enter a ring
// of the 48 newest symbols, which is watched for header A or B in either
// polarity; the 552 symbols behind a header are captured and pair-decoded.
//
//   symbol 0        48                                              600
//          +--------+------------------------------------------------+
//          | header |  552 symbols, in pairs: equal -> 1, else 0     |
//          +--------+------------------------------------------------+
//
//   bit    0        24                                              300
//          +--------+------------------------------------------------+
//          | header |  276 data bits: six blocks (fields: output.h)  |
//          +--------+------------------------------------------------+
//
// Header A opens a counter frame, header B a position frame; either is also
// found inverted (the pairs decode alike in both polarities).  The header
// bits of the found header stand in front of the data bits.
#pragma once

#include "dualdec/output.h"

constexpr int HEADER_LENGTH = 48;
constexpr int FRAME_SYMBOLS = 552;
constexpr int HEADER_BITS = 24;
constexpr int FRAME_BITS = HEADER_BITS + FRAME_SYMBOLS / 2;   // 300

// A ring cell that no symbol equals: nothing matches before 48 real symbols.
constexpr char RING_FILLER = 'x';

extern const char HEADER_A[HEADER_LENGTH + 1];
extern const char HEADER_B[HEADER_LENGTH + 1];
extern const char HEADER_A_BITS[HEADER_BITS + 1];
extern const char HEADER_B_BITS[HEADER_BITS + 1];

// frame_state values: odd for a header-A frame, even for a header-B frame.
enum {
    SEARCHING = 0,
    FOUND_A = 1,
    FOUND_B = 2,
    FOUND_A_INVERTED = 3,
    FOUND_B_INVERTED = 4,
};

struct DualCapture {
    char symbol_ring[HEADER_LENGTH];
    int symbol_pos;                        // index of the newest symbol
    int frame_state;                       // SEARCHING or one of the FOUND_ states
    char frame_symbols[FRAME_SYMBOLS + 1];
    int frame_pos;                         // symbols captured so far
    char frame_bits[FRAME_BITS + 1];       // header bits, then the data bits
    long long headers_found;               // headers recognised since the start
};

// A fresh capture: filler in the ring, searching.
void capture_init(DualCapture& cap);

// '0' <-> '1'; any other character is returned as it is.
inline char invert_symbol(char c) {
    return c == '0' ? '1' : c == '1' ? '0' : c;
}

// How many symbols, 0 to 48, agree when the ring is read backwards from the
// newest symbol against pattern read backwards from its end; inverted passes
// each pattern symbol through invert_symbol.
int count_header_match(const DualCapture& cap, const char* pattern, int inverted);

// Pairs the 552 captured symbols into frame_bits[24..299]: an equal pair
// gives '1', a different pair '0'.
void decode_pairs(DualCapture& cap);

// Feeds one run of `length` symbols '0' + level.  Every completed frame is
// handed to print_frame with `out`.  Returns the number of frames completed.
int push_run(DualCapture& cap, FrameOutput& out, int level, int length);
