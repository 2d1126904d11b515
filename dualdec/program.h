// dualdec as a program: its record and its decoding loop.
#pragma once

#include "audio/decoder.h"
#include "audio/zero_crossing.h"
#include "dualdec/choice.h"
#include "dualdec/frame.h"
#include "dualdec/robust.h"

extern const ProgramSpec decoder_program;

struct DecoderLoop {
    InterpolatedRun timer;
    FrameCapture capture;
    FrameOutput output;
    ReadingChoice choice;
    RobustDual receiver;
};

// Decodes the input (behind its header) to its end; 0, or -1 when the
// reading choice cannot start (said on standard error).
int decode_stream(DecoderLoop& loop, InputStream& in, const DecodeTarget& target);

// The reading choice holds part of a line it has not written yet.
inline int decoder_holding(const DecoderLoop& loop) {
    return loop.output.choice != nullptr && choice_holding(loop.choice);
}
