// The test transmitter's shared rendering, option parsing and WAV encoding.
#include "tools/tx.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace tx {

// Renders symbols as two-level or tone samples, packs samples into WAV bytes, writes them out and
// parses the options that go with this. Samples travel as a vector of doubles from a renderer to
// encode_wav, which may pass them through the radio link or hand them to the IQ encoder, and the
// resulting bytes go to write_file. The option parsers fill the structures these steps read and
// advance the caller's argument index past what they consume. Malformed numbers end the program
// with status 2 at the point of parsing.
std::vector<double> render_levels(const std::vector<int>& levels, int sample_rate, const LevelOptions& opt) {
    std::vector<double> out;
    if (levels.empty()) return out;
    // At 2500 symbols per second and 48000 Hz this is about 0.052, or 19.2 samples per symbol; a
    // rate_error of 0.01 makes the symbols pass one percent faster.
    const double symbols_per_sample = opt.symbol_rate * (1.0 + opt.rate_error) / sample_rate;
    const double n_symbols = static_cast<double>(levels.size());
    // Indices beyond either end take the first or last symbol, so a negative phase holds the first
    // level. Any positive entry counts as +1, zero and negative ones as -1.
    auto level = [&](long k) -> double {
        if (k < 0) k = 0;
        if (k >= static_cast<long>(levels.size())) k = static_cast<long>(levels.size()) - 1;
        return levels[static_cast<size_t>(k)] > 0 ? 1.0 : -1.0;
    };
    for (long n = 0;; ++n) {
        // The time is computed afresh from n rather than summed up, so rounding errors do not
        // build up over a long recording.
        const double t = (n + opt.phase) * symbols_per_sample;
        if (t >= n_symbols) break;
        const long k = static_cast<long>(std::floor(t));
        double v = level(k);
        if (opt.shape == Shape::Smooth) {
            const double w = 0.5;
            const long b = static_cast<long>(std::floor(t + 0.5));   // nearest boundary
            const double d = t - b;
            // Only samples within a quarter symbol of a boundary between two symbols are reshaped;
            // the ends of the stream have no neighbour to blend with.
            if (std::fabs(d) < w / 2 && b > 0 && b < static_cast<long>(levels.size())) {
                const double l0 = level(b - 1), l1 = level(b);
                // Over that window the sine runs from -1 to 1, so the value leaves l0 and reaches
                // l1 without a step. From -1 to 1 it is 0 at the boundary and about 0.71 an eighth
                // of a symbol later.
                if (l0 != l1) v = (l0 + l1) / 2 + (l1 - l0) / 2 * std::sin(M_PI * d / w);
            }
        }
        out.push_back(v);
    }
    return out;
}

// The comparison with inverted acts as an exclusive or. Every character other than high counts as
// the low level.
std::vector<int> levels_from_string(const std::string& symbols, char high, bool inverted) {
    std::vector<int> v;
    v.reserve(symbols.size());
    for (char c : symbols) v.push_back(((c == high) != inverted) ? 1 : -1);
    return v;
}

// The phase accumulates sample by sample and a new bit changes only its rate of advance, so the
// waveform has no jump at a tone change. Null phase_io or clock_io means starting from zero and
// reporting nothing back.
std::vector<double> render_tones(const std::vector<int>& bits, int sample_rate, double baud, double f0, double f1,
                                 double* phase_io, double* clock_io) {
    std::vector<double> out;
    double phase = phase_io ? *phase_io : 0.0;
    // clock: time in bits already rendered, carried so that consecutive
    // calls keep one continuous bit grid.
    double clock = clock_io ? *clock_io : 0.0;
    const double dt = 1.0 / sample_rate;
    const double bit_time = 1.0 / baud;
    double t = clock;
    const double end = clock + bits.size() * bit_time;
    // The small margin keeps rounding in the summed time from adding a sample at the very end.
    while (t < end - 1e-12) {
        size_t k = static_cast<size_t>((t - clock) / bit_time);
        // Rounding in the division can reach the bit count itself, so the index is held to the
        // last bit.
        if (k >= bits.size()) k = bits.size() - 1;
        const double f = bits[k] ? f1 : f0;
        out.push_back(std::sin(phase));
        phase += 2 * M_PI * f * dt;
        // Wrapping keeps the phase small, which preserves the precision of the sine in long
        // signals. One subtraction is enough for tones below the sample rate.
        if (phase > 2 * M_PI) phase -= 2 * M_PI;
        t += dt;
    }
    if (phase_io) *phase_io = phase;
    if (clock_io) *clock_io = t;
    return out;
}

// A fraction of a sample is dropped from the length.
std::vector<double> silence(int sample_rate, double seconds) {
    return std::vector<double>(static_cast<size_t>(sample_rate * seconds), 0.0);
}

void append(std::vector<double>& dst, const std::vector<double>& src) { dst.insert(dst.end(), src.begin(), src.end()); }

