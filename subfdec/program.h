// subfdec as a program: its record and its decoding loop.
#pragma once

#include "audio/decoder.h"
#include "audio/zero_crossing.h"
#include "subfdec/frame.h"
#include "subfdec/robust.h"

extern const ProgramSpec decoder_program;

struct DecoderLoop {
    SampleFeed feed;
    OutputWatch watch;
    RoundedRun timer;
    SubfCapture capture;
    SubframeOutput output;
    RobustSubf receiver;
    // Where in the input the robust receiver's newest frame ended.
    int frame_noted;
    int64_t frame_end;         // its header_end
    uint64_t frame_position;
};

// The decoding functions (declared in audio/decoder.h); decode_start returns 0.

// The literal receiver writes every line when its frame ends, where the
// decoder stands.  The robust one holds a frame's lines until the header
// behind it has come: they belong where the frame ended.
inline int decoder_holding(const DecoderLoop& loop) { return settings.robust && loop.receiver.pending; }
inline uint64_t decoder_line_position(const DecoderLoop& loop) {
    return settings.robust && loop.frame_noted ? loop.frame_position : feed_offset(loop.feed);
}
