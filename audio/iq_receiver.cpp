// The FM receiver for complex baseband samples.
#include "audio/iq_receiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kStopbandDb = 70.0;

// Seconds of input the carrier search averages per decision, and the share
// of the input it looks at (one frame in kSearchHopFrames: at 2.4 MS/s the
// search would otherwise take a third of the time).
constexpr double kSearchSeconds = 0.5;
constexpr int kSearchHopFrames = 8;
// The strongest stretch must stand this far above the noise floor (its mean
// power over the floor, less one): far beyond what the noise alone reaches
// over the frames averaged.
constexpr double kSearchMinExcess = 0.25;
// Time constants of the frequency loop: the two clusters of the
// instantaneous frequency, and the carrier following their midpoint.
constexpr double kClusterSeconds = 0.05;
constexpr double kAfcSeconds = 0.2;
// The FSK detector's symbol timing: the strobe moved by this share of a
// period per unit of timing error, the period by this share, and the
// period's correction at most this share (a clock error of 2 %).
constexpr double kTimingProportional = 0.025;
constexpr double kTimingIntegral = 0.0005;
constexpr double kTimingAcquire = 0.1;
constexpr double kTimingRange = 0.02;
// The joint detector (IQ_DEMOD_FSK_PAIRS, IQ_DEMOD_FSK_BOTH) takes the
// phase across a bit's middle from the strobe: a sample off turns it by
// twice the tone's phase step, 50 degrees at 50 kHz.  After the first
// symbols, which pull the loop in with the gains above, it holds the loop
// with these narrow ones (a transmitter's clock is steady; measured near
// the threshold, the wide loop's jitter tripled the bit errors).
constexpr double kTimingHoldProportional = 0.007;
constexpr double kTimingHoldIntegral = 0.00005;
constexpr int kTimingPullSymbols = 256;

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

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// Kaiser window over |r| <= 1.
double kaiser(double r, double beta) {
    return bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel_i0(beta);
}

// A linear-phase low-pass (Kaiser-windowed sinc): -6 dB at cutoff, the
// transition band `transition` wide around it, unity gain at DC; at most
// max_taps (odd) taps, a wider transition when the filter would be longer.
int design_lowpass(float* h, int max_taps, double cutoff, double transition, double rate) {
    const double beta = 0.1102 * (kStopbandDb - 8.7);
    int n = static_cast<int>(std::ceil((kStopbandDb - 8.0) / (2.285 * 2 * kPi * transition / rate))) + 1;
    n = std::min(std::max(n, 3), max_taps - 1) | 1;
    const double mid = (n - 1) / 2.0;
    double sum = 0;
    for (int k = 0; k < n; ++k) {
        const double t = k - mid;
        const double v = 2 * cutoff / rate * sinc(2 * cutoff / rate * t) * kaiser(t / (mid + 1), beta);
        h[k] = static_cast<float>(v);
        sum += v;
    }
    for (int k = 0; k < n; ++k) h[k] = static_cast<float>(h[k] / sum);
    return n;
}

template <typename Fir>
void fir_push(Fir& f, float re, float im) {
    f.pos = f.pos == 0 ? f.taps - 1 : f.pos - 1;
    f.re[f.pos] = f.re[f.pos + f.taps] = re;
    f.im[f.pos] = f.im[f.pos + f.taps] = im;
}

// The filter's output for the newest samples: newest first from pos on.
template <typename Fir>
void fir_output(const Fir& f, float& re, float& im) {
    const float* xr = f.re + f.pos;
    const float* xi = f.im + f.pos;
    float sr = 0, si = 0;
    for (int k = 0; k < f.taps; ++k) {
        sr += f.h[k] * xr[k];
        si += f.h[k] * xi[k];
    }
    re = sr;
    im = si;
}

void set_oscillator(IqReceiver& rx) {
    const double w = -2 * kPi * rx.carrier_hz / rx.in_rate;
    rx.step_re = static_cast<float>(std::cos(w));
    rx.step_im = static_cast<float>(std::sin(w));
}

void tune(IqReceiver& rx, double hz) {
    rx.carrier_hz = std::max(-rx.band_edge, std::min(rx.band_edge, hz));
    set_oscillator(rx);
}

