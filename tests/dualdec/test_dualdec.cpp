// dualdec end to end: recordings from the test transmitter, decoded by the
// built program; stdout, stderr and exit status compared in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/field_recordings.h"
#include "tests/common/json_parse.h"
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

// Where each frame of a symbol string ends, in seconds at 2400 symbols per
// second: 600 symbols from each header the transmitter put there.
std::vector<double> frame_ends(const std::string& symbols) {
    std::vector<double> ends;
    for (size_t i = 0; i + 48 <= symbols.size();) {
        if (symbols.compare(i, 48, tx::DUAL_HEADER_A) == 0 || symbols.compare(i, 48, tx::DUAL_HEADER_B) == 0) {
            ends.push_back((i + 600) / 2400.0);
            i += 600;
        } else {
            ++i;
        }
    }
    return ends;
}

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

// ---- --json ---------------------------------------------------------------

// Runs dualdec and parses its standard output as JSON Lines; standard error
// and the exit status are those of the text run.
std::vector<JsonValue> json_run(const std::vector<std::string>& args) {
    const auto r = run_program("dualdec", args);
    EXPECT_EQ(r.err, kHeader48k);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("\n\n"), std::string::npos) << "empty line";
    EXPECT_TRUE(r.out.size() >= 2 && r.out.compare(r.out.size() - 2, 2, "}\n") == 0) << r.out;
    const JsonLines lines = parse_json_lines(r.out);
    EXPECT_TRUE(lines.ok) << lines.error << "\n" << r.out;
    return lines.objects;
}

std::string clock_text(int hour, int minute, double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%06.3f", hour, minute, seconds);
    return buf;
}

std::string date_text(const tx::DualPosition& p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buf;
}

// One line as the transmitter's values give it.  when_key is "datetime",
// "time", "date" or empty; a height below zero means no position.
struct WantLine {
    int frame;
    std::string when_key;
    std::string when;
    double height;
};

// A number with exactly `decimals` decimals, within their precision of want.
void expect_decimal(const JsonValue& o, const char* key, double want, int decimals) {
    ASSERT_TRUE(o.has(key)) << key;
    const JsonValue& v = o[key];
    ASSERT_EQ(v.kind, JsonValue::Number) << key;
    const auto dot = v.text.find('.');
    ASSERT_NE(dot, std::string::npos) << key << " " << v.text;
    EXPECT_EQ(v.text.size() - dot - 1, static_cast<size_t>(decimals)) << key << " " << v.text;
    EXPECT_NEAR(v.number, want, 0.5 * std::pow(10.0, -decimals) + 1e-9) << key;
}

void expect_lines(const std::vector<JsonValue>& objects, const tx::DualSequence& seq, const std::vector<WantLine>& want) {
    ASSERT_EQ(objects.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE("object " + std::to_string(k));
        const JsonValue& o = objects[k];
        const WantLine& w = want[k];
        const bool position = w.height >= 0;
        std::vector<std::string> keys = {"decoder", "reading", "frame"};
        if (!w.when_key.empty()) keys.push_back(w.when_key);
        const std::string epoch = w.when_key == "datetime" ? epoch_text(w.when) : "";
        if (!epoch.empty()) keys.push_back("epoch_s");
        if (position && seq.reading == 2) keys.push_back("day_number");
        if (position) keys.insert(keys.end(), {"lat", "lon", "alt"});
        keys.push_back("stream_s");
        EXPECT_EQ(o.order, keys);
        if (o.order != keys) continue;
        EXPECT_EQ(o["decoder"].text, "dualdec");
        EXPECT_EQ(o["reading"].text, std::to_string(seq.reading));
        EXPECT_EQ(o["frame"].text, std::to_string(w.frame));
        if (!w.when_key.empty()) {
            EXPECT_EQ(o[w.when_key].kind, JsonValue::String);
            EXPECT_EQ(o[w.when_key].text, w.when);
        }
        if (!epoch.empty()) {
            EXPECT_EQ(o["epoch_s"].text, epoch);
        }
        if (!position) continue;
        if (seq.reading == 2) {
            EXPECT_EQ(o["day_number"].text, std::to_string(seq.position.day_number));
        }
        expect_decimal(o, "lat", seq.position.latitude, 6);
        expect_decimal(o, "lon", seq.position.longitude, 6);
        expect_decimal(o, "alt", w.height, 2);
    }
}

