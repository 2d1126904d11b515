// Option scan, usage text and the start and end shared by every main.
#include "audio/options.h"

#include "audio/iq_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <initializer_list>

// Turns a program's command line into the global settings and an opened input stream, and closes
// both ends again when decoding is over. program_start resets the shared state, lets scan_options
// walk argv against the program's option table, checks combinations of options, catches the stop
// signals and has the input accepted as I/Q, raw PCM or WAV. The caller runs its decoding loop
// only when program_start returns 1, then calls program_finish, whose result is the exit status.
// The help functions read the same option table as the scan, falling back on shared descriptions.
// Settings, message_name and the stop signal are process-wide, so one program runs at a time.
Settings settings = {};

// Standard output is line-buffered into this: every finished line leaves at
// once, also when standard output is a pipe or a file.
static char stdout_buffer[8192];

// Never fails: text without leading digits gives 0, and trailing text is ignored, so "-12abc"
// gives -12 and "abc" gives 0. Callers that must tell a bad value from a real 0 use parse_whole.
int parse_decimal(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long long magnitude = 0;
    while (*p >= '0' && *p <= '9') {
        // Once the magnitude is past 2^32 further digits are skipped but not added, which keeps
        // long long from overflowing. "99999999999" stops growing at 9999999999, still beyond
        // INT_MAX, so the clamp below gives 2147483647.
        if (magnitude <= 1LL << 32) magnitude = magnitude * 10 + (*p - '0');
        ++p;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Stricter than parse_decimal: leading white space, an empty text, a lone sign or trailing
// characters all give 0, and *value is then left as it was. The result is cast to int, so low and
// high must themselves lie within the range of int.
int parse_whole(const char* text, long long low, long long high, int* value) {
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (*p < '0' || *p > '9') return 0;
    long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Checked after each digit, so the product above starts from at most 2^40 and cannot
        // overflow however long the text is.
        if (magnitude > 1LL << 40) return 0;
    }
    if (*p != '\0') return 0;
    const long long v = negative ? -magnitude : magnitude;
    if (v < low || v > high) return 0;
    *value = static_cast<int>(v);
    return 1;
}

size_t first_sentence(const char* text) {
    // A full stop inside a number does not count: "Time a 44.1 kHz recording as a 48 kHz one. The
    // ..." gives 42, the stop after "one" included. An abbreviation such as "e.g." before a space
    // would end the sentence early, so keep those out of the first sentence of a help text.
    for (const char* p = text; *p; ++p)
        if (*p == '.' && (p[1] == '\0' || p[1] == ' ')) return static_cast<size_t>(p + 1 - text);
    return strlen(text);
}

void print_usage(const ProgramSpec& program, const char* program_name) {
    // Only the first line goes through fprintf as a format, with program_name for its one %s. The
    // others are written as they are, so a percent sign in them needs no doubling. No newline is
    // added: each usage line must bring its own.
    for (int i = 0; i < program.usage_lines; ++i) {
        if (i == 0)
            fprintf(stderr, program.usage[0], program_name);
        else
            fputs(program.usage[i], stderr);
    }
}

#ifndef DECODERS_VERSION
#error "DECODERS_VERSION must be set by the build (the CMake project version)"
#endif
// A const at namespace scope is local to its file by default; the extern declaration in the header
// is what makes this one visible to the other files.
const char* const decoders_version = DECODERS_VERSION;

namespace {

// Descriptions of the options that every program has, or most have with
// the same meaning; a program's own table entry may override them.
struct SharedOption {
    // The key of the lookup, compared whole and including the dashes.
    const char* long_name;
    // Printed after the option's names in the help text; nullptr for an option that takes no
    // value.
    const char* value_name;
    // print_help shows just the first sentence, so that sentence has to make sense alone.
    const char* help;
};

// Found by long name, so the order of the entries has no effect. An option whose table entry has
// only a short form cannot get its description from here.
const SharedOption shared_options[] = {
    {"--help", nullptr,
     "Print this help and exit. The usage text and every option go to standard error, with status 0; nothing is "
     "read."},
    {"--version", nullptr,
     "Print the program's name and version and exit. They go to standard output, with status 0; nothing is "
     "read."},
    {"--quiet", nullptr,
     "Leave out the four parameter lines. Every other line on standard error stays (failures, warnings and why), "
     "so that a script need not hide standard error."},
    {"--json", nullptr,
     "Write JSON Lines instead of text. One compact object per result, described under JSON OUTPUT, and nothing "
     "else on standard output (no final empty line)."},
    {"--invert", nullptr,
     "Invert the polarity of the input. For receivers that deliver the audio upside down."},
    {"--speedup", nullptr,
     "Time a 44.1 kHz recording as a 48 kHz one. The expected symbol is lengthened by 160/147 (48000/44100), for "
     "44.1 kHz recordings of a transmitter timed for 48 kHz."},
    {"--pcm", "RATE",
     "Read headerless samples at RATE per second. The input is a stream of signed 16-bit little-endian mono "
     "samples, as a software receiver writes it, and RATE a whole number from 1000 to 1000000: no WAV header is "
     "read, the parameter lines are written as for a WAV header of that format, and the samples decode exactly "
     "as they would in a WAV file."},
    {"--iq", "FORMAT RATE",
     "Read complex samples from a software receiver. The input is complex baseband, interleaved I and Q: "
     "FORMAT is cu8 (unsigned 8-bit), cs8 (signed 8-bit), cs16 (signed 16-bit little-endian) or cf32 (32-bit "
     "float), at RATE complex "
     "samples per second (24000 to 10000000); or wav, a two-channel WAV of I and Q whose header gives the rate "
     "(then no RATE follows). The program finds the transmitter anywhere in the band, follows its drift, "
     "filters its channel and demodulates it (with --robust by a detector matched to the format's "
     "frequency-shift keying where the format allows); the parameter lines and the decoding are those of the "
     "48000 Hz audio this makes. JSON objects also carry carrier_hz, the transmitter's frequency."},
    {"--center", "HZ",
     "The frequency the band of --iq is centred on. HZ is the receiver's tuning, so that carrier_hz is the "
     "transmitter's absolute frequency; without it carrier_hz is the offset from the centre."},
    {"--robust", nullptr,
     "Decode weak, detuned and drifting signals. The opt-in receiver takes the place of the exact default "
     "decoding; JSON objects then also carry snr_db, the signal-to-noise ratio in dB with one decimal."},
};

// The null test comes first because strcmp must not be given a null pointer.
const SharedOption* shared_option(const OptionSpec& option) {
    if (option.long_name == nullptr) return nullptr;
    for (const SharedOption& s : shared_options)
        if (strcmp(s.long_name, option.long_name) == 0) return &s;
    return nullptr;
}

}  // namespace

// Help and value name fall back separately, so a program can reword one and keep the shared form
// of the other. Only nullptr falls back: an empty string in the table counts as the program's own
// text.
const char* option_help(const OptionSpec& option) {
    if (option.help != nullptr) return option.help;
    const SharedOption* s = shared_option(option);
    return s != nullptr ? s->help : nullptr;
}

const char* option_value_name(const OptionSpec& option) {
    if (option.value_name != nullptr) return option.value_name;
    const SharedOption* s = shared_option(option);
    return s != nullptr ? s->value_name : nullptr;
}

// "/usr/bin/dualdec" gives "dualdec", and a name without a slash is returned whole. The result
// points into program.name or argv0, so it is not to be freed and lasts as long as they do. It is
// never null: without either name it is an empty string.
const char* program_own_name(const ProgramSpec& program, const char* argv0) {
    if (program.name != nullptr) return program.name;
    const char* slash = argv0 != nullptr ? strrchr(argv0, '/') : nullptr;
    return slash != nullptr ? slash + 1 : argv0 != nullptr ? argv0 : "";
}

// "-o, --offset N", or "    --json" for an option without a short form.
static void option_names(const OptionSpec& option, char* buf, size_t size) {
    const char* value = option_value_name(option);
    // The four spaces stand where "-q, " would, so long names line up in one column: "-q, --quiet"
    // above "    --json". The comma appears only when both forms exist. Text that does not fit in
    // size is cut, still with its terminating zero.
    snprintf(buf, size, "%s%s%s%s%s", option.short_name != nullptr ? option.short_name : "    ",
             option.short_name != nullptr && option.long_name != nullptr ? ", " : "",
             option.long_name != nullptr ? option.long_name : "", value != nullptr ? " " : "",
             value != nullptr ? value : "");
}

void print_help(const ProgramSpec& program, const char* program_name) {
    print_usage(program, program_name);
    const char* name = program_own_name(program, program_name);
    int width = 0;
    char names[96];
    // A first pass over the table finds the widest name column, the second prints with it. "
    // --pcm RATE" takes 14 characters and "    --iq FORMAT RATE" 20, so with both in the table the
    // first is padded by 6.
    for (int k = 0; k < program.option_count; ++k) {
        option_names(program.options[k], names, sizeof names);
        const int n = static_cast<int>(strlen(names));
        if (n > width) width = n;
    }
    for (int k = 0; k < program.option_count; ++k) {
        const OptionSpec& option = program.options[k];
        option_names(option, names, sizeof names);
        const char* help = option_help(option);
        // first_sentence reads through the pointer, so an option without any description needs an
        // empty string here.
        if (help == nullptr) help = "";
        // The star widths take two int arguments each ahead of their strings: the column width
        // pads the names, and the sentence length cuts the help text without copying it.
        fprintf(stderr, "%s:   %-*s  %.*s\n", name, width, names, static_cast<int>(first_sentence(help)), help);
    }
    fprintf(stderr, "%s: every option in full, the input and the output: man %s\n", name, name);
}

static bool matches(const char* name, const char* arg) {
    // A null name means the option lacks that form, and nothing on the command line matches it.
    return name != nullptr && strcmp(name, arg) == 0;
}

// The value argument of the latest OPTION_VALUE option and how it was
// written, for the warning about a value that is not a whole number.
static const char* value_option_arg = nullptr;
// Both pointers refer to argv itself. Null here means that no such option has taken a value, which
// is how warn_value_read knows it has nothing to check.
static const char* value_text = nullptr;

// Whole arguments are compared, so joined short options or "--pcm=48000" match nothing and
// scan_options goes on to treat them as a file name. When two entries share a name, the earlier
// one wins.
static const OptionSpec* find_option(const ProgramSpec& program, const char* arg) {
    for (int k = 0; k < program.option_count; ++k)
        if (matches(program.options[k].short_name, arg) || matches(program.options[k].long_name, arg))
            return &program.options[k];
    return nullptr;
}

// After the open message: why the file could not be opened, and what an
// argument that looks like an option is.
static void explain_open_failure(const char* arg, int error) {
    // The error number comes in as a parameter because the caller has already printed a line, and
    // that may have changed errno.
    if (arg[0] == '\0')
        fprintf(stderr, "%s: an empty argument is no file name\n", message_name);
    else
        fprintf(stderr, "%s: cannot open %s: %s\n", message_name, arg, strerror(error));
    if (strcmp(arg, "-") == 0)
        fprintf(stderr, "%s: - is no option and does not stand for standard input: without a file name %s reads "
                        "standard input\n",
                message_name, message_name);
    else if (arg[0] == '-')
        fprintf(stderr, "%s: %s is not an option of %s, so it was taken as a file name; %s -h lists the options\n",
                message_name, arg, message_name, message_name);
}

// Relies on program_start having zeroed settings. Options take effect from left to right, so what
// came before a failure or a help request is already stored. When the arguments run out without a
// file name, the result is SCAN_RUN with *file still null.
ScanResult scan_options(int argc, char** argv, const ProgramSpec& program, FILE** file) {
    *file = nullptr;
    value_option_arg = nullptr;
    value_text = nullptr;
    const char* program_name = argc > 0 ? argv[0] : "";
    int i = 1;
    // Opening a file ends the scan, so whatever follows the file name is not looked at: options
    // have to come before it.
    while (i < argc && !settings.input_opened) {
        const char* arg = argv[i];
        const OptionSpec* found = find_option(program, arg);
        if (found != nullptr) {
            switch (found->action) {
            case OPTION_HELP:
                print_help(program, program_name);
                return SCAN_EXIT_OK;
            case OPTION_VERSION:
                printf("%s %s\n", program_own_name(program, program_name), decoders_version);
                return SCAN_EXIT_OK;
            case OPTION_SET:
                *found->target = found->value;
                break;
            case OPTION_VALUE:
                if (i + 1 >= argc) return SCAN_RUN;   // a trailing -o keeps the value
                *found->target = parse_decimal(argv[i + 1]);
                // The next argument is used as the value whatever it looks like, even another
                // option. The pair is remembered so that warn_value_read can judge it after the
                // input has been accepted.
                value_option_arg = arg;
                value_text = argv[i + 1];
                ++i;
                break;
            // Takes one or two further arguments, moving i onto each; the step at the end of the
            // loop then leaves the last one. For "--iq cu8 250000 file", i goes from 1 to 3 here
            // and to 4, the file, there.
            case OPTION_IQ: {
                if (i + 1 >= argc) {
                    fprintf(stderr, "%s: --iq needs a sample format: cu8, cs8, cs16, cf32 or wav\n", message_name);
                    return SCAN_EXIT_FAIL;
                }
                const char* name = argv[++i];
                settings.iq = iq_format_from_name(name);
                if (settings.iq == IQ_NONE) {
                    fprintf(stderr, "%s: --iq: unknown sample format '%s': cu8, cs8, cs16, cf32 or wav\n",
                            message_name, name);
                    return SCAN_EXIT_FAIL;
                }
                // A WAV header gives the rate itself, so the argument after "wav" is left for the
                // scan to read as an option or file name.
                if (settings.iq == IQ_WAV) break;
                if (i + 1 >= argc) {
                    fprintf(stderr, "%s: --iq %s needs the sample rate, e.g. --iq %s 250000\n", message_name, name,
                            name);
                    return SCAN_EXIT_FAIL;
                }
                settings.iq_rate = iq_parse_rate(argv[++i]);
                if (settings.iq_rate < 0) {
                    fprintf(stderr, "%s: --iq: the sample rate '%s' is no whole number from %d to %d\n",
                            message_name, argv[i], IQ_MIN_RATE, IQ_MAX_RATE);
                    return SCAN_EXIT_FAIL;
                }
                break;
            }
            case OPTION_CENTER:
                // The bounds test must stay on the left: it keeps argv[i + 1] from being parsed
                // when it does not exist. Note that iq_parse_center reports success with 0,
                // whereas parse_whole reports it with 1.
                if (i + 1 >= argc || iq_parse_center(argv[i + 1], &settings.center_hz) != 0) {
                    fprintf(stderr, "%s: --center needs a frequency in Hz, e.g. --center 403000000\n",
                            message_name);
                    return SCAN_EXIT_FAIL;
                }
                settings.has_center = 1;
                ++i;
                break;
            case OPTION_PCM:
                if (i + 1 >= argc) {
                    fprintf(stderr, "%s: %s needs the sample rate, e.g. %s 48000\n", message_name, arg, arg);
                    return SCAN_EXIT_FAIL;
                }
                // The rate goes straight into settings.pcm_rate, not through the table's target,
                // and the pcm flag is set only once the rate has passed.
                if (!parse_whole(argv[i + 1], PCM_RATE_MIN, PCM_RATE_MAX, &settings.pcm_rate)) {
                    fprintf(stderr,
                            "%s: %s takes a whole number of samples per second from %d to %d, such as 48000, "
                            "not '%s'\n",
                            message_name, arg, PCM_RATE_MIN, PCM_RATE_MAX, argv[i + 1]);
                    return SCAN_EXIT_FAIL;
                }
                settings.pcm = 1;
                ++i;
                break;
            case OPTION_TEXT:
                if (i + 1 >= argc) {
                    fprintf(stderr, "%s: %s needs a value (%s)\n", message_name, arg,
                            found->value_name != nullptr ? found->value_name : "one argument");
                    return SCAN_EXIT_FAIL;
                }
                *found->text_target = argv[i + 1];
                ++i;
                break;
            }
            // Steps past the option, or past the last argument it took, since the cases above
            // leave i there.
            ++i;
            continue;
        }
        // Reached only when an argument is no option and is about to be opened, so the reading
        // options must precede the file name. Input from standard input does not pass here.
        // Choosing both -1 and -2 is refused even with -r, while -r alone satisfies the second
        // test.
        if (program.variant_rule) {
            if (settings.variant1 && settings.variant2) {
                print_usage(program, program_name);
                fprintf(stderr, "%s: -1 and -2 exclude each other: choose one reading, or --auto\n", message_name);
                return SCAN_EXIT_OK;
            }
            if (!settings.raw_mode && !settings.variant1 && !settings.variant2 && !settings.auto_reading) {
                print_usage(program, program_name);
                fprintf(stderr,
                        "%s: nothing was decoded: a reading must come before the file name: -1, -2 or --auto "
                        "(or -r for raw frames)\n",
                        message_name);
                return SCAN_EXIT_OK;
            }
        }
        FILE* f = fopen(arg, "rb");
        if (f == nullptr) {
            // Saved before anything is printed, because fprintf may overwrite errno.
            const int error = errno;
            fprintf(stderr, "%s konnte nicht geoeffnet werden\n", arg);
            explain_open_failure(arg, error);
            return SCAN_EXIT_FAIL;
        }
        struct stat st;
        // Opening a directory for reading succeeds on POSIX systems and only the reads fail, so it
        // is caught here with a clear message. If fstat itself fails, the file is used as it is.
        if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
            fprintf(stderr, "%s: %s is a directory, not a recording\n", message_name, arg);
            fclose(f);
            return SCAN_EXIT_FAIL;
        }
        *file = f;
        settings.input_opened = 1;
    }
    return SCAN_RUN;
}

