// The band of transmitters and its txgen subcommand.
#include "tools/band_tx.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/bp_tx.h"
#include "tools/dual_tx.h"
#include "tools/subf_tx.h"
#include "tools/tone_tx.h"
#include "tools/tx.h"

namespace tx {

namespace {

constexpr double kPi = 3.14159265358979323846;
// One full turn of the 32-bit phase. Multiplying by it turns a fraction of a turn into phase
// units, so overflow of a uint32_t phase is simply the wrap at a full turn.
constexpr double kTwo32 = 4294967296.0;

// cos over one turn of a 32-bit phase, interpolated linearly between 4096
// points (error below 3e-7, far under any sample format's step).
constexpr int kTableBits = 12;
// The table has one entry more than there are intervals, because at() also reads v[i + 1]. For the
// last interval, i = 4095, that is v[4096], which holds cos of a full turn, so the index needs no
// wrapping.
struct CosTable {
    float v[(1 << kTableBits) + 1];
    CosTable() {
        for (int k = 0; k <= (1 << kTableBits); ++k) v[k] = static_cast<float>(std::cos(2 * kPi * k / (1 << kTableBits)));
    }
    float at(uint32_t phase) const {
        // The top 12 bits choose the interval and the lower 20 bits give the position within it. A
        // phase of 0x40080000 gives i = 1024 and f = 0.5, halfway between the entries just after a
        // quarter turn.
        const uint32_t i = phase >> (32 - kTableBits);
        const float f = static_cast<float>(phase & ((1u << (32 - kTableBits)) - 1)) * (1.0f / (1u << (32 - kTableBits)));
        return v[i] + f * (v[i + 1] - v[i]);
    }
};
const CosTable& cos_table() {
    // Built on the first call and shared from then on. band_render fetches the reference once per
    // block rather than once per sample.
    static const CosTable t;
    return t;
}

// A phase step of f Hz at `rate` samples per second, modulo one turn.
uint32_t phase_step(double f, int rate) {
    double turns = f / rate;
    // Taking the floor away brings negative frequencies into range as well: -512000 Hz at 2048000
    // samples per second is -0.25 turns, becomes 0.75 and so the step 0xC0000000. Adding that step
    // modulo 2^32 is the same as going back a quarter turn.
    turns -= std::floor(turns);
    // A tiny negative frequency can round to exactly 1.0 turn after the floor. The detour over 64
    // bits and the mask turn that into a step of 0, where a direct conversion to 32 bits would be
    // out of range.
    return static_cast<uint32_t>(static_cast<uint64_t>(turns * kTwo32) & 0xFFFFFFFFu);
}

// splitmix64: a uniform stream, the same on every platform.
uint64_t next_u64(uint64_t& s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A complex Gaussian sample, each part of standard deviation sigma
// (Box-Muller: the radius from one uniform, the angle from another).
void gauss_pair(uint64_t& s, double sigma, float& re, float& im) {
    // The top 53 bits plus one keep u above zero, so the logarithm stays finite. The largest u
    // gives a radius of 0 at most, so the square root does not see a negative number.
    const double u = (static_cast<double>(next_u64(s) >> 11) + 1.0) * (1.0 / 9007199254740993.0);
    const uint32_t angle = static_cast<uint32_t>(next_u64(s) >> 32);
    const double r = sigma * std::sqrt(-2.0 * std::log(u));
    re = static_cast<float>(r * cos_table().at(angle));
    // The sine is read from the cosine table a quarter turn back, 2^30 phase units. The
    // subtraction may wrap below zero, which is harmless for a phase.
    im = static_cast<float>(r * cos_table().at(angle - (1u << 30)));
}

// Reads n bytes with the lowest first, starting from the highest so that each shift makes room for
// the next. With n = 2 the bytes 0x80 0xBB give 0xBB80 = 48000. n may be at most 4, and the caller
// must have checked that the bytes exist.
uint32_t get_le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

// The format is written only when the name matches; after a false return it keeps its former
// value.
bool parse_band_format(const std::string& name, BandFormat& format) {
    if (name == "cu8") format = BandFormat::Cu8;
    else if (name == "cs8") format = BandFormat::Cs8;
    else if (name == "cs16") format = BandFormat::Cs16;
    else if (name == "cf32") format = BandFormat::Cf32;
    else return false;
    return true;
}

int band_sample_bytes(BandFormat format) {
    switch (format) {
    case BandFormat::Cu8:
    case BandFormat::Cs8: return 2;
    case BandFormat::Cs16: return 4;
    case BandFormat::Cf32: return 8;
    }
    return 2;
}

// A stop time given explicitly wins, even when it lies beyond the audio; band_render then sends
// the bare carrier for the rest. Otherwise the length of the audio is shortened by a fast clock:
// 48000 samples at 48000 per second and 100 ppm last about 0.9999 s.
double band_stop(const BandTransmitter& t) {
    if (t.stop_s >= 0) return t.stop_s;
    const double e = t.clock_ppm * 1e-6;
    return t.start_s + static_cast<double>(t.audio.size()) / t.audio_rate / (1.0 + e);
}

int64_t band_samples(const BandOptions& opt, const std::vector<BandTransmitter>& txs) {
    double seconds = opt.seconds;
    if (seconds < 0) {
        // Without transmitters the maximum stays 0, so a band made only of spurs or noise needs an
        // explicit length to have any samples.
        seconds = 0;
        for (const BandTransmitter& t : txs) seconds = std::max(seconds, band_stop(t) + 1.0);
    }
    return static_cast<int64_t>(std::llround(seconds * opt.rate));
}

void band_init(BandRenderer& r, const BandOptions& opt, const std::vector<BandTransmitter>& txs) {
    r.opt = opt;
    // Only the pointer is kept, so the vector must outlive the renderer and must not be changed
    // while blocks are rendered: the phases below are matched to its elements by index.
    r.txs = &txs;
    r.pos = 0;
    r.total = band_samples(opt, txs);
    // All phases start at 0. The spurs' entries follow those of the transmitters, and band_render
    // finds them at txs->size() + k.
    r.phase.assign(txs.size() + opt.spurs.size(), 0);
    r.rng = opt.seed ^ 0x42414e44u;
    // The reference carrier's power is scale^2; N0 = C / (C/N0), spread over
    // the band's rate, half in each part.
    const double c = opt.scale * opt.scale;
    // With a scale of 0.2, a C/N0 of 60 dBHz and 2048000 samples per second, the carrier power is
    // 0.04, the total noise power 0.04 * 1e-6 * 2048000 = 0.08192, and sigma the root of half of
    // that, about 0.202. A sigma of 0 makes band_render draw no noise.
    r.noise_sigma = opt.has_noise ? std::sqrt(c * std::pow(10.0, -opt.cn0_dbhz / 10.0) * opt.rate / 2) : 0.0;
}

// Adds up the transmitters and spurs in iq, then applies the receiver's effects to the sum. The
// position, carrier phases and noise state carry over between calls, so the blocks must be
// rendered in sequence, and where they are divided does not change the signal.
size_t band_render(BandRenderer& r, float* iq, size_t count) {
    const BandOptions& o = r.opt;
    // The last block is cut to what is left of the band. Once pos reaches total this is 0, which
    // ends the caller's loop.
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), r.total - r.pos));
    std::fill(iq, iq + 2 * n, 0.0f);
    const CosTable& tab = cos_table();
    for (size_t k = 0; k < r.txs->size(); ++k) {
        const BandTransmitter& t = (*r.txs)[k];
        // The active span is cut to this block. Both ends are rounded up, with last exclusive, so
        // a carrier covers the samples from its start up to but not including its stop. When the
        // spans do not overlap, or the stop lies before the start, the loop below does not run.
        const int64_t first = std::max<int64_t>(r.pos, static_cast<int64_t>(std::ceil(t.start_s * o.rate)));
        const int64_t last = std::min<int64_t>(r.pos + static_cast<int64_t>(n), static_cast<int64_t>(std::ceil(band_stop(t) * o.rate)));
        // Levels are amplitude ratios, hence the division by 20: at -20 dB and a scale of 0.2 the
        // amplitude is 0.02.
        const float amp = static_cast<float>(o.scale * std::pow(10.0, t.level_db / 20.0));
        // Audio samples per band sample. 48000 Hz audio in a 2048000 Hz band advances by 0.0234375
        // each time, and a positive clock error makes it a little more.
        const double audio_step = t.audio_rate * (1.0 + t.clock_ppm * 1e-6) / o.rate;
        const double start = t.start_s * o.rate;
        uint32_t& ph = r.phase[k];
        for (int64_t s = first; s < last; ++s) {
            // The audio at this instant, interpolated linearly; silent after its end.
            const double u = (static_cast<double>(s) - start) * audio_step;
            // u is not negative here, because s starts at the rounded-up start time, so the cast
            // is a floor.
            const size_t i = static_cast<size_t>(u);
            double a = 0.0;
            if (i + 1 < t.audio.size()) a = t.audio[i] + (u - static_cast<double>(i)) * (t.audio[i + 1] - t.audio[i]);
            // Drift counts from the transmitter's own start, not from the beginning of the band:
            // at 10 Hz/s a carrier that came on 3 s ago has moved by 30 Hz.
            const double f = t.offset_hz + t.drift_hz_per_s * (static_cast<double>(s) - start) / o.rate + t.deviation_hz * a;
            // The frequency is summed into the phase instead of computing the phase from the time.
            // The carrier therefore stays continuous while the audio and the drift change its
            // frequency, and across block borders, since ph refers to the renderer's own state.
            ph += phase_step(f, o.rate);
            const size_t j = static_cast<size_t>(s - r.pos);
            iq[2 * j] += amp * tab.at(ph);
            iq[2 * j + 1] += amp * tab.at(ph - (1u << 30));
        }
    }
    for (size_t k = 0; k < o.spurs.size(); ++k) {
        const float amp = static_cast<float>(o.scale * std::pow(10.0, o.spurs[k].level_db / 20.0));
        // A spur's frequency is constant, so one step serves the whole block. Unlike the
        // transmitters it has no start or stop and fills the entire band.
        const uint32_t step = phase_step(o.spurs[k].offset_hz, o.rate);
        uint32_t& ph = r.phase[r.txs->size() + k];
        for (size_t j = 0; j < n; ++j) {
            ph += step;
            iq[2 * j] += amp * tab.at(ph);
            iq[2 * j + 1] += amp * tab.at(ph - (1u << 30));
        }
    }
    // The receiver: noise, then its mixer's IQ imbalance and DC offset.
    const float gq = static_cast<float>(std::pow(10.0, o.iq_gain_db / 20.0));
    const float cp = static_cast<float>(std::cos(o.iq_phase_deg * kPi / 180));
    const float sp = static_cast<float>(std::sin(o.iq_phase_deg * kPi / 180));
    for (size_t j = 0; j < n; ++j) {
        float ni = 0, nq = 0;
        // Noise is added before the imbalance, so that it passes through the same mixer errors as
        // the signals. The samples draw from the generator in order, which makes a seed give the
        // same noise for any block size.
        if (r.noise_sigma > 0) gauss_pair(r.rng, r.noise_sigma, ni, nq);
        const float i = iq[2 * j] + ni, q = iq[2 * j + 1] + nq;
        iq[2 * j] = i + static_cast<float>(o.dc_i);
        iq[2 * j + 1] = gq * (q * cp + i * sp) + static_cast<float>(o.dc_q);
    }
    r.pos += static_cast<int64_t>(n);
    return n;
}

