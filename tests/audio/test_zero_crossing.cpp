// Zero-crossing run measurement in its three variants.
#include <gtest/gtest.h>

#include <vector>

#include "audio/zero_crossing.h"
#include "tests/audio/stream_fixture.h"

namespace {

struct Run {
    int level, length;
};

template <typename State>
std::vector<Run> runs(State& st, MemoryInput& m) {
    std::vector<Run> out;
    int level = 0, length = 0;
    while (measure_run(st, m.in, level, length) == 0) out.push_back({level, length});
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
    EXPECT_EQ(measure_run(st, m.in, level, length), -1);
    EXPECT_EQ(level, 42);
    EXPECT_EQ(length, 43);
}

TEST(MeasureRun, AbsurdRatesSaturateInsteadOfOverflowing) {
    EXPECT_EQ(rounded_length(0.49f), 0);
    EXPECT_EQ(rounded_length(0.5f), 1);
    EXPECT_EQ(rounded_length(1e12f), 2147483520);
}

}  // namespace
