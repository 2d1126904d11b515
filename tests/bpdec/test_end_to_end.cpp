// bpdec and bpdec16 on recordings from the test transmitter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/run_program.h"
#include "tools/bp_tx.h"

namespace {

struct Program {
    const char* name;
    tx::BpSync sync;
    bool bpdec16;
};

std::ostream& operator<<(std::ostream& os, const Program& p) { return os << p.name; }

struct Format {
    const char* label;
    int rate;
    double bit_rate;
    int bits;
    int channels;
    bool use_stdin;
    std::vector<std::string> args;
    const char* samples_per_bit;
};

const Format k48k{"48k", 48000, 4800.0, 16, 1, false, {}, "10.00"};
const Format k44kSpeedup{"44k-s", 44100, 4410.0, 16, 1, false, {"-s"}, "9.19"};
const Format k8bitStereoStdin{"8bit-stereo-stdin", 48000, 4800.0, 8, 2, true, {}, "10.00"};

std::string hex(const tx::BpBytes& bytes, size_t keep = tx::BP_FRAME_BYTES) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int v = i < keep ? bytes[i] : 0;
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

const std::string kGrey = "\033[38;5;244m";

std::string colour_raw(const tx::BpBytes& bytes) {
    std::string s = kGrey;
    const std::string h = hex(bytes);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i >= 10 && i <= 13) s += "\033[38;5;27m";
        else if (i >= 14 && i <= 17) s += "\033[38;5;34m";
        else if (i >= 18 && i <= 21) s += "\033[38;5;70m";
        else if (i >= 22 && i <= 25) s += "\033[38;5;82m";
        else if (i >= 32 && i <= 33) s += "\033[38;5;20m";
        s += h.substr(2 * i, 2) + kGrey;
    }
    return s + "\033[0m\n";
}

struct Line {
    const char *week, *weekday, *date, *time, *lat, *lon, *height;
};

std::string plain(const Line& l) {
    return std::string(" (W ") + l.week + ") " + l.weekday + " " + l.date + " (" + l.time + ")  lat: " + l.lat +
           "  lon: " + l.lon + "  h: " + l.height + " \n";
}

std::string coloured(const Line& l) {
    const std::string& g = kGrey;
    return g + " (W \033[38;5;20m" + l.week + g + ") \033[38;5;27m" + l.weekday + g + " \033[38;5;94m" + l.date + g +
           " (\033[38;5;27m" + l.time + g + ")  lat: \033[38;5;34m" + l.lat + g + "  lon: \033[38;5;70m" + l.lon + g +
           "  h: \033[38;5;82m" + l.height + g + " \033[0m\n";
}

tx::BpFrame frame(int week, int64_t tow_ms, double lat, double lon, double height, unsigned filler) {
    tx::BpFrame f;
    f.week = week;
    f.tow_ms = tow_ms;
    f.latitude = lat;
    f.longitude = lon;
    f.height = height;
    f.filler = filler;
    return f;
}

const int64_t kDay = 86400000;

// Frames with the lines the Parts give for them.
const tx::BpFrame kWednesday = frame(2315, 3 * kDay + 12 * 3600000, 48.1375, 11.575, 520.0, 1);
const Line kWednesdayLine{"2315", "Mi", "2024-05-22", "12:00:00", "48.137500", "11.575000", "520.00"};
const tx::BpFrame kLastMs = frame(2316, 7 * kDay - 1, -33.8688, -151.2093, -12.5, 2);
const Line kLastMsLine{"2316", "Sa", "2024-06-01", "23:59:59", "-33.868800", "-151.209300", "-12.50"};
const tx::BpFrame kWeek3000 = frame(3000, 1999, 0.5, 0.25, 2.5, 3);
const Line kWeek3000Line{"3000", "So", "2037-07-05", "00:00:01", "0.500000", "0.250000", "2.50"};
const tx::BpFrame kSevenDays = frame(2315, 7 * kDay, 1.0, 1.0, 1.0, 4);   // refused by both
const tx::BpFrame kWeek3001 = frame(3001, 5000, 1.0, 2.0, 3.0, 5);        // refused by bpdec16
const Line kWeek3001Line{"3001", "So", "2037-07-12", "00:00:05", "1.000000", "2.000000", "3.00"};

