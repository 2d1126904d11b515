// Zero-crossing run measurement in its three variants.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio/zero_crossing.h"
#include "tests/audio/stream_fixture.h"

namespace {

struct MeasuredRun {
    int level, length;
};

template <typename State>
std::vector<MeasuredRun> runs(State& st, MemoryInput& m) {
    std::vector<MeasuredRun> out;
    int level = 0, length = 0;
    while (measure_run(st, m.feed(), level, length) == 0) out.push_back({level, length});
    return out;
}

// A 16-bit stream of alternating runs: counts[i] samples of +value, then of
// -value, starting positive.
std::vector<int> alternating(const std::vector<int>& counts, int value = 1000) {
    std::vector<int> v;
    int sign = 1;
    for (int c : counts) {
        for (int i = 0; i < c; ++i) v.push_back(sign * value);
        sign = -sign;
    }
    return v;
}

TEST(RoundedRun, CountsBecomeRoundedSymbolLengths) {
    set_format(48000, 16, 1, 20.0f);
    // Each run is closed by the first sample of the next one, which the count
    // includes: the first run's 8 samples count 9, every later run counts its
    // own length.  The last run is still open at the end and never reported.
    MemoryInput m(samples16(alternating({8, 10, 29, 30, 50, 5})));
    RoundedRun st;
    run_init(st, 0);
    const auto r = runs(st, m);
    ASSERT_EQ(r.size(), 5u);
    const int lengths[] = {0, 1, 1, 2, 3};
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].length, lengths[i]) << i;
        EXPECT_EQ(r[i].level, i % 2 == 0 ? 1 : 0) << i;
    }
}

TEST(RoundedRun, SignRulesAndInversion) {
    set_format(48000, 16, 1, 20.0f);
    // Zero continues a positive run in the raw-sign variants.
    MemoryInput m(samples16({100, 0, 0, -5, -5}));
    RoundedRun st;
    run_init(st, 1);
    const auto r = runs(st, m);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].level, 0);   // positive run, inverted
    EXPECT_EQ(r[0].length, 0);  // 4 samples at 20 per symbol

    set_format(48000, 8, 1, 19.2f);
    std::vector<unsigned char> b(20, 128);   // 128 is positive for 8-bit
    b.push_back(127);
    MemoryInput m8(b);
    run_init(st, 0);
    const auto r8 = runs(st, m8);
    ASSERT_EQ(r8.size(), 1u);
    EXPECT_EQ(r8[0].level, 1);
    EXPECT_EQ(r8[0].length, 1);   // 21 / 19.2 = 1.09
}

TEST(MeasureRun, ARecordingThatStartsNegativeEndsItsFirstRunAtOnce) {
    set_format(48000, 16, 1, 20.0f);
    {
        MemoryInput m(samples16({-100, -100, 100}));
        RoundedRun st;
        run_init(st, 0);
        const auto r = runs(st, m);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].length, 0);
        EXPECT_EQ(r[0].level, 1);
    }
    {
        MemoryInput m(samples16({-100, -100, 100}));
        InterpolatedRun st;
        run_init(st, 0, 0);
        const auto r = runs(st, m);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].length, 0);
        EXPECT_EQ(r[0].level, 0);
    }
    set_format(48000, 16, 1, 10.0f);
    {
        MemoryInput m(samples16({-100, -100, 100}));
        ClassedRun st;
        run_init(st, 0, 0);
        const auto r = runs(st, m);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].length, 0);
        EXPECT_EQ(r[0].level, 1);
    }
}

TEST(InterpolatedRun, ZeroIsNegativeAndLevelsAreSwapped) {
    set_format(48000, 16, 1, 20.0f);
    MemoryInput m(samples16(alternating({10, 30, 20})));
    InterpolatedRun st;
    run_init(st, 0, 0);
    auto r = runs(st, m);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].level, 0);
    EXPECT_EQ(r[0].length, 1);
    EXPECT_EQ(r[1].level, 1);
    EXPECT_EQ(r[1].length, 2);

    MemoryInput z(samples16({5, 5, 0, 0}));
    run_init(st, 1, 0);
    r = runs(st, z);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].level, 1);   // positive run, inverted
    EXPECT_EQ(r[0].length, 0);

    set_format(48000, 8, 1, 20.0f);
    MemoryInput m8({129, 128});   // 128 is the centre: negative here
    run_init(st, 0, 0);
    r = runs(st, m8);
    ASSERT_EQ(r.size(), 1u);
}

