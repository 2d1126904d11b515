// Hostile and broken input: every program ends with the status and messages
// of the shared front end, prints nothing but its final newline, and neither crashes nor
// hangs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "tests/common/programs.h"
#include "tests/common/run_program.h"
#include "tools/tx.h"

namespace {

// Feeds malformed, truncated or random recordings to each program under test and compares exit
// status, standard output and standard error with expected text. The free helpers build the
// expected message lines and repeatable noise. The fixture runs the program named by the test
// parameter and judges the result either as a refusal or as a normal end. A test body builds its
// bytes, writes them to a temporary file, runs the program on that path and passes the result to
// one of these two checks.
int symbol_rate(const std::string& p) { return program_info(p).symbol_rate; }

// The numbers are printed as signed decimals, so a header rate of -1 is expected back as
// "sample_rate: -1", not as 4294967295.
std::string three_lines(int rate, int bits, int channels) {
    return "sample_rate: " + std::to_string(rate) + "\nbits       : " + std::to_string(bits) +
           "\nchannels   : " + std::to_string(channels) + "\n";
}

// The quotient is narrowed to float before printing, and this shows at large rates: 2147483647 /
// 2400 is 894784.853, but the nearest float is 894784.875, which prints as 894784.88 instead of
// 894784.85.
std::string spb(int rate, int symbols) {
    char b[64];
    std::snprintf(b, sizeof b, "samples/bit: %.2f\n", static_cast<double>(static_cast<float>(static_cast<double>(rate) / symbols)));
    return b;
}

// std::mt19937 yields the same sequence on every platform, so a seed always names the same bytes
// and a failure can be repeated. Each byte is the low eight bits of one draw.
std::vector<uint8_t> noise_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// The parameter is a program name, so each TEST_P below runs once per program. Expectations that
// differ between programs are looked up by that name.
class Hostile : public testing::TestWithParam<std::string> {
protected:
    std::string prog() const { return GetParam(); }
    // The path goes last, behind the program's own decoding options; args is a local copy, so the
    // table of programs stays unchanged.
    ProgramResult run(const std::string& path) {
        std::vector<std::string> args = program_info(prog()).decode_args;
        args.push_back(path);
        return run_program(prog(), args);
    }
    // A refusal means status 255 and not even a newline on standard output. The checks don't
    // abort, so one failure shows all mismatches, and the label tells which input it was.
    void expect_refused(const ProgramResult& r, const std::string& err, const std::string& what) {
        EXPECT_EQ(r.status, 255) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, err) << what;
    }
    void expect_clean_end(const ProgramResult& r, const std::string& err, const std::string& what) {
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.out, final_out(prog())) << what;
        EXPECT_EQ(r.err, err) << what;
    }
};

// The line after a header cut short after `bytes` bytes.
std::string cut_short(const std::string& p, size_t bytes, const char* where) {
    return p + ": the WAV header is cut short: the input ends after " + std::to_string(bytes) + " bytes, " + where +
           "\n";
}

std::string not_wav(const std::string& p) {
    return p + ": the input is not a RIFF/WAVE stream; headerless 16-bit mono samples are read with --pcm RATE\n";
}

TEST_P(Hostile, EmptyAndCutHeadersSayWhy) {
    tx::WavOptions wav;
    const auto good = tx::encode_wav(wav, std::vector<double>(10, 0.5));
    // Every cut before the data size is complete; a cut after it is a valid
    // header with a short (or no) data part.
    for (size_t cut = 0; cut < 44; ++cut) {
        const auto path = write_temp("cut.wav", std::vector<uint8_t>(good.begin(), good.begin() + cut));
        // The limits follow the 44-byte header: RIFF part 0-11, "fmt " tag 12-15, its size and
        // body 16-35, "data" tag 36-39, data size 40-43. A tag that is only partly there counts as
        // missing, so a cut at 14 is still "before" the chunk.
        const char* where = cut < 12   ? "inside its RIFF header"
                            : cut < 16 ? "before its \"fmt \" chunk"
                            : cut < 36 ? "inside its \"fmt \" chunk"
                            : cut < 40 ? "before its \"data\" chunk"
                                       : "inside its \"data\" chunk header";
        expect_refused(run(path),
                       cut == 0 ? prog() + ": the input is empty: there is no WAV header and no sample\n"
                                : cut_short(prog(), cut, where),
                       "cut at " + std::to_string(cut));
    }
    const auto path = write_temp("riff.wav", {'R', 'I', 'F', 'F'});
    expect_refused(run(path), cut_short(prog(), 4, "inside its RIFF header"), "only RIFF");
    // Standard input that is empty.
    expect_refused(run_program(prog(), program_info(prog()).decode_args, "/dev/null"),
                   prog() + ": the input is empty: there is no WAV header and no sample\n", "/dev/null");
    // 44 leaves no data at all, 45 half a sample, 47 one sample and a half; none of them is an
    // error.
    for (size_t cut : {44u, 45u, 47u}) {
        const auto p = write_temp("short.wav", std::vector<uint8_t>(good.begin(), good.begin() + cut));
        expect_clean_end(run(p), three_lines(48000, 16, 1) + spb(48000, symbol_rate(prog())), "cut at " + std::to_string(cut));
    }
}

