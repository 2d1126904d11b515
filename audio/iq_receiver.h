// The FM receiver for complex baseband samples: one channel, from I/Q in to
// audio out.
//
// A software receiver hands out the band around its tuning frequency as
// complex samples.  This record finds the transmitter in that band, follows
// its drift, filters the channel to the format's occupied bandwidth and turns
// it into audio for the decoders, at IQ_AUDIO_RATE samples per second:
//
//   I/Q at in_rate --[mix by the carrier estimate]--[low-pass, decimate by
//   `decim`]-- mid_rate --[channel filter]--[demodulator]--[resample]-- audio
//
// The demodulator is either an FM discriminator (the instantaneous frequency,
// IQ_AUDIO_PER_HZ of full scale per Hz, so the text decoded from it is the
// text of that audio), or, for the binary FSK formats, a non-coherent
// detector matched to the format's two tones: per sample, the difference of
// the energies of the signal correlated with each tone over one symbol,
// normalised by their sum; either as it comes, or taken at each symbol's end
// (a timing loop finds it) and held for a symbol, so that a receiver that
// integrates over a symbol gets each symbol's value unsmeared.  The robust
// symbol receivers take either like a discriminator's audio.
//
// The carrier is found by a spectrum search over the band (an averaged,
// windowed FFT of the input, the strongest stretch of the format's bandwidth
// well above the noise floor, its centroid), repeated all the time so that a
// transmitter that appears later or jumps is found again, and followed
// between searches by a slow frequency loop on the discriminator's mean.
//
// Fixed-size state, no heap: a record can be declared static; init fixes
// every filter for one sample rate.  Several records may run side by side
// (one per channel of a channelizer), each fed its own blocks.
#pragma once

#include <cstdint>

#include "audio/iq_pairs.h"
#include "audio/iq_tones.h"
#include "audio/iq_coherent.h"

constexpr int IQ_AUDIO_RATE = 48000;
constexpr int IQ_MIN_RATE = 24000;          // complex samples per second, at least
constexpr int IQ_MAX_RATE = 10000000;       // and at most
constexpr int IQ_MAX_DECIM_TAPS = 2048;
constexpr int IQ_MAX_CHANNEL_TAPS = 256;
constexpr int IQ_RESAMPLE_HALF = 16;         // taps each side of the resampler
constexpr int IQ_RESAMPLE_PHASES = 128;
constexpr int IQ_MAX_SEARCH = 8192;          // FFT points of the carrier search
constexpr int IQ_MAX_SYMBOL = 64;            // mid-rate samples per FSK symbol, at most
// The carrier estimate is noted every IQ_CARRIER_STEP audio samples, the
// latest IQ_CARRIER_MARKS notes kept: what a line reports is the estimate
// where its frame ended, however far the receiver has run ahead.
constexpr int IQ_CARRIER_STEP = 1024;
constexpr int IQ_CARRIER_MARKS = 128;
// Symbols whose joint values are kept (IQ_DEMOD_FSK_BOTH): more than a
// frame of any format and the audio that a refill runs ahead.
constexpr int IQ_JOINT_MARKS = 2048;

// Audio of the discriminator: this fraction of full scale per Hz of
// frequency, 0.4 at the links' 3.5 kHz peak deviation (a detuning or a
// click then still fits).
constexpr float IQ_AUDIO_PER_HZ = 0.4f / 3500.0f;

enum IqDemod {
    IQ_DEMOD_DISCRIMINATOR,   // instantaneous frequency
    IQ_DEMOD_FSK,             // non-coherent two-tone detector, soft values, per sample
    IQ_DEMOD_FSK_SYMBOLS,     // the same taken at each symbol's end and held for a symbol
    IQ_DEMOD_FSK_PAIRS,       // the same, each Manchester bit's two symbols decided jointly
                              // (audio/iq_pairs.h), a symbol late
    IQ_DEMOD_TONES,           // coherent detector of two audio tones on the carrier
                              // (audio/iq_tones.h), per sample
    IQ_DEMOD_BIPHASE,         // the bi-phase codes' half symbols, coherent (audio/iq_coherent.h), held
    IQ_DEMOD_FSK_BOTH,        // IQ_DEMOD_FSK_SYMBOLS in the audio, and beside it every symbol's
                              // value decided jointly with its neighbour across the boundaries
                              // where the tone always changes (as IQ_DEMOD_FSK_PAIRS), noted by
                              // where the symbol stands in the audio (iq_joint_at)
};

