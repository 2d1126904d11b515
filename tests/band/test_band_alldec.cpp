// alldec on a wide band of complex samples from the test transmitter: every
// transmitter's lines, each tagged with its frequency within 1 kHz, and
// nothing else; a transmitter that starts late, one that stops; noise alone;
// the same bytes on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/json_parse.h"
#include "tests/common/run_program.h"

namespace {

struct Transmitter {
    const char* decoder;                 // the program made for its format
    std::vector<std::string> decoder_args;
    double offset_hz;
    std::string tx_text;                    // txgen band's --tx CARRIER
    std::vector<std::string> source;     // txgen's format and its options
};

// One of each zero-crossing format and tonedec's; bpdec's and dualdec's
// 25 kHz apart.
const std::vector<Transmitter>& four() {
    static const std::vector<Transmitter> t = {
        {"tonedec", {}, -300000, "-300000:0", {"tone", "--fixes", "6"}},
        {"bpdec", {}, 150000, "150000:-3", {"bp", "--frames", "6"}},
        {"dualdec", {"-1"}, 175000, "175000:-6:1.5", {"dual", "--frames", "12"}},
        {"subfdec", {}, -520000, "-520000:-2:0.5,drift=40", {"subf", "--frames", "24"}},
    };
    return t;
}

std::string render_band(const std::string& name, const std::vector<Transmitter>& txs, std::vector<std::string> options) {
    const std::string path = test_dir() + "/" + name;
    std::vector<std::string> args = {"band", "--cn0", "72", "--dc", "0.02,-0.015", "--iq-gain", "0.5",
                                     "--iq-phase", "2", "--spur", "333000:6", "-o", path};
    args.insert(args.end(), options.begin(), options.end());
    for (const Transmitter& t : txs) {
        args.push_back("--tx");
        args.push_back(t.tx_text);
        args.insert(args.end(), t.source.begin(), t.source.end());
    }
    const ProgramResult r = run_program("txgen", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// What a transmitter's own program prints on its clean recording, each line
// as alldec tags it with the decoder.
std::vector<std::string> expected_lines(const Transmitter& t, int index) {
    std::vector<std::string> args = t.source;
    const std::string wav = test_dir() + "/clean" + std::to_string(index) + ".wav";
    args.insert(args.end(), {"-o", wav});
    EXPECT_EQ(run_program("txgen", args).status, 0);
    std::vector<std::string> dargs = t.decoder_args;
    dargs.insert(dargs.end(), {"--robust", wav});
    const ProgramResult r = run_program(t.decoder, dargs);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back("[" + std::string(t.decoder) + "] " + line);
    EXPECT_FALSE(lines.empty()) << t.decoder;
    return lines;
}

// alldec's text lines by transmitter: each line's tag read as a frequency
// and matched to the nearest transmitter, which must be within 1 kHz.
std::map<int, std::vector<std::string>> lines_by_transmitter(const std::string& out, const std::vector<Transmitter>& txs,
                                                             double center = 0) {
    std::map<int, std::vector<std::string>> by;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const size_t close = line.find("] ");
        EXPECT_EQ(line[0], '[') << line;
        if (line[0] != '[' || close == std::string::npos) continue;
        const std::string tag = line.substr(1, close - 1);
        const double f = center > 0 ? std::atof(tag.c_str()) * 1e6 - center : std::atof(tag.c_str()) * 1e3;
        EXPECT_NE(tag.find(center > 0 ? " MHz" : " kHz"), std::string::npos) << line;
        int best = 0;
        for (int k = 1; k < static_cast<int>(txs.size()); ++k)
            if (std::fabs(f - txs[static_cast<size_t>(k)].offset_hz) < std::fabs(f - txs[static_cast<size_t>(best)].offset_hz)) best = k;
        EXPECT_LE(std::fabs(f - txs[static_cast<size_t>(best)].offset_hz), 1000.0) << line;
        by[best].push_back(line.substr(close + 2));
    }
    return by;
}

TEST(BandAlldec, EveryTransmitterGivesItsLinesTaggedWithItsFrequencyAndNothingElse) {
    const std::string band = render_band("four.cu8", four(), {});
    const ProgramResult r = run_program("alldec", {"--iq", "cu8", "2048000", band});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto by = lines_by_transmitter(r.out, four());
    for (size_t k = 0; k < four().size(); ++k) {
        SCOPED_TRACE(four()[k].decoder);
        const auto found = by.find(static_cast<int>(k));
        ASSERT_NE(found, by.end()) << r.out;
        EXPECT_EQ(found->second, expected_lines(four()[k], static_cast<int>(k)));
    }
    EXPECT_EQ(by.size(), four().size());
    // In JSON: as many objects, each with its transmitter's frequency, in
    // the order of where in the band their frames ended.
    const JsonLines json = parse_json_lines(run_program("alldec", {"--iq", "cu8", "2048000", "--json", band}).out);
    ASSERT_TRUE(json.ok) << json.error;
    size_t lines = 0;
    for (const auto& t : by) lines += t.second.size();
    EXPECT_EQ(json.objects.size(), lines);
    double last = -1;
    for (const JsonValue& o : json.objects) {
        double nearest = 1e9;
        for (const Transmitter& t : four()) nearest = std::min(nearest, std::fabs(o["freq_hz"].number - t.offset_hz));
        EXPECT_LE(nearest, 1000.0);
        EXPECT_GE(o["stream_s"].number, last);
        last = o["stream_s"].number;
    }
    // The same bytes on every run, and from a pipe in blocks of its own.
    EXPECT_EQ(run_program("alldec", {"--iq", "cu8", "2048000", band}).out, r.out);
    EXPECT_EQ(run_program("alldec", {"--iq", "cu8", "2048000"}, band).out, r.out);
}

TEST(BandAlldec, AbsoluteFrequenciesInTextAndJson) {
    // In 16-bit samples at 2.4 MS/s, for a change.
    const std::vector<Transmitter> one = {four()[3]};
    const std::string band = render_band("one.cs16", one, {"--seconds", "8", "--format", "cs16", "--rate", "2400000"});
    const std::vector<std::string> expected = expected_lines(one[0], 9);
    const ProgramResult text = run_program("alldec", {"--iq", "cs16", "2400000", "--center", "403000000", band});
    EXPECT_EQ(text.status, 0) << text.err;
    const auto by = lines_by_transmitter(text.out, one, 403000000.0);
    ASSERT_EQ(by.size(), 1u) << text.out;
    EXPECT_EQ(by.at(0), expected);
    const ProgramResult json = run_program("alldec", {"--iq", "cs16", "2400000", "--center", "403000000", "--json", band});
    EXPECT_EQ(json.status, 0) << json.err;
    const JsonLines objects = parse_json_lines(json.out);
    ASSERT_TRUE(objects.ok) << objects.error;
    EXPECT_EQ(objects.objects.size(), expected.size());
    for (const JsonValue& o : objects.objects) {
        ASSERT_TRUE(o.has("freq_hz"));
        EXPECT_EQ(o.order.front(), "freq_hz");
        EXPECT_NEAR(o["freq_hz"].number, 403000000.0 - 520000, 1000.0);
        EXPECT_EQ(o["decoder"].text, "subfdec");
    }
}

TEST(BandAlldec, ALateTransmitterIsPickedUpAndOneThatStopsIsClosed) {
    // One at 150 kHz from 4 s on, one at -260 kHz that stops at 4 s; the
    // channel of the second is closed two seconds later.
    std::vector<Transmitter> txs = {four()[1], four()[0]};
    txs[0].offset_hz = 150000;
    txs[0].tx_text = "150000:0:4";
    txs[1].offset_hz = -260000;
    txs[1].tx_text = "-260000:0:0:4";
    const std::string band = render_band("late.cu8", txs, {"--seconds", "9"});
    const ProgramResult r = run_program("alldec", {"--iq", "cu8", "2048000", "--close-after", "2", band});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto by = lines_by_transmitter(r.out, txs);
    ASSERT_EQ(by.size(), 2u) << r.out;
    EXPECT_EQ(by.at(0), expected_lines(txs[0], 0));
    EXPECT_FALSE(by.at(1).empty());
    // The explanation lines: each channel opened, and the one whose carrier
    // stopped at 4 s closed between 6 and 6.5 s.
    EXPECT_NE(r.err.find("alldec: +150.0 kHz: channel opened"), std::string::npos) << r.err;
    const std::string closing = "alldec: -260.0 kHz: channel closed at ";
    const size_t closed = r.err.find(closing);
    ASSERT_NE(closed, std::string::npos) << r.err;
    const double at = std::atof(r.err.c_str() + closed + closing.size());
    EXPECT_GE(at, 6.0);
    EXPECT_LT(at, 6.5);
}

TEST(BandAlldec, ALateBiphaseTransmitterIsTaggedWithinAKilohertzFromItsFirstLine) {
    // A bi-phase burst's spectrum is uneven: the channel's centre, found from
    // the spectrum, is still settling when the first frame ends, while the
    // receiver's carrier has locked.
    std::vector<Transmitter> txs = {four()[1], four()[0]};
    txs[0].offset_hz = -150000;
    txs[0].tx_text = "-150000:-3:2";
    const std::string band = render_band("late-bp.cu8", txs, {});
    const ProgramResult r = run_program("alldec", {"-q", "--iq", "cu8", "2048000", band});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto by = lines_by_transmitter(r.out, txs);
    ASSERT_EQ(by.size(), 2u) << r.out;
    EXPECT_EQ(by.at(0), expected_lines(txs[0], 0));
}

TEST(BandAlldec, NoiseSpursAndTheDcSpikePrintNothing) {
    const std::string band = render_band("noise.cu8", {}, {"--seconds", "6"});
    const ProgramResult r = run_program("alldec", {"--iq", "cu8", "2048000", band});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find_first_not_of('\n'), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("channel opened"), std::string::npos) << r.err;
}

TEST(BandAlldec, RefusesChannelCountsAndTimesItCannotUse) {
    const std::string band = render_band("short.cu8", {}, {"--seconds", "0.1"});
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--max-channels", "0"}, "alldec: --max-channels takes 1 to 64 channels\n"},
        {{"--max-channels", "65"}, "alldec: --max-channels takes 1 to 64 channels\n"},
        {{"--close-after", "-1"}, "alldec: --close-after takes seconds, 0 or more\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--iq", "cu8", "2048000"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(band);
        const ProgramResult r = run_program("alldec", args);
        EXPECT_EQ(r.status, 255) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
