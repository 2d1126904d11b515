// alldec end to end: recordings of every format from the test transmitter,
// decoded by alldec and by the decoder made for them; alldec must give that
// decoder's lines, tagged, and nothing from the others: by default those of
// the decoder's robust receiver, with --literal those of its default one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/field_recordings.h"
#include "tests/common/json_parse.h"
#include "tests/common/programs.h"
#include "tests/common/run_program.h"
#include "tools/tx.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A recording made by txgen.
std::string txgen(const std::string& name, std::vector<std::string> args) {
    const std::string path = test_dir() + "/" + name;
    args.push_back("-o");
    args.push_back(path);
    const auto r = run_program("txgen", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// The sample bytes of b behind those of a (both with txgen's 44-byte header
// and the same format; the data size is never consulted).
std::string joined(const std::string& name, const std::string& a, const std::string& b) {
    auto bytes = read_file(a);
    const auto second = read_file(b);
    bytes.insert(bytes.end(), second.begin() + 44, second.end());
    return write_temp(name, bytes);
}

// The non-empty lines of a decoder's text output, each tagged "[name] ".
std::string tagged(const std::string& name, const std::string& out) {
    std::istringstream in(out);
    std::string line, result;
    while (std::getline(in, line))
        if (!line.empty()) result += "[" + name + "] " + line + "\n";
    return result;
}

struct Format {
    const char* decoder;
    std::vector<std::string> decoder_args;   // of the program made for the recording
    std::vector<std::string> txgen_args;
};

const Format kFormats[] = {
    {"tonedec", {}, {"tone"}},
    {"bpdec", {}, {"bp", "--frames", "4"}},
    {"bpdec16", {}, {"bp", "--bpdec16", "--frames", "4"}},
    {"dualdec", {"-1"}, {"dual", "--frames", "10"}},
    {"dualdec", {"-2"}, {"dual", "--reading", "2", "--frames", "10"}},
    {"subfdec", {}, {"subf"}},
};

std::string recording_of(const Format& f, int index) {
    return txgen("format" + std::to_string(index) + ".wav", f.txgen_args);
}

// What the right decoder prints, as alldec tags it.
std::string expected_text(const Format& f, const std::string& path, const std::vector<std::string>& extra = {}) {
    auto args = f.decoder_args;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    const auto r = run_program(f.decoder, args);
    EXPECT_EQ(r.status, 0);
    return tagged(f.decoder, r.out);
}

const std::string kHeader48k = header_lines(48000, 16, 1, "20.00");

TEST(AlldecEndToEnd, EachFormatGivesTheRightDecodersLinesOnly) {
    int index = 0;
    for (const auto& f : kFormats) {
        const auto path = recording_of(f, index++);
        // By default each decoder's robust receiver; --literal: its default.
        for (const bool literal : {false, true}) {
            SCOPED_TRACE(f.decoder + std::string(" ") + f.txgen_args[0] + (literal ? " --literal" : ""));
            const auto want = literal ? expected_text(f, path) : expected_text(f, path, {"--robust"});
            ASSERT_GE(want.size(), 40u) << "the recording decodes";
            const std::vector<std::string> args =
                literal ? std::vector<std::string>{"--literal", path} : std::vector<std::string>{path};
            const auto r = run_program("alldec", args);
            EXPECT_EQ(r.out, want);
            EXPECT_EQ(r.err, kHeader48k);   // the parameter lines once
            EXPECT_EQ(r.status, 0);
            // The same bytes again, and from standard input.
            EXPECT_EQ(run_program("alldec", args).out, r.out);
            auto from_stdin = args;
            from_stdin.pop_back();
            EXPECT_EQ(run_program("alldec", from_stdin, path).out, r.out);
        }
    }
}

// Two formats one after the other: the lines follow the stream, whatever
// the order of the decoders.
TEST(AlldecEndToEnd, MixedRecordingInStreamOrder) {
    const auto tone = recording_of(kFormats[0], 10);
    const auto subf = recording_of(kFormats[5], 11);
    const auto dual = recording_of(kFormats[3], 12);
    const auto bp = recording_of(kFormats[1], 13);
    struct {
        std::string path;
        std::string out;
    } cases[] = {
        {joined("subf_tone.wav", subf, tone), expected_text(kFormats[5], subf) + expected_text(kFormats[0], tone)},
        {joined("tone_subf.wav", tone, subf), expected_text(kFormats[0], tone) + expected_text(kFormats[5], subf)},
        {joined("dual_bp.wav", dual, bp), expected_text(kFormats[3], dual) + expected_text(kFormats[1], bp)},
        // A twin-header line is written only when the next begins or the
        // frames stop; it still comes before the tone fixes behind it.
        {joined("tdtd.wav", joined("tdt.wav", joined("td.wav", tone, dual), tone), dual),
         expected_text(kFormats[0], tone) + expected_text(kFormats[3], dual) + expected_text(kFormats[0], tone) +
             expected_text(kFormats[3], dual)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = run_program("alldec", {"--literal", c.path});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(run_program("alldec", {"--literal", c.path}).out, r.out);
    }
}

TEST(AlldecEndToEnd, NoiseAlonePrintsNothing) {
    for (int bits : {16, 8}) {
        tx::WavOptions wav;
        wav.bits = bits;
        wav.noise = 0.3;
        wav.seed = 7;
        const auto path = write_temp("noise" + std::to_string(bits) + ".wav", tx::encode_wav(wav, tx::silence(48000, 20.0)));
        const auto r = run_program("alldec", {path});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, header_lines(48000, bits, 1, "20.00"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(run_program("alldec", {"--json", path}).out, "");
    }
}

// --json: the decoders' own objects, one per line, in the same order (their
// stream_s too, so each decoder is run on the whole recording).
TEST(AlldecEndToEnd, JsonObjectsOfTheRightDecoder) {
    const auto tone = recording_of(kFormats[0], 20);
    const auto bp = recording_of(kFormats[1], 21);
    const auto dual2 = recording_of(kFormats[4], 22);
    const auto subf = recording_of(kFormats[5], 23);
    const auto path = joined("four.wav", joined("three.wav", joined("two.wav", tone, bp), dual2), subf);
    const auto want = run_program("tonedec", {"--json", path}).out + run_program("bpdec", {"--json", path}).out +
                      run_program("dualdec", {"-2", "--json", path}).out + run_program("subfdec", {"--json", path}).out;
    const auto r = run_program("alldec", {"--literal", "--json", path});
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, kHeader48k);
    const JsonLines lines = parse_json_lines(r.out);
    ASSERT_TRUE(lines.ok) << lines.error;
    ASSERT_FALSE(lines.objects.empty());
    EXPECT_EQ(lines.objects.front()["decoder"].text, "tonedec");
    EXPECT_EQ(lines.objects.back()["decoder"].text, "subfdec");
    int dual_objects = 0;
    for (const auto& o : lines.objects) {
        if (o["decoder"].text != "dualdec") continue;
        ++dual_objects;
        EXPECT_EQ(o["reading"].number, 2);
    }
    EXPECT_GT(dual_objects, 0);
}

// -r: every decoder's raw lines, tagged, in stream order.
TEST(AlldecEndToEnd, RawLinesOfEveryDecoder) {
    const auto bp = recording_of(kFormats[1], 30);
    const auto dual = recording_of(kFormats[3], 31);
    const auto path = joined("bp_dual.wav", bp, dual);
    const auto want = tagged("bpdec", run_program("bpdec", {"-r", path}).out) +
                      tagged("dualdec", run_program("dualdec", {"-r", path}).out);
    ASSERT_NE(want.find("[dualdec] 049DCE "), std::string::npos);
    EXPECT_EQ(run_program("alldec", {"--literal", "-r", path}).out, want);
}

// -i and -s reach the decoders' default receivers: an inverted twin-header
// recording, and a 44.1 kHz subframe recording timed as 48 kHz.
TEST(AlldecEndToEnd, InvertAndSpeedupReachTheDecoders) {
    const auto inverted = txgen("inverted.wav", {"dual", "--frames", "10", "--invert"});
    const auto slow = txgen("slow.wav", {"subf", "--rate", "44100"});
    EXPECT_EQ(run_program("alldec", {"--literal", "-i", inverted}).out, expected_text(kFormats[3], inverted, {"-i"}));
    const auto want = expected_text(kFormats[5], slow, {"-s"});
    ASSERT_FALSE(want.empty());
    const auto r = run_program("alldec", {"--literal", "-s", slow});
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, header_lines(44100, 16, 1, "18.38"));
}

// What alldec runs is each program's own decoding loop: for every option
// set and every recording of the project's transmitter, the lines alldec
// gives for a decoder are exactly those of that decoder's program with the
// same options (dualdec with --auto; --robust unless alldec has --literal),
// formats that are not its own included.
// The options of one program for alldec's option set.
std::vector<std::string> program_options(const std::string& decoder, const std::vector<std::string>& alldec) {
    std::vector<std::string> args;
    bool literal = false;
    for (const auto& a : alldec) {
        if (a == "--literal") {
            literal = true;
            continue;
        }
        // dualdec has no -s or -v (alldec's leave it alone).
        if ((a == "-s" || a == "-v") && decoder == "dualdec") continue;
        args.push_back(a);
    }
    if (!literal) args.insert(args.begin(), "--robust");
    if (decoder == "dualdec") args.insert(args.begin(), "--auto");
    return args;
}

// alldec's lines of one decoder: text lines tagged "[decoder] ", JSON
// objects with its "decoder" field.
std::string lines_of(const std::string& decoder, const std::string& out, bool json) {
    std::istringstream in(out);
    std::string line, result;
    const std::string mark = json ? "{\"decoder\":\"" + decoder + "\"" : "[" + decoder + "] ";
    while (std::getline(in, line))
        if (line.compare(0, mark.size(), mark) == 0) result += line + "\n";
    return result;
}

// The recordings of the comparison, each made when its case runs.
std::string drift_recording(int k) {
    const auto format = [](int i) { return recording_of(kFormats[i], 40 + i); };
    // Digital silence behind the last frame, to the end of the recording.
    const auto quiet = [] { return write_temp("quiet.wav", tx::encode_wav(tx::WavOptions(), tx::silence(48000, 2.0))); };
    switch (k) {
    case 0:
        return joined("all.wav",
                      joined("a5.wav",
                             joined("a4.wav", joined("a3.wav", joined("a2.wav", format(0), format(1)), format(2)),
                                    format(3)),
                             format(4)),
                      format(5));
    case 1: return joined("bp-quiet.wav", joined("dual-bp.wav", format(3), format(2)), quiet());
    case 2: return joined("dual-quiet.wav", joined("dual-dual.wav", format(4), format(3)), quiet());
    // The receiver goes on after the last frame: the lines that wait for
    // more signal (tests/common/field_recordings.h).
    case 3: return write_temp("bp-silent-end.wav", bp_bursts(4) + digital_silence(2));
    case 4: return write_temp("bp-noise-end.wav", bp_bursts(3) + noise(2));
    case 5: return write_temp("dual-noise-end.wav", dual_frames() + noise(2) + digital_silence(2));
    case 6: return joined("dual-twice.wav", write_temp("dual-silent.wav", dual_frames() + digital_silence(1.5)), format(4));
    // Noisy, inverted by the link, at 44.1 kHz, 8-bit stereo.
    case 7:
        return joined("noisy.wav", txgen("noisy-bp.wav", {"bp", "--frames", "3", "--noise", "0.12", "--seed", "3"}),
                      txgen("noisy-dual.wav", {"dual", "--frames", "6", "--noise", "0.15", "--seed", "4"}));
    case 8:
        return joined("inverted.wav", txgen("inv-bp.wav", {"bp", "--frames", "3", "--radio", "--fm-deviation", "-3500"}),
                      txgen("inv-subf.wav", {"subf", "--radio", "--fm-deviation", "-3500"}));
    case 9:
        return joined("slow.wav", txgen("slow-bp.wav", {"bp", "--frames", "3", "--rate", "44100", "--bit-rate", "4410"}),
                      txgen("slow-subf.wav", {"subf", "--rate", "44100"}));
    default:
        return joined("stereo.wav", txgen("st-tone.wav", {"tone", "--bits", "8", "--channels", "2"}),
                      txgen("st-dual.wav", {"dual", "--reading", "2", "--frames", "6", "--bits", "8", "--channels", "2"}));
    }
}
constexpr int kDriftRecordings = 11;

class AlldecDecoders : public ::testing::TestWithParam<int> {};

TEST_P(AlldecDecoders, EveryDecoderGivesItsProgramsLinesForEveryOptionSet) {
    const std::string path = drift_recording(GetParam());
    const std::vector<std::vector<std::string>> option_sets = {
        {"--literal"}, {"--literal", "-r"}, {"--literal", "--json"}, {"--literal", "-r", "--json"},
        {"--literal", "-i"}, {"--literal", "-s"}, {"--literal", "-i", "--json"}, {"--literal", "-v", "--json"},
        {}, {"--json"}, {"-r"}, {"-s"}, {"-v"}, {"--robust", "-i"},
    };
    const std::vector<std::string> decoders = decoder_names();
    int decoded = 0;   // lines of any decoder, over the option sets
    for (const auto& options : option_sets) {
        std::string trace = path;
        for (const auto& o : options) trace += " " + o;
        SCOPED_TRACE(trace);
        const bool json = std::find(options.begin(), options.end(), "--json") != options.end();
        auto args = options;
        args.push_back(path);
        const auto all = run_program("alldec", args);
        ASSERT_EQ(all.status, 0) << all.err;
        std::string every;
        for (const std::string& decoder : decoders) {
            auto program_args = program_options(decoder, options);
            program_args.push_back(path);
            const auto own = run_program(decoder, program_args);
            ASSERT_EQ(own.status, 0) << decoder << ": " << own.err;
            const std::string want = json ? own.out : tagged(decoder, own.out);
            EXPECT_EQ(lines_of(decoder, all.out, json), want) << decoder;
            decoded += static_cast<int>(std::count(want.begin(), want.end(), '\n'));
            every += want;
        }
        // Nothing else: alldec's output is the decoders' lines.
        EXPECT_EQ(all.out.size(), every.size());
    }
    EXPECT_GT(decoded, 10) << path << " decodes";
}

INSTANTIATE_TEST_SUITE_P(Recordings, AlldecDecoders, ::testing::Range(0, kDriftRecordings));

// The robust receivers are alldec's default (--robust says so again): a
// recording of each format through the simulated radio link (weak,
// detuned, the transmitter's clock off) gives the right program's robust
// lines, tagged, and nothing from the others.
TEST(AlldecEndToEnd, RobustGivesTheRightProgramsRobustLines) {
    const std::vector<std::string> link = {"--cn0", "53", "--carrier-offset", "1500", "--clock-ppm", "2000",
                                           "--seed", "5"};
    const struct {
        const Format& format;
        std::vector<std::string> more;   // txgen options beyond the format's
    } cases[] = {
        {kFormats[0], {"--fixes", "5"}},
        {kFormats[1], {}},
        {kFormats[2], {}},
        {kFormats[3], {"--fm-deviation", "-3500"}},   // inverted by the link
        {kFormats[4], {}},
        {kFormats[5], {"--frames", "36", "--rate", "44100"}},
    };
    int index = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.decoder + std::string(" ") + c.format.txgen_args[0]);
        auto args = c.format.txgen_args;
        args.insert(args.end(), c.more.begin(), c.more.end());
        args.insert(args.end(), link.begin(), link.end());
        const auto path = txgen("link" + std::to_string(index++) + ".wav", args);
        const auto want = expected_text(c.format, path, {"--robust"});
        ASSERT_GE(std::count(want.begin(), want.end(), '\n'), 2) << "the robust receiver decodes the link";
        const auto r = run_program("alldec", {path});
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(run_program("alldec", {"--robust", path}).out, want);
        // JSON: the program's own objects, each with its signal quality.
        auto json_args = c.format.decoder_args;
        json_args.insert(json_args.end(), {"--robust", "--json", path});
        const auto own = run_program(c.format.decoder, json_args);
        const auto j = run_program("alldec", {"--json", path});
        EXPECT_EQ(j.out, own.out);
        const JsonLines lines = parse_json_lines(j.out);
        ASSERT_TRUE(lines.ok) << lines.error;
        ASSERT_FALSE(lines.objects.empty());
        for (const auto& o : lines.objects) EXPECT_GT(o["snr_db"].number, 0.0) << j.out;
    }
}

