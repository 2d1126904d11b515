// tonedec as a program: its record and its decoding loop.
#pragma once

#include "audio/decoder.h"
#include "tonedec/frame.h"
#include "tonedec/tone_detector.h"
#include "tonedec/tone_receiver.h"

extern const ProgramSpec decoder_program;

struct DecoderLoop {
    ToneDetector detector;
    FrameAssembler frames;
    RobustFrames robust;
};

// Decodes the input (behind its header) to its end; 0.
int decode_stream(DecoderLoop& loop, InputStream& in, const DecodeTarget& target);

// Every line is written when its frame ends: none is ever held.
inline int decoder_holding(const DecoderLoop&) { return 0; }