// Only stores the number, since little else is allowed inside a signal handler. A second signal
// replaces the first.
static void on_stop_signal(int sig) { input_stop_signal = sig; }

// SIGINT, SIGTERM and SIGHUP end the input: the loop finishes as at the end
// of the stream, and program_finish then ends the program by the signal.
// No SA_RESTART, so a read that waits for input returns when one comes.
// A signal that was ignored when the program started stays ignored.
static void catch_stop_signals() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        // This is what keeps a program started under nohup running after its terminal closes:
        // SIGHUP is already ignored then and gets no handler.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(sig, &sa, nullptr);
    }
}

// After a stop signal: its default action, so that the caller sees the
// program ended by it.  Returns only when no signal came.
static void end_by_stop_signal() {
    const int sig = input_stop_signal;
    if (sig == 0) return;
    // The handler has to go first, or raise would merely store the number again and the program
    // would carry on. With the default action a shell sees, for SIGINT, status 130 (128 + 2).
    signal(sig, SIG_DFL);
    raise(sig);
}

// Rates too low for the format: one warning line, and decoding goes on.
// Without --robust a second line names it where it decodes the rate; with
// it, its own lowest rate counts.
void warn_low_rate(const ProgramSpec& program) {
    const int rate = wav_format.sample_rate;
    const int robust_rate = program.robust_from_rate;
    // Suppose warn_below_rate is 24000, robust_from_rate 9600 and the input 12000. Without
    // --robust the limit is 24000, so the warning appears and, as 12000 is at least 9600, the
    // second line as well. With --robust the limit is 9600 and nothing is printed.
    const int below = settings.robust && robust_rate > 0 ? robust_rate : program.warn_below_rate;
    // With both limits left at their default of 0 the first test returns for any rate from 0 up,
    // so such a program gives no warning.
    if (rate >= below || !(samples_per_bit > program.warn_above_spb)) return;
    fprintf(stderr,
            "%s: warning: %d samples per second are too few to decode this format; "
            "record or resample at 48000, e.g. sox IN.wav -r 48000 OUT.wav\n",
            message_name, rate);
    if (!settings.robust && robust_rate > 0 && rate >= robust_rate)
        fprintf(stderr, "%s: --robust decodes this format at %d samples per second\n", message_name, rate);
}

