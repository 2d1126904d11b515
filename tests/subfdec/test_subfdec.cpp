// subfdec end to end: recordings from the test transmitter, decoded by the
// built program; stdout, stderr and exit status compared in full.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/json_parse.h"
#include "tests/common/run_program.h"
#include "tools/subf_tx.h"
#include "tools/tx.h"

namespace {

tx::SubfFrame frame(int selector, uint32_t value, const tx::SubfBlock& b1, const tx::SubfBlock& b2) {
    tx::SubfFrame f;
    tx::subf_set_config(f, selector, value);
    f.block1 = b1;
    f.block2 = b2;
    return f;
}

// Six frames with all nine types: identifier 12AB34 in the first, counter
// 7 and 5.3 s; 48.1234567 N 11.5678901 E, hV 7.25, dir 271.5; 1234.56 m,
// vV -2.5; three raw-only types; 2024-05-17 12:34 and counter 8; 6.5 s and
// 12:35.
std::vector<tx::SubfFrame> all_types() {
    return {
        frame(6, 0x12AB34, tx::subf_counter(7), tx::subf_seconds(5.3)),
        frame(1, 1, tx::subf_latitude(48.1234567, 7.25), tx::subf_longitude(11.5678901, 271.5)),
        frame(1, 2, tx::subf_height(1234.56, -2.5), tx::subf_block(5, 0x01234567, 0x89AB)),
        frame(1, 3, tx::subf_block(6, 0xDEADBEEF, 0x0042), tx::subf_block(7, 0, 0)),
        frame(1, 4, tx::subf_date(2024, 5, 17, 12, 34), tx::subf_counter(8)),
        frame(1, 5, tx::subf_seconds(6.5), tx::subf_date(2024, 5, 17, 12, 35)),
    };
}

struct Render {
    int rate = 48000;
    int bits = 16;
    int channels = 1;
    bool inverted = false;
    tx::Shape shape = tx::Shape::Square;
};

std::vector<double> samples_of(const std::string& symbols, const Render& r) {
    tx::LevelOptions lv;
    lv.symbol_rate = tx::SUBF_SYMBOL_RATE;
    lv.shape = r.shape;
    return tx::render_levels(tx::subf_levels(symbols, r.inverted), r.rate, lv);
}

std::string write_recording(const std::string& name, const std::vector<double>& samples, const Render& r) {
    tx::WavOptions wav;
    wav.sample_rate = r.rate;
    wav.bits = r.bits;
    wav.channels = r.channels;
    return write_temp(name, tx::encode_wav(wav, samples));
}

std::string recording(const std::string& name, const std::string& symbols, const Render& r = Render()) {
    return write_recording(name, samples_of(symbols, r), r);
}

// Where the data of each frame of a symbol string end, in seconds: 528
// symbols behind each header that another header follows at the frame
// distance.
std::vector<double> frame_ends(const std::string& symbols) {
    const size_t header = std::strlen(tx::SUBF_HEADER), frame = header + 528;
    std::vector<double> ends;
    for (size_t i = 0; i + frame + header <= symbols.size(); ++i) {
        if (symbols.compare(i, header, tx::SUBF_HEADER) == 0 &&
            symbols.compare(i + frame, header, tx::SUBF_HEADER) == 0)
            ends.push_back((i + frame) / tx::SUBF_SYMBOL_RATE);
    }
    return ends;
}

// Two samples of the other side inserted where symbol k begins: a run of
// length 0 between symbols k - 1 and k, which must be equal.
void insert_blip(std::vector<double>& samples, size_t k, int rate) {
    const double samples_per_symbol = rate / tx::SUBF_SYMBOL_RATE;
    const size_t n = static_cast<size_t>(std::ceil(k * samples_per_symbol - 0.25));
    const double other = samples[n] > 0 ? -1.0 : 1.0;
    samples.insert(samples.begin() + static_cast<long>(n), 2, other);
}

const std::string kHeader48k = header_lines(48000, 16, 1, "19.20");
const std::string kLead = "1010101010101010";   // what subf_transmission puts before the first header

const std::string kPlain =
    "[  7] 2024-05-17 12:34:05.3  lat: 48.1234567  lon: 11.5678901  h: 1234.56  \n"
    "[  8] 2024-05-17 12:35:06.5  lat: 48.1234567  lon: 11.5678901  h: 1234.56  \n";

const std::string kRaw =
    "612AB34  0000000700000  0000000014B41\n"
    "1000001  1CAF0E8702D52  06E51EB56A0E3\n"
    "1000002  0001E240FF064  0123456789AB5\n"
    "1000003  DEADBEEF00426  0000000000007\n"
    "1000004  7E858B2200008  0000000800000\n"
    "1000005  0000000019641  7E858B2300008\n";

TEST(SubfdecEndToEnd, TransmissionHoldsOneHeaderPerFrameAndATrailingOne) {
    EXPECT_EQ(tx::subf_header_count(tx::subf_transmission(all_types())), 7);
}

struct Variant {
    const char* name;
    Render render;
    std::vector<std::string> options;
    std::string err;
};

TEST(SubfdecEndToEnd, LatestValuesOnEveryDateSubframe) {
    Render r44;
    r44.rate = 44100;
    Render inverted;
    inverted.inverted = true;
    Render smooth;
    smooth.shape = tx::Shape::Smooth;
    Render stereo8;
    stereo8.rate = 44100;
    stereo8.bits = 8;
    stereo8.channels = 2;
    const Variant variants[] = {
        {"48k", Render(), {}, kHeader48k},
        {"44k-speedup", r44, {"-s"}, header_lines(44100, 16, 1, "17.64")},
        {"44k", r44, {}, header_lines(44100, 16, 1, "17.64")},
        {"inverted", inverted, {"-i"}, kHeader48k},
        {"smooth", smooth, {}, kHeader48k},
        {"8bit-stereo-speedup", stereo8, {"--speedup"}, header_lines(44100, 8, 2, "17.64")},
    };
    const std::string symbols = tx::subf_transmission(all_types());
    for (const auto& v : variants) {
        const auto path = recording(std::string(v.name) + ".wav", symbols, v.render);
        auto args = v.options;
        args.push_back(path);
        const auto r = run_program("subfdec", args);
        EXPECT_EQ(r.out, kPlain) << v.name;
        EXPECT_EQ(r.err, v.err) << v.name;
        EXPECT_EQ(r.status, 0) << v.name;
    }
}

TEST(SubfdecEndToEnd, OutputModes) {
    Render r44;
    r44.rate = 44100;
    const std::string blank = " " + std::string(13, ' ');
    const struct {
        std::vector<std::string> options;
        std::string out;
    } modes[] = {
        {{"-v"},
         "[  7] 2024-05-17 12:34:05.3  lat: 48.1234567  lon: 11.5678901  h: 1234.56   dir: 271.5  hV:  7.25 "
         " vV: -2.50  (ID:12AB34) \n"
         "[  8] 2024-05-17 12:35:06.5  lat: 48.1234567  lon: 11.5678901  h: 1234.56   dir: 271.5  hV:  7.25 "
         " vV: -2.50 \n"},
        {{"-r"}, kRaw},
        {{"-R"},
         " 0000000700000 0000000014B41 1CAF0E8702D52 06E51EB56A0E3 0001E240FF064 0123456789AB5 DEADBEEF00426 "
         "0000000000007 7E858B2200008\n"
         " 0000000800000 0000000019641" +
             blank + blank + blank + blank + blank + blank + " 7E858B2300008\n"},
        {{"-R", "-r"}, kRaw},   // the later option wins
    };
    const std::string symbols = tx::subf_transmission(all_types());
    const auto p48 = recording("modes48.wav", symbols);
    const auto p44 = recording("modes44.wav", symbols, r44);
    for (const auto& m : modes) {
        for (const auto& [path, extra, err] :
             {std::make_tuple(p48, "", kHeader48k), std::make_tuple(p44, "-s", header_lines(44100, 16, 1, "17.64"))}) {
            auto args = m.options;
            if (*extra) args.push_back(extra);
            args.push_back(path);
            const auto r = run_program("subfdec", args);
            EXPECT_EQ(r.out, m.out) << m.options[0] << " " << extra;
            EXPECT_EQ(r.err, err);
            EXPECT_EQ(r.status, 0);
        }
    }
}

TEST(SubfdecEndToEnd, LastFrameWithoutTrailingHeaderIsNotDecoded) {
    std::string symbols = kLead;
    for (const auto& f : all_types()) symbols += tx::subf_frame_symbols(f);
    symbols += "1010";
    const auto r = run_program("subfdec", {"-r", recording("no-trailer.wav", symbols)});
    EXPECT_EQ(r.out, kRaw.substr(0, 5 * 38));   // 6 frames, 5 processed
    EXPECT_EQ(r.status, 0);
}

TEST(SubfdecEndToEnd, DateBeforeTheFirstCounterPrintsNothing) {
    const std::vector<tx::SubfFrame> frames = {
        frame(1, 0, tx::subf_date(2024, 5, 17, 12, 29), tx::subf_seconds(1.5)),
        frame(1, 0, tx::subf_date(2024, 5, 17, 12, 30), tx::subf_counter(3)),   // block 1 comes first
        frame(1, 0, tx::subf_date(2024, 5, 17, 12, 31), tx::subf_block(7, 0, 0)),
    };
    const auto r = run_program("subfdec", {recording("date-first.wav", tx::subf_transmission(frames))});
    EXPECT_EQ(r.out, "[  3] 2024-05-17 12:31:01.5  lat: 0.0000000  lon: 0.0000000  h: 0.00  \n");
    EXPECT_EQ(r.err, kHeader48k);
    EXPECT_EQ(r.status, 0);
}

// Frame bit 63 is row 0, column 7 of data block 1: the top bit of nibble 7,
// the counter's low nibble.  An invalid pair there keeps the bit of the
// frame before.
TEST(SubfdecEndToEnd, InvalidPairKeepsThePreviousFramesBit) {
    const std::vector<tx::SubfFrame> frames = {
        frame(1, 0, tx::subf_counter(8), tx::subf_date(2024, 5, 17, 12, 34)),
        frame(1, 0, tx::subf_counter(1), tx::subf_date(2024, 5, 17, 12, 35)),
    };
    std::string symbols = tx::subf_transmission(frames);
    const size_t second_data = kLead.size() + 560 + 32;
    for (const char* pair : {"00", "11"}) {
        symbols.replace(second_data + 2 * 63, 2, pair);
        const auto r = run_program("subfdec", {recording("pair.wav", symbols)});
        EXPECT_EQ(r.out,
                  "[  8] 2024-05-17 12:34:00.0  lat: 0.0000000  lon: 0.0000000  h: 0.00  \n"
                  "[  9] 2024-05-17 12:35:00.0  lat: 0.0000000  lon: 0.0000000  h: 0.00  \n")
            << pair;
        EXPECT_EQ(r.status, 0);
    }
}

// A run of length 0 inside the second header hides it: the first frame is
// lost, and the next header ends 2 x 560 symbols after the first one, with
// the buffer wrapped to 559.  The frame behind the lost header is then read
// one symbol late: with all its bits 1 ("10" pairs) every pair reads "01",
// a 0, but the last, which takes the next header's first symbol ("00").
TEST(SubfdecEndToEnd, ZeroLengthRunInAHeaderHidesItAndTheNextFrameIsReadOneSymbolOff) {
    tx::SubfFrame ones;
    for (auto& n : ones.config) n = 15;
    for (auto& n : ones.block1.nibble) n = 15;
    for (auto& n : ones.block2.nibble) n = 15;
    const std::vector<tx::SubfFrame> frames = {
        frame(6, 0x12AB34, tx::subf_counter(7), tx::subf_seconds(5.3)),
        ones,
        frame(1, 2, tx::subf_counter(9), tx::subf_date(2024, 5, 17, 12, 34)),
    };
    const std::string symbols = tx::subf_transmission(frames);
    const size_t second_header = kLead.size() + 560;
    ASSERT_EQ(symbols.substr(second_header + 1, 2), "11");
    const struct {
        bool blip;
        std::string out;
    } cases[] = {
        {false,
         "612AB34  0000000700000  0000000014B41\n"
         "FFFFFFF  FFFFFFFFFFFFF  FFFFFFFFFFFFF\n"
         "1000002  0000000900000  7E858B2200008\n"},
        {true,
         "0000000  0000000000000  0000000000000\n"
         "1000002  0000000900000  7E858B2200008\n"},
    };
    for (const auto& c : cases) {
        auto samples = samples_of(symbols, Render());
        if (c.blip) insert_blip(samples, second_header + 2, 48000);
        const auto r = run_program("subfdec", {"-r", write_recording("blip.wav", samples, Render())});
        EXPECT_EQ(r.out, c.out) << c.blip;
        EXPECT_EQ(r.err, kHeader48k);
        EXPECT_EQ(r.status, 0);
    }
}

// A stuck receiver: one positive run of 26,845,315 samples at 8 kHz is
// 8389161.09 symbol periods, 8389161 once held in single precision, a whole
// number above 2^23 that must not be rounded to even.  Behind one header and
// in front of the next, 8389161 + 32 symbols are stored: a whole number of
// 561-symbol wraps plus 560, so the second header processes the 528 '1'
// symbols before it.  Their pairs are all "11", invalid, and leave every
// block bit 0.  One symbol more and the count would miss 559 and 560.
TEST(SubfdecEndToEnd, ARunOfMoreThan2To23SymbolsKeepsItsExactLength) {
    constexpr long kLongRun = 26845315;
    constexpr long kSymbols = 8389161;
    static_assert((kSymbols + 32) % 561 == 560, "the second header must end at 560");
    const std::string header = "01100101011001101010010110101010";
    std::vector<uint8_t> data;
    auto run = [&data](char symbol, long samples) { data.insert(data.end(), samples, symbol == '1' ? 200 : 50); };
    auto header_runs = [&](const std::string& h) {
        for (size_t i = 0; i < h.size();) {
            size_t j = i;
            while (j < h.size() && h[j] == h[i]) ++j;
            run(h[i], std::lround((j - i) * 3.2));   // rounds back to j - i symbols
            i = j;
        }
    };
    data.reserve(kLongRun + 400);
    header_runs(header);
    run('1', kLongRun);
    header_runs(header);
    run('1', 8);   // closes the second header's last run
    tx::WavOptions wav;
    wav.sample_rate = 8000;
    wav.bits = 8;
    std::vector<uint8_t> file = tx::wav_header(wav, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    const auto r = run_program("subfdec", {"-r", write_temp("stuck.wav", file)});
    EXPECT_EQ(r.out, "0000000  0000000000000  0000000000000\n");
    EXPECT_EQ(r.err, header_lines(8000, 8, 1, "3.20"));
    EXPECT_EQ(r.status, 0);
}

TEST(SubfdecEndToEnd, DemoRecording) {
    const auto path = test_dir() + "/demo.wav";
    const auto tx_run = run_program("txgen", {"subf", "--frames", "6", "-o", path});
    ASSERT_EQ(tx_run.status, 0) << tx_run.err;
    // Frames 0..5 carry the types 0 1 | 2 3 | 4 5 | 6 7 | 8 0 | 1 2; the date
    // of frame 4 prints frame 0's counter 1 and 56.0 s, frame 2's height
    // 1234.56 + 2 x 1 m, and the identifier that frames 0 and 4 carry.
    const auto r = run_program("subfdec", {"-v", path});
    EXPECT_EQ(r.out,
              "[  1] 2024-05-17 12:34:56.0  lat: 48.1234567  lon: 11.5678901  h: 1236.56   dir: 271.5  hV:  7.25 "
              " vV:  5.10  (ID:12AB34) \n");
    EXPECT_EQ(r.status, 0);
}

// ---- --json ---------------------------------------------------------------

// Runs subfdec and parses its standard output as JSON Lines; standard error
// and the exit status are those of the text run.
std::vector<JsonValue> json_run(const std::vector<std::string>& args) {
    const auto r = run_program("subfdec", args);
    EXPECT_EQ(r.err, kHeader48k);
    EXPECT_EQ(r.status, 0);
    const JsonLines lines = parse_json_lines(r.out);
    EXPECT_TRUE(lines.ok) << lines.error << "\n" << r.out;
    return lines.objects;
}

// Digits behind the decimal point of a number's source text.
int decimals(const JsonValue& v) {
    const size_t dot = v.text.find('.');
    return dot == std::string::npos ? 0 : static_cast<int>(v.text.size() - dot - 1);
}

// A number printed with `places` decimals, within half a unit of the last
// place of `want`.
void expect_number(const JsonValue& obj, const char* key, double want, int places, const std::string& where) {
    ASSERT_TRUE(obj.has(key)) << key << " " << where;
    const JsonValue& v = obj[key];
    ASSERT_EQ(v.kind, JsonValue::Number) << key << " " << where;
    EXPECT_EQ(decimals(v), places) << key << " " << v.text << " " << where;
    EXPECT_NEAR(v.number, want, 0.5 * std::pow(10.0, -places) + 1e-9) << key << " " << where;
}

std::string hex_of(const uint8_t* nibbles, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "0123456789ABCDEF"[nibbles[i] & 15];
    return s;
}

// What a line holds, in the transmitter's units.
struct ExpectedLine {
    int counter = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double seconds = 0, lat = 0, lon = 0, h = 0, dir = 0, hV = 0, vV = 0;
    int id = -1;   // -1: no identifier on this line
    unsigned seen = 0;   // bit t: a subframe of type t has arrived
    bool has(int type) const { return (seen >> type) & 1u; }
};

// The lines of a sequence, from the telemetry of each frame: every field
// keeps the value of the last frame that carried its type; a date prints
// once a counter has arrived, block 1 before block 2; the identifier of a
// selector-6 frame goes out once, on the next verbose line.
std::vector<ExpectedLine> expected_lines(const tx::SubfSequence& seq, bool verbose) {
    std::vector<ExpectedLine> lines;
    ExpectedLine now;
    bool counted = false;
    for (int k = 0; k < seq.frames; ++k) {
        const tx::SubfTelemetry t = tx::subf_telemetry_at(seq, k);
        if (k % 4 == 0 && t.id >= 0) now.id = t.id;
        for (int type : {(2 * k) % 9, (2 * k + 1) % 9}) {
            now.seen |= 1u << type;
            switch (type) {
            case 0: now.counter = t.counter, counted = true; break;
            case 1: now.seconds = t.seconds; break;
            case 2: now.lat = t.latitude, now.hV = t.horizontal_speed; break;
            case 3: now.lon = t.longitude, now.dir = t.direction; break;
            case 4: now.h = t.height, now.vV = t.vertical_speed; break;
            case 8:
                now.year = t.year, now.month = t.month, now.day = t.day, now.hour = t.hour, now.minute = t.minute;
                if (!counted) break;
                lines.push_back(now);
                if (verbose) now.id = -1;
                break;
            default: break;
            }
        }
    }
    return lines;
}

void expect_fix_objects(const std::vector<JsonValue>& objects, const std::vector<ExpectedLine>& want, bool verbose,
                        const std::string& name) {
    ASSERT_EQ(objects.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) {
        const JsonValue& o = objects[i];
        const ExpectedLine& w = want[i];
        const std::string where = name + " line " + std::to_string(i + 1);
        // A field only once its subframe has arrived.
        std::vector<std::string> order = {"decoder", "frame"};
        if (w.has(1)) order.insert(order.end(), {"datetime", "epoch_s"});
        if (w.has(2)) order.push_back("lat");
        if (w.has(3)) order.push_back("lon");
        if (w.has(4)) order.push_back("alt");
        if (verbose) {
            if (w.has(3)) order.push_back("heading");
            if (w.has(2)) order.push_back("vel_h");
            if (w.has(4)) order.push_back("vel_v");
        }
        if (verbose && w.id >= 0) order.push_back("id");
        order.push_back("stream_s");
        EXPECT_EQ(o.order, order) << where;
        if (o.order != order) continue;
        EXPECT_EQ(o["decoder"].text, "subfdec") << where;
        EXPECT_EQ(o["frame"].kind, JsonValue::Number) << where;
        EXPECT_EQ(o["frame"].text, std::to_string(w.counter)) << where;

        if (w.has(1)) {
            // "YYYY-MM-DDThh:mm:ss.fZ": the seconds with the text's one decimal.
            char prefix[64];
            std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02dT%02d:%02d:", w.year, w.month, w.day, w.hour,
                          w.minute);
            const std::string dt = o["datetime"].text;
            ASSERT_EQ(dt.size(), std::string(prefix).size() + 5) << dt << " " << where;
            EXPECT_EQ(dt.substr(0, dt.size() - 5), prefix) << where;
            const std::string sec = dt.substr(dt.size() - 5);
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(sec[0])) &&
                        std::isdigit(static_cast<unsigned char>(sec[1])) && sec[2] == '.' &&
                        std::isdigit(static_cast<unsigned char>(sec[3])) && sec[4] == 'Z')
                << dt << " " << where;
            EXPECT_NEAR(std::stod(sec.substr(0, 4)), w.seconds, 0.05 + 1e-9) << dt << " " << where;
            EXPECT_EQ(o["epoch_s"].text, epoch_text(dt)) << where;
        }

