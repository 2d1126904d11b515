// bpdec and bpdec16: bi-phase mark bursts at 4800 bits per second.
#include "bpdec/program.h"

#include "audio/iq_input.h"

static const OptionSpec options[] = {
    {"-h", "--help", OPTION_HELP, nullptr, 0},
    {"-v", "--verbose", OPTION_SET, &settings.verbose, 1,
     "Accepted; has no effect in this program."},
    {"-r", "--raw", OPTION_SET, &settings.raw_mode, 1,
     "Print every frame raw instead of the decoded lines. Its 102 bytes in hexadecimal, one line per burst."},
    {"-i", "--invert", OPTION_SET, &settings.invert, 1},
    {"-s", "--speedup", OPTION_SET, &settings.speedup, 1},
    {"-c", "--color", OPTION_SET, &settings.color, 1,
     "Colour the lines with ANSI 256-colour sequences. The decoded and the raw lines; no effect with --json."},
    {"-o", "--offset", OPTION_VALUE, &settings.offset, 0,
     "Move the zero line of audio that is not centred by N. N is subtracted from every raw sample value before "
     "its sign is taken (a whole decimal number, default 0; anything else draws a warning that says how it was "
     "read). The next argument is always the value.", "N"},
    COMMON_OUTPUT_OPTIONS,
    COMMON_INPUT_OPTIONS,
    {nullptr, "--robust", OPTION_SET, &settings.robust, 1},
};

static const char* const usage[] = {
    "%s [options] audio.wav\n",
    "  options:\n",
    "       -r, --raw\n",
    "       -c, --color\n",
};

const ProgramSpec decoder_program = {
    options, sizeof options / sizeof options[0], usage, sizeof usage / sizeof usage[0],
    /*variant_rule=*/0, /*symbol_rate=*/4800, /*min_sample_rate=*/1,
    /*applies_speedup=*/1, /*final_newline=*/1, /*name=*/DECODER_NAME,
    /*warn_below_rate=*/21000, /*warn_above_spb=*/1.0f,
};

int decode_start(DecoderLoop& loop, const DecodeTarget& target) {
    feed_reset(loop.feed);
    watch_init(loop.watch, target);
    loop.out = target.output;
    // JSON objects never carry colour sequences.
    loop.form = settings.json ? OUTPUT_JSON : settings.color ? OUTPUT_COLOUR : OUTPUT_TEXT;
    ClassedRun& timer = loop.timer;
    run_init(timer, settings.invert, settings.offset);
    burst_init(loop.burst);
    // Half symbols; -s included, -o and -i have no part in it.
    if (settings.robust)
        robust_init(loop.receiver, samples_per_bit / 2.0, iq_input.rx.occupied.demod == IQ_DEMOD_BIPHASE);
    // A run that has lasted longer than a whole bit ends the burst before it
    // at once: measure_run pauses there and reports class 0, so the frame is
    // out without waiting for a crossing that silence may never bring.  The
    // run's own end then comes as class 0 again and finds nothing collected.
    timer.overlong = overlong_count(samples_per_bit);
    timer.pause.left = timer.overlong;
    // After a pause run_end stands inside the run, which ends no burst.
    loop.run_end = 0;
    return 0;
}

size_t decode_block(DecoderLoop& loop, const unsigned char* bytes, size_t n) {
    SampleFeed& feed = loop.feed;
    FrameFields& fields = loop.fields;
    feed_block(feed, bytes, n);
    set_decoder_feed(&feed);
    watch_start(loop.watch);
    if (settings.robust) {
        for (int v; (v = read_sample_centred(feed)) != SAMPLE_END;) {
            robust_push(loop.receiver, fields, settings.raw_mode, loop.form, loop.out, rx_sample(v));
            if (output_written(loop.watch)) break;
        }
        return feed.pos;
    }
    int level = 0, length = 0;
    while (measure_run(loop.timer, feed, level, length) >= 0) {
        const int ended = collect_run(loop.burst, level, length);
        if (ended) {
            // The burst ended with the run before this one.
            fields.stream_s = stream_seconds(loop.run_end, 1);
            handle_burst(loop.burst, fields, settings.raw_mode, loop.form, loop.out);
        }
        loop.run_end = feed_offset(feed);
        if (ended && output_written(loop.watch)) break;
    }
    return feed.pos;
}

void decode_end(DecoderLoop& loop) {
    set_decoder_feed(&loop.feed);
    if (settings.robust) robust_finish(loop.receiver, loop.fields, settings.raw_mode, loop.form, loop.out);
}