// An option value that is not a whole number is read as far as it is one
// (digits after an optional sign), or as 0; the warning says how.  A value
// that is itself one of the program's options is taken as the value
// silently ("-o -r").
static void warn_value_read(const ProgramSpec& program) {
    int whole = 0;
    // The full int range is passed, so a number that parse_decimal had to clamp is reported too:
    // "3000000000" was read as 2147483647. Only the latest value is checked, not those of earlier
    // options.
    if (value_text == nullptr || parse_whole(value_text, INT_MIN, INT_MAX, &whole)) return;
    if (find_option(program, value_text) != nullptr) return;
    fprintf(stderr, "%s: warning: %s '%s' is not a whole number; it was read as %d\n", message_name,
            value_option_arg, value_text, parse_decimal(value_text));
}

// Standard output could not be written: the reason, unless the reader went
// away (a closed pipe ends the program quietly).
static int output_status() {
    output_failed();   // keeps the reason of a write that failed before
    // Cleared so that a leftover error from some earlier call cannot be taken for the reason
    // fflush failed.
    errno = 0;
    const bool flushed = fflush(stdout) == 0;
    // When the flush fails, errno holds the reason; when it succeeds, any trouble came from an
    // earlier write, whose reason was kept in output_errno.
    const int error = flushed ? output_errno : errno;
    // A successful flush alone is not enough: the stream's error flag stays set after an earlier
    // failed write, and those results are lost.
    if (flushed && !ferror(stdout)) return 0;
    if (error != EPIPE)
        fprintf(stderr, "%s: cannot write standard output: %s\n", message_name,
                error != 0 ? strerror(error) : "write error");
    // A closed pipe gets this status too; it is only the message that is left out.
    return 255;
}

