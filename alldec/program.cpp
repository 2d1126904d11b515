// alldec: every decoder on one stream, as a receiver's user runs it.  The
// input is read once; tonedec, bpdec, bpdec16, dualdec (choosing its
// reading line by line) and subfdec decode it side by side, each with its
// receiver built for weak real signals unless --literal asks for the
// exact default ones, and their lines come out whole, tagged with the
// decoder's name (text) or as the decoders' own JSON objects, in the order
// of the input positions where the frames ended.
#include "alldec/program.h"

#include <cstring>

#include "alldec/band.h"

static const OptionSpec options[] = {
    {"-h", "--help", OPTION_HELP, nullptr, 0},
    {"-v", "--verbose", OPTION_SET, &settings.verbose, 1,
     "subfdec prints direction, velocities and identifier too. The direction, the horizontal and vertical "
     "velocity and, once it is known, the transmitter identifier (subfdec's -v)."},
    {"-r", "--raw", OPTION_SET, &settings.raw_mode, 1,
     "Every decoder prints its raw lines instead. Each decoder's -r, in place of the decoded lines."},
    {"-i", "--invert", OPTION_SET, &settings.invert, 1,
     "Invert the polarity of the input. For the decoders that time zero crossings (tone detection does not "
     "depend on it); only --literal needs it: the receivers built for real signals take either polarity."},
    {"-s", "--speedup", OPTION_SET, &settings.speedup, 1,
     "Time a 44.1 kHz recording as a 48 kHz one. The expected symbol is lengthened by 160/147 (48000/44100) in "
     "bpdec, bpdec16 and subfdec, for 44.1 kHz recordings of a transmitter timed for 48 kHz."},
    COMMON_OUTPUT_OPTIONS,
    COMMON_INPUT_OPTIONS,
    {nullptr, "--max-channels", OPTION_VALUE, &band_settings.max_channels, 0,
     "With --iq: at most N channels at once (16). From 1 to 64; when there are more transmitters, the "
     "strongest have the channels.",
     "N"},
    {nullptr, "--close-after", OPTION_VALUE, &band_settings.close_after_s, 0,
     "With --iq: a channel lasts SECONDS past its carrier (60). Then its decoders write what they "
     "hold; the transmitter gets a new channel when it comes back.",
     "SECONDS"},
    {nullptr, "--literal", OPTION_SET, &settings.literal, 1,
     "Every decoder decodes with its default receiver. Exact to its format: each decoder's lines are those its "
     "own program prints without --robust (dualdec's with --auto)."},
    {nullptr, "--robust", OPTION_SET, &settings.literal, 0,
     "Every decoder uses its robust receiver (the default). Each decoder's --robust, for weak, detuned and "
     "drifting signals; JSON objects then also carry snr_db."},
    {nullptr, "--only", OPTION_TEXT, nullptr, 0,
     "Run only the decoders named in LIST. The names are separated by commas (tonedec, bpdec, bpdec16, "
     "dualdec, subfdec), as in --only subfdec,dualdec.",
     "LIST", &settings.only},
};

static const char* const usage[] = {
    "%s [options] audio.wav\n",
    "  every decoder on one recording: tonedec, bpdec, bpdec16, dualdec, subfdec\n",
    "  options:\n",
    "       -v, --verbose\n",
    "       -r, --raw\n",
    "       -i, --invert\n",
    "       -s, --speedup\n",
    "       --json\n",
    "       --pcm RATE\n",
    "       --literal\n",
    "       --only LIST\n",
};

// The parameter lines show the samples per symbol at 2400 symbols per
// second (tonedec and dualdec); every decoder works with its own.
const ProgramSpec decoder_program = {
    options, sizeof options / sizeof options[0], usage, sizeof usage / sizeof usage[0],
    /*variant_rule=*/0, /*symbol_rate=*/2400, /*min_sample_rate=*/1,
    /*applies_speedup=*/0, /*final_newline=*/0, /*name=*/"alldec",
};

// The decoders' settings: alldec's, with dualdec choosing its reading line
// by line (dualdec --auto; -r still wins), and each decoder's receiver
// built for real signals unless --literal is given.
static Settings decoders_settings;

// The decoders named in settings.only (all without --only): 0, or -1 with
// the reason on standard error.
static int choose_decoders(int* chosen) {
    for (int i = 0; i < UNIT_COUNT; ++i) chosen[i] = settings.only == nullptr;
    if (settings.only == nullptr) return 0;
    int any = 0;
    for (const char* p = settings.only;;) {
        const char* comma = std::strchr(p, ',');
        const size_t len = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        const int i = unit_index(p, len);
        if (i < 0) {
            std::fprintf(stderr, "alldec: --only: no decoder is called \"%.*s\"; the decoders are %s\n",
                         static_cast<int>(len), p, unit_names());
            return -1;
        }
        chosen[i] = 1;
        any = 1;
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return any ? 0 : -1;
}

int decoders_setup(int sample_rate, int bits, int channels, UnitSetup& setup, int* chosen) {
    if (choose_decoders(chosen) != 0) return -1;
    decoders_settings = settings;
    decoders_settings.auto_reading = 1;
    decoders_settings.robust = !settings.literal;
    decoders_settings.only = nullptr;
    setup = UnitSetup{sample_rate, bits, channels, &decoders_settings, sizeof decoders_settings, nullptr};
    return 0;
}

int decode_start(DecoderLoop& loop, const DecodeTarget& target) {
    int chosen[UNIT_COUNT];
    UnitSetup setup;
    if (decoders_setup(wav_format.sample_rate, wav_format.bits_per_sample, wav_format.channels, setup, chosen) != 0)
        return -1;
    if (driver_open(loop.driver, setup, chosen, target.output, settings.json) != 0) {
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
