#include "tonedec/tone_detector.h"

#include <cmath>
#include <complex>
#include <cstring>

#include "tonedec/frame.h"

double tone_bin(int frequency, int sample_rate) {
    return static_cast<double>(frequency * FFT_SIZE) / sample_rate;
}

void build_window(double* window) {
    for (int k = 0; k < FFT_SIZE; ++k) window[k] = 0.0;
    for (int i = 0; i < WINDOW_LENGTH; ++i)
        window[WINDOW_FIRST + i] = 0.5 * (1 - std::cos(i * 2 * M_PI / 39));
}

// 5-bit reversal: the bit-reversed position of the 4-element block that
// starts with input x[r] is 4 * reverse5(r).
static int reverse5(int r) {
    int b = 0;
    for (int bit = 0; bit < 5; ++bit)
        if (r & (1 << bit)) b |= 1 << (4 - bit);
    return b;
}

void detector_init(ToneDetector& d, const WavFormat& format, float samples_per_bit) {
    std::memset(&d, 0, sizeof d);
    d.bit_samples = format.sample_rate / 2400;
    d.tone0_bin = tone_bin(4800, format.sample_rate);
    d.tone1_bin = tone_bin(3000, format.sample_rate);
    d.tone_tolerance = std::fabs(d.tone0_bin - d.tone1_bin) / 2.5;
    d.hop = static_cast<int>(samples_per_bit / 4.0 + 0.5);
    build_window(d.analysis_window);
    for (int s = 0; s < 7; ++s) {
        const int half = 1 << s;
        const std::complex<double> w = std::exp(std::complex<double>(-0.0, -M_PI / half));
        std::complex<double> u(1.0, 0.0);
        for (int j = 0; j < half; ++j) {
            d.twiddle_re[s][j] = u.real();
            d.twiddle_im[s][j] = u.imag();
            u = u * w;
        }
    }
    d.sample_scale = 1.0 / (1 << format.bits_per_sample);
    d.ring_pos = -1;
    d.sample_index = UINT64_MAX;
    const uint64_t hop = static_cast<uint64_t>(d.hop);
    d.next_spectrum = (FFT_SIZE + hop - 1) / hop * hop;
    d.tone = d.run_tone = NO_TONE;
    d.change_time = d.previous_change_time = 0;
}

// The transform performs exactly the butterflies of the textbook in-place
// radix-2 decimation in time (bit reversal, then seven stages, t = e[ip] * u,
// e[ip] = e[i] - t, e[i] = e[i] + t), each with the same operands in the same
// order, so every value is bit-identical to it.  Only the bookkeeping differs:
// real and imaginary parts in separate arrays so the stages vectorise, the
// bit reversal and the first two stages fused, and the last stage producing
// only bins 0..63.
void compute_spectrum(ToneDetector& d) {
    const double* x_ring = d.sample_ring + d.ring_pos + 1;   // entry k of the input: x_ring[k]
    const double* win = d.analysis_window;
    double* re = d.work_re;
    double* im = d.work_im;
    const double c1 = d.twiddle_re[1][1], s1 = d.twiddle_im[1][1];
    const double zero = 0.0;   // the imaginary part of every input entry

    // Bit reversal with stages 0 and 1.  The block of 4 elements at 4 * b,
    // b = reverse5(r), holds x[r], x[r + 64], x[r + 32], x[r + 96] after the
    // reversal.  Stage 0 multiplies by u = 1 + 0i, which reproduces its real
    // operand exactly and gives an imaginary part of +0; stage 1 multiplies
    // the second pair by its twiddle u_1.
    for (int r = 0; r < 32; ++r) {
        const double x0 = win[r] * x_ring[r];
        const double x1 = win[r + 32] * x_ring[r + 32];
        const double x2 = win[r + 64] * x_ring[r + 64];
        const double x3 = win[r + 96] * x_ring[r + 96];
        const double s0 = x0 + x2, d0 = x0 - x2;   // stage 0, positions 4b, 4b + 1
        const double s_1 = x1 + x3, d_1 = x1 - x3; // stage 0, positions 4b + 2, 4b + 3
        const double t_re = d_1 * c1 - zero * s1;  // (d_1 + 0i) * u_1
        const double t_im = d_1 * s1 + zero * c1;
        const int p = 4 * reverse5(r);
        re[p] = s0 + s_1;
        im[p] = zero + zero;
        re[p + 2] = s0 - s_1;
        im[p + 2] = zero - zero;
        re[p + 1] = d0 + t_re;
        im[p + 1] = zero + t_im;
        re[p + 3] = d0 - t_re;
        im[p + 3] = zero - t_im;
    }

    // Stages 2 to 5.
    for (int s = 2; s < 6; ++s) {
        const int half = 1 << s;
        const double* wr = d.twiddle_re[s];
        const double* wi = d.twiddle_im[s];
        for (int base = 0; base < FFT_SIZE; base += 2 * half) {
            double* ar = re + base;
            double* ai = im + base;
            double* br = ar + half;
            double* bi = ai + half;
            for (int j = 0; j < half; ++j) {
                const double tr = br[j] * wr[j] - bi[j] * wi[j];
                const double ti = br[j] * wi[j] + bi[j] * wr[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] = ar[j] + tr;
                ai[j] = ai[j] + ti;
            }
        }
    }

    // Stage 6: only the sums, bins 0..63.
    const double* wr = d.twiddle_re[6];
    const double* wi = d.twiddle_im[6];
    for (int j = 0; j < SPECTRUM_BINS; ++j) {
        const double tr = re[j + 64] * wr[j] - im[j + 64] * wi[j];
        const double ti = re[j + 64] * wi[j] + im[j + 64] * wr[j];
        d.spectrum_re[j] = re[j] + tr;
        d.spectrum_im[j] = im[j] + ti;
    }
}

