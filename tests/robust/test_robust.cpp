// The opt-in receiver (--robust) of bpdec, bpdec16, dualdec and subfdec end
// to end: transmissions of the test transmitter through its simulated FM
// link (noise, a detuned carrier, clock errors, either polarity, several
// sample rates), decoded by the built programs.  The expected lines are
// written from the transmitter's frame values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/common/json_parse.h"
#include "tests/common/run_program.h"
#include "tools/bp_tx.h"
#include "tools/dual_tx.h"
#include "tools/subf_tx.h"
#include "tools/tx.h"

namespace {

// ---- expected lines from the transmitter's values ---------------------------

// txgen bp: frame n carries GPS week 2315, Wednesday 12:00:00 + n s,
// 48.1375 + 0.0002 n N, 11.575 + 0.0003 n E, 520 + 4.25 n m.  Week 2315
// began on Sunday 2024-05-19.
std::string bp_lines(int frames) {
    std::string s;
    for (int n = 0; n < frames; ++n) {
        const double units = 11930464.0;
        const double lat = std::llround((48.1375 + 0.0002 * n) * units) / units;
        const double lon = std::llround((11.575 + 0.0003 * n) * units) / units;
        const double h = std::llround((520.0 + 4.25 * n) * 1000.0) / 1000.0;
        char line[160];
        std::snprintf(line, sizeof line, " (W 2315) Mi 2024-05-22 (12:%02d:%02d)  lat: %.6f  lon: %.6f  h: %.2f \n",
                      n / 60, n % 60, lat, lon, h);
        s += line;
    }
    return s + "\n";   // the final newline
}

// txgen dual (reading 1): counter frames 2, 3, ... at 12:34:56.5 + 1 s each,
// position frames 48.1234 N 11.5678 E, 512.34 m, 2024-05-17 between them.  A
// line is an even counter, the position, the odd counter and its time.
std::string dual_lines(int frames) {
    std::string s;
    for (int pair = 0; 4 * pair + 3 < frames; ++pair) {
        const int even = 2 + 2 * pair;
        const long ms = (12 * 3600 + 34 * 60) * 1000L + 56500 + 1000L * (2 * pair + 1);   // the odd counter's time
        char line[200];
        std::snprintf(line, sizeof line, "\n[%d]   %.6f  %.6f  %.2f    2024-05-17   [%d]   %02ld:%02ld:%06.3f   ", even,
                      std::lround(48.1234 * 1e7) / 1e7, std::lround(11.5678 * 1e7) / 1e7, 512.34, even + 1,
                      ms / 3600000, ms / 60000 % 60, (ms % 60000) / 1000.0);
        s += line;
    }
    return s + "\n";
}

// txgen subf: frame k carries the subframe types 2k and 2k + 1 (mod 9),
// counter first + k (mod 256), 12:34:56 + 0.224 k s, 1234.56 + k m; every
// field keeps the value of the last frame that carried it, and a date (type
// 8) prints once a counter has arrived.
std::string subf_lines(int frames, int first = 1) {
    int counter = 0, counted = 0;
    double seconds = 0, lat = 0, lon = 0, h = 0;
    std::string s;
    for (int k = 0; k < frames; ++k) {
        const long long ms = 45296000LL + std::llround(k * 560.0 / 2500.0 * 1000.0);
        for (int type : {(2 * k) % 9, (2 * k + 1) % 9}) {
            if (type == 0) counter = (first + k) % 256, counted = 1;
            if (type == 1) seconds = static_cast<float>((ms % 60000) / 1000.0);
            if (type == 2) lat = std::lround(48.1234567 * 1e7) / 1e7;
            if (type == 3) lon = std::lround(11.5678901 * 1e7) / 1e7;
            if (type == 4) h = std::lround((1234.56 + k) * 100.0) / 100.0;
            if (type != 8 || !counted) continue;
            char line[160];
            std::snprintf(line, sizeof line, "[%3d] 2024-05-17 %02lld:%02lld:%04.1f  lat: %.7f  lon: %.7f  h: %.2f  \n",
                          counter, ms / 3600000, ms / 60000 % 60, seconds, lat, lon, h);
            s += line;
        }
    }
    return s;
}

// ---- programs and recordings ------------------------------------------------

struct Program {
    const char* name;
    std::vector<std::string> tx;     // txgen format and frame count
    std::vector<std::string> args;   // decoder options besides --robust
    std::string lines;               // the text output of the clean frames
    double symbol_rate;              // for the samples/bit line
    double carson;                   // IF bandwidth by Carson's rule, Hz
    int robust_min_rate;             // two samples per symbol (bpdec: per half symbol)
};

const Program kPrograms[] = {
    {"bpdec", {"bp", "--frames", "12"}, {}, bp_lines(12), 4800, 2 * (3500 + 4800), 19200},
    {"bpdec16", {"bp", "--bpdec16", "--frames", "12"}, {}, bp_lines(12), 4800, 2 * (3500 + 4800), 19200},
    {"dualdec", {"dual", "--frames", "12"}, {"-1"}, dual_lines(12), 2400, 2 * (3500 + 1200), 4800},
    {"subfdec", {"subf", "--frames", "18"}, {}, subf_lines(18), 2500, 2 * (3500 + 1250), 5000},
};

std::ostream& operator<<(std::ostream& os, const Program& p) { return os << p.name; }

std::string samples_per_bit(int rate, double symbol_rate) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<float>(rate / symbol_rate));
    return buf;
}

