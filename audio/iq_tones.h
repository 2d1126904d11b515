// A detector for two audio tones carried by an FM carrier, on the complex
// channel signal itself (no discriminator in between).
//
// A tone of f Hz at peak deviation D gives the carrier the phase
// beta sin(2 pi f t + phi), beta = D / f: the signal is e^(j (psi + beta
// sin(2 pi f t + phi))).  Its mean over the tone's period is J0(beta) e^(j
// psi): at the formats' deviations most of the power stays in a line at the
// carrier (J0^2 = 0.46 for 3000 Hz at 3.5 kHz, 0.76 for 4800 Hz).  A phase
// loop on that line gives psi, and with it the bits are detected
// coherently: the signal turned back by psi is correlated with the phase
// course of each tone over one bit, for every tone phase phi on a grid.  A
// tone's phase runs on across a change of tone, so the newest bit is
// decided together with the one before it: each tone of the newest bit
// against either tone of the one before at the phase that continues it,
// and the better of each newest tone's pairs wins; the tone's phase is
// thus measured over two bits.  Below the discriminator's threshold this
// keeps working: no clicks, and the carrier line takes none of the
// decision's noise.
//
// The output, one value per channel sample, is the difference of the two
// newest tones' best pairs over the two bits that end at that sample, in
// units of one bit's correlation with a matching tone: positive for 3000
// Hz, negative for 4800 Hz.  A symbol receiver behind it times the bits.
//
// Fixed-size state, no heap.
#pragma once

constexpr int IQ_TONE_PHASES = 16;          // tone phases tried per tone
constexpr int IQ_TONE_TABLE = 1024;         // points of a tone's phase course
constexpr int IQ_TONE_MAX_BIT = 64;         // channel samples per bit, at most

struct IqTones {
    // Fixed at init.
    double rate;                  // channel samples per second
    int bit_len;                  // samples summed per bit
    float table_re[2][IQ_TONE_TABLE];   // e^(j beta sin(2 pi k / IQ_TONE_TABLE)) of each tone
    float table_im[2][IQ_TONE_TABLE];
    double step[2];               // each tone's phase advance per sample, in turns
    double kp, ki;                // the phase loop's gains (per sample, radians per radian)
    // Tone phases (turns) at the newest sample.
    double turn[2];
    // Carrier phase loop.
    double theta;                 // radians
    double freq;                  // the loop's own frequency correction, radians per sample
    double line_gain;             // the frequency aid's low-pass
    double line_re, line_im;      // the carrier's line through it
    double prev_line_re, prev_line_im;
    float amp;                    // running mean of the signal's magnitude
    int taken;                    // samples taken, up to the level's time constant
    int start;                    // samples summed for the loop's start
    double start_re[2], start_im[2];   // ... in each half of that stretch
    float corr;                   // running mean of the winning correlation, per sample
    // Sliding sums over one bit of Re(z conj(tone)), per tone and phase.
    float ring[2][IQ_TONE_PHASES][IQ_TONE_MAX_BIT];
    double sum[2][IQ_TONE_PHASES];
    float past[2][IQ_TONE_PHASES][IQ_TONE_MAX_BIT];   // the sums over the latest bit_len samples
    int pos;
    int fresh;                    // samples since the sums were recomputed
};

// A detector for channel samples at `rate` per second, the tones at tone_hz[0]
// (symbol 0) and tone_hz[1] (symbol 1), bits at bit_rate, the carrier's peak
// deviation deviation_hz (either sign).
void iq_tones_init(IqTones& t, double rate, const double tone_hz[2], double bit_rate, double deviation_hz);

// One channel sample (the carrier mixed near zero); returns the detector's
// value for the bit that ends with it.
float iq_tones_push(IqTones& t, float re, float im);
