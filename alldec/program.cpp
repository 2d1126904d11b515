// alldec: every decoder on one stream.  The input is read once; tonedec,
// bpdec, bpdec16, dualdec (choosing its reading line by line) and subfdec
// decode it side by side, and their lines come out whole, tagged with the
// decoder's name (text) or as the decoders' own JSON objects, in the order
// of the input positions where the frames ended.
#include "alldec/program.h"

static const OptionSpec options[] = {
    {"-h", "--help", OPTION_HELP, nullptr, 0},
    {"-r", "--raw", OPTION_SET, &settings.raw_mode, 1,
     "Every decoder prints its raw lines (each decoder's -r) instead of the decoded ones."},
    {"-i", "--invert", OPTION_SET, &settings.invert, 1,
     "Invert the polarity of the input for the decoders that time zero crossings (tone detection does not "
     "depend on it)."},
    {"-s", "--speedup", OPTION_SET, &settings.speedup, 1,
     "Lengthen the expected symbol by 160/147 (48000/44100) in bpdec, bpdec16 and subfdec, for 44.1 kHz "
     "recordings of a transmitter timed for 48 kHz."},
    {nullptr, "--json", OPTION_SET, &settings.json, 1},
    {nullptr, "--version", OPTION_VERSION, nullptr, 0},
    {nullptr, "--pcm", OPTION_PCM, &settings.pcm_rate, 0},
    {nullptr, "--robust", OPTION_SET, &settings.robust, 1,
     "Every decoder decodes with its receiver built for weak, detuned and drifting signals (each decoder's "
     "--robust); JSON objects then also carry snr_db."},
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

// The decoders' settings: alldec's, with dualdec choosing its reading line
// by line (dualdec --auto; -r still wins).
static Settings decoders_settings;

int decode_start(DecoderLoop& loop, const DecodeTarget& target) {
    decoders_settings = settings;
    decoders_settings.auto_reading = 1;
    const UnitSetup setup = {wav_format.sample_rate, wav_format.bits_per_sample, wav_format.channels,
                             &decoders_settings, sizeof decoders_settings, nullptr};
    if (driver_open(loop.driver, setup, target.output, settings.json) != 0) {
        driver_close(loop.driver);
        return -1;
    }
    return 0;
}

size_t decode_block(DecoderLoop& loop, const unsigned char* bytes, size_t n) {
    driver_block(loop.driver, bytes, n);
    return n;
}

void decode_end(DecoderLoop& loop) {
    driver_end(loop.driver);
    driver_close(loop.driver);
}