// WAV fields are little-endian, so the low byte goes first: 0x1234 is stored as 34 12. Higher bits
// are discarded.
static void put16(std::vector<uint8_t>& b, unsigned v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

static void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// The declared values alter only what the header claims; encode_wav still writes samples with the
// real settings. Zero means undeclared for rate and bits, but for channels a negative number does,
// so a count of 0 can be declared.
std::vector<uint8_t> wav_header(const WavOptions& opt, uint32_t data_bytes) {
    const int rate = opt.declared_rate ? opt.declared_rate : opt.sample_rate;
    const int bits = opt.declared_bits ? opt.declared_bits : opt.bits;
    const int channels = opt.declared_channels >= 0 ? opt.declared_channels : opt.channels;
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 0);   // patched below
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), {'f', 'm', 't', ' '});
    put32(b, static_cast<uint32_t>(opt.fmt_size));
    // Format tag 1 stands for PCM.
    put16(b, 1);
    put16(b, static_cast<unsigned>(channels));
    put32(b, static_cast<uint32_t>(rate));
    // Bytes per sample are rounded up, so 12 bits take two. Two channels of 16 bits give a block
    // of 4 and, at 48000 Hz, a byte rate of 192000.
    const unsigned block = static_cast<unsigned>(channels) * static_cast<unsigned>((bits + 7) / 8);
    put32(b, static_cast<uint32_t>(rate) * block);
    put16(b, block);
    put16(b, static_cast<unsigned>(bits));
    // The first 16 bytes hold the PCM fields; zeros fill the chunk up to the size announced above,
    // two of them for a size of 18.
    for (int i = 16; i < opt.fmt_size; ++i) b.push_back(0);
    if (opt.list_chunk) {
        const char info[] = "INFOISFT\x0e\0\0\0test transmitter";
        b.insert(b.end(), {'L', 'I', 'S', 'T'});
        put32(b, sizeof info - 1);
        b.insert(b.end(), info, info + sizeof info - 1);
    }
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data_bytes);
    // The RIFF size leaves out its own tag and size field, hence the 8. With a plain 44-byte
    // header it is 36 plus the data bytes, and it can only be filled in once the optional chunks
    // are in place.
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8 + data_bytes);
    for (int i = 0; i < 4; ++i) b[4 + i] = (riff >> (8 * i)) & 0xFF;
    return b;
}

std::vector<uint8_t> encode_wav(const WavOptions& opt, const std::vector<double>& signal) {
    // IQ output returns here, so none of the sample scaling, header building or truncation below
    // applies to it.
    if (opt.iq.format != IqFormat::None) return encode_iq(opt.iq, opt.channel, signal, opt.sample_rate, opt.seed);
    std::vector<double> received;
    if (opt.channel.enabled) received = radio_link(signal, opt.sample_rate, opt.channel, opt.seed);
    // Bound by reference to avoid copying the signal; received is declared outside the condition
    // so that it outlives this use.
    const std::vector<double>& channel0 = opt.channel.enabled ? received : signal;
    // Any bit depth other than 16 is written as one byte per sample.
    const int width = opt.bits == 16 ? 2 : 1;
    // Seeding from the options makes the noise repeatable: the same settings give the same file.
    std::mt19937 rng(opt.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<uint8_t> data;
    data.reserve(channel0.size() * width * opt.channels);
    for (size_t n = 0; n < channel0.size(); ++n) {
        for (int c = 0; c < opt.channels; ++c) {
            double x;
            if (c == 0) {
                x = channel0[n] * opt.amplitude + opt.dc;
                if (opt.noise > 0) x += opt.noise * gauss(rng);
            } else {
                // Other channels carry something else entirely: a slow tone
                // whose signs never follow channel 0.
                x = 0.5 * std::sin(2 * M_PI * 700.0 * c * n / opt.sample_rate + c);
            }
            // Amplitude, offset and noise can together exceed full scale. Clipping before the
            // conversion makes such samples saturate instead of wrapping to the opposite sign.
            if (x > 1.0) x = 1.0;
            if (x < -1.0) x = -1.0;
            if (width == 2) {
                long v = std::lround(x * 32767.0);
                // The mask keeps the low 16 bits, the two's complement form of a negative sample:
                // -1 becomes 0xFFFF.
                put16(data, static_cast<unsigned>(v) & 0xFFFF);
            } else {
                // Eight-bit WAV samples are unsigned around 128, so 1.0 maps to 255, 0 to 128 and
                // -1.0 to 1.
                long v = std::lround(128.0 + x * 127.0);
                if (v > 255) v = 255;
                if (v < 0) v = 0;
                data.push_back(static_cast<uint8_t>(v));
            }
        }
    }
    // The header is built from the full data size before any truncation, so a cut file still
    // announces all of its data.
    std::vector<uint8_t> out = wav_header(opt, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // The limit counts from the start of the file, header included; a negative value means no cut.
    if (opt.truncate >= 0 && static_cast<size_t>(opt.truncate) < out.size()) out.resize(static_cast<size_t>(opt.truncate));
    return out;
}

// A path of - selects standard output. Each failure is reported here, so callers only need to turn
// the result into a status.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    const bool to_stdout = path == "-";
    if (to_stdout && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "txgen: not writing audio to a terminal: give -o FILE or redirect standard output\n");
        return false;
    }
    FILE* f = to_stdout ? stdout : std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "txgen: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The flush or close stands before the && so that it runs even after a short write. Buffered
    // data may fail to reach the file only at this point, so its result counts as well; standard
    // output is flushed but left open.
    ok = (to_stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
    if (!ok) std::fprintf(stderr, "txgen: cannot write %s\n", to_stdout ? "standard output" : path.c_str());
    return ok;
}

long long integer_arg(const std::string& option, const char* text, int base) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a range error.
    errno = 0;
    const long long v = std::strtoll(text, &end, base);
    // Rejects text without digits, trailing characters as in 12x, and values too large for long
    // long.
    if (end == text || *end != '\0' || errno == ERANGE) {
        std::fprintf(stderr, "txgen: %s: '%s' is not %s\n", option.c_str(), text,
                     base == 16 ? "a hexadecimal number" : "a whole number");
        std::exit(2);
    }
    return v;
}

