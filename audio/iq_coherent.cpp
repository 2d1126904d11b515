// Coherent detection of the bi-phase codes' half symbols.
#include "audio/iq_coherent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A level held for this many half symbols in a row (by the non-coherent
// detector) is a pause: the code changes level at least every second one.
constexpr int kPauseRun = 5;

const IqHalfSymbol& at(const IqCoherent& c, long k) { return c.half[k & (IQ_COHERENT_RING - 1)]; }
IqHalfSymbol& at(IqCoherent& c, long k) { return c.half[k & (IQ_COHERENT_RING - 1)]; }

// The letters of the non-coherent detector in a row with that of half
// symbol k, within the span around it.
int noncoherent_run(const IqCoherent& c, long k, long first, long last) {
    const bool up = at(c, k).noncoherent > 0;
    int run = 1;
    for (long j = k - 1; j >= first && (at(c, j).noncoherent > 0) == up; --j) ++run;
    for (long j = k + 1; j <= last && (at(c, j).noncoherent > 0) == up; ++j) ++run;
    return run;
}

}  // namespace

void iq_coherent_init(IqCoherent& c, int len, double phase_step) {
    std::memset(&c, 0, sizeof c);
    c.len = std::max(1, std::min(IQ_COHERENT_MAX_LEN, len));
    double energy = 0;
    for (int j = 0; j < c.len; ++j) {
        // The ramp at the middle of sample j of the half symbol.
        const double u = (j + 0.5) / c.len;
        c.rise[j] = static_cast<float>(std::fabs(std::sin(phase_step * u)));
        c.fall[j] = static_cast<float>(std::fabs(std::sin(phase_step * (1 - u))));
        energy += static_cast<double>(c.rise[j]) * c.rise[j];
    }
    c.gain = static_cast<float>(energy);
}

void iq_coherent_push(IqCoherent& c, float re, float im) {
    const int n = c.len + 1;
    c.pos = c.pos == 0 ? n - 1 : c.pos - 1;
    c.re[c.pos] = c.re[c.pos + n] = re;
    c.im[c.pos] = c.im[c.pos + n] = im;
}

float iq_coherent_strobe(IqCoherent& c, float frac, float noncoherent) {
    // The half symbol that ended at the strobe: its last sample is the
    // newest one, or the one before when the strobe stands nearer to that.
    const int shift = frac < 0.5f ? 1 : 0;
    const float* xr = c.re + c.pos + shift;   // newest first
    const float* xi = c.im + c.pos + shift;
    IqHalfSymbol h;
    float rr = 0, ri = 0, fr = 0, fi = 0;
    for (int j = 0; j < c.len; ++j) {
        const float vr = xr[c.len - 1 - j], vi = xi[c.len - 1 - j];   // oldest first
        rr += c.rise[j] * vr;
        ri += c.rise[j] * vi;
        fr += c.fall[j] * vr;
        fi += c.fall[j] * vi;
    }
    h.rise_re = rr;
    h.rise_im = ri;
    h.fall_re = fr;
    h.fall_im = fi;
    h.at_re = c.re[c.pos + 1] + frac * (c.re[c.pos] - c.re[c.pos + 1]);
    h.at_im = c.im[c.pos + 1] + frac * (c.im[c.pos] - c.im[c.pos + 1]);
    h.noncoherent = noncoherent;
    h.pause = 0;
    const long newest = c.strobes++;
    c.half[newest & (IQ_COHERENT_RING - 1)] = h;
    // The newest kPauseRun letters all alike: a pause, which carries no
    // reference.
    int alike = 1;
    for (long j = newest - 1; j >= 0 && j > newest - kPauseRun && (at(c, j).noncoherent > 0) == (noncoherent > 0); --j) ++alike;
    if (alike >= kPauseRun)
        for (long j = newest; j > newest - kPauseRun; --j) at(c, j).pause = 1;

    constexpr int W = IQ_COHERENT_SPAN;
    const long k = newest - W;
    if (k - W - 2 < 0) return 0.0f;
    const IqHalfSymbol& mine = at(c, k);
    if (noncoherent_run(c, k, k - W, newest) >= kPauseRun) return mine.noncoherent;

    // Phase steps from one strobe to the one two later, over the span, for
    // the strobes of k's set and those of the other.
    double same_re = 0, same_im = 0, other_re = 0, other_im = 0;
    for (long j = k - W; j <= newest; ++j) {
        const IqHalfSymbol& a = at(c, j);
        const IqHalfSymbol& b = at(c, j - 2);
        if (a.pause || b.pause) continue;
        const double pr = static_cast<double>(a.at_re) * b.at_re + static_cast<double>(a.at_im) * b.at_im;
        const double pi = static_cast<double>(a.at_im) * b.at_re - static_cast<double>(a.at_re) * b.at_im;
        if (((j - k) & 1) == 0) {
            same_re += pr;
            same_im += pi;
        } else {
            other_re += pr;
            other_im += pi;
        }
    }
    // The cells' middles keep their phase: k's strobe is one of them when
    // its set does so better.
    const bool k_is_middle = same_re * same_re + same_im * same_im > other_re * other_re + other_im * other_im;
    const double step_re = k_is_middle ? same_re : other_re, step_im = k_is_middle ? same_im : other_im;
    const double step_abs = std::sqrt(step_re * step_re + step_im * step_im);
    if (!(step_abs > 0)) return 0.0f;
    // The middles, each turned back by the frequency error's phase from it
    // to k (half the step per strobe), summed: the reference at k.
    const double half_angle = 0.5 * std::atan2(step_im, step_re);
    const long first = k - W + (k_is_middle ? 0 : 1);
    double tr = std::cos(-half_angle * static_cast<double>(first - k));
    double ti = std::sin(-half_angle * static_cast<double>(first - k));
    const double sr = std::cos(-2 * half_angle), si = std::sin(-2 * half_angle);
    double ref_re = 0, ref_im = 0;
    int middles = 0;
    for (long j = first; j <= newest; j += 2) {
        const IqHalfSymbol& a = at(c, j);
        if (!a.pause) {
            ref_re += a.at_re * tr - a.at_im * ti;
            ref_im += a.at_re * ti + a.at_im * tr;
            ++middles;
        }
        const double nr = tr * sr - ti * si;
        ti = tr * si + ti * sr;
        tr = nr;
    }
    const double ref_abs = std::sqrt(ref_re * ref_re + ref_im * ref_im);
    if (!(ref_abs > 0) || middles == 0) return 0.0f;
    const double p = ref_re / ref_abs, q = ref_im / ref_abs;   // the reference's phasor
    const double amplitude = ref_abs / middles;
    // The imaginary part of the half symbol's correlation turned to the
    // reference.  One that ends at a middle falls from a cell start: its
    // level is the opposite of that start's sign; one that ends at a cell
    // start has the start's sign.
    const double v = k_is_middle ? -(mine.fall_im * p - mine.fall_re * q) : mine.rise_im * p - mine.rise_re * q;
    return static_cast<float>(std::max(-2.0, std::min(2.0, v / (amplitude * c.gain))));
}
