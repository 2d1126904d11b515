#include "audio/zero_crossing.h"

#include <cstring>

// Every variant scans the whole sample frames that the input buffer holds in
// place, looking for the first sample on the other side of zero; only a frame
// that straddles a refill (or the end of the input) goes through the
// byte-wise sample fetcher.  Both paths see exactly the same samples.

void run_init(RoundedRun& st, int invert) {
    st.run_sign = 1;
    st.invert = invert;
    st.lengths.made_for = 0.0f;
}

void run_init(InterpolatedRun& st, int invert, int res) {
    st.run_sign = 1;
    st.invert = invert;
    st.res = res;
    st.carried_fraction = 0.0f;
    st.previous_sample = 0;
    st.have_previous = 0;
    st.lengths.made_for = 0.0f;
}

void run_init(ClassedRun& st, int invert, int offset) {
    st.run_sign = 1;
    st.invert = invert;
    st.offset = offset;
    st.classes.made_for = 0.0f;
}

int rounded_length(float q) {
    // The half is added in double precision, where q + 0.5 is exact for
    // every float q below 2^52 (and q itself is whole above 2^23): a float
    // sum would round up the float just below one half, and round whole
    // numbers above 2^23 to even.
    const double r = static_cast<double>(q) + 0.5;
    if (!(r < 2147483648.0)) return r > 0.0 ? 2147483520 : 0;   // largest float below 2^31
    return static_cast<int>(r);
}

int length_class(int64_t count, float spb) {
    const float x = static_cast<float>(count) / spb;
    const double w = x;
    if (w > 0.3 && w < 0.7) return 1;
    if (w > 0.7 && w < 1.3) return 2;
    return 0;
}

float crossing_fraction(int a, int b) {
    return static_cast<float>(b) / static_cast<float>(b - a);
}

