// tonedec inside alldec: the program's sources in a namespace of their own.
#include "alldec/system_headers.h"
#include "alldec/units.h"

namespace alldec_tonedec {

#include "alldec/tonedec_sources.inc"
#include "alldec/unit_start.inc"

static ToneDetector detector;
static FrameAssembler frames;
static RobustFrames robust;

int decode(const UnitSetup& setup) {
    if (unit_start(setup, 2400, 0) != 0) return -1;
    // From here on as the program's main (tonedec/main.cpp), writing to the
    // lane's stream.
    frame_init(frames, settings.raw_mode, setup.output, settings.json ? OUTPUT_JSON : OUTPUT_TEXT);
    if (settings.robust) {
        frames.robust = 1;
        robust_init(robust, wav_format);
        run_robust(robust, frames, input);
    } else {
        detector_init(detector, wav_format, samples_per_bit);
        run_detector(detector, frames, input);
    }
    return 0;
}

// Every line is written when its frame ends.
int holding() { return 0; }

}  // namespace alldec_tonedec
