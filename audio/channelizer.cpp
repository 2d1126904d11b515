// The band's channelizer and carrier finder.
#include "audio/channelizer.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kStopbandDb = 70.0;      // of the channel filter
constexpr double kIqSeconds = 1.0;        // averaging time of the DC and IQ estimates
constexpr double kPowerSeconds = 0.4;     // averaging time of the finder's spectrum
constexpr double kUpdateSeconds = 0.1;    // the finder runs this often
constexpr double kFirstUpdateSeconds = 0.2;   // and first when this much is averaged
constexpr double kSegmentHz = 32000.0;    // width of a noise-floor segment
constexpr double kKeepDb = 0.5;           // a channel stays present down to threshold - this
constexpr double kReplaceDb = 3.0;        // a full set gives way to a carrier this much stronger
constexpr double kFollow = 0.25;          // share of the carrier's offset followed per update
constexpr double kSpurShare = 0.8;        // a line with this share of a window's power is no transmitter
constexpr double kImageDb = 25.0;         // a window this far below its mirror's is the mixer's image of it

int pow2_at_least(double x) {
    int v = 1;
    while (v < x) v <<= 1;
    return v;
}

double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 100 && term > sum * 1e-16; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

fftwf_complex* cx(float* p) { return reinterpret_cast<fftwf_complex*>(p); }

// Circular index.
int wrap(int k, int n) { return ((k % n) + n) % n; }

// The bin nearest to a frequency, 0 .. n-1.
int bin_of(const Channelizer& c, double f) { return wrap(static_cast<int>(std::lround(f / c.bin_hz)), c.n); }

// The frequency of a bin, -rate/2 .. rate/2.
double freq_of(const Channelizer& c, int k) { return (k < c.n / 2 ? k : k - c.n) * c.bin_hz; }

// Sum over the circular range k - w .. k + w of an array given by its prefix sums.
double window_sum(const double* prefix, int n, int k, int w) {
    const int lo = k - w, hi = k + w + 1;
    if (lo >= 0 && hi <= n) return prefix[hi] - prefix[lo];
    if (lo < 0) return prefix[hi] + prefix[n] - prefix[n + lo];
    return prefix[n] - prefix[lo] + prefix[hi - n];
}

// The window around bin k: its power over the noise, the middle of the
// transmitter in it (bins from k) and the share of its strongest five bins
// in its excess power.
struct WindowFigures {
    double ratio, middle, line_share;
};

