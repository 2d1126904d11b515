// alldec as a program: its record and its loop, which hands the input to
// every decoder.
#pragma once

#include "alldec/driver.h"
#include "audio/decoder.h"

extern const ProgramSpec decoder_program;

struct DecoderLoop {
    Driver driver;
};

// The decoders alldec runs (chosen[i] for the decoder of index i: those of
// --only, else all) and their setup at a sample rate, with alldec's
// settings as the decoders take them: 0, or -1 with the reason on standard
// error.
int decoders_setup(int sample_rate, int bits, int channels, UnitSetup& setup, int* chosen);

// The decoding functions (declared in audio/decoder.h), with every decoder behind
// them: decode_start returns 0, or -1 when the decoders could not start
// (said on standard error); decode_block uses every byte.
