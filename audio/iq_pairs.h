// Joint decisions across the change of tone that a code guarantees.
//
// Bi-phase mark changes level at the start of every bit, Manchester in the
// middle of every bit: at every second symbol boundary the tone changes.  The
// two symbols on either side of such a boundary are then one waveform of two
// symbols' length, upper tone then lower or lower then upper, and the two
// are orthogonal: correlated over both symbols at once (non-coherently, the
// carrier's phase unknown but continuous across the boundary), the decision
// has the energy of both symbols instead of one.
//
// The record learns by itself which boundaries those are (the parity where
// the tone changes at nearly every boundary, against about half at the
// others) and the phase by which the second symbol's correlation stands
// from the first one's (ideally the continuous phase of the two tones; a
// residual tuning error or a transmitter's filter turn it a little).  Both
// symbols of a pair get the joint value, with opposite signs; a symbol
// outside any pair (before the parity is known) keeps its own.
//
// The value of a symbol comes out one symbol late, when the symbol after it
// is known.  Fixed-size state, no heap.
//
// No program selects it yet (audio/iq_input.cpp): the joint decisions leave
// the frame logic no broken pair to see an error by, and a check on their
// own margins that keeps the false lines low costs what they gain (the
// README's complex-samples section has the figures).
#pragma once

struct IqPairs {
    long symbols;               // symbols taken
    float u_re, u_im;           // previous symbol correlated with the upper tone
    float d_re, d_im;           // ... and with the lower one
    float b_re, b_im;           // the upper tone's phasor, squared, at the boundary behind it
    float own;                  // previous symbol's own value
    int bit;                    // previous symbol's own decision (1: upper tone)
    float changes[2];           // share of boundaries with a change of tone, by parity
    int code;                   // the parity of the code's changes; -1 not known yet
    float turn_re[2], turn_im[2];   // learnt phase of the second symbol of a pair
                                    // (upper first, lower first) against the first
    int known;                  // the previous symbol's value was fixed by a pair
    float value;                // ... that value
};

void pairs_init(IqPairs& p);

// One symbol: its correlations with the upper (u) and the lower tone (d)
// over its length, and the upper tone's phasor (tone_re, tone_im, unit) at
// the boundary behind it, in the same time base as the correlations.
// Returns the value of the symbol before it, in -1..1, positive for the
// upper tone (0 before the first symbol).
float pairs_push(IqPairs& p, float u_re, float u_im, float d_re, float d_im, float tone_re, float tone_im);
