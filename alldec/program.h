// alldec as a program: its record and its loop, which hands the input to
// every decoder.
#pragma once

#include "alldec/driver.h"
#include "audio/decoder.h"

extern const ProgramSpec decoder_program;

struct DecoderLoop {
    Driver driver;
};

// The decoding functions (declared in audio/decoder.h), with every decoder behind
// them: decode_start returns 0, or -1 when the decoders could not start
// (said on standard error); decode_block uses every byte.
