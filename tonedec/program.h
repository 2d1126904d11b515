// tonedec as a program: its record and its decoding loop.
#pragma once

#include "audio/decoder.h"
#include "tonedec/frame.h"
#include "tonedec/tone_detector.h"
#include "tonedec/robust.h"

extern const ProgramSpec decoder_program;

struct DecoderLoop {
    SampleFeed feed;
    OutputWatch watch;
    ToneDetector detector;
    FrameAssembler frames;
    RobustFrames robust;
};

// The decoding functions (declared in audio/decoder.h); decode_start returns 0.

// Every line is written when its frame ends: none is ever held, and a line
// belongs where the decoder stands when it is written.
inline int decoder_holding(const DecoderLoop&) { return 0; }
inline uint64_t decoder_line_position(const DecoderLoop& loop) { return feed_offset(loop.feed); }