// Inverted audio (the receiver's discriminator the other way round) needs no
// -i: every decoder's robust receiver takes either polarity, so alldec's
// default gives each format's lines, as the program's robust receiver does
// without -i, where the default receiver of subfdec gives none.
TEST(AlldecEndToEnd, InvertedAudioDecodesWithoutInvert) {
    int index = 70;
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.decoder + std::string(" ") + f.txgen_args[0]);
        auto args = f.txgen_args;
        args.insert(args.end(), {"--radio", "--fm-deviation", "-3500", "--cn0", "60", "--seed", "8"});
        const auto path = txgen("inv" + std::to_string(index++) + ".wav", args);
        const auto want = expected_text(f, path, {"--robust"});
        EXPECT_GE(std::count(want.begin(), want.end(), '\n'), 2) << "the robust receiver decodes the inverted audio";
        EXPECT_EQ(run_program("alldec", {path}).out, want);
    }
    const auto subf = txgen("inv-subf.wav", {"subf", "--radio", "--fm-deviation", "-3500"});
    EXPECT_EQ(run_program("alldec", {"--literal", subf}).out, "");
    EXPECT_NE(run_program("alldec", {subf}).out.find("[subfdec] "), std::string::npos);
}

// -v reaches subfdec: its identifier, heading and velocities, in text and
// JSON, as subfdec -v prints them (robust by default, literal on request).
TEST(AlldecEndToEnd, VerboseReachesSubfdec) {
    const auto path = recording_of(kFormats[5], 80);
    for (const bool literal : {false, true}) {
        SCOPED_TRACE(literal ? "--literal" : "robust");
        std::vector<std::string> own = {"-v"};
        if (!literal) own.push_back("--robust");
        std::vector<std::string> all = {"-v"};
        if (literal) all.push_back("--literal");
        const auto want = expected_text(kFormats[5], path, own);
        EXPECT_NE(want.find(" dir: "), std::string::npos) << want;
        EXPECT_NE(want.find("(ID:"), std::string::npos) << want;
        auto args = all;
        args.push_back(path);
        EXPECT_EQ(run_program("alldec", args).out, want);
        own.insert(own.end(), {"--json", path});
        args.insert(args.begin(), "--json");
        const auto json = run_program("alldec", args).out;
        EXPECT_EQ(json, run_program("subfdec", own).out);
        const JsonLines lines = parse_json_lines(json);
        ASSERT_TRUE(lines.ok) << lines.error;
        ASSERT_FALSE(lines.objects.empty());
        EXPECT_NE(json.find("\"id\""), std::string::npos) << json;
    }
}