// What one transmission format occupies.
struct IqChannelSpec {
    double deviation_hz;    // peak deviation (3500)
    double top_audio_hz;    // highest modulating frequency
    double symbol_rate;     // FSK symbols per second (IQ_DEMOD_FSK)
    int demod;              // IqDemod
    double tone1_hz = 0;    // IQ_DEMOD_TONES: the tone of symbol 1 (symbol 0's is top_audio_hz)
};

// The occupied bandwidth by Carson's rule: 2 (deviation + top audio frequency).
double iq_bandwidth(const IqChannelSpec& occupied);

// Complex FIR taps and history at one rate, each part a separate array (so
// the products vectorise); the history is stored twice in a row, so the
// newest `taps` samples always stand contiguous.
struct IqFir {
    int taps;
    int pos;                              // slot of the newest sample
    float h[IQ_MAX_DECIM_TAPS];
    float re[2 * IQ_MAX_DECIM_TAPS];
    float im[2 * IQ_MAX_DECIM_TAPS];
};

struct IqSmallFir {
    int taps;
    int pos;
    float h[IQ_MAX_CHANNEL_TAPS];
    float re[2 * IQ_MAX_CHANNEL_TAPS];
    float im[2 * IQ_MAX_CHANNEL_TAPS];
};

struct IqSearch {
    int size;                 // FFT points (a power of two)
    int frames;               // frames averaged per decision
    int hop;                  // input samples from one frame's start to the next
    int fill;                 // samples of the current frame collected
    int wait;                 // samples still to skip before the next frame
    int done;                 // frames averaged so far
    float window[IQ_MAX_SEARCH];
    float re[IQ_MAX_SEARCH];
    float im[IQ_MAX_SEARCH];
    float cos_t[IQ_MAX_SEARCH / 2];
    float sin_t[IQ_MAX_SEARCH / 2];
    float power[IQ_MAX_SEARCH];   // accumulated, in FFT bin order
    float sorted[IQ_MAX_SEARCH];  // work space of the noise floor
};

