// The transform and peak search of the tone detector written out step by
// step, without any of the fast path's shortcuts: the yardstick the fast path
// must match bit for bit, and what the straightforward build runs.
#pragma once

#include <complex>

namespace reference {

int wrap_index(int a, int m);

// Windowed input from a 128-sample ring whose newest entry is ring_pos, then
// bit reversal and seven butterfly stages with 1-based element numbers.
void compute_spectrum(const double ring[128], int ring_pos, const double window[128],
                      std::complex<double> spectrum[128]);

// Bins 0..62: first bin whose magnitude exceeds all earlier ones.
int strongest_bin(const std::complex<double> spectrum[128]);

}  // namespace reference