// A recording of the program's frames through txgen with extra options.
std::string record(const Program& p, const std::string& name, const std::vector<std::string>& options) {
    std::vector<std::string> args = p.tx;
    args.insert(args.end(), options.begin(), options.end());
    const std::string path = test_dir() + "/" + p.name + "-" + name + ".wav";
    args.push_back("-o");
    args.push_back(path);
    const ProgramResult r = run_program("txgen", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

ProgramResult decode(const Program& p, const std::string& path, const std::vector<std::string>& extra) {
    std::vector<std::string> args = p.args;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    return run_program(p.name, args);
}

class Robust : public ::testing::TestWithParam<Program> {};

// ---- every frame under the conditions a receiver meets ------------------------

struct Link {
    const char* name;
    int rate;
    std::vector<std::string> options;   // beyond --rate
};

TEST_P(Robust, EveryFrameThroughDetunedDriftingInvertedLinks) {
    const Program& p = GetParam();
    const std::string if_wide = std::to_string(static_cast<int>(p.carson + 2 * 2000));
    // A carrier detuned by 2 kHz reaches the audio as a DC offset of 4/7 of
    // the deviation; the IF filter passes the detuned signal.  Negative
    // amplitude: the receiver's audio has the other polarity.
    const Link links[] = {
        {"48k-clean", 48000, {"--radio"}},
        {"48k-detuned-fast-inverted", 48000,
         {"--carrier-offset", "2000", "--if-bandwidth", if_wide, "--clock-ppm", "5000", "--amplitude", "-0.8"}},
        {"44k-detuned-slow", 44100, {"--carrier-offset", "-2000", "--if-bandwidth", if_wide, "--clock-ppm", "-5000"}},
        {"96k-detuned-fast", 96000, {"--carrier-offset", "-2000", "--if-bandwidth", if_wide, "--clock-ppm", "5000"}},
        {"44k-inverted-slow", 44100, {"--radio", "--clock-ppm", "-5000", "--amplitude", "-0.8"}},
    };
    for (const Link& link : links) {
        std::vector<std::string> options = {"--rate", std::to_string(link.rate)};
        options.insert(options.end(), link.options.begin(), link.options.end());
        const ProgramResult r = decode(p, record(p, link.name, options), {"--robust"});
        EXPECT_EQ(r.out, p.lines) << link.name;
        EXPECT_EQ(r.err, header_lines(link.rate, 16, 1, samples_per_bit(link.rate, p.symbol_rate).c_str()))
            << link.name;
        EXPECT_EQ(r.status, 0) << link.name;
    }
}

// Near the link's FM threshold the zero-crossing timing loses frames to
// the noise, while the receiver still decodes every one.
TEST_P(Robust, EveryFrameAtModerateNoiseWhereTheDefaultLosesSome) {
    const Program& p = GetParam();
    const std::string cn0 = p.symbol_rate == 4800 ? "54" : p.symbol_rate == 2400 ? "48" : "46";
    const std::string path = record(p, "noisy", {"--cn0", cn0, "--seed", "3"});
    const ProgramResult robust = decode(p, path, {"--robust"});
    EXPECT_EQ(robust.out, p.lines) << "C/N0 " << cn0;
    EXPECT_NE(decode(p, path, {}).out, p.lines) << "the default decodes every frame: no test of the receiver";
}

// Noise alone prints no line: the link's noise on an unmodulated carrier
// (also detuned), and Gaussian noise on a silent input (also with DC).
TEST_P(Robust, NoLineFromNoise) {
    const Program& p = GetParam();
    const std::string nothing = p.name == std::string("subfdec") ? "" : "\n";
    const std::vector<std::vector<std::string>> noises = {
        {"--cn0", "40"},
        {"--cn0", "50", "--carrier-offset", "2000"},
        {"--amplitude", "0", "--noise", "0.3"},
        {"--amplitude", "0", "--noise", "0.1", "--dc", "0.2"},
    };
    int k = 0;
    for (const auto& noise : noises) {
        const std::string path = test_dir() + "/" + p.name + "-noise-" + std::to_string(k++) + ".wav";
        std::vector<std::string> args = {"levels", "--symbols", std::string(4000, '0'), "--symbol-rate", "1000"};
        args.insert(args.end(), noise.begin(), noise.end());
        args.insert(args.end(), {"-o", path});
        ASSERT_EQ(run_program("txgen", args).status, 0);
        EXPECT_EQ(decode(p, path, {"--robust"}).out, nothing) << noise[1];
        EXPECT_EQ(decode(p, path, {"--robust", "--json"}).out, "") << noise[1];
    }
}

// JSON: the same objects as the default path prints for the clean frames
// (whose fields its own tests check against the transmitter's values), each
// with snr_db behind its fields and before stream_s, which ends every object.
TEST_P(Robust, JsonObjectsAreTheDefaultsWithTheSignalToNoiseRatio) {
    const Program& p = GetParam();
    const std::string path = record(p, "json", {"--radio"});
    const JsonLines plain = parse_json_lines(decode(p, path, {"--json"}).out);
    const JsonLines robust = parse_json_lines(decode(p, path, {"--json", "--robust"}).out);
    ASSERT_TRUE(plain.ok && robust.ok) << plain.error << robust.error;
    ASSERT_EQ(robust.objects.size(), plain.objects.size());
    ASSERT_FALSE(plain.objects.empty());
    for (size_t i = 0; i < plain.objects.size(); ++i) {
        const JsonValue& a = plain.objects[i];
        const JsonValue& b = robust.objects[i];
        std::vector<std::string> order = a.order;
        order.insert(order.end() - 1, "snr_db");
        EXPECT_EQ(b.order, order) << i;
        for (const std::string& key : a.order) {
            // Where the frame ended is the receiver's own estimate: within a
            // few symbols.
            if (key == "stream_s") EXPECT_NEAR(b[key].number, a[key].number, 0.005) << i;
            else EXPECT_EQ(b[key].text, a[key].text) << key << " " << i;
        }
        const JsonValue& snr = b["snr_db"];
        EXPECT_EQ(snr.kind, JsonValue::Number);
        EXPECT_EQ(snr.text.size() - snr.text.find('.'), 2u) << snr.text;   // one decimal
        EXPECT_GT(snr.number, 15.0) << "a clean link";
    }
}

// A header whose rate gives fewer than two samples per symbol: the receiver
// says so and decodes nothing (and takes no time for it, whatever the rate:
// a header of 1 sample per second once made it run thousands of strobes per
// sample).  At the lowest rate it works, it decodes.
TEST_P(Robust, TooFewSamplesPerSymbolAreRefusedWithAWarning) {
    const Program& p = GetParam();
    const std::string nothing = p.name == std::string("subfdec") ? "" : "\n";
    for (const int rate : {1, 50, p.robust_min_rate - 1}) {
        std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                    1, 0, 1, 0};
        const uint32_t data_size = 100000;
        for (const uint32_t v : {static_cast<uint32_t>(rate), static_cast<uint32_t>(rate)})
            for (int b = 0; b < 4; ++b) wav.push_back(static_cast<uint8_t>(v >> (8 * b)));
        wav.insert(wav.end(), {1, 0, 8, 0, 'd', 'a', 't', 'a'});
        for (int b = 0; b < 4; ++b) wav.push_back(static_cast<uint8_t>(data_size >> (8 * b)));
        for (uint32_t i = 0; i < data_size; ++i) wav.push_back((i / 3) % 2 ? 200 : 56);   // a square wave
        const ProgramResult r =
            decode(p, write_temp(std::string(p.name) + "-rate" + std::to_string(rate) + ".wav", wav), {"--robust"});
        EXPECT_EQ(r.out, nothing) << rate;
        EXPECT_EQ(r.err, header_lines(rate, 8, 1, samples_per_bit(rate, p.symbol_rate).c_str()) +
                             low_rate_warning(p.name, rate) + p.name +
                             ": warning: the robust receiver needs at least " + std::to_string(p.robust_min_rate) +
                             " samples per second for this format; " + std::to_string(rate) +
                             " decode nothing with it\n")
            << rate;
        EXPECT_EQ(r.status, 0) << rate;
    }
    const int rate = p.robust_min_rate;
    const ProgramResult r = decode(p, record(p, "lowest-rate", {"--rate", std::to_string(rate), "--radio"}), {"--robust"});
    EXPECT_EQ(r.err, header_lines(rate, 16, 1, samples_per_bit(rate, p.symbol_rate).c_str()) +
                         low_rate_warning(p.name, rate));
}

INSTANTIATE_TEST_SUITE_P(Programs, Robust, ::testing::ValuesIn(kPrograms));

// The signal-to-noise figure falls with the link's C/N0.
TEST(RobustSnr, FallsWithTheCarrierToNoiseDensity) {
    const Program& p = kPrograms[3];
    double last = 1e9;
    for (const char* cn0 : {"70", "55", "47"}) {
        const JsonLines lines = parse_json_lines(decode(p, record(p, std::string("snr") + cn0, {"--cn0", cn0}),
                                                        {"--json", "--robust"})
                                                     .out);
        ASSERT_TRUE(lines.ok && !lines.objects.empty()) << cn0;
        const double snr = lines.objects[0]["snr_db"].number;
        EXPECT_LT(snr, last) << cn0;
        last = snr;
    }
}

// ---- no line with a value never sent ------------------------------------------

// The lines of `all` but those at the indices in `drop`.
std::vector<std::string> without(const std::vector<std::string>& all, const std::set<size_t>& drop) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < all.size(); ++i)
        if (!drop.count(i)) kept.push_back(all[i]);
    return kept;
}

