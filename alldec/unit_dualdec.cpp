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

// A line is complete when the next one begins.  When no frame has ended for
// this many symbols (four frames back to back) the transmission has
// stopped: the line is written without waiting for the next, and so are the
// lines that wait for one to decide their reading.
constexpr long long LINE_GAP_SYMBOLS = 4 * (HEADER_LENGTH + FRAME_SYMBOLS);

int holding() { return output.choice != nullptr && choice_holding(choice); }

int decode(const UnitSetup& setup) {
    if (unit_start(setup, 2400, 0) != 0) return -1;
    run_init(timer, settings.invert, 0);
    capture_init(capture);
    output_init(output, output_mode(settings.raw_mode, 0, 1), setup.output, settings.json ? OUTPUT_JSON : OUTPUT_TEXT);
    // Every line whole with its newline at its end, as the other decoders write.
    if (output.mode == MODE_AUTO && choice_init(choice, output, 1) != 0) return -1;
    int level = 0, length = 0;
    long long since_frame = 0;   // symbols since the last frame ended
    while (measure_run(timer, input, level, length) == 0) {
        if (push_run(capture, output, level, length) > 0) {
            if (output.mode == MODE_AUTO) setup.frame_ended(setup.context);
            since_frame = 0;
            continue;
        }
        since_frame += length;
        if (since_frame > LINE_GAP_SYMBOLS && since_frame - length <= LINE_GAP_SYMBOLS && holding())
            choice_settle(choice);
    }
    output_flush(output);
    return 0;
}

}  // namespace alldec_dualdec
