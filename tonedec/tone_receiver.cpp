#include "tonedec/tone_receiver.h"

#include <cmath>
#include <cstring>


namespace {

constexpr double BIT_RATE = 2400.0;
constexpr double TONE_HZ[2] = {4800.0, 3000.0};   // symbol 0, symbol 1
constexpr double DC_SECONDS = 0.005;              // time constant of the DC tracker
constexpr double HYSTERESIS = 0.4;                // of the normalised tone difference
constexpr double GAIN_TRACK = 0.15;               // phase gain once acquired
constexpr double GAIN_RATE = 0.01;                // bit-length gain per correction
constexpr double GAIN_RATE_ACQUIRE = 0.3;         // per correction and bit between, while acquiring
constexpr int ACQUIRE = 1;                        // corrections taken unconfirmed
constexpr int ACQUIRE_RATE = 4;                   // corrections with the acquisition rate gain
constexpr double MAX_RATE_ERROR = 0.015;          // of the bit length
constexpr int LEVEL_MEMORY = 32;                  // bits the level estimates average over
constexpr double CLEAR_CHANGE = 0.8;              // |difference| before a change that makes it clear ...
constexpr double NEW_PHASE = 0.35;                // ... and the timing error (of a bit) that makes it a new clock
constexpr int RESUM_INTERVAL = 4096;
constexpr double OWN_LEVEL = 0.5;                 // of a tone's level (with noise): below it a bit is weak
constexpr double CLICK_LIMIT = 2.5;               // of the stronger tone's amplitude
constexpr double SPIKE_LEVEL = 2.1;               // of the stronger tone's amplitude ...
constexpr double SPIKE_STEP = 1.6;                // ... and off the mean of its neighbours
constexpr double CLICK_GUARD_S = 60e-6;           // zeroed before and after a click sample
// A sample at the end of the scale is a click the recording cut off, where
// the tones stay well below it.
constexpr double RAIL_MARGIN = 0.6;               // of full scale, the stronger tone's amplitude below

void solve_levels(ToneReceiver& rx) {
    if (rx.seen0 >= 8 && rx.seen1 >= 8) {
        // Own correlator: signal and noise; the other: noise alone.
        rx.a2[1] = rx.w1 - rx.l1;
        rx.a2[0] = rx.w0 - rx.l0;
        rx.noise[1] = rx.l1;
        rx.noise[0] = rx.l0;
    } else {
        // One tone seen so far: both alike.
        const double w = rx.seen1 >= rx.seen0 ? rx.w1 : rx.w0;
        const double l = rx.seen1 >= rx.seen0 ? rx.l0 : rx.l1;
        rx.a2[0] = rx.a2[1] = w - l;
        rx.noise[0] = rx.noise[1] = l;
    }
    // Floors: a clean signal has next to no noise, and noise alone next to no signal.
    const double total = rx.w0 + rx.w1 + rx.l0 + rx.l1 + 1e-30;
    for (int k = 0; k < 2; ++k) {
        if (rx.noise[k] < 1e-9 * total) rx.noise[k] = 1e-9 * total;
        if (rx.a2[k] < 1e-9 * total) rx.a2[k] = 1e-9 * total;
    }
}

// Log-likelihood ratio of one bit: the correlator of the tone sent holds it
// at its known power in complex Gaussian noise of that correlator's own
// power (a Rician magnitude), the other correlator noise alone.
double bit_llr_at(const ToneReceiver& rx, double p0, double p1, double level) {
    const double n0 = rx.noise[0], n1 = rx.noise[1];
    const double s0 = level * rx.a2[0], s1 = level * rx.a2[1];
    return s0 / n0 - s1 / n1 + log_bessel_i0(2 * std::sqrt(s1 * p1) / n1) - log_bessel_i0(2 * std::sqrt(s0 * p0) / n0);
}

// The decision is that of the tones at their learnt levels.  Its confidence
// is no more than the bit's own level supports: where neither correlator
// holds much of its tone's level (a click taken out, the signal of a fading
// carrier sinking into the noise), the learnt levels alone would make the
// tone with the cleaner correlator a near certainty, because its emptiness
// would be the less likely; an empty window says little about either.
double bit_llr(const ToneReceiver& rx, double p0, double p1) {
    const double llr = bit_llr_at(rx, p0, p1, 1.0);
    const double r0 = p0 / (rx.a2[0] + rx.noise[0]), r1 = p1 / (rx.a2[1] + rx.noise[1]);
    const double level = (r0 > r1 ? r0 : r1) / OWN_LEVEL;
    if (!(level < 1)) return llr;
    const double own = bit_llr_at(rx, p0, p1, level);
    constexpr double least = 1e-6;   // keeps the decision's sign
    if (llr > 0) return own < llr ? (own > least ? own : least) : llr;
    return own > llr ? (own < -least ? own : -least) : llr;
}

// The two correlators with the other tone's leakage taken out; g is the
// leakage factor at this time.
void unmix(const ToneReceiver& rx, double g_re, double g_im, const double c_re[2], const double c_im[2], double s_re[2],
           double s_im[2]) {
    // s0 = (c0 - g c1) / (1 - |g|^2), s1 = (c1 - conj(g) c0) / (1 - |g|^2)
    s_re[0] = (c_re[0] - (g_re * c_re[1] - g_im * c_im[1])) * rx.unmix;
    s_im[0] = (c_im[0] - (g_re * c_im[1] + g_im * c_re[1])) * rx.unmix;
    s_re[1] = (c_re[1] - (g_re * c_re[0] + g_im * c_im[0])) * rx.unmix;
    s_im[1] = (c_im[1] - (g_re * c_im[0] - g_im * c_re[0])) * rx.unmix;
}

// Tone difference in [-1, 1]: +1 for tone 1 alone at its level, -1 for
// tone 0.  Each correlator's magnitude against its own level falls from 1 to
// 0 about linearly while the window slides over a change of tone, so both
// cross a half in the middle of the change; each is weighed by its own
// signal-to-noise ratio.  Where the receiver's filters weaken one tone until
// the other's leakage and echoes fill its correlator, the clock follows the
// tone that is still clear; two tones alike weigh the same.
double tone_difference(const ToneReceiver& rx, double p0, double p1) {
    const double m1 = std::sqrt(p1 / rx.a2[1]), m0 = std::sqrt(p0 / rx.a2[0]);
    const double r1 = rx.a2[1] / rx.noise[1], r0 = rx.a2[0] / rx.noise[0];
    const double w1 = r1 / (r0 + r1);
    const double d = w1 * (2 * m1 - 1) - (1 - w1) * (2 * m0 - 1);
    return d > 1 ? 1.0 : d < -1 ? -1.0 : d;
}

// Squared correlator magnitude of tone k over the window ending at sample t
// of a noise-free change from tone a to tone b at time `change` (samples).
double clean_power(const ToneReceiver& rx, int k, int a, int b, double change, int t) {
    double c_re[2] = {0, 0}, c_im[2] = {0, 0};
    for (int j = 0; j <= rx.win_len; ++j) {
        const double weight = j < rx.win_len ? 1.0 : rx.win_frac;
        const int m = t - j;
        const double before = m < change ? m : change, after = m < change ? 0 : m - change;
        // The quadrature filter's output for the tones: e^(i phase).
        const double phase = 2 * M_PI * (TONE_HZ[a] * before + TONE_HZ[b] * after) / rx.rate;
        for (int q = 0; q < 2; ++q) {
            const double arg = phase - 2 * M_PI * TONE_HZ[q] * m / rx.rate;
            c_re[q] += weight * std::cos(arg);
            c_im[q] += weight * std::sin(arg);
        }
    }
    // The leakage factor at t: e^(i (w1 - w0) t) times that of the window,
    // which leak holds one sample on.
    const double dw = 2 * M_PI * (TONE_HZ[1] - TONE_HZ[0]) / rx.rate;
    const double e_re = std::cos(dw * (t + 1)), e_im = std::sin(dw * (t + 1));
    double s_re[2], s_im[2];
    unmix(rx, e_re * rx.leak_re - e_im * rx.leak_im, e_re * rx.leak_im + e_im * rx.leak_re, c_re, c_im, s_re, s_im);
    return s_re[k] * s_re[k] + s_im[k] * s_im[k];
}

// Where the zero crossing of a clean change of tone lies against the best
// decision time of the bit after it (window centred on that bit), averaged
// over where the change falls between samples.
void calibrate_timing(ToneReceiver& rx) {
    const double weights = rx.win_len + rx.win_frac;
    double centre = 0;   // of the window, samples before its end
    for (int j = 0; j <= rx.win_len; ++j) centre += (j < rx.win_len ? 1.0 : rx.win_frac) * j;
    centre /= weights;
    const double L = rx.nominal;
    for (int b = 0; b < 2; ++b) {
        const int a = 1 - b;
        double sum = 0;
        int count = 0;
        for (int s = 0; s < 4; ++s) {
            const double change = 3 * L + s / 4.0;
            // Own powers over a whole bit, far from the change.
            const double own_a = clean_power(rx, a, a, b, change, static_cast<int>(change - 1));
            const double own_b = clean_power(rx, b, a, b, change, static_cast<int>(change + 2 * L));
            double prev = 0;
            for (int t = static_cast<int>(change); t <= static_cast<int>(change + 1.5 * L); ++t) {
                const double qa = clean_power(rx, a, a, b, change, t) / own_a;
                const double qb = clean_power(rx, b, a, b, change, t) / own_b;
                const double d = qb - qa;   // rises through zero
                if (t > static_cast<int>(change) && prev < 0 && d >= 0) {
                    const double zero = t - 1 + prev / (prev - d);
                    const double best = change + (L - 1) / 2 + centre;
                    sum += best - zero;
                    ++count;
                    break;
                }
                prev = d;
            }
        }
        rx.zero_offset[b] = count ? sum / count : L / 2;
        // A sane range whatever the rate.
        if (rx.zero_offset[b] < 0.25 * L || rx.zero_offset[b] > 0.75 * L) rx.zero_offset[b] = L / 2;
    }
}

// Squared correlator magnitudes at time t (working samples, fractional),
// interpolated between the two samples around it.
void powers_at(const ToneReceiver& rx, double t, double p[2]) {
    const double newest = static_cast<double>(rx.n - 1);
    if (t > newest) t = newest;
    if (t < newest - (TONE_RX_HISTORY - 2)) t = newest - (TONE_RX_HISTORY - 2);
    const uint64_t i = static_cast<uint64_t>(t);
    const double a = t - static_cast<double>(i);
    const int s0 = static_cast<int>(i % TONE_RX_HISTORY);
    const int s1 = static_cast<int>((i + 1) % TONE_RX_HISTORY);
    for (int k = 0; k < 2; ++k) {
        double re = rx.hist_re[k][s0], im = rx.hist_im[k][s0];
        if (a > 0) {
            re += a * (rx.hist_re[k][s1] - re);
            im += a * (rx.hist_im[k][s1] - im);
        }
        p[k] = re * re + im * im;
    }
}

// The bit whose window ends at time t; `learn` lets it update the levels.
ToneRxBit make_bit(ToneReceiver& rx, double t, int learn) {
    double p[2];
    powers_at(rx, t, p);
    ToneRxBit b;
    b.llr = bit_llr(rx, p[0], p[1]);
    b.bit = b.llr > 0 ? 1 : 0;
    b.win = p[b.bit];
    b.lose = p[1 - b.bit];
    b.blanked = 0;
    {
        const long last = static_cast<long>(t) - rx.hb_half;
        for (long m = last - rx.win_len; m <= last; ++m)
            if (m >= 0) b.blanked += rx.blank_mark[m % (2 * TONE_RX_HILBERT)];
    }
    // The window ends at sample t of the quadrature filter's output, which is
    // hb_half samples late; the bit ends after that sample.
    const double end = (t - rx.hb_half + 1) * rx.decim;
    b.end_s = end > 0 ? end / (rx.rate * rx.decim) : 0.0;
    // A bit with clicks taken out teaches nothing about the levels.
    if (!learn || b.blanked) return b;
    // A bit far weaker than its tone's level (silence, a pause of the
    // transmitter) moves the levels only slowly: they keep the balance of the
    // two tones for when the signal returns.
    // A bit far stronger (a transmitter keyed on after silence or noise)
    // starts the levels afresh.
    const double level = rx.a2[b.bit] + rx.noise[b.bit];
    if (p[b.bit] > 20 * level) rx.seen0 = rx.seen1 = 0;
    const int faint = p[b.bit] < 0.1 * level;
    const double slow = faint ? 1.0 / 16 : 1.0;
    if (b.bit) {
        if (rx.seen1 < 1000000 && !faint) ++rx.seen1;
        const double beta = (rx.seen1 > 0 && rx.seen1 < LEVEL_MEMORY ? 1.0 / rx.seen1 : 1.0 / LEVEL_MEMORY) * slow;
        rx.w1 += beta * (p[1] - rx.w1);
        rx.l0 += beta * (p[0] - rx.l0);
    } else {
        if (rx.seen0 < 1000000 && !faint) ++rx.seen0;
        const double beta = (rx.seen0 > 0 && rx.seen0 < LEVEL_MEMORY ? 1.0 / rx.seen0 : 1.0 / LEVEL_MEMORY) * slow;
        rx.w0 += beta * (p[0] - rx.w0);
        rx.l1 += beta * (p[1] - rx.l1);
    }
    solve_levels(rx);
    return b;
}

// A timing error err (samples; positive: the bit ends later than the clock
// says) of the next decision, or of the held one.
void apply_timing(ToneReceiver& rx, double err, int on_held) {
    if (std::fabs(err) > 0.3 * rx.period) {
        if (++rx.big_errors >= 3) rx.corrections = 0;
    } else {
        rx.big_errors = 0;
    }
    double gain = 1.0 / (rx.corrections + 1);
    if (gain < GAIN_TRACK) gain = GAIN_TRACK;
    if (rx.corrections >= 1) {
        // The error gathered over the bits since the last correction.
        const int bits = rx.bits_since > 0 ? rx.bits_since : 1;
        rx.period += rx.corrections < ACQUIRE_RATE ? GAIN_RATE_ACQUIRE * err / bits : GAIN_RATE * err;
        const double lo = rx.nominal * (1 - MAX_RATE_ERROR), hi = rx.nominal * (1 + MAX_RATE_ERROR);
        if (rx.period < lo) rx.period = lo;
        if (rx.period > hi) rx.period = hi;
    }
    ++rx.corrections;
    rx.bits_since = 0;
    const double shift = gain * err;
    if (!on_held || !rx.held_valid) {
        rx.next_bit += shift;
        return;
    }
    const double t = rx.last_bit_time + shift;
    if (t > static_cast<double>(rx.n - 1)) {
        // Its time has not come yet: take it back and decide it then.
        rx.held_valid = 0;
        rx.last_bit = rx.prev_bit;
        rx.prev_bit = -1;
        rx.next_bit = t;
        return;
    }
    rx.held = make_bit(rx, t, 0);
    rx.last_bit = rx.held.bit;
    rx.last_bit_time = t;
    rx.next_bit = t + rx.period;
}

// The decision at next_bit: the bit held so far comes out (returns 1), the
// new one is held.
int decide(ToneReceiver& rx, ToneRxBit* out) {
    const ToneRxBit b = make_bit(rx, rx.next_bit, 1);
    const int emitted = rx.held_valid;
    if (emitted) *out = rx.held;
    rx.held = b;
    rx.held_valid = 1;
    rx.prev_bit = rx.last_bit;
    rx.last_bit = b.bit;
    rx.last_bit_time = rx.next_bit;
    rx.next_bit += rx.period;
    if (rx.bits_since < 1000000) ++rx.bits_since;
    if (rx.pending) {
        rx.pending = 0;
        if (rx.prev_bit >= 0 && rx.prev_bit != b.bit) apply_timing(rx, rx.pending_err, 1);
    }
    return emitted;
}

double wrap(double e, double period) {
    while (e > period / 2) e -= period;
    while (e < -period / 2) e += period;
    return e;
}

// A change of tone confirmed: its middle lies at last_zero, so the bit after
// it ends about half a bit later.
void timing_event(ToneReceiver& rx, int bit) {
    const double ideal = rx.last_zero + rx.zero_offset[bit] * rx.period / rx.nominal;
    const double e_next = ideal - rx.next_bit;
    const double e_last = rx.held_valid ? ideal - rx.last_bit_time : 1e300;
    const int on_held = std::fabs(e_last) < std::fabs(e_next);
    // A clear change of tone far from where the clock expects one: a
    // transmission that keyed on after a pause, with a bit phase of its own.
    if (rx.d_peak > CLEAR_CHANGE && std::fabs(wrap(on_held ? e_last : e_next, rx.period)) > NEW_PHASE * rx.period)
        rx.corrections = 0;
    if (rx.corrections < ACQUIRE || rx.last_bit < 0) {
        // Acquiring: the clock may be half a bit off, too far for the decided
        // bits to confirm the change.
        apply_timing(rx, wrap(on_held ? e_last : e_next, rx.period), on_held);
        return;
    }
    if (on_held) {
        // The bit after the change has been decided already.
        if (rx.prev_bit >= 0 && rx.prev_bit != rx.last_bit) apply_timing(rx, wrap(e_last, rx.period), 1);
        return;
    }
    // The decision to come confirms it.
    rx.pending = 1;
    rx.pending_err = wrap(e_next, rx.period);
}

int working_sample(ToneReceiver& rx, double x, int railed, ToneRxBit* out) {
    // DC: a running mean at first, then a one-pole tracker.
    ++rx.dc_count;
    const double alpha = rx.dc_count < 1.0 / rx.dc_alpha ? 1.0 / rx.dc_count : rx.dc_alpha;
    rx.dc += alpha * (x - rx.dc);
    // Quadrature filter, centred hb_half samples back.
    const int slot_h = static_cast<int>(rx.n % TONE_RX_HILBERT);
    double v = x - rx.dc;
    const int marks = 2 * TONE_RX_HILBERT;
    rx.blank_mark[rx.n % marks] = 0;
    if (rx.seen0 >= 8 && rx.seen1 >= 8) {
        const double a2 = rx.a2[0] > rx.a2[1] ? rx.a2[0] : rx.a2[1];
        const double amplitude = std::sqrt(a2) / (rx.win_len + rx.win_frac);
        const int click = std::fabs(v) > CLICK_LIMIT * amplitude || (railed && amplitude < RAIL_MARGIN * rx.full_scale);
        // A lone spike: a sample far beyond the tones that stands off both
        // its neighbours as no tone of the band can (the newest sample is
        // the neighbour after it).
        const double p = rx.raw[0];
        const int spike = std::fabs(p) > SPIKE_LEVEL * amplitude &&
                          std::fabs(p - 0.5 * (rx.raw[1] + v)) > SPIKE_STEP * amplitude;
        if (click || spike) {
            const int at = click ? 0 : 1;   // samples back
            const int guard = static_cast<int>(std::ceil(CLICK_GUARD_S * rx.rate));
            // The samples before it, not yet at the centre of the filter.
            for (int k = 1 - at; k <= guard + at && k <= static_cast<int>(rx.n) && k < rx.hb_half; ++k) {
                const int s = static_cast<int>((rx.n - k) % TONE_RX_HILBERT);
                rx.hb_ring[s] = rx.hb_ring[s + TONE_RX_HILBERT] = 0;
                rx.blank_mark[(rx.n - k) % marks] = 1;
            }
            const uint64_t until = rx.n + guard + 1 - at;
            if (until > rx.blank_until) rx.blank_until = until;
        }
    }
    rx.raw[1] = rx.raw[0];
    rx.raw[0] = v;
    if (rx.n < rx.blank_until) {
        if (rx.n - rx.blank_last > static_cast<uint64_t>(rx.win_len / 2)) rx.blank_start = rx.n;
        rx.blank_last = rx.n;
        if (rx.n - rx.blank_start > static_cast<uint64_t>(2 * rx.win_len)) {
            // Two bits on end beyond the levels are no clicks but a far
            // stronger signal (a transmitter keyed on after noise): the levels
            // start afresh, and nothing more is taken out.
            rx.seen0 = rx.seen1 = 0;
            rx.blank_until = 0;
        } else {
            v = 0;
            rx.blank_mark[rx.n % marks] = 1;
        }
    }
    rx.hb_ring[slot_h] = rx.hb_ring[slot_h + TONE_RX_HILBERT] = v;
    // The latest 2 hb_half + 1 samples lie contiguously around the centre.
    const double* centre = rx.hb_ring + (slot_h + TONE_RX_HILBERT - 2 * rx.hb_half) % TONE_RX_HILBERT + rx.hb_half;
    const double y = *centre;
    double yq = 0;
    for (int j = 0, k = 1; k <= rx.hb_half; ++j, k += 2) yq += rx.hb_taps[j] * (centre[-k] - centre[k]);

    const int slot = rx.ring_pos;
    const int ring_len = rx.win_len + 1;
    const int after = slot + 1 == ring_len ? 0 : slot + 1;   // the product win_len samples back
    for (int k = 0; k < 2; ++k) {
        const double pr = y * rx.ph_re[k] - yq * rx.ph_im[k], pi = y * rx.ph_im[k] + yq * rx.ph_re[k];
        rx.sum_re[k] += pr - rx.ring_re[k][after];
        rx.sum_im[k] += pi - rx.ring_im[k][after];
        rx.ring_re[k][slot] = pr;
        rx.ring_im[k][slot] = pi;
        const double re = rx.ph_re[k] * rx.step_re[k] - rx.ph_im[k] * rx.step_im[k];
        const double im = rx.ph_re[k] * rx.step_im[k] + rx.ph_im[k] * rx.step_re[k];
        rx.ph_re[k] = re;
        rx.ph_im[k] = im;
    }
    rx.ring_pos = after;
    if (--rx.resum == 0) {
        rx.resum = RESUM_INTERVAL;
        for (int k = 0; k < 2; ++k) {
            double sr = 0, si = 0;
            for (int j = 0; j < ring_len; ++j) {
                if (j == after) continue;
                sr += rx.ring_re[k][j];
                si += rx.ring_im[k][j];
            }
            rx.sum_re[k] = sr;
            rx.sum_im[k] = si;
            const double m = std::sqrt(rx.ph_re[k] * rx.ph_re[k] + rx.ph_im[k] * rx.ph_im[k]);
            rx.ph_re[k] /= m;
            rx.ph_im[k] /= m;
        }
    }
    double c_re[2], c_im[2], s_re[2], s_im[2], p[2];
    for (int k = 0; k < 2; ++k) {
        c_re[k] = rx.sum_re[k] + rx.win_frac * rx.ring_re[k][after];
        c_im[k] = rx.sum_im[k] + rx.win_frac * rx.ring_im[k][after];
    }
    // e^(i (w1 - w0) (n + 1)) from the phasors, which stand one sample on.
    const double e_re = rx.ph_re[0] * rx.ph_re[1] + rx.ph_im[0] * rx.ph_im[1];
    const double e_im = rx.ph_im[0] * rx.ph_re[1] - rx.ph_re[0] * rx.ph_im[1];
    unmix(rx, e_re * rx.leak_re - e_im * rx.leak_im, e_re * rx.leak_im + e_im * rx.leak_re, c_re, c_im, s_re, s_im);
    const int h = static_cast<int>(rx.n % TONE_RX_HISTORY);
    for (int k = 0; k < 2; ++k) {
        rx.hist_re[k][h] = s_re[k];
        rx.hist_im[k][h] = s_im[k];
        p[k] = s_re[k] * s_re[k] + s_im[k] * s_im[k];
    }
    const double t = static_cast<double>(rx.n);   // time of this sample
    ++rx.n;
    if (rx.n <= static_cast<uint64_t>(rx.win_len)) return 0;   // the window is not yet full

    const double d = tone_difference(rx, p[0], p[1]);
    if ((d >= 0) != (rx.d_prev >= 0) && d != rx.d_prev)
        rx.last_zero = t - 1 + rx.d_prev / (rx.d_prev - d);
    rx.d_prev = d;
    if (d > HYSTERESIS && rx.d_side < 0) timing_event(rx, 1);
    if (d < -HYSTERESIS && rx.d_side > 0) timing_event(rx, 0);
    const int side = d > HYSTERESIS ? 1 : d < -HYSTERESIS ? -1 : rx.d_side;
    if (side != rx.d_side) rx.d_peak = 0;
    rx.d_side = side;
    if (std::fabs(d) > rx.d_peak) rx.d_peak = std::fabs(d);

    if (rx.next_bit <= t) {
        if (rx.next_bit < t - 1) rx.next_bit = t - 1;   // the clock stepped back past a sample
        return decide(rx, out);
    }
    return 0;
}

}  // namespace

