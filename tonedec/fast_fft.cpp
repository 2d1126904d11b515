// The fast transform and peak search of tonedec: twiddle tables laid out for
// the vector kernels, the kernels in two-lane and (where the processor has
// it) AVX2 form, and the peak search over squared magnitudes.  Every result
// is bit-identical to the step-by-step transform in reference_fft.cpp.
#include "tonedec/fast_fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "tonedec/tone_detector.h"

// r with its five bits reversed: the input x[r] heads the 4-element block at
// position 4 * BLOCK_OF[r] after the bit reversal.
static constexpr unsigned char BLOCK_OF[32] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30,
                                               1, 17, 9,  25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};

void fast_fft_init(ToneDetector& d) {
    for (int s = 1; s < 7; ++s) {
        const int half = 1 << s;
        const std::complex<double> w = std::exp(std::complex<double>(-0.0, -M_PI / half));
        std::complex<double> u[64];
        u[0] = std::complex<double>(1.0, 0.0);
        for (int j = 1; j < half; ++j) u[j] = u[j - 1] * w;
        if (s == 1) {
            d.stage1_twiddle_re = u[1].real();
            d.stage1_twiddle_im = u[1].imag();
            continue;
        }
        // Upper elements of stage s: r with bit 6 - s clear.
        const int distance = 1 << (6 - s);
        for (int o = 0; o < 4; ++o) {
            for (int r = 0; r < 32; ++r) {
                if (r & distance) continue;
                const int j = (4 * BLOCK_OF[r] + o) % half;
                d.twiddle_re[s - 2][o * 32 + r] = u[j].real();
                d.twiddle_im[s - 2][o * 32 + r] = u[j].imag();
            }
        }
    }
    // Stages 5 and 6 again, in the order the last steps take them: the
    // factor of the upper element (o, r) at 4 * r + o for stage 5, and at its
    // bin 4 * BLOCK_OF[r] + o for stage 6.
    for (int o = 0; o < 4; ++o) {
        for (int r = 0; r < 32; ++r) {
            d.late_twiddle_re[0][4 * r + o] = d.twiddle_re[3][o * 32 + r];
            d.late_twiddle_im[0][4 * r + o] = d.twiddle_im[3][o * 32 + r];
            d.late_twiddle_re[1][4 * BLOCK_OF[r] + o] = d.twiddle_re[4][o * 32 + r];
            d.late_twiddle_im[1][4 * BLOCK_OF[r] + o] = d.twiddle_im[4][o * 32 + r];
        }
    }
#if defined(__x86_64__) && defined(__GNUC__)
    d.use_avx2 = __builtin_cpu_supports("avx2") ? 1 : 0;
#endif
}

// The kernels below pass GCC vector types only between inlined functions, so
// no calling convention depends on the vector width.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef double v2 __attribute__((vector_size(16)));
typedef long long v2i __attribute__((vector_size(16)));
typedef double v4 __attribute__((vector_size(32)));
typedef long long v4i __attribute__((vector_size(32)));

// Lane selection from two vectors (indices into their concatenation), in
// the spelling of the compiler at hand.
#if defined(__clang__)
#define SHUFFLE2(a, b, i0, i1) __builtin_shufflevector(a, b, i0, i1)
#define SHUFFLE4(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define SHUFFLE2(a, b, i0, i1) __builtin_shuffle(a, b, v2i{i0, i1})
#define SHUFFLE4(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, v4i{i0, i1, i2, i3})
#endif

