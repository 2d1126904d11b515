#include "audio/robust.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Timing loop gains, per symbol with a change of level: the share of the
// measured timing error taken out at once, and the share that goes into the
// rate correction.
constexpr double RX_LOOP_PROPORTIONAL = 0.12;
constexpr double RX_LOOP_INTEGRAL = 0.004;
// The rate correction is held within +-2 % of the nominal period.
constexpr double RX_MAX_RATE_ERROR = 0.02;

// Level averages: a plain mean over the first symbols of each level, then
// this weight; a value far beyond the levels (RX_STRONGER half distances: a
// signal after a quiet pause) is followed with the fast weight.
constexpr float RX_LEVEL_WEIGHT = 1.0f / 32;
constexpr float RX_FAST_LEVEL_WEIGHT = 1.0f / 4;
constexpr float RX_STRONGER = 2.0f;
// Symbols in a row beyond this soft value make the receiver learn its
// levels afresh.
constexpr float RX_REACQUIRE_SOFT = 4.0f;
constexpr int RX_REACQUIRE_SYMBOLS = 4;
// The quality figure: a running mean of (|soft| - 1)^2 of this weight, each
// symbol's share limited.
constexpr float RX_NOISE_WEIGHT = 1.0f / 16;
constexpr float RX_MAX_NOISE_SHARE = 4.0f;
// The first symbols, and any while either level has been seen fewer than
// RX_ACQUIRE_LEVEL times, are decided against a running mean of the filter
// output of this weight (per strobe).
constexpr float RX_MEAN_WEIGHT = 1.0f / 16;
constexpr int RX_ACQUIRE_SYMBOLS = 24;
constexpr int RX_ACQUIRE_LEVEL = 4;
// Power at the strobes between symbols and at the symbols, a running mean
// of this weight: far more between the symbols means the strobes are off
// by half a symbol.
constexpr float RX_POWER_WEIGHT = 1.0f / 16;

// FM clicks (the discriminator's impulses near the threshold of the link)
// are cut at this many half level distances from the threshold, which the
// symbols themselves do not reach, while the decisions are those of a
// signal (quality figure below RX_CLIP_QUALITY).
constexpr float RX_CLICK_LIMIT = 2.0f;
constexpr float RX_CLIP_QUALITY = 0.4f;
constexpr float RX_CLICK_MARK = 1.5f;   // of the limit: a cut sample beyond it marks its symbols
constexpr float RX_FULL_SCALE = 1.0f - 1.0f / 32768;
// The levels learn from symbols within short runs only: a pause that holds
// one level for long (or a carrier without modulation) leaves them alone.
constexpr int RX_MAX_LEVEL_RUN = 4;

// Levels closer than twice this (of full scale) are no signal: the ripple of
// a carrier without modulation, a quiet receiver.  Until they part further
// the receiver acquires afresh.
constexpr float RX_MIN_AMPLITUDE = 0.003f;

// Cubic (Catmull-Rom) interpolation between p1 and p2 at t in [0, 1].
inline float rx_interpolate(const float* p, float t) {
    const float a = -p[0] + 3 * p[1] - 3 * p[2] + p[3];
    const float b = 2 * p[0] - 5 * p[1] + 4 * p[2] - p[3];
    const float c = -p[0] + p[2];
    return p[1] + 0.5f * t * (c + t * (b + t * a));
}

// One more symbol of a level.
void rx_learn_level(SymbolRx& rx, int bit, float value) {
    int& seen = bit ? rx.high_count : rx.low_count;
    // A signal far stronger than the levels (after a quiet pause) is
    // followed at once.
    const float centre = 0.5f * (rx.high + rx.low), half = 0.5f * (rx.high - rx.low);
    const float weight = seen < 31 ? 1.0f / static_cast<float>(seen + 1)
                         : half < RX_MIN_AMPLITUDE || std::fabs(value - centre) > RX_STRONGER * half ? RX_FAST_LEVEL_WEIGHT
                                                                                            : RX_LEVEL_WEIGHT;
    if (seen < 31) ++seen;
    float& level = bit ? rx.high : rx.low;
    level += weight * (value - level);
}