// --only: the decoders named and no others; each of them gives the lines it
// gives among all of them.  A name that is no decoder is refused.
TEST(AlldecEndToEnd, OnlyTheChosenDecoders) {
    const auto path = joined("only.wav", joined("only2.wav", recording_of(kFormats[0], 81), recording_of(kFormats[3], 82)),
                             recording_of(kFormats[5], 83));
    const std::string every = run_program("alldec", {path}).out;
    auto lines_tagged = [&](std::vector<std::string> decoders) {
        std::istringstream in(every);
        std::string line, result;
        while (std::getline(in, line))
            for (const auto& d : decoders)
                if (line.rfind("[" + d + "] ", 0) == 0) result += line + "\n";
        return result;
    };
    const struct {
        const char* list;
        std::vector<std::string> decoders;
    } cases[] = {
        {"subfdec,dualdec", {"subfdec", "dualdec"}},
        {"tonedec", {"tonedec"}},
        {"bpdec,bpdec16", {"bpdec", "bpdec16"}},
        {"dualdec,dualdec,subfdec", {"dualdec", "subfdec"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const auto r = run_program("alldec", {"--only", c.list, path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, lines_tagged(c.decoders));
        EXPECT_EQ(r.err, kHeader48k);
    }
    EXPECT_NE(lines_tagged({"subfdec", "dualdec"}), "");
    for (const char* bad : {"subfdec,nosuch", "", "tonedec,"}) {
        SCOPED_TRACE(bad);
        const auto r = run_program("alldec", {"--only", bad, path});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        const std::string name = std::string(bad) == "subfdec,nosuch" ? "nosuch" : "";
        EXPECT_EQ(r.err, kHeader48k + "alldec: --only: no decoder is called \"" + name +
                             "\"; the decoders are tonedec, bpdec, bpdec16, dualdec, subfdec\n");
    }
    const auto missing = run_program("alldec", {path, "--only"});
    EXPECT_EQ(missing.status, 0) << "behind the file name an option is no option";
    const auto no_value = run_program("alldec", {"--only"});
    EXPECT_EQ(no_value.status, 255);
    EXPECT_EQ(no_value.err, "alldec: --only needs a value (LIST)\n");
}

// Each decoder's explanation of a sample rate too low for its format
// reaches alldec's standard error once, tagged with the decoder, after the
// parameter lines; a decoder that cannot run at all is left out.
TEST(AlldecEndToEnd, DecodersExplainLowRatesOnceEach) {
    const std::string tail =
        " samples per second are too few to decode this format; record or resample at 48000, e.g. sox IN.wav "
        "-r 48000 OUT.wav\n";
    const struct {
        int rate;
        std::string err;
    } cases[] = {
        // tonedec below 11025 (its default receiver: below 31500, see the
        // last case), bpdec and bpdec16 below 21000, dualdec below
        // 3600, subfdec below 5500 (each while a symbol still has more than
        // its floor of samples: 2 for tonedec, 1 for the others).
        {8000, "alldec: tonedec: warning: 8000" + tail + "alldec: bpdec: warning: 8000" + tail +
                   "alldec: bpdec16: warning: 8000" + tail},
        {5000, "alldec: tonedec: warning: 5000" + tail + "alldec: bpdec: warning: 5000" + tail +
                   "alldec: bpdec16: warning: 5000" + tail + "alldec: subfdec: warning: 5000" + tail},
        {3000, "alldec: tonedec left out: it needs at least 4800 samples per second\n"
               "alldec: dualdec: warning: 3000" + tail + "alldec: subfdec: warning: 3000" + tail},
        // tonedec's default receiver warns below 31500 and names --robust,
        // alldec's default, from 11025 up.
        {22050, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        tx::WavOptions wav;
        wav.sample_rate = c.rate;
        const auto path = write_temp("rate.wav", tx::encode_wav(wav, tx::silence(c.rate, 0.5)));
        char spb[32];
        std::snprintf(spb, sizeof spb, "%.2f", c.rate / 2400.0);
        const auto literal = run_program("alldec", {"--literal", path});
        const std::string tonedec_default =
            c.rate == 22050 ? "alldec: tonedec: warning: 22050" + tail +
                                  "alldec: tonedec: --robust decodes this format at 22050 samples per second\n"
                            : "";
        EXPECT_EQ(literal.err, header_lines(c.rate, 16, 1, spb) + c.err + tonedec_default);
        EXPECT_EQ(literal.status, 0);
        // The robust receivers add theirs below two samples a symbol.
        const auto robust = run_program("alldec", {"--robust", path});
        const std::string left_out =
            c.rate < 4800 ? "alldec: tonedec left out: it needs at least 4800 samples per second\n" : "";
        EXPECT_EQ(robust.err, header_lines(c.rate, 16, 1, spb) + left_out + low_rate_warning("alldec", c.rate));
        EXPECT_EQ(robust.status, 0);
    }
}

TEST(AlldecEndToEnd, UsageErrorsAndLowRates) {
    const auto help = run_program("alldec", {"-h"});
    EXPECT_EQ(help.out, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err.substr(0, 26), "alldec [options] audio.wav");

    const auto missing = run_program("alldec", {"/nonexistent.wav"});
    EXPECT_EQ(missing.err, "/nonexistent.wav konnte nicht geoeffnet werden\n"
                           "alldec: cannot open /nonexistent.wav: No such file or directory\n");
    EXPECT_EQ(missing.status, 255);
    const auto junk = run_program("alldec", {write_temp("junk.wav", {'n', 'o', ' ', 'w', 'a', 'v'})});
    EXPECT_EQ(junk.out, "");
    EXPECT_EQ(junk.status, 255);

    // Below 4800 samples per second the tone detector cannot work: tonedec
    // is left out, the others still run (those whose robust receivers get
    // fewer than two samples a symbol say so and decode nothing).
    tx::WavOptions wav;
    wav.sample_rate = 4000;
    const auto low = run_program("alldec", {write_temp("low.wav", tx::encode_wav(wav, tx::silence(4000, 1.0)))});
    EXPECT_EQ(low.out, "");
    EXPECT_EQ(low.err, header_lines(4000, 16, 1, "1.67") +
                           "alldec: tonedec left out: it needs at least 4800 samples per second\n"
                           "alldec: bpdec: warning: the robust receiver needs at least 19200 samples per second "
                           "for this format; 4000 decode nothing with it\n"
                           "alldec: bpdec16: warning: the robust receiver needs at least 19200 samples per second "
                           "for this format; 4000 decode nothing with it\n"
                           "alldec: dualdec: warning: the robust receiver needs at least 4800 samples per second "
                           "for this format; 4000 decode nothing with it\n"
                           "alldec: subfdec: warning: 4000 samples per second are too few to decode this format; "
                           "record or resample at 48000, e.g. sox IN.wav -r 48000 OUT.wav\n"
                           "alldec: subfdec: warning: the robust receiver needs at least 5000 samples per second "
                           "for this format; 4000 decode nothing with it\n");
    EXPECT_EQ(low.status, 0);
}

// Broken and absurd streams: the parameter lines once, the refusals of the
// other programs, and no crash, whatever the decoders make of the bytes;
// the same bytes on every run.
TEST(AlldecEndToEnd, HostileStreams) {
    std::mt19937 rng(11);
    auto stream = [&](const tx::WavOptions& wav, size_t body) {
        auto bytes = tx::wav_header(wav, static_cast<uint32_t>(body));
        for (size_t i = 0; i < body; ++i) bytes.push_back(static_cast<uint8_t>(rng()));
        return bytes;
    };
    const std::string left_out = "alldec: tonedec left out: it needs at least 4800 samples per second\n";
    tx::WavOptions eight, three, one_hz, wide, huge, none, odd;
    eight.bits = 8;
    three.channels = 3;
    three.sample_rate = 8000;
    one_hz.sample_rate = 1;
    wide.bits = 24;
    huge.sample_rate = 2147483647;
    none.channels = 0;
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
        std::string err;
    } cases[] = {
        {"random 8-bit", stream(eight, 200000), 0, header_lines(48000, 8, 1, "20.00")},
        {"random 3 channels", stream(three, 300001), 0, header_lines(8000, 16, 3, "3.33") + low_rate_warning("alldec", 8000)},
        {"1 Hz", stream(one_hz, 5000), 0, header_lines(1, 16, 1, "0.00") + left_out + low_rate_warning("alldec", 1)},
        {"highest rate", stream(huge, 100000), 0, header_lines(2147483647, 16, 1, "894784.88")},
        {"cut inside a sample", stream(odd, 99999), 0, header_lines(48000, 16, 1, "20.00")},
        {"no samples", stream(odd, 0), 0, header_lines(48000, 16, 1, "20.00")},
        {"24-bit", stream(wide, 3000), 255,
         "sample_rate: 48000\nbits       : 24\nchannels   : 1\nalldec: 24-bit samples are not supported, only 8 "
         "and 16 bits; convert to 16 bits, e.g. sox IN.wav -b 16 OUT.wav\n"},
        {"no channels", stream(none, 3000), 255,
         "sample_rate: 48000\nbits       : 16\nchannels   : 0\nalldec: the WAV header declares no channels\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write_temp("hostile.wav", c.bytes);
        const auto r = run_program("alldec", {path});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(run_program("alldec", {}, path).out, r.out);
    }
}

}  // namespace
