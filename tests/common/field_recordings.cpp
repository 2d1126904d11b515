/*
 * Builds the byte buffers by joining two kinds of part: complete WAV recordings made with the
 * transmitter code, and bare sample bytes. A recording goes first in operator+, since it alone
 * carries a header. Both kinds use 48000 samples per second, so a tail continues the recording at
 * the same rate.
 */
#include "tests/common/field_recordings.h"

#include <algorithm>
#include <random>

#include "tools/bp_tx.h"
#include "tools/dual_tx.h"
#include "tools/tx.h"

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes samples16(const std::vector<int>& v) {
    Bytes b;
    for (int s : v) {
        b.push_back(static_cast<uint8_t>(s & 0xFF));
        b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return b;
}

// Noise as a receiver delivers it after the last frame.
Bytes noise(double seconds) {
    // The fixed seed makes each call return the same noise.
    std::mt19937 rng(4242);
    std::normal_distribution<double> n(0.0, 6000.0);
    std::vector<int> v(static_cast<size_t>(48000 * seconds));
    // Clamping keeps rare peaks from wrapping to the opposite sign when samples16 cuts them to 16
    // bits.
    for (int& s : v) s = std::max(-32768, std::min(32767, static_cast<int>(n(rng))));
    return samples16(v);
}
Bytes digital_silence(double seconds) { return Bytes(static_cast<size_t>(48000 * seconds) * 2, 0); }

Bytes dual_frames() {
    tx::DualSequence seq;
    seq.frames = 8;
    return tx::dual_recording(tx::dual_sequence_symbols(seq), false, tx::WavOptions());
}

Bytes bp_bursts(int n) {
    std::vector<std::vector<int>> bursts;
    for (int k = 0; k < n; ++k) {
        tx::BpFrame f;
        f.tow_ms = 3 * 86400000LL + k * 1000;
        f.latitude = 48.1375;
        f.longitude = 11.575;
        f.height = 520.0;
        bursts.push_back(tx::bp_burst_halfsymbols(tx::bp_burst_chars(tx::bp_frame_bytes(f, tx::BpSync::Sync24),
                                                                      tx::BpSync::Sync24)));
    }
    // The last burst is appended after bp_recording() has laid out the others, so nothing is added
    // behind it. n must be at least 1, as back() needs an element.
    const std::vector<int> last = bursts.back();
    bursts.pop_back();
    std::vector<int> levels = tx::bp_recording(bursts);
    levels.insert(levels.end(), last.begin(), last.end());
    return tx::encode_wav(tx::WavOptions(), tx::bp_render(levels, 48000));
}

