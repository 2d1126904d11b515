// tonedec --robust: the tone receiver of tonedec/tone_receiver.h in front
// of the frame logic.  Headers are taken with a few uncertain symbols
// wrong, and a header with a few errors that was not taken means a lost
// transmission.  A frame is accepted when its start symbols are (nearly all)
// right and its bits confident enough (the expected number of wrong bits,
// from their log-likelihood ratios), when a wrong frame that its 8-bit sum
// cannot see is unlikely (from the same ratios), and when its record holds
// a value a transmitter can send (a month 1..12, a time within the day,
// minutes of an angle below 60, a height of -500..60000 m); a lost or
// refused frame keeps the records before it from the next fix, and so do
// transmissions that a fade hid whole (a gap of whole slots of the
// transmitter's steady pace) and a record type that comes again before the
// height.  A fix whose position, height or time disagrees with the fixes
// before it is held back (audio/robust.h: LineTrack).
#pragma once

#include <cstdint>

#include "audio/decoder.h"
#include "audio/robust.h"
#include "audio/wav.h"
#include "tonedec/tone_receiver.h"

struct FrameAssembler;

// Soft values of the latest bits, for the frame being collected.
struct RobustFrames {
    ToneReceiver rx;
    double llr[128];          // ring of the latest bits' ratios
    double win[128], lose[128];
    uint8_t bits[128];
    unsigned pos;             // bits taken so far
    // Near-header watch: a header with a few errors that the exact search
    // did not take means a transmission was lost.
    int near_countdown;
    unsigned since_frame;     // bits since the last frame ended (saturates)
    // The pace of the transmissions: where the last frame ended, the
    // interval before it, and the slot of a steady pace (0: none yet).
    double last_frame_s, gap_s, slot_s;
    LineTrack track;          // of the fixes printed
    // Complex samples through the tone detector of the I/Q receiver: the
    // audio holds the bits themselves as levels, and the symbol receiver
    // takes them in place of the tone receiver.
    int levels;
    SymbolRx sym;
    uint64_t samples;         // taken so far
    double sample_rate;
};

constexpr int NEAR_HEADER_ERRORS = 3;    // mismatches still counted as a (lost) header
constexpr int TAKEN_HEADER_ERRORS = 2;   // mismatches of a header still taken ...
constexpr double TAKEN_HEADER_LLR = 3.0; // ... when every wrong symbol was this uncertain
constexpr double MAX_EXPECTED_ERRORS = 2.0;   // of a frame's 80 bits, from their ratios
constexpr int MAX_START_ERRORS = 1;      // start symbols of groups 1..6 allowed wrong
constexpr double MAX_SUM_BLIND_CHANCE = 0.001;   // that the frame is wrong although its sum holds
constexpr double STEADY_PACE = 0.02;     // intervals that agree this closely make a steady pace
constexpr double SLOT_TOLERANCE = 0.1;   // of a slot, off a whole number of slots

// levels: the audio holds the bits as levels (the I/Q receiver's tone
// detector), not the tones.
void robust_init(RobustFrames& r, const WavFormat& format, int levels = 0);

// One decided bit through the quality checks into the frame logic.
void robust_bit(RobustFrames& r, FrameAssembler& frames, const ToneRxBit& b);

// The robust sample loop over a fed block: runs until the block ends, or
// until the frames have written a line when the watch asks to stop there.
void run_robust(RobustFrames& r, FrameAssembler& frames, SampleFeed& in, OutputWatch& watch);

// At the end of the input: the bits the receiver still holds.
void robust_end(RobustFrames& r, FrameAssembler& frames);