ProgramResult decode_wav(const std::string& program, const std::string& name, const std::vector<uint8_t>& wav,
                         const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.push_back(write_temp(name, wav));
    return run_program(program, args);
}

// Frames that pass every check of the format (the bi-phase rule, the
// code) but carry what no transmitter sends: a height of 63.9 km, a time an
// hour and ten minutes back, a position 430 km away.  The robust receiver
// leaves out those lines and no other: the line after each agrees with the
// lines before it again.
TEST(RobustValues, BpdecDropsLinesNoTransmitterSends) {
    for (const auto sync : {tx::BpSync::Sync24, tx::BpSync::Sync16}) {
        const std::string program = sync == tx::BpSync::Sync24 ? "bpdec" : "bpdec16";
        SCOPED_TRACE(program);
        std::vector<std::vector<int>> bursts;
        for (int n = 0; n < 12; ++n) {
            tx::BpFrame f;
            f.week = 2315;
            f.tow_ms = 3 * 86400000LL + 12 * 3600000LL + 1000LL * n;
            f.latitude = 48.1375 + 0.0002 * n;
            f.longitude = 11.575 + 0.0003 * n;
            f.height = 520.0 + 4.25 * n;
            f.filler = static_cast<unsigned>(n);
            if (n == 3) f.height = 63861.9;
            if (n == 6) f.tow_ms -= 4200000;
            if (n == 9) f.latitude = 52.03;
            bursts.push_back(tx::bp_burst_halfsymbols(tx::bp_burst_chars(tx::bp_frame_bytes(f, sync), sync)));
        }
        tx::WavOptions wav;
        const auto samples = tx::bp_render(tx::bp_recording(bursts, 960), wav.sample_rate);
        const std::vector<uint8_t> bytes = tx::encode_wav(wav, samples);
        const std::vector<std::string> sent = text_lines(bp_lines(12));
        const auto robust = decode_wav(program, program + "-values.wav", bytes, {"--robust"});
        EXPECT_EQ(text_lines(robust.out), without(sent, {3, 6, 9}));
        EXPECT_EQ(robust.status, 0);
        // The literal receiver prints them all: the fixture holds the fault.
        EXPECT_EQ(text_lines(decode_wav(program, program + "-values.wav", bytes, {}).out).size(), 12u);
    }
}