template <class V>
static inline __attribute__((always_inline)) V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
static inline __attribute__((always_inline)) void store(double* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

template <class V>
static inline __attribute__((always_inline)) V broadcast(double x) {
    V v;
    for (unsigned l = 0; l < sizeof v / sizeof x; ++l) v[l] = x;
    return v;
}

// One butterfly per lane: t = (br + i bi) * (wr + i wi) as the complex
// product forms it, then lower + t and lower - t.
template <class V>
static inline __attribute__((always_inline)) void butterfly(V& ar, V& ai, V& br, V& bi, const V& wr, const V& wi) {
    const V tr = br * wr - bi * wi;
    const V ti = br * wi + bi * wr;
    br = ar - tr;
    bi = ai - ti;
    ar = ar + tr;
    ai = ai + ti;
}

// Bit reversal with stages 0 and 1, into the work area.  After the reversal
// the block at 4 * BLOCK_OF[r] holds x[r], x[r + 64], x[r + 32], x[r + 96].
// Stage 0 multiplies by u = 1 + 0i, which reproduces its real operand
// exactly and gives an imaginary part of +0, as does stage 1 for its first
// pair; the second pair is multiplied by u_1 in full.
template <class V>
static inline __attribute__((always_inline)) void first_stages(ToneDetector& d) {
    constexpr int W = sizeof(V) / sizeof(double);
    const double* x_ring = d.sample_ring + d.ring_pos + 1;   // input entry k: x_ring[k]
    const double* win = d.analysis_window;
    double* re = d.work_re;
    double* im = d.work_im;
    const V c1 = broadcast<V>(d.stage1_twiddle_re), s1 = broadcast<V>(d.stage1_twiddle_im);
    const V zero = broadcast<V>(0.0);   // the imaginary part of every input entry
    for (int r = 0; r < 32; r += W) {
        const V x0 = load<V>(win + r) * load<V>(x_ring + r);
        const V x1 = load<V>(win + r + 32) * load<V>(x_ring + r + 32);
        const V x2 = load<V>(win + r + 64) * load<V>(x_ring + r + 64);
        const V x3 = load<V>(win + r + 96) * load<V>(x_ring + r + 96);
        const V s0 = x0 + x2, d0 = x0 - x2;     // stage 0, offsets 0 and 1
        const V s_1 = x1 + x3, d_1 = x1 - x3;   // stage 0, offsets 2 and 3
        const V t_re = d_1 * c1 - zero * s1;    // (d_1 + 0i) * u_1
        const V t_im = d_1 * s1 + zero * c1;
        store(re + r, s0 + s_1);
        store(im + r, zero + zero);
        store(re + 64 + r, s0 - s_1);
        store(im + 64 + r, zero - zero);
        store(re + 32 + r, d0 + t_re);
        store(im + 32 + r, zero + t_im);
        store(re + 96 + r, d0 - t_re);
        store(im + 96 + r, zero - t_im);
    }
}

// Stages 2 to 5: entry i pairs with entry i + D, D at least the vector width.
template <class V, int D>
static inline __attribute__((always_inline)) void wide_stage(ToneDetector& d, int s) {
    constexpr int W = sizeof(V) / sizeof(double);
    double* re = d.work_re;
    double* im = d.work_im;
    const double* wr = d.twiddle_re[s - 2];
    const double* wi = d.twiddle_im[s - 2];
    for (int o = 0; o < 4; ++o) {
        for (int r0 = 0; r0 < 32; r0 += 2 * D) {
            for (int r = r0; r < r0 + D; r += W) {
                const int i = o * 32 + r;
                V ar = load<V>(re + i), ai = load<V>(im + i), br = load<V>(re + i + D), bi = load<V>(im + i + D);
                butterfly(ar, ai, br, bi, load<V>(wr + i), load<V>(wi + i));
                store(re + i, ar);
                store(im + i, ai);
                store(re + i + D, br);
                store(im + i + D, bi);
            }
        }
    }
}

// Stage 6 takes entry r with r + 1 (r even) and yields only the sums, bins
// 4 * BLOCK_OF[r] + o.  Its factors are kept in bin order (late_twiddle).
static inline __attribute__((always_inline)) void last_stage_sum(ToneDetector& d, int r, v2 ar, v2 ai, v2 br, v2 bi,
                                                                 int o) {
    const int k = 4 * BLOCK_OF[r] + o;
    const v2 wr = load<v2>(d.late_twiddle_re[1] + k), wi = load<v2>(d.late_twiddle_im[1] + k);
    store(d.spectrum_re + k, ar + (br * wr - bi * wi));
    store(d.spectrum_im + k, ai + (br * wi + bi * wr));
}

// Two lanes: stages 2 to 5 in place, then 2 x 2 transposes turn pairs of r
// into pairs of o for stage 6.
static inline __attribute__((always_inline)) void spectrum_kernel2(ToneDetector& d) {
    first_stages<v2>(d);
    wide_stage<v2, 16>(d, 2);
    wide_stage<v2, 8>(d, 3);
    wide_stage<v2, 4>(d, 4);
    wide_stage<v2, 2>(d, 5);
    for (int o = 0; o < 4; o += 2) {
        for (int r = 0; r < 32; r += 2) {
            const double* re = d.work_re + o * 32 + r;
            const double* im = d.work_im + o * 32 + r;
            const v2 re0 = load<v2>(re), re1 = load<v2>(re + 32), im0 = load<v2>(im), im1 = load<v2>(im + 32);
            last_stage_sum(d, r, SHUFFLE2(re0, re1, 0, 2), SHUFFLE2(im0, im1, 0, 2), SHUFFLE2(re0, re1, 1, 3),
                           SHUFFLE2(im0, im1, 1, 3), o);
        }
    }
}

// Rows o = 0..3 of four consecutive r, transposed: v[n] holds entry r + n
// for o = 0..3.
static inline __attribute__((always_inline)) void transpose4(const double* rows, v4 v[4]) {
    const v4 a = load<v4>(rows), b = load<v4>(rows + 32), c = load<v4>(rows + 64), e = load<v4>(rows + 96);
    const v4 ab0 = SHUFFLE4(a, b, 0, 4, 2, 6), ab1 = SHUFFLE4(a, b, 1, 5, 3, 7);
    const v4 ce0 = SHUFFLE4(c, e, 0, 4, 2, 6), ce1 = SHUFFLE4(c, e, 1, 5, 3, 7);
    v[0] = SHUFFLE4(ab0, ce0, 0, 1, 4, 5);
    v[1] = SHUFFLE4(ab1, ce1, 0, 1, 4, 5);
    v[2] = SHUFFLE4(ab0, ce0, 2, 3, 6, 7);
    v[3] = SHUFFLE4(ab1, ce1, 2, 3, 6, 7);
}

// Four lanes: stages 2 to 4 in place; then, for each four consecutive r,
// one transpose brings o into the lanes, and stages 5 and 6, which pair r
// with r + 2 and r with r + 1, stay within those four.
static inline __attribute__((always_inline)) void spectrum_kernel4(ToneDetector& d) {
    first_stages<v4>(d);
    // Stages 2 to 4 pair r with r + 16, r + 8 and r + 4: for each o they stay
    // within the eight vectors of that row, which are held in registers.
    for (int o = 0; o < 4; ++o) {
        double* re = d.work_re + o * 32;
        double* im = d.work_im + o * 32;
        v4 xr[8], xi[8];
#pragma GCC unroll 8
        for (int n = 0; n < 8; ++n) {
            xr[n] = load<v4>(re + 4 * n);
            xi[n] = load<v4>(im + 4 * n);
        }
#pragma GCC unroll 3
        for (int s = 2, step = 4; s <= 4; ++s, step /= 2) {
#pragma GCC unroll 8
            for (int n = 0; n < 8; ++n) {
                if (n & step) continue;
                const int i = o * 32 + 4 * n;
                butterfly(xr[n], xi[n], xr[n + step], xi[n + step], load<v4>(d.twiddle_re[s - 2] + i),
                          load<v4>(d.twiddle_im[s - 2] + i));
            }
        }
#pragma GCC unroll 8
        for (int n = 0; n < 8; ++n) {
            store(re + 4 * n, xr[n]);
            store(im + 4 * n, xi[n]);
        }
    }
    for (int r = 0; r < 32; r += 4) {
        v4 vr[4], vi[4];
        transpose4(d.work_re + r, vr);
        transpose4(d.work_im + r, vi);
#pragma GCC unroll 2
        for (int n = 0; n < 2; ++n) {
            const int t = 4 * (r + n);
            butterfly(vr[n], vi[n], vr[n + 2], vi[n + 2], load<v4>(d.late_twiddle_re[0] + t),
                      load<v4>(d.late_twiddle_im[0] + t));
        }
#pragma GCC unroll 2
        for (int n = 0; n < 4; n += 2) {
            const int k = 4 * BLOCK_OF[r + n];
            const v4 wr = load<v4>(d.late_twiddle_re[1] + k), wi = load<v4>(d.late_twiddle_im[1] + k);
            store(d.spectrum_re + k, vr[n] + (vr[n + 1] * wr - vi[n + 1] * wi));
            store(d.spectrum_im + k, vi[n] + (vr[n + 1] * wi + vi[n + 1] * wr));
        }
    }
}

// The transform performs exactly the butterflies of the textbook in-place
// radix-2 decimation in time (bit reversal, then seven stages, t = e[ip] * u,
// e[ip] = e[i] - t, e[i] = e[i] + t), each with the same operands in the same
// order, so every value is bit-identical to it.  Only the bookkeeping differs:
// real and imaginary parts in separate arrays, laid out so that the stages
// vectorise; the bit reversal and the first two stages fused; the last stage
// producing only bins 0..63.
static void spectrum_baseline(ToneDetector& d) { spectrum_kernel2(d); }

#if defined(__x86_64__) && defined(__GNUC__)
// The same operations in AVX registers; no fused multiply-add.
__attribute__((target("avx2"))) static void spectrum_avx2(ToneDetector& d) { spectrum_kernel4(d); }
#endif


void fast_spectrum(ToneDetector& d) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (d.use_avx2) {
        spectrum_avx2(d);
        return;
    }
#endif
    spectrum_baseline(d);
}

