// tonedec: two-tone frames at 2400 bits per second.
#include "audio/options.h"
#include "tonedec/frame.h"
#include "tonedec/tone_detector.h"
#include "tonedec/robust.h"

static const OptionSpec options[] = {
    {"-h", "--help", OPTION_HELP, nullptr, 0},
    {"-v", "--verbose", OPTION_SET, &settings.verbose, 1,
     "Accepted; has no effect in this program."},
    {"-r", "--raw", OPTION_SET, &settings.raw_mode, 1,
     "Print a raw line for every completed frame instead of the decoded lines: its symbols as sent and its "
     "bytes in hexadecimal, whether its checksum matches or not."},
    {"-R", "--RAW", OPTION_SET, &settings.raw_mode, 2,
     "The same as -r."},
    {"-i", "--invert", OPTION_SET, &settings.invert, 1,
     "Accepted; has no effect (tone detection does not depend on the polarity)."},
    {"-s", "--speedup", OPTION_SET, &settings.speedup, 1,
     "Accepted; has no effect in this program."},
    {nullptr, "--json", OPTION_SET, &settings.json, 1},
    {nullptr, "--version", OPTION_VERSION, nullptr, 0},
    {nullptr, "--robust", OPTION_SET, &settings.robust, 1,
     "Decode with the receiver built for weak, detuned and drifting signals: a correlator per tone over each "
     "bit and a bit clock recovered from the signal, at any sample rate. A fix is printed only when all its "
     "records arrived since the previous one; JSON objects also carry snr_db."},
    {nullptr, "--pcm", OPTION_PCM, &settings.pcm_rate, 0},
};

static const char* const usage[] = {
    "%s [options] audio.wav\n",
    "  options:\n",
    "       -r, --raw\n",
};

static const ProgramSpec program = {
    options, sizeof options / sizeof options[0], usage, sizeof usage / sizeof usage[0],
    /*variant_rule=*/0, /*symbol_rate=*/2400, /*min_sample_rate=*/4800,
    /*applies_speedup=*/0, /*final_newline=*/1, /*name=*/"tonedec",
    /*warn_below_rate=*/9600, /*warn_above_spb=*/2.0f,
};

static InputStream input;
static ToneDetector detector;
static FrameAssembler frames;
static RobustFrames robust;

int main(int argc, char** argv) {
    int status = 0;
    if (!program_start(argc, argv, program, input, &status)) return status;
    frame_init(frames, settings.raw_mode, stdout, settings.json ? OUTPUT_JSON : OUTPUT_TEXT);
    if (settings.robust) {
        frames.robust = 1;
        robust_init(robust, wav_format);
        run_robust(robust, frames, input);
    } else {
        detector_init(detector, wav_format, samples_per_bit);
        run_detector(detector, frames, input);
    }
    return program_finish(program, input);
}