namespace {

int symbol_count(int64_t count, float spb) { return rounded_length(static_cast<float>(count) / spb); }

// value(count) through the table, rebuilt when samples_per_bit has changed.
template <int (*Compute)(int64_t, float)>
inline int table_lookup(RunTable& t, int64_t count) {
    if (t.made_for != samples_per_bit) {
        for (int c = 0; c < RUN_TABLE_SIZE; ++c) t.value[c] = Compute(c, samples_per_bit);
        t.made_for = samples_per_bit;
    }
    return count < RUN_TABLE_SIZE ? t.value[count] : Compute(count, samples_per_bit);
}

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
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

template <int RULE, class SignOf>
inline size_t scan(const unsigned char* p, size_t n, size_t stride, int run_sign, SignOf sign_of) {
    if (wav_format.bits_per_sample == 16) {
        if (stride == 2) {
            if (RULE != LANES_NONE && kLittleEndian) return scan_lanes<16, RULE>(p, n, run_sign, sign_of);
            return scan_frames<16, 2>(p, n, stride, run_sign, sign_of);
        }
        return scan_frames<16, 0>(p, n, stride, run_sign, sign_of);
    }
    if (stride == 1) {
        if (RULE != LANES_NONE) return scan_lanes<8, RULE>(p, n, run_sign, sign_of);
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

// Finds the sample that ends the current run.  On success *v is its raw
// value, *before the raw value of the sample read just before it (when one
// was read in this call, *have_before is set) and count has grown by the
// samples read.  Returns -1 at the end of the input.
template <int RULE, class SignOf>
inline int next_flip(InputStream& in, int run_sign, SignOf sign_of, int64_t& count, int& v, int& before,
                     int& have_before) {
    const size_t frame = frame_size();
    have_before = 0;
    for (;;) {
#ifdef DECODERS_STRAIGHTFORWARD
        const size_t whole = 0;   // one read_sample per sample
#else
        const size_t avail = in.len - in.pos;
        const size_t whole = frame == 2 ? avail >> 1 : frame == 1 ? avail : frame == 0 ? 0 : avail / frame;
#endif
        if (whole == 0) {
            const int r = read_sample_raw(in);
            if (r < 0) return -1;
            ++count;
            if (sign_of(r) != run_sign) {
                v = r;
                return 0;
            }
            before = r;
            have_before = 1;
            continue;
        }
        const unsigned char* p = in.buf + in.pos;
        const size_t k = scan<RULE>(p, whole, frame, run_sign, sign_of);
        if (k == whole) {
            in.pos += whole * frame;
            count += static_cast<int64_t>(whole);
            before = raw_at(p + (whole - 1) * frame);
            have_before = 1;
            continue;
        }
        in.pos += (k + 1) * frame;
        count += static_cast<int64_t>(k + 1);
        if (k > 0) {
            before = raw_at(p + (k - 1) * frame);
            have_before = 1;
        }
        v = raw_at(p + k * frame);
        return 0;
    }
}

}  // namespace

int measure_run(RoundedRun& st, InputStream& in, int& level, int& length) {
    int64_t count = 0;
    int v = 0, before = 0, have_before = 0;
    if (next_flip<LANES_SIGN>(in, st.run_sign, [](int r) { return sample_sign(r); }, count, v, before, have_before) != 0)
        return -1;
    length = table_lookup<symbol_count>(st.lengths, count);
    const int positive = st.run_sign > 0;
    level = st.invert ? !positive : positive;
    st.run_sign = -st.run_sign;
    return 0;
}

int measure_run(InterpolatedRun& st, InputStream& in, int& level, int& length) {
    int64_t count = 0;
    int v = 0, before = 0, have_before = 0;
    const int bits16 = wav_format.bits_per_sample == 16;
    auto sign_of = [bits16](int r) {
        // Positive only above zero: zero itself counts as negative.
        const int c = bits16 ? (r >= 32768 ? r - 65536 : r) : r - 128;
        return c > 0 ? 1 : -1;
    };
    const int found = next_flip<LANES_ABOVE_ZERO>(in, st.run_sign, sign_of, count, v, before, have_before);
    if (have_before) {
        st.previous_sample = centred(before);
        st.have_previous = 1;
    }
    if (found != 0) return -1;
    const int b = centred(v);
    const int a = st.previous_sample;
    const int have_a = st.have_previous;
    st.previous_sample = b;
    st.have_previous = 1;
    if (st.res) {
        // A sign change at the very first sample of the input has no sample
        // before it: the crossing is put on that sample (f = 0).
        const float f = have_a ? crossing_fraction(a, b) : 0.0f;
        const float t = static_cast<float>(count) + st.carried_fraction;
        length = rounded_length((t - f) / samples_per_bit);
        st.carried_fraction = f;
    } else {
        length = table_lookup<symbol_count>(st.lengths, count);
    }
    const int positive = st.run_sign > 0;
    level = st.invert ? positive : !positive;
    st.run_sign = -st.run_sign;
    return 0;
}

int measure_run(ClassedRun& st, InputStream& in, int& level, int& length) {
    int64_t count = 0;
    int v = 0, before = 0, have_before = 0;
    // raw - offset as a 32-bit two's complement value; only one bit of it is
    // tested, so the wrapped unsigned difference gives the same sign.
    const uint32_t offset = static_cast<uint32_t>(st.offset);
    const int flip = st.invert ? -1 : 1;
    auto sign_of = [offset, flip](int r) {
        const uint32_t diff = static_cast<uint32_t>(r) - offset;
        return flip * sample_sign(static_cast<int>(diff & 0xFFFF));
    };
    int found;
    if (st.offset != 0)
        found = next_flip<LANES_NONE>(in, st.run_sign, sign_of, count, v, before, have_before);
    else if (st.invert)
        found = next_flip<LANES_SIGN_INVERTED>(in, st.run_sign, sign_of, count, v, before, have_before);
    else
        found = next_flip<LANES_SIGN>(in, st.run_sign, sign_of, count, v, before, have_before);
    if (found != 0) return -1;
    length = table_lookup<length_class>(st.classes, count);
    level = st.run_sign;
    st.run_sign = -st.run_sign;
    return 0;
}
