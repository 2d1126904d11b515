// The simulated FM radio link of the test transmitter.
#include "tools/channel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tx {

namespace {

// Passes audio through a simulated FM link at complex baseband. radio_link modulates a carrier,
// adds fading and noise, filters it to the IF bandwidth, recovers the frequency from phase steps,
// and filters and thins the result back to the audio rate. fm_baseband stops at the modulated
// carrier and returns interleaved real and imaginary parts, with its own multipath fading. Phase,
// filter memories and random generators carry over from sample to sample and block to block, so
// the samples have to be processed in order. parse_channel_option fills in the options that steer
// both.
constexpr double kPi = 3.14159265358979323846;

// xoshiro256** seeded through splitmix64: fast, and the same stream on every
// platform (the standard library's normal distribution is not).
struct Rng {
    // An all-zero state would yield zeros forever. The seeding cannot produce it: the mixing steps
    // are invertible and the four inputs z differ, so at most one word is zero.
    uint64_t s[4];
    explicit Rng(uint64_t seed) {
        uint64_t z = seed;
        for (uint64_t& w : s) {
            z += 0x9E3779B97F4A7C15ull;
            uint64_t x = z;
            x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
            x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
            w = x ^ (x >> 31);
        }
    }
    // k must lie in 1..63, because a shift by 64 is undefined.
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t next() {
        // The result and t are taken from the old state, so both come before the updates. The
        // order of the xors is part of the generator, and changing it changes the stream for a
        // given seed.
        const uint64_t r = rotl(s[1] * 5, 7) * 9;
        const uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return r;
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // A complex Gaussian sample, each part of variance sigma^2 (the polar
    // method).
    void complex_gauss(double sigma, double& re, double& im) {
        // Points are drawn in a square and rejected outside the unit circle; zero is rejected too,
        // since its logarithm and the division would fail. The number of draws per sample
        // therefore varies.
        double x, y, r2;
        do {
            x = 2 * uniform() - 1;
            y = 2 * uniform() - 1;
            r2 = x * x + y * y;
        } while (r2 >= 1.0 || r2 == 0.0);
        const double f = sigma * std::sqrt(-2.0 * std::log(r2) / r2);
        re = x * f;
        im = y * f;
    }
};

// Sums the power series of the modified Bessel function I0, where term k is (x/2)^(2k) / (k!)^2.
// For x = 2 the terms start 1, 1, 0.25, 0.028. The loop ends once a term is too small to change a
// double.
double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

double sinc(double x) {
    // Zero would divide by zero. Other whole numbers return an exact 0 where sin(kPi * x) would
    // leave a rounding residue.
    if (x == 0.0) return 1.0;
    if (x == std::floor(x)) return 0.0;
    return std::sin(kPi * x) / (kPi * x);
}

constexpr double kStopbandDb = 70.0;
// Kaiser's formula for more than 50 dB of attenuation; 70 dB gives a beta of about 6.76.
const double kKaiserBeta = 0.1102 * (kStopbandDb - 8.7);

// A linear-phase low-pass FIR (Kaiser-windowed sinc), -6 dB at cutoff, the
// transition band `transition` wide around it, unity gain at DC.  Odd length.
std::vector<double> lowpass(double cutoff, double transition, double rate) {
    // Kaiser's length estimate. A transition of a tenth of the rate gives 62 / 1.436 = 43.2,
    // rounded up to 44, plus one: 45 taps.
    int n = static_cast<int>(std::ceil((kStopbandDb - 8.0) / (2.285 * 2 * kPi * transition / rate))) + 1;
    // An odd length gives a centre tap and so a delay of a whole number of samples, which
    // radio_link relies on for its alignment. At least 3 taps keep mid from being 0 in the
    // division below.
    n = std::min(std::max(n, 3), 16383) | 1;   // a very narrow filter gets a wider transition
    const int mid = n / 2;
    std::vector<double> h(static_cast<size_t>(n));
    double sum = 0;
    for (int k = 0; k < n; ++k) {
        const double t = k - mid;
        const double r = t / mid;
        // The max keeps rounding at the window's edges from passing a negative number to sqrt.
        const double w = bessel_i0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel_i0(kKaiserBeta);
        h[static_cast<size_t>(k)] = 2 * cutoff / rate * sinc(2 * cutoff / rate * t) * w;
        sum += h[static_cast<size_t>(k)];
    }
    // Makes the taps sum to 1, so a constant input keeps its value despite the truncated sinc.
    for (double& v : h) v /= sum;
    return h;
}

// Band-limited interpolation of the audio at fractional sample positions:
// a windowed sinc over 2 * kHalf samples, tabulated at kPhases fractions and
// interpolated linearly between them.
constexpr int kHalf = 16;
constexpr int kPhases = 512;

struct Interpolator {
    std::vector<double> table;   // (kPhases + 1) rows of 2 * kHalf taps
    // This is a reference, so the audio must outlive the interpolator and must not be resized
    // meanwhile.
    const std::vector<double>& x;
    // The extra row for a fraction of 1 lets at() blend row p with row p + 1 even for the last p,
    // 511.
    explicit Interpolator(const std::vector<double>& audio) : table(static_cast<size_t>((kPhases + 1) * 2 * kHalf)), x(audio) {
        for (int p = 0; p <= kPhases; ++p)
            for (int d = -kHalf + 1; d <= kHalf; ++d) {
                // Row p holds the weights for a position p / kPhases past sample i, and tap d
                // belongs to sample i + d. With d from -15 to 16, the taps land in columns 0 to
                // 31.
                const double t = static_cast<double>(p) / kPhases - d;
                const double r = t / kHalf;
                const double w = bessel_i0(8.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel_i0(8.0);
                table[static_cast<size_t>(p * 2 * kHalf + d + kHalf - 1)] = sinc(t) * w;
            }
    }
    // Positions outside the audio repeat its first or last sample. The audio must not be empty;
    // both callers return early in that case.
    double sample(long i) const {
        if (i < 0) i = 0;
        if (i >= static_cast<long>(x.size())) i = static_cast<long>(x.size()) - 1;
        return x[static_cast<size_t>(i)];
    }
    // The audio at position u (in samples).
    double at(double u) const {
        // Splits u into a whole sample, a table row and a remainder: 10.3 gives i = 10, pf =
        // 153.6, p = 153 and a = 0.6. Taking the floor keeps the fraction non-negative for
        // positions before the start.
        const double fl = std::floor(u);
        const long i = static_cast<long>(fl);
        const double pf = (u - fl) * kPhases;
        // For a tiny negative u the fraction can round up to 1, making pf 512. The limit then
        // gives p = 511 with a = 1, which stays inside the table.
        const int p = std::min(static_cast<int>(pf), kPhases - 1);
        const double a = pf - p;
        if (p == 0 && a == 0.0) return sample(i);
        const double* t0 = &table[static_cast<size_t>(p * 2 * kHalf)];
        const double* t1 = t0 + 2 * kHalf;
        double window[2 * kHalf];
        const double* w = window;
        // Where all 32 taps fall inside the audio they are read in place; near the ends a copy is
        // built with the edge samples repeated.
        if (i - kHalf + 1 >= 0 && i + kHalf < static_cast<long>(x.size()))
            w = &x[static_cast<size_t>(i - kHalf + 1)];
        else
            for (int d = -kHalf + 1; d <= kHalf; ++d) window[d + kHalf - 1] = sample(i + d);
        double s0 = 0;
        for (int k = 0; k < 2 * kHalf; ++k) s0 += w[k] * t0[k];
        if (a == 0.0) return s0;
        double s1 = 0;
        for (int k = 0; k < 2 * kHalf; ++k) s1 += w[k] * t1[k];
        return (1 - a) * s0 + a * s1;
    }
};

// In-place radix-2 complex FFT of size n (a power of two); inverse when
// sign is +1 (unscaled).
struct Fft {
    size_t n;
    std::vector<double> cos_t, sin_t;
    std::vector<size_t> rev;
    explicit Fft(size_t size) : n(size), cos_t(size / 2), sin_t(size / 2), rev(size) {
        // Half a turn of angles is enough, because a stage of length len steps through the table
        // by n / len.
        for (size_t k = 0; k < n / 2; ++k) {
            cos_t[k] = std::cos(2 * kPi * static_cast<double>(k) / static_cast<double>(n));
            sin_t[k] = std::sin(2 * kPi * static_cast<double>(k) / static_cast<double>(n));
        }
        int bits = 0;
        while ((size_t{1} << bits) < n) ++bits;
        // rev[i] is i with its bits in reverse order; for n = 8, index 1 (001) pairs with 4 (100).
        for (size_t i = 0; i < n; ++i) {
            size_t r = 0;
            for (int b = 0; b < bits; ++b)
                if (i & (size_t{1} << b)) r |= size_t{1} << (bits - 1 - b);
            rev[i] = r;
        }
    }
    void run(double* re, double* im, int sign) const {
        // The test rev[i] > i swaps a pair once; without it the second visit would undo the swap.
        for (size_t i = 0; i < n; ++i)
            if (rev[i] > i) {
                std::swap(re[i], re[rev[i]]);
                std::swap(im[i], im[rev[i]]);
            }
        // Butterflies of doubling length. The rotated lower half is held in br and bi because both
        // outputs need it, and the difference is stored before the upper value is changed.
        for (size_t len = 2; len <= n; len <<= 1) {
            const size_t half = len / 2, step = n / len;
            for (size_t start = 0; start < n; start += len)
                for (size_t k = 0; k < half; ++k) {
                    const double wr = cos_t[k * step], wi = sign * sin_t[k * step];
                    double* ar = re + start + k;
                    double* ai = im + start + k;
                    const double br = ar[half] * wr - ai[half] * wi;
                    const double bi = ar[half] * wi + ai[half] * wr;
                    ar[half] = *ar - br;
                    ai[half] = *ai - bi;
                    *ar += br;
                    *ai += bi;
                }
        }
    }
};

// A causal FIR with real taps over a stream of complex blocks,
// out[s] = sum_k h[k] in[s - k], by FFT overlap-save.
struct StreamFir {
    // Members are initialized in the order of declaration: h takes over the taps, then keep and
    // the transform size are read from h, and the work arrays from fft.n. Reordering them would
    // read values not yet set. The taps must not be empty, or keep would wrap around.
    std::vector<double> h;
    size_t keep;                        // h.size() - 1 inputs of history
    std::vector<double> hist_re, hist_im;   // history, then the block
    Fft fft;
    std::vector<double> hr, hi, wr, wi;     // filter spectrum, work space
    // At least four times the taps, so that no more than a quarter of a transform goes to history.
    // 45 taps use 1024 points, 300 taps use 2048.
    static size_t fft_size(size_t taps) {
        size_t n = 1024;
        while (n < 4 * taps) n <<= 1;
        return n;
    }
    explicit StreamFir(std::vector<double> taps)
        : h(std::move(taps)), keep(h.size() - 1), hist_re(keep, 0.0), hist_im(keep, 0.0), fft(fft_size(h.size())),
          hr(fft.n, 0.0), hi(fft.n, 0.0), wr(fft.n), wi(fft.n) {
        // The taps are padded with zeros to the transform size and transformed once, in place;
        // filter() reuses that spectrum.
        std::copy(h.begin(), h.end(), hr.begin());
        fft.run(hr.data(), hi.data(), -1);
    }
    // Filters count samples (im may be null for a real stream) into out_re
    // and out_im (null for a real stream).
    void filter(const double* re, const double* im, size_t count, double* out_re, double* out_im) {
        hist_re.insert(hist_re.end(), re, re + count);
        // A real stream gets zeros for the imaginary part, so both histories keep the same length
        // and can be trimmed alike.
        if (im) hist_im.insert(hist_im.end(), im, im + count);
        else hist_im.resize(hist_re.size(), 0.0);
        // The product of spectra is a circular convolution whose first keep outputs are
        // contaminated by wrap-around, so a transform yields n - keep good ones. 45 taps and 1024
        // points give 980.
        const size_t n = fft.n, block = n - keep;
        for (size_t done = 0; done < count; done += block) {
            const size_t len = std::min(block, count - done);
            const size_t avail = keep + len;
            std::copy(hist_re.begin() + static_cast<long>(done), hist_re.begin() + static_cast<long>(done + avail), wr.begin());
            std::copy(hist_im.begin() + static_cast<long>(done), hist_im.begin() + static_cast<long>(done + avail), wi.begin());
            // A short last block would otherwise be followed by leftovers of the previous
            // transform. The zeros come after the wanted outputs in time and do not affect them.
            std::fill(wr.begin() + static_cast<long>(avail), wr.end(), 0.0);
            std::fill(wi.begin() + static_cast<long>(avail), wi.end(), 0.0);
            fft.run(wr.data(), wi.data(), -1);
            for (size_t k = 0; k < n; ++k) {
                // Both parts are computed before either is stored, since each needs the old wr and
                // wi.
                const double a = wr[k] * hr[k] - wi[k] * hi[k];
                const double b = wr[k] * hi[k] + wi[k] * hr[k];
                wr[k] = a;
                wi[k] = b;
            }
            fft.run(wr.data(), wi.data(), +1);
            // Fft::run does not scale its inverse, so the factor 1/n is applied here.
            const double scale = 1.0 / static_cast<double>(n);
            for (size_t j = 0; j < len; ++j) {
                out_re[done + j] = wr[keep + j] * scale;
                if (out_im) out_im[done + j] = wi[keep + j] * scale;
            }
        }
        // The last keep inputs stay as history for the next call, which makes the blocks join
        // without a seam.
        hist_re.erase(hist_re.begin(), hist_re.end() - static_cast<long>(keep));
        hist_im.erase(hist_im.begin(), hist_im.end() - static_cast<long>(keep));
    }
};

}  // namespace

double channel_if_bandwidth(const ChannelOptions& opt, int sample_rate) {
    // An explicit bandwidth wins. Otherwise Carson's rule applies: at 48000 Hz with a deviation of
    // 3500 Hz and no modulation_hz, it gives 2 * (3500 + 12000) = 31000 Hz. The absolute value is
    // needed because a negative deviation just inverts the audio.
    if (opt.if_bandwidth_hz > 0) return opt.if_bandwidth_hz;
    const double fm = opt.modulation_hz > 0 ? opt.modulation_hz : sample_rate / 4.0;
    return 2 * (std::fabs(opt.deviation_hz) + fm);
}

int channel_oversampling(const ChannelOptions& opt, int sample_rate) {
    // Wide enough for the FM spectrum of the whole audio band (Carson's rule
    // at the audio Nyquist frequency, detuned) and for the IF filter with its
    // transition band.
    const double off = std::fabs(opt.carrier_offset_hz);
    // For the same 48000 Hz case without offset, the terms are 55000 and 38750 Hz, so the
    // simulation runs at 2 times the audio rate. The factor 1.25 covers the IF filter's upper edge
    // at 0.6 of its bandwidth on either side.
    const double need = std::max(2 * (std::fabs(opt.deviation_hz) + sample_rate / 2.0 + off),
                                 1.25 * channel_if_bandwidth(opt, sample_rate) + 2 * off);
    // The small subtraction keeps an exact multiple from being rounded up to the next factor by
    // floating-point error.
    return std::max(1, static_cast<int>(std::ceil(need / sample_rate - 1e-9)));
}

std::vector<double> radio_link(const std::vector<double>& audio, int sample_rate, const ChannelOptions& opt,
                               uint64_t seed) {
    std::vector<double> out;
    if (audio.empty() || sample_rate <= 0) return out;
    const double e = opt.clock_ppm * 1e-6;
    // A fast transmitter clock plays the audio in less receiver time: 48000 samples at +100 ppm
    // leave 47995.
    const long n_out = static_cast<long>(std::floor(static_cast<double>(audio.size()) / (1.0 + e)));
    if (n_out <= 0) return out;
    out.reserve(static_cast<size_t>(n_out));

    const int K = channel_oversampling(opt, sample_rate);
    const double fsim = static_cast<double>(sample_rate) * K;
    const double bif = channel_if_bandwidth(opt, sample_rate);
    // The signal is centred on zero, so the cutoff is half the IF bandwidth. It is held below half
    // the simulation rate.
    StreamFir ifilt(lowpass(std::min(bif / 2, 0.49 * fsim), 0.2 * bif, fsim));
    // Back to the audio rate: anti-aliasing, pass band to 0.4 fs, stop band from 0.5 fs.
    // A steep audio low-pass (a software receiver's FIR) takes the place of
    // the anti-aliasing filter where it is the narrower.
    const bool fir = opt.audio_fir_hz > 0 && opt.audio_fir_hz < 0.45 * sample_rate;
    // With no oversampling and no audio FIR, the single tap of 1.0 passes the signal on unchanged
    // and without delay.
    StreamFir dec(fir ? lowpass(opt.audio_fir_hz, 0.2 * opt.audio_fir_hz, fsim)
                  : K > 1 ? lowpass(0.45 * sample_rate, 0.1 * sample_rate, fsim)
                          : std::vector<double>{1.0});
    // A symmetric filter of odd length delays by (taps - 1) / 2 samples, which integer division of
    // the length gives.
    const long d_if = static_cast<long>(ifilt.h.size() / 2);
    const long d_dec = static_cast<long>(dec.h.size() / 2);
    const long guard = 8L * K;
    // The run starts early enough for both filters to fill before the first output. With delays
    // summing to 60 and K = 2, m_start is -76 and lead is 136; index 136 feeds in time 60, and the
    // filters emit time 0 there.
    const long m_start = -(d_if + d_dec) - guard;        // simulation time of stream index 0
    const long lead = -m_start + d_if + d_dec;            // stream index of output sample 0
    // The end is exclusive. The last index run is exactly that of output n_out - 1, so n_out
    // samples come out.
    const long s_end = lead + (n_out - 1) * K + 1;        // stream indices to run

    const Interpolator interp(audio);
    // Without oversampling or clock error the simulation times are the audio samples themselves,
    // and interpolation can be skipped.
    const bool plain = K == 1 && e == 0.0;
    Rng rng(seed ^ 0x52414449u);
    // The unmodulated carrier has power 1, so the noise density is 10^(-C/N0 / 10); times the
    // simulation rate, it is split evenly over both parts. 60 dB-Hz at 96000 Hz gives sqrt(0.048)
    // = 0.219.
    const double sigma = opt.has_noise ? std::sqrt(std::pow(10.0, -opt.cn0_dbhz / 10.0) * fsim / 2) : 0.0;
    const double dphi_per_hz = 2 * kPi / fsim;
    // The discriminator maps the peak deviation to full scale whatever the
    // transmitter's modulation sense.
    const double scale = fsim / (2 * kPi * std::fabs(opt.deviation_hz));

    // Receiver audio low-pass (Butterworth, bilinear transform), at the simulation rate.
    const bool lp = opt.audio_lowpass_hz > 0 && opt.audio_lowpass_hz < 0.49 * fsim;
    // These defaults pass the signal through unchanged.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    if (lp) {
        // The tangent compensates the frequency warping of the bilinear transform, so the corner
        // lands at the requested frequency. The coefficients give unity gain at DC.
        const double w = std::tan(kPi * opt.audio_lowpass_hz / fsim);
        const double norm = 1 / (1 + std::sqrt(2.0) * w + w * w);
        b0 = w * w * norm;
        b1 = 2 * b0;
        b2 = b0;
        a1 = 2 * (w * w - 1) * norm;
        a2 = (1 - std::sqrt(2.0) * w + w * w) * norm;
    }
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // De-emphasis (a first-order low-pass of time constant tau, bilinear
    // transform), at the simulation rate, ahead of the audio low-pass.
    const bool de = opt.deemphasis_us > 0;
    double de_b = 1, de_a = 0, de_x = 0, de_y = 0;
    if (de) {
        // The corner frequency is 1 / (2 pi tau), which turns the usual kPi * f / fsim into this
        // expression. DC gain is again 1.
        const double w = std::tan(1.0 / (2 * opt.deemphasis_us * 1e-6 * fsim));
        de_b = w / (1 + w);
        de_a = (w - 1) / (1 + w);
    }
    // Fading: the carrier's amplitude in dB follows a raised cosine from 0
    // down to -depth and back, at a phase of its own for every seed.
    const bool fade = opt.fading_hz > 0 && opt.fading_db > 0;
    // A separate generator supplies the phase, so switching fading on does not shift the noise
    // sequence.
    const double fade_phase = 2 * kPi * Rng(seed ^ 0x46414445u).uniform();
    const double fade_step = 2 * kPi * opt.fading_hz / fsim;
    // Multiplied by 1 - cos, which runs from 0 to 2, this spans gains from 1 down to the full
    // depth; 10 dB gives exp(-1.151) = 0.316.
    const double fade_db_per_unit = -opt.fading_db / 2 * std::log(10.0) / 20;   // natural log of the gain
    // DC block at the audio rate.
    const bool hp = opt.dc_block_hz > 0;
    const double hp_a = hp ? 1 / (1 + 2 * kPi * opt.dc_block_hz / sample_rate) : 0;
    double hp_x = 0, hp_y = 0;   // at rest before the first sample

