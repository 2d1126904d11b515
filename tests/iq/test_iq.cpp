// Complex samples in, end to end: txgen --iq renders the frames of every
// format as a software receiver's band, and each program decodes them with
// --iq.  The receiver in front of the decoder must be transparent: the text
// and the parameter lines are those of the same frames rendered cleanly as
// 48 kHz audio (whose lines the format tests check against the
// transmitter's values), whatever the sample format, the carrier's place in
// the band, its drift, the clock error or the modulation sense.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/json_parse.h"
#include "tests/common/programs.h"
#include "tests/common/run_program.h"

namespace {

using Args = std::vector<std::string>;

struct Format {
    const char* program;
    Args tx;        // txgen format and frames
    Args decode;    // what the program needs before the file
    size_t lines;   // lines of the clean recording, at least
};

const Format kFormats[] = {
    {"tonedec", {"tone", "--fixes", "3"}, {}, 3},
    {"bpdec", {"bp", "--frames", "5"}, {}, 5},
    {"bpdec16", {"bp", "--bpdec16", "--frames", "5"}, {}, 5},
    {"dualdec", {"dual", "--frames", "12"}, {"-1"}, 3},
    {"subfdec", {"subf", "--frames", "18"}, {}, 3},
};

size_t count_lines(const std::string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\n' && i > 0 && s[i - 1] != '\n') ++n;
    return n;
}

std::string render(const Format& f, const std::string& name, const Args& options) {
    Args args = f.tx;
    args.insert(args.end(), options.begin(), options.end());
    const std::string path = test_dir() + "/" + f.program + "-" + name;
    args.insert(args.end(), {"-o", path});
    const ProgramResult r = run_program("txgen", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

ProgramResult decode(const Format& f, const Args& options, const std::string& path) {
    Args args = f.decode;
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    return run_program(f.program, args);
}

// The lines of the clean audio recording, checked to be a decoding at all.
ProgramResult clean(const Format& f, const Args& receiver) {
    const ProgramResult r = decode(f, receiver, render(f, "clean.wav", {}));
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(count_lines(r.out), f.lines) << f.program << ": the clean recording decodes no frames";
    return r;
}

struct Link {
    const char* name;
    const char* format;   // --iq sample format
    int rate;             // complex samples per second
    Args tx;              // further txgen options
    bool inverted;        // the other modulation sense: the default receivers are told so with -i
};

// The carrier far out in the band: half the rate less the signal's width.
std::string far_out(int rate, double sign) {
    return std::to_string(static_cast<int>(sign * (rate / 2 - 2 * (3500 + 4800) - 500)));
}

const Link kLinks[] = {
    {"cs16-centre", "cs16", 250000, {}, false},
    {"cs16-far-up-slow-clock", "cs16", 250000, {"--carrier-offset", far_out(250000, 1), "--clock-ppm", "-5000"}, false},
    {"cu8-far-down-fast-clock", "cu8", 2400000, {"--carrier-offset", far_out(2400000, -1), "--clock-ppm", "5000"},
     false},
    {"cs8-inverted", "cs8", 1024000, {"--carrier-offset", "-300000", "--fm-deviation", "-3500"}, true},
    {"cf32-drifting-noisy", "cf32", 250000, {"--carrier-offset", "40000", "--drift", "-2000", "--cn0", "70"}, false},
    {"wav-48k", "wav", 48000, {"--carrier-offset", "9000"}, false},
};

Args iq_option(const Link& link) {
    if (std::string(link.format) == "wav") return {"--iq", "wav"};
    return {"--iq", link.format, std::to_string(link.rate)};
}

class Iq : public ::testing::TestWithParam<Format> {};

TEST_P(Iq, EverySampleFormatAndCarrierGivesTheLinesOfTheCleanRecording) {
    const Format& f = GetParam();
    const std::string header =
        header_lines(48000, 16, 1, samples_per_bit_text(48000, program_info(f.program).symbol_rate).c_str());
    for (const Args& receiver : {Args{}, Args{"--robust"}}) {
        const ProgramResult expected = clean(f, receiver);
        for (const Link& link : kLinks) {
            Args tx = {"--iq", link.format, "--iq-rate", std::to_string(link.rate)};
            tx.insert(tx.end(), link.tx.begin(), link.tx.end());
            Args options = receiver;
            if (link.inverted && receiver.empty()) options.push_back("-i");
            const Args iq = iq_option(link);
            options.insert(options.end(), iq.begin(), iq.end());
            const ProgramResult r = decode(f, options, render(f, link.name, tx));
            const std::string where = std::string(link.name) + (receiver.empty() ? "" : " --robust");
            EXPECT_EQ(r.out, expected.out) << where;
            EXPECT_EQ(r.err, header) << where;
            EXPECT_EQ(r.status, 0) << where;
        }
    }
}

// The same bytes on standard input, as from a receiver's pipe.
TEST_P(Iq, StandardInputIsReadLikeAFile) {
    const Format& f = GetParam();
    const std::string path = render(f, "pipe.cs16", {"--iq", "cs16", "--carrier-offset", "-70000"});
    Args args = f.decode;
    args.insert(args.end(), {"--iq", "cs16", "250000"});
    const ProgramResult r = run_program(f.program, args, path);
    EXPECT_EQ(r.out, clean(f, {}).out);
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, Iq, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& i) { return std::string(i.param.program); });

// JSON objects end with the carrier's frequency: the band's centre given by
// --center plus where the transmitter stands in it.
TEST(IqJson, ObjectsCarryTheCarrierFrequency) {
    const Format& f = kFormats[1];
    const std::string path = render(f, "json.cs16", {"--iq", "cs16", "--carrier-offset", "-61234", "--cn0", "70"});
    for (const Args& receiver : {Args{}, Args{"--robust"}}) {
        Args options = receiver;
        options.insert(options.end(), {"--json", "--iq", "cs16", "250000", "--center", "402500000"});
        const JsonLines lines = parse_json_lines(decode(f, options, path).out);
        ASSERT_TRUE(lines.ok) << lines.error;
        ASSERT_EQ(lines.objects.size(), f.lines);
        for (const JsonValue& o : lines.objects) {
            // Right before stream_s, which ends every object.
            ASSERT_GE(o.order.size(), 2u);
            EXPECT_EQ(o.order[o.order.size() - 2], "carrier_hz");
            EXPECT_EQ(o.order.back(), "stream_s");
            EXPECT_NEAR(o["carrier_hz"].number, 402500000.0 - 61234.0, 300.0);
        }
    }
}

// alldec: one stream for every decoder, each format's lines as its
// program's.
TEST(IqAlldec, EveryDecoderOnComplexSamples) {
    const Format& f = kFormats[3];
    const std::string path = render(f, "alldec.cu8", {"--iq", "cu8", "--iq-rate", "1024000", "--carrier-offset", "400000"});
    const ProgramResult r = run_program("alldec", {"--iq", "cu8", "1024000", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(count_lines(r.out), f.lines);
    for (const char* line : {"[2]   48.123400  11.567800", "[6]   48.123400  11.567800"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // Every decoder's objects carry the one receiver's carrier.
    const JsonLines lines = parse_json_lines(run_program("alldec", {"--json", "--iq", "cu8", "1024000", path}).out);
    ASSERT_TRUE(lines.ok) << lines.error;
    ASSERT_FALSE(lines.objects.empty());
    for (const JsonValue& o : lines.objects) EXPECT_NEAR(o["carrier_hz"].number, 400000.0, 300.0);
}

// The bi-phase formats' robust receivers detect the half symbols coherently
// against the carrier's own phase: through fading (whose phase turns with
// the paths), a drifting carrier with a clock error, and the other
// modulation sense drifting the other way, they give the lines of the clean
// recording.
TEST(IqBiphase, CoherentDetectionThroughFadingDriftAndClockErrors) {
    const struct {
        const char* name;
        Args tx;
        Args iq;
    } links[] = {
        {"fading.cs16",
         {"--iq", "cs16", "--carrier-offset", "20000", "--fading", "1", "--rician-k", "6", "--cn0", "70"},
         {"--iq", "cs16", "250000"}},
        {"drift-clock.cs16",
         {"--iq", "cs16", "--carrier-offset", "-50000", "--drift", "800", "--clock-ppm", "-3000", "--cn0", "65"},
         {"--iq", "cs16", "250000"}},
        {"inverted-drift.cs8",
         {"--iq", "cs8", "--iq-rate", "1024000", "--carrier-offset", "200000", "--fm-deviation", "-3500", "--drift",
          "-1500"},
         {"--iq", "cs8", "1024000"}},
    };
    for (const Format& f : {kFormats[1], kFormats[2]}) {
        const ProgramResult expected = clean(f, {"--robust"});
        for (const auto& link : links) {
            Args options = {"--robust"};
            options.insert(options.end(), link.iq.begin(), link.iq.end());
            const ProgramResult r = decode(f, options, render(f, link.name, link.tx));
            EXPECT_EQ(r.out, expected.out) << f.program << " " << link.name;
            EXPECT_EQ(r.status, 0);
        }
    }
}

// Noise alone prints no line from the robust receivers: a carrier far below
// any threshold.
TEST(IqNoise, NoLineFromAWeakCarrierInNoise) {
    for (const Format& f : kFormats) {
        const std::string path = render(f, "noise.cs16", {"--iq", "cs16", "--cn0", "20", "--carrier-offset", "30000"});
        Args options = {"--robust", "--iq", "cs16", "250000"};
        const ProgramResult r = decode(f, options, path);
        EXPECT_EQ(count_lines(r.out), 0u) << f.program << "\n" << r.out;
        EXPECT_EQ(r.status, 0);
    }
}

// tonedec's tones ride on the carrier: below the discriminator's threshold
// the coherent tone detector still takes them.  At 50 dB-Hz (the robust
// audio path's threshold for 90 % of lines lies near 52) most fixes come
// through and nothing else.
TEST(IqTones, WeakToneFramesBelowTheDiscriminatorsThreshold) {
    const Format f = {"tonedec", {"tone", "--fixes", "10"}, {}, 10};
    const ProgramResult expected = clean(f, {});
    const std::string path =
        render(f, "weak.cs16", {"--iq", "cs16", "--cn0", "50", "--carrier-offset", "-40000", "--seed", "11"});
    const ProgramResult r = decode(f, {"--robust", "--iq", "cs16", "250000"}, path);
    EXPECT_EQ(r.status, 0);
    size_t right = 0, wrong = 0;
    for (size_t at = 0; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at + 1);
        at = end + 1;
        if (line == "\n") continue;
        (expected.out.find(line) != std::string::npos ? right : wrong) += 1;
    }
    EXPECT_GE(right, 8u) << r.out;
    EXPECT_EQ(wrong, 0u) << r.out;
}

// dualdec's robust receiver decides the two symbols around each bit's start
// jointly and prints a line only when its printed bits are sure: near the
// threshold on complex samples (44 dB-Hz, where the per-symbol decisions
// alone bring some 60 to 75 % of the lines) nearly every line comes
// through, centred or far out in the band, and below it (43 dB-Hz: a third
// of the lines; the joint decisions printed without that check bring
// nearly all, two of them false) none is false.  The lines are those of
// the clean recording.
TEST(IqDual, JointDecisionsNearTheThresholdAndNoFalseLineBelowIt) {
    const Format f = {"dualdec", {"dual", "--frames", "240", "--climb", "1.25"}, {"-1"}, 60};
    const ProgramResult expected = clean(f, {});
    const struct {
        const char* cn0;
        const char* offset;
        const char* seed;
        size_t right;   // at least
    } cases[] = {{"44", "0", "3", 51}, {"44", "38000", "6", 51}, {"43", "-20000", "3", 15}};
    for (const auto& c : cases) {
        const std::string name = std::string("weak.") + c.cn0 + "." + c.offset + ".cs16";
        const std::string path = render(f, name,
                                        {"--iq", "cs16", "--iq-rate", "96000", "--cn0", c.cn0, "--carrier-offset",
                                         c.offset, "--seed", c.seed});
        const ProgramResult r = decode(f, {"--robust", "--iq", "cs16", "96000"}, path);
        EXPECT_EQ(r.status, 0);
        size_t right = 0, wrong = 0;
        for (const std::string& line : text_lines(r.out))
            (expected.out.find(line + "\n") != std::string::npos ? right : wrong) += 1;
        EXPECT_GE(right, c.right) << name << "\n" << r.out;
        EXPECT_EQ(wrong, 0u) << name << "\n" << r.out;
    }
}

// The first fix, 40 ms after the recording starts: the receiver has
// locked on by then, at a signal well above the threshold.
TEST(IqTones, TheFirstFixOfARecordingComesThrough) {
    const Format& f = kFormats[0];
    const ProgramResult expected = clean(f, {});
    for (const char* seed : {"1", "3", "6", "8"}) {
        const std::string path = render(f, std::string("first.cs16.") + seed, {"--iq", "cs16", "--cn0", "56", "--seed", seed});
        const ProgramResult r = decode(f, {"--robust", "--iq", "cs16", "250000"}, path);
        EXPECT_EQ(r.out, expected.out) << "seed " << seed;
    }
}

// The program's output when the recording at `path` comes through a pipe
// in small pieces, a little apart.
std::string through_pipe(const Format& f, const Args& args, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::string data = bytes.str();
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Args all = f.decode;
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = start_program(f.program, all, in[0], out[1], null);
    close(null);
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        for (size_t at = 0; at < data.size();) {
            const ssize_t n = write(in[1], data.data() + at, std::min<size_t>(3000, data.size() - at));
            if (n <= 0) break;
            at += static_cast<size_t>(n);
            usleep(200);
        }
        close(in[1]);
    });
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    writer.join();
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    signal(SIGPIPE, SIG_DFL);
    return got;
}

// A receiver's pipe delivers the bytes in pieces of its own: the stretch
// searched for the carrier, and so every line, must be the same as from a
// file.  Written in small pieces, a little apart.  dualdec's robust receiver
// looks its joint decisions up by where each symbol stood, whatever the
// receiver has made ahead of it: near its threshold, where they decide
// which lines come.
TEST(IqPipe, BytesInSmallPiecesGiveTheLinesOfTheFile) {
    const Format& f = kFormats[0];
    for (const char* seed : {"1", "2"}) {
        const std::string path = render(f, std::string("pieces.cs16.") + seed, {"--iq", "cs16", "--cn0", "56", "--seed", seed});
        // JSON: the carrier's frequency and the signal-to-noise ratio of
        // every line show the receiver's state, not only the text.
        const Args args = {"--robust", "--json", "--iq", "cs16", "250000"};
        const std::string got = through_pipe(f, args, path);
        EXPECT_EQ(got, decode(f, args, path).out) << "seed " << seed;
        EXPECT_EQ(text_lines(got).size(), 3u) << "seed " << seed;
    }
    const Format dual = {"dualdec", {"dual", "--frames", "120", "--climb", "1.25"}, {"-1"}, 30};
    const std::string path = render(dual, "pieces.cs16",
                                    {"--iq", "cs16", "--cn0", "43.5", "--carrier-offset", "30000", "--seed", "12"});
    const Args args = {"--robust", "--json", "--iq", "cs16", "250000"};
    const std::string got = through_pipe(dual, args, path);
    EXPECT_EQ(got, decode(dual, args, path).out);
    EXPECT_GE(text_lines(got).size(), 12u);
}

// What the options and a WAV of the wrong kind are refused with: the
// message, no output, status 255.
TEST(IqRefused, BadFormatsRatesAndCentres) {
    const std::string mono = test_dir() + "/mono.wav";
    ASSERT_EQ(run_program("txgen", {"bp", "--frames", "1", "-o", mono}).status, 0);
    const std::string data = write_temp("some.cs16", std::vector<uint8_t>(4000, 0));
    const struct {
        Args args;
        std::string err;
    } cases[] = {
        {{"--iq"}, "bpdec: --iq needs a sample format: cu8, cs8, cs16, cf32 or wav\n"},
        {{"--iq", "s16", "250000", data}, "bpdec: --iq: unknown sample format 's16': cu8, cs8, cs16, cf32 or wav\n"},
        {{"--iq", "cs16"}, "bpdec: --iq cs16 needs the sample rate, e.g. --iq cs16 250000\n"},
        {{"--iq", "cs16", "250k", data}, "bpdec: --iq: the sample rate '250k' is no whole number from 24000 to 10000000\n"},
        {{"--iq", "cs16", "12000", data}, "bpdec: --iq: the sample rate '12000' is no whole number from 24000 to 10000000\n"},
        {{"--iq", "cu8", "20000000", data},
         "bpdec: --iq: the sample rate '20000000' is no whole number from 24000 to 10000000\n"},
        {{"--iq", "cs16", "-250000", data}, "bpdec: --iq: the sample rate '-250000' is no whole number from 24000 to 10000000\n"},
        {{"--iq", "wav", mono}, "bpdec: --iq wav needs two channels (I and Q); this WAV has 1\n"},
        {{"--iq", "wav", data}, "bpdec: --iq wav: the input is no WAV file\n"},
        {{"--iq", "cs16", "250000", "--center", "403M", data}, "bpdec: --center needs a frequency in Hz, e.g. --center 403000000\n"},
        {{"--iq", "cs16", "250000", "--center"}, "bpdec: --center needs a frequency in Hz, e.g. --center 403000000\n"},
        {{"--center", "403000000", data}, "bpdec: --center labels the band of --iq and needs it\n"},
        {{"--iq", "cs16", "250000", "--pcm", "48000", data}, "bpdec: --iq and --pcm exclude each other\n"},
    };
    for (const auto& c : cases) {
        const ProgramResult r = run_program("bpdec", c.args);
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.status, 255) << what;
    }
}

// txgen's complex output: the sample count of the clock, the WAV's header.
TEST(IqTxgen, SampleFormatsAndTheWavHeader) {
    const Format& f = kFormats[1];
    const std::string cs16 = render(f, "size.cs16", {"--iq", "cs16", "--iq-rate", "96000"});
    const std::string cu8 = render(f, "size.cu8", {"--iq", "cu8", "--iq-rate", "96000"});
    const std::string cf32 = render(f, "size.cf32", {"--iq", "cf32", "--iq-rate", "96000"});
    const std::string wav = render(f, "size.wav", {"--iq", "wav", "--iq-rate", "96000"});
    const std::string audio = render(f, "size.audio.wav", {});
    auto size = [](const std::string& path) {
        FILE* fp = std::fopen(path.c_str(), "rb");
        std::fseek(fp, 0, SEEK_END);
        const long n = std::ftell(fp);
        std::fclose(fp);
        return n;
    };
    // Twice the audio rate, so twice the audio's samples (less one at most).
    const long samples = (size(audio) - 44) / 2;
    EXPECT_NEAR(size(cu8) / 2.0, 2.0 * samples, 2.0);
    EXPECT_EQ(size(cs16), 2 * size(cu8));
    EXPECT_EQ(size(cf32), 4 * size(cu8));
    EXPECT_EQ(size(wav), 44 + size(cs16));
    FILE* fp = std::fopen(wav.c_str(), "rb");
    unsigned char h[44];
    ASSERT_EQ(std::fread(h, 1, 44, fp), 44u);
    std::fclose(fp);
    EXPECT_EQ(h[22] + 256 * h[23], 2);                                         // channels
    EXPECT_EQ(h[24] + 256 * h[25] + 65536 * h[26], 96000);                     // rate
    EXPECT_EQ(h[34] + 256 * h[35], 16);                                        // bits
    EXPECT_EQ(run_program("txgen", {"bp", "--iq", "cs15"}).status, 2);
}

}  // namespace
