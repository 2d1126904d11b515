// bpdec and bpdec16 as programs: their record and their decoding loop.
#pragma once

#include "audio/decoder.h"
#include "audio/zero_crossing.h"
#include "bpdec/biphase.h"
#include "bpdec/robust.h"

extern const ProgramSpec decoder_program;

struct DecoderLoop {
    ClassedRun timer;
    BurstState burst;
    FrameFields fields;
    RobustBp receiver;
};

// Decodes the input (behind its header) to its end; 0.
int decode_stream(DecoderLoop& loop, InputStream& in, const DecodeTarget& target);

// Every line is written when its burst ends: none is ever held.
inline int decoder_holding(const DecoderLoop&) { return 0; }