TEST_P(Hostile, TagsNeverFoundInALongStream) {
    // A megabyte behind "WAVE" without "fmt ", and one behind "fmt " without "data".
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'};
    auto junk = noise_bytes(1 << 20, 7);
    // Breaks every "fm" and "da" pair so that random bytes cannot form a tag by chance. Writing 0
    // creates no new pair, and a four-byte tag no longer fits where the loop stops.
    for (size_t i = 0; i + 3 < junk.size(); ++i)
        if ((junk[i] == 'f' && junk[i + 1] == 'm') || (junk[i] == 'd' && junk[i + 1] == 'a')) junk[i] = 0;
    auto no_fmt = b;
    no_fmt.insert(no_fmt.end(), junk.begin(), junk.end());
    expect_refused(run(write_temp("nofmt.wav", no_fmt)), cut_short(prog(), no_fmt.size(), "before its \"fmt \" chunk"),
                   "no fmt");
    tx::WavOptions wav;
    auto header = tx::wav_header(wav, 0);
    // The first 36 bytes hold the RIFF header and the complete "fmt " chunk, ending just before
    // the "data" tag.
    std::vector<uint8_t> no_data(header.begin(), header.begin() + 36);
    no_data.insert(no_data.end(), junk.begin(), junk.end());
    expect_refused(run(write_temp("nodata.wav", no_data)),
                   cut_short(prog(), no_data.size(), "before its \"data\" chunk"), "no data");
}

TEST_P(Hostile, HugeChunkSizesAreIgnored) {
    tx::WavOptions wav;
    auto b = tx::encode_wav(wav, std::vector<double>(100, 0.5));
    // Offsets of the RIFF, "fmt " and data sizes. All become 0xFFFFFFFF, yet the output must match
    // that of an intact file, so none may be used to skip ahead or to demand more input.
    for (int at : {4, 16, 40})
        for (int i = 0; i < 4; ++i) b[at + i] = 0xFF;
    expect_clean_end(run(write_temp("huge.wav", b)), three_lines(48000, 16, 1) + spb(48000, symbol_rate(prog())), "sizes");
}

TEST_P(Hostile, DegenerateChannelCountsAndRates) {
    // tonedec has a lower limit of its own; 4799 and 4800 test both sides of it, while -1, 0 and 1
    // do so for the others.
    const int min_rate = prog() == "tonedec" ? 4800 : 1;
    const struct {
        int rate, channels;
    } cases[] = {{48000, 0}, {48000, 65535}, {0, 1}, {1, 1}, {-1, 1}, {2147483647, 1}, {4799, 1}, {4800, 1}};
    for (const auto& c : cases) {
        tx::WavOptions wav;
        wav.sample_rate = c.rate;
        // Only the header's claim changes. With 65535 channels one 16-bit frame would take 131070
        // bytes, more than the 20000 that follow, and the program must still end normally.
        wav.declared_channels = c.channels;
        auto header = tx::wav_header(wav, 0);
        // Some sample bytes of noise behind the header.
        const auto data = noise_bytes(20000, 3);
        header.insert(header.end(), data.begin(), data.end());
        const auto r = run(write_temp("degenerate.wav", header));
        const std::string what = std::to_string(c.rate) + "/" + std::to_string(c.channels);
        const std::string lines = three_lines(c.rate, 16, c.channels);
        if (c.channels == 0 || c.rate < min_rate) {
            EXPECT_EQ(r.status, 255) << what;
            EXPECT_EQ(r.out, "") << what;
            // The three parameter lines, then one line that says why.
            ASSERT_GE(r.err.size(), lines.size()) << what;
            EXPECT_EQ(r.err.substr(0, lines.size()), lines) << what;
            // substr throws if the start lies past the end, which the ASSERT_GE above rules out.
            const std::string reason = r.err.substr(lines.size());
            EXPECT_FALSE(reason.empty()) << what;
            EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << what;
        } else {
            EXPECT_EQ(r.status, 0) << what;
            // alldec runs its other decoders where tonedec cannot work.
            const std::string left_out = prog() == "alldec" && c.rate < 4800
                                             ? "alldec: tonedec left out: it needs at least 4800 samples per second\n"
                                             : "";
            // The order matters: parameters, samples per bit, the left-out notice, then the
            // low-rate warning.
            EXPECT_EQ(r.err, lines + spb(c.rate, symbol_rate(prog())) + left_out + low_rate_warning(prog(), c.rate)) << what;
            // Noise at absurd rates may be taken for anything, but the
            // output still ends as every normal end does.
            if (program_info(prog()).final_newline) {
                // An ASSERT, because back() on an empty string is undefined; failing it also skips
                // the remaining cases.
                ASSERT_FALSE(r.out.empty()) << what;
                EXPECT_EQ(r.out.back(), '\n') << what;
            }
        }
    }
}