        if (w.has(2)) expect_number(o, "lat", w.lat, 7, where);
        if (w.has(3)) expect_number(o, "lon", w.lon, 7, where);
        if (w.has(4)) expect_number(o, "alt", w.h, 2, where);
        if (verbose) {
            if (w.has(3)) expect_number(o, "heading", w.dir, 1, where);
            if (w.has(2)) expect_number(o, "vel_h", w.hV, 2, where);
            if (w.has(4)) expect_number(o, "vel_v", w.vV, 2, where);
        }
        if (verbose && w.id >= 0) {
            char id[16];
            std::snprintf(id, sizeof id, "%06X", static_cast<unsigned>(w.id));
            EXPECT_EQ(o["id"].kind, JsonValue::String) << where;
            EXPECT_EQ(o["id"].text, id) << where;
        }
    }
}

TEST(SubfdecJson, OneObjectPerLineWithTheTransmittersValues) {
    // 27 frames: dates in frames 4, 8, 13, 17, 22 and 26, the minute turning
    // over after frame 17; a negative latitude and vertical speed.
    tx::SubfSequence seq;
    seq.frames = 27;
    seq.start.counter = 250;   // wraps at 256
    seq.start.latitude = -33.8688197;
    seq.start.longitude = 151.2092955;
    seq.start.vertical_speed = -4.87;
    seq.start.direction = 12.3;
    seq.start.id = 0x0A0B0C;
    seq.climb = -3.21;
    const auto path = recording("json-seq.wav", tx::subf_transmission(tx::subf_sequence_frames(seq)));
    const auto plain = expected_lines(seq, false);
    ASSERT_EQ(plain.size(), 6u);
    ASSERT_EQ(plain[4].minute, 35);
    expect_fix_objects(json_run({"--json", path}), plain, false, "plain");
    for (const auto& args : {std::vector<std::string>{"-v", "--json", path},
                             std::vector<std::string>{"--json", "--verbose", path}})
        expect_fix_objects(json_run(args), expected_lines(seq, true), true, args[0]);
}

