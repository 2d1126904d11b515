// Manchester bits decided whole: the two symbols of a bit correlated jointly.
//
// Manchester changes tone in the middle of every bit, so a bit is one
// waveform of two symbols' length, upper tone then lower or lower then
// upper, and the two are orthogonal: correlated over both symbols at once
// (non-coherently, the carrier's phase unknown but continuous across the
// change), the decision has the energy of the whole bit instead of a half.
//
// The record learns by itself which boundaries are the bits' middles (the
// parity where the tone changes at nearly every boundary, against about
// half at the others) and the phase by which the second symbol's
// correlation stands from the first one's (ideally the continuous phase of
// the two tones; a residual tuning error or a transmitter's filter turn it
// a little).  Both symbols of a bit get the bit's value, with opposite
// signs: the difference of the two hypotheses' correlation magnitudes over
// a slow mean of the winning one (the soft value of a non-coherent detector
// well above its threshold is the difference of the magnitudes; a bit's own
// sum as the scale would make a bit of noise as sure as a clean one).  A
// symbol outside any bit (before the parity is known) keeps its own value.
//
// The value of a symbol comes out one symbol late, when the symbol after it
// is known.  Fixed-size state, no heap.
#pragma once

struct IqPairs {
    long symbols;               // symbols taken
    float u_re, u_im;           // previous symbol correlated with the upper tone
    float d_re, d_im;           // ... and with the lower one
    float b_re, b_im;           // the upper tone's phasor, squared, at the boundary behind it
    float own;                  // previous symbol's own value
    int bit;                    // previous symbol's own decision (1: upper tone)
    float changes[2];           // share of boundaries with a change of tone, by parity
    int parity;                 // the parity of the bits' middles; -1 not known yet
    float turn_re[2], turn_im[2];   // learnt phase of the second symbol against the
                                    // first (upper first, lower first)
    float level;                // slow mean of the winning magnitude
    int known;                  // the previous symbol's value was fixed by its bit
    float value;                // ... that value
    int joint;                  // the value returned last was decided jointly
    float loser;                // ... the losing hypothesis's magnitude then (noise, when right)
};

void pairs_init(IqPairs& p);

// One symbol: its correlations with the upper (u) and the lower tone (d)
// over its length, and the upper tone's phasor (tone_re, tone_im, unit) at
// the boundary behind it, in the same time base as the correlations.
// Returns the value of the symbol before it, positive for the upper tone,
// about +-1 when clean (0 before the first symbol).
float pairs_push(IqPairs& p, float u_re, float u_im, float d_re, float d_im, float tone_re, float tone_im);
