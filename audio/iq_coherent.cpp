// Coherent detection of the bi-phase codes' half symbols.
#include "audio/iq_coherent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A level held for this many half symbols in a row (by the non-coherent
// detector) is a pause: the code changes level at least every second one.
constexpr int kPauseRun = 8;
// The squared consistency of the phase steps one set of strobes must show
// over the other's before it is taken for the cells' middles: a half
// symbol's slip of the timing swaps the sets, and then the ratio is about 4.
constexpr double kSwitchRatio = 1.6;
// A shift of the cells between the two sides of the span is taken as one
// when each side alone is this clear about its middles.
constexpr double kShiftRatio = 4.0;
// Half symbols each side of the short span, where the reference jumps.
constexpr int kShortSpan = 10;
// The running mean of the values' magnitude takes this share of each.
constexpr double kScaleStep = 1.0 / 64;
// The slow sum of the middles' phase steps forgets this share per step
// (some 256 steps, 50 ms of a burst).
constexpr double kSlowStep = 1.0 / 256;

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

// The phase steps from each strobe to the one two later on one side of the
// span, summed for the strobes of k's set (0) and those of the other (1).
struct Side {
    double step_re[2], step_im[2];
    double power(int set) const { return step_re[set] * step_re[set] + step_im[set] * step_im[set]; }
    // The set that keeps its phase clearly better than the other: the
    // cells' middles; -1 when neither does (a run of equal bits, noise).
    int middles(double ratio) const {
        if (power(0) > ratio * power(1)) return 0;
        if (power(1) > ratio * power(0)) return 1;
        return -1;
    }
    // How much more one set keeps its phase than the other, 0 to 1.
    double clarity() const {
        const double lo = std::min(power(0), power(1)), hi = std::max(power(0), power(1));
        return hi > 0 ? 1 - lo / hi : 0;
    }
};

// The phase steps of the strobes from..to, relative to k's set.
void measure(const IqCoherent& c, long k, long from, long to, Side& side) {
    side.step_re[0] = side.step_re[1] = side.step_im[0] = side.step_im[1] = 0;
    for (long j = from + 2; j <= to; ++j) {
        const IqHalfSymbol& a = at(c, j);
        const IqHalfSymbol& b = at(c, j - 2);
        if (a.pause || b.pause) continue;
        const int set = static_cast<int>((j - k) & 1);
        side.step_re[set] += static_cast<double>(a.at_re) * b.at_re + static_cast<double>(a.at_im) * b.at_im;
        side.step_im[set] += static_cast<double>(a.at_im) * b.at_re - static_cast<double>(a.at_re) * b.at_im;
    }
}

// The middles among the strobes from..to (those of k's set when k is a
// middle, else the others), each turned back to k by half_angle per strobe,
// summed, and their number.
struct Reference {
    double re = 0, im = 0;
    int count = 0;
    void add(const Reference& o) {
        re += o.re;
        im += o.im;
        count += o.count;
    }
};

