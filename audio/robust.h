// The opt-in receiver (--robust) of the zero-crossing decoders: a symbol
// receiver for two-level baseband symbols in demodulated FM audio.
//
// Per sample: the input is averaged down to at most RX_MAX_PERIOD working
// samples per symbol, integrated over one symbol (a filter matched to the
// rectangular symbol, which also takes away most of the discriminator noise
// far above the symbol band; samples far beyond the levels, FM clicks, are
// cut first, and the symbols whose window held one far beyond the cut are
// marked) and interpolated at strobe instants half a symbol apart.  The
// strobes between symbols feed a zero-crossing (Gardner) timing error
// detector, whose second-order loop follows the transmitter's clock (its
// rate error and its drift); the strobes at the symbols give the decisions.
// The decision threshold is the midpoint between the mean high and the mean
// low level of the decided symbols, so a DC offset (a detuned receiver, a
// sound card) is tracked without being pulled by unbalanced data.  Every
// symbol comes with a soft value: its distance from the threshold in units
// of half the level distance, about +-1 when clean.
//
// Fixed-size state, no heap; any sample rate of about twice the symbol rate
// and up.
#pragma once

#include "audio/wav.h"

constexpr int RX_MAX_PERIOD = 32;          // working samples per symbol, at most
constexpr int RX_BOX_MAX = RX_MAX_PERIOD + 1;

// A running mean over the last len samples.
struct BoxFilter {
    float buf[RX_BOX_MAX];
    int len;
    int pos;
    double sum;
    int fresh;            // samples since the sum was last recomputed
};

struct SymbolRx {
    // Fixed at start.
    int off;              // too few samples per symbol: the receiver takes nothing
    int decim;            // input samples averaged into one working sample
    double period;        // nominal symbol period, working samples
    // Input averaging.
    int dec_count;
    float dec_sum;
    // Matched filter, and a shorter second mean behind it.
    BoxFilter box;
    BoxFilter smooth;
    float clip;           // input limited to this many level distances beyond the threshold
    // Newest filter outputs, oldest first: y[n-3] .. y[n].
    float hist[4];
    // Decision levels.
    float high, low;      // mean filter output of the symbols decided high / low
    int decided;          // symbols decided so far (saturates)
    int high_count, low_count;   // symbols decided high / low, up to 31
    int last_bit;         // decision of the last symbol
    int run;              // symbols in a row with that decision, up to 5
    float run_values[4];  // their filter outputs
    int warm;             // working samples before the first strobe
    int beyond;           // symbols in a row far beyond the levels
    float mean;           // running mean of the filter output
    // Timing.
    double next;          // next strobe, in working samples after the newest one
    double drift;         // loop integrator: correction of the strobe spacing
    int mid_next;         // the next strobe falls between two symbols
    float mid;            // value at the last strobe between symbols (threshold removed)
    float last;           // value of the last symbol (threshold removed)
    float mid_power;      // running mean of mid^2
    float symbol_power;   // running mean of the symbols' squared values
    // Quality.
    float noise;          // running mean of (|soft| - 1)^2
    int since_clip;       // working samples since the last one cut as a click (saturates)
    // The format holds one level for long as part of its data (an idle
    // tone): a long run is no pause, and the powers at and between the
    // symbols keep their history through it.
    int long_runs;
    // The levels lie either side of zero (a detector's output, not a
    // discriminator's): until both are known the threshold is zero, not
    // the recent mean, which a long run pulls onto its own level.
    int centred;
    float magnitude;      // running mean of |filter output| at the symbols (centred)
};

struct RxSymbol {
    int bit;      // 1 above the threshold, 0 below
    float soft;   // distance from the threshold in units of half the level distance
    int clipped;  // a sample of its window was cut as a click: the soft value holds what is left of it
};

// Fewest samples per symbol the receiver works with.
constexpr double RX_MIN_PERIOD = 2.0;

// A receiver for symbol_rate symbols per second in audio of sample_rate.
// Below RX_MIN_PERIOD samples per symbol it says so on standard error and
// decodes nothing: at such rates there is nothing to decode, and a strobe
// per sample would be wasted work.
void rx_init(SymbolRx& rx, double sample_rate, double symbol_rate);

// For an input that is already the output of a filter matched to the
// symbol (a detector's correlation over each symbol): the receiver's own
// integration is cut to `share` of a symbol, a little smoothing of the
// detector's noise that keeps its peaks.  Call before the first sample.
void rx_matched_input(SymbolRx& rx, double share);

// Takes one sample (full scale +-1); writes the symbols decided with it (at
// most two) into out and returns their number.
int rx_push(SymbolRx& rx, float sample, RxSymbol* out);

// Input samples from the end of the newest decided symbol to the newest
// sample taken (the filter's and the interpolator's delay, roughly).
inline double rx_lag(const SymbolRx& rx) { return 2.0 * rx.decim; }

// A centred sample (read_sample_centred) at full scale +-1.
inline float rx_sample(int centred) {
    return static_cast<float>(centred) * (wav_format.bits_per_sample == 16 ? 1.0f / 32768 : 1.0f / 128);
}

// Running signal-to-noise estimate of the recent symbols, in dB: low (about
// 2 dB) on noise alone, higher with a signal.
float rx_quality_db(const SymbolRx& rx);

// Signal-to-noise ratio of a set of soft symbols: mean(|soft|)^2 over the
// variance of |soft|, in dB.
struct SnrMeter {
    double sum;
    double sum2;
    int count;
};

void snr_reset(SnrMeter& m);

inline void snr_add(SnrMeter& m, float soft) {
    const double a = soft < 0 ? -soft : soft;
    m.sum += a;
    m.sum2 += a * a;
    ++m.count;
}

// The estimate in dB, limited to 0..99.9 (99.9 also for noise-free symbols).
double snr_db(const SnrMeter& m);

// What a printed line may claim, given the lines before it: a payload moves
// no faster than a few hundred metres a second and climbs or falls no
// faster than a few hundred metres a second, and its time runs forwards
// with the input.  A line that disagrees with the last accepted one is held
// back; if the next agrees with the held one rather than with the last
// accepted, the change was real and that next line is accepted.  After a
// long gap (or before any line) nothing is known and a line is accepted as
// it comes: the first line after a gap, or of a stream that starts
// mid-flight, is never lost.
struct TrackPoint {
    double stream_s;    // where in the input
    double time_s;      // the line's own time (seconds, days included where known); NAN: none
    double time_step;   // the resolution of that time, seconds (0: exact to the second)
    double lat, lon;    // degrees; NAN: no position
    double height;      // metres; NAN: none
};

struct LineTrack {
    int have;           // last is an accepted line
    TrackPoint last;
    int held;           // held is a line that disagreed with last
    TrackPoint pending;
};

void track_reset(LineTrack& t);

// 1 when the line may be printed: its values agree with the last accepted
// line (or nothing is known); 0 when it is held back.
int track_accept(LineTrack& t, const TrackPoint& p);

// Days from 1970-01-01 to a date of the Gregorian calendar (for the
// tracks' times).
long track_days(int year, int month, int day);

// Plausible heights of a payload, metres.
constexpr double TRACK_MIN_HEIGHT = -500.0;
constexpr double TRACK_MAX_HEIGHT = 60000.0;
