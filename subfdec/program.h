// subfdec as a program: its record and its decoding loop.
#pragma once

#include "audio/decoder.h"
#include "audio/zero_crossing.h"
#include "subfdec/frame.h"
#include "subfdec/robust.h"

extern const ProgramSpec decoder_program;

struct DecoderLoop {
    RoundedRun timer;
    FrameCapture capture;
    SubframeOutput output;
    RobustSubf receiver;
};

// Decodes the input (behind its header) to its end; 0.
int decode_stream(DecoderLoop& loop, InputStream& in, const DecodeTarget& target);

// Every line is written when its frame ends: none is ever held.
inline int decoder_holding(const DecoderLoop&) { return 0; }
