// alldec: every decoder on one stream.  The input is read once; tonedec,
// bpdec, bpdec16, dualdec (choosing its reading line by line) and subfdec
// decode it side by side, and their lines come out whole, tagged with the
// decoder's name (text) or as the decoders' own JSON objects, in the order
// of the input positions where the frames ended.
#include "alldec/program.h"

#include <cstring>

static const OptionSpec options[] = {
    {"-h", "--help", OPTION_HELP, nullptr, 0},
    {"-r", "--raw", OPTION_SET, &settings.raw_mode, 1,
     "Every decoder prints its raw lines instead. Each decoder's -r, in place of the decoded lines."},
    {"-i", "--invert", OPTION_SET, &settings.invert, 1,
     "Invert the polarity of the input. For the decoders that time zero crossings (tone detection does not "
     "depend on it)."},
    {"-s", "--speedup", OPTION_SET, &settings.speedup, 1,
     "Time a 44.1 kHz recording as a 48 kHz one. The expected symbol is lengthened by 160/147 (48000/44100) in "
     "bpdec, bpdec16 and subfdec, for 44.1 kHz recordings of a transmitter timed for 48 kHz."},
    {nullptr, "--json", OPTION_SET, &settings.json, 1},
    {nullptr, "--version", OPTION_VERSION, nullptr, 0},
    {"-q", "--quiet", OPTION_SET, &settings.quiet, 1},
    {nullptr, "--pcm", OPTION_PCM, &settings.pcm_rate, 0},
    {nullptr, "--robust", OPTION_SET, &settings.robust, 1,
     "Every decoder decodes with its robust receiver. Each decoder's --robust, for weak, detuned and drifting "
     "signals; JSON objects then also carry snr_db."},
};

static const char* const usage[] = {
    "%s [options] audio.wav\n",
    "  every decoder on one recording: tonedec, bpdec, bpdec16, dualdec, subfdec\n",
    "  options:\n",
    "       -r, --raw\n",
    "       -i, --invert\n",
    "       -s, --speedup\n",
    "       --json\n",
    "       --pcm RATE\n",
    "       --robust\n",
};

// The parameter lines show the samples per symbol at 2400 symbols per
// second (tonedec and dualdec); every decoder works with its own.
const ProgramSpec decoder_program = {
    options, sizeof options / sizeof options[0], usage, sizeof usage / sizeof usage[0],
    /*variant_rule=*/0, /*symbol_rate=*/2400, /*min_sample_rate=*/1,
    /*applies_speedup=*/0, /*final_newline=*/0, /*name=*/"alldec",
};

// Up to n bytes of the input: what it holds now, waiting only for the first
// byte, so that live audio is decoded as it arrives; 0 at its end.  Where
// the blocks end does not change the output: lines are ordered by where
// their frames ended.
static size_t read_block(InputStream& in, unsigned char* dst, size_t n) {
    size_t held = 0;
    const unsigned char* bytes = input_held(in, &held);
    if (held == 0) {
        if (input_refill(in) == 0) return 0;
        bytes = input_held(in, &held);
    }
    const size_t take = held < n ? held : n;
    std::memcpy(dst, bytes, take);
    input_consume(in, take);
    return take;
}

// The decoders' settings: alldec's, with dualdec choosing its reading line
// by line (dualdec --auto; -r still wins).
static Settings decoders_settings;

int decode_stream(DecoderLoop& loop, InputStream& in, const DecodeTarget& target) {
    Lanes& lanes = loop.lanes;
    decoders_settings = settings;
    decoders_settings.auto_reading = 1;
    const UnitSetup setup = {wav_format.sample_rate, wav_format.bits_per_sample, wav_format.channels,
                             &decoders_settings, sizeof decoders_settings, nullptr, nullptr, nullptr, nullptr};
    if (lanes_open(lanes, setup, target.output, settings.json) != 0) {
        std::fprintf(stderr, "alldec: the decoders' streams cannot be opened\n");
        lanes_close(lanes);
        std::fclose(in.file);
        return -1;
    }
    const long long tenth = static_cast<long long>(wav_format.sample_rate) * wav_format.channels *
                            (wav_format.bits_per_sample / 8) / 10;
    const size_t block = tenth < static_cast<long long>(LANE_BLOCK_MIN) ? LANE_BLOCK_MIN
                         : tenth > static_cast<long long>(LANE_BLOCK) ? LANE_BLOCK
                                                                      : static_cast<size_t>(tenth);
    do {
        lanes.block_len = read_block(in, lanes.block, block);
        lanes.input_ended = lanes.block_len == 0;
        lanes_run_block(lanes);
    } while (!lanes.input_ended);
    if (lanes_close(lanes) != 0) {
        std::fprintf(stderr, "alldec: a decoder could not start\n");
        std::fclose(in.file);
        return -1;
    }
    return 0;
}
