// subfdec end to end: recordings from the test transmitter, decoded by the
// built program; stdout, stderr and exit status compared in full.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

TEST(SubfdecEndToEnd, DemoRecording) {
    const auto path = test_dir() + "/demo.wav";
    const auto tx_run = run_program("txgen", {"subf", "--demo", "--frames", "6", "-o", path});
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

}  // namespace