// Appends to out without clearing it; the caller empties the buffer between blocks.
void band_quantise(BandFormat format, const float* iq, size_t count, std::vector<uint8_t>& out) {
    for (size_t j = 0; j < 2 * count; ++j) {
        // Clipping at full scale comes before the conversion to integers, since sums of strong
        // carriers and noise can exceed it and would overflow the narrow types.
        const float x = std::min(1.0f, std::max(-1.0f, iq[j]));
        switch (format) {
        case BandFormat::Cu8:
            // 128 + 128 x, rounded down: read back as (v - 127.5) / 128.
            out.push_back(static_cast<uint8_t>(std::min(255.0f, std::floor(128.0f + 128.0f * x))));
            break;
        // A factor of 127 rather than 128 keeps +1 within int8_t and makes the range symmetric,
        // -127 to 127. The 16-bit case does the same with 32767.
        case BandFormat::Cs8: out.push_back(static_cast<uint8_t>(static_cast<int8_t>(std::lround(127.0f * x)))); break;
        case BandFormat::Cs16: {
            const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(std::lround(32767.0f * x)));
            out.push_back(static_cast<uint8_t>(v & 0xFF));
            out.push_back(static_cast<uint8_t>(v >> 8));
            break;
        }
        case BandFormat::Cf32: {
            uint32_t v;
            std::memcpy(&v, &iq[j], 4);   // unclipped: floats keep their range
            // The bytes are taken out by shifts, lowest first, so the output is little-endian
            // whatever the byte order of the host. The 16-bit case above works likewise.
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
            break;
        }
        }
    }
}

