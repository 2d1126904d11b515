// subfdec inside alldec: the program's sources in a namespace of their own.
#include "alldec/system_headers.h"
#include "alldec/units.h"

namespace alldec_subfdec {

#include "alldec/subfdec_sources.inc"
#include "alldec/unit_start.inc"

static RoundedRun timer;
static FrameCapture capture;
static SubframeOutput output;
static RobustSubf receiver;

int decode(const UnitSetup& setup) {
    if (unit_start(setup, 2500, 1) != 0) return -1;
    // From here on as the program's main (subfdec/main.cpp), writing to the
    // lane's stream.
    run_init(timer, settings.invert);
    output_init(output, settings.raw_mode, settings.verbose, setup.output, settings.json ? OUTPUT_JSON : OUTPUT_TEXT);
    capture_init(capture);
    if (settings.robust) {
        robust_init(receiver, samples_per_bit);   // -s included
        for (int v; (v = read_sample_centred(input)) != SAMPLE_END;) robust_push(receiver, output, rx_sample(v));
        return 0;
    }
    int level = 0, length = 0;
    while (measure_run(timer, input, level, length) == 0) push_run(capture, output, level, length);
    return 0;
}

// Every line is written when its frame ends.
int holding() { return 0; }

}  // namespace alldec_subfdec
