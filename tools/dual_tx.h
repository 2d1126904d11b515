// Frame encoder of the dual format and its txgen subcommand.
//
// A frame is a 48-symbol header (A for counter frames, B for position
// frames) and 552 symbols that pair-code 276 data bits: an equal pair
// stands for 1, a different pair for 0.  The data bits are six blocks of 46,
// each with a 16-bit word at bit 0 and another at bit 17.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tx.h"

namespace tx {

extern const char* const DUAL_HEADER_A;
extern const char* const DUAL_HEADER_B;

// The raw content of one frame.
struct DualWords {
    bool header_b = false;
    uint16_t word1[6] = {};
    uint16_t word2[6] = {};
};

// The 276 data bits, '0'/'1', most significant bit of each word first;
// unused bits are 0.
std::string dual_data_bits(const DualWords& frame);

// Pair codes bits: each pair starts with the opposite of the symbol before
// it (`previous`), so no run is longer than two symbols.
std::string dual_pair_code(const std::string& bits, char previous);

// Header and data symbols of one frame (600 symbols).
std::string dual_frame_symbols(const DualWords& frame);

// User units of a counter (header-A) frame.
struct DualTime {
    int counter = 2;
    int hour = 12;
    int minute = 34;
    double seconds = 56.5;
};

// User units of a position (header-B) frame.  Reading 1 carries the date,
// reading 2 the day number.
struct DualPosition {
    double latitude = 48.1234;    // degrees, north positive
    double longitude = 11.5678;   // degrees, east positive
    double height = 512.34;       // metres
    int year = 2024;              // 1792 .. 2047
    int month = 5;
    int day = 17;
    unsigned day_number = 20517;
};

// The words that reading 1 or 2 of the decoder turns back into these values.
DualWords dual_time_words(const DualTime& t, int reading);
DualWords dual_position_words(const DualPosition& p, int reading);

// A transmission: frames alternating between counter and position frames,
// the counter counting up by one per counter frame.
struct DualSequence {
    int reading = 1;
    int frames = 12;                 // frames in all
    bool position_first = false;     // begin with a position frame
    DualTime time;                   // of the first counter frame
    DualPosition position;           // of the first position frame
    double time_step = 1.0;          // seconds added per counter frame
    double climb = 0.0;              // metres added per position frame
};

// Symbols of a whole transmission, with a lead-in before the first frame
// and a lead-out behind the last one.
std::string dual_sequence_symbols(const DualSequence& seq);

// Symbols as levels: '0' is the positive side, '1' the negative one;
// `inverted` swaps them.
std::vector<int> dual_levels(const std::string& symbols, bool inverted);

// A complete recording of symbols at 2400 symbols per second.
std::vector<uint8_t> dual_recording(const std::string& symbols, bool inverted, const WavOptions& wav,
                                    LevelOptions levels = LevelOptions());

int dual_command(int argc, char** argv);

}  // namespace tx