TEST(SubfdecJson, IdentifierOnceThenAbsent) {
    // The fixture's values: the identifier only in the first frame.
    ExpectedLine first;
    first.counter = 7, first.year = 2024, first.month = 5, first.day = 17, first.hour = 12, first.minute = 34;
    first.seconds = 5.3, first.lat = 48.1234567, first.lon = 11.5678901, first.h = 1234.56;
    first.dir = 271.5, first.hV = 7.25, first.vV = -2.5, first.id = 0x12AB34;
    first.seen = 0x1FF;   // every type arrives before the first date
    ExpectedLine second = first;
    second.counter = 8, second.minute = 35, second.seconds = 6.5, second.id = -1;
    const auto path = recording("json-all.wav", tx::subf_transmission(all_types()));
    const auto objects = json_run({"-v", "--json", path});
    expect_fix_objects(objects, {first, second}, true, "all types");
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[1]["vel_v"].text, "-2.50");
    // Without -v the identifier is never written.
    second.id = first.id = -1;
    expect_fix_objects(json_run({"--json", path}), {first, second}, false, "all types plain");
}

TEST(SubfdecJson, NoObjectBeforeTheFirstCounter) {
    const std::vector<tx::SubfFrame> frames = {
        frame(1, 0, tx::subf_date(2024, 5, 17, 12, 29), tx::subf_seconds(1.5)),
        frame(1, 0, tx::subf_date(2024, 5, 17, 12, 30), tx::subf_counter(3)),   // block 1 comes first
        frame(1, 0, tx::subf_date(2024, 5, 17, 12, 31), tx::subf_block(7, 0, 0)),
    };
    const auto path = recording("json-date-first.wav", tx::subf_transmission(frames));
    const auto objects = json_run({"--json", path});
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]["frame"].text, "3");
    EXPECT_EQ(objects[0]["datetime"].text, "2024-05-17T12:31:01.5Z");
    // No position or height subframe has come: no placeholder for them.
    EXPECT_EQ(objects[0].order, (std::vector<std::string>{"decoder", "frame", "datetime", "epoch_s", "stream_s"}));
    const auto raw = json_run({"-R", "--json", path});
    ASSERT_EQ(raw.size(), 1u);
    ASSERT_EQ(raw[0]["subframes"].items.size(), 3u);   // types 0, 1, 8; 7 follows the date
    EXPECT_EQ(raw[0]["subframes"].items[0]["type"].text, "0");
}