// One strobe at fraction t between the second and the third of the newest
// filter outputs.  Returns 1 with *out written when the strobe was a symbol.
int rx_strobe(SymbolRx& rx, float t, RxSymbol* out) {
    const double half = rx.period / 2;
    const float y = rx_interpolate(rx.hist, t);
    // Until the levels are known the threshold is the recent mean, which
    // the codes' frequent changes of level keep near the middle.
    if (rx.decided == 0 && rx.mid_next) rx.mean = y;
    rx.mean += RX_MEAN_WEIGHT * (y - rx.mean);
    const int acquiring = rx.high_count < RX_ACQUIRE_LEVEL || rx.low_count < RX_ACQUIRE_LEVEL ||
                          rx.high - rx.low < 2 * RX_MIN_AMPLITUDE;
    const float threshold = acquiring ? (rx.centred ? 0.0f : rx.mean) : 0.5f * (rx.high + rx.low);
    const float v = y - threshold;
    if (rx.mid_next) {
        rx.mid = v;
        rx.mid_next = 0;
        rx.next += half + rx.drift;
        rx.mid_power += RX_POWER_WEIGHT * (v * v - rx.mid_power);
        return 0;
    }
    rx.symbol_power += RX_POWER_WEIGHT * (v * v - rx.symbol_power);
    if (rx.mid_power > 2 * rx.symbol_power && rx.decided > RX_ACQUIRE_SYMBOLS) {
        // The strobes have settled on the changes of level, where the
        // detector sees no error: the symbols are half a symbol away.
        rx.mid_next = 0;
        rx.mid = v;
        rx.next += half;
        rx.mid_power = rx.symbol_power;
        return 0;
    }
    if (rx.centred) rx.magnitude += RX_MEAN_WEIGHT * (std::fabs(y) - rx.magnitude);
    // A centred input's levels are about its mean magnitude until both are known.
    float amplitude = acquiring && rx.centred ? rx.magnitude : 0.5f * (rx.high - rx.low);
    if (amplitude < RX_MIN_AMPLITUDE) amplitude = RX_MIN_AMPLITUDE;
    const int bit = v > 0;
    // Timing error at a change of level: the value between the two symbols
    // lies on the filter's ramp, whose slope is known from the levels.
    double correction = 0;
    if (bit != (rx.last > 0)) {
        double late = static_cast<double>(rx.mid) * (v - rx.last) * rx.period /
                      (4.0 * static_cast<double>(amplitude) * amplitude);
        if (late > half / 2) late = half / 2;
        if (late < -half / 2) late = -half / 2;
        rx.drift -= RX_LOOP_INTEGRAL * late;
        const double limit = RX_MAX_RATE_ERROR * half;
        if (rx.drift > limit) rx.drift = limit;
        if (rx.drift < -limit) rx.drift = -limit;
        correction = -RX_LOOP_PROPORTIONAL * late;
    }
    rx.next += half + rx.drift + correction;
    rx.last = v;
    rx.mid_next = 1;

    // Decision-directed levels.
    // The levels learn from the symbols of each run that proves short, once
    // it has ended.
    const float value = v + threshold;
    if (bit != rx.last_bit || rx.decided == 0) {
        if (rx.run <= RX_MAX_LEVEL_RUN) {
            for (int k = 0; k < rx.run; ++k) rx_learn_level(rx, rx.last_bit, rx.run_values[k]);
        }
        rx.run = 0;
        rx.last_bit = bit;
    }
    if (rx.run < RX_MAX_LEVEL_RUN) rx.run_values[rx.run] = value;
    if (rx.run <= RX_MAX_LEVEL_RUN) ++rx.run;
    if (rx.run > RX_MAX_LEVEL_RUN && !rx.long_runs) {
        // A pause: the powers start afresh with the next changes of level.
        rx.mid_power = 0;
        rx.symbol_power = 0;
    }
    if (rx.decided < 1000000) ++rx.decided;

    const float soft = v / amplitude;
    // A signal far beyond the levels for several symbols in a row (one
    // that has just begun after a quieter stretch): the levels are learnt
    // afresh.
    rx.beyond = std::fabs(soft) > RX_REACQUIRE_SOFT ? rx.beyond + 1 : 0;
    if (rx.beyond >= RX_REACQUIRE_SYMBOLS) {
        rx.high_count = 0;
        rx.low_count = 0;
        rx.beyond = 0;
    }
    // Each symbol's share is limited, so a wild value (before the levels
    // are known, or a click) passes quickly.
    const float d = std::fabs(soft) - 1.0f;
    rx.noise += RX_NOISE_WEIGHT * ((d * d < RX_MAX_NOISE_SHARE ? d * d : RX_MAX_NOISE_SHARE) - rx.noise);
    out->bit = bit;
    out->soft = soft;
    // The strobe lies between the second and the third newest filter
    // outputs, which hold the samples of both filters' lengths before them.
    out->clipped = rx.since_clip <= rx.box.len + rx.smooth.len + 2;
    return 1;
}