// The symbols of the fixtures below: after a preamble, `lines` lines of a
// counter frame, a position frame (position(k) for line k) and another
// counter frame, one line every two seconds; then a tail.  starts, when
// given, gets where each line's position frame begins.
std::string dual_fixture_symbols(int lines, const std::function<tx::DualPosition(int)>& position,
                                 std::vector<size_t>* starts = nullptr) {
    std::string symbols;
    for (int i = 0; i < 24; ++i) symbols += "01";
    for (int k = 0; k < lines; ++k) {
        for (int c = 0; c < 2; ++c) {
            const double seconds = 56.5 + 2 * k + c;
            tx::DualTime t = {2 + 2 * k + c, 12, 34 + static_cast<int>(seconds / 60), std::fmod(seconds, 60.0)};
            symbols += tx::dual_frame_symbols(tx::dual_time_words(t, 1));
            if (c == 1) continue;
            if (starts) starts->push_back(symbols.size());
            symbols += tx::dual_frame_symbols(tx::dual_position_words(position(k), 1));
        }
    }
    for (int i = 0; i < 8; ++i) symbols += symbols.back() == '0' ? "10" : "01";
    return symbols;
}

// The lines of the fixtures below: counters from 2, one line every two
// seconds from 12:34:57.5, at the transmitter's default position.
std::vector<std::string> dual_sent_lines(int lines) {
    std::vector<std::string> sent;
    for (int k = 0; k < lines; ++k) {
        const double seconds = 57.5 + 2 * k;
        char line[200];
        std::snprintf(line, sizeof line, "[%d]   48.123400  11.567800  512.34    2024-05-17   [%d]   12:%02d:%06.3f   ",
                      2 + 2 * k, 3 + 2 * k, 34 + static_cast<int>(seconds / 60), std::fmod(seconds, 60.0));
        sent.push_back(line);
    }
    return sent;
}