int program_start(int argc, char** argv, const ProgramSpec& program, InputStream& in, int* exit_status) {
    // Everything a previous run may have left is cleared before the scan, which adds to settings
    // and stops as soon as input_opened is set.
    settings = Settings{};
    quiet_parameters = 0;
    output_errno = 0;
    // setvbuf has to come before the first output on the stream. The buffer is static because
    // standard output goes on using it until the process ends.
    setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
    // Set ahead of the scan so that the scan's own error messages carry the program's name.
    if (program.name != nullptr) message_name = program.name;
    FILE* file = nullptr;
    switch (scan_options(argc, argv, program, &file)) {
    case SCAN_EXIT_OK:
        // --version could not be written (a full disk): no success.
        *exit_status = output_status();
        return 0;
    case SCAN_EXIT_FAIL:
        *exit_status = 255;
        return 0;
    case SCAN_RUN:
        break;
    }
    // Combinations are checked after the whole scan, so the order in which the options were given
    // does not matter. An already opened file is closed here because it has not yet been handed to
    // the input stream.
    if (settings.iq && settings.pcm) {
        fprintf(stderr, "%s: --iq and --pcm exclude each other\n", message_name);
        if (file != nullptr) fclose(file);
        *exit_status = 255;
        return 0;
    }
    if (settings.has_center && !settings.iq) {
        fprintf(stderr, "%s: --center labels the band of --iq and needs it\n", message_name);
        if (file != nullptr) fclose(file);
        *exit_status = 255;
        return 0;
    }
    quiet_parameters = settings.quiet;
    catch_stop_signals();
    // Only a hint: the program still goes on to read from the terminal.
    if (file == nullptr && isatty(STDIN_FILENO))
        fprintf(stderr,
                "%s: standard input is a terminal, and audio is expected there: name a recording or pipe one in "
                "(%s -h lists the options)\n",
                message_name, message_name);
    // From here on the stream owns the file, and later closing goes through in.file, for standard
    // input as well.
    input_attach(in, file != nullptr ? file : stdin);
    // Exactly one way in is taken, and 0 means accepted in each. The PCM branch gets no stream
    // because there is no header to read from it.
    const int accepted =
        settings.iq ? iq_start(in, iq_input, settings.iq, settings.iq_rate, settings.center_hz,
                               iq_channel_of(program_own_name(program, argv[0]), settings.robust),
                               program.symbol_rate, program.min_sample_rate)
        : settings.pcm ? accept_pcm(settings.pcm_rate, program.symbol_rate, program.min_sample_rate)
                       : read_wav_header(in, program.symbol_rate, program.min_sample_rate);
    if (accepted != 0) {
        fclose(in.file);
        // A stop signal can interrupt the wait for the header; the program then ends by that
        // signal instead of returning 255.
        end_by_stop_signal();
        *exit_status = 255;
        return 0;
    }
    // Comes before the speed-up, which changes samples_per_bit, so the warning judges the value
    // belonging to the recording's own rate.
    warn_low_rate(program);
    warn_value_read(program);
    if (program.applies_speedup && settings.speedup) apply_speedup();
    return 1;
}

int program_finish(const ProgramSpec& program, InputStream& in) {
    // JSON Lines carry nothing but the objects: no final empty line.
    if (program.final_newline && !settings.json) putchar('\n');
    fclose(in.file);
    // Results that could not be written are a failure, not a normal end.
    const int status = output_status();
    // Must follow output_status: a signal's default action ends the process without flushing
    // stdio, and the results still in the buffer would be lost.
    end_by_stop_signal();
    return status;
}
