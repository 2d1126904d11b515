// The fast spectrum of tonedec: the same butterflies as the step-by-step
// transform in reference_fft.h, bit for bit, in vector registers.
#pragma once

struct ToneDetector;

// Twiddle tables and the choice of kernel (AVX2 where the processor has it).
void fast_fft_init(ToneDetector& d);

// Bins 0..63 of the windowed transform of the latest 128 samples.
void fast_spectrum(ToneDetector& d);

// Peak search over bins 0..62: the lowest bin of the greatest magnitude.
int fast_strongest_bin(const ToneDetector& d);
