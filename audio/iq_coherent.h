// Coherent detection of the bi-phase codes' half symbols on complex samples.
//
// With the bi-phase codes at the links' deviation every cell starts with a
// change of level, so the carrier's phase moves by the same amount up and
// down: relative to the phase at the middle of the cells, which is the same
// in every cell whatever the data, the phase at a cell start is +-a (a =
// 2 pi deviation / half-symbol rate, about 2.3 rad), and its sign is the
// level of the half symbol before that start.  Once that phase reference is
// known, the imaginary part of the signal turned to it is one-signed over
// the two half symbols around each cell start, and a filter matched to its
// course over each half symbol (|sin| of the phase ramp) gives a soft value
// of that half symbol with coherent detection's error rate, about 2 dB
// better than the non-coherent two-tone detector at the error rates where
// frames get through.
//
// The reference is estimated from the signal itself, forwards and
// backwards in time: the receiver's symbol timing strobes the signal at
// every half symbol's end; of the two sets of strobes (every other one),
// the cells' middles are the set whose consecutive values keep their phase
// (the cell starts swing by 2a whenever the level pattern changes); their
// mean over +-IQ_COHERENT_SPAN half symbols around a half symbol, turned
// back by the remaining frequency error (the mean phase step from one middle
// to the next, in the span and in a slow sum over the burst), is the
// reference for it.  So the values come out IQ_COHERENT_SPAN half symbols
// late, a reference holds from the first cells of a burst on, and there is
// no loop to slip.  Where the non-coherent detector sees a level held longer
// than the code ever holds one (a pause), its own value is passed on, so the
// pause reads as one; and so it is where the references before and after a
// half symbol stand more than a right angle apart over the span and over a
// short one too (a code violation, as in a sync pattern: the phase runs on
// past a cell start and the cells shift by half a cell).
//
// Fixed-size state, no heap.
#pragma once

constexpr int IQ_COHERENT_MAX_LEN = 64;     // channel samples per half symbol, at most
constexpr int IQ_COHERENT_SPAN = 32;        // half symbols each side of the reference's mean
constexpr int IQ_COHERENT_RING = 256;       // half symbols held (a power of two, > 2 SPAN + 2)

// What one strobe leaves: the half symbol that ended there, correlated with
// both courses it can have (the phase ramp falling to a cell's middle, or
// rising from it to a cell start), the signal at the strobe, and the
// non-coherent detector's value.
struct IqHalfSymbol {
    float rise_re, rise_im;
    float fall_re, fall_im;
    float at_re, at_im;
    float noncoherent;
    int pause;            // part of a pause
};

struct IqCoherent {
    int len;                                   // channel samples per half symbol
    float rise[IQ_COHERENT_MAX_LEN];           // |sin| of the ramp, oldest sample first
    float fall[IQ_COHERENT_MAX_LEN];
    float gain;                                // the matched filter's output per unit amplitude
    float scale;                               // running mean magnitude of the values
    int pos;                                   // slot of the newest sample
    float re[2 * (IQ_COHERENT_MAX_LEN + 1)];   // the last len + 1 samples, twice (newest first from pos)
    float im[2 * (IQ_COHERENT_MAX_LEN + 1)];
    long strobes;                              // half symbols taken so far
    int middles;                               // strobes at the cells' middles: those of this parity
    float slow_re, slow_im;                    // slow sum of the middles' phase steps
    long last_pause;                           // the newest strobe in a pause
    IqHalfSymbol half[IQ_COHERENT_RING];
};

// len channel samples per half symbol; phase_step: the phase the carrier
// moves over one half symbol at full deviation, radians.
void iq_coherent_init(IqCoherent& c, int len, double phase_step);

// One channel sample.
void iq_coherent_push(IqCoherent& c, float re, float im);

// Strobes after the end of a pause (a burst's start) in which the symbol
// timing has to settle: it may follow faster then.
constexpr int IQ_COHERENT_SETTLE = 64;
inline bool iq_coherent_settling(const IqCoherent& c) { return c.strobes - c.last_pause < IQ_COHERENT_SETTLE; }

// A strobe at the end of a half symbol, frac of the way from the previous
// sample to the newest one, with the non-coherent detector's value there.
// Returns the soft value (about +-1 clean, + for the upper level) of the
// half symbol IQ_COHERENT_SPAN strobes back; 0 until there is one.
float iq_coherent_strobe(IqCoherent& c, float frac, float noncoherent);
