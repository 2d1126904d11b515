// The coherent two-tone detector on the complex channel signal.
#include "audio/iq_tones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kTwoPi = 2 * 3.14159265358979323846;
constexpr double kHalfTurn = kTwoPi / 2;

// The carrier loop: natural frequency and damping of the second-order loop
// (wide enough to follow what the frequency loop in front leaves of a
// drifting carrier, and a transmitter's phase noise; narrow enough that the
// noise at the edge of reception moves it little: bit errors change by less
// than the runs' spread from 20 to 80 Hz), and the time constant of the
// level the phase error is measured against.
constexpr double kLoopHz = 40.0;
constexpr double kLoopDamping = 0.707;
constexpr double kLevelSeconds = 0.02;
// The frequency aid: the line's low-pass (Hz), and the share of its turn
// per sample taken into the loop's frequency per sample.
constexpr double kLineHz = 300.0;
constexpr double kAidGain = 0.002;
// Values beyond this (of a matching tone's correlation over a bit) are
// noise: cut there.
constexpr float kValueLimit = 1.0f;
// Seconds of signal whose two halves give the loop its first phase and
// frequency.
constexpr double kStartSeconds = 0.002;

}  // namespace

void iq_tones_init(IqTones& t, double rate, const double tone_hz[2], double bit_rate, double deviation_hz) {
    std::memset(&t, 0, sizeof t);
    t.rate = rate;
    t.bit_len = std::max(2, std::min(IQ_TONE_MAX_BIT, static_cast<int>(std::lround(rate / bit_rate))));
    for (int f = 0; f < 2; ++f) {
        const double beta = deviation_hz / tone_hz[f];
        for (int k = 0; k < IQ_TONE_TABLE; ++k) {
            const double phase = beta * std::sin(kTwoPi * k / IQ_TONE_TABLE);
            t.table_re[f][k] = static_cast<float>(std::cos(phase));
            t.table_im[f][k] = static_cast<float>(std::sin(phase));
        }
        t.step[f] = tone_hz[f] / rate;
    }
    const double wn = kTwoPi * kLoopHz / rate;
    t.kp = 2 * kLoopDamping * wn;
    t.ki = wn * wn;
    t.line_gain = 1.0 - std::exp(-kTwoPi * kLineHz / rate);
}