// dualdec: a height of 63.9 km, a longitude of 52.03 where 11.57 is sent, a
// date twelve days on, a year 1896.  Each costs its own line only.
TEST(RobustValues, DualdecDropsLinesNoTransmitterSends) {
    const int lines = 10;
    const std::string symbols = dual_fixture_symbols(lines, [](int k) {
        tx::DualPosition p;
        if (k == 2) p.height = 63861.90;
        if (k == 4) p.longitude = 52.03;
        if (k == 6) p.day = 29;
        if (k == 8) p.year = 1896;
        return p;
    });
    tx::WavOptions wav;
    const std::vector<uint8_t> bytes = tx::dual_recording(symbols, false, wav);
    const std::vector<std::string> sent = dual_sent_lines(lines);
    for (const char* reading : {"-1", "--auto"}) {
        SCOPED_TRACE(reading);
        const auto robust = decode_wav("dualdec", "dual-values.wav", bytes, {reading, "--robust"});
        EXPECT_EQ(text_lines(robust.out), without(sent, {2, 4, 6, 8}));
    }
    EXPECT_EQ(text_lines(decode_wav("dualdec", "dual-values.wav", bytes, {"-1"}).out).size(), 10u);
}

// dualdec: two weak symbols around a pair's start that are both wrong keep
// the bi-phase rule, and turn the two bits around them.  Such a frame is
// uncertain: its line is left out, the others are all printed.
TEST(RobustValues, DualdecTwoWeakWrongSymbolsThatKeepTheRule) {
    const int lines = 6, spoilt = 3;
    std::vector<size_t> starts;
    const std::string symbols = dual_fixture_symbols(lines, [](int) { return tx::DualPosition{}; }, &starts);
    const size_t spoilt_at = starts[spoilt];
    tx::WavOptions wav;
    wav.channel.modulation_hz = 1200;
    std::vector<double> samples = tx::render_levels(tx::dual_levels(symbols, false), wav.sample_rate, tx::LevelOptions{});
    // The position frame's data symbols 95 and 96 (after its 48 header
    // symbols), at the start of its 48th pair: a latitude bit and the next
    // turned, 270 m north, well within the track.
    const int per_symbol = wav.sample_rate / 2400;
    for (size_t sym = spoilt_at + 48 + 95; sym <= spoilt_at + 48 + 96; ++sym)
        for (int j = 0; j < per_symbol; ++j) samples[sym * per_symbol + j] *= -0.2;
    const std::vector<uint8_t> bytes = tx::encode_wav(wav, samples);
    const std::vector<std::string> sent = dual_sent_lines(lines);
    const auto robust = decode_wav("dualdec", "dual-joint.wav", bytes, {"-1", "--robust"});
    EXPECT_EQ(text_lines(robust.out), without(sent, {spoilt}));
    // The literal receiver prints a line with the value turned: the fixture
    // holds the fault.
    const std::vector<std::string> literal = text_lines(decode_wav("dualdec", "dual-joint.wav", bytes, {"-1"}).out);
    ASSERT_EQ(literal.size(), static_cast<size_t>(lines));
    EXPECT_NE(literal[spoilt], sent[spoilt]);
}

