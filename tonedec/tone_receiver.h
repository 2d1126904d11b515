// The opt-in tone receiver of tonedec (--robust).
//
// In place of the FFT peak four times a bit: the audio, its DC offset (a
// detuned receiver, a sound card) tracked and removed, goes through a
// quadrature filter to the complex signal of its positive frequencies; two
// non-coherent correlators, one per tone, sum it against e^(-i w n) over
// exactly one bit (fractional lengths included), and the leakage of each
// tone into the other's correlator is taken out.  A bit clock recovered from
// the signal samples the correlators at the bit ends: the zero crossings of
// the tone difference (each tone against its own level, weighed by its own
// signal-to-noise ratio) mark the middle of every change of tone,
// and a second-order loop follows the transmitter's bit rate (up to a
// percent and a half off) and its drift.  Each bit is decided by its
// log-likelihood ratio, which weighs the two correlators by their own noise
// (the discriminator noise of an FM receiver rises with frequency) and their
// own signal level (audio filters weaken one tone more than the other), both
// estimated from the decided bits; its confidence is no more than the bit's
// own level supports (a window that a fade or a click left empty says
// little).  FM clicks, the discriminator's impulses while a fading carrier
// sinks into the noise, are taken out before the quadrature filter:
// samples far beyond the tones' amplitude, at the end of the scale, or lone
// spikes, with a few samples around them, are set to zero.
//
// Fixed-size state, no heap; any sample rate (above 100 kHz the input is
// averaged down first, so the per-bit state keeps its size).
#pragma once

#include <cstdint>

#include "audio/wav.h"

// Working samples per bit at most, and the correlator ring.
constexpr double TONE_RX_MAX_RATE = 100000.0;
constexpr int TONE_RX_RING = 64;
constexpr int TONE_RX_HISTORY = 64;   // correlator values kept, working samples
constexpr int TONE_RX_HILBERT = 128;  // input ring of the quadrature filter

struct ToneRxBit {
    int bit;        // 0 (4800 Hz) or 1 (3000 Hz)
    double llr;     // log-likelihood ratio of 1 against 0
    double win;     // squared magnitude of the correlator of the decided tone
    double lose;    // ... and of the other one
    double end_s;   // where in the input the bit ended, seconds
    int blanked;    // samples of its window taken out as clicks
};

struct ToneReceiver {
    // Input: averaging down to the working rate.
    int decim;
    int dec_count;
    double dec_sum;
    double scale;             // of a centred sample, per averaged sample
    int full_scale;           // the largest centred sample magnitude
    int dec_railed;           // a sample of the averaged group lay at the end of the scale
    double rate;              // working samples per second
    // DC tracker.
    double dc;
    double dc_alpha;
    uint64_t dc_count;
    // Quadrature filter (a Hilbert transformer about a bit long): the audio
    // becomes the complex signal of its positive frequencies, so a tone's
    // correlator sees no mirror image of the tone at the negative frequency.
    // The real part is the input delayed by hb_half samples.
    double hb_ring[2 * TONE_RX_HILBERT];   // every sample twice, TONE_RX_HILBERT apart
    double hb_taps[TONE_RX_HILBERT / 2];   // for lags 1, 3, 5, ..., hb_half
    int hb_half;                           // odd
    int drained;                           // samples fed in after the input ended
    // Click blanker: FM clicks (the discriminator's impulses while the
    // carrier fades near the noise) are samples far beyond the tones' own
    // amplitude; they and a few samples around them are set to zero before
    // the quadrature filter, which looks hb_half samples ahead.
    uint64_t blank_until;                  // samples entering before this are zeroed
    uint64_t blank_start, blank_last;      // the latest stretch of zeroed samples
    double raw[2];                         // the two samples before the newest, as they came
    uint8_t blank_mark[2 * TONE_RX_HILBERT];   // 1: the sample of that number (mod size) was zeroed
    // Mixers: the phasor e^(-i w n) of each tone and its step.
    double ph_re[2], ph_im[2];
    double step_re[2], step_im[2];
    // Sliding sums over one bit: `win_len` whole samples plus `win_frac` of
    // the one before them.  The ring holds the newest win_len + 1 products;
    // ring_pos is the slot of the oldest.
    int win_len;
    double win_frac;
    double ring_re[2][TONE_RX_RING], ring_im[2][TONE_RX_RING];
    int ring_pos;
    double sum_re[2], sum_im[2];
    int resum;                // samples until the sums are formed afresh
    // Crosstalk: over one bit, each correlator also answers the other tone
    // (the tones are 0.75 bit rates apart, not a whole number), with a fixed
    // complex factor against the other's own correlator once the phasors are
    // taken out.  The two are unmixed with it, so a tone weakened by the
    // receiver's audio filters does not drown in the other's leakage.
    double leak_re, leak_im;  // that factor, for the phasors one sample on
    double unmix;             // 1 / (1 - |factor|^2)
    // Correlators of the latest working samples, by sample number.
    double hist_re[2][TONE_RX_HISTORY], hist_im[2][TONE_RX_HISTORY];
    uint64_t n;               // working samples taken
    // Tone difference and its zero crossings.
    double d_prev;
    int d_side;               // +1 / -1: last side beyond the hysteresis, 0 none yet
    double d_peak;            // largest |difference| on that side so far
    double last_zero;         // time of the latest zero crossing, working samples
    // From a zero crossing to the best decision time of the bit after it, by
    // the tone that bit carries: half a bit, give or take what the sampling
    // does to the crossing (measured at start).
    double zero_offset[2];
    // Bit clock.
    double nominal;           // working samples per bit at the nominal rate
    double period;            // current estimate
    double next_bit;          // time of the next decision (window end), working samples
    double last_bit_time;     // of the held bit
    int last_bit;             // latest decided bit, -1 none
    int prev_bit;             // the one before it
    // The latest decision is held back for one bit, so that a timing
    // correction that concerns it can still move it.
    ToneRxBit held;
    int held_valid;
    int pending;              // a crossing waits for the next decision to confirm it
    double pending_err;
    int corrections;          // since the clock was (re)acquired
    int bits_since;           // decisions since the last correction
    int big_errors;           // consecutive large timing errors
    // Level estimates (decision-directed, squared correlator magnitudes):
    // own and other correlator for bits decided 1 and 0.
    double w1, l0, w0, l1;
    int seen0, seen1;
    double a2[2], noise[2];   // signal power and noise power of each correlator
};

// Start-up after an accepted WAV header.
void tone_rx_init(ToneReceiver& rx, const WavFormat& format);

// One centred sample; returns 1 and fills *out when a bit was decided.
int tone_rx_sample(ToneReceiver& rx, int sample, ToneRxBit* out);

// At the end of the input: the bits still held back, one per call (and the
// bit whose window the input just filled); 0 when none is left.
int tone_rx_flush(ToneReceiver& rx, ToneRxBit* out);

// log I0(z) for z >= 0.
double log_bessel_i0(double z);