bool band_read_audio(const std::string& path, BandTransmitter& t) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "txgen band: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> b;
    uint8_t chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) b.insert(b.end(), chunk, chunk + got);
    std::fclose(f);
    int bits = 0, channels = 0;
    // The chunks begin after the 12 bytes of "RIFF", the size and "WAVE". On leaving the loop at
    // the data chunk, p still points to that chunk's header, which the code below relies on.
    size_t p = 12;
    bool ok = b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVE", 4) == 0;
    while (ok && p + 8 <= b.size()) {
        const uint32_t size = get_le(&b[p + 4], 4);
        // The last field used, the bits per sample, ends 24 bytes after the start of the chunk
        // header, hence the bound.
        if (std::memcmp(&b[p], "fmt ", 4) == 0 && p + 24 <= b.size()) {
            channels = static_cast<int>(get_le(&b[p + 10], 2));
            t.audio_rate = static_cast<int>(get_le(&b[p + 12], 4));
            bits = static_cast<int>(get_le(&b[p + 22], 2));
        } else if (std::memcmp(&b[p], "data", 4) == 0) {
            break;
        }
        p += 8 + size + (size & 1);
    }
    // bits and channels stay 0 unless a format chunk came before the data, so a recording without
    // one is refused here. p + 8 fails when the file ended before a data chunk was found.
    ok = ok && p + 8 <= b.size() && (bits == 8 || bits == 16) && channels > 0 && t.audio_rate > 0;
    if (!ok) {
        std::fprintf(stderr, "txgen band: %s is no 8- or 16-bit PCM WAV recording\n", path.c_str());
        return false;
    }
    const size_t width = static_cast<size_t>(bits / 8), frame = width * static_cast<size_t>(channels);
    // The declared size is limited to the bytes really present, so a truncated recording yields
    // the samples it has.
    const size_t data = std::min<size_t>(get_le(&b[p + 4], 4), b.size() - p - 8);
    t.audio.clear();
    float peak = 0;
    // The step is a whole frame but only its first sample is read, which selects the first
    // channel. An incomplete frame at the end is left out.
    for (size_t s = p + 8; s + frame <= p + 8 + data; s += frame) {
        const float v = width == 2 ? static_cast<float>(static_cast<int16_t>(get_le(&b[s], 2))) / 32768.0f
                                   : (static_cast<float>(b[s]) - 128.0f) / 128.0f;
        t.audio.push_back(v);
        peak = std::max(peak, std::fabs(v));
    }
    // Silence has a peak of 0 and is left as it is, which avoids dividing by zero; it gives an
    // unmodulated carrier.
    if (peak > 0)
        for (float& v : t.audio) v /= peak;
    return true;
}