// In-place radix-2 FFT of the search frame (forward).
void search_fft(IqSearch& s) {
    const int n = s.size;
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(s.re[i], s.re[j]);
            std::swap(s.im[i], s.im[j]);
        }
    }
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2, step = n / len;
        for (int start = 0; start < n; start += len)
            for (int k = 0; k < half; ++k) {
                const float wr = s.cos_t[k * step], wi = -s.sin_t[k * step];
                float* ar = s.re + start + k;
                float* ai = s.im + start + k;
                const float br = ar[half] * wr - ai[half] * wi;
                const float bi = ar[half] * wi + ai[half] * wr;
                ar[half] = *ar - br;
                ai[half] = *ai - bi;
                *ar += br;
                *ai += bi;
            }
    }
}

// Adds the frame's power spectrum to the average.
void search_add_frame(IqSearch& s) {
    search_fft(s);
    for (int k = 0; k < s.size; ++k) s.power[k] += s.re[k] * s.re[k] + s.im[k] * s.im[k];
    ++s.done;
}

// The decision over the averaged frames: the carrier of the strongest
// stretch of the format's bandwidth, when it stands clear of the noise.
// Returns 1 and sets *hz when found.  Starts the next average.
int search_decide(IqReceiver& rx, double* hz) {
    IqSearch& s = rx.search;
    const int n = s.size;
    const double bin = rx.in_rate / n;
    // A receiver's own DC spike (the dongles' LO leakage) is no transmitter.
    s.power[0] = s.power[n - 1] = s.power[1] = 0.5f * (s.power[2] + s.power[n - 2]);
    // Noise floor: the median bin of the band.
    std::memcpy(s.sorted, s.power, sizeof(float) * static_cast<size_t>(n));
    std::nth_element(s.sorted, s.sorted + n / 2, s.sorted + n);
    const double floor_power = s.sorted[n / 2];
    const int width = std::max(1, static_cast<int>(std::lround(rx.bandwidth / bin)));
    const int reach = static_cast<int>(rx.band_edge / bin);
    auto at = [&](int k) { return static_cast<double>(s.power[((k % n) + n) % n]); };
    // Sliding sum over `width` bins centred on k, k from -reach to reach.
    const int lo = -width / 2, hi = lo + width - 1;
    double sum = 0;
    for (int k = -reach + lo; k <= -reach + hi; ++k) sum += at(k);
    double best = -1;
    int best_k = 0;
    for (int k = -reach; k <= reach; ++k) {
        if (k > -reach) sum += at(k + hi) - at(k - 1 + lo);
        if (sum > best) {
            best = sum;
            best_k = k;
        }
    }
    // A band mostly filled by the signal has no floor to compare with: there
    // the frequency loop alone follows the carrier.
    const bool narrow_band = 2 * width > n;
    int found = !narrow_band && floor_power > 0 && best / width / floor_power - 1.0 >= kSearchMinExcess;
    // Centroid of the power above the floor over the stretch.
    double moment = 0, mass = 0;
    for (int k = best_k + lo; found && k <= best_k + hi; ++k) {
        const double p = std::max(0.0, at(k) - floor_power);
        moment += p * k;
        mass += p;
    }
    found = found && mass > 0;
    if (found) *hz = moment / mass * bin;
    std::fill(s.power, s.power + n, 0.0f);
    s.done = 0;
    return found;
}

// Feeds one input sample to the search; after enough frames, retunes when
// the transmitter stands clearly elsewhere.
void search_push(IqReceiver& rx, float re, float im) {
    IqSearch& s = rx.search;
    if (s.size == 0) return;
    if (s.wait > 0) {
        --s.wait;
        return;
    }
    s.re[s.fill] = re * s.window[s.fill];
    s.im[s.fill] = im * s.window[s.fill];
    if (++s.fill < s.size) return;
    s.fill = 0;
    s.wait = s.hop - s.size;
    search_add_frame(s);
    if (s.done < s.frames) return;
    double hz = 0;
    if (!search_decide(rx, &hz)) return;
    // Errors within the channel are the frequency loop's (the spectrum's
    // centroid moves with the data); a transmitter found outside the
    // channel is tuned to at once.
    if (!rx.found || std::fabs(hz - rx.carrier_hz) > rx.bandwidth / 2) {
        tune(rx, hz);
        rx.hi_hz = std::fabs(rx.occupied.deviation_hz);
        rx.lo_hz = -rx.hi_hz;
    }
    rx.found = 1;
}