TEST(InterpolatedRun, CrossingsAreInterpolatedAndTheFractionCarried) {
    EXPECT_EQ(crossing_fraction(-300, 100), 0.25f);
    set_format(48000, 16, 1, 20.0f);
    // After a first run that ends at a = -300, b = 100 (f = 0.25), the next
    // run of count 19 with the same crossing shape: q = (19 + 0.25 - 0.25) / 20.
    std::vector<int> v;
    v.push_back(-300);          // first sample: ends the initial positive run
    v.push_back(100);           // f = 100 / 400 = 0.25
    for (int i = 0; i < 17; ++i) v.push_back(500);
    v.push_back(300);           // a
    v.push_back(-100);          // b: f = -100 / -400 = 0.25, count 19
    MemoryInput m(samples16(v));
    InterpolatedRun st;
    run_init(st, 0, 1);
    const auto r = runs(st, m);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].length, 1);   // q = 0.95
    EXPECT_EQ(st.carried_fraction, 0.25f);
}

TEST(InterpolatedRun, FractionCarriesAcrossCallsAndFirstSampleCase) {
    set_format(48000, 16, 1, 20.0f);
    // A sign change at the very first sample has no earlier sample: the
    // crossing is put on that sample, so the carried fraction is 0 and the
    // next run is measured from it.
    std::vector<int> v = {-1000};
    for (int i = 0; i < 18; ++i) v.push_back(-1000);
    v.push_back(1000);   // a = -1000, b = 1000: f = 0.5, count 20
    MemoryInput m(samples16(v));
    InterpolatedRun st;
    run_init(st, 0, 1);
    const auto r = runs(st, m);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].length, 0);
    // q = (19 + 0 - 0.5) / 20 = 0.925: one symbol; the fraction is now 0.5.
    EXPECT_EQ(r[1].length, 1);
    EXPECT_EQ(st.carried_fraction, 0.5f);
}

TEST(InterpolatedRun, ResLeavesPlainCountsAloneWhenOff) {
    set_format(48000, 16, 1, 20.0f);
    MemoryInput m(samples16({-300, 100, 100, -100}));
    InterpolatedRun st;
    run_init(st, 0, 0);
    runs(st, m);
    EXPECT_EQ(st.carried_fraction, 0.0f);
}

TEST(ClassedRun, LengthClassesAt48k) {
    for (int count = 1; count <= 16; ++count) {
        const int want = (count >= 3 && count <= 7) ? 1 : (count >= 8 && count <= 13) ? 2 : 0;
        EXPECT_EQ(length_class(count, 10.0f), want) << count;
    }
    set_format(48000, 16, 1, 10.0f);
    MemoryInput m(samples16(alternating({5, 10, 14, 1})));
    ClassedRun st;
    run_init(st, 0, 0);
    const auto r = runs(st, m);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].level, 1);
    EXPECT_EQ(r[0].length, 1);
    EXPECT_EQ(r[1].level, -1);
    EXPECT_EQ(r[1].length, 2);
    EXPECT_EQ(r[2].length, 0);
}

