// dualdec: twin-header frames at 2400 symbols per second.
#include "audio/options.h"
#include "audio/zero_crossing.h"
#include "dualdec/frame.h"

static const OptionSpec options[] = {
    {"-h", "--help", OPTION_HELP, nullptr, 0},
    {"-r", "--raw", OPTION_SET, &settings.raw_mode, 1,
     "Print every frame raw: its header bits and twelve words in hexadecimal, one line per frame."},
    {nullptr, "--res", OPTION_SET, &settings.res, 1,
     "Measure the runs between crossings interpolated between the samples (sub-sample timing), which helps at "
     "low sample rates."},
    {"-i", "--invert", OPTION_SET, &settings.invert, 1},
    {"-1", nullptr, OPTION_SET, &settings.variant1, 1,
     "Reading 1 of the frames: frame counter, time of day, position, height and date."},
    {"-2", nullptr, OPTION_SET, &settings.variant2, 1,
     "Reading 2 of the frames: frame counter, time of day (the other byte order), day number, position and height."},
    {nullptr, "--json", OPTION_SET, &settings.json, 1},
    {nullptr, "--version", OPTION_VERSION, nullptr, 0},
};

static const char* const usage[] = {
    "%s -<n> [options] audio.wav\n",
    "  n=1,2\n",
    "  options:\n",
    "       -r, --raw\n",
};

static const ProgramSpec program = {
    options, sizeof options / sizeof options[0], usage, sizeof usage / sizeof usage[0],
    /*variant_rule=*/1, /*symbol_rate=*/2400, /*min_sample_rate=*/1,
    /*applies_speedup=*/0, /*final_newline=*/1, /*name=*/"dualdec",
};

static InputStream input;
static InterpolatedRun timer;
static FrameCapture capture;
static FrameOutput output;

int main(int argc, char** argv) {
    int status = 0;
    if (!program_start(argc, argv, program, input, &status)) return status;
    run_init(timer, settings.invert, settings.res);
    int level = 0, length = 0;
    capture_init(capture);
    output_init(output, output_mode(settings.raw_mode, settings.variant2), stdout,
                settings.json ? OUTPUT_JSON : OUTPUT_TEXT);
    while (measure_run(timer, input, level, length) == 0) push_run(capture, output, level, length);
    output_flush(output);
    return program_finish(program, input);
}