double log_bessel_i0(double z) {
    if (z < 3.75) {
        const double t = (z / 3.75) * (z / 3.75);
        const double i0 = 1.0 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 +
                                                                                     t * (0.0360768 + t * 0.0045813)))));
        return std::log(i0);
    }
    const double t = 3.75 / z;
    const double s = 0.39894228 + t * (0.01328592 + t * (0.00225319 + t * (-0.00157565 + t * (0.00916281 +
                     t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
    return z - 0.5 * std::log(z) + std::log(s);
}

void tone_rx_init(ToneReceiver& rx, const WavFormat& format) {
    std::memset(&rx, 0, sizeof rx);
    const double fs = format.sample_rate > 0 ? format.sample_rate : 1;
    rx.decim = static_cast<int>(std::ceil(fs / TONE_RX_MAX_RATE));
    if (rx.decim < 1) rx.decim = 1;
    rx.rate = fs / rx.decim;
    rx.scale = 1.0 / rx.decim;
    rx.full_scale = format.bits_per_sample == 8 ? 128 : 32768;
    rx.nominal = rx.period = rx.rate / BIT_RATE;
    rx.win_len = static_cast<int>(rx.nominal);
    if (rx.win_len < 1) rx.win_len = 1;
    if (rx.win_len > TONE_RX_RING - 1) rx.win_len = TONE_RX_RING - 1;
    rx.win_frac = rx.nominal - rx.win_len;
    if (rx.win_frac < 0) rx.win_frac = 0;
    if (rx.win_frac > 1) rx.win_frac = 1;
    rx.dc_alpha = 1.0 / (DC_SECONDS * rx.rate);
    // Hilbert transformer 2 / (pi k) at odd lags k up to about a bit, with a
    // Blackman window: flat to a thousandth from 2.5 kHz to 6 kHz at any rate.
    rx.hb_half = static_cast<int>(std::ceil(rx.nominal)) | 1;
    if (rx.hb_half > TONE_RX_HILBERT / 2 - 1) rx.hb_half = TONE_RX_HILBERT / 2 - 1;
    for (int j = 0, k = 1; k <= rx.hb_half; ++j, k += 2) {
        const double n = rx.hb_half + k, len = 2.0 * rx.hb_half;
        const double w = 0.42 - 0.5 * std::cos(2 * M_PI * n / len) + 0.08 * std::cos(4 * M_PI * n / len);
        rx.hb_taps[j] = 2 / (M_PI * k) * w;
    }
    if (rx.dc_alpha > 1) rx.dc_alpha = 1;
    for (int k = 0; k < 2; ++k) {
        const double w = 2 * M_PI * TONE_HZ[k] / rx.rate;
        rx.step_re[k] = std::cos(w);
        rx.step_im[k] = -std::sin(w);
        rx.ph_re[k] = 1.0;
    }
    // Leakage of tone 1 into the correlator of tone 0, relative to tone 1's
    // own: sum over the window of w_j e^(-i (w1 - w0) j) / sum of w_j, times
    // e^(-i (w1 - w0)) because the phasors stand one sample on.
    const double dw = 2 * M_PI * (TONE_HZ[1] - TONE_HZ[0]) / rx.rate;
    double sr = 0, si = 0;
    for (int j = 0; j <= rx.win_len; ++j) {
        const double weight = j < rx.win_len ? 1.0 : rx.win_frac;
        sr += weight * std::cos(dw * (j + 1));
        si -= weight * std::sin(dw * (j + 1));
    }
    const double weights = rx.win_len + rx.win_frac;
    rx.leak_re = sr / weights;
    rx.leak_im = si / weights;
    double leak2 = rx.leak_re * rx.leak_re + rx.leak_im * rx.leak_im;
    if (leak2 > 0.8) {
        // Tones too close for the rate: unmix only in part.
        const double f = std::sqrt(0.8 / leak2);
        rx.leak_re *= f;
        rx.leak_im *= f;
        leak2 = 0.8;
    }
    rx.unmix = 1 / (1 - leak2);
    calibrate_timing(rx);
    rx.resum = RESUM_INTERVAL;
    rx.a2[0] = rx.a2[1] = 1.0;
    rx.noise[0] = rx.noise[1] = 1.0;
    rx.d_prev = 0;
    rx.next_bit = rx.nominal + rx.win_len;   // first decision once the window holds a bit
    rx.last_bit_time = -1e9;
    rx.last_bit = rx.prev_bit = -1;
}

int tone_rx_flush(ToneReceiver& rx, ToneRxBit* out) {
    // Silence through the quadrature filter until its centre has seen the
    // last sample.
    while (rx.drained < rx.hb_half) {
        ++rx.drained;
        if (working_sample(rx, rx.dc, 0, out)) return 1;
    }
    const double newest = static_cast<double>(rx.n) - 1;
    if (rx.n > static_cast<uint64_t>(rx.win_len) && rx.next_bit <= newest + 0.5) {
        // The last window is as good as full.
        if (rx.next_bit > newest) rx.next_bit = newest;
        if (decide(rx, out)) return 1;
    }
    if (!rx.held_valid) return 0;
    *out = rx.held;
    rx.held_valid = 0;
    return 1;
}

int tone_rx_sample(ToneReceiver& rx, int sample, ToneRxBit* out) {
    rx.dec_sum += sample;
    if (sample >= rx.full_scale - 1 || sample <= -rx.full_scale) rx.dec_railed = 1;
    if (++rx.dec_count < rx.decim) return 0;
    const double x = rx.dec_sum * rx.scale;
    const int railed = rx.dec_railed;
    rx.dec_count = 0;
    rx.dec_sum = 0;
    rx.dec_railed = 0;
    return working_sample(rx, x, railed, out);
}
