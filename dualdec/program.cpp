// dualdec: twin-header frames at 2400 symbols per second.
#include "dualdec/program.h"

#include <cstdio>

static const OptionSpec options[] = {
    {"-h", "--help", OPTION_HELP, nullptr, 0},
    {"-r", "--raw", OPTION_SET, &settings.raw_mode, 1,
     "Print every frame raw. Its header bits and twelve words in hexadecimal, one line per frame."},
    {nullptr, "--res", OPTION_SET, &settings.res, 1,
     "Time the runs to a fraction of a sample. The runs between crossings are interpolated between the samples "
     "(sub-sample timing), which helps at low sample rates."},
    {"-i", "--invert", OPTION_SET, &settings.invert, 1},
    {"-1", nullptr, OPTION_SET, &settings.variant1, 1,
     "Decode the frames in reading 1. Frame counter, time of day, position, height and date."},
    {"-2", nullptr, OPTION_SET, &settings.variant2, 1,
     "Decode the frames in reading 2. Frame counter, time of day (the other byte order), day number, position "
     "and height."},
    {nullptr, "--auto", OPTION_SET, &settings.auto_reading, 1,
     "Choose the reading line by line, by plausible values. Every frame is decoded in both readings and each "
     "line printed in the one whose values are plausible (month "
     "1 to 12, day 1 to 31, hour below 24, minutes and seconds below 60, latitude within 90 and longitude "
     "within 180 degrees, a height of -500 to 60000 m, a time that follows the times before it).  A line "
     "plausible in both keeps the reading of the last line only one of them fitted; the first lines (up to "
     "two) wait for such a line and take reading 1 if none comes.  Once a reading is chosen, a single line "
     "that fits only the other is taken for a damaged one and dropped; a second in a row changes the reading, "
     "and both are printed in it.  A line that fits neither is not printed."},
    COMMON_OUTPUT_OPTIONS,
    COMMON_INPUT_OPTIONS,
    {nullptr, "--robust", OPTION_SET, &settings.robust, 1},
};

static const char* const usage[] = {
    "%s -<n> [options] audio.wav\n",
    "  n=1,2\n",
    "  options:\n",
    "       -r, --raw\n",
};

const ProgramSpec decoder_program = {
    options, sizeof options / sizeof options[0], usage, sizeof usage / sizeof usage[0],
    /*variant_rule=*/1, /*symbol_rate=*/2400, /*min_sample_rate=*/1,
    /*applies_speedup=*/0, /*final_newline=*/1, /*name=*/"dualdec",
    /*warn_below_rate=*/3600, /*warn_above_spb=*/1.0f,
};

int decode_start(DecoderLoop& loop, const DecodeTarget& target) {
    feed_reset(loop.feed);
    watch_init(loop.watch, target);
    FrameOutput& output = loop.output;
    run_init(loop.timer, settings.invert, settings.res);
    capture_init(loop.capture);
    loop.headers = 0;
    loop.frame_ended = 0;
    loop.frame_end = 0;
    loop.step_open = 0;
    output_init(output, output_mode(settings.raw_mode, settings.variant2, settings.auto_reading), target.output,
                settings.json ? OUTPUT_JSON : OUTPUT_TEXT);
    if (output.mode == MODE_AUTO && choice_init(loop.choice, output, target.whole_lines) != 0) {
        std::perror("dualdec: --auto");
        return -1;
    }
    if (settings.robust) robust_init(loop.receiver, samples_per_bit);
    return 0;
}

// The rest of a run's step after push_run: the frame's end noted, and the
// pause after the latest header.
static void finish_step(DecoderLoop& loop, int frame) {
    InterpolatedRun& timer = loop.timer;
    DualCapture& capture = loop.capture;
    if (frame) {
        loop.frame_ended = 1;
        loop.frame_end = feed_offset(loop.feed);
    }
    // One second of audio after the latest header without another one (the
    // transmission has stopped; the receiver goes on with noise or silence):
    // the pending line goes out as at the end of the input, and decoding
    // starts afresh.  measure_run pauses at that moment if no crossing comes.
    if (capture.headers_found != loop.headers) {
        loop.headers = capture.headers_found;
        timer.pause.left = wav_format.sample_rate;
    } else if (timer.pause.left <= 0) {
        output_break(loop.output);
        capture_init(capture);
        loop.headers = 0;
        timer.pause.left = RUN_NEVER;
    }
}

size_t decode_block(DecoderLoop& loop, const unsigned char* bytes, size_t n) {
    SampleFeed& feed = loop.feed;
    FrameOutput& output = loop.output;
    feed_block(feed, bytes, n);
    set_decoder_feed(&feed);
    watch_start(loop.watch);
    if (settings.robust) {
        for (int v; (v = read_sample_centred(feed)) != SAMPLE_END;) {
            robust_push(loop.receiver, output, rx_sample(v));
            if (output_written(loop.watch)) break;
        }
        return feed.pos;
    }
    if (loop.step_open) {
        loop.step_open = 0;
        finish_step(loop, loop.step_frame);
        if (output_written(loop.watch)) return feed.pos;
    }
    int level = 0, length = 0;
    while (measure_run(loop.timer, feed, level, length) >= 0) {
        const int frame = push_run(loop.capture, output, level, length) > 0 && output.mode == MODE_AUTO;
        // What push_run wrote belongs where the frames before this run
        // ended: the caller takes it before this run's frame end is noted.
        if (output_written(loop.watch)) {
            loop.step_open = 1;
            loop.step_frame = frame;
            break;
        }
        finish_step(loop, frame);
        if (output_written(loop.watch)) break;
    }
    return feed.pos;
}

void decode_end(DecoderLoop& loop) {
    set_decoder_feed(&loop.feed);
    if (loop.step_open) {
        loop.step_open = 0;
        finish_step(loop, loop.step_frame);
    }
    output_flush(loop.output);
}
