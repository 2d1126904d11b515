// dualdec end to end: recordings from the test transmitter, decoded by the
// built program; stdout, stderr and exit status compared in full.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/run_program.h"
#include "tools/dual_tx.h"
#include "tools/tx.h"

namespace {

// Counter frames 2.. with the time of the first at 12:34:56.500, one second
// more per counter; position frames at 48.1234 N 11.5678 E, 512.34 m
// climbing 2.5 m per frame, dated 2024-05-17, day number 20517.
tx::DualSequence sequence(int reading, int frames) {
    tx::DualSequence s;
    s.reading = reading;
    s.frames = frames;
    s.climb = 2.5;
    return s;
}

std::string recording(const std::string& name, const std::string& symbols, bool inverted = false,
                      int rate = 48000, tx::Shape shape = tx::Shape::Square, double rate_error = 0.0) {
    tx::WavOptions wav;
    wav.sample_rate = rate;
    tx::LevelOptions lv;
    lv.shape = shape;
    lv.rate_error = rate_error;
    return write_temp(name, tx::dual_recording(symbols, inverted, wav, lv));
}

const std::string kHeader48k = header_lines(48000, 16, 1, "20.00");

// Variant 1 of sequence(1, 8), written from the output rules.
const std::string kVariant1 =
    "\n[2]   48.123400  11.567800  512.34    2024-05-17   [3]   12:34:57.500   "
    "\n[4]   48.123400  11.567800  517.34    2024-05-17   [5]   12:34:59.500   "
    "\n";

TEST(DualdecEndToEnd, Variant1Lines) {
    const auto path = recording("v1.wav", tx::dual_sequence_symbols(sequence(1, 8)));
    const auto r = run_program("dualdec", {"-1", path});
    EXPECT_EQ(r.out,
              "\n[2]   48.123400  11.567800  512.34    2024-05-17   [3]   12:34:57.500   "
              "\n[4]   48.123400  11.567800  517.34    2024-05-17   [5]   12:34:59.500   "
              "\n");
    EXPECT_EQ(r.err, kHeader48k);
    EXPECT_EQ(r.status, 0);
}

TEST(DualdecEndToEnd, Variant2Lines) {
    auto seq = sequence(2, 8);
    seq.position.latitude = -33.5;   // 33 degrees 30 minutes south
    const auto path = recording("v2.wav", tx::dual_sequence_symbols(seq));
    const auto r = run_program("dualdec", {"-2", path});
    EXPECT_EQ(r.out,
              "\n[2]   12:34:56.500   20517 (?20-51-17)   -33.500000  11.567800  512.34  [3] "
              "\n[4]   12:34:58.500   20517 (?20-51-17)   -33.500000  11.567800  517.34  [5] "
              "\n");
    EXPECT_EQ(r.err, kHeader48k);
    EXPECT_EQ(r.status, 0);
}

TEST(DualdecEndToEnd, RawDump) {
    const auto path = recording("raw.wav", tx::dual_sequence_symbols(sequence(1, 4)));
    const auto r = run_program("dualdec", {"-r", path});
    // 481234000 = 0x1CAF0C50, 115678000 = 0x06E51B30, 51234 cm = 0xC822,
    // 56500 ms = 0xDCB4 sent low byte first, year byte 2024 - 1792 = 0xE8.
    EXPECT_EQ(r.out,
              "049DCE   0002 0000 0000 0000 0000 0000 0000 0000 0000 0000 B4DC 0C22 \n"
              "FB6230   0000 1CAF 0C50 06E5 1B30 0000 C822 0000 0000 0000 00E8 0511 \n"
              "049DCE   0003 0000 0000 0000 0000 0000 0000 0000 0000 0000 9CE0 0C22 \n"
              "FB6230   0000 1CAF 0C50 06E5 1B30 0000 C91C 0000 0000 0000 00E8 0511 \n"
              "\n");
    EXPECT_EQ(r.err, kHeader48k);
    EXPECT_EQ(r.status, 0);
}

// Starting on an odd counter: its position frame is dropped and the first
// line is not empty.  Starting with a position frame: nothing is known of
// the counter yet and it is dropped too.
TEST(DualdecEndToEnd, PositionFramesOnlyAfterAnEvenCounter) {
    auto odd_first = sequence(1, 6);
    odd_first.time.counter = 3;
    auto position_first = sequence(1, 5);
    position_first.position_first = true;
    struct {
        const char* name;
        tx::DualSequence seq;
        std::string out;
    } cases[] = {
        {"odd.wav", odd_first,
         "[3]   12:34:56.500   "
         "\n[4]   48.123400  11.567800  514.84    2024-05-17   [5]   12:34:58.500   \n"},
        {"posfirst.wav", position_first,
         "\n[2]   48.123400  11.567800  514.84    2024-05-17   [3]   12:34:57.500   \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_program("dualdec", {"-1", recording(c.name, tx::dual_sequence_symbols(c.seq))});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0);
    }
}

// The recording in either polarity, read with and without -i: the header
// is found in the matching polarity and the frames decode the same.
TEST(DualdecEndToEnd, PolarityAndInvert) {
    const std::string symbols = tx::dual_sequence_symbols(sequence(1, 8));
    const auto normal = recording("normal.wav", symbols, false);
    const auto flipped = recording("flipped.wav", symbols, true);
    for (const auto& path : {normal, flipped}) {
        for (bool invert : {false, true}) {
            SCOPED_TRACE(path + (invert ? " -i" : ""));
            std::vector<std::string> args = {"-1"};
            if (invert) args.push_back("-i");
            args.push_back(path);
            const auto r = run_program("dualdec", args);
            EXPECT_EQ(r.out, kVariant1);
            EXPECT_EQ(r.err, kHeader48k);
        }
    }
}

// 44.1 kHz with smooth edges and a slightly fast clock: the crossings fall
// between samples and are interpolated.
TEST(DualdecEndToEnd, InterpolatedTimingAt44k) {
    const auto path = recording("res44k.wav", tx::dual_sequence_symbols(sequence(1, 8)), false, 44100,
                                tx::Shape::Smooth, 0.002);
    const auto r = run_program("dualdec", {"-1", "--res", path});
    EXPECT_EQ(r.out, kVariant1);
    EXPECT_EQ(r.err, header_lines(44100, 16, 1, "18.38"));
    EXPECT_EQ(r.status, 0);
}

// The input ends inside the third position frame: that frame is dropped,
// and the line of counter 4 holds only its counter.
TEST(DualdecEndToEnd, FrameCutOffByTheEnd) {
    std::string symbols = tx::dual_sequence_symbols(sequence(1, 6));
    symbols.resize(symbols.size() - 16 - 300);   // lead-out and half the last frame
    const auto r = run_program("dualdec", {"-1", recording("cut.wav", symbols)});
    EXPECT_EQ(r.out,
              "\n[2]   48.123400  11.567800  512.34    2024-05-17   [3]   12:34:57.500   "
              "\n[4] \n");
    EXPECT_EQ(r.status, 0);
}

// On standard input no option combination is refused; raw wins over -2,
// -2 over -1, and with none of them the frames are read as variant 1.
TEST(DualdecEndToEnd, StandardInputChoosesByTheSettings) {
    const auto path = recording("stdin.wav", tx::dual_sequence_symbols(sequence(1, 8)));
    const auto v2 = run_program("dualdec", {"-2", path}).out;
    const auto raw = run_program("dualdec", {"-r", path}).out;
    ASSERT_NE(v2, kVariant1);
    ASSERT_EQ(raw.substr(0, 6), "049DCE");
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, kVariant1},
        {{"-1", "-2"}, v2},
        {{"-2", "-r"}, raw},
    };
    for (const auto& c : cases) {
        const auto r = run_program("dualdec", c.args, path);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, kHeader48k);
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