// subfdec: a date block of every field all ones (4095-15-31 31:63) and a
// latitude of 52.03, each in codewords the code accepts.  No line shows a
// value never sent, and only the lines around them are lost.
// subfdec -v: a configuration block whose identifier passes the code but
// is not the transmitter's.  An identifier does not change from one block
// to the next: the robust receiver shows none but the one sent.
TEST(RobustValues, SubfdecHoldsAnIdentifierThatDisagrees) {
    tx::SubfSequence seq;
    seq.frames = 40;
    std::vector<tx::SubfFrame> frames = tx::subf_sequence_frames(seq);
    tx::subf_set_config(frames[20], 6, 0x127B34);
    tx::WavOptions wav;
    const std::vector<uint8_t> bytes = tx::subf_recording(tx::subf_transmission(frames), false, wav);
    // The literal receiver shows the other identifier on the line after
    // that block; the robust one prints every other line.
    const auto literal = text_lines(decode_wav("subfdec", "subf-id.wav", bytes, {"-v"}).out);
    std::vector<std::string> expected;
    for (const std::string& line : literal)
        if (line.find("(ID:127B34)") == std::string::npos) expected.push_back(line);
    ASSERT_EQ(expected.size() + 1, literal.size()) << "the fixture no longer holds the other identifier";
    EXPECT_EQ(text_lines(decode_wav("subfdec", "subf-id.wav", bytes, {"-v", "--robust"}).out), expected);
}