// The range is checked on the wide value, before the cast could change it.
int int_arg(const std::string& option, const char* text) {
    const long long v = integer_arg(option, text);
    if (v < INT_MIN || v > INT_MAX) {
        std::fprintf(stderr, "txgen: %s: %s is out of range\n", option.c_str(), text);
        std::exit(2);
    }
    return static_cast<int>(v);
}

double real_arg(const std::string& option, const char* text) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // strtod accepts inf and nan, so the result must also be finite.
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
        std::fprintf(stderr, "txgen: %s: '%s' is not a number\n", option.c_str(), text);
        std::exit(2);
    }
    return v;
}

// Returns the status instead of exiting, so a command can pass it straight on as its own result.
int bad_value(const std::string& option, const char* text, const char* form) {
    std::fprintf(stderr, "txgen: %s: '%s' is not of the form %s\n", option.c_str(), text, form);
    return 2;
}

// With at_end the option was the last argument, where an unknown name and a missing value cannot
// be told apart, so the message covers both.
int bad_option(const char* command, const std::string& option, bool at_end) {
    if (at_end)
        std::fprintf(stderr, "txgen %s: '%s' is no option or lacks its value", command, option.c_str());
    else
        std::fprintf(stderr, "txgen %s: unknown option '%s'", command, option.c_str());
    std::fprintf(stderr, " (txgen %s --help lists the options)\n", command);
    return 2;
}

int usage_status(FILE* to) { return to == stdout ? 0 : 2; }

// Returns true when the argument was one of the shared options, with i on the last argument
// consumed so that the caller's loop increment reaches the next one. On false the caller tries its
// own options.
bool parse_wav_option(int argc, char** argv, int& i, WavOptions& opt) {
    if (parse_channel_option(argc, argv, i, opt.channel) || parse_iq_option(argc, argv, i, opt.iq)) return true;
    const std::string a = argv[i];
    // Called only once an option name has matched, so i does not move here for an unknown option.
    auto value = [&]() -> const char* {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", a.c_str());
            std::exit(2);
        }
        return argv[++i];
    };
    if (a == "--rate") opt.sample_rate = int_arg(a, value());
    else if (a == "--bits") opt.bits = int_arg(a, value());
    else if (a == "--channels") opt.channels = int_arg(a, value());
    else if (a == "--amplitude") opt.amplitude = real_arg(a, value());
    else if (a == "--dc") opt.dc = real_arg(a, value());
    else if (a == "--noise") opt.noise = real_arg(a, value());
    else if (a == "--seed") opt.seed = static_cast<unsigned>(integer_arg(a, value()));
    else if (a == "--list-chunk") opt.list_chunk = true;
    else if (a == "--fmt-size") opt.fmt_size = int_arg(a, value());
    else if (a == "--truncate") opt.truncate = static_cast<long>(integer_arg(a, value()));
    else return false;
    return true;
}

bool parse_level_option(int argc, char** argv, int& i, LevelOptions& opt) {
    const std::string a = argv[i];
    if (a == "--smooth") {
        opt.shape = Shape::Smooth;
        return true;
    }
    // Without a following value the option is not accepted, and the caller gets false as for an
    // unknown name.
    if (a == "--rate-error" && i + 1 < argc) {
        opt.rate_error = real_arg(a, argv[++i]);
        return true;
    }
    return false;
}

const char* wav_options_help() {
    // Static, so the text is joined once and the returned pointer stays valid after the call.
    static const std::string text = std::string(
           "  WAV options:\n"
           "    --rate N         sample rate (48000)\n"
           "    --bits N         8 or 16 (16)\n"
           "    --channels N     channel count; channel 0 carries the signal (1)\n"
           "    --amplitude X    peak level, fraction of full scale (0.8)\n"
           "    --dc X           DC offset, fraction of full scale (0)\n"
           "    --noise X        Gaussian noise, standard deviation (0)\n"
           "    --seed N         noise seed (1)\n"
           "    --list-chunk     put a LIST chunk before the data\n"
           "    --fmt-size N     16, 18 or 40-byte fmt chunk (16)\n"
           "    --truncate N     cut the file after N bytes\n") +
           channel_options_help() + iq_options_help();
    return text.c_str();
}

}  // namespace tx