static double magnitude(const ToneDetector& d, int k) {
    return std::abs(std::complex<double>(d.spectrum_re[k], d.spectrum_im[k]));
}

// The described search: the first bin whose magnitude exceeds every earlier one.
static int strongest_bin_by_magnitude(const ToneDetector& d, int first, int last, double threshold) {
    double best = 0.0;
    int result = 0;
    for (int k = first; k <= last; ++k) {
        if (threshold > 0 && d.spectrum_re[k] * d.spectrum_re[k] + d.spectrum_im[k] * d.spectrum_im[k] < threshold)
            continue;
        const double m = magnitude(d, k);
        if (m > best) {
            best = m;
            result = k;
        }
    }
    return result;
}

// Squared magnitudes single out the peak without a library call per bin.
// Their relative error, and that of the library magnitude, is a few units in
// the last place, so only bins within 1e-12 of the greatest square can hold
// the greatest magnitude; when more than one bin is that close, the library
// magnitudes of those bins decide, exactly as in the full search.
int strongest_bin(const ToneDetector& d) {
    double m2[PEAK_BINS];
    for (int k = 0; k < PEAK_BINS; ++k)
        m2[k] = d.spectrum_re[k] * d.spectrum_re[k] + d.spectrum_im[k] * d.spectrum_im[k];
    double top = m2[0];
    int top_bin = 0;
    for (int k = 1; k < PEAK_BINS; ++k) {
        if (m2[k] > top) {
            top = m2[k];
            top_bin = k;
        }
    }
    if (!(top >= 1e-200)) {
        // Silence, or values too small for the squares to be trusted.
        for (int k = 0; k < PEAK_BINS; ++k)
            if (d.spectrum_re[k] != 0.0 || d.spectrum_im[k] != 0.0)
                return strongest_bin_by_magnitude(d, 0, PEAK_BINS - 1, 0.0);
        return 0;
    }
    const double threshold = top * (1.0 - 1e-12);
    int close = 0;
    for (int k = 0; k < PEAK_BINS; ++k) close += m2[k] >= threshold;
    if (close == 1) return top_bin;
    return strongest_bin_by_magnitude(d, 0, PEAK_BINS - 1, threshold);
}

uint64_t take_peak(ToneDetector& d, int p, int* symbol) {
    const double peak = p;
    if (d.tone0_bin - d.tone_tolerance < peak && peak < d.tone0_bin + d.tone_tolerance)
        d.tone = 0;
    else if (d.tone1_bin - d.tone_tolerance < peak && peak < d.tone1_bin + d.tone_tolerance)
        d.tone = 1;
    if (d.tone == d.run_tone) return 0;
    d.previous_change_time = d.change_time;
    d.change_time = d.sample_index - 63;
    // Unsigned differences stay right even where the counters wrap.
    const uint64_t bit = static_cast<uint64_t>(d.bit_samples);
    const uint64_t count = (d.change_time - d.previous_change_time + bit / 2) / bit;
    *symbol = d.run_tone;
    d.run_tone = d.tone;
    return count;
}

void detector_sample(ToneDetector& d, FrameAssembler& frames, int sample) {
    d.ring_pos = d.ring_pos == FFT_SIZE - 1 ? 0 : d.ring_pos + 1;
    const double v = sample * d.sample_scale;
    d.sample_ring[d.ring_pos] = v;
    d.sample_ring[d.ring_pos + FFT_SIZE] = v;
    ++d.sample_index;
    if (d.sample_index != d.next_spectrum) return;
    d.next_spectrum += static_cast<uint64_t>(d.hop);
    compute_spectrum(d);
    int symbol = 0;
    for (uint64_t n = take_peak(d, strongest_bin(d), &symbol); n > 0; --n) push_symbol(frames, symbol);
}

void run_detector(ToneDetector& d, FrameAssembler& frames, InputStream& in) {
    for (;;) {
        const int sample = read_sample_centred(in);
        if (sample >= SAMPLE_END) break;
        detector_sample(d, frames, sample);
    }
}