TEST(ClassedRun, OffsetShiftsTheZeroLineAndInvertNegates) {
    set_format(48000, 16, 1, 10.0f);
    // With offset 100 a raw 150 is positive and a raw 50 negative.
    std::vector<int> v(5, 150);
    for (int i = 0; i < 5; ++i) v.push_back(50);
    v.push_back(150);
    {
        MemoryInput m(samples16(v));
        ClassedRun st;
        run_init(st, 0, 100);
        const auto r = runs(st, m);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].level, 1);
        EXPECT_EQ(r[0].length, 1);
        EXPECT_EQ(r[1].level, -1);
        EXPECT_EQ(r[1].length, 1);
    }
    {
        MemoryInput m(samples16(v));
        ClassedRun st;
        run_init(st, 1, 100);
        const auto r = runs(st, m);
        // Inverted: the 150s are negative, so the first sample already ends
        // the initial run.
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].length, 0);
        EXPECT_EQ(r[1].level, -1);
        EXPECT_EQ(r[1].length, 1);
        EXPECT_EQ(r[2].level, 1);
    }
    {
        // Offset 0: a 16-bit zero continues a positive run.
        MemoryInput m(samples16({0, 0, 0, 0, 0x8000}));
        ClassedRun st;
        run_init(st, 0, 0);
        const auto r = runs(st, m);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].level, 1);
        EXPECT_EQ(r[0].length, 1);
    }
    {
        // Extreme offsets wrap as 32-bit differences instead of overflowing.
        set_format(48000, 8, 1, 10.0f);
        MemoryInput m({0x00, 0x00, 0x00, 0x00});
        ClassedRun st;
        run_init(st, 0, -2147483647 - 1);
        // 0 - INT_MIN is 0x80000000 in 32 bits: bit 7 clear, so every
        // sample is negative and the first one ends the initial run.
        const auto r = runs(st, m);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].length, 0);
    }
}

TEST(MeasureRun, EndOfInputLeavesTheOutputsAlone) {
    set_format(48000, 16, 1, 20.0f);
    MemoryInput m(samples16({100, 100, 100}));
    RoundedRun st;
    run_init(st, 0);
    int level = 42, length = 43;
    EXPECT_EQ(measure_run(st, m.feed(), level, length), -1);
    EXPECT_EQ(level, 42);
    EXPECT_EQ(length, 43);
}

TEST(MeasureRun, AbsurdRatesSaturateInsteadOfOverflowing) {
    EXPECT_EQ(rounded_length(0.49f), 0);
    EXPECT_EQ(rounded_length(0.5f), 1);
    EXPECT_EQ(rounded_length(1e12f), 2147483520);
}

// The float just below one half, and whole numbers above 2^23: q + 0.5
// rounded to single precision would give 1.0 and the next even number.
const float kJustBelowHalf = std::nextafter(0.5f, 0.0f);

TEST(RoundedLength, RoundsHalfUpExactlyWhereAFloatSumWouldNot) {
    ASSERT_EQ(kJustBelowHalf + 0.5f, 1.0f);   // the trap itself
    EXPECT_EQ(rounded_length(kJustBelowHalf), 0);
    EXPECT_EQ(rounded_length(std::nextafter(0.5f, 1.0f)), 1);
    ASSERT_EQ(8389161.0f + 0.5f, 8389162.0f);
    EXPECT_EQ(rounded_length(8389161.0f), 8389161);
    EXPECT_EQ(rounded_length(8389163.0f), 8389163);
    EXPECT_EQ(rounded_length(8389162.0f), 8389162);
    EXPECT_EQ(rounded_length(2147483520.0f), 2147483520);
}

// The smallest samples_per_bit above `from` at which quotient(spb) lands on
// the float just below one half (0 when none within a few units).
template <class Quotient>
float rate_giving_just_below_half(float from, Quotient quotient) {
    float spb = from;
    for (int k = 0; k < 16; ++k) {
        spb = std::nextafter(spb, 1e9f);
        if (quotient(spb) == kJustBelowHalf) return spb;
    }
    return 0.0f;
}