WindowFigures window_figures(const Channelizer& c, int k) {
    const int w = c.window;
    double p = 0, f = 0, e = 0, best = 0, run = 0;
    double last5[5] = {0, 0, 0, 0, 0};
    for (int d = -w; d <= w; ++d) {
        const int j = wrap(k + d, c.n);
        p += c.power[j];
        f += c.floor[j];
        const double x = std::max(0.0, c.power[j] - c.floor[j]);
        e += x;
        run += x - last5[(d + w) % 5];
        last5[(d + w) % 5] = x;
        best = std::max(best, run);
    }
    WindowFigures r;
    r.ratio = f > 0 ? p / f : 0.0;
    r.middle = 0.0;
    r.line_share = e > 0 ? best / e : 1.0;
    // The middle of the band the transmitter occupies: where its excess,
    // smoothed over five bins, first and last reaches a tenth of its peak.
    // Unlike the centroid of its power, this is the carrier of an FSK transmitter that
    // sends one tone more often than the other.
    double peak = 0;
    for (int d = -w + 2; d <= w - 2; ++d) {
        double x = 0;
        for (int u = -2; u <= 2; ++u) x += std::max(0.0, c.power[wrap(k + d + u, c.n)] - c.floor[wrap(k + d + u, c.n)]);
        c.scratch[d + w] = x;
        peak = std::max(peak, x);
    }
    int lo = w - 2, hi = -w + 2;
    for (int d = -w + 2; d <= w - 2; ++d)
        if (c.scratch[d + w] >= 0.1 * peak) {
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
    if (peak > 0) r.middle = 0.5 * (lo + hi);
    return r;
}

// The power of the window around bin k over the noise, in the spectrum of
// the blocks since the finder's last run: a carrier that has stopped is gone
// from it at once, whatever it left in the long average.
double recent_ratio(const Channelizer& c, int k) {
    double p = 0, f = 0;
    for (int d = -c.window; d <= c.window; ++d) {
        const int j = wrap(k + d, c.n);
        p += c.recent[j];
        f += c.floor[j];
    }
    return f > 0 ? p / (f * c.recent_blocks) : 0.0;
}

void emit(const Channelizer& c, int slot, ChannelEvent event, const float* iq, size_t count, ChannelSink sink,
          void* user, int64_t block) {
    const ChannelState& s = c.ch[slot];
    ChannelBlock b;
    b.slot = slot;
    b.serial = s.serial;
    b.freq_hz = s.freq_hz;
    b.level_db = s.level_db;
    b.iq = iq;
    b.count = count;
    b.first = block * (c.hop / c.decimation);
    sink(user, event, b);
}

void replay(Channelizer& c, int slot, ChannelSink sink, void* user);

void close_channel(Channelizer& c, int slot, ChannelSink sink, void* user) {
    emit(c, slot, CHANNEL_CLOSED, nullptr, 0, sink, user, c.blocks);
    c.ch[slot].open = false;
}

void open_channel(Channelizer& c, int slot, double freq, double level_db, ChannelSink sink, void* user) {
    ChannelState& s = c.ch[slot];
    s.open = true;
    s.serial = ++c.serials;
    s.freq_hz = freq;
    s.level_db = level_db;
    s.gone_s = 0;
    s.phase = 0;
    emit(c, slot, CHANNEL_OPENED, nullptr, 0, sink, user, std::max<int64_t>(0, c.blocks - c.lookback_blocks));
    replay(c, slot, sink, user);
}

// The noise floor: the median of each wide segment (a segment mostly filled
// by transmitters takes the higher of its neighbours' medians instead, when
// that is lower), interpolated between the segments' centres.
void estimate_floor(Channelizer& c) {
    const int seg = std::min(c.n / 4, pow2_at_least(kSegmentHz / c.bin_hz));
    const int nseg = c.n / seg;
    double* med = c.prefix;   // nseg values, before the prefix sums need it
    for (int s = 0; s < nseg; ++s) {
        std::copy(c.power + s * seg, c.power + (s + 1) * seg, c.scratch);
        std::nth_element(c.scratch, c.scratch + seg / 2, c.scratch + seg);
        med[s] = c.scratch[seg / 2];
    }
    for (int s = 0; s < nseg; ++s) c.scratch[s] = std::min(med[s], std::max(med[wrap(s - 1, nseg)], med[wrap(s + 1, nseg)]));
    for (int k = 0; k < c.n; ++k) {
        const double pos = (k - seg / 2.0 + 0.5) / seg;   // in segment centres
        const int s0 = static_cast<int>(std::floor(pos));
        const double a = pos - s0;
        c.floor[k] = (1 - a) * c.scratch[wrap(s0, nseg)] + a * c.scratch[wrap(s0 + 1, nseg)];
    }
}

void run_finder(Channelizer& c, ChannelSink sink, void* user) {
    estimate_floor(c);
    const int n = c.n, w = c.window;
    const double seconds = c.update_blocks * static_cast<double>(c.hop) / c.cfg.rate;
    const double keep = std::pow(10.0, (c.cfg.threshold_db - kKeepDb) / 10);
    // Follow the open channels, and close those whose carrier is long gone.
    for (int i = 0; i < c.cfg.max_channels; ++i) {
        ChannelState& s = c.ch[i];
        if (!s.open) continue;
        const int k = bin_of(c, s.freq_hz);
        if (recent_ratio(c, k) >= keep) {
            const WindowFigures f = window_figures(c, k);
            s.gone_s = 0;
            s.freq_hz += kFollow * (freq_of(c, bin_of(c, s.freq_hz)) + f.middle * c.bin_hz - s.freq_hz);
            s.level_db = 10 * std::log10(f.ratio);
        } else if ((s.gone_s += seconds) >= c.cfg.close_after_s) {
            close_channel(c, i, sink, user);
        }
    }
    // Two channels that have come to follow one carrier: the younger goes.
    for (int i = 0; i < c.cfg.max_channels; ++i)
        for (int j = 0; j < c.cfg.max_channels; ++j)
            if (i != j && c.ch[i].open && c.ch[j].open && c.ch[j].serial > c.ch[i].serial &&
                std::fabs(c.ch[i].freq_hz - c.ch[j].freq_hz) < w * c.bin_hz)
                close_channel(c, j, sink, user);

    // The window ratio of every bin.
    double* pp = c.prefix;
    double* pf = c.scratch;
    pp[0] = pf[0] = 0;
    for (int k = 0; k < n; ++k) {
        pp[k + 1] = pp[k] + c.power[k];
        pf[k + 1] = pf[k] + c.floor[k];
    }
    double* ratio = c.ratio;
    for (int k = 0; k < n; ++k) {
        const double f = window_sum(pf, n, k, w);
        ratio[k] = f > 0 ? window_sum(pp, n, k, w) / f : 0.0;
    }
    unsigned char* mask = c.mask;
    std::memset(mask, 0, static_cast<size_t>(n));
    auto mask_around = [&](int k, int half) {
        for (int d = -half; d <= half; ++d) mask[wrap(k + d, n)] = 1;
    };
    for (int i = 0; i < c.cfg.max_channels; ++i)
        if (c.ch[i].open) mask_around(bin_of(c, c.ch[i].freq_hz), 2 * w);

    const double threshold = std::pow(10.0, c.cfg.threshold_db / 10);
    for (;;) {
        int best = -1;
        for (int k = 0; k < n; ++k)
            if (!mask[k] && ratio[k] >= threshold && (best < 0 || ratio[k] > ratio[best])) best = k;
        if (best < 0) break;
        // Only the peak of its own neighbourhood: not the shoulder of a
        // stronger carrier next to it.
        bool peak = true;
        for (int d = -w; d <= w && peak; ++d) peak = ratio[wrap(best + d, n)] <= ratio[best];
        // The mixer's image of a carrier far stronger at the mirrored
        // frequency (what the correction of the IQ imbalance leaves).
        const bool image = ratio[(n - best) % n] - 1 >= std::pow(10.0, kImageDb / 10) * (ratio[best] - 1);
        const WindowFigures f = window_figures(c, best);
        if (!peak || image || f.line_share > kSpurShare) {
            mask_around(best, w);
            continue;
        }
        const double level = 10 * std::log10(f.ratio);
        int slot = -1, weakest = -1;
        for (int i = 0; i < c.cfg.max_channels && slot < 0; ++i)
            if (!c.ch[i].open) slot = i;
        if (slot < 0) {
            for (int i = 0; i < c.cfg.max_channels; ++i)
                if (weakest < 0 || c.ch[i].level_db < c.ch[weakest].level_db) weakest = i;
            if (level < c.ch[weakest].level_db + kReplaceDb) break;   // the rest are weaker still
            close_channel(c, weakest, sink, user);
            slot = weakest;
        }
        open_channel(c, slot, freq_of(c, best) + f.middle * c.bin_hz, level, sink, user);
        mask_around(best, 2 * w);
    }
}

// One channel's samples of block `block`, whose bins are bins_of_block.
void extract(Channelizer& c, int slot, const float* bins_of_block, int64_t block, ChannelSink sink, void* user) {
    ChannelState& s = c.ch[slot];
    const int kc = bin_of(c, s.freq_hz), L = c.bins;
    for (int p = 0; p < L; ++p) {
        const int k = wrap(kc + (p < L / 2 ? p : p - L), c.n);
        const float xr = bins_of_block[2 * k], xi = bins_of_block[2 * k + 1];
        const float hr = c.response[2 * p], hi = c.response[2 * p + 1];
        c.sub[2 * p] = xr * hr - xi * hi;
        c.sub[2 * p + 1] = xr * hi + xi * hr;
    }
    fftwf_execute(static_cast<fftwf_plan>(c.inverse));
    // Back to the band's own phase (the bins were taken relative to the
    // block's start), then the fine oscillator onto the carrier.
    const int r0 = (c.n - c.hop) / c.decimation, count = c.hop / c.decimation;
    const double step = -2 * kPi * s.freq_hz * c.decimation / c.cfg.rate;
    double wr = std::cos(s.phase), wi = std::sin(s.phase);
    const double rr = std::cos(step), ri = std::sin(step);
    for (int j = 0; j < count; ++j) {
        const int r = r0 + j;
        const int t = static_cast<int>((static_cast<int64_t>(kc) * r) % L);
        const double zr = c.sub[2 * r], zi = c.sub[2 * r + 1];
        const double ar = zr * c.turn[2 * t] - zi * c.turn[2 * t + 1];
        const double ai = zr * c.turn[2 * t + 1] + zi * c.turn[2 * t];
        c.out[2 * j] = static_cast<float>(ar * wr - ai * wi);
        c.out[2 * j + 1] = static_cast<float>(ar * wi + ai * wr);
        const double nr = wr * rr - wi * ri;
        wi = wr * ri + wi * rr;
        wr = nr;
    }
    s.phase = std::remainder(s.phase + count * step, 2 * kPi);
    emit(c, slot, CHANNEL_SAMPLES, c.out, static_cast<size_t>(count), sink, user, block);
}

// A new channel's samples of the kept blocks before the current one.
void replay(Channelizer& c, int slot, ChannelSink sink, void* user) {
    const int64_t overlap = c.n - c.hop;
    for (int64_t b = std::max<int64_t>(0, c.blocks - c.lookback_blocks); b < c.blocks; ++b) {
        const int64_t start = b * c.hop - overlap;
        for (int64_t j = 0; j < c.n; ++j) {
            const int64_t t = start + j;
            const float* x = t < 0 ? nullptr : c.ring + 2 * (t % c.ring_size);
            c.replay_time[2 * j] = x ? x[0] : 0.0f;
            c.replay_time[2 * j + 1] = x ? x[1] : 0.0f;
        }
        fftwf_execute_dft(static_cast<fftwf_plan>(c.forward), cx(c.replay_time), cx(c.replay_spec));
        extract(c, slot, c.replay_spec, b, sink, user);
    }
}

// Removes the DC offset and the IQ imbalance of the block's new samples,
// with estimates that follow the input over about a second.
void correct(Channelizer& c, float* x, int count) {
    double si = 0, sq = 0;
    for (int j = 0; j < count; ++j) {
        si += x[2 * j];
        sq += x[2 * j + 1];
    }
    const double a = c.primed ? count / (c.cfg.rate * kIqSeconds) : 1.0;
    c.dc_i += a * (si / count - c.dc_i);
    c.dc_q += a * (sq / count - c.dc_q);
    double ii = 0, qq = 0, iq = 0;
    for (int j = 0; j < count; ++j) {
        const double i = x[2 * j] - c.dc_i, q = x[2 * j + 1] - c.dc_q;
        ii += i * i;
        qq += q * q;
        iq += i * q;
    }
    c.pii += a * (ii / count - c.pii);
    c.pqq += a * (qq / count - c.pqq);
    c.piq += a * (iq / count - c.piq);
    c.primed = true;
    if (c.pii <= 0) return;
    // Q's leak of I, then Q's gain against I.
    const double rho = c.piq / c.pii;
    const double q_rest = c.pqq - rho * c.piq;
    const double g = q_rest > 0 ? std::sqrt(c.pii / q_rest) : 1.0;
    const float di = static_cast<float>(c.dc_i), dq = static_cast<float>(c.dc_q);
    const float fr = static_cast<float>(rho), fg = static_cast<float>(g);
    for (int j = 0; j < count; ++j) {
        const float i = x[2 * j] - di, q = x[2 * j + 1] - dq;
        x[2 * j] = i;
        x[2 * j + 1] = fg * (q - fr * i);
    }
}

void run_block(Channelizer& c, ChannelSink sink, void* user) {
    float* fresh = c.time + 2 * (c.n - c.hop);
    correct(c, fresh, c.hop);
    // The ring holds a whole number of hops: each one lies in it in one piece.
    std::memcpy(c.ring + 2 * (c.blocks * c.hop % c.ring_size), fresh, sizeof(float) * 2 * static_cast<size_t>(c.hop));
    fftwf_execute(static_cast<fftwf_plan>(c.forward));
    // The Hann-windowed power of every bin (the window applied as its
    // three-bin kernel), averaged.
    const double a = std::max(c.alpha, 1.0 / static_cast<double>(c.blocks + 1));
    const int n = c.n;
    auto add = [&](int k, int km, int kp) {
        const float hr = 0.5f * c.bins_of_block[2 * k] - 0.25f * (c.bins_of_block[2 * km] + c.bins_of_block[2 * kp]);
        const float hi = 0.5f * c.bins_of_block[2 * k + 1] - 0.25f * (c.bins_of_block[2 * km + 1] + c.bins_of_block[2 * kp + 1]);
        const double p = static_cast<double>(hr) * hr + static_cast<double>(hi) * hi;
        c.power[k] += a * (p - c.power[k]);
        c.recent[k] += p;
    };
    add(0, n - 1, 1);
    for (int k = 1; k < n - 1; ++k) add(k, k - 1, k + 1);
    add(n - 1, n - 2, 0);
    ++c.recent_blocks;
    const int64_t first = static_cast<int64_t>(std::ceil(kFirstUpdateSeconds * c.cfg.rate / c.hop));
    if (c.blocks + 1 >= first && (c.blocks + 1 - first) % c.update_blocks == 0) {
        run_finder(c, sink, user);
        std::fill(c.recent, c.recent + n, 0.0);
        c.recent_blocks = 0;
    }
    for (int i = 0; i < c.cfg.max_channels; ++i)
        if (c.ch[i].open) extract(c, i, c.bins_of_block, c.blocks, sink, user);
    std::memmove(c.time, c.time + 2 * c.hop, sizeof(float) * 2 * static_cast<size_t>(c.n - c.hop));
    c.fill = 0;
    ++c.blocks;
}

}  // namespace

