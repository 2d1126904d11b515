#include "audio/zero_crossing.h"

// Every variant scans the whole sample frames that the input buffer holds in
// place, looking for the first sample on the other side of zero; only a frame
// that straddles a refill (or the end of the input) goes through the
// byte-wise sample fetcher.  Both paths see exactly the same samples.

void run_init(RoundedRun& st, int invert) {
    st.run_sign = 1;
    st.invert = invert;
}

void run_init(InterpolatedRun& st, int invert, int res) {
    st.run_sign = 1;
    st.invert = invert;
    st.res = res;
    st.carried_fraction = 0.0f;
    st.previous_sample = 0;
    st.have_previous = 0;
}

void run_init(ClassedRun& st, int invert, int offset) {
    st.run_sign = 1;
    st.invert = invert;
    st.offset = offset;
}

int rounded_length(float q) {
    const float r = q + 0.5f;
    if (!(r < 2147483520.0f)) return r > 0.0f ? 2147483520 : 0;   // largest float below 2^31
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

template <class SignOf>
inline size_t scan(const unsigned char* p, size_t n, size_t stride, int run_sign, SignOf sign_of) {
    if (wav_format.bits_per_sample == 16) {
        if (stride == 2) return scan_frames<16, 2>(p, n, stride, run_sign, sign_of);
        return scan_frames<16, 0>(p, n, stride, run_sign, sign_of);
    }
    if (stride == 1) return scan_frames<8, 1>(p, n, stride, run_sign, sign_of);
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
template <class SignOf>
inline int next_flip(InputStream& in, int run_sign, SignOf sign_of, int64_t& count, int& v, int& before,
                     int& have_before) {
    const size_t frame = frame_size();
    have_before = 0;
    for (;;) {
#ifdef DECODERS_STRAIGHTFORWARD
        const size_t whole = 0;   // one read_sample per sample
#else
        const size_t whole = frame == 0 ? 0 : (in.len - in.pos) / frame;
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
        const size_t k = scan(p, whole, frame, run_sign, sign_of);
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
    if (next_flip(in, st.run_sign, [](int r) { return sample_sign(r); }, count, v, before, have_before) != 0)
        return -1;
    const float q = static_cast<float>(count) / samples_per_bit;
    length = rounded_length(q);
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
    const int found = next_flip(in, st.run_sign, sign_of, count, v, before, have_before);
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
    float q;
    if (st.res) {
        // A sign change at the very first sample of the input has no sample
        // before it: the crossing is put on that sample (f = 0).
        const float f = have_a ? crossing_fraction(a, b) : 0.0f;
        const float t = static_cast<float>(count) + st.carried_fraction;
        q = (t - f) / samples_per_bit;
        st.carried_fraction = f;
    } else {
        q = static_cast<float>(count) / samples_per_bit;
    }
    length = rounded_length(q);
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
    if (next_flip(in, st.run_sign, sign_of, count, v, before, have_before) != 0) return -1;
    length = length_class(count, samples_per_bit);
    level = st.run_sign;
    st.run_sign = -st.run_sign;
    return 0;
}