float iq_tones_push(IqTones& t, float re, float im) {
    // The loop starts on the carrier's line over the first stretch: the
    // means of its two halves (the tones' swing averaged out) give the
    // line's phase and, by how far it turned from one half to the other,
    // what is left of the tuning error.
    const int half = std::max(1, static_cast<int>(kStartSeconds / 2 * t.rate));
    if (t.start < 2 * half) {
        const int h = t.start < half ? 0 : 1;
        t.start_re[h] += re;
        t.start_im[h] += im;
        if (++t.start == 2 * half) {
            const double a_re = t.start_re[0], a_im = t.start_im[0], b_re = t.start_re[1], b_im = t.start_im[1];
            if ((a_re != 0 || a_im != 0) && (b_re != 0 || b_im != 0)) {
                const double turn = std::atan2(b_im * a_re - b_re * a_im, b_re * a_re + b_im * a_im) / half;
                t.freq = turn;
                t.theta = std::atan2(b_im, b_re) + turn * (half / 2.0);
            }
        }
    }
    // Turn the sample back by the carrier's phase.
    const float c = static_cast<float>(std::cos(t.theta)), s = static_cast<float>(std::sin(t.theta));
    const float zr = re * c + im * s, zi = im * c - re * s;

    // Carrier loop: the quadrature part against the signal's level is the
    // phase error (the tones' own swing averages out over their periods).
    // What the frequency loop leaves of a tuning error, the loop's
    // integrator takes: the frequency loop's own estimate of it, from the
    // discriminator, is too noisy near the threshold to be fed in.
    const float mag = std::sqrt(re * re + im * im);
    // The level: the plain mean of the first samples, then a running one.
    if (t.taken < 1000000) ++t.taken;
    t.amp += static_cast<float>(1.0 / std::min(static_cast<double>(t.taken), kLevelSeconds * t.rate)) * (mag - t.amp);
    const double err = t.amp > 0 ? std::max(-1.0, std::min(1.0, static_cast<double>(zi / t.amp))) : 0.0;
    // Frequency aid: the turn of the carrier's line (the signal through a
    // narrow low-pass) from one sample to the next pulls the loop in from
    // far beyond its own reach (a carrier drifting faster than the
    // frequency loop in front follows); locked, it turns by nothing.
    t.line_re += t.line_gain * (zr - t.line_re);
    t.line_im += t.line_gain * (zi - t.line_im);
    const double cross = t.line_im * t.prev_line_re - t.line_re * t.prev_line_im;
    const double dot = t.line_re * t.prev_line_re + t.line_im * t.prev_line_im;
    t.prev_line_re = t.line_re;
    t.prev_line_im = t.line_im;
    if (dot > 0) t.freq += kAidGain * std::atan2(cross, dot);
    t.freq += t.ki * err;
    t.theta += t.freq + t.kp * err;
    if (t.theta > kHalfTurn) t.theta -= kTwoPi;
    if (t.theta < -kHalfTurn) t.theta += kTwoPi;

    // Correlations over the bit: every tone at every phase of the grid;
    // the same one bit earlier, from the sums' own history.
    const int p = t.pos;
    float now[2][IQ_TONE_PHASES], before[2][IQ_TONE_PHASES];
    for (int f = 0; f < 2; ++f) {
        t.turn[f] += t.step[f];
        if (t.turn[f] >= 1.0) t.turn[f] -= 1.0;
        const int base = static_cast<int>(t.turn[f] * IQ_TONE_TABLE);
        const float* tr = t.table_re[f];
        const float* ti = t.table_im[f];
        for (int m = 0; m < IQ_TONE_PHASES; ++m) {
            const int k = (base + m * (IQ_TONE_TABLE / IQ_TONE_PHASES)) & (IQ_TONE_TABLE - 1);
            const float v = zr * tr[k] + zi * ti[k];
            t.sum[f][m] += v - t.ring[f][m][p];
            t.ring[f][m][p] = v;
            now[f][m] = static_cast<float>(t.sum[f][m]);
            before[f][m] = t.past[f][m][p];
            t.past[f][m][p] = now[f][m];
        }
    }
    // Two bits at once, the tone's phase running on across the change
    // between them: each tone of the newer bit against either tone of the
    // older one at the phase that continues it, so that a tone's phase is
    // measured over both bits.  At the change (one bit ago) tone a's phase
    // on the grid m goes on as tone b's phase on the grid m + shift.
    float best[2] = {-1e30f, -1e30f};
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            int shift = 0;
            if (a != b) {
                double d = (t.turn[a] - t.bit_len * t.step[a]) - (t.turn[b] - t.bit_len * t.step[b]);
                d -= std::floor(d);
                shift = static_cast<int>(std::lround(d * IQ_TONE_PHASES)) % IQ_TONE_PHASES;
            }
            for (int m = 0; m < IQ_TONE_PHASES; ++m)
                best[b] = std::max(best[b], before[a][m] + now[b][(m + shift) % IQ_TONE_PHASES]);
        }
    t.pos = p + 1 == t.bit_len ? 0 : p + 1;
    if (++t.fresh >= 4096) {
        for (int f = 0; f < 2; ++f)
            for (int m = 0; m < IQ_TONE_PHASES; ++m) {
                double sum = 0;
                for (int k = 0; k < t.bit_len; ++k) sum += t.ring[f][m][k];
                t.sum[f][m] = sum;
            }
        t.fresh = 0;
    }
    const float scale = t.amp > 0 ? 1.0f / (t.amp * static_cast<float>(t.bit_len)) : 0.0f;
    return std::max(-kValueLimit, std::min(kValueLimit, (best[1] - best[0]) * scale));
}
