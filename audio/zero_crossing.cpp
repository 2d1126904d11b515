#include "audio/zero_crossing.h"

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

int measure_run(RoundedRun& st, InputStream& in, int& level, int& length) {
    int64_t count = 0;
    for (;;) {
        const int v = read_sample_raw(in);
        if (v < 0) return -1;
        const int s = sample_sign(v);
        ++count;
        if (s == st.run_sign) continue;
        const float q = static_cast<float>(count) / samples_per_bit;
        length = rounded_length(q);
        const int positive = st.run_sign > 0;
        level = st.invert ? !positive : positive;
        st.run_sign = s;
        return 0;
    }
}

int measure_run(InterpolatedRun& st, InputStream& in, int& level, int& length) {
    int64_t count = 0;
    for (;;) {
        const int v = read_sample_centred(in);
        if (v == SAMPLE_END) return -1;
        const int s = v > 0 ? 1 : -1;
        ++count;
        const int a = st.previous_sample;
        const int have_a = st.have_previous;
        st.previous_sample = v;
        st.have_previous = 1;
        if (s == st.run_sign) continue;
        float q;
        if (st.res) {
            // A sign change at the very first sample of the input has no
            // sample before it: the crossing is put on that sample (f = 0).
            const float f = have_a ? crossing_fraction(a, v) : 0.0f;
            const float t = static_cast<float>(count) + st.carried_fraction;
            q = (t - f) / samples_per_bit;
            st.carried_fraction = f;
        } else {
            q = static_cast<float>(count) / samples_per_bit;
        }
        length = rounded_length(q);
        const int positive = st.run_sign > 0;
        level = st.invert ? positive : !positive;
        st.run_sign = s;
        return 0;
    }
}

int measure_run(ClassedRun& st, InputStream& in, int& level, int& length) {
    int64_t count = 0;
    const uint32_t offset = static_cast<uint32_t>(st.offset);
    for (;;) {
        const int v = read_sample_raw(in);
        if (v < 0) return -1;
        // raw - offset as a 32-bit two's complement value; only one bit of it
        // is tested, so the wrapped unsigned difference gives the same sign.
        const uint32_t diff = static_cast<uint32_t>(v) - offset;
        int s = sample_sign(static_cast<int>(diff & 0xFFFF));
        if (st.invert) s = -s;
        ++count;
        if (s == st.run_sign) continue;
        length = length_class(count, samples_per_bit);
        level = st.run_sign;
        st.run_sign = s;
        return 0;
    }
}
