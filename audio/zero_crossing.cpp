// Zero-crossing run meanings: the run state of each decoder, the symbol
// count and length class of a run, and the crossing interpolation.  The
// search for the next sign change itself is in sign_scan.h.
#include "audio/zero_crossing.h"

#include "audio/sign_scan.h"

void run_init(RoundedRun& st, int invert) {
    st.run_sign = 1;
    st.invert = invert;
    st.partial = 0;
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
    st.pause = RunPause{RUN_NEVER, 0};
}

void run_init(ClassedRun& st, int invert, int offset) {
    st.run_sign = 1;
    st.invert = invert;
    st.offset = offset;
    st.classes.made_for = 0.0f;
    st.overlong = RUN_NEVER;
    st.pause = RunPause{RUN_NEVER, 0};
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

int64_t overlong_count(float spb) {
    // x = count / spb grows with count, and class 0 holds from x >= 1.3 on.
    int64_t c = static_cast<int64_t>(1.3 * static_cast<double>(spb)) - 2;
    if (c < 1) c = 1;
    while (static_cast<double>(static_cast<float>(c) / spb) < 1.3) ++c;
    return c;
}

float crossing_fraction(int a, int b) {
    return static_cast<float>(b) / static_cast<float>(b - a);
}

namespace {

using namespace sign_scan;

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

}  // namespace

int measure_run(RoundedRun& st, SampleFeed& in, int& level, int& length) {
    int64_t count = 0;
    int v = 0, before = 0, have_before = 0;
    if (next_flip<LANES_SIGN>(in, st.run_sign, [](int r) { return sample_sign(r); }, RUN_NEVER, count, v, before,
                              have_before) != 0) {
        st.partial += count;
        return -1;
    }
    count += st.partial;
    st.partial = 0;
    length = table_lookup<symbol_count>(st.lengths, count);
    const int positive = st.run_sign > 0;
    level = st.invert ? !positive : positive;
    st.run_sign = -st.run_sign;
    return 0;
}

int measure_run(InterpolatedRun& st, SampleFeed& in, int& level, int& length) {
    int64_t count = 0;
    int v = 0, before = 0, have_before = 0;
    const int bits16 = wav_format.bits_per_sample == 16;
    auto sign_of = [bits16](int r) {
        // Positive only above zero: zero itself counts as negative.
        const int c = bits16 ? (r >= 32768 ? r - 65536 : r) : r - 128;
        return c > 0 ? 1 : -1;
    };
    const int found =
        next_flip<LANES_ABOVE_ZERO>(in, st.run_sign, sign_of, st.pause.left, count, v, before, have_before);
    // RUN_NEVER less the samples of any input stays far from 0.
    st.pause.left -= count;
    if (have_before) {
        st.previous_sample = centred(before);
        st.have_previous = 1;
    }
    if (found < 0) {
        st.pause.partial += count;
        return -1;
    }
    if (found == RUN_OPEN) {
        st.pause.partial += count;
        const int positive = st.run_sign > 0;
        level = st.invert ? positive : !positive;
        length = 0;
        return RUN_OPEN;
    }
    count += st.pause.partial;
    st.pause.partial = 0;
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

int measure_run(ClassedRun& st, SampleFeed& in, int& level, int& length) {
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
    const int64_t budget = st.pause.left;
    int found;
    if (st.offset != 0)
        found = next_flip<LANES_NONE>(in, st.run_sign, sign_of, budget, count, v, before, have_before);
    else if (st.invert)
        found = next_flip<LANES_SIGN_INVERTED>(in, st.run_sign, sign_of, budget, count, v, before, have_before);
    else
        found = next_flip<LANES_SIGN>(in, st.run_sign, sign_of, budget, count, v, before, have_before);
    if (found < 0) {
        // The run goes on in the next block, with what is left of the budget
        // (RUN_NEVER less the samples of any input stays far from 0).
        st.pause.partial += count;
        st.pause.left -= count;
        return -1;
    }
    level = st.run_sign;
    if (found == RUN_OPEN) {
        // Once per run: its end may be far.
        st.pause.partial += count;
        st.pause.left = RUN_NEVER;
        length = 0;
        return RUN_OPEN;
    }
    count += st.pause.partial;
    st.pause.partial = 0;
    st.pause.left = st.overlong;
    length = table_lookup<length_class>(st.classes, count);
    st.run_sign = -st.run_sign;
    return 0;
}
