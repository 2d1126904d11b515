// dualdec --robust: the symbol receiver of audio/robust.h in front of the
// frame logic.  Headers are found in either polarity and with a few symbol
// errors; a frame is decoded as soon as its last symbol has arrived, each
// pair from the product of its two soft symbols.  A frame is dropped when a
// pair that a field uses is uncertain or a field is out of range (hour,
// minute, seconds, month, day, latitude, longitude, height).  The frames of
// a text line are held until the line is complete (its odd counter has
// arrived) and printed only when none of them was dropped or missed, so a
// line never mixes in a wrong or missing frame, and when its position,
// height, date and time agree with the lines before it (audio/robust.h:
// LineTrack; with --auto in either reading).
//
// On complex samples whose receiver also decides the two symbols around
// every pair's start jointly (IQ_DEMOD_FSK_BOTH), a frame is taken from
// those joint decisions instead, looked up by where each symbol stood in
// the audio, and a line is printed only when the summed chance of a wrong
// bit among the bits its frames print, from the decisions' calibrated
// margins, is small (dualdec/robust.cpp: MAX_LINE_RISK).
#pragma once

#include <cstdint>

#include "audio/robust.h"
#include "dualdec/frame.h"

// Symbol errors a header may have and still be found.
constexpr int ROBUST_HEADER_ERRORS = 4;
// Frames a line may hold (its counter frames and the position between).
constexpr int ROBUST_LINE_FRAMES = 4;

struct HeldFrame {
    int frame_state;
    char frame_bits[FRAME_BITS + 1];
    float snr_db;
    double end_s;         // where in the input the frame ended, seconds
    double risk;          // chance that a bit it prints is wrong (joint decisions; else 0)
};

struct RobustDual {
    SymbolRx rx;
    uint64_t word_a, word_b;  // the headers as decisions, first symbol highest
    uint64_t recent;          // decisions of the newest 48 symbols, newest in bit 0
    int state;                // SEARCHING, or the FOUND_ state of the frame being captured
    int header_errors;
    float soft[FRAME_SYMBOLS];
    double soft_at[FRAME_SYMBOLS];   // where each symbol stood, audio samples (middle)
    int count;
    int64_t samples;          // input samples taken
    int64_t symbols;          // symbols received
    int64_t header_end;       // symbols received when the current header ended
    int64_t last_frame;       // header_end of the last frame taken; -1 before any
    SnrMeter snr;
    int rule_votes;           // > 0: the pairs follow the bi-phase rule
    DualCapture cap;         // the frame handed to print_frame
    HeldFrame line[ROBUST_LINE_FRAMES];
    int line_frames;          // frames held; 0 while no line is open
    int line_counter;         // even counter that opened the line
    LineTrack track[2];       // of the lines in variant 1 and 2
};

void robust_init(RobustDual& r, double samples_per_symbol);

// One input sample.
void robust_push(RobustDual& r, FrameOutput& out, float sample);
