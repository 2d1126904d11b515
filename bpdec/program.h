// bpdec and bpdec16 as programs: their record and their decoding loop.
#pragma once

#include "audio/decoder.h"
#include "audio/zero_crossing.h"
#include "bpdec/biphase.h"
#include "bpdec/robust.h"

extern const ProgramSpec decoder_program;

struct DecoderLoop {
    SampleFeed feed;
    OutputWatch watch;
    FILE* out;
    int form;            // OUTPUT_TEXT, OUTPUT_COLOUR or OUTPUT_JSON
    ClassedRun timer;
    uint64_t run_end;    // sample offset behind the latest run's flip sample
    BurstState burst;
    FrameFields fields;
    RobustBp receiver;
};

// The decoding functions of audio/decoder.h; decode_start returns 0.
int decode_start(DecoderLoop& loop, const DecodeTarget& target);
size_t decode_block(DecoderLoop& loop, const unsigned char* bytes, size_t n);
void decode_end(DecoderLoop& loop);

// Every line is written when its burst ends: none is ever held, and a line
// belongs where the decoder stands when it is written.
inline int decoder_holding(const DecoderLoop&) { return 0; }
inline uint64_t decoder_line_position(const DecoderLoop& loop) { return feed_offset(loop.feed); }
