// bpdec and bpdec16: bi-phase mark bursts at 4800 bits per second.
#include "bpdec/program.h"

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
    {nullptr, "--json", OPTION_SET, &settings.json, 1},
    {nullptr, "--version", OPTION_VERSION, nullptr, 0},
    {"-q", "--quiet", OPTION_SET, &settings.quiet, 1},
    {nullptr, "--pcm", OPTION_PCM, &settings.pcm_rate, 0},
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

int decode_stream(DecoderLoop& loop, InputStream& in, const DecodeTarget& target) {
    ClassedRun& timer = loop.timer;
    FrameFields& fields = loop.fields;
    FILE* const out = target.output;
    run_init(timer, settings.invert, settings.offset);
    burst_init(loop.burst);
    // JSON objects never carry colour sequences.
    const int form = settings.json ? OUTPUT_JSON : settings.color ? OUTPUT_COLOUR : OUTPUT_TEXT;
    if (settings.robust) {
        // Half symbols; -s included, -o and -i have no part in it.
        robust_init(loop.receiver, samples_per_bit / 2.0);
        for (int v; (v = read_sample_centred(in)) != SAMPLE_END;)
            robust_push(loop.receiver, fields, settings.raw_mode, form, out, rx_sample(v));
        robust_finish(loop.receiver, fields, settings.raw_mode, form, out);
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
    while (measure_run(timer, in, level, length) >= 0) {
        if (collect_run(loop.burst, level, length)) {
            // The burst ended with the run before this one.
            fields.stream_s = stream_seconds(in, run_end, 1);
            handle_burst(loop.burst, fields, settings.raw_mode, form, out);
        }
        run_end = input_offset(in);
    }
    return 0;
}
