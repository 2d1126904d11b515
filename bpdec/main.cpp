// bpdec and bpdec16: bi-phase mark bursts at 4800 bits per second.
#include "audio/options.h"
#include "audio/zero_crossing.h"
#include "bpdec/biphase.h"

static const OptionSpec options[] = {
    {"-h", "--help", OPTION_HELP, nullptr, 0},
    {"-v", "--verbose", OPTION_SET, &settings.verbose, 1},
    {"-r", "--raw", OPTION_SET, &settings.raw_mode, 1},
    {"-i", "--invert", OPTION_SET, &settings.invert, 1},
    {"-s", "--speedup", OPTION_SET, &settings.speedup, 1},
    {"-c", "--color", OPTION_SET, &settings.color, 1},
    {"-o", "--offset", OPTION_VALUE, &settings.offset, 0},
    {nullptr, "--json", OPTION_SET, &settings.json, 1},
};

static const char* const usage[] = {
    "%s [options] audio.wav\n",
    "  options:\n",
    "       -r, --raw\n",
    "       -c, --color\n",
};

static const ProgramSpec program = {
    options, sizeof options / sizeof options[0], usage, sizeof usage / sizeof usage[0],
    /*variant_rule=*/0, /*symbol_rate=*/4800, /*min_sample_rate=*/1,
    /*applies_speedup=*/1, /*final_newline=*/1,
};

static InputStream input;
static ClassedRun timer;
static BurstState burst;
static FrameFields fields;

int main(int argc, char** argv) {
    int status = 0;
    if (!program_start(argc, argv, program, input, &status)) return status;
    run_init(timer, settings.invert, settings.offset);
    burst_init(burst);
    // JSON objects never carry colour sequences.
    const int form = settings.json ? OUTPUT_JSON : settings.color ? OUTPUT_COLOUR : OUTPUT_PLAIN;
    int level = 0, length = 0;
    while (measure_run(timer, input, level, length) == 0) {
        if (collect_run(burst, level, length)) handle_burst(burst, fields, settings.raw_mode, form, stdout);
    }
    return program_finish(program, input);
}