TEST(RoundedLength, EveryRunVariantRoundsTheQuotientJustBelowHalfDown) {
    // Plain counts, through the look-up table (short runs) and past it: a
    // run of c samples with c / samples_per_bit just below one half is no
    // symbol.  The first run (count + 1) comes first and is 0 symbols too.
    for (int c : {3, 201}) {
        const float spb = rate_giving_just_below_half(2.0f * c, [c](float s) { return static_cast<float>(c) / s; });
        ASSERT_NE(spb, 0.0f) << c;
        set_format(8000, 16, 1, spb);
        MemoryInput m(samples16(alternating({c - 1, c, 2 * c})));
        RoundedRun rounded;
        run_init(rounded, 0);
        const auto r = runs(rounded, m);
        ASSERT_EQ(r.size(), 2u) << c;
        EXPECT_EQ(r[1].length, 0) << c;
        MemoryInput m2(samples16(alternating({c - 1, c, 2 * c})));
        InterpolatedRun plain;
        run_init(plain, 0, 0);
        const auto p = runs(plain, m2);
        ASSERT_EQ(p.size(), 2u) << c;
        EXPECT_EQ(p[1].length, 0) << c;
    }
    // Interpolated crossings: a run of count c between two crossings each
    // half a sample before its detecting sample (a = -1000, b = 1000):
    // q = (c + 0.5 - 0.5) / samples_per_bit.  The first crossing is at the
    // very first sample, so the run is (c - 0.5) long there.
    int c = 2;
    float spb = 0.0f;
    for (; c < 64; ++c) {
        spb = rate_giving_just_below_half(2.0f * c - 1.0f, [c](float s) {
            return (static_cast<float>(c) + 0.0f - 0.5f) / s;
        });
        if (spb != 0.0f) break;
    }
    ASSERT_NE(spb, 0.0f);
    set_format(8000, 16, 1, spb);
    std::vector<int> v(static_cast<size_t>(c), -1000);   // the first sample ends the initial run
    v.push_back(1000);                                   // a = -1000, b = 1000: f = 0.5, count c
    for (int i = 0; i < 12; ++i) v.push_back(1000);
    MemoryInput m(samples16(v));
    InterpolatedRun res;
    run_init(res, 0, 1);
    const auto r = runs(res, m);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].length, 0);
    EXPECT_EQ(res.carried_fraction, 0.5f);
}

}  // namespace