// The lines of sequence() and its variations: counter c and its time t
// seconds after the first counter frame's, height h from position frame n.
TEST(DualdecJson, LinesOfBothReadings) {
    const auto at = [](double after) { return clock_text(12, 34, 56.5 + after); };
    const tx::DualPosition p;
    const std::string day = date_text(p) + "T";
    const auto height = [&](int n) { return p.height + 2.5 * n; };

    auto v2 = sequence(2, 8);
    v2.position.latitude = -33.5;
    v2.position.longitude = -11.5678;
    auto odd_first = sequence(1, 6);
    odd_first.time.counter = 3;
    auto position_first = sequence(1, 5);
    position_first.position_first = true;
    std::string cut_in_position = tx::dual_sequence_symbols(sequence(1, 6));
    cut_in_position.resize(cut_in_position.size() - 16 - 300);
    std::string cut_in_counter = tx::dual_sequence_symbols(sequence(1, 7));
    cut_in_counter.resize(cut_in_counter.size() - 16 - 300);

    struct {
        const char* name;
        tx::DualSequence seq;
        std::string symbols;
        std::vector<WantLine> want;
    } cases[] = {
        {"reading 1", sequence(1, 8), "",
         {{3, "datetime", day + at(1) + "Z", height(0)}, {5, "datetime", day + at(3) + "Z", height(2)}}},
        {"reading 2", v2, "", {{2, "time", at(0), height(0)}, {4, "time", at(2), height(2)}}},
        // The position frame after counter 3 is not on a line.
        {"odd counter first", odd_first, "", {{3, "time", at(0), -1}, {5, "datetime", day + at(2) + "Z", height(1)}}},
        // Nor is the one before the first counter frame.
        {"position first", position_first, "", {{3, "datetime", day + at(1) + "Z", height(1)}}},
        // The last line is written at the end of the input.
        {"cut in a position frame", sequence(1, 6), cut_in_position,
         {{3, "datetime", day + at(1) + "Z", height(0)}, {4, "", "", -1}}},
        {"cut in a counter frame", sequence(1, 7), cut_in_counter,
         {{3, "datetime", day + at(1) + "Z", height(0)}, {4, "date", date_text(p), height(2)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string symbols = c.symbols.empty() ? tx::dual_sequence_symbols(c.seq) : c.symbols;
        const auto path = recording(std::string(c.name) + ".wav", symbols);
        expect_lines(json_run({c.seq.reading == 2 ? "-2" : "-1", "--json", path}), c.seq, c.want);
    }
}

// Either polarity, with and without -i, gives the same objects.
TEST(DualdecJson, PolarityAndInvert) {
    const auto seq = sequence(1, 8);
    const std::string symbols = tx::dual_sequence_symbols(seq);
    const std::string day = date_text(seq.position) + "T";
    const std::vector<WantLine> want = {{3, "datetime", day + clock_text(12, 34, 57.5) + "Z", 512.34},
                                        {5, "datetime", day + clock_text(12, 34, 59.5) + "Z", 517.34}};
    for (bool flipped : {false, true}) {
        const auto path = recording(flipped ? "jflipped.wav" : "jnormal.wav", symbols, flipped);
        for (bool invert : {false, true}) {
            SCOPED_TRACE(path + (invert ? " -i" : ""));
            std::vector<std::string> args = {"--json", "-1"};
            if (invert) args.push_back("-i");
            args.push_back(path);
            expect_lines(json_run(args), seq, want);
        }
    }
}

// The header bits as six hex digits: pair decoding of the header symbols.
std::string header_hex(const char* header) {
    unsigned v = 0;
    for (int k = 0; k < 48; k += 2) v = (v << 1) | (header[k] == header[k + 1] ? 1u : 0u);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06X", v);
    return buf;
}

std::string raw_hex(const tx::DualWords& w) {
    std::string s = header_hex(w.header_b ? tx::DUAL_HEADER_B : tx::DUAL_HEADER_A);
    char buf[16];
    for (int k = 0; k < 6; ++k) {
        std::snprintf(buf, sizeof buf, "%04X%04X", w.word1[k], w.word2[k]);
        s += buf;
    }
    return s;
}

// One object per frame with the encoder's words, whatever reading is asked
// for next to -r.
TEST(DualdecJson, RawObjects) {
    const auto seq = sequence(1, 4);
    tx::DualTime t1 = seq.time, t2 = seq.time;
    t2.counter = 3;
    t2.seconds = 57.5;
    tx::DualPosition p1 = seq.position, p2 = seq.position;
    p2.height += 2.5;
    const std::vector<tx::DualWords> frames = {tx::dual_time_words(t1, 1), tx::dual_position_words(p1, 1),
                                               tx::dual_time_words(t2, 1), tx::dual_position_words(p2, 1)};
    const auto path = recording("jraw.wav", tx::dual_sequence_symbols(seq));
    const std::vector<double> ends = frame_ends(tx::dual_sequence_symbols(seq));
    ASSERT_EQ(ends.size(), frames.size());
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-r", "--json", path}, {"--json", "--raw", path}, {"-2", "--json", "-r", path}}) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        const auto objects = json_run(args);
        ASSERT_EQ(objects.size(), frames.size());
        for (size_t k = 0; k < frames.size(); ++k) {
            const JsonValue& o = objects[k];
            EXPECT_EQ(o.order, (std::vector<std::string>{"decoder", "kind", "raw", "stream_s"}));
            if (!o.has("raw") || !o.has("kind")) continue;
            EXPECT_NEAR(o["stream_s"].number, ends[k], 0.001) << k;
            EXPECT_EQ(o["decoder"].text, "dualdec");
            EXPECT_EQ(o["kind"].text, frames[k].header_b ? "B" : "A");
            EXPECT_EQ(o["raw"].text, raw_hex(frames[k]));
        }
    }
}

// Each line says where its last frame ended: the odd counter frame that
// closes it (the position frame behind an odd counter is on no line).
TEST(DualdecJson, StreamPositionOfTheLinesLastFrame) {
    for (int reading : {1, 2}) {
        SCOPED_TRACE(reading);
        const std::string symbols = tx::dual_sequence_symbols(sequence(reading, 8));
        const std::vector<double> ends = frame_ends(symbols);   // A2 B A3 B A4 B A5 B
        ASSERT_EQ(ends.size(), 8u);
        const auto path = recording("jpos" + std::to_string(reading) + ".wav", symbols);
        const auto objects = json_run({reading == 2 ? "-2" : "-1", "--json", path});
        ASSERT_EQ(objects.size(), 2u);
        EXPECT_NEAR(objects[0]["stream_s"].number, ends[2], 0.001);
        EXPECT_NEAR(objects[1]["stream_s"].number, ends[6], 0.001);
    }
}

// Behind the file name --json is not an option: the text is unchanged.
TEST(DualdecJson, BehindTheFileNameIgnored) {
    const auto path = recording("jlate.wav", tx::dual_sequence_symbols(sequence(1, 8)));
    const auto r = run_program("dualdec", {"-1", path, "--json"});
    EXPECT_EQ(r.out, kVariant1);
    EXPECT_EQ(r.err, kHeader48k);
    EXPECT_EQ(r.status, 0);
}

}  // namespace

// ---- --auto ---------------------------------------------------------------

namespace {

// A reading-1 transmission (counters 2..4) followed by a reading-2 one
// (counters 10..12): each line in the reading whose values fit.
// Reading 2 as some transmitters send it: the date also in block 5 of the
// position frames, as reading 1 has it, and the time in every counter
// frame.  Read as reading 1 every value is in range but for the height
// (the 24 bits of reading 2 shifted up: 512.34 m becomes 131159.04 m, while
// 2 m becomes 512 m), and the times of the odd counters (12:34:40.160, then
// 12:34:27.880) run backwards.
std::string reading2_with_date(int frames, double height) {
    std::string s;
    for (int i = 0; i < 24; ++i) s += "01";
    for (int f = 0; f < frames; ++f) {
        if (f % 2 == 0) {
            s += tx::dual_frame_symbols(tx::dual_time_words({2 + f / 2, 12, 34, 56.5 + f / 2}, 2));
        } else {
            tx::DualPosition p;
            p.height = height;
            tx::DualWords w = tx::dual_position_words(p, 2);
            w.word1[5] = 2024 - 1792;
            w.word2[5] = 0x0511;
            s += tx::dual_frame_symbols(w);
        }
    }
    for (int i = 0; i < 8; ++i) s += s.back() == '0' ? "10" : "01";
    return recording("auto2date" + std::to_string(height) + ".wav", s);
}

std::string mixed_readings_recording() {
    auto second = sequence(2, 6);
    second.time.counter = 10;
    return recording("mixed.wav",
                     tx::dual_sequence_symbols(sequence(1, 6)) + tx::dual_sequence_symbols(second));
}

}  // namespace

TEST(DualdecAuto, EachLineInTheReadingThatFits) {
    auto south = sequence(2, 8);
    south.position.latitude = -33.5;
    // Beginning on an odd counter: the first line shows nothing that tells
    // the readings apart and waits for the next.
    auto odd1 = sequence(1, 6), odd2 = sequence(2, 6);
    odd1.time.counter = odd2.time.counter = 3;
    const std::string variant2_south =
        "\n[2]   12:34:56.500   20517 (?20-51-17)   -33.500000  11.567800  512.34  [3] "
        "\n[4]   12:34:58.500   20517 (?20-51-17)   -33.500000  11.567800  517.34  [5] "
        "\n";
    struct {
        const char* name;
        std::string path;
        std::string out;
    } cases[] = {
        {"reading 1", recording("auto1.wav", tx::dual_sequence_symbols(sequence(1, 8))), kVariant1},
        {"reading 2", recording("auto2.wav", tx::dual_sequence_symbols(south)), variant2_south},
        {"reading 1 from counter 3", recording("odd1.wav", tx::dual_sequence_symbols(odd1)),
         "[3]   12:34:56.500   "
         "\n[4]   48.123400  11.567800  514.84    2024-05-17   [5]   12:34:58.500   \n"},
        {"reading 2 from counter 3", recording("odd2.wav", tx::dual_sequence_symbols(odd2)),
         "[3] "
         "\n[4]   12:34:57.500   20517 (?20-51-17)   48.123400  11.567800  514.84  [5] \n"},
        // Read as reading 1, the first line would have a height of 131 km
        // and the second a time before the first's.
        {"reading 2 at 48 N", recording("auto2n.wav", tx::dual_sequence_symbols(sequence(2, 8))),
         "\n[2]   12:34:56.500   20517 (?20-51-17)   48.123400  11.567800  512.34  [3] "
         "\n[4]   12:34:58.500   20517 (?20-51-17)   48.123400  11.567800  517.34  [5] "
         "\n"},
        {"reading 2 with a date", reading2_with_date(8, 512.34),
         "\n[2]   12:34:56.500   20517 (?20-51-17)   48.123400  11.567800  512.34  [3] "
         "\n[4]   12:34:58.500   20517 (?20-51-17)   48.123400  11.567800  512.34  [5] "
         "\n"},
        {"reading 2 with a date, near the ground", reading2_with_date(8, 2.0),
         "\n[2]   12:34:56.500   20517 (?20-51-17)   48.123400  11.567800  2.00  [3] "
         "\n[4]   12:34:58.500   20517 (?20-51-17)   48.123400  11.567800  2.00  [5] "
         "\n"},
        {"reading 1 then 2", mixed_readings_recording(),
         "\n[2]   48.123400  11.567800  512.34    2024-05-17   [3]   12:34:57.500   "
         "\n[4]   48.123400  11.567800  517.34    2024-05-17   "
         "\n[10]   12:34:56.500   20517 (?20-51-17)   48.123400  11.567800  512.34  [11] "
         "\n[12]   12:34:58.500   20517 (?20-51-17)   48.123400  11.567800  517.34  "
         "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_program("dualdec", {"--auto", c.path});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, kHeader48k);
        EXPECT_EQ(r.status, 0);
        // Standard input, and -i on the same polarity, choose the same.
        EXPECT_EQ(run_program("dualdec", {"--auto"}, c.path).out, c.out);
    }
}

// Month 13 in reading 1 and a latitude of 481 degrees in reading 2: the line
// fits neither and is left out; -1 still prints it as it comes.
TEST(DualdecAuto, LineFittingNeitherReadingIsDropped) {
    auto seq = sequence(1, 4);
    seq.position.month = 13;
    const auto path = recording("month13.wav", tx::dual_sequence_symbols(seq));
    EXPECT_EQ(run_program("dualdec", {"--auto", path}).out, "\n");
    EXPECT_EQ(run_program("dualdec", {"--auto", "--json", path}).out, "");
    EXPECT_EQ(run_program("dualdec", {"-1", path}).out,
              "\n[2]   48.123400  11.567800  512.34    2024-13-17   [3]   12:34:57.500   \n");
}

TEST(DualdecAuto, JsonSaysWhichReading) {
    const auto objects = json_run({"--auto", "--json", mixed_readings_recording()});
    ASSERT_EQ(objects.size(), 4u);
    const int readings[] = {1, 1, 2, 2}, frames[] = {3, 4, 10, 12};
    for (size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(objects[i]["reading"].number, readings[i]);
        EXPECT_EQ(objects[i]["frame"].number, frames[i]);
        EXPECT_EQ(objects[i]["lat"].text, "48.123400");
    }
    EXPECT_EQ(objects[0]["datetime"].text, "2024-05-17T12:34:57.500Z");
    EXPECT_EQ(objects[2]["time"].text, "12:34:56.500");
    EXPECT_EQ(objects[2]["day_number"].number, 20517);
}

// The last line holds only counter frames: "[4] " has no values in reading
// 1, and in reading 2 the time fits as well.  It keeps the reading of the
// line before it, the last that fitted only one.
TEST(DualdecAuto, LineFittingBothKeepsTheLastReading) {
    const auto one = recording("keep1.wav", tx::dual_sequence_symbols(sequence(1, 5)));
    const auto two = recording("keep2.wav", tx::dual_sequence_symbols(sequence(2, 5)));
    EXPECT_EQ(run_program("dualdec", {"--auto", one}).out,
              "\n[2]   48.123400  11.567800  512.34    2024-05-17   [3]   12:34:57.500   \n[4] \n");
    EXPECT_EQ(run_program("dualdec", {"--auto", two}).out,
              "\n[2]   12:34:56.500   20517 (?20-51-17)   48.123400  11.567800  512.34  [3] "
              "\n[4]   12:34:58.500   \n");
}

// --auto satisfies the rule that a file needs a reading; raw still wins.
TEST(DualdecAuto, OptionRules) {
    const auto path = recording("rules.wav", tx::dual_sequence_symbols(sequence(1, 4)));
    const auto raw = run_program("dualdec", {"-r", path}).out;
    EXPECT_EQ(run_program("dualdec", {"--auto", "-r", path}).out, raw);
    const auto usage = run_program("dualdec", {path, "--auto"});
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(usage.err.substr(0, 8), "dualdec ");
}

// Through the radio link at moderate noise (for each receiver where it
// begins to lose lines): every line --auto prints is one that the
// recording's own reading prints, in that reading (JSON: every object says
// so), with the literal receiver and with --robust; and the robust
// receiver, which prints only sound frames, loses none to the choice.
TEST(DualdecAuto, NoisyRecordingsOfOneReadingGiveThatReadingsLinesOnly) {
    for (const int reading : {1, 2}) {
        for (const bool robust : {false, true}) {
            SCOPED_TRACE("reading " + std::to_string(reading) + (robust ? " robust" : " default"));
            const std::string path =
                test_dir() + "/noisy" + std::to_string(reading) + (robust ? "r" : "d") + ".wav";
            ASSERT_EQ(run_program("txgen", {"dual", "--reading", std::to_string(reading), "--frames", "160",
                                            "--climb", "1.25", "--cn0", robust ? "47" : "51", "--seed", "11", "-o",
                                            path})
                          .status,
                      0);
            auto args = [&](std::vector<std::string> a) {
                if (robust) a.push_back("--robust");
                a.push_back(path);
                return a;
            };
            const std::vector<std::string> all =
                text_lines(run_program("dualdec", args({reading == 1 ? "-1" : "-2"})).out);
            const std::vector<std::string> chosen = text_lines(run_program("dualdec", args({"--auto"})).out);
            ASSERT_GT(all.size(), 20u);
            for (const std::string& line : chosen)
                EXPECT_NE(std::find(all.begin(), all.end(), line), all.end()) << line;
            if (robust) EXPECT_EQ(chosen, all);
            else EXPECT_GT(chosen.size(), 20u);
            const JsonLines objects = parse_json_lines(run_program("dualdec", args({"--auto", "--json"})).out);
            ASSERT_TRUE(objects.ok) << objects.error;
            EXPECT_EQ(objects.objects.size(), chosen.size());
            for (const JsonValue& o : objects.objects) EXPECT_EQ(o["reading"].number, reading);
        }
    }
}

// After a second without a header the pending line is written with its
// newline.  That newline is the one the next line would have opened with,
// or the final one: a pause followed by more frames, or by the end of the
// input, leaves the bytes of the same frames without the pause.
TEST(DualdecPause, ThePausesNewlineIsTheNextLinesOrTheFinalOne) {
    tx::WavOptions wav;
    const Bytes first = tx::dual_recording(tx::dual_sequence_symbols(sequence(1, 8)), false, wav);
    auto later = sequence(1, 8);
    later.time = {6, 12, 35, 0.5};
    later.position.height = 522.34;
    const Bytes second = tx::dual_recording(tx::dual_sequence_symbols(later), false, wav);
    const Bytes second_samples(second.begin() + 44, second.end());
    const std::string first_lines =
        "\n[2]   48.123400  11.567800  512.34    2024-05-17   [3]   12:34:57.500   "
        "\n[4]   48.123400  11.567800  517.34    2024-05-17   [5]   12:34:59.500   ";
    const std::string later_lines =
        "\n[6]   48.123400  11.567800  522.34    2024-05-17   [7]   12:35:01.500   "
        "\n[8]   48.123400  11.567800  527.34    2024-05-17   [9]   12:35:03.500   ";
    struct {
        const char* name;
        Bytes recording;
        std::string out;
    } cases[] = {
        {"silence, then frames", first + digital_silence(2) + second_samples, first_lines + later_lines + "\n"},
        {"noise, then frames", first + noise(2.5) + second_samples, first_lines + later_lines + "\n"},
        {"two pauses", first + digital_silence(1.5) + noise(1.5) + second_samples, first_lines + later_lines + "\n"},
        {"silence to the end", first + digital_silence(2), first_lines + "\n"},
        {"noise to the end", first + noise(3), first_lines + "\n"},
    };
    int k = 0;
    for (const auto& c : cases) {
        const std::string path = write_temp("pause" + std::to_string(k++) + ".wav", c.recording);
        for (const char* reading : {"-1", "--auto"}) {
            SCOPED_TRACE(std::string(c.name) + " " + reading);
            const auto r = run_program("dualdec", {reading, path});
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.status, 0);
        }
    }
}
