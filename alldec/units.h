// What alldec's driver knows of the decoders: each one, compiled into a
// namespace of its own with the shared front end (alldec/unit.cpp),
// decodes one stream of sample bytes (no header) and writes its lines to
// one stream.  Nothing here may include a header of the decoders: they
// belong inside the namespaces.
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
    FILE* input;              // sample bytes, read strictly forwards
    FILE* output;             // the decoder's lines
    // Called at the end of every frame of a decoder whose lines are
    // complete only when the next one begins (dualdec choosing its
    // reading): from the first call on, its lines are placed where the last
    // frame before them ended.
    void (*frame_ended)(void* context);
    void* context;
};

// decode(): runs the decoder to the end of its input; 0, or -1 when it could
// not start.  position(): how many bytes of its input the decoder has used.
// holding(): the decoder holds part of a line that it has not written yet.
// min_sample_rate(): the lowest rate the decoder works with.
#define ALLDEC_UNIT_API(name)             \
    namespace alldec_##name {             \
    int decode(const UnitSetup& setup);   \
    unsigned long long position();        \
    int holding();                        \
    int min_sample_rate();                \
    }

ALLDEC_DECODERS(ALLDEC_UNIT_API)
