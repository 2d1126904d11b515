// txgen band as a command: a transmitter from a format's options is the one
// from that format's recording, the sample formats' sizes, and arguments it
// refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/run_program.h"

namespace {

// Runs the txgen program's band command and judges it by exit status, error text and the files it
// leaves. The first test renders the same transmitter from a format's options and from a recording
// made with those options, and compares the bytes; the second goes through bad arguments. slurp()
// gives an empty string for a file it can't open, so a missing output shows up as a wrong size.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TxgenBand, AFormatSourceIsItsRecordingAndEveryFormatHasItsSize) {
    const std::string dir = test_dir();
    ASSERT_EQ(run_program("txgen", {"subf", "--frames", "2", "-o", dir + "/s.wav"}).status, 0);
    const std::vector<std::string> band = {"band", "--rate", "250000", "--seconds", "0.5", "--cn0", "70"};
    auto render = [&](const std::string& out, const std::string& format, std::vector<std::string> source) {
        std::vector<std::string> args = band;
        args.insert(args.end(), {"--format", format, "-o", dir + "/" + out, "--tx", "-30000:-3:0.1,drift=20"});
        // The source goes last, right behind its --tx: either a format with its options or the
        // path of a recording.
        args.insert(args.end(), source.begin(), source.end());
        const ProgramResult r = run_program("txgen", args);
        // A lambda that returns a value can't use ASSERT, so a failed run is noted here and the
        // size checks follow anyway.
        EXPECT_EQ(r.status, 0) << r.err;
        return slurp(dir + "/" + out);
    };
    const std::string from_options = render("a.cu8", "cu8", {"subf", "--frames", "2"});
    const std::string from_file = render("b.cu8", "cu8", {dir + "/s.wav"});
    EXPECT_EQ(from_options.size(), 250000u);   // 0.5 s of two bytes a sample
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print 250000 raw bytes.
    EXPECT_TRUE(from_options == from_file);
    EXPECT_EQ(render("c.cs8", "cs8", {"subf"}).size(), 250000u);
    // The length comes from --seconds, not from the source: 0.5 s at 250000 Hz are 125000 samples,
    // at four bytes each here and eight for cf32.
    EXPECT_EQ(render("d.cs16", "cs16", {"subf"}).size(), 500000u);
    EXPECT_EQ(render("e.cf32", "cf32", {"subf"}).size(), 1000000u);
}

TEST(TxgenBand, RefusesWhatItCannotRenderAndWritesNothing) {
    const std::string dir = test_dir();
    const std::string out = dir + "/never.cu8";
    ASSERT_EQ(run_program("txgen", {"tone", "--fixes", "1", "-o", dir + "/t.wav"}).status, 0);
    // The temporary stream closes at the end of the statement, so the text is on disk before txgen
    // reads it.
    std::ofstream(dir + "/text.wav") << "not a recording";
    const struct {
        std::vector<std::string> args;
        // The part of the error text that must name the offending argument; status 2 alone would
        // also pass if txgen had refused something else.
        std::string named;
    } cases[] = {
        {{"--format", "cu7", "--tx", "0", "tone"}, "'cu7'"},
        {{"--rate", "fast", "--tx", "0", "tone"}, "'fast'"},
        {{"--tx", "near", "tone"}, "'near'"},
        {{"--tx", "1:2:3:4:5", "tone"}, "'1:2:3:4:5'"},
        {{"--tx", "1000,drift", "tone"}, "'1000,drift'"},
        {{"--tx", "1000,speed=3", "tone"}, "'1000,speed=3'"},
        {{"--tx", "0:0:-1", "tone"}, "'0:0:-1'"},
        {{"--tx", "0"}, "'--tx'"},
        {{"--tx", "0", "tone", "-o", "x.cu8"}, "-o"},
        {{"--tx", "0", dir + "/text.wav"}, "text.wav"},
        {{"--tx", "0", dir + "/missing.wav"}, "missing.wav"},
        {{"--tx", "0", dir + "/t.wav", "--fixes", "2"}, "'--fixes'"},
        {{"--tx", "0", "tone", "--fixes", "many"}, "'many'"},
        {{"--bogus", "1", "--tx", "0", "tone"}, "'--bogus'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"band", "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.named);
        const ProgramResult r = run_program("txgen", args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.named)) << r.err;
        // All cases share one output path, so a file written by one makes the later ones fail too;
        // the first failure is the one to look at.
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "a file was written";
    }
}

}  // namespace