// Non-coherent FSK: the signal mixed down by each tone, summed over one
// symbol; the difference of the two energies over their sum.
float fsk_detect(IqReceiver& rx, float re, float im) {
    const float tr = rx.tone_re, ti = rx.tone_im;
    const float ur = re * tr + im * ti, ui = im * tr - re * ti;   // z * conj(tone): the upper tone to DC
    const float dr = re * tr - im * ti, di = im * tr + re * ti;   // z * tone: the lower tone to DC
    const float nr = tr * rx.tone_step_re - ti * rx.tone_step_im;
    rx.tone_im = tr * rx.tone_step_im + ti * rx.tone_step_re;
    rx.tone_re = nr;
    const int p = rx.sym_pos;
    // What the joint detector interpolates between (IQ_DEMOD_FSK_PAIRS).
    rx.sums_before[0] = rx.up_sum_re;
    rx.sums_before[1] = rx.up_sum_im;
    rx.sums_before[2] = rx.dn_sum_re;
    rx.sums_before[3] = rx.dn_sum_im;
    rx.tone_used_re = tr;
    rx.tone_used_im = ti;
    rx.up_sum_re += ur - rx.up_re[p];
    rx.up_sum_im += ui - rx.up_im[p];
    rx.dn_sum_re += dr - rx.dn_re[p];
    rx.dn_sum_im += di - rx.dn_im[p];
    rx.up_re[p] = ur;
    rx.up_im[p] = ui;
    rx.dn_re[p] = dr;
    rx.dn_im[p] = di;
    rx.sym_pos = p + 1 == rx.sym_len ? 0 : p + 1;
    if (++rx.sym_fresh >= 4096) {
        // Renormalise the tone phasor and recompute the sums, so that
        // rounding cannot build up.
        const float m = 1.0f / std::sqrt(rx.tone_re * rx.tone_re + rx.tone_im * rx.tone_im);
        rx.tone_re *= m;
        rx.tone_im *= m;
        rx.up_sum_re = rx.up_sum_im = rx.dn_sum_re = rx.dn_sum_im = 0;
        for (int k = 0; k < rx.sym_len; ++k) {
            rx.up_sum_re += rx.up_re[k];
            rx.up_sum_im += rx.up_im[k];
            rx.dn_sum_re += rx.dn_re[k];
            rx.dn_sum_im += rx.dn_im[k];
        }
        rx.sym_fresh = 0;
    }
    const double eu = rx.up_sum_re * rx.up_sum_re + rx.up_sum_im * rx.up_sum_im;
    const double ed = rx.dn_sum_re * rx.dn_sum_re + rx.dn_sum_im * rx.dn_sum_im;
    const double total = eu + ed;
    return total > 0 ? static_cast<float>((eu - ed) / total) : 0.0f;
}

