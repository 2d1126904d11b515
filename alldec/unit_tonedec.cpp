// tonedec inside alldec: the program's sources in a namespace of their own.
#include "alldec/system_headers.h"
#include "alldec/units.h"

namespace alldec_tonedec {

#include "alldec/tonedec_sources.inc"
#include "alldec/unit_start.inc"

static ToneDetector detector;
static FrameAssembler frames;

int decode(const UnitSetup& setup) {
    if (unit_start(setup, 2400, 0) != 0) return -1;
    detector_init(detector, wav_format, samples_per_bit);
    frame_init(frames, settings.raw_mode, setup.output, settings.json ? OUTPUT_JSON : OUTPUT_TEXT);
    run_detector(detector, frames, input);
    return 0;
}

// Every line is written when its frame ends.
int holding() { return 0; }

}  // namespace alldec_tonedec