int rx_box_length(double samples) {
    int len = static_cast<int>(std::lround(samples));
    if (len < 1) len = 1;
    return len > RX_BOX_MAX ? RX_BOX_MAX : len;
}

float rx_box_mean(BoxFilter& f, float x) {
    if (f.len == 1) return x;
    f.sum += x - f.buf[f.pos];
    f.buf[f.pos] = x;
    if (++f.pos == f.len) f.pos = 0;
    if (++f.fresh == 4096) {
        // The running sum is recomputed now and then, so rounding errors
        // never pile up.
        double s = 0;
        for (int i = 0; i < f.len; ++i) s += f.buf[i];
        f.sum = s;
        f.fresh = 0;
    }
    return static_cast<float>(f.sum / f.len);
}

}  // namespace

void rx_init(SymbolRx& rx, double sample_rate, double symbol_rate) {
    std::memset(&rx, 0, sizeof rx);
    double period = sample_rate / symbol_rate;
    if (!(period >= RX_MIN_PERIOD)) {
        rx.off = 1;
        const int rate = wav_format.sample_rate;
        // The period may come from a float: a rate within 0.01 of a whole
        // number is that number.
        const double needed = period > 0 ? std::ceil(RX_MIN_PERIOD * rate / period - 0.01) : 0;
        if (needed > 0 && needed < 1e9)
            std::fprintf(stderr,
                         "%s: warning: the robust receiver needs at least %.0f samples per second for this format; "
                         "%d decode nothing with it\n",
                         message_name, needed, rate);
        else
            std::fprintf(stderr, "%s: warning: the robust receiver cannot decode at %d samples per second\n",
                         message_name, rate);
        return;
    }
    int decim = 1;
    while (period / decim > RX_MAX_PERIOD) ++decim;
    rx.decim = decim;
    rx.period = period / decim;
    rx.box.len = rx_box_length(rx.period);
    rx.smooth.len = 1;
    rx.clip = RX_CLICK_LIMIT;
    rx.mid_next = 1;
    rx.noise = 1.0f;
    rx.since_clip = 1000000;
}

void rx_matched_input(SymbolRx& rx, double share) { rx.box.len = rx_box_length(rx.period * share); }

int rx_push(SymbolRx& rx, float sample, RxSymbol* out) {
    if (rx.off) return 0;
    rx.dec_sum += sample;
    if (++rx.dec_count < rx.decim) return 0;
    float x = rx.dec_sum / static_cast<float>(rx.decim);
    rx.dec_sum = 0;
    rx.dec_count = 0;

    if (rx.clip > 0 && rx.decided > RX_ACQUIRE_SYMBOLS && rx.noise < RX_CLIP_QUALITY) {
        // FM clicks: nothing of the signal lies far beyond its levels.
        const float centre = 0.5f * (rx.high + rx.low), reach = rx.clip * 0.5f * (rx.high - rx.low);
        if (x > centre + reach || x < centre - reach) {
            // A click stands out far beyond the limit; noise that crosses
            // it now and then hardly does.
            // A sample at the end of the scale is a click cut short.
            if (std::fabs(x - centre) > RX_CLICK_MARK * reach || std::fabs(x) >= RX_FULL_SCALE) rx.since_clip = 0;
            x = x > centre ? centre + reach : centre - reach;
        }
    }
    if (rx.since_clip < 1000000) ++rx.since_clip;
    rx.hist[0] = rx.hist[1];
    rx.hist[1] = rx.hist[2];
    rx.hist[2] = rx.hist[3];
    rx.hist[3] = rx_box_mean(rx.smooth, rx_box_mean(rx.box, x));

    // Strobes between the second and the third newest outputs, once the
    // filter and the interpolator hold real samples only.
    if (rx.warm < rx.box.len + rx.smooth.len + 3) {
        ++rx.warm;
        return 0;
    }
    rx.next -= 1;
    int n = 0;
    RxSymbol spare;
    while (rx.next <= -1) {
        // More than two symbols per sample only when the rate is far too low
        // for the symbols: the extra ones are dropped.
        if (rx_strobe(rx, static_cast<float>(rx.next + 2), n < 2 ? out + n : &spare) && n < 2) ++n;
    }
    return n;
}