// The detector's value taken at each symbol's end and held for a symbol.
float symbol_timed(IqReceiver& rx, float det) {
    // Symbol timing: strobes one period apart, midpoints between them.  The
    // detector's value peaks where its window covers one symbol exactly and
    // passes zero halfway to a different one, so a zero-crossing detector
    // on the midpoints (Gardner's) times the strobes; a second-order loop
    // follows the transmitter's clock.
    rx.next_event -= 1.0;
    while (rx.next_event <= 0.0) {
        const float frac = static_cast<float>(1.0 + rx.next_event);   // between the previous sample and this one
        const float y = rx.det_prev + frac * (det - rx.det_prev);
        if (rx.event_is_mid) {
            rx.strobe_mid = y;
        } else {
            // Positive: the strobes come early (the midpoint still stands on
            // the symbol before); the next one is put off.
            const double err = std::max(-1.0, std::min(1.0, static_cast<double>(rx.strobe_mid * (rx.strobe_prev - y))));
            const double limit = kTimingRange * rx.sym_period;
            const int both = rx.occupied.demod == IQ_DEMOD_FSK_BOTH;
            const int pairs = rx.occupied.demod == IQ_DEMOD_FSK_PAIRS || both;
            const int hold = pairs && rx.sym_count >= kTimingPullSymbols;
            if (pairs && !hold) ++rx.sym_count;
            const double ki = hold ? kTimingHoldIntegral : kTimingIntegral;
            double kp = hold ? kTimingHoldProportional : kTimingProportional;
            // The bi-phase codes' bursts start after a pause, with a few
            // dozen half symbols before the sync: there the timing settles
            // faster.
            if (rx.occupied.demod == IQ_DEMOD_BIPHASE && iq_coherent_settling(rx.coherent)) kp = kTimingAcquire;
            rx.sym_drift = std::max(-limit, std::min(limit, rx.sym_drift + ki * rx.sym_period * err));
            rx.next_event += kp * rx.sym_period * err;
            rx.strobe_prev = y;
            rx.held = rx.occupied.demod == IQ_DEMOD_BIPHASE ? iq_coherent_strobe(rx.coherent, frac, y) : y;
            if (pairs) {
                // The correlations at the strobe, and the upper tone's
                // phasor at the boundary half a sample behind the window's
                // end (tr, ti mixed this sample).
                const double sums[4] = {rx.up_sum_re, rx.up_sum_im, rx.dn_sum_re, rx.dn_sum_im};
                const float tr = rx.tone_used_re, ti = rx.tone_used_im;
                float at[4];
                for (int k = 0; k < 4; ++k)
                    at[k] = static_cast<float>(rx.sums_before[k] + frac * (sums[k] - rx.sums_before[k]));
                const double w = 2 * kPi * std::fabs(rx.occupied.deviation_hz) / rx.mid_rate * (frac - 0.5);
                const float cr = static_cast<float>(std::cos(w)), ci = static_cast<float>(std::sin(w));
                const float value = pairs_push(rx.pairs, at[0], at[1], at[2], at[3], tr * cr - ti * ci, tr * ci + ti * cr);
                if (both) {
                    // The value is the previous symbol's; this one's starts
                    // to be held in the audio that the resampler makes once
                    // it has reached this sample.
                    const int k = static_cast<int>(rx.joint_count++ % IQ_JOINT_MARKS);
                    rx.joint_start[k] = rx.joint_next_start;
                    rx.joint_value[k] = rx.pairs.joint ? value : 0.0f;
                    rx.joint_level[k] = rx.pairs.level;
                    rx.joint_loser[k] = rx.pairs.loser;
                    rx.joint_next_start = static_cast<double>(rx.audio_made) + (1.0 - rx.res_next) / rx.res_step;
                } else {
                    rx.held = value;
                }
            }
        }
        rx.event_is_mid = !rx.event_is_mid;
        rx.next_event += (rx.sym_period + rx.sym_drift) / 2;
    }
    rx.det_prev = det;
    return rx.held * 0.4f;
}

// The channel filter's output: the FM discriminator or the FSK detector,
// as one value at the mid rate.
float demodulate(IqReceiver& rx, float re, float im) {
    // Phase step from the previous sample: the instantaneous frequency.
    const float zr = re * rx.prev_re + im * rx.prev_im;
    const float zi = im * rx.prev_re - re * rx.prev_im;
    rx.prev_re = re;
    rx.prev_im = im;
    const double hz = (zr == 0 && zi == 0) ? 0.0 : std::atan2(zi, zr) * rx.mid_rate / (2 * kPi);
    // Frequency loop.  The signal's frequency spends its time in two
    // clusters, the two levels (or the two halves of a tone's swing) around
    // the carrier; the midpoint of the clusters' centres is the tuning
    // error.  The mean would not do: a level held for a while (a pause) is
    // DC.  A cluster that the signal leaves keeps its centre, and while the
    // two stand closer than half the deviation (an unmodulated carrier, one
    // level only) the carrier is held.  Clicks are cut to the channel's edge.
    const double x = std::max(-rx.bandwidth / 2, std::min(rx.bandwidth / 2, hz));
    const double middle = (rx.hi_hz + rx.lo_hz) / 2;
    if (x >= middle) rx.hi_hz += rx.cluster_gain * (x - rx.hi_hz);
    else rx.lo_hz += rx.cluster_gain * (x - rx.lo_hz);
    if (rx.hi_hz - rx.lo_hz > 0.5 * std::fabs(rx.occupied.deviation_hz)) {
        double move = rx.afc_gain * middle;
        const double to = std::max(-rx.band_edge, std::min(rx.band_edge, rx.carrier_hz + move));
        move = to - rx.carrier_hz;
        rx.carrier_hz = to;
        rx.hi_hz -= move;
        rx.lo_hz -= move;
    }
    if (rx.occupied.demod == IQ_DEMOD_DISCRIMINATOR) return static_cast<float>(hz) * IQ_AUDIO_PER_HZ;
    const float det = rx.occupied.demod == IQ_DEMOD_TONES ? iq_tones_push(rx.tones, re, im) : fsk_detect(rx, re, im);
    if (rx.occupied.demod == IQ_DEMOD_BIPHASE) iq_coherent_push(rx.coherent, re, im);
    else if (rx.occupied.demod != IQ_DEMOD_FSK_SYMBOLS && rx.occupied.demod != IQ_DEMOD_FSK_PAIRS &&
             rx.occupied.demod != IQ_DEMOD_FSK_BOTH)
        return det * 0.4f;
    return symbol_timed(rx, det);
}

