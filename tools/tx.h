// The test transmitter: renders symbol sequences into WAV recordings.
//
// Signals are built as channel-0 sample values in [-1, 1] and then quantised
// into a WAV file with the chosen rate, width and channel count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/channel.h"
#include "tools/iq_tx.h"

namespace tx {

struct WavOptions {
    int sample_rate = 48000;
    int bits = 16;             // 8 or 16 (anything else is written as given, for header tests)
    int channels = 1;
    double amplitude = 0.8;    // of full scale
    double dc = 0.0;           // added after scaling, in full-scale units
    double noise = 0.0;        // standard deviation of added Gaussian noise, full-scale units
    unsigned seed = 1;
    bool list_chunk = false;   // a LIST chunk between "fmt " and "data"
    int fmt_size = 16;         // 16, 18 or 40: a longer "fmt " body is zero-padded
    long truncate = -1;        // cut the file to this many bytes (-1: keep whole)
    int declared_rate = 0;     // non-zero: rate written into the header instead
    int declared_bits = 0;     // non-zero: sample width written into the header
    int declared_channels = -1;// >= 0: channel count written into the header
    ChannelOptions channel;    // the radio link, applied to the signal before everything above
    IqOptions iq;              // complex baseband out instead of the WAV (the link's transmitter side only)
};

// Symbol-timed signal shapes for zero-crossing formats.
enum class Shape {
    Square,   // levels switch between samples
    Smooth,   // sine-shaped edges half a symbol wide, so crossings fall between samples
};

struct LevelOptions {
    double symbol_rate = 2400.0;
    double rate_error = 0.0;    // relative error of the symbol clock (0.001 = 0.1 % fast)
    Shape shape = Shape::Square;
    double phase = 0.25;        // sample offset of the grid, in samples
};

// levels: +1 / -1 (0 counts as -1).  Returns channel-0 values.
std::vector<double> render_levels(const std::vector<int>& levels, int sample_rate, const LevelOptions& opt);

// A symbol string as levels: the symbol `high` -> +1, any other -> -1;
// inverted swaps the two.
std::vector<int> levels_from_string(const std::string& symbols, char high = '1', bool inverted = false);

// Continuous-phase two-tone audio: bit 0 -> f0, bit 1 -> f1, each lasting
// 1/baud seconds.  phase carries over between calls when given.
std::vector<double> render_tones(const std::vector<int>& bits, int sample_rate, double baud, double f0, double f1,
                                 double* phase = nullptr, double* clock = nullptr);

std::vector<double> silence(int sample_rate, double seconds);

void append(std::vector<double>& dst, const std::vector<double>& src);

// A complete WAV file (through the radio link first when it is enabled), or
// the complex samples of opt.iq.
std::vector<uint8_t> encode_wav(const WavOptions& opt, const std::vector<double>& channel0);

// Header bytes only (everything up to and including the data size).
std::vector<uint8_t> wav_header(const WavOptions& opt, uint32_t data_bytes);

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Parses one WAV or radio-link option at argv[i] (advancing i past its
// value).  Returns false when argv[i] is no such option.
bool parse_wav_option(int argc, char** argv, int& i, WavOptions& opt);

// Parses one option of the symbol-timed signal shape at argv[i] (--smooth,
// --rate-error E), advancing i past its value.  Returns false when argv[i]
// is no such option.
bool parse_level_option(int argc, char** argv, int& i, LevelOptions& opt);

// Checked option values for txgen: the whole text must be a number (an
// integer in the given base, or a finite real number) that fits the type.
// Otherwise the message names the option and the value, and txgen exits
// with status 2.
long long integer_arg(const std::string& option, const char* text, int base = 10);
int int_arg(const std::string& option, const char* text);
double real_arg(const std::string& option, const char* text);

// A value of the wrong form (e.g. --time 12-30): names the option, the value
// and the form wanted; returns 2, the status to exit with.
int bad_value(const std::string& option, const char* text, const char* form);

// An argument that subcommand `command` does not take (or an option
// without its value at the end): names it and returns 2.
int bad_option(const char* command, const std::string& option, bool at_end);

// Usage text of a subcommand: `--help` writes it to standard output and
// exits with status 0; an error writes it to standard error with status 2.
// Returns that status.
int usage_status(FILE* to);

// Usage lines of the WAV and radio-link options, for the subcommands' help texts.
const char* wav_options_help();

}  // namespace tx