TEST(RobustValues, SubfdecDropsLinesNoTransmitterSends) {
    tx::SubfSequence seq;
    seq.frames = 40;
    std::vector<tx::SubfFrame> frames = tx::subf_sequence_frames(seq);
    tx::SubfBlock ones;
    for (uint8_t& n : ones.nibble) n = 15;
    ones.nibble[12] = 8;
    frames[8].block2 = ones;                                   // frame 8 carries types 7 and 8
    frames[14].block2 = tx::subf_latitude(52.03, 7.25);         // frame 14 carries types 1 and 2
    tx::WavOptions wav;
    const std::vector<uint8_t> bytes = tx::subf_recording(tx::subf_transmission(frames), false, wav);
    const std::vector<std::string> sent = text_lines(subf_lines(40));
    const auto robust = text_lines(decode_wav("subfdec", "subf-values.wav", bytes, {"--robust"}).out);
    for (const std::string& line : robust)
        EXPECT_NE(std::find(sent.begin(), sent.end(), line), sent.end()) << line;
    EXPECT_GE(robust.size(), sent.size() - 3);
    const auto literal = text_lines(decode_wav("subfdec", "subf-values.wav", bytes, {}).out);
    bool shown = false;
    for (const std::string& line : literal) shown |= line.find("4095-15-31") != std::string::npos;
    EXPECT_TRUE(shown) << "the fixture no longer holds the all-ones date";
}

// subfdec: the receiver loses or gains symbols within a frame (its timing
// slips at the edge of reception): here the transmission itself is one bit
// or half a bit short or long at the start of frame 13's second block, a
// counter.  A bit off, every codeword of that block reads as its
// neighbour and passes the code: the counter 14 reads as 224 (a bit late)
// or 0 (a bit early).  Half a bit off, each Manchester pair straddles two
// bits, and a run of zeros reads as a run of ones: the counter 0 (the
// first counter 243) reads as a block of ones, of an ignored type, and the
// next line would show the counter before, 252.  The header behind the
// frame comes early or late, so none of the frame's blocks is taken: that
// frame's line (its first block, a date) and the next are lost, every
// other line comes.
TEST(RobustValues, SubfdecTakesNoBlockReadOutOfStep) {
    // Lines come at frames 4, 8, 13, 17, ...: frame 13's is line 2.
    const size_t block2 = 16 + 13 * 560 + 32 + 2 * 160;   // lead-in, frames, header, bits
    struct Case {
        const char* name;
        int first;           // counter of frame 0
        size_t erase;        // symbols taken out there
        std::string insert;  // symbols put in
    };
    const Case cases[] = {
        {"a bit short", 1, 2, ""},
        {"a bit long", 1, 0, "01"},
        {"half a bit short", 243, 1, ""},
        {"half a bit long", 243, 0, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tx::SubfSequence seq;
        seq.frames = 40;
        seq.start.counter = c.first;
        std::string symbols = tx::subf_transmission(tx::subf_sequence_frames(seq));
        const std::vector<std::string> sent = text_lines(subf_lines(40, c.first));
        ASSERT_EQ(sent.size(), 8u);
        symbols.erase(block2, c.erase);
        symbols.insert(block2, c.insert);
        tx::WavOptions wav;
        const auto bytes = tx::subf_recording(symbols, false, wav);
        EXPECT_EQ(text_lines(decode_wav("subfdec", "subf-slip.wav", bytes, {"--robust"}).out), without(sent, {2, 3}));
    }
}

// Noise before the transmission, in which a header with three symbols
// wrong turns up a little before the real one: the receiver captures a
// frame from it, which covers the real header.  That capture proves no
// frame, and the real one behind it is kept: the first line is there.
TEST(RobustValues, SubfdecFirstLineAfterNoise) {
    tx::SubfSequence seq;
    seq.frames = 91;
    const std::vector<std::string> sent = text_lines(subf_lines(91));
    ASSERT_EQ(sent.size(), 20u);
    const std::string transmission = tx::subf_transmission(tx::subf_sequence_frames(seq));
    for (const int lead : {60, 200, 400}) {
        SCOPED_TRACE(lead);
        std::string near = tx::SUBF_HEADER;
        for (const int k : {3, 11, 20}) near[k] = near[k] == '0' ? '1' : '0';
        std::string symbols;
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < 300 + lead; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            symbols += (x >> 40) & 1 ? '1' : '0';
            if (i == 299) symbols += near;
        }
        tx::WavOptions wav;
        wav.noise = 0.05;
        const auto bytes = tx::subf_recording(symbols + transmission, false, wav);
        EXPECT_EQ(text_lines(decode_wav("subfdec", "subf-near.wav", bytes, {"--robust"}).out), sent);
    }
}

}  // namespace