// One mid-rate value into the resampler; writes the audio samples it
// completes and returns their number.
int resample_push(IqReceiver& rx, float v, float* audio) {
    constexpr int H = IQ_RESAMPLE_HALF;
    constexpr int len = 2 * H + 4;
    rx.res_pos = rx.res_pos == 0 ? len - 1 : rx.res_pos - 1;
    rx.res_buf[rx.res_pos] = rx.res_buf[rx.res_pos + len] = v;
    rx.res_next -= 1.0;
    int count = 0;
    // An audio instant i0 + frac (i0 <= -H, mid-rate samples after the
    // newest) needs the samples i0 - H + 1 .. i0 + H.
    while (rx.res_next < 1.0 - H) {
        const double fl = std::floor(rx.res_next);
        const int i0 = static_cast<int>(fl);
        const double pf = (rx.res_next - fl) * IQ_RESAMPLE_PHASES;
        const int ph = std::min(static_cast<int>(pf), IQ_RESAMPLE_PHASES - 1);
        const float a = static_cast<float>(pf - ph);
        const float* t0 = rx.res_table + ph * 2 * H;
        const float* t1 = t0 + 2 * H;
        // Sample at offset j from the newest (j <= 0) stands at res_pos - j.
        const float* x = rx.res_buf + rx.res_pos - (i0 + H);   // newest first from offset i0 + H down
        float s0 = 0, s1 = 0;
        for (int m = 0; m < 2 * H; ++m) {
            // m counts from the oldest (offset i0 - H + 1) to the newest.
            const float xv = x[2 * H - 1 - m];
            s0 += t0[m] * xv;
            s1 += t1[m] * xv;
        }
        audio[count++] = (1 - a) * s0 + a * s1;
        if (++rx.audio_made % IQ_CARRIER_STEP == 0)
            rx.carrier_marks[(rx.audio_made / IQ_CARRIER_STEP) % IQ_CARRIER_MARKS] = rx.carrier_hz;
        rx.res_next += rx.res_step;
    }
    return count;
}

}  // namespace

double iq_bandwidth(const IqChannelSpec& occupied) { return 2 * (std::fabs(occupied.deviation_hz) + occupied.top_audio_hz); }