float rx_quality_db(const SymbolRx& rx) {
    const float noise = rx.noise > 1e-6f ? rx.noise : 1e-6f;
    return -10.0f * std::log10(noise);
}

void snr_reset(SnrMeter& m) {
    m.sum = 0;
    m.sum2 = 0;
    m.count = 0;
}

double snr_db(const SnrMeter& m) {
    if (m.count < 2) return 0;
    const double mean = m.sum / m.count;
    const double var = m.sum2 / m.count - mean * mean;
    if (var <= mean * mean * 1e-10) return 99.9;
    const double db = 10.0 * std::log10(mean * mean / var);
    if (db < 0) return 0;
    return db > 99.9 ? 99.9 : db;
}

namespace {

// Bounds of the track: the fastest a payload moves (jet-stream winds and a
// falling payload with margin), the slack of a position fix, and how long
// the last accepted line is a reference.
constexpr double TRACK_MAX_SPEED = 350.0;          // m/s, horizontally
constexpr double TRACK_MAX_VERTICAL_SPEED = 250.0; // m/s, up or down
constexpr double TRACK_POSITION_SLACK = 200.0;     // m
constexpr double TRACK_EXPIRY = 60.0;              // s of input
// The line's own time may run up to this many times as fast as the input
// (the test transmitter's frames carry time steps of their own) and this
// many seconds off.
constexpr double TRACK_TIME_RATE = 10.0;
constexpr double TRACK_TIME_SLACK = 1.0;
constexpr double EARTH_RADIUS = 6371000.0;
constexpr double DEGREE = 3.14159265358979323846 / 180.0;

// Whether b may follow a (b later in the input).
bool track_agrees(const TrackPoint& a, const TrackPoint& b) {
    const double dt = std::fabs(b.stream_s - a.stream_s);
    if (!std::isnan(a.time_s) && !std::isnan(b.time_s)) {
        const double ahead = b.time_s - a.time_s;
        const double slack = TRACK_TIME_SLACK + (a.time_step > b.time_step ? a.time_step : b.time_step);
        if (ahead < -slack || ahead > TRACK_TIME_RATE * dt + slack) return false;
    }
    if (!std::isnan(a.lat) && !std::isnan(b.lat) && !std::isnan(a.lon) && !std::isnan(b.lon)) {
        double dlon = std::fabs(b.lon - a.lon);
        if (dlon > 180) dlon = 360 - dlon;
        const double x = dlon * DEGREE * std::cos(0.5 * (a.lat + b.lat) * DEGREE);
        const double y = (b.lat - a.lat) * DEGREE;
        if (EARTH_RADIUS * std::sqrt(x * x + y * y) > TRACK_MAX_SPEED * dt + TRACK_POSITION_SLACK) return false;
    }
    if (!std::isnan(a.height) && !std::isnan(b.height) &&
        std::fabs(b.height - a.height) > TRACK_MAX_VERTICAL_SPEED * dt + TRACK_POSITION_SLACK)
        return false;
    return true;
}

}  // namespace

void track_reset(LineTrack& t) {
    t.have = 0;
    t.held = 0;
}

int track_accept(LineTrack& t, const TrackPoint& p) {
    if (t.held && p.stream_s - t.pending.stream_s > TRACK_EXPIRY) t.held = 0;
    if (!t.have || p.stream_s - t.last.stream_s > TRACK_EXPIRY || track_agrees(t.last, p)) {
        t.have = 1;
        t.last = p;
        t.held = 0;
        return 1;
    }
    if (t.held && track_agrees(t.pending, p)) {
        // Two lines in a row agree with each other against the last
        // accepted one: the change was real.
        t.last = p;
        t.held = 0;
        return 1;
    }
    t.held = 1;
    t.pending = p;
    return 0;
}

long track_days(int y, int m, int d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