namespace {

// Near the link's threshold an FM click (the discriminator's impulse) can
// turn both letters around a cell start: the bi-phase rule still holds and
// two bits of a field are wrong (16384 units of a longitude, about 100 m,
// too little for the track; a time a second off).  The symbol receiver cuts
// the click and marks the letters it touched; two such letters that are not
// strong make the frame doubtful, and so does a frame that breaks the rule
// at many cell starts (the hidden damage comes with the damage it sees).
// In each recording a receiver without those checks printed a false line.
// On complex samples the half symbols are detected coherently and a frame
// is printed only when the summed chance of a wrong cell start is small.
TEST(RobustValues, BpdecNoLineFromTwoLettersThatAClickTurned) {
    struct Case {
        const char* program;
        const char* frames;
        const char* cn0;
        const char* seed;
        bool iq;
    };
    const Case cases[] = {
        {"bpdec16", "45", "49", "9177", false},    // a longitude 100 m off (two marked letters)
        {"bpdec", "300", "49", "20044", false},    // 12:02:50 with the position of 12:02:51
        {"bpdec", "300", "49", "20067", false},    // a latitude 0.9 m off
        {"bpdec16", "300", "49", "10454", false},  // a height 0.51 m off
        {"bpdec", "100", "47", "11116", true},     // far out in the band: a height with three bits wrong
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        const std::string path = test_dir() + "/bp-click-" + c.seed + (c.iq ? ".cs16" : ".wav");
        std::vector<std::string> args = {"bp", "--frames", c.frames, "--pause", "60", "--cn0", c.cn0, "--amplitude",
                                         "0.4", "--seed", c.seed, "-o", path};
        if (std::string(c.program) == "bpdec16") args.insert(args.begin() + 1, "--bpdec16");
        if (c.iq) args.insert(args.end(), {"--carrier-offset", "108400", "--iq", "cs16", "--iq-rate", "250000"});
        ASSERT_EQ(run_program("txgen", args).status, 0);
        const std::vector<std::string> sent = text_lines(bp_lines(std::stoi(c.frames)));
        const std::set<std::string> lines(sent.begin(), sent.end());
        std::vector<std::string> options = {"--robust"};
        if (c.iq) options.insert(options.end(), {"--iq", "cs16", "250000"});
        options.push_back(path);
        const auto printed = text_lines(run_program(c.program, options).out);
        EXPECT_FALSE(printed.empty());
        for (const std::string& line : printed) EXPECT_TRUE(lines.count(line)) << line;
    }
}

}  // namespace