TEST_P(Hostile, OddDataBytesAndConstantOrRandomStreams) {
    const std::string lines = three_lines(48000, 16, 1) + spb(48000, symbol_rate(prog()));
    tx::WavOptions wav;
    auto odd = tx::encode_wav(wav, std::vector<double>(1001, 0.25));
    odd.push_back(0x7F);   // half a sample
    expect_clean_end(run(write_temp("odd.wav", odd)), lines, "odd");

    auto ff = tx::wav_header(wav, 0);
    // As 16-bit samples these bytes are all -1, a constant level of 524288 samples.
    ff.insert(ff.end(), 1 << 20, 0xFF);
    expect_clean_end(run(write_temp("ff.wav", ff)), lines, "0xFF samples");

    expect_refused(run(write_temp("ffonly.wav", std::vector<uint8_t>(1 << 16, 0xFF))), not_wav(prog()), "0xFF stream");
    const std::string text = "This is a text file, not a recording.\n";
    // The text is 38 bytes, shorter than a header, but is reported as not being a WAV stream
    // rather than as cut short.
    expect_refused(run(write_temp("text.txt", std::vector<uint8_t>(text.begin(), text.end()))), not_wav(prog()),
                   "text");

    for (unsigned seed : {1u, 2u}) {
        auto noisy = tx::wav_header(wav, 0);
        const auto data = noise_bytes(1 << 20, seed);
        noisy.insert(noisy.end(), data.begin(), data.end());
        // Standard output must be exactly that of a run without a decoded frame, so nothing in
        // this noise may pass as one.
        expect_clean_end(run(write_temp("noise.wav", noisy)), lines, "noise " + std::to_string(seed));
        expect_refused(run(write_temp("noiseonly.wav", data)), not_wav(prog()), "noise only");
    }
}

TEST_P(Hostile, DirectoriesUnreadableFilesAndClosedStandardInput) {
    expect_refused(run(test_dir()), prog() + ": " + test_dir() + " is a directory, not a recording\n", "directory");

    const std::string dangling = test_dir() + "/dangling.wav";
    // The link may already exist from an earlier run in the same directory, so EEXIST is accepted.
    // symlink doesn't need its target to exist.
    if (symlink("/nonexistent/target.wav", dangling.c_str()) != 0 && errno != EEXIST) FAIL() << "symlink";
    expect_refused(run(dangling),
                   dangling + " konnte nicht geoeffnet werden\n" + prog() + ": cannot open " + dangling +
                       ": No such file or directory\n",
                   "dangling link");

    if (geteuid() != 0) {   // root reads any file
        const auto path = write_temp("locked.wav", tx::encode_wav(tx::WavOptions(), std::vector<double>(10, 0.5)));
        chmod(path.c_str(), 0);
        expect_refused(run(path),
                       path + " konnte nicht geoeffnet werden\n" + prog() + ": cannot open " + path +
                           ": Permission denied\n",
                       "unreadable");
    }

    std::vector<std::string> args = program_info(prog()).decode_args;
    // No path is passed, so the program reads standard input; a closed descriptor must be reported
    // as a read error, not as empty input.
    expect_refused(run_program(prog(), args, CLOSED_STDIN), prog() + ": cannot read the input: Bad file descriptor\n",
                   "closed standard input");
}

INSTANTIATE_TEST_SUITE_P(Programs, Hostile, testing::ValuesIn(program_names()));

}  // namespace
