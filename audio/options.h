// Command line and program skeleton shared by every decoder.
#pragma once

#include "audio/wav.h"

// Process-wide settings, all zero before the scan.  A program reads only the
// ones its option table sets.
struct Settings {
    int verbose;
    int raw_mode;      // 0, 1 or 2
    int invert;
    int speedup;
    int color;
    int offset;
    int res;
    int variant1;
    int variant2;
    int json;          // --json: JSON Lines on standard output
    int auto_reading;  // dualdec --auto: each line in the reading whose values fit
    int robust;        // --robust: the receiver built for weak real signals
    int pcm;           // --pcm RATE: headerless 16-bit mono samples
    int pcm_rate;      // RATE of --pcm
    int quiet;         // -q, --quiet: no parameter lines
    int iq;            // --iq FORMAT [RATE]: complex samples (IqSampleFormat), 0 without
    int iq_rate;       // RATE of --iq (from the header for a WAV)
    int has_center;    // --center HZ given
    double center_hz;  // HZ of --center: the frequency the band is centred on
    int literal;       // alldec --literal: every decoder's default receiver
    const char* only;  // alldec --only LIST: the decoders to run, or nullptr
    int input_opened;
};

extern Settings settings;

enum OptionAction {
    OPTION_HELP,    // print the usage text, exit 0
    OPTION_SET,     // *target = value
    OPTION_VALUE,   // *target = decimal value of the next argument
    OPTION_VERSION, // print "NAME VERSION" on standard output, exit 0
    OPTION_PCM,     // pcm = 1, pcm_rate = the next argument, a whole number in [PCM_RATE_MIN, PCM_RATE_MAX]
    OPTION_IQ,      // iq = the format named by the next argument, iq_rate = the one after (not for wav)
    OPTION_CENTER,  // center_hz = the frequency of the next argument
    OPTION_TEXT,    // *text_target = the next argument
};

// The sample rates that --pcm takes.
constexpr int PCM_RATE_MIN = 1000;
constexpr int PCM_RATE_MAX = 1000000;

struct OptionSpec {
    const char* short_name;   // nullptr when the option has no short form
    const char* long_name;    // nullptr when the option has no long form
    OptionAction action;
    int* target;
    int value;
    // The option's description for the manual page, one sentence or more,
    // and the name of its value ("N", "RATE") for options that take one.
    // The first sentence, short, is the option's line in the help text.
    // Options shared by every program may leave them out: the shared
    // descriptions (option_help) stand in.
    const char* help = nullptr;
    const char* value_name = nullptr;
    const char** text_target = nullptr;   // OPTION_TEXT
};

// Entries every program's option table holds, in this order where it
// lists them; their descriptions are the shared ones (option_help).
#define COMMON_OUTPUT_OPTIONS                                 \
    {nullptr, "--json", OPTION_SET, &settings.json, 1},       \
    {nullptr, "--version", OPTION_VERSION, nullptr, 0},       \
    {"-q", "--quiet", OPTION_SET, &settings.quiet, 1}
#define COMMON_INPUT_OPTIONS                                  \
    {nullptr, "--pcm", OPTION_PCM, &settings.pcm_rate, 0},    \
    {nullptr, "--iq", OPTION_IQ, &settings.iq, 0},            \
    {nullptr, "--center", OPTION_CENTER, &settings.has_center, 0}

struct ProgramSpec {
    const OptionSpec* options;
    int option_count;
    const char* const* usage;   // the first line holds one %s: the program name
    int usage_lines;
    int variant_rule;           // dualdec: a file needs -1, -2, --auto or -r before it
    int symbol_rate;
    int min_sample_rate;        // lowest sample rate the decoder can work with
    int applies_speedup;        // -s rescales samples_per_bit
    int final_newline;          // one newline on standard output at the end
    const char* name = nullptr; // the program's own name (--version)
    // Rates at which the format cannot be decoded draw a warning after the
    // parameter lines: below warn_below_rate, as long as there are more than
    // warn_above_spb samples per symbol (fewer do not describe a recording
    // of this format at all and are passed on as they stand).
    int warn_below_rate = 0;
    float warn_above_spb = 0.0f;
    // The lowest rate at which --robust decodes the format reliably (0: the
    // program has no --robust).  Without --robust the warning then names
    // it wherever it decodes; with --robust this rate takes the place of
    // warn_below_rate.
    int robust_from_rate = 0;
};

// The project version, from the build (one place: the CMake project).
extern const char* const decoders_version;

// The option's description and value name: its own, else the shared
// description of an option every program has (--help, --json, ...);
// nullptr when there is none.
const char* option_help(const OptionSpec& option);
const char* option_value_name(const OptionSpec& option);

// The program's own name: program.name, else the last path component of
// argv[0].
const char* program_own_name(const ProgramSpec& program, const char* argv0);

// Decimal conversion of an option value: leading white space, an optional
// sign, digits; anything else stops it, no digits give 0.  Values beyond the
// range of int saturate.
int parse_decimal(const char* text);

// A whole decimal number and nothing else: an optional sign and digits,
// within [low, high].  Returns 1 with *value set, else 0.
int parse_whole(const char* text, long long low, long long high, int* value);

// The first sentence of a description: up to its first full stop that
// ends the text or stands before a space.  Returns its length.
size_t first_sentence(const char* text);

void print_usage(const ProgramSpec& program, const char* program_name);

// -h: the usage text, then every option of the table with the first
// sentence of its description and a last line that names the manual page,
// each line beginning with the program's name and a colon.
void print_help(const ProgramSpec& program, const char* program_name);

// Outcome of the option scan.
enum ScanResult { SCAN_RUN, SCAN_EXIT_OK, SCAN_EXIT_FAIL };

// Scans argv into settings.  On SCAN_RUN *file is the opened input, or
// nullptr when standard input is to be read.
ScanResult scan_options(int argc, char** argv, const ProgramSpec& program, FILE** file);

// The start of every main: scan, choose the input, read the WAV header,
// apply the speed-up.  Returns 1 when the decoding loop is to run on `in`; else 0
// with *exit_status set to what main returns.
int program_start(int argc, char** argv, const ProgramSpec& program, InputStream& in, int* exit_status);

// The warning after the parameter lines when the sample rate is too low for
// the program's format (warn_below_rate, warn_above_spb); none otherwise.
void warn_low_rate(const ProgramSpec& program);

// The end of every main: the final newline, closing the input.  Returns the
// exit status: 0, or 255 when standard output could not be written.
int program_finish(const ProgramSpec& program, InputStream& in);