struct IqReceiver {
    // Fixed at init.
    IqChannelSpec occupied;
    double in_rate;
    double mid_rate;          // in_rate / decim
    int decim;
    double bandwidth;         // occupied bandwidth, Hz
    double band_edge;         // largest carrier offset searched, Hz
    // Carrier: the estimate and the oscillator that mixes it to zero.
    double carrier_hz;        // estimated offset from the band centre
    int found;                // the search has found a transmitter
    float osc_re, osc_im;     // oscillator phasor
    float step_re, step_im;   // its rotation per input sample
    int renorm;               // samples until the phasor is renormalised
    double hi_hz, lo_hz;      // centres of the upper and lower frequency clusters
    double cluster_gain;      // their update per sample
    double afc_gain;          // carrier correction per Hz of the clusters' midpoint, per sample
    // Filters.
    int dec_count;
    IqFir decimator;          // at in_rate (unused when decim is 1)
    IqSmallFir channel;       // at mid_rate
    float prev_re, prev_im;   // previous channel output (discriminator)
    // Non-coherent FSK detector: running sums over one symbol of the signal
    // mixed to each tone.
    int sym_len;
    int sym_pos;
    float tone_re, tone_im;        // phasor of the upper tone, advanced per sample
    float tone_step_re, tone_step_im;
    float up_re[IQ_MAX_SYMBOL], up_im[IQ_MAX_SYMBOL];
    float dn_re[IQ_MAX_SYMBOL], dn_im[IQ_MAX_SYMBOL];
    double up_sum_re, up_sum_im, dn_sum_re, dn_sum_im;
    double sums_before[4];         // the four sums before the newest sample was added
    float tone_used_re, tone_used_im;   // the phasor that mixed the newest sample
    int sym_fresh;                 // samples since the sums were recomputed
    // Symbol timing of the detector (IQ_DEMOD_FSK): the detector's value
    // at each symbol's end is held for a symbol, so the audio is the
    // symbols themselves, one soft value each.
    double sym_period;             // nominal, mid-rate samples
    double sym_drift;              // loop integrator: correction of the period
    int sym_count;                 // symbols timed while the loop pulls in (IQ_DEMOD_FSK_PAIRS)
    double next_event;             // next strobe or midpoint, samples after the newest
    int event_is_mid;
    float det_prev;                // detector value of the previous sample
    float strobe_prev, strobe_mid; // at the previous strobe, and at the midpoint since
    float held;                    // the latest symbol's value, in the audio
    IqPairs pairs;                 // IQ_DEMOD_FSK_PAIRS, IQ_DEMOD_FSK_BOTH
    // IQ_DEMOD_FSK_BOTH: per symbol, in a ring, the audio sample where its
    // value starts to be held, its joint value (0: none) and the level that
    // scaled it.
    long joint_count;              // symbols noted
    double joint_start[IQ_JOINT_MARKS];
    float joint_value[IQ_JOINT_MARKS];
    float joint_level[IQ_JOINT_MARKS];
    float joint_loser[IQ_JOINT_MARKS];
    double joint_next_start;       // where the symbol being held started
    IqTones tones;                 // IQ_DEMOD_TONES
    IqCoherent coherent;           // IQ_DEMOD_BIPHASE: the coherent detector behind the strobes
    // Resampler to the audio rate.
    double res_step;          // mid-rate samples per audio sample
    double res_next;          // next audio instant, in mid-rate samples after the newest
    int res_pos;
    float res_buf[2 * (2 * IQ_RESAMPLE_HALF + 4)];
    float res_table[(IQ_RESAMPLE_PHASES + 1) * 2 * IQ_RESAMPLE_HALF];
    IqSearch search;
    // The carrier estimate by audio position (see IQ_CARRIER_STEP).
    uint64_t audio_made;
    double carrier_marks[IQ_CARRIER_MARKS];
};

// Fixes every filter for in_rate complex samples per second (IQ_MIN_RATE ..
// IQ_MAX_RATE) and the format's channel; the carrier starts at the band
// centre until the search finds it.
void iq_init(IqReceiver& rx, double in_rate, const IqChannelSpec& occupied);

// Searches the carrier in n complex samples (interleaved I, Q) at once and
// tunes to it when found, its frequency loop trained on them: for the first
// stretch of a recording, so that its first frames are received tuned.  The
// samples make no audio (give them to iq_process next).  Returns 1 when a
// transmitter was found.
int iq_acquire(IqReceiver& rx, const float* iq, int n);

// For a channel that is centred on its transmitter already (a channel of
// the band's channelizer): no search over the band; the carrier is taken at
// the centre and followed by the frequency loop within +-reach_hz of it.
void iq_centred(IqReceiver& rx, double reach_hz);

// Takes n complex samples (interleaved I, Q) and writes the audio they
// complete, full scale +-1, into audio (room for at least
// iq_audio_room(rx, n) samples); returns the number written.
int iq_process(IqReceiver& rx, const float* iq, int n, float* audio);

// Audio samples that n complex input samples can complete, at most.
int iq_audio_room(const IqReceiver& rx, int n);

// The carrier's estimated offset from the band centre, Hz.
inline double iq_carrier_hz(const IqReceiver& rx) { return rx.carrier_hz; }

// IQ_DEMOD_FSK_BOTH: the joint value of the symbol held at audio sample
// `at` (counted from the first audio sample made), positive for the upper
// tone, about +-1 when clean; 0 when that symbol's value is not known (not
// yet decided, no longer kept, or before the detector knows the
// boundaries).  *level: the slow mean of the winning correlation's
// magnitude that the value is a share of (the signal's amplitude as it
// stood then, in the correlations' units); *loser: the magnitude of the
// hypothesis that lost (the noise's, when the decision is right).
float iq_joint_at(const IqReceiver& rx, double at, float* level, float* loser);

// The estimate as it stood at `seconds` of the audio made (the last note
// before that point; the oldest kept, or the current one, beyond them).
double iq_carrier_at(const IqReceiver& rx, double seconds);