namespace {

// The run measurement written out sample by sample, as plainly as it goes, to check
// the in-place scanning against: every variant, 8 and 16 bit, mono and
// stereo, with samples right at the sign boundaries.
struct Expected {
    std::vector<MeasuredRun> runs;
    std::vector<float> fractions;   // carried fraction after each run (res)
};

enum Variant { ROUNDED, INTERPOLATED, CLASSED };

Expected naive_runs(const std::vector<int>& raw, int bits, Variant variant, int invert, int offset, int res, float spb) {
    Expected e;
    int run_sign = 1;
    long count = 0;
    int previous = 0;
    bool have_previous = false;
    float carried = 0.0f;
    for (int r : raw) {
        int s;
        const int centred = bits == 16 ? (r >= 32768 ? r - 65536 : r) : r - 128;
        if (variant == ROUNDED) {
            s = bits == 8 ? ((r & 0x80) ? 1 : -1) : ((r & 0x8000) ? -1 : 1);
        } else if (variant == INTERPOLATED) {
            s = centred > 0 ? 1 : -1;
        } else {
            const long long diff = static_cast<long long>(r) - offset;
            s = bits == 8 ? ((diff & 0x80) ? 1 : -1) : ((diff & 0x8000) ? -1 : 1);
            if (invert) s = -s;
        }
        ++count;
        const int a = previous;
        const bool have_a = have_previous;
        previous = centred;
        have_previous = true;
        if (s == run_sign) continue;
        MeasuredRun run;
        if (variant == CLASSED) {
            const double x = static_cast<float>(count) / spb;
            run.length = (x > 0.3 && x < 0.7) ? 1 : (x > 0.7 && x < 1.3) ? 2 : 0;
            run.level = run_sign;
        } else {
            float q;
            if (variant == INTERPOLATED && res) {
                const float f = have_a ? static_cast<float>(centred) / static_cast<float>(centred - a) : 0.0f;
                q = (static_cast<float>(count) + carried - f) / spb;
                carried = f;
            } else {
                q = static_cast<float>(count) / spb;
            }
            run.length = static_cast<int>(q + 0.5f);
            const int positive = run_sign > 0;
            run.level = variant == ROUNDED ? (invert ? !positive : positive) : (invert ? positive : !positive);
        }
        e.runs.push_back(run);
        e.fractions.push_back(carried);
        run_sign = s;
        count = 0;
    }
    return e;
}

std::vector<unsigned char> frames_of(const std::vector<int>& raw, int bits, int channels) {
    std::vector<unsigned char> b;
    for (size_t n = 0; n < raw.size(); ++n) {
        for (int c = 0; c < channels; ++c) {
            const int v = c == 0 ? raw[n] : static_cast<int>((n * 7919 + c) & (bits == 16 ? 0xFFFF : 0xFF));
            b.push_back(static_cast<unsigned char>(v & 0xFF));
            if (bits == 16) b.push_back(static_cast<unsigned char>(v >> 8));
        }
    }
    return b;
}

TEST(MeasureRun, InPlaceScanningMatchesSampleBySample) {
    std::mt19937 rng(12345);
    for (int bits : {8, 16}) {
        // Values on both sides of every boundary the variants use.
        const std::vector<int> edge16 = {0, 1, 2, 0x7FFF, 0x8000, 0xFFFF, 0xFFFE, 100, 0xFF9C, 150, 50};
        const std::vector<int> edge8 = {127, 128, 129, 0, 255, 126, 130, 28, 228};
        const auto& edges = bits == 16 ? edge16 : edge8;
        for (int channels : {1, 2}) {
            std::vector<int> raw;
            while (raw.size() < 30000) {
                const int v = edges[rng() % edges.size()];
                const int len = 1 + static_cast<int>(rng() % 45);
                for (int i = 0; i < len; ++i) raw.push_back(rng() % 7 == 0 ? edges[rng() % edges.size()] : v);
            }
            struct Case {
                Variant variant;
                int invert, offset, res;
                float spb;
            } cases[] = {
                {ROUNDED, 0, 0, 0, 19.2f}, {ROUNDED, 1, 0, 0, 7.0f},          {INTERPOLATED, 0, 0, 0, 20.0f},
                {INTERPOLATED, 1, 0, 1, 18.375f}, {INTERPOLATED, 0, 0, 1, 3.5f}, {CLASSED, 0, 0, 0, 10.0f},
                {CLASSED, 1, 0, 0, 9.1875f},      {CLASSED, 0, 100, 0, 10.0f},   {CLASSED, 1, -50, 0, 4.0f},
            };
            for (const auto& c : cases) {
                set_format(48000, bits, channels, c.spb);
                const Expected want = naive_runs(raw, bits, c.variant, c.invert, c.offset, c.res, c.spb);
                MemoryInput m(frames_of(raw, bits, channels));
                std::vector<MeasuredRun> got;
                std::vector<float> fractions;
                int level = 0, length = 0;
                if (c.variant == ROUNDED) {
                    RoundedRun st;
                    run_init(st, c.invert);
                    while (measure_run(st, m.feed(), level, length) == 0) got.push_back({level, length});
                } else if (c.variant == INTERPOLATED) {
                    InterpolatedRun st;
                    run_init(st, c.invert, c.res);
                    while (measure_run(st, m.feed(), level, length) == 0) {
                        got.push_back({level, length});
                        fractions.push_back(st.carried_fraction);
                    }
                } else {
                    ClassedRun st;
                    run_init(st, c.invert, c.offset);
                    while (measure_run(st, m.feed(), level, length) == 0) got.push_back({level, length});
                }
                const std::string what = "bits " + std::to_string(bits) + " channels " + std::to_string(channels) +
                                         " variant " + std::to_string(c.variant) + " spb " + std::to_string(c.spb);
                ASSERT_EQ(got.size(), want.runs.size()) << what;
                for (size_t i = 0; i < got.size(); ++i) {
                    ASSERT_EQ(got[i].level, want.runs[i].level) << what << " run " << i;
                    ASSERT_EQ(got[i].length, want.runs[i].length) << what << " run " << i;
                    if (c.variant == INTERPOLATED && c.res) {
                        ASSERT_EQ(fractions[i], want.fractions[i]) << what << " run " << i;
                    }
                }
            }
        }
    }
}

// A caller may make measure_run pause at any sample (RUN_OPEN); the run goes
// on and is reported whole at its crossing, so the runs are those of a
// measurement that never paused, whatever the pauses.
inline float fraction_of(const InterpolatedRun& st) { return st.carried_fraction; }
template <typename State>
float fraction_of(const State&) {
    return 0.0f;
}

template <typename State>
void collect_with_pauses(State& st, MemoryInput& m, std::mt19937& rng, std::vector<MeasuredRun>& got,
                         std::vector<float>* fractions, int& pauses) {
    int level = 0, length = 0, r;
    st.pause.left = 1 + static_cast<int64_t>(rng() % 40);
    while ((r = measure_run(st, m.feed(), level, length)) >= 0) {
        if (r == RUN_OPEN) {
            EXPECT_EQ(length, 0);
            ++pauses;
        } else {
            got.push_back({level, length});
            if (fractions) fractions->push_back(fraction_of(st));
        }
        st.pause.left = rng() % 3 == 0 ? RUN_NEVER : 1 + static_cast<int64_t>(rng() % 40);
    }
}

TEST(MeasureRun, PausedRunsAreReportedWhole) {
    std::mt19937 rng(777);
    for (int bits : {8, 16}) {
        std::vector<int> raw;
        int v = bits == 16 ? 3000 : 200;
        while (raw.size() < 20000) {
            const int len = 1 + static_cast<int>(rng() % 60);
            for (int i = 0; i < len; ++i) raw.push_back(v);
            v = bits == 16 ? (v == 3000 ? 0xF000 : 3000) : (v == 200 ? 40 : 200);
        }
        struct Case {
            Variant variant;
            int res;
        } cases[] = {{INTERPOLATED, 0}, {INTERPOLATED, 1}, {CLASSED, 0}};
        for (const auto& c : cases) {
            set_format(48000, bits, 1, 10.0f);
            const Expected want = naive_runs(raw, bits, c.variant, 0, 0, c.res, 10.0f);
            MemoryInput m(frames_of(raw, bits, 1));
            std::vector<MeasuredRun> got;
            std::vector<float> fractions;
            int pauses = 0;
            if (c.variant == INTERPOLATED) {
                InterpolatedRun st;
                run_init(st, 0, c.res);
                collect_with_pauses(st, m, rng, got, &fractions, pauses);
            } else {
                ClassedRun st;
                run_init(st, 0, 0);
                collect_with_pauses(st, m, rng, got, nullptr, pauses);
            }
            EXPECT_GT(pauses, 100);
            ASSERT_EQ(got.size(), want.runs.size()) << bits << " " << c.variant;
            for (size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].level, want.runs[i].level) << bits << " " << c.variant << " run " << i;
                ASSERT_EQ(got[i].length, want.runs[i].length) << bits << " " << c.variant << " run " << i;
                if (c.res) {
                    ASSERT_EQ(fractions[i], want.fractions[i]) << i;
                }
            }
        }
    }
}

TEST(MeasureRun, OverlongCountIsTheFirstOfTheEndlessClassZero) {
    for (float spb : {10.0f, 9.1875f, 4.59375f, 20.0f, 1.6666666f, 0.5f, 447392.43f}) {
        const int64_t c = overlong_count(spb);
        ASSERT_GE(c, 1);
        // One sample less is still within a whole bit (or there is none).
        if (c > 1) {
            EXPECT_LT(static_cast<double>(static_cast<float>(c - 1) / spb), 1.3) << spb;
        }
        for (int64_t k = c; k < c + 2000; ++k) ASSERT_EQ(length_class(k, spb), 0) << spb << " " << k;
    }
    // 48 kHz: counts 8 to 13 are whole bits, 14 is the first that is none.
    EXPECT_EQ(overlong_count(10.0f), 14);
}

}  // namespace
