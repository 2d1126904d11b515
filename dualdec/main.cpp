// dualdec: twin-header frames at 2400 symbols per second.
#include <cstdio>

#include "audio/options.h"
#include "audio/zero_crossing.h"
#include "dualdec/choice.h"
#include "dualdec/frame.h"
#include "dualdec/robust.h"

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
    {nullptr, "--auto", OPTION_SET, &settings.auto_reading, 1,
     "Decode every frame in both readings and print each line in the one whose values are plausible (month "
     "1 to 12, day 1 to 31, hour below 24, minutes and seconds below 60, latitude within 90 and longitude "
     "within 180 degrees).  A line plausible in both keeps the reading of the last line only one of them "
     "fitted; the first lines (up to two) wait for such a line and take reading 1 if none comes.  A line "
     "that fits neither is not printed."},
    {nullptr, "--json", OPTION_SET, &settings.json, 1},
    {nullptr, "--version", OPTION_VERSION, nullptr, 0},
    {nullptr, "--pcm", OPTION_PCM, &settings.pcm_rate, 0},
    {nullptr, "--robust", OPTION_SET, &settings.robust, 1},
};

static const char* const usage[] = {
    "%s -<n> [options] audio.wav\n",
    "  n=1,2\n",
    "  options:\n",
    "       -r, --raw\n",
};

static ProgramSpec program = {
    options, sizeof options / sizeof options[0], usage, sizeof usage / sizeof usage[0],
    /*variant_rule=*/1, /*symbol_rate=*/2400, /*min_sample_rate=*/1,
    /*applies_speedup=*/0, /*final_newline=*/1, /*name=*/"dualdec",
    /*warn_below_rate=*/3600, /*warn_above_spb=*/1.0f,
};

static InputStream input;
static InterpolatedRun timer;
static FrameCapture capture;
static FrameOutput output;
static ReadingChoice choice;
static RobustDual receiver;

int main(int argc, char** argv) {
    int status = 0;
    if (!program_start(argc, argv, program, input, &status)) return status;
    run_init(timer, settings.invert, settings.res);
    int level = 0, length = 0;
    capture_init(capture);
    output_init(output, output_mode(settings.raw_mode, settings.variant2, settings.auto_reading), stdout,
                settings.json ? OUTPUT_JSON : OUTPUT_TEXT);
    if (output.mode == MODE_AUTO && choice_init(choice, output) != 0) {
        std::perror("dualdec: --auto");
        return 255;
    }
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
            push_run(capture, output, level, length);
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
    // A pause has ended the last line with its newline already.
    if (output_line_ended(output)) program.final_newline = 0;
    return program_finish(program, input);
}
