// bpdec (and, built with BPDEC16=1, bpdec16) inside alldec: the program's
// sources in a namespace of their own.
#include "alldec/system_headers.h"
#include "alldec/units.h"

#if BPDEC16
namespace alldec_bpdec16 {
#else
namespace alldec_bpdec {
#endif

#include "alldec/bpdec_sources.inc"
#include "alldec/unit_start.inc"

static ClassedRun timer;
static BurstState burst;
static FrameFields fields;
static RobustBp receiver;

int decode(const UnitSetup& setup) {
    if (unit_start(setup, 4800, 1) != 0) return -1;
    // From here on as the program's main (bpdec/main.cpp), writing to the
    // lane's stream.
    run_init(timer, settings.invert, settings.offset);
    burst_init(burst);
    // JSON objects never carry colour sequences.
    const int form = settings.json ? OUTPUT_JSON : settings.color ? OUTPUT_COLOUR : OUTPUT_TEXT;
    if (settings.robust) {
        // Half symbols; -s included, -o and -i have no part in it.
        robust_init(receiver, samples_per_bit / 2.0);
        for (int v; (v = read_sample_centred(input)) != SAMPLE_END;)
            robust_push(receiver, fields, settings.raw_mode, form, setup.output, rx_sample(v));
        robust_finish(receiver, fields, settings.raw_mode, form, setup.output);
        return 0;
    }
    int level = 0, length = 0;
    // A run that has lasted longer than a whole bit ends the burst before it
    // at once: measure_run pauses there and reports class 0, so the frame is
    // out without waiting for a crossing that silence may never bring.  The
    // run's own end then comes as class 0 again and finds nothing collected.
    timer.overlong = overlong_count(samples_per_bit);
    timer.pause.left = timer.overlong;
    // After a pause run_end stands inside the run, which ends no burst.
    uint64_t run_end = 0;   // input offset behind the latest run's flip sample
    while (measure_run(timer, input, level, length) >= 0) {
        if (collect_run(burst, level, length)) {
            // The burst ended with the run before this one.
            fields.stream_s = stream_seconds(input, run_end, 1);
            handle_burst(burst, fields, settings.raw_mode, form, setup.output);
        }
        run_end = input_offset(input);
    }
    return 0;
}

// Every line is written when its frame ends.
int holding() { return 0; }

}  // namespace
