// Frame encoder of the subf format and its txgen subcommand.
//
// A frame is the 32-symbol header and 264 Manchester bits ('0' -> "01",
// '1' -> "10"): a configuration block of 7 nibbles and two data blocks
// (subframes) of 13 nibbles.  Each nibble becomes an 8-bit codeword, its
// four data bits (most significant first) in rows 0..3 and four check bits
// in rows 4..7; a block of n codewords is sent row by row, 8 rows of n bits.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tx.h"

namespace tx {

extern const char* const SUBF_HEADER;
constexpr double SUBF_SYMBOL_RATE = 2500.0;
constexpr int SUBF_CONFIG_NIBBLES = 7;
constexpr int SUBF_DATA_NIBBLES = 13;

// One data block: nibble 0 first, the type in nibble 12.
struct SubfBlock {
    uint8_t nibble[SUBF_DATA_NIBBLES] = {};
};

// The raw content of one frame.
struct SubfFrame {
    uint8_t config[SUBF_CONFIG_NIBBLES] = {};
    SubfBlock block1;
    SubfBlock block2;
};

// A subframe of `type` with a 32-bit payload in nibbles 0..7 and a 16-bit
// payload in nibbles 8..11.
SubfBlock subf_block(int type, uint32_t payload32, uint16_t payload16);

// Subframes from values in user units.
SubfBlock subf_counter(int counter);                               // type 0
SubfBlock subf_seconds(double seconds);                            // type 1
SubfBlock subf_latitude(double degrees, double horizontal_speed);  // type 2: lat, hV
SubfBlock subf_longitude(double degrees, double direction);        // type 3: lon, dir
SubfBlock subf_height(double metres, double speed);                // type 4: h, vV
SubfBlock subf_date(int year, int month, int day, int hour, int minute);   // type 8

// Configuration nibbles: a selector and a 24-bit value.  Selector 6
// carries the transmitter identifier.
void subf_set_config(SubfFrame& frame, int selector, uint32_t value);

// The four check bits of a nibble (rows 4..7, first row most significant):
// three Hamming parities and the parity of the other seven bits.
uint8_t subf_check_bits(uint8_t nibble);

// The 8n bits of n nibbles, interleaved by rows, '0'/'1'.
std::string subf_interleave(const uint8_t* nibbles, int n);

// The 264 data bits of a frame, '0'/'1'.
std::string subf_frame_bits(const SubfFrame& frame);

std::string subf_manchester(const std::string& bits);

// Header and data symbols of one frame (560 symbols).
std::string subf_frame_symbols(const SubfFrame& frame);

// Frames back to back behind a short lead-in, then a trailing header so
// that the last frame is decoded, and a short tail that ends the header's
// last run.
std::string subf_transmission(const std::vector<SubfFrame>& frames);

// Number of places where the header occurs in a symbol string (a sanity
// check: data that spell a header would reset the receiver).
int subf_header_count(const std::string& symbols);

// Telemetry values in user units.
struct SubfTelemetry {
    int counter = 1;
    int year = 2024, month = 5, day = 17;
    int hour = 12, minute = 34;
    double seconds = 56.0;
    double latitude = 48.1234567;    // degrees, north positive
    double longitude = 11.5678901;   // degrees, east positive
    double height = 1234.56;         // metres
    double direction = 271.5;        // degrees
    double horizontal_speed = 7.25;  // m/s
    double vertical_speed = 5.1;     // m/s
    int id = 0x12AB34;               // 24-bit identifier; -1: never sent
};

// A transmission in user units.  Frame k carries the subframe types 2k and
// 2k + 1 (mod 9), the counter grows by one and the time by `time_step` per
// frame, the height by `climb`; the identifier goes out every fourth frame
// (selector 6), the other frames carry selector 1.
struct SubfSequence {
    int frames = 18;
    SubfTelemetry start;
    double time_step = 560.0 / SUBF_SYMBOL_RATE;   // one frame on the air
    double climb = 1.0;
};

// Telemetry of frame k of a sequence.
SubfTelemetry subf_telemetry_at(const SubfSequence& seq, int k);

// Subframe of `type` (0..8) for these values; types 5..7 carry a fixed
// pattern with the counter in their last payload byte.
SubfBlock subf_subframe(int type, const SubfTelemetry& t);

std::vector<SubfFrame> subf_sequence_frames(const SubfSequence& seq);

// Symbols as levels: '1' is the positive side; `inverted` swaps them.
std::vector<int> subf_levels(const std::string& symbols, bool inverted);

// A complete recording of symbols at 2500 symbols per second.
std::vector<uint8_t> subf_recording(const std::string& symbols, bool inverted, const WavOptions& wav,
                                    LevelOptions levels = LevelOptions());

int subf_command(int argc, char** argv);

}  // namespace tx