void iq_init(IqReceiver& rx, double in_rate, const IqChannelSpec& occupied) {
    std::memset(static_cast<void*>(&rx), 0, sizeof rx);
    rx.occupied = occupied;
    rx.in_rate = in_rate;
    rx.decim = std::max(1, static_cast<int>(in_rate / IQ_AUDIO_RATE));
    rx.mid_rate = in_rate / rx.decim;
    rx.bandwidth = iq_bandwidth(occupied);
    rx.band_edge = std::max(0.0, in_rate / 2 - rx.bandwidth / 2);
    rx.osc_re = 1.0f;
    rx.osc_im = 0.0f;
    tune(rx, 0.0);
    rx.afc_gain = 1.0 / (kAfcSeconds * rx.mid_rate);
    rx.cluster_gain = 1.0 / (kClusterSeconds * rx.mid_rate);
    rx.hi_hz = std::fabs(occupied.deviation_hz);
    rx.lo_hz = -rx.hi_hz;

    // Decimator: passes the channel with room for a tuning error, stops
    // what would fold back into it.
    if (rx.decim > 1) {
        const double pass = rx.bandwidth / 2 + 1000.0;
        const double stop = rx.mid_rate - pass;
        rx.decimator.taps =
            design_lowpass(rx.decimator.h, IQ_MAX_DECIM_TAPS, (pass + stop) / 2, stop - pass, in_rate);
    }
    // Channel filter: the occupied bandwidth, -6 dB a little beyond it.
    const double edge = std::min(rx.bandwidth / 2 + 500.0, 0.45 * rx.mid_rate);
    rx.channel.taps =
        design_lowpass(rx.channel.h, IQ_MAX_CHANNEL_TAPS, edge, std::max(0.25 * rx.bandwidth, 0.05 * rx.mid_rate),
                       rx.mid_rate);

    // FSK detector over one symbol at the mid rate.
    if (occupied.demod != IQ_DEMOD_DISCRIMINATOR && occupied.symbol_rate > 0) {
        rx.sym_len = std::max(2, std::min(IQ_MAX_SYMBOL, static_cast<int>(std::lround(rx.mid_rate / occupied.symbol_rate))));
        const double w = 2 * kPi * std::fabs(occupied.deviation_hz) / rx.mid_rate;
        rx.sym_period = rx.mid_rate / occupied.symbol_rate;
        rx.next_event = rx.sym_period / 2;
        rx.tone_re = 1.0f;
        rx.tone_step_re = static_cast<float>(std::cos(w));
        rx.tone_step_im = static_cast<float>(std::sin(w));
        pairs_init(rx.pairs);
        if (occupied.demod == IQ_DEMOD_TONES) {
            const double tones[2] = {occupied.top_audio_hz, occupied.tone1_hz};
            iq_tones_init(rx.tones, rx.mid_rate, tones, occupied.symbol_rate, occupied.deviation_hz);
        }
        if (occupied.demod == IQ_DEMOD_BIPHASE) iq_coherent_init(rx.coherent, rx.sym_len, 2 * kPi * std::fabs(occupied.deviation_hz) / occupied.symbol_rate);
    } else {
        rx.occupied.demod = IQ_DEMOD_DISCRIMINATOR;
    }

    // Resampler: a windowed sinc band-limited below both rates' Nyquist.
    rx.res_step = rx.mid_rate / IQ_AUDIO_RATE;
    rx.res_next = -IQ_RESAMPLE_HALF;   // the first instant once the window is full
    const double cutoff = 0.42 * std::min(rx.mid_rate, static_cast<double>(IQ_AUDIO_RATE)) / rx.mid_rate;
    constexpr int H = IQ_RESAMPLE_HALF;
    for (int p = 0; p <= IQ_RESAMPLE_PHASES; ++p) {
        float* row = rx.res_table + p * 2 * H;
        double sum = 0;
        for (int m = 0; m < 2 * H; ++m) {
            const double d = m - H + 1 - static_cast<double>(p) / IQ_RESAMPLE_PHASES;
            const double v = 2 * cutoff * sinc(2 * cutoff * d) * kaiser(d / H, 8.0);
            row[m] = static_cast<float>(v);
            sum += v;
        }
        for (int m = 0; m < 2 * H; ++m) row[m] = static_cast<float>(row[m] / sum);
    }

    // Carrier search: bins of about 300 Hz, frames averaged over half a
    // second of input, one frame in kSearchHopFrames.
    IqSearch& s = rx.search;
    int size = 64;
    while (size < IQ_MAX_SEARCH && size < in_rate / 300) size <<= 1;
    s.size = size;
    s.hop = kSearchHopFrames * size;
    s.frames = std::max(4, static_cast<int>(kSearchSeconds * in_rate / s.hop));
    for (int k = 0; k < size; ++k) s.window[k] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * (k + 0.5) / size));
    for (int k = 0; k < size / 2; ++k) {
        s.cos_t[k] = static_cast<float>(std::cos(2 * kPi * k / size));
        s.sin_t[k] = static_cast<float>(std::sin(2 * kPi * k / size));
    }
}

void iq_centred(IqReceiver& rx, double reach_hz) {
    rx.search.size = 0;
    rx.found = 1;
    rx.band_edge = std::min(rx.band_edge, reach_hz);
    tune(rx, 0.0);
}