    // Phase and previous sample live outside the block loop, because the modulator and the
    // discriminator must continue across block borders.
    double phase = 0, prev_re = 1, prev_im = 0;
    const size_t block = 8192;
    std::vector<double> re(block), im(block), yre(block), yim(block), d(block), dd(block);
    for (long s0 = 0; s0 < s_end; s0 += static_cast<long>(block)) {
        const size_t count = static_cast<size_t>(std::min<long>(static_cast<long>(block), s_end - s0));
        for (size_t j = 0; j < count; ++j) {
            // m is negative during the run-in, where the interpolator repeats the first audio
            // sample.
            const long m = m_start + s0 + static_cast<long>(j);
            const double u = plain ? static_cast<double>(m) : static_cast<double>(m) * (1.0 + e) / K;
            const double v = plain ? interp.sample(m) : interp.at(u);
            // Adding up frequency steps keeps the phase continuous when the audio jumps. Wrapping
            // it afterwards preserves precision in long recordings.
            phase += dphi_per_hz * (opt.deviation_hz * v + opt.carrier_offset_hz);
            while (phase > kPi) phase -= 2 * kPi;
            while (phase <= -kPi) phase += 2 * kPi;
            // The gain acts before the noise is added, so a fade lowers the carrier against
            // constant noise.
            const double gain = fade ? std::exp(fade_db_per_unit * (1 - std::cos(fade_phase + fade_step * static_cast<double>(m))))
                                     : 1.0;
            re[j] = gain * std::cos(phase);
            im[j] = gain * std::sin(phase);
            if (sigma > 0) {
                double nr, ni;
                rng.complex_gauss(sigma, nr, ni);
                re[j] += nr;
                im[j] += ni;
            }
        }
        ifilt.filter(re.data(), im.data(), count, yre.data(), yim.data());
        for (size_t j = 0; j < count; ++j) {
            // Phase step between consecutive samples: the instantaneous frequency.
            const double zr = yre[j] * prev_re + yim[j] * prev_im;
            // zr and zi are the sample times the conjugate of the previous one. The angle of that
            // product is the phase step, independent of amplitude.
            const double zi = yim[j] * prev_re - yre[j] * prev_im;
            prev_re = yre[j];
            prev_im = yim[j];
            // At 3500 Hz deviation and a 96000 Hz rate, full-scale audio turns the phase by 0.229
            // rad per sample, which scale maps to 1. A carrier offset shows up as a constant
            // shift.
            double v = std::atan2(zi, zr) * scale;
            if (de) {
                const double y = de_b * (v + de_x) - de_a * de_y;
                de_x = v;
                de_y = y;
                v = y;
            }
            if (lp) {
                const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1;
                x1 = v;
                y2 = y1;
                y1 = y;
                v = y;
            }
            d[j] = v;
        }
        dec.filter(d.data(), nullptr, count, dd.data(), nullptr);
        for (size_t j = 0; j < count; ++j) {
            const long t = s0 + static_cast<long>(j) - lead;
            // Skips the run-in and keeps one of K filtered samples. The filter must come first, or
            // the noise above the audio band would fold into it.
            if (t < 0 || t % K != 0) continue;
            double v = dd[j];
            if (hp) {
                // The difference from the previous input removes a constant, and hp_a below 1 lets
                // the remainder decay. The output is therefore a high-pass of the thinned samples.
                hp_y = hp_a * (hp_y + v - hp_x);
                hp_x = v;
                v = hp_y;
            }
            out.push_back(v);
        }
    }
    return out;
}

std::vector<float> fm_baseband(const std::vector<double>& audio, int audio_rate, const ChannelOptions& opt,
                               int iq_rate, double drift_hz_per_s, double fading_hz, double rician_k_db,
                               uint64_t seed) {
    std::vector<float> out;
    if (audio.empty() || audio_rate <= 0 || iq_rate <= 0) return out;
    const double e = opt.clock_ppm * 1e-6;
    // Sampling at twice the audio rate with no clock error gives a step of 0.5 audio samples.
    const double step = (1.0 + e) * audio_rate / iq_rate;   // audio samples per complex sample
    // The last position, (n_out - 1) * step, does not pass the last audio sample. 48000 samples at
    // step 0.5 give 95999 complex samples.
    const long n_out = static_cast<long>(std::floor((static_cast<double>(audio.size()) - 1) / step)) + 1;
    out.resize(2 * static_cast<size_t>(n_out));
    const Interpolator interp(audio);
    Rng rng(seed ^ 0x49514251u);
    const double sigma = opt.has_noise ? std::sqrt(std::pow(10.0, -opt.cn0_dbhz / 10.0) * iq_rate / 2) : 0.0;
    // Fading: a sum of scattered paths of random arrival angle and phase
    // (unit mean power), and a steady path K times as strong.
    constexpr int kPaths = 16;
    double path_re[kPaths], path_im[kPaths], rot_re[kPaths], rot_im[kPaths];
    const double k_lin = std::pow(10.0, rician_k_db / 10.0);
    // The steady and scattered powers add up to 1 on average. At 0 dB the steady path is 0.707 and
    // the 16 others are 0.177 each.
    const double steady = std::sqrt(k_lin / (k_lin + 1)), scattered = std::sqrt(1 / (k_lin + 1) / kPaths);
    for (int p = 0; p < kPaths; ++p) {
        // The paths are drawn one per sector of 22.5 degrees, which spreads the angles evenly.
        // They are drawn even without fading, so the noise that follows is the same either way.
        const double angle = 2 * kPi * (p + rng.uniform()) / kPaths, phase0 = 2 * kPi * rng.uniform();
        // The path's Doppler shift per sample: between -fading_hz and +fading_hz, depending on the
        // arrival angle.
        const double w = 2 * kPi * fading_hz * std::cos(angle) / iq_rate;
        path_re[p] = std::cos(phase0);
        path_im[p] = std::sin(phase0);
        rot_re[p] = std::cos(w);
        rot_im[p] = std::sin(w);
    }
    double phase = 0;
    for (long m = 0; m < n_out; ++m) {
        const double t = static_cast<double>(m) / iq_rate;
        const double f = opt.deviation_hz * interp.at(static_cast<double>(m) * step) + opt.carrier_offset_hz +
                         drift_hz_per_s * t;
        phase += 2 * kPi * f / iq_rate;
        phase = std::remainder(phase, 2 * kPi);
        double re = std::cos(phase), im = std::sin(phase);
        if (fading_hz > 0) {
            double gr = steady, gi = 0;
            for (int p = 0; p < kPaths; ++p) {
                gr += scattered * path_re[p];
                gi += scattered * path_im[p];
                // A path turns by a fixed angle per sample through a complex multiplication, which
                // avoids sine and cosine calls in this loop. nr holds the new real part because
                // the imaginary part still needs the old one.
                const double nr = path_re[p] * rot_re[p] - path_im[p] * rot_im[p];
                path_im[p] = path_re[p] * rot_im[p] + path_im[p] * rot_re[p];
                path_re[p] = nr;
            }
            const double fr = re * gr - im * gi;
            im = re * gi + im * gr;
            re = fr;
        }
        // Noise is added after the fading gain, so its level stays constant while the signal
        // fades.
        if (sigma > 0) {
            double nr, ni;
            rng.complex_gauss(sigma, nr, ni);
            re += nr;
            im += ni;
        }
        out[2 * static_cast<size_t>(m)] = static_cast<float>(re);
        out[2 * static_cast<size_t>(m) + 1] = static_cast<float>(im);
    }
    return out;
}

bool parse_channel_option(int argc, char** argv, int& i, ChannelOptions& opt) {
    // Returns false with i and opt untouched for an option of another group, so the caller can try
    // the next parser. On success i is left on the last argument used.
    const std::string a = argv[i];
    double* target = nullptr;
    if (a == "--radio") {
        opt.enabled = true;
        return true;
    }
    if (a == "--fm-deviation") target = &opt.deviation_hz;
    else if (a == "--cn0") target = &opt.cn0_dbhz;
    else if (a == "--carrier-offset") target = &opt.carrier_offset_hz;
    else if (a == "--if-bandwidth") target = &opt.if_bandwidth_hz;
    else if (a == "--audio-lowpass") target = &opt.audio_lowpass_hz;
    else if (a == "--dc-block") target = &opt.dc_block_hz;
    else if (a == "--clock-ppm") target = &opt.clock_ppm;
    else if (a == "--fading") target = &opt.fading_hz;
    else if (a == "--fading-depth") target = &opt.fading_db;
    else if (a == "--deemphasis") target = &opt.deemphasis_us;
    else if (a == "--audio-fir") target = &opt.audio_fir_hz;
    else return false;
    if (i + 1 >= argc) {
        std::fprintf(stderr, "txgen: %s needs a value\n", a.c_str());
        std::exit(2);
    }
    const char* v = argv[++i];
    char* end = nullptr;
    const double x = std::strtod(v, &end);
    const bool positive = a == "--if-bandwidth";
    const bool nonnegative = a == "--audio-lowpass" || a == "--dc-block" || a == "--fading" ||
                             a == "--fading-depth" || a == "--deemphasis" || a == "--audio-fir";
    // The whole text must be a finite number, so "10k" is refused. A deviation of 0 would divide
    // by zero in the discriminator scale, and the clock limit of 1e5 ppm (10 percent) keeps 1 + e
    // positive.
    if (end == v || *end != '\0' || !std::isfinite(x) || (positive && x <= 0) || (a == "--fm-deviation" && x == 0) || (nonnegative && x < 0) ||
        (a == "--clock-ppm" && std::fabs(x) >= 1e5)) {
        std::fprintf(stderr, "txgen: %s: invalid value '%s'\n", a.c_str(), v);
        std::exit(2);
    }
    *target = x;
    // Noise has a flag of its own because cn0_dbhz alone does not switch it on.
    if (a == "--cn0") opt.has_noise = true;
    opt.enabled = true;
    return true;
}

const char* channel_options_help() {
    // The defaults in parentheses are plain text, so a changed default has to be edited here too.
    return "  Radio link (any of these passes the audio through it, before the WAV options):\n"
           "    --radio              FM link with the defaults below, no noise\n"
           "    --fm-deviation HZ    peak deviation of full-scale audio (3500);\n"
           "                         negative: the other modulation sense (inverted audio)\n"
           "    --cn0 DBHZ           carrier-to-noise density in dB-Hz (no noise)\n"
           "    --carrier-offset HZ  receiver tuned HZ below the carrier (0)\n"
           "    --if-bandwidth HZ    IF filter bandwidth (Carson: 2 (deviation + top audio frequency))\n"
           "    --audio-lowpass HZ   receiver audio low-pass, 2nd-order Butterworth (none)\n"
           "    --dc-block HZ        receiver DC-blocking high-pass, 1st order (none)\n"
           "    --clock-ppm PPM      transmitter clock error, positive = fast (0)\n"
           "    --fading HZ          slow fading of the carrier, HZ fades a second (none)\n"
           "    --fading-depth DB    depth of the fades below the full carrier (10)\n"
           "    --deemphasis US      receiver de-emphasis, time constant in microseconds (none)\n"
           "    --audio-fir HZ       receiver audio low-pass, a steep linear-phase FIR: -6 dB at HZ,\n"
           "                         the transition a fifth of HZ wide (none)\n"
           "    (--seed also seeds the link's noise)\n";
}

}  // namespace tx