static double magnitude(const ToneDetector& d, int k) {
    return std::abs(std::complex<double>(d.spectrum_re[k], d.spectrum_im[k]));
}

// The plain search: the first bin whose magnitude exceeds every earlier one.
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
template <class V, class VI>
static inline __attribute__((always_inline)) int peak_kernel(const ToneDetector& d) {
    constexpr int W = sizeof(V) / sizeof(double);
    double m2[SPECTRUM_BINS];
    V top_v = broadcast<V>(0.0);
#pragma GCC unroll 32
    for (int k = 0; k < SPECTRUM_BINS; k += W) {
        const V re = load<V>(d.spectrum_re + k), im = load<V>(d.spectrum_im + k);
        V m = re * re + im * im;
        if (k == SPECTRUM_BINS - W) m[W - 1] = 0.0;   // bin 63 is not examined
        store(m2 + k, m);
        top_v = m > top_v ? m : top_v;
    }
    double top = top_v[0];
    for (int l = 1; l < W; ++l) top = std::max(top, top_v[l]);
    if (!(top >= 1e-200)) {
        // Silence, or values too small for the squares to be trusted.
        for (int k = 0; k < PEAK_BINS; ++k)
            if (d.spectrum_re[k] != 0.0 || d.spectrum_im[k] != 0.0)
                return strongest_bin_by_magnitude(d, 0, PEAK_BINS - 1, 0.0);
        return 0;
    }
    const double threshold = top * (1.0 - 1e-12);
    const V limit = broadcast<V>(threshold);
    VI close_v = {};
#pragma GCC unroll 32
    for (int k = 0; k < SPECTRUM_BINS; k += W) close_v += load<V>(m2 + k) >= limit;   // -1 per close bin
    long long close = 0;
    for (int l = 0; l < W; ++l) close += close_v[l];
    if (close == -1) {
        int k = 0;
        while (m2[k] != top) ++k;
        return k;
    }
    return strongest_bin_by_magnitude(d, 0, PEAK_BINS - 1, threshold);
}

static int peak_baseline(const ToneDetector& d) { return peak_kernel<v2, v2i>(d); }

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) static int peak_avx2(const ToneDetector& d) { return peak_kernel<v4, v4i>(d); }
#endif

int fast_strongest_bin(const ToneDetector& d) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (d.use_avx2) return peak_avx2(d);
#endif
    return peak_baseline(d);
}