// -r: one object per processed frame, the encoder's nibbles.
TEST(SubfdecJson, RawBlocks) {
    tx::SubfSequence seq;
    seq.frames = 10;
    std::vector<std::pair<std::string, std::vector<tx::SubfFrame>>> inputs = {
        {"all types", all_types()}, {"sequence", tx::subf_sequence_frames(seq)}};
    for (const auto& [name, frames] : inputs) {
        const auto path = recording("json-raw.wav", tx::subf_transmission(frames));
        const std::vector<double> ends = frame_ends(tx::subf_transmission(frames));
        ASSERT_EQ(ends.size(), frames.size()) << name;
        for (const auto& args : {std::vector<std::string>{"-r", "--json", path},
                                 std::vector<std::string>{"--json", "--raw", path},
                                 std::vector<std::string>{"--json", "-R", "-r", path}}) {
            const auto objects = json_run(args);
            ASSERT_EQ(objects.size(), frames.size()) << name;
            for (size_t k = 0; k < frames.size(); ++k) {
                const JsonValue& o = objects[k];
                const std::string config = hex_of(frames[k].config, tx::SUBF_CONFIG_NIBBLES);
                const std::string b1 = hex_of(frames[k].block1.nibble, tx::SUBF_DATA_NIBBLES);
                const std::string b2 = hex_of(frames[k].block2.nibble, tx::SUBF_DATA_NIBBLES);
                const std::string where = name + " frame " + std::to_string(k) + " " + args[0];
                EXPECT_EQ(o.order, (std::vector<std::string>{"decoder", "kind", "raw", "config", "block1", "block2",
                                                             "stream_s"}))
                    << where;
                EXPECT_NEAR(o["stream_s"].number, ends[k], 0.001) << where;
                EXPECT_EQ(o["decoder"].text, "subfdec") << where;
                EXPECT_EQ(o["kind"].text, "blocks") << where;
                EXPECT_EQ(o["raw"].text, config + b1 + b2) << where;
                EXPECT_EQ(o["config"].text, config) << where;
                EXPECT_EQ(o["block1"].text, b1) << where;
                EXPECT_EQ(o["block2"].text, b2) << where;
            }
        }
    }
}