class EndToEnd : public ::testing::TestWithParam<Program> {
protected:
    const Program& p() const { return GetParam(); }

    std::vector<int> burst(const tx::BpFrame& f, const tx::BpBurstOptions& opt = {}) const {
        return tx::bp_burst_halfsymbols(tx::bp_burst_chars(tx::bp_frame_bytes(f, p().sync), p().sync, opt));
    }
    tx::BpBytes bytes(const tx::BpFrame& f) const { return tx::bp_frame_bytes(f, p().sync); }

    std::string write(const std::vector<int>& halfsymbols, const Format& fmt, const tx::WavOptions& base = {}) const {
        tx::WavOptions wav = base;
        wav.sample_rate = fmt.rate;
        wav.bits = fmt.bits;
        wav.channels = fmt.channels;
        static int serial = 0;
        return write_temp(std::string(p().name) + "_" + std::to_string(serial++) + ".wav",
                          tx::encode_wav(wav, tx::bp_render(halfsymbols, fmt.rate, fmt.bit_rate)));
    }

    ProgramResult run(const std::string& path, std::vector<std::string> args, const Format& fmt = k48k) const {
        args.insert(args.end(), fmt.args.begin(), fmt.args.end());
        if (fmt.use_stdin) return run_program(p().name, args, path);
        args.push_back(path);
        return run_program(p().name, args);
    }

    void expect(const ProgramResult& r, const std::string& out, const Format& fmt = k48k) const {
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, header_lines(fmt.rate, fmt.bits, fmt.channels, fmt.samples_per_bit));
        EXPECT_EQ(r.status, 0);
    }
};

TEST_P(EndToEnd, SeveralFramesInEveryOutputForm) {
    const std::vector<tx::BpFrame> frames = {kWednesday, kLastMs, kWeek3000, kSevenDays, kWeek3001};
    std::vector<std::vector<int>> bursts;
    for (const auto& f : frames) bursts.push_back(burst(f));
    const std::vector<int> levels = tx::bp_recording(bursts);

    std::string decoded = plain(kWednesdayLine) + plain(kLastMsLine) + plain(kWeek3000Line);
    std::string decoded_c = coloured(kWednesdayLine) + coloured(kLastMsLine) + coloured(kWeek3000Line);
    if (!p().bpdec16) {
        decoded += plain(kWeek3001Line);
        decoded_c += coloured(kWeek3001Line);
    }
    std::string raw, raw_c;   // every frame found is dumped, valid or not
    for (const auto& f : frames) {
        raw += hex(bytes(f)) + "\n";
        raw_c += colour_raw(bytes(f));
    }
    if (!p().bpdec16) {
        for (size_t at = 0; at < raw.size(); at += 205) EXPECT_EQ(raw.substr(at, 6), "649f20");
    }

    for (const Format* fmt : {&k48k, &k44kSpeedup, &k8bitStereoStdin}) {
        SCOPED_TRACE(fmt->label);
        const std::string path = write(levels, *fmt);
        expect(run(path, {}, *fmt), decoded + "\n", *fmt);
        expect(run(path, {"-c"}, *fmt), decoded_c + "\n", *fmt);
        expect(run(path, {"-r"}, *fmt), raw + "\n", *fmt);
        expect(run(path, {"--color", "--raw"}, *fmt), raw_c + "\n", *fmt);
    }
}

