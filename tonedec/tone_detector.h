// Tone detector and bit clock of tonedec.
//
// The latest 128 samples are windowed and transformed every `hop` samples;
// the strongest bin decides between the two tones, and at every change of
// tone the time since the previous change becomes a whole number of symbols
// of the tone that has just ended.
#pragma once

#include <cstdint>

#include "audio/decoder.h"
#include "audio/wav.h"

struct FrameAssembler;

constexpr int FFT_SIZE = 128;
// Bins examined by the peak search: 0..62.
constexpr int PEAK_BINS = 63;
// Bins the spectrum holds: 0..63 (63 is computed for even vector lengths).
constexpr int SPECTRUM_BINS = 64;
// The analysis window: 40 entries from entry 43 on (its first and last are zero).
constexpr int WINDOW_FIRST = 43;
constexpr int WINDOW_LENGTH = 40;
// Tone value before the first recognised tone.
constexpr int NO_TONE = 8;

struct ToneDetector {
    // Every sample is stored twice, at ring_pos and ring_pos + 128, so the
    // latest 128 samples always lie contiguously at ring_pos + 1 .. ring_pos + 128
    // (oldest first).
    double sample_ring[2 * FFT_SIZE];
    int ring_pos;                 // newest sample, -1 before the first
    double sample_scale;          // 1 / 2^bits_per_sample
    // Index of the current sample.  64 bits: never wraps, however long the
    // stream runs.  All-ones before the first sample.
    uint64_t sample_index;
    uint64_t next_spectrum;       // sample index of the next spectrum: >= 128, a multiple of hop
    double analysis_window[FFT_SIZE];
    // Bins 0..63 of the latest spectrum, real and imaginary parts.
    double spectrum_re[SPECTRUM_BINS];
    double spectrum_im[SPECTRUM_BINS];
    // Twiddle factors.  Stage s (half = 2^s) uses u_0 = 1, u_j+1 = u_j * e^(-i pi / half),
    // formed once by the same repeated complex products as the step-by-step
    // transform.  Stage 1 needs only u_1; stages 2 to 6 keep the factor of
    // every butterfly at the position of its upper element in the work area.
    double stage1_twiddle_re;
    double stage1_twiddle_im;
    double twiddle_re[5][FFT_SIZE];
    double twiddle_im[5][FFT_SIZE];
    double late_twiddle_re[2][FFT_SIZE];
    double late_twiddle_im[2][FFT_SIZE];
    // Butterfly work area.  The element at position p of the in-place
    // transform (p = 4 * b + o, 0 <= o < 4) lives at o * 32 + r, where r is
    // the input index that the bit reversal brings to position 4 * b.  In
    // this order each stage pairs entries a fixed distance apart.
    double work_re[FFT_SIZE];
    double work_im[FFT_SIZE];
    int use_avx2;                 // the processor has AVX2: the transform uses its registers
    double tone0_bin;
    double tone1_bin;
    double tone_tolerance;
    int hop;
    int bit_samples;
    int tone;
    int run_tone;
    uint64_t change_time;           // sample index of the latest change, minus 63
    uint64_t previous_change_time;  // the change before it
};

// (frequency * 128) / sample_rate, the product in integers.
double tone_bin(int frequency, int sample_rate);

// 40-point Hann window at entries 43..82, zero elsewhere.
void build_window(double* window);

// Start-up after an accepted WAV header: bands, hop, bit length, window,
// twiddle factors, empty ring.
void detector_init(ToneDetector& d, const WavFormat& format, float samples_per_bit);

// Windowed 128-point transform of the latest 128 samples; fills bins 0..63 of
// the spectrum.
void compute_spectrum(ToneDetector& d);

// Peak search over bins 0..62: the lowest bin of the greatest magnitude; 0
// when the spectrum is zero.
int strongest_bin(const ToneDetector& d);

// Classifies peak bin p of a spectrum taken at the current sample index.  On a
// change of tone, closes the run that ended: returns its length in symbols
// and sets *symbol to their value.  Returns 0 otherwise.
uint64_t take_peak(ToneDetector& d, int p, int* symbol);

// One sample as the centred read gives it: stores it and, every hop samples,
// takes a spectrum and hands the symbols of an ended run to the frames.
// Returns 1 when it handed any.
int detector_sample(ToneDetector& d, FrameAssembler& frames, int sample);

// The sample loop over a fed block: runs until the block ends, or until the
// frames have written a line when the watch asks to stop there.
void run_detector(ToneDetector& d, FrameAssembler& frames, SampleFeed& in, OutputWatch& watch);