// -R: one object per line; the subframes that arrived since the last line,
// in type order, each the encoder's nibbles of the last one of its type.
TEST(SubfdecJson, RawSubframes) {
    tx::SubfSequence seq;
    seq.frames = 27;
    std::vector<std::pair<std::string, std::vector<tx::SubfFrame>>> inputs = {
        {"all types", all_types()}, {"sequence", tx::subf_sequence_frames(seq)}};
    for (const auto& [name, frames] : inputs) {
        // The expected lines: latest text per type, cleared after each line.
        std::vector<std::vector<std::pair<int, std::string>>> want;
        std::vector<size_t> line_frame;   // the frame whose date subframe printed the line
        std::string latest[9];
        bool counted = false;
        for (const auto& f : frames) {
            for (const tx::SubfBlock* b : {&f.block1, &f.block2}) {
                const int type = b->nibble[12];
                if (type > 8) continue;
                latest[type] = hex_of(b->nibble, tx::SUBF_DATA_NIBBLES);
                counted = counted || type == 0;
                if (type != 8 || !counted) continue;
                want.emplace_back();
                line_frame.push_back(static_cast<size_t>(&f - frames.data()));
                for (int t = 0; t < 9; ++t)
                    if (!latest[t].empty()) want.back().emplace_back(t, latest[t]);
                for (auto& text : latest) text.clear();
            }
        }
        const auto objects = json_run({"-R", "--json", recording("json-rawsub.wav", tx::subf_transmission(frames))});
        const std::vector<double> ends = frame_ends(tx::subf_transmission(frames));
        ASSERT_EQ(ends.size(), frames.size()) << name;
        ASSERT_EQ(objects.size(), want.size()) << name;
        for (size_t i = 0; i < want.size(); ++i) {
            const JsonValue& o = objects[i];
            const std::string where = name + " line " + std::to_string(i + 1);
            EXPECT_EQ(o.order, (std::vector<std::string>{"decoder", "kind", "subframes", "stream_s"})) << where;
            EXPECT_NEAR(o["stream_s"].number, ends[line_frame[i]], 0.001) << where;
            EXPECT_EQ(o["decoder"].text, "subfdec") << where;
            EXPECT_EQ(o["kind"].text, "subframes") << where;
            const JsonValue& list = o["subframes"];
            ASSERT_EQ(list.kind, JsonValue::Array) << where;
            ASSERT_EQ(list.items.size(), want[i].size()) << where;
            for (size_t n = 0; n < want[i].size(); ++n) {
                const JsonValue& item = list.items[n];
                EXPECT_EQ(item.order, (std::vector<std::string>{"type", "raw"})) << where;
                EXPECT_EQ(item["type"].kind, JsonValue::Number) << where;
                EXPECT_EQ(item["type"].number, want[i][n].first) << where;
                EXPECT_EQ(item["raw"].text, want[i][n].second) << where;
            }
        }
    }
    // The fixture's second line: only types 0, 1 and 8 arrived.
    const auto objects = json_run({"-R", "--json", recording("json-rawsub.wav", tx::subf_transmission(all_types()))});
    ASSERT_EQ(objects.size(), 2u);
    ASSERT_EQ(objects[1]["subframes"].items.size(), 3u);
    EXPECT_EQ(objects[1]["subframes"].items[2]["type"].text, "8");
}

TEST(SubfdecJson, NoFramesNoOutput) {
    // Lead-in and a lone header: nothing behind it to close a frame.
    const auto path = recording("json-empty.wav", kLead + kLead + tx::SUBF_HEADER + "1010");
    for (const char* mode : {"-v", "-r", "-R"}) {
        const auto r = run_program("subfdec", {mode, "--json", path});
        EXPECT_EQ(r.out, "") << mode;
        EXPECT_EQ(r.err, kHeader48k) << mode;
        EXPECT_EQ(r.status, 0) << mode;
    }
}

// Behind the file name --json is not an option: the text is unchanged.
TEST(SubfdecJson, BehindTheFileNameIgnored) {
    const auto path = recording("json-behind.wav", tx::subf_transmission(all_types()));
    const auto r = run_program("subfdec", {path, "--json"});
    EXPECT_EQ(r.out, kPlain);
    EXPECT_EQ(r.err, kHeader48k);
    EXPECT_EQ(r.status, 0);
}

}  // namespace
