// tonedec: two-tone frames at 2400 bits per second.
#include "tonedec/program.h"

#include "audio/iq_input.h"

// Connects the two receivers to the program driver: the option table writes into settings,
// decode_start sets up one receiver according to settings.robust, and decode_block and decode_end
// read the same flag again. The flag must therefore not change after decode_start, or a receiver
// that was never set up would run. Both receivers hand their bits to the one FrameAssembler in the
// loop.
static const OptionSpec options[] = {
    {"-h", "--help", OPTION_HELP, nullptr, 0},
    {"-v", "--verbose", OPTION_SET, &settings.verbose, 1,
     "Accepted; has no effect in this program."},
    {"-r", "--raw", OPTION_SET, &settings.raw_mode, 1,
     "Print raw frames instead of the decoded lines. Every completed frame gives a line of its symbols as sent "
     "and its bytes in hexadecimal, whether its checksum matches or not."},
    {"-R", "--RAW", OPTION_SET, &settings.raw_mode, 2,
     "The same as -r."},
    {"-i", "--invert", OPTION_SET, &settings.invert, 1,
     "Accepted; has no effect. Tone detection does not depend on the polarity."},
    {"-s", "--speedup", OPTION_SET, &settings.speedup, 1,
     "Accepted; has no effect in this program."},
    COMMON_OUTPUT_OPTIONS,
    {nullptr, "--robust", OPTION_SET, &settings.robust, 1,
     "Decode weak, detuned and drifting signals, at any rate. The receiver built for them has a correlator per "
     "tone over each bit and a bit clock recovered from the signal, and decodes from 11025 samples per second "
     "up. A fix is printed only when all its records arrived since the previous one; JSON objects also carry "
     "snr_db."},
    COMMON_INPUT_OPTIONS,
};

static const char* const usage[] = {
    "%s [options] audio.wav\n",
    "  options:\n",
    "       -r, --raw\n",
};

// The initialisers are positional and the names beside them are only comments, so their order must
// follow ProgramSpec. The two table lengths come from sizeof and follow any added entry.
const ProgramSpec decoder_program = {
    options, sizeof options / sizeof options[0], usage, sizeof usage / sizeof usage[0],
    /*variant_rule=*/0, /*symbol_rate=*/2400, /*min_sample_rate=*/4800,
    /*applies_speedup=*/0, /*final_newline=*/1, /*name=*/"tonedec",
    /*warn_below_rate=*/31500, /*warn_above_spb=*/2.0f, /*robust_from_rate=*/11025,
};

int decode_start(DecoderLoop& loop, const DecodeTarget& target) {
    feed_reset(loop.feed);
    watch_init(loop.watch, target);
    FrameAssembler& frames = loop.frames;
    frame_init(frames, settings.raw_mode, target.output, settings.json ? OUTPUT_JSON : OUTPUT_TEXT);
    if (settings.robust) {
        // Set separately because frame_init has no parameter for it.
        frames.robust = 1;
        // A nonzero last argument makes robust_init prepare the symbol receiver for bit levels in
        // place of the tone receiver.
        robust_init(loop.robust, wav_format, iq_gives_symbols());
    } else {
        detector_init(loop.detector, wav_format, samples_per_bit);
    }
    return 0;
}

size_t decode_block(DecoderLoop& loop, const unsigned char* bytes, size_t n) {
    SampleFeed& feed = loop.feed;
    feed_block(feed, bytes, n);
    set_decoder_feed(&feed);
    watch_start(loop.watch);
    if (settings.robust)
        run_robust(loop.robust, loop.frames, feed, loop.watch);
    else
        run_detector(loop.detector, loop.frames, feed, loop.watch);
    // The position can fall short of the block's end: run_robust leaves its loop early when a line
    // was written and the watch asks to stop.
    return feed.pos;
}

void decode_end(DecoderLoop& loop) {
    set_decoder_feed(&loop.feed);
    // The tone receiver still holds bits when the input ends, and these can complete a last frame.
    if (settings.robust) robust_end(loop.robust, loop.frames);
}