void middles_sum(const IqCoherent& c, long k, long from, long to, bool k_is_middle, double half_angle, Reference& r) {
    r = Reference();
    long first = from;
    if (((first - k) & 1) != (k_is_middle ? 0 : 1)) ++first;
    double tr = std::cos(-half_angle * static_cast<double>(first - k));
    double ti = std::sin(-half_angle * static_cast<double>(first - k));
    const double sr = std::cos(-2 * half_angle), si = std::sin(-2 * half_angle);
    for (long j = first; j <= to; j += 2) {
        const IqHalfSymbol& e = at(c, j);
        if (!e.pause) {
            r.re += e.at_re * tr - e.at_im * ti;
            r.im += e.at_re * ti + e.at_im * tr;
            ++r.count;
        }
        const double nr = tr * sr - ti * si;
        ti = tr * si + ti * sr;
        tr = nr;
    }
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
    c.scale = 1.0f;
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
    if (alike >= kPauseRun) {
        for (long j = newest; j > newest - kPauseRun; --j) at(c, j).pause = 1;
        c.last_pause = newest;
        // The frequency error may be another after the pause (a drifting
        // carrier while the frequency loop holds).
        c.slow_re = c.slow_im = 0;
    }

    constexpr int W = IQ_COHERENT_SPAN;
    const long k = newest - W;
    if (k < 0) return 0.0f;
    // At the start of the stream the span reaches back before the first
    // strobe: the sides are what there is.
    const long oldest = std::max(0L, k - W);
    const IqHalfSymbol& mine = at(c, k);
    if (noncoherent_run(c, k, oldest, newest) >= kPauseRun) return mine.noncoherent;

    // The two sides of the span, before and after k, each on its own: a
    // burst's start or end, or a code violation (a lone half symbol, which
    // shifts the cells by half a cell and the reference by a), stands on
    // one side, and there the other side alone holds.
    Side before, after;
    measure(c, k, oldest, k, before);
    measure(c, k, k + 1, newest, after);
    const int k_set = static_cast<int>(k & 1);
    // Which strobes are the middles (of k's set: 0, of the other: 1, or
    // unknown: -1) on each side, and on both.
    const int b = before.middles(kShiftRatio), a = after.middles(kShiftRatio);
    int rel;
    bool use_before = true, use_after = true;
    if (b >= 0 && a >= 0 && b != a) {
        // A shift of the cells within the span: the clearer side holds.
        use_before = before.clarity() >= after.clarity();
        use_after = !use_before;
        rel = use_before ? b : a;
    } else {
        // Both sides together.
        Side both = before;
        for (int set = 0; set < 2; ++set) {
            both.step_re[set] += after.step_re[set];
            both.step_im[set] += after.step_im[set];
        }
        rel = both.middles(kSwitchRatio);
        if (rel < 0) rel = c.middles == k_set ? 0 : 1;   // neither set is clearly the middles': as before
    }
    c.middles = rel == 0 ? k_set : 1 - k_set;
    const bool k_is_middle = rel == 0;

    // The phase step per strobe: the frequency error the receiver's loop
    // leaves.
    double step_re = 0, step_im = 0;
    if (use_before) {
        step_re += before.step_re[rel];
        step_im += before.step_im[rel];
    }
    if (use_after) {
        step_re += after.step_re[rel];
        step_im += after.step_im[rel];
    }
    // It changes slowly (the frequency loop's error): the steps of the
    // middles before are kept in a slow sum, which the span's own steps
    // join.
    if (k_is_middle && k >= 2 && !mine.pause && !at(c, k - 2).pause) {
        const IqHalfSymbol& m2 = at(c, k - 2);
        const double pr = static_cast<double>(mine.at_re) * m2.at_re + static_cast<double>(mine.at_im) * m2.at_im;
        const double pi = static_cast<double>(mine.at_im) * m2.at_re - static_cast<double>(mine.at_re) * m2.at_im;
        c.slow_re = static_cast<float>(c.slow_re * (1 - kSlowStep) + pr);
        c.slow_im = static_cast<float>(c.slow_im * (1 - kSlowStep) + pi);
    }
    step_re += c.slow_re;
    step_im += c.slow_im;
    const double half_angle = step_re == 0 && step_im == 0 ? 0.0 : 0.5 * std::atan2(step_im, step_re);
    // The middles of each side, each turned back by that step times its
    // distance from k, summed: the reference at k from either side.
    Reference ref[2];
    middles_sum(c, k, oldest, k, k_is_middle, half_angle, ref[0]);
    middles_sum(c, k, k + 1, newest, k_is_middle, half_angle, ref[1]);
    const bool middle = k_is_middle;
    Reference used = ref[0];
    if (!use_before) used = ref[1];
    else if (use_after) used.add(ref[1]);
    // The two sides' references more than a right angle apart: the
    // reference jumps within the span (a code violation: the phase runs on
    // past a cell start, the middles behind it stand by a off and the cells
    // by half a cell).  Where they disagree over a short span too, the
    // model of the cells does not hold, and the non-coherent detector's
    // value is passed on.
    if (use_before && use_after && ref[0].re * ref[1].re + ref[0].im * ref[1].im < 0) {
        // Once more over a short span: the jump may lie outside it.
        middles_sum(c, k, std::max(oldest, k - kShortSpan), k, middle, half_angle, ref[0]);
        middles_sum(c, k, k + 1, k + kShortSpan, middle, half_angle, ref[1]);
        if (ref[0].re * ref[1].re + ref[0].im * ref[1].im < 0) return mine.noncoherent;
        used = ref[0];
        used.add(ref[1]);
    }
    const double sum_re = used.re, sum_im = used.im;
    const int middles = used.count;
    const double ref_abs = std::sqrt(sum_re * sum_re + sum_im * sum_im);
    if (!(ref_abs > 0) || middles == 0) return 0.0f;
    const double p = sum_re / ref_abs, q = sum_im / ref_abs;   // the reference's phasor
    const double amplitude = ref_abs / middles;
    // The imaginary part of the half symbol's correlation turned to the
    // reference.  One that ends at a middle falls from a cell start: its
    // level is the opposite of that start's sign; one that ends at a cell
    // start has the start's sign.
    const double v = (middle ? -(mine.fall_im * p - mine.fall_re * q) : mine.rise_im * p - mine.rise_re * q) /
                     (amplitude * c.gain);
    // The transmitter's band limit makes the values' mean magnitude other
    // than 1; divided by it, they stand where the non-coherent detector's
    // held level stands in a pause, so a receiver behind it that has learnt
    // its levels in a pause takes a burst at once.
    c.scale += static_cast<float>(kScaleStep * (std::min(2.0, std::fabs(v)) - c.scale));
    return static_cast<float>(std::max(-2.0, std::min(2.0, v / c.scale)));
}
