// dualdec as a program: its record and its decoding loop.
#pragma once

#include "audio/decoder.h"
#include "audio/zero_crossing.h"
#include "dualdec/choice.h"
#include "dualdec/frame.h"
#include "dualdec/robust.h"

extern const ProgramSpec decoder_program;

struct DecoderLoop {
    SampleFeed feed;
    OutputWatch watch;
    InterpolatedRun timer;
    long long headers;      // capture.headers_found when the pause was last set
    DualCapture capture;
    FrameOutput output;
    ReadingChoice choice;
    RobustDual receiver;
    // The reading chosen line by line writes a line only when the next one
    // begins: its lines belong where the last frame before them ended.
    int frame_ended;        // a frame has ended (the reading choice only)
    uint64_t frame_end;     // sample offset where the latest frame ended
    // decode_block stopped for what the latest run wrote, before the rest
    // of that run's step (its frame's end noted, the pause checked).
    int step_open;
    int step_frame;         // that run ended a frame of the reading choice
};

// The decoding functions (declared in audio/decoder.h); decode_start returns 0, or -1
// when the reading choice cannot start (said on standard error).

// A pause has ended the last line with its newline: the end of the input
// owes none (audio/decoder.h).
inline int decode_line_ended(const DecoderLoop& loop) { return output_line_ended(loop.output); }

// The reading choice holds part of a line it has not written yet.
inline int decoder_holding(const DecoderLoop& loop) {
    return loop.output.choice != nullptr && choice_holding(loop.choice);
}

// Where the lines written now belong: where the last frame before them
// ended, once the reading choice has seen one end; else where the decoder
// stands.
inline uint64_t decoder_line_position(const DecoderLoop& loop) {
    return loop.frame_ended ? loop.frame_end : feed_offset(loop.feed);
}
