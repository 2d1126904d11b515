// subfdec: Manchester subframes at 2500 symbols per second.
#include "subfdec/program.h"

// Sets out the command line of the decoder and the three steps that drive it: a start, one call
// per block of input bytes, and an end. The start puts the loop's state in order, and the block
// step then follows one of two paths picked by settings.robust. Without it, runs of equal level go
// to push_run; with it, single samples go to the robust receiver. Either path stops early once
// output has been written and returns the feed's position.
static const OptionSpec options[] = {
    {"-h", "--help", OPTION_HELP, nullptr, 0},
    {"-v", "--verbose", OPTION_SET, &settings.verbose, 1,
     "Print direction, velocities and identifier as well. The direction, the horizontal and vertical velocity "
     "and, once it is known, the transmitter identifier."},
    {"-r", "--raw", OPTION_SET, &settings.raw_mode, 1,
     "Print every frame's blocks instead of the decoded lines. The configuration block and the two data "
     "blocks, in hexadecimal."},
    {"-R", "--RAW", OPTION_SET, &settings.raw_mode, 2,
     "Print the raw subframes whenever a line would be printed. By type, those that arrived since the last "
     "line."},
    {"-i", "--invert", OPTION_SET, &settings.invert, 1},
    {"-s", "--speedup", OPTION_SET, &settings.speedup, 1},
    COMMON_OUTPUT_OPTIONS,
    COMMON_INPUT_OPTIONS,
    {nullptr, "--robust", OPTION_SET, &settings.robust, 1},
};

static const char* const usage[] = {
    "%s [options] audio.wav\n",
    "  options:\n",
    "       -v, --verbose\n",
    "       -r, --raw\n",
    "       -i, --invert\n",
};

const ProgramSpec decoder_program = {
    options, sizeof options / sizeof options[0], usage, sizeof usage / sizeof usage[0],
    /*variant_rule=*/0, /*symbol_rate=*/2500, /*min_sample_rate=*/1,
    /*applies_speedup=*/1, /*final_newline=*/0, /*name=*/"subfdec",
    /*warn_below_rate=*/5500, /*warn_above_spb=*/1.0f,
};

int decode_start(DecoderLoop& loop, const DecodeTarget& target) {
    feed_reset(loop.feed);
    watch_init(loop.watch, target);
    run_init(loop.timer, settings.invert);
    output_init(loop.output, settings.raw_mode, settings.verbose, target.output,
                settings.json ? OUTPUT_JSON : OUTPUT_TEXT);
    capture_init(loop.capture);
    if (settings.robust) robust_init(loop.receiver, samples_per_bit);   // -s included
    // With no frame noted, the first pending frame counts as new whatever frame_end holds.
    loop.frame_noted = 0;
    return 0;
}

size_t decode_block(DecoderLoop& loop, const unsigned char* bytes, size_t n) {
    SampleFeed& feed = loop.feed;
    feed_block(feed, bytes, n);
    set_decoder_feed(&feed);
    watch_start(loop.watch);
    if (settings.robust) {
        for (int v; (v = read_sample_centred(feed)) != SAMPLE_END;) {
            robust_push(loop.receiver, loop.output, rx_sample(v));
            const RobustSubf& r = loop.receiver;
            // A frame stays pending over many samples, so its header end tells whether it was
            // noted already. With a header ending at symbol 32, the frame is decoded at symbol 560
            // and held until 600 at the latest; the position stays that of 560.
            if (r.pending && (!loop.frame_noted || r.pending_end != loop.frame_end)) {
                loop.frame_noted = 1;
                loop.frame_end = r.pending_end;
                loop.frame_position = feed_offset(feed);
            }
            if (output_written(loop.watch)) break;
        }
        return feed.pos;
    }
    int level = 0, length = 0;
    while (measure_run(loop.timer, feed, level, length) == 0) {
        // A zero length is passed on too: it puts an 'x' in the ring, and no header completes
        // until 32 further symbols have replaced it.
        push_run(loop.capture, loop.output, level, length);
        if (output_written(loop.watch)) break;
    }
    return feed.pos;
}

// Every frame of the literal receiver is out when its last run has come;
// the robust one's last frame may still wait for the header behind it.
void decode_end(DecoderLoop& loop) {
    if (settings.robust) robust_finish(loop.receiver, loop.output);
}