namespace {

int band_usage(FILE* to) {
    std::fprintf(to,
                 "usage: txgen band [options] --tx CARRIER SOURCE [SOURCE options] [--tx CARRIER SOURCE ...]\n"
                 "  A band of FM transmitters as complex samples.  Band options come first;\n"
                 "  each --tx takes the arguments up to the next --tx.\n"
                 "  CARRIER  OFFSET[:LEVEL[:START[:STOP]]][,drift=HZ/S][,ppm=PPM][,dev=HZ]\n"
                 "           carrier OFFSET Hz from the centre, LEVEL dB (0), on from START to\n"
                 "           STOP seconds (0 to the end of its audio), drifting, its audio\n"
                 "           clock off by PPM, peak deviation HZ (the band's)\n"
                 "  SOURCE   a WAV recording, or a format (tone, bp, dual, subf) followed by\n"
                 "           that subcommand's options (its WAV options set the audio rate)\n"
                 "  Band options:\n"
                 "    --rate N           samples per second (2048000)\n"
                 "    --format F         cu8, cs8, cs16 or cf32 (cu8)\n"
                 "    --seconds S        length (one second after the last carrier stops)\n"
                 "    --scale X          amplitude of a 0 dB carrier, of full scale (0.2)\n"
                 "    --cn0 DBHZ         complex white noise: the C/N0 of a 0 dB carrier (none)\n"
                 "    --fm-deviation HZ  peak deviation of every transmitter (3500)\n"
                 "    --spur HZ[:DB]     an unmodulated carrier (0 dB)\n"
                 "    --dc I,Q           DC offset of I and Q, of full scale (0,0)\n"
                 "    --iq-gain DB       gain of Q against I (0)\n"
                 "    --iq-phase DEG     phase error of Q (0)\n"
                 "    --seed N           noise seed (1)\n"
                 "    -o FILE            output file, - for standard output (default)\n");
    return usage_status(to);
}

// The temporary recording of a format source; removed also when the
// subcommand exits on a bad value.
std::string g_temporary;
void remove_temporary() {
    // Clearing the name makes a second call do nothing, so the call at exit is harmless after the
    // normal one in render_source.
    if (!g_temporary.empty()) std::remove(g_temporary.c_str());
    g_temporary.clear();
}

// Renders a format's recording through its subcommand into a temporary file.
bool render_source(const std::vector<std::string>& args, BandTransmitter& t) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/txgen-band-XXXXXX";
    // mkstemp replaces the X's in path itself, so from here on it holds the real name. The
    // descriptor is not needed, as the subcommand gets the file by name.
    const int fd = mkstemp(&path[0]);
    if (fd < 0) {
        std::fprintf(stderr, "txgen band: cannot create a temporary file: %s\n", std::strerror(errno));
        return false;
    }
    close(fd);
    // A static initialiser runs once, so several format sources register the handler a single
    // time. Because g_temporary was constructed before this registration, the handler runs before
    // that string is destroyed.
    static const bool registered = std::atexit(remove_temporary) == 0;
    (void)registered;
    g_temporary = path;
    std::vector<std::string> a = args;
    a.push_back("-o");
    a.push_back(path);
    std::vector<char*> argv;
    // The pointers lead into the strings of a, so a must be complete by now: a later push_back
    // could move the strings. The closing null pointer is not counted in argc, as for main.
    for (std::string& s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(a.size());
    const std::string& format = args[0];
    int status = 2;
    if (format == "tone") status = tone_command(argc, argv.data());
    else if (format == "bp") status = bp_command(argc, argv.data());
    else if (format == "dual") status = dual_command(argc, argv.data());
    else if (format == "subf") status = subf_command(argc, argv.data());
    const bool ok = status == 0 && band_read_audio(path, t);
    remove_temporary();
    return ok;
}

bool parse_spec(const std::string& tx_text, BandTransmitter& t) {
    const size_t comma = tx_text.find(',');
    const std::string head = tx_text.substr(0, comma);
    // Fields left out keep these values: offset, level and start 0, and a stop of -1, which
    // band_stop reads as the end of the audio.
    double v[4] = {0, 0, 0, -1};
    size_t p = 0;
    for (int k = 0; k < 4 && p <= head.size(); ++k) {
        // The last field has no colon and ends at the end of the text, which puts p one past
        // head.size() and stops the loop. "25000:-6" gives 25000, then -6 with p = 9 for a length
        // of 8. After a trailing colon p equals the length, and the empty field is rejected.
        const size_t colon = std::min(head.find(':', p), head.size());
        const std::string field = head.substr(p, colon - p);
        char* end = nullptr;
        v[k] = std::strtod(field.c_str(), &end);
        if (field.empty() || *end || !std::isfinite(v[k])) return false;
        p = colon + 1;
    }
    if (p <= head.size()) return false;   // more than four fields
    t.offset_hz = v[0];
    t.level_db = v[1];
    t.start_s = v[2];
    t.stop_s = v[3];
    if (t.start_s < 0) return false;
    // q stands on the comma before each key=value pair. Without any comma it is npos from the
    // start and the loop is skipped.
    for (size_t q = comma; q != std::string::npos;) {
        const size_t next = tx_text.find(',', q + 1);
        const std::string kv = tx_text.substr(q + 1, next == std::string::npos ? std::string::npos : next - q - 1);
        const size_t eq = kv.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
        char* end = nullptr;
        const double x = std::strtod(value.c_str(), &end);
        if (value.empty() || *end || !std::isfinite(x)) return false;
        if (key == "drift") t.drift_hz_per_s = x;
        else if (key == "ppm" && std::fabs(x) < 1e5) t.clock_ppm = x;
        else if (key == "dev" && x != 0) t.deviation_hz = x;
        else return false;
        q = next;
    }
    return true;
}

}  // namespace

