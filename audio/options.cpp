// Option scan, usage text and the start and end shared by every main.
#include "audio/options.h"

#include "audio/iq_input.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <initializer_list>

Settings settings = {};

// Standard output is line-buffered into this: every finished line leaves at
// once, also when standard output is a pipe or a file.
static char stdout_buffer[8192];

int parse_decimal(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long long magnitude = 0;
    while (*p >= '0' && *p <= '9') {
        if (magnitude <= 1LL << 32) magnitude = magnitude * 10 + (*p - '0');
        ++p;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void print_usage(const ProgramSpec& program, const char* program_name) {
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
const char* const decoders_version = DECODERS_VERSION;

namespace {

// Descriptions of the options that every program has, or most have with
// the same meaning; a program's own table entry may override them.
struct SharedOption {
    const char* long_name;
    const char* value_name;
    const char* help;
};

const SharedOption shared_options[] = {
    {"--help", nullptr, "Write the usage text to standard error and exit with status 0; nothing is read."},
    {"--version", nullptr,
     "Write the program's name and version to standard output and exit with status 0; nothing is read."},
    {"--json", nullptr,
     "Write JSON Lines instead of text: one compact object per result, described under JSON OUTPUT, and "
     "nothing else on standard output (no final empty line)."},
    {"--invert", nullptr, "Invert the polarity of the input, for receivers that deliver the audio upside down."},
    {"--speedup", nullptr,
     "Lengthen the expected symbol by 160/147 (48000/44100), for 44.1 kHz recordings of a transmitter timed for "
     "48 kHz."},
    {"--pcm", "RATE",
     "The input is a headerless stream of signed 16-bit little-endian mono samples at RATE samples per "
     "second, as a software receiver writes it: no WAV header is read, the parameter lines are written as "
     "for a WAV header of that format, and the samples decode exactly as they would in a WAV file."},
    {"--iq", "FORMAT RATE",
     "The input is complex baseband from a software receiver, interleaved I and Q: FORMAT is cu8 (unsigned "
     "8-bit), cs8 (signed 8-bit), cs16 (signed 16-bit little-endian) or cf32 (32-bit float), at RATE complex "
     "samples per second (24000 to 10000000); or wav, a two-channel WAV of I and Q whose header gives the rate "
     "(then no RATE follows). The program finds the transmitter anywhere in the band, follows its drift, "
     "filters its channel and demodulates it (with --robust by a detector matched to the format's "
     "frequency-shift keying where the format allows); the parameter lines and the decoding are those of the "
     "48000 Hz audio this makes. JSON objects also carry carrier_hz, the transmitter's frequency."},
    {"--center", "HZ",
     "With --iq: the frequency the band is centred on (the receiver's tuning), so that carrier_hz is the "
     "transmitter's absolute frequency; without it carrier_hz is the offset from the centre."},
    {"--robust", nullptr,
     "Use the opt-in receiver, made for weak and distorted signals, instead of the exact default decoding; "
     "JSON objects then also carry snr_db, the signal-to-noise ratio in dB with one decimal."},
};

const SharedOption* shared_option(const OptionSpec& option) {
    if (option.long_name == nullptr) return nullptr;
    for (const SharedOption& s : shared_options)
        if (strcmp(s.long_name, option.long_name) == 0) return &s;
    return nullptr;
}

}  // namespace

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

const char* program_own_name(const ProgramSpec& program, const char* argv0) {
    if (program.name != nullptr) return program.name;
    const char* slash = argv0 != nullptr ? strrchr(argv0, '/') : nullptr;
    return slash != nullptr ? slash + 1 : argv0 != nullptr ? argv0 : "";
}

static bool matches(const char* name, const char* arg) {
    return name != nullptr && strcmp(name, arg) == 0;
}

ScanResult scan_options(int argc, char** argv, const ProgramSpec& program, FILE** file) {
    *file = nullptr;
    const char* program_name = argc > 0 ? argv[0] : "";
    int i = 1;
    while (i < argc && !settings.input_opened) {
        const char* arg = argv[i];
        const OptionSpec* found = nullptr;
        for (int k = 0; k < program.option_count; ++k) {
            if (matches(program.options[k].short_name, arg) || matches(program.options[k].long_name, arg)) {
                found = &program.options[k];
                break;
            }
        }
        if (found != nullptr) {
            switch (found->action) {
            case OPTION_HELP:
                print_usage(program, program_name);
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
                ++i;
                break;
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
                settings.pcm = 1;
                settings.pcm_rate = parse_decimal(argv[i + 1]);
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
            ++i;
            continue;
        }
        if (program.variant_rule) {
            if (settings.variant1 && settings.variant2) {
                print_usage(program, program_name);
                return SCAN_EXIT_OK;
            }
            if (!settings.raw_mode && !settings.variant1 && !settings.variant2 && !settings.auto_reading) {
                print_usage(program, program_name);
                return SCAN_EXIT_OK;
            }
        }
        FILE* f = fopen(arg, "rb");
        if (f == nullptr) {
            fprintf(stderr, "%s konnte nicht geoeffnet werden\n", arg);
            return SCAN_EXIT_FAIL;
        }
        *file = f;
        settings.input_opened = 1;
    }
    return SCAN_RUN;
}

static void on_stop_signal(int sig) { input_stop_signal = sig; }

// SIGINT, SIGTERM and SIGHUP end the input: the loop finishes as at the end
// of the stream, and program_finish then ends the program by the signal.
// No SA_RESTART, so a read that waits for input returns when one comes.
// A signal that was ignored when the program started stays ignored.
static void catch_stop_signals() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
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
    signal(sig, SIG_DFL);
    raise(sig);
}

// Rates too low for the format: one warning line, and decoding goes on.
void warn_low_rate(const ProgramSpec& program) {
    const int rate = wav_format.sample_rate;
    if (rate >= program.warn_below_rate || !(samples_per_bit > program.warn_above_spb)) return;
    fprintf(stderr,
            "%s: warning: %d samples per second are too few to decode this format; "
            "record or resample at 48000, e.g. sox IN.wav -r 48000 OUT.wav\n",
            message_name, rate);
}

int program_start(int argc, char** argv, const ProgramSpec& program, InputStream& in, int* exit_status) {
    settings = Settings{};
    setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
    if (program.name != nullptr) message_name = program.name;
    FILE* file = nullptr;
    switch (scan_options(argc, argv, program, &file)) {
    case SCAN_EXIT_OK:
        // --version could not be written (a full disk): no success.
        *exit_status = fflush(stdout) != 0 || ferror(stdout) ? 255 : 0;
        return 0;
    case SCAN_EXIT_FAIL:
        *exit_status = 255;
        return 0;
    case SCAN_RUN:
        break;
    }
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
    catch_stop_signals();
    input_attach(in, file != nullptr ? file : stdin);
    const int accepted =
        settings.iq ? iq_start(in, iq_input, settings.iq, settings.iq_rate, settings.center_hz,
                               iq_channel_of(program_own_name(program, argv[0]), settings.robust),
                               program.symbol_rate, program.min_sample_rate)
        : settings.pcm ? accept_pcm(settings.pcm_rate, program.symbol_rate, program.min_sample_rate)
                       : read_wav_header(in, program.symbol_rate, program.min_sample_rate);
    if (accepted != 0) {
        fclose(in.file);
        end_by_stop_signal();
        *exit_status = 255;
        return 0;
    }
    warn_low_rate(program);
    if (program.applies_speedup && settings.speedup) apply_speedup();
    return 1;
}

int program_finish(const ProgramSpec& program, InputStream& in) {
    // JSON Lines carry nothing but the objects: no final empty line.
    if (program.final_newline && !settings.json) putchar('\n');
    fclose(in.file);
    // Results that could not be written are a failure, not a normal end.
    const int status = fflush(stdout) != 0 || ferror(stdout) ? 255 : 0;
    end_by_stop_signal();
    return status;
}
