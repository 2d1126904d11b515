// What alldec's driver knows of the decoders: each one, compiled into a
// namespace of its own with the shared front end (alldec/unit.cpp), is
// fed blocks of sample bytes (no header) and writes its lines to one
// stream.  Nothing here may include a header of the decoders: they belong
// inside the namespaces.
#pragma once

#include <cstddef>
#include <cstdio>

#include "alldec/decoders.h"

struct UnitSetup {
    int sample_rate;
    int bits_per_sample;
    int channels;
    const void* settings;     // the decoders' Settings, as alldec's option scan left them
    size_t settings_size;     // sizeof that record, checked against the unit's own
    FILE* output;             // the decoder's lines
};

// The decoder's loop (audio/decoder.h) behind the unit's own state:
// start() sets the decoder up (0, or -1 when it cannot start); block()
// decodes n bytes and returns how many it used: it stops early as soon as
// it has written something, so the driver learns where each line was
// written; end() is the end of the input.  position(): how many bytes of
// its input the decoder has used; line_position(): where the lines it
// writes now belong; holding(): it holds part of a line that it has not
// written yet; min_sample_rate(): the lowest rate the decoder works with.
#define ALLDEC_UNIT_API(name)                                 \
    namespace alldec_##name {                                 \
    int start(const UnitSetup& setup);                        \
    size_t block(const unsigned char* bytes, size_t n);       \
    void end();                                               \
    unsigned long long position();                            \
    unsigned long long line_position();                       \
    int holding();                                            \
    int min_sample_rate();                                    \
    }

ALLDEC_DECODERS(ALLDEC_UNIT_API)