bool channelizer_init(Channelizer& c, const ChannelizerConfig& cfg) {
    std::memset(static_cast<void*>(&c), 0, sizeof c);
    if (!(cfg.rate >= 8000 && cfg.rate <= 100e6) || cfg.max_channels < 1 || cfg.max_channels > CHANNELIZER_MAX_CHANNELS ||
        !(cfg.passband_hz > 0 && cfg.stopband_hz > cfg.passband_hz && cfg.stopband_hz < cfg.rate / 2) ||
        !(cfg.close_after_s >= 0) || !(cfg.signal_hz > 0) || !(cfg.lookback_s >= 0 && cfg.lookback_s <= 10))
        return false;
    c.cfg = cfg;
    // Bins of at most 150 Hz; a quarter of each block overlaps the last, so
    // the filter may be a quarter block long.
    c.n = std::max(64, pow2_at_least(cfg.rate / 150.0));
    c.hop = c.n / 4 * 3;
    c.bin_hz = cfg.rate / c.n;
    c.decimation = 1;
    while (c.decimation < c.n / 8 && cfg.rate / (2 * c.decimation) >= cfg.min_channel_rate &&
           cfg.rate / (2 * c.decimation) > 2 * cfg.stopband_hz)
        c.decimation *= 2;
    c.bins = c.n / c.decimation;
    c.channel_rate = cfg.rate / c.decimation;
    c.window = std::max(1, static_cast<int>(std::lround(cfg.signal_hz / c.bin_hz)));
    c.update_blocks = std::max(1, static_cast<int>(std::lround(kUpdateSeconds * cfg.rate / c.hop)));
    c.alpha = c.hop / (cfg.rate * kPowerSeconds);
    c.lookback_blocks = static_cast<int>(std::ceil(std::max(0.0, cfg.lookback_s) * cfg.rate / c.hop));
    c.ring_size = static_cast<int64_t>(c.lookback_blocks + 2) * c.hop;

    const size_t n = static_cast<size_t>(c.n), L = static_cast<size_t>(c.bins);
    c.time = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * n));
    c.bins_of_block = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * n));
    c.sub = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * L));
    c.response = new float[2 * L];
    c.turn = new float[2 * L];
    c.out = new float[2 * L];
    c.ring = new float[2 * static_cast<size_t>(c.ring_size)]();
    c.replay_time = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * n));
    c.replay_spec = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * n));
    c.power = new double[n]();
    c.floor = new double[n]();
    c.recent = new double[n]();
    c.ratio = new double[n]();
    c.scratch = new double[n + 1]();
    c.prefix = new double[n + 1]();
    c.mask = new unsigned char[n]();
    std::memset(c.time, 0, sizeof(float) * 2 * n);
    c.forward = fftwf_plan_dft_1d(c.n, cx(c.time), cx(c.bins_of_block), FFTW_FORWARD, FFTW_ESTIMATE);
    c.inverse = fftwf_plan_dft_1d(c.bins, cx(c.sub), cx(c.sub), FFTW_BACKWARD, FFTW_ESTIMATE);

    // The channel filter: a Kaiser-windowed low-pass as long as the overlap
    // allows and the transition band needs, its spectrum at the channel's
    // bins (scaled so that a carrier keeps its amplitude).
    const double transition = cfg.stopband_hz - cfg.passband_hz;
    int taps = static_cast<int>(std::ceil((kStopbandDb - 8.0) / (2.285 * 2 * kPi * transition / cfg.rate))) + 1;
    taps = std::min(taps, c.n - c.hop + 1) | 1;
    if (taps > c.n - c.hop + 1) taps -= 2;
    c.taps = taps;
    const double beta = 0.1102 * (kStopbandDb - 8.7), cutoff = (cfg.passband_hz + cfg.stopband_hz) / 2 / cfg.rate;
    const int mid = taps / 2;
    double* h = c.scratch;   // taps <= n / 4 + 1
    double sum = 0;
    for (int k = 0; k < taps; ++k) {
        const double t = k - mid, r = mid > 0 ? t / mid : 0.0;
        const double sinc = t == 0 ? 1.0 : std::sin(2 * kPi * cutoff * t) / (2 * kPi * cutoff * t);
        h[k] = sinc * bessel_i0(beta * std::sqrt(std::max(0.0, 1 - r * r)));
        sum += h[k];
    }
    for (int p = 0; p < c.bins; ++p) {
        const int q = p < c.bins / 2 ? p : p - c.bins;
        double re = 0, im = 0;
        for (int k = 0; k < taps; ++k) {
            const double ang = -2 * kPi * static_cast<double>(q) * k / c.n;
            re += h[k] * std::cos(ang);
            im += h[k] * std::sin(ang);
        }
        c.response[2 * p] = static_cast<float>(re / sum / c.n);
        c.response[2 * p + 1] = static_cast<float>(im / sum / c.n);
        c.turn[2 * p] = static_cast<float>(std::cos(2 * kPi * p / c.bins));
        c.turn[2 * p + 1] = static_cast<float>(std::sin(2 * kPi * p / c.bins));
    }
    std::fill(c.scratch, c.scratch + n + 1, 0.0);
    return c.forward && c.inverse;
}