TEST_P(EndToEnd, BurstOf1439LettersIsDroppedAnd1440IsProcessed) {
    // Four preamble zeros from the first letter on set the grid; the burst
    // is cut after n letters, so the frame ends early and is completed with
    // zero bytes.
    tx::BpBurstOptions opt;
    opt.lead_ones = 0;
    opt.lead_zeros = 4;
    std::vector<int> full = burst(kWednesday, opt);
    const int sync_letters = p().bpdec16 ? 30 : 0;   // bpdec's sync is part of the frame
    for (int n : {1439, 1440}) {
        SCOPED_TRACE(n);
        std::vector<int> cut(full.begin(), full.begin() + n);
        const std::string path = write(tx::bp_recording({cut}), k48k);
        std::string want = "\n";
        if (n == 1440) {
            const int frame_letters = n - 2 * opt.lead_zeros - sync_letters;
            const size_t whole = static_cast<size_t>(frame_letters / 16);
            ASSERT_LT(whole, 102u);
            want = hex(bytes(kWednesday), whole) + "\n\n";
        }
        expect(run(path, {"-r"}), want);
    }
}

TEST_P(EndToEnd, FrameCutBeforeItsFieldsDecodesAsZeros) {
    // 1440 letters leave exactly ten frame bytes: every field is zero.
    tx::BpBurstOptions opt;
    opt.lead_ones = 0;
    opt.lead_zeros = p().bpdec16 ? 625 : 640;
    std::vector<int> cut = burst(kWednesday, opt);
    cut.resize(1440);
    const std::string path = write(tx::bp_recording({cut}), k48k);
    expect(run(path, {}),
           plain({"0", "So", "1980-01-06", "00:00:00", "0.000000", "0.000000", "0.00"}) + "\n");
    expect(run(path, {"-r"}), hex(bytes(kWednesday), 10) + "\n\n");
}

TEST_P(EndToEnd, SyncSearchReachesPosition815) {
    for (int zeros : {815, 816}) {
        SCOPED_TRACE(zeros);
        tx::BpBurstOptions opt;
        opt.lead_zeros = zeros;   // the grid starts at the first zero
        const std::string path = write(tx::bp_recording({burst(kWednesday, opt), burst(kLastMs)}), k48k);
        const std::string second = plain(kLastMsLine) + "\n";
        expect(run(path, {}), zeros == 815 ? plain(kWednesdayLine) + second : second);
        // Inverted, the grid starts one cell later and the sync is one
        // position nearer.
        expect(run(path, {"-i"}), plain(kWednesdayLine) + second);
    }
}

TEST_P(EndToEnd, OffsetMovesTheZeroLine) {
    // The whole signal sits above zero: only the offset brings the crossings
    // back.
    tx::WavOptions wav;
    wav.amplitude = 0.3;
    wav.dc = 0.5;
    const std::string path = write(tx::bp_recording({burst(kWednesday), burst(kWeek3000)}), k48k, wav);
    const std::string both = plain(kWednesdayLine) + plain(kWeek3000Line) + "\n";
    expect(run(path, {}), "\n");
    expect(run(path, {"-o", "16384"}), both);
    expect(run(path, {"--offset", "16384", "-r"}), hex(bytes(kWednesday)) + "\n" + hex(bytes(kWeek3000)) + "\n\n");
}

TEST_P(EndToEnd, InputEndingInsideABurstDropsIt) {
    std::vector<int> levels = tx::bp_recording({burst(kWednesday)});
    const std::vector<int> second = burst(kWeek3000);
    levels.insert(levels.end(), second.begin(), second.begin() + static_cast<long>(second.size() / 2 + 600));
    expect(run(write(levels, k48k), {}), plain(kWednesdayLine) + "\n");
}

TEST_P(EndToEnd, AlternatingLettersGiveNothing) {
    // Ones only: single alternating letters, no grid.
    const std::string path = write(tx::bp_recording({tx::bp_burst_halfsymbols(std::string(1500, '1'))}), k48k);
    expect(run(path, {"-r"}), "\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, EndToEnd,
                         ::testing::Values(Program{"bpdec", tx::BpSync::Sync24, false},
                                           Program{"bpdec16", tx::BpSync::Sync16, true}),
                         [](const ::testing::TestParamInfo<Program>& i) { return std::string(i.param.name); });

}  // namespace
