// The step-by-step transform and peak search of tonedec (the reference).
#include "tonedec/reference_fft.h"

#include <cmath>
#include <utility>

namespace reference {

// Computes a 128-point spectrum in place and picks its strongest low bin. compute_spectrum reads
// the ring oldest sample first through wrap_index, which also accepts negative positions: with
// ring_pos 5, k = 0 gives -122 and so cell 6.
int wrap_index(int a, int m) {
    while (a < 0) a += m;
    return a % m;
}

void compute_spectrum(const double ring[128], int ring_pos, const double window[128],
                      std::complex<double> spectrum[128]) {
    for (int k = 0; k < 128; ++k)
        spectrum[k] = std::complex<double>(window[k] * ring[wrap_index(ring_pos + k - 127, 128)], 0);
    auto e = [spectrum](int n) -> std::complex<double>& { return spectrum[n - 1]; };   // elements 1..128
    int j = 1;
    for (int i = 1; i <= 127; ++i) {
        if (i < j) std::swap(e(i), e(j));
        int m = 64;
        // Adds one to j - 1 from the top bit down, keeping it the bit reversal of i - 1: j runs 1,
        // 65, 33, 97.
        while (m < j) {
            j = j - m;
            m = m / 2;
        }
        j = j + m;
    }
    for (int s = 0; s <= 6; ++s) {
        const int half = 1 << s;
        const int span = 2 * half;
        const std::complex<double> w = std::exp(std::complex<double>(-0.0, -M_PI / half));
        std::complex<double> u(1, 0);
        for (int jj = 1; jj <= half; ++jj) {
            for (int i = jj; i <= 128; i += span) {
                const int ip = i + half;
                const std::complex<double> t = e(ip) * u;
                e(ip) = e(i) - t;
                e(i) = e(i) + t;
            }
            // Repeated multiplication accumulates rounding, so computing each factor directly
            // could change the last bits.
            u = u * w;
        }
    }
}

int strongest_bin(const std::complex<double> spectrum[128]) {
    double best = 0.0;
    int result = 0;
    for (int k = 0; k <= 62; ++k) {
        // Strictly greater: a tie keeps the lower bin, and an all-zero spectrum gives 0.
        if (std::abs(spectrum[k]) > best) {
            best = std::abs(spectrum[k]);
            result = k;
        }
    }
    return result;
}

}  // namespace reference
