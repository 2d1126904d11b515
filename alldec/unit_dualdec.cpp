// dualdec inside alldec, choosing its reading line by line (--auto): the
// program's sources in a namespace of their own.
#include "alldec/system_headers.h"
#include "alldec/units.h"

namespace alldec_dualdec {

#include "alldec/dualdec_sources.inc"
#include "alldec/unit_start.inc"

static InterpolatedRun timer;
static FrameCapture capture;
static FrameOutput output;
static ReadingChoice choice;
static RobustDual receiver;

int holding() { return output.choice != nullptr && choice_holding(choice); }

int decode(const UnitSetup& setup) {
    if (unit_start(setup, 2400, 0) != 0) return -1;
    // Always the reading chosen line by line (dualdec --auto); -r still wins.
    settings.auto_reading = 1;
    // From here on as the program's main (dualdec/main.cpp), writing to the
    // lane's stream and telling the lane where each frame ended.
    run_init(timer, settings.invert, settings.res);
    int level = 0, length = 0;
    capture_init(capture);
    output_init(output, output_mode(settings.raw_mode, settings.variant2, settings.auto_reading), setup.output,
                settings.json ? OUTPUT_JSON : OUTPUT_TEXT);
    // Every line whole with its newline at its end, as the other decoders write.
    if (output.mode == MODE_AUTO && choice_init(choice, output, 1) != 0) return -1;
    if (settings.robust) {
        robust_init(receiver, samples_per_bit);
        for (int v; (v = read_sample_centred(input)) != SAMPLE_END;) robust_push(receiver, output, rx_sample(v));
    } else {
        // One second of audio after the latest header without another one (the
        // transmission has stopped; the receiver goes on with noise or silence):
        // the pending line goes out as at the end of the input, and decoding
        // starts afresh.  measure_run pauses at that moment if no crossing comes.
        const int64_t second = wav_format.sample_rate;
        long long headers = 0;
        while (measure_run(timer, input, level, length) >= 0) {
            if (push_run(capture, output, level, length) > 0 && output.mode == MODE_AUTO)
                setup.frame_ended(setup.context);
            if (capture.headers_found != headers) {
                headers = capture.headers_found;
                timer.pause.left = second;
            } else if (timer.pause.left <= 0) {
                output_break(output);
                capture_init(capture);
                headers = 0;
                timer.pause.left = RUN_NEVER;
            }
        }
    }
    output_flush(output);
    return 0;
}

}  // namespace alldec_dualdec