int iq_acquire(IqReceiver& rx, const float* iq, int n) {
    IqSearch& s = rx.search;
    std::fill(s.power, s.power + s.size, 0.0f);
    s.done = 0;
    for (int start = 0; start + s.size <= n; start += s.size) {
        for (int k = 0; k < s.size; ++k) {
            s.re[k] = iq[2 * (start + k)] * s.window[k];
            s.im[k] = iq[2 * (start + k) + 1] * s.window[k];
        }
        search_add_frame(s);
    }
    s.fill = 0;
    s.wait = 0;
    double hz = 0;
    if (s.done == 0 || !search_decide(rx, &hz)) return 0;
    tune(rx, hz);
    // The spectrum's centroid moves with the data (a level held for a
    // while); a first pass of the frequency loop over the same samples
    // finds the carrier between the levels.  Then the receiver starts
    // afresh there.
    // Passes over the samples until the loop has settled (at most four).
    float audio[4096];
    const int chunk = std::max(1, static_cast<int>((4096 - 4) * rx.decim * rx.res_step));
    for (int pass = 0; pass < 4; ++pass) {
        const double before = rx.carrier_hz;
        for (int start = 0; start < n; start += chunk) iq_process(rx, iq + 2 * start, std::min(chunk, n - start), audio);
        if (std::fabs(rx.carrier_hz - before) < 10.0) break;
    }
    const double carrier = rx.carrier_hz, hi = rx.hi_hz, lo = rx.lo_hz;
    const IqChannelSpec occupied = rx.occupied;
    iq_init(rx, rx.in_rate, occupied);
    tune(rx, carrier);
    rx.carrier_marks[0] = carrier;
    rx.hi_hz = hi;
    rx.lo_hz = lo;
    rx.found = 1;
    return 1;
}

float iq_joint_at(const IqReceiver& rx, double at, float* level, float* loser) {
    *level = *loser = 0.0f;
    // The symbols noted and kept, oldest first: lo .. hi - 1.
    const long hi = rx.joint_count;
    long lo = hi > IQ_JOINT_MARKS ? hi - IQ_JOINT_MARKS : 0;
    auto start = [&](long j) { return rx.joint_start[j % IQ_JOINT_MARKS]; };
    if (hi == 0 || at < start(lo) || at >= rx.joint_next_start) return 0.0f;
    // The last one that starts at or before `at`.
    long top = hi - 1;
    while (lo < top) {
        const long mid = (lo + top + 1) / 2;
        if (start(mid) <= at) lo = mid;
        else top = mid - 1;
    }
    *level = rx.joint_level[lo % IQ_JOINT_MARKS];
    *loser = rx.joint_loser[lo % IQ_JOINT_MARKS];
    return rx.joint_value[lo % IQ_JOINT_MARKS];
}

double iq_carrier_at(const IqReceiver& rx, double seconds) {
    const uint64_t latest = rx.audio_made / IQ_CARRIER_STEP;
    const double at = seconds * IQ_AUDIO_RATE / IQ_CARRIER_STEP;
    if (!(at >= 0)) return rx.carrier_marks[0];
    uint64_t k = at < static_cast<double>(latest) ? static_cast<uint64_t>(at) : latest;
    if (latest - k >= IQ_CARRIER_MARKS) k = latest - IQ_CARRIER_MARKS + 1;
    return rx.carrier_marks[k % IQ_CARRIER_MARKS];
}

int iq_audio_room(const IqReceiver& rx, int n) {
    return static_cast<int>(std::ceil(n / static_cast<double>(rx.decim) / rx.res_step)) + 2;
}

int iq_process(IqReceiver& rx, const float* iq, int n, float* audio) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const float xr = iq[2 * i], xi = iq[2 * i + 1];
        search_push(rx, xr, xi);
        // Mix the carrier estimate to zero.
        const float mr = xr * rx.osc_re - xi * rx.osc_im;
        const float mi = xr * rx.osc_im + xi * rx.osc_re;
        const float orr = rx.osc_re * rx.step_re - rx.osc_im * rx.step_im;
        rx.osc_im = rx.osc_re * rx.step_im + rx.osc_im * rx.step_re;
        rx.osc_re = orr;
        if (--rx.renorm <= 0) {
            const float m = 1.0f / std::sqrt(rx.osc_re * rx.osc_re + rx.osc_im * rx.osc_im);
            rx.osc_re *= m;
            rx.osc_im *= m;
            rx.renorm = 1024;
            set_oscillator(rx);   // follow the frequency loop
        }
        float cr = mr, ci = mi;
        if (rx.decim > 1) {
            fir_push(rx.decimator, mr, mi);
            if (++rx.dec_count < rx.decim) continue;
            rx.dec_count = 0;
            fir_output(rx.decimator, cr, ci);
        }
        fir_push(rx.channel, cr, ci);
        float yr, yi;
        fir_output(rx.channel, yr, yi);
        count += resample_push(rx, demodulate(rx, yr, yi), audio + count);
    }
    return count;
}
