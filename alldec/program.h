// alldec as a program: its record and its loop, which hands the input to
// every decoder.
#pragma once

#include "alldec/driver.h"
#include "audio/decoder.h"

extern const ProgramSpec decoder_program;

struct DecoderLoop {
    Driver driver;
};

// The decoding functions of audio/decoder.h, with every decoder behind
// them: decode_start returns 0, or -1 when the decoders could not start
// (said on standard error); decode_block uses every byte.
int decode_start(DecoderLoop& loop, const DecodeTarget& target);
size_t decode_block(DecoderLoop& loop, const unsigned char* bytes, size_t n);
void decode_end(DecoderLoop& loop);
