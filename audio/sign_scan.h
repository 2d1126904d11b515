// The in-place sign scan under measure_run: the whole sample frames that
// the fed block holds are searched where they lie for the first sample on
// the other side of zero, eight bytes at a time on a mono stream; only a
// frame that straddles two blocks goes through the byte-wise sample
// fetcher.  Both paths see exactly the same samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/wav.h"

namespace sign_scan {

inline int raw_value16(const unsigned char* p) { return p[0] + 256 * p[1]; }

// Index of the first of n frames whose sign (sign_of on the raw channel-0
// value) differs from run_sign, or n.  STRIDE 0 means the run-time stride.
template <int BITS, size_t STRIDE, class SignOf>
inline size_t scan_frames(const unsigned char* p, size_t n, size_t stride, int run_sign, SignOf sign_of) {
    const size_t step = STRIDE != 0 ? STRIDE : stride;
    for (size_t k = 0; k < n; ++k, p += step) {
        const int v = BITS == 16 ? raw_value16(p) : p[0];
        if (sign_of(v) != run_sign) return k;
    }
    return n;
}

// How the sign of a sample shows in its bits, for skipping eight bytes of a
// mono stream at a time: each lane's top bit of positive_lanes() is set when
// that sample is positive.
enum LaneRule {
    LANES_NONE,            // no bit rule: every sample goes through sign_of
    LANES_SIGN,            // sample_sign
    LANES_SIGN_INVERTED,   // -sample_sign
    LANES_ABOVE_ZERO,      // centred value > 0
};

template <int BITS, int RULE>
inline uint64_t positive_lanes(uint64_t x) {
    constexpr uint64_t top = BITS == 16 ? 0x8000800080008000ull : 0x8080808080808080ull;
    constexpr uint64_t low = ~top;
    // 16-bit samples are positive when bit 15 is clear, 8-bit raw samples
    // when bit 7 is set (128 and above).
    const uint64_t sign_positive = BITS == 16 ? (~x & top) : (x & top);
    if (RULE == LANES_SIGN) return sign_positive;
    if (RULE == LANES_SIGN_INVERTED) return ~sign_positive & top;
    // Above zero: the sign rule, and not the centre itself (0, or raw 128),
    // whose low bits are all zero.  The addition carries into each lane's
    // top bit exactly when the lane's low bits are not all zero.
    const uint64_t low_nonzero = ((x & low) + low) & top;
    return sign_positive & low_nonzero;
}

inline unsigned lowest_set_bit(uint64_t x) {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctzll(x));
#else
    unsigned n = 0;
    while (!(x & 1)) {
        x >>= 1;
        ++n;
    }
    return n;
#endif
}

template <int BITS, int RULE, class SignOf>
inline size_t scan_lanes(const unsigned char* p, size_t n, int run_sign, SignOf sign_of) {
    constexpr size_t width = BITS / 8;
    constexpr size_t lanes = 8 / width;
    constexpr uint64_t top = BITS == 16 ? 0x8000800080008000ull : 0x8080808080808080ull;
    const uint64_t same = run_sign > 0 ? top : 0;
    size_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        uint64_t x;
        memcpy(&x, p + k * width, 8);
        const uint64_t other = positive_lanes<BITS, RULE>(x) ^ same;
        // The lowest lane whose top bit differs is the first sample of the
        // other sign (lanes are in stream order on a little-endian host).
        if (other != 0) return k + lowest_set_bit(other) / BITS;
    }
    return k + scan_frames<BITS, width>(p + k * width, n - k, width, run_sign, sign_of);
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool LITTLE_ENDIAN_HOST = true;
#else
constexpr bool LITTLE_ENDIAN_HOST = false;
#endif

template <int RULE, class SignOf>
inline size_t scan(const unsigned char* p, size_t n, size_t stride, int run_sign, SignOf sign_of) {
    if (wav_format.bits_per_sample == 16) {
        if (stride == 2) {
            if (RULE != LANES_NONE && LITTLE_ENDIAN_HOST) return scan_lanes<16, RULE>(p, n, run_sign, sign_of);
            return scan_frames<16, 2>(p, n, stride, run_sign, sign_of);
        }
        return scan_frames<16, 0>(p, n, stride, run_sign, sign_of);
    }
    if (stride == 1) {
        if (RULE != LANES_NONE && LITTLE_ENDIAN_HOST) return scan_lanes<8, RULE>(p, n, run_sign, sign_of);
        return scan_frames<8, 1>(p, n, stride, run_sign, sign_of);
    }
    return scan_frames<8, 0>(p, n, stride, run_sign, sign_of);
}

inline size_t frame_size() {
    return static_cast<size_t>(wav_format.bits_per_sample == 16 ? 2 : 1) * static_cast<size_t>(wav_format.channels);
}

inline int raw_at(const unsigned char* p) { return wav_format.bits_per_sample == 16 ? raw_value16(p) : p[0]; }

inline int centred(int raw) {
    if (wav_format.bits_per_sample == 16) return raw >= 32768 ? raw - 65536 : raw;
    return raw - 128;
}

// Finds the sample that ends the current run, reading at most `budget`
// samples.  On success *v is its raw value, *before the raw value of the
// sample read just before it (when one was read in this call, *have_before
// is set) and count has grown by the samples read.  Returns -1 when the
// block ends first (count has grown by what it held), 1 when the budget ran
// out first (count == budget).
template <int RULE, class SignOf>
inline int next_flip(SampleFeed& in, int run_sign, SignOf sign_of, int64_t budget, int64_t& count, int& v,
                     int& before, int& have_before) {
#ifndef DECODERS_STRAIGHTFORWARD
    const size_t frame = frame_size();
#endif
    have_before = 0;
    for (;;) {
        if (count >= budget) return 1;
#ifndef DECODERS_STRAIGHTFORWARD
        // The whole frames the buffer holds, scanned where they lie, as far
        // as the budget goes.
        size_t avail = 0;
        const unsigned char* p = feed_held(in, &avail);
        size_t whole = frame == 2 ? avail >> 1 : frame == 1 ? avail : frame == 0 ? 0 : avail / frame;
        if (static_cast<uint64_t>(budget - count) < whole) whole = static_cast<size_t>(budget - count);
        if (whole != 0) {
            const size_t k = scan<RULE>(p, whole, frame, run_sign, sign_of);
            if (k == whole) {
                feed_consume(in, whole * frame);
                count += static_cast<int64_t>(whole);
                before = raw_at(p + (whole - 1) * frame);
                have_before = 1;
                continue;
            }
            feed_consume(in, (k + 1) * frame);
            count += static_cast<int64_t>(k + 1);
            if (k > 0) {
                before = raw_at(p + (k - 1) * frame);
                have_before = 1;
            }
            v = raw_at(p + k * frame);
            return 0;
        }
#endif
        // One sample through the fetcher (the reference build takes every
        // sample this way).
        const int r = read_sample_raw(in);
        if (r < 0) return -1;
        ++count;
        if (sign_of(r) != run_sign) {
            v = r;
            return 0;
        }
        before = r;
        have_before = 1;
    }
}

}  // namespace sign_scan
