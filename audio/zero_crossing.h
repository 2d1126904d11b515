// Zero-crossing symbol timing: measure_run reads samples up to the next sign
// change and reports the level and length of the run that ended.  Each
// decoder has its own variant, selected by the type of its run state.  A
// run that the end of a fed block cuts goes on in the next block: the
// samples read of it are kept in the state.
#pragma once

#include <cstdint>

#include "audio/wav.h"

// Run lengths (symbol counts or classes) of the short sample counts, worked
// out once for the samples_per_bit they were made for: a table look-up gives
// exactly what the division would.
constexpr int RUN_TABLE_SIZE = 128;

struct RunTable {
    float made_for;                  // samples_per_bit of the entries (0: none yet)
    int value[RUN_TABLE_SIZE];
};

// A run measurement that may pause: when the open run has taken `left`
// more samples without a crossing, measure_run returns RUN_OPEN instead of
// waiting for one.  The run goes on, and is reported whole (the samples read
// before the pause included) when its crossing comes.  This lets a caller
// act on time while the input delivers no crossing: silence after the last
// frame.
constexpr int64_t RUN_NEVER = INT64_MAX;
constexpr int RUN_OPEN = 1;

struct RunPause {
    int64_t left;      // samples still to read before a pause; RUN_NEVER: none
    int64_t partial;   // samples of the open run read by calls that paused or
                       // ran out of input
};

// subfdec: raw samples, sample_sign, the length rounded to whole symbols;
// level 1 for a positive run (0 with invert).
struct RoundedRun {
    int run_sign;      // +1 before the first sample
    int invert;
    int64_t partial;   // samples of the open run read in earlier blocks
    RunTable lengths;
};

// dualdec: centred samples (zero counts as negative), the length rounded to
// whole symbols, measured between interpolated crossings when res is set;
// level 0 for a positive run (1 with invert).
struct InterpolatedRun {
    int run_sign;
    int invert;
    int res;
    float carried_fraction;
    int previous_sample;
    int have_previous;   // a sample has been read before this one
    RunTable lengths;    // used when res is clear
    // `left` counts down with every sample read, across runs: set it to
    // pause that many samples from now.
    RunPause pause;
};

// bpdec, bpdec16: sample_sign of raw - offset, negated by invert; the length
// as class 0, 1 (half bit) or 2 (whole bit); level +1 or -1.
struct ClassedRun {
    int run_sign;
    int invert;
    int offset;
    RunTable classes;
    // Set from `overlong` at every crossing: a run that has lasted that long
    // pauses once (then RUN_NEVER until its end).  overlong is RUN_NEVER
    // unless the caller sets it.  `left` counts down with the samples read.
    int64_t overlong;
    RunPause pause;
};

void run_init(RoundedRun& st, int invert);
void run_init(InterpolatedRun& st, int invert, int res);
void run_init(ClassedRun& st, int invert, int offset);

// Symbol count of a run: q = count / samples_per_bit in single precision,
// rounded exactly half up (q + 0.5 truncated, the sum not rounded first).
// Saturates instead of overflowing on absurd rates.
int rounded_length(float q);

// Length class of a run of count samples.
int length_class(int64_t count, float spb);

// The shortest count from which on every count has class 0 because it is
// longer than a whole bit: a run that has lasted this long ends a burst,
// whenever its crossing comes.  At least 1.
int64_t overlong_count(float spb);

// Fraction f of the sample period between the interpolated crossing and
// sample b, where a is the sample before b on the other side of zero.
float crossing_fraction(int a, int b);

// 0 with level and length set, or -1 when the block ends before the run
// (outputs untouched; the run goes on in the next block).  RUN_OPEN
// (dualdec, bpdec variants) when the pause came before the next crossing:
// level is the open run's level and length 0 (nothing to add yet).
int measure_run(RoundedRun& st, SampleFeed& in, int& level, int& length);
int measure_run(InterpolatedRun& st, SampleFeed& in, int& level, int& length);
int measure_run(ClassedRun& st, SampleFeed& in, int& level, int& length);