// Parses the band options up to the first --tx, loads every transmitter's audio into memory, and
// only then opens the output and renders block by block. Errors in the sources thus show before an
// output file is created or overwritten. Bad sources return 2, output errors 1.
int band_command(int argc, char** argv) {
    BandOptions opt;
    std::vector<BandTransmitter> txs;
    std::string out = "-";
    double deviation = 3500.0;
    bool deviation_given = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return band_usage(stdout);
        // i stays on this --tx, where the loop over the transmitters takes over.
        if (a == "--tx") break;
        if (i + 1 >= argc) return bad_option("band", a, true);
        const char* v = argv[++i];
        if (a == "--rate") opt.rate = int_arg(a, v);
        else if (a == "--format") {
            if (!parse_band_format(v, opt.format)) return bad_value(a, v, "cu8, cs8, cs16 or cf32");
        } else if (a == "--seconds") opt.seconds = real_arg(a, v);
        else if (a == "--scale") opt.scale = real_arg(a, v);
        else if (a == "--cn0") {
            opt.cn0_dbhz = real_arg(a, v);
            opt.has_noise = true;
        } else if (a == "--fm-deviation") {
            deviation = real_arg(a, v);
            deviation_given = true;
        } else if (a == "--spur") {
            BandSpur s;
            // One converted number is enough; without the second the level keeps its default of 0
            // dB.
            if (std::sscanf(v, "%lf:%lf", &s.offset_hz, &s.level_db) < 1) return bad_value(a, v, "HZ[:DB]");
            opt.spurs.push_back(s);
        } else if (a == "--dc") {
            if (std::sscanf(v, "%lf,%lf", &opt.dc_i, &opt.dc_q) != 2) return bad_value(a, v, "I,Q");
        } else if (a == "--iq-gain") opt.iq_gain_db = real_arg(a, v);
        else if (a == "--iq-phase") opt.iq_phase_deg = real_arg(a, v);
        else if (a == "--seed") opt.seed = static_cast<uint64_t>(integer_arg(a, v));
        else if (a == "-o") out = v;
        else return bad_option("band", a, false);
    }
    if (opt.rate <= 0) return bad_value("--rate", std::to_string(opt.rate).c_str(), "a positive rate");
    if (deviation_given && deviation == 0) return bad_value("--fm-deviation", "0", "a non-zero deviation");
    while (i < argc) {
        // --tx CARRIER SOURCE [options up to the next --tx]
        if (i + 2 >= argc) return bad_option("band", argv[i], true);
        BandTransmitter t;
        // The band's deviation is set first so that a dev= in the carrier's specification can
        // replace it.
        t.deviation_hz = deviation;
        if (!parse_spec(argv[i + 1], t)) return bad_value("--tx", argv[i + 1], "OFFSET[:LEVEL[:START[:STOP]]][,drift=HZ/S][,ppm=PPM][,dev=HZ]");
        std::vector<std::string> source;
        for (i += 2; i < argc && std::string(argv[i]) != "--tx"; ++i) {
            // render_source appends its own -o with the temporary file, so one among the source's
            // options would compete with it.
            if (std::string(argv[i]) == "-o") {
                std::fprintf(stderr, "txgen band: -o belongs before the first --tx\n");
                return 2;
            }
            source.push_back(argv[i]);
        }
        const std::string& s = source[0];
        // These four words are taken as formats before any file is looked for; a recording with
        // such a name can be given as ./tone.
        const bool format = s == "tone" || s == "bp" || s == "dual" || s == "subf";
        // A recording takes no options of its own. The comma expression makes this branch count as
        // a failure whatever bad_option returns.
        if (format ? !render_source(source, t) : (source.size() > 1 ? (bad_option("band", source[1], false), true) : !band_read_audio(s, t)))
            return 2;
        txs.push_back(std::move(t));
    }
    const bool to_stdout = out == "-";
    if (to_stdout && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "txgen: not writing samples to a terminal: give -o FILE or redirect standard output\n");
        return 1;
    }
    FILE* f = to_stdout ? stdout : std::fopen(out.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "txgen: cannot create %s: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    BandRenderer r;
    // txs is complete at this point and is not changed afterwards, as the renderer keeps a pointer
    // to it.
    band_init(r, opt, txs);
    // Room for 65536 complex samples, two floats each; this must match the count passed to
    // band_render.
    std::vector<float> iq(2 * 65536);
    std::vector<uint8_t> bytes;
    bool ok = true;
    for (size_t n; ok && (n = band_render(r, iq.data(), 65536)) > 0;) {
        bytes.clear();
        band_quantise(opt.format, iq.data(), n, bytes);
        ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    // The flush or close stands before ok so that it happens even after a failed write. It also
    // catches errors that only appear when buffered data reaches the file.
    ok = (to_stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
    if (!ok) std::fprintf(stderr, "txgen: cannot write %s\n", to_stdout ? "standard output" : out.c_str());
    return ok ? 0 : 1;
}

}  // namespace tx
