// Frame encoder of the bp format and its txgen subcommand.
//
// A recording is a sequence of bursts separated by pauses.  Each burst is a
// string of cell characters in bi-phase mark coding: '0' (a change of level
// at the cell start only), '1' (a change at the start and in the middle) and
// '8' (one half-cell without any change: a deliberate code violation).  A
// burst carries a preamble of ones and zeros, the sync pattern (24 bits for
// bpdec, where it is also the first three frame bytes; 16 characters with two
// violations for bpdec16, in front of the frame), the 102 frame bytes MSB
// first and a few trailing ones.  Pauses hold a level for far longer than a
// bit, so the decoder's run measurement cannot classify them.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tx.h"

namespace tx {

enum class BpSync {
    Sync24,   // bpdec: 64 9f 20, the first three frame bytes
    Sync16,   // bpdec16: "0000000118001800" in front of the frame
};

constexpr int BP_FRAME_BYTES = 102;
constexpr double BP_BIT_RATE = 4800.0;
constexpr double BP_LATLON_UNITS = 11930464.0;   // field units per degree

using BpBytes = std::array<uint8_t, BP_FRAME_BYTES>;

// One frame in user units.
struct BpFrame {
    int week = 2315;             // GPS weeks since 1980-01-06, 0..65535
    int64_t tow_ms = 0;          // time of week in milliseconds (stored as signed 32 bits)
    double latitude = 0.0;       // degrees
    double longitude = 0.0;      // degrees
    double height = 0.0;         // metres
    unsigned filler = 0;         // seeds the bytes that carry no decoded field
};

struct BpBurstOptions {
    int lead_ones = 16;    // cells of 1 before the preamble zeros
    int lead_zeros = 16;   // cells of 0 right before the sync (the decoder's grid)
    int tail_ones = 8;     // cells of 1 after the frame
};

// The 102 frame bytes: fields big-endian at 10..13 (time of week, ms),
// 14..17 (latitude), 18..21 (longitude), 22..25 (height, mm), 32..33 (week);
// bpdec frames begin with 64 9f 20.  Other bytes come from the filler.
BpBytes bp_frame_bytes(const BpFrame& frame, BpSync sync);

// Bytes as '0'/'1' characters, MSB first.
std::string bp_bits(const uint8_t* bytes, size_t n);

// The sync characters of a format (bpdec16's includes two '8').
std::string bp_sync_chars(BpSync sync);

// Cell characters of one burst: preamble, sync (bpdec16 only: bpdec's sync
// is part of the frame bytes), frame bits, tail.
std::string bp_burst_chars(const BpBytes& bytes, BpSync sync, const BpBurstOptions& opt = {});

// Half-symbol levels (+1/-1) of cell characters; level is the level before
// the first cell and is updated to the last half-symbol's level.
std::vector<int> bp_halfsymbols(const std::string& chars, int& level);

// Half-symbol levels of a pause after a burst whose last half-symbol had
// level last (0: the start of the recording).  The pause holds the opposite
// level and then the other one for at least `length` half-symbols each, so
// that the burst's last run is measured and the pause ends in a run that
// cannot be classified; it finishes at +1, ready for the next burst.
std::vector<int> bp_pause(int last, int length = 200);

// Samples of half-symbol levels at bit_rate bits (2 * bit_rate half-symbols)
// per second.
std::vector<double> bp_render(const std::vector<int>& halfsymbols, int sample_rate, double bit_rate = BP_BIT_RATE,
                              const LevelOptions& base = {});

// Half-symbol levels of a burst that follows a pause (which ends at +1).
std::vector<int> bp_burst_halfsymbols(const std::string& chars);

// Half-symbol levels of a whole recording: pause, burst, pause, ... pause.
std::vector<int> bp_recording(const std::vector<std::vector<int>>& bursts, int pause_length = 200);

int bp_command(int argc, char** argv);

}  // namespace tx
