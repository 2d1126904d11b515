// alldec as a program: its record and its loop, which hands the input to
// every decoder.
#pragma once

#include "alldec/lanes.h"
#include "audio/decoder.h"

extern const ProgramSpec decoder_program;

struct DecoderLoop {
    Lanes lanes;
};

// Runs every decoder on the input (behind its header) to its end; 0, or -1
// when the decoders could not start (said on standard error).
int decode_stream(DecoderLoop& loop, InputStream& in, const DecodeTarget& target);