void channelizer_process(Channelizer& c, const float* iq, size_t count, ChannelSink sink, void* user) {
    while (count > 0) {
        const size_t take = std::min(count, static_cast<size_t>(c.hop - c.fill));
        std::memcpy(c.time + 2 * (c.n - c.hop + c.fill), iq, sizeof(float) * 2 * take);
        c.fill += static_cast<int>(take);
        c.consumed += static_cast<int64_t>(take);
        iq += 2 * take;
        count -= take;
        if (c.fill == c.hop) run_block(c, sink, user);
    }
}

void channelizer_finish(Channelizer& c, ChannelSink sink, void* user) {
    for (int i = 0; i < c.cfg.max_channels; ++i)
        if (c.ch[i].open) close_channel(c, i, sink, user);
}

void channelizer_free(Channelizer& c) {
    if (c.forward) fftwf_destroy_plan(static_cast<fftwf_plan>(c.forward));
    if (c.inverse) fftwf_destroy_plan(static_cast<fftwf_plan>(c.inverse));
    fftwf_free(c.time);
    fftwf_free(c.bins_of_block);
    fftwf_free(c.sub);
    delete[] c.response;
    delete[] c.turn;
    delete[] c.out;
    delete[] c.ring;
    fftwf_free(c.replay_time);
    fftwf_free(c.replay_spec);
    delete[] c.power;
    delete[] c.floor;
    delete[] c.recent;
    delete[] c.ratio;
    delete[] c.scratch;
    delete[] c.prefix;
    delete[] c.mask;
    std::memset(static_cast<void*>(&c), 0, sizeof c);
}

int channelizer_delay(const Channelizer& c) { return (c.taps - 1) / 2; }
