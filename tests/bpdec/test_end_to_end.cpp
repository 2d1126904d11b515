// bpdec and bpdec16 on recordings from the test transmitter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/json_parse.h"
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

// Frames with the lines they must print.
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

// A receiver's squelch: digital silence right behind the last burst, and the
// input ends inside it.  The run into the silence outgrows every bit at
// once, which ends the burst: its line is there, whichever level the burst
// ended on (silence, 0, counts as positive).
TEST_P(EndToEnd, ABurstFollowedBySilenceToTheEndIsDecoded) {
    int ends_seen[2] = {0, 0};   // bursts that end low, high
    for (const tx::BpFrame* last : {&kLastMs, &kWeek3000}) {
        std::vector<int> levels = tx::bp_recording({burst(kWednesday)});
        const std::vector<int> b = burst(*last);
        levels.insert(levels.end(), b.begin(), b.end());
        tx::WavOptions wav;
        std::vector<double> samples = tx::bp_render(levels, 48000);
        tx::append(samples, tx::silence(48000, 0.5));
        const std::string path = write_temp(std::string(p().name) + "_squelch.wav", tx::encode_wav(wav, samples));
        const Line& want = last == &kLastMs ? kLastMsLine : kWeek3000Line;
        SCOPED_TRACE(want.week);
        ++ends_seen[b.back() > 0];
        expect(run(path, {}), plain(kWednesdayLine) + plain(want) + "\n");
        expect(run(path, {"-r"}), hex(bytes(kWednesday)) + "\n" + hex(bytes(*last)) + "\n\n");
    }
    EXPECT_EQ(ends_seen[0], 1);
    EXPECT_EQ(ends_seen[1], 1);
}

TEST_P(EndToEnd, AlternatingLettersGiveNothing) {
    // Ones only: single alternating letters, no grid.
    const std::string path = write(tx::bp_recording({tx::bp_burst_halfsymbols(std::string(1500, '1'))}), k48k);
    expect(run(path, {"-r"}), "\n");
}

// ---- --json ---------------------------------------------------------------

// Gregorian date of a day counted from 1970-01-01 (era-based civil calendar,
// independent of the decoder's Julian Day conversion).
void civil_date(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int32_t be32(const tx::BpBytes& b, int at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | b[static_cast<size_t>(at + i)];
    return static_cast<int32_t>(v);
}

std::string printed(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

const std::vector<std::string> kDecodedKeys = {"decoder", "gps_week", "tow_s", "weekday", "datetime",
                                               "epoch_s", "lat",      "lon",   "alt",     "stream_s"};
const std::vector<std::string> kRawKeys = {"decoder", "kind", "raw", "stream_s"};

// GPS - UTC at the GPS times these tests send: none before the first leap
// second (1981-07-01), 18 s from 2017-01-01 on.
long gps_minus_utc(long long gps_seconds) {
    if (gps_seconds < 77LL * 604800 + 3 * 86400) return 0;
    EXPECT_GE(gps_seconds, 1930LL * 604800) << "no test frame lies between the leap seconds";
    return 18;
}

// Where each burst of tx::bp_recording(bursts) ends, in seconds at the bit
// rate: behind the opening pause, every burst and the pauses between them.
std::vector<double> burst_ends(const std::vector<std::vector<int>>& bursts, double bit_rate) {
    std::vector<double> ends;
    size_t at = tx::bp_pause(0).size();
    for (const auto& b : bursts) {
        at += b.size();
        ends.push_back(at / (2.0 * bit_rate));
        at += tx::bp_pause(b.empty() ? 1 : b.back()).size();
    }
    return ends;
}

// A frame with an odd time of day, a tiny negative latitude and a height
// that rounds to minus zero.
const tx::BpFrame kFriday = frame(1999, 5 * kDay + 7 * 3600000 + 8 * 60000 + 9999, -0.000001, 179.999999, -0.004, 6);

class Json : public EndToEnd {
protected:
    // The objects of a run that must have succeeded with the usual header
    // lines; the output ends with "}\n" or is empty.
    std::vector<JsonValue> objects(const ProgramResult& r, const Format& fmt = k48k) const {
        EXPECT_EQ(r.err, header_lines(fmt.rate, fmt.bits, fmt.channels, fmt.samples_per_bit));
        EXPECT_EQ(r.status, 0);
        if (!r.out.empty()) {
            EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
        }
        EXPECT_EQ(r.out.find('\033'), std::string::npos);
        const JsonLines lines = parse_json_lines(r.out);
        EXPECT_TRUE(lines.ok) << lines.error;
        return lines.objects;
    }

    // Checks a decoded object against what the transmitter sent: decoded
    // holds the frame's values in user units, bytes the bytes that carry
    // them.
    void expect_decoded(const JsonValue& o, const tx::BpFrame& decoded, const tx::BpBytes& bytes) const {
        EXPECT_EQ(o.order, kDecodedKeys);
        ASSERT_EQ(o.order.size(), kDecodedKeys.size());
        EXPECT_EQ(o["decoder"].kind, JsonValue::String);
        EXPECT_EQ(o["decoder"].text, p().name);

        EXPECT_EQ(o["gps_week"].kind, JsonValue::Number);
        EXPECT_EQ(o["gps_week"].text, std::to_string(decoded.week));
        const long tow_s = static_cast<long>(decoded.tow_ms / 1000);
        EXPECT_EQ(o["tow_s"].kind, JsonValue::Number);
        EXPECT_EQ(o["tow_s"].text, std::to_string(tow_s));

        // Weekday and date-time of the UTC moment: GPS time less the leap
        // seconds, from the GPS epoch (day 3657, a Sunday).
        static const char* const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        const long long gps = 604800LL * decoded.week + tow_s;
        const long long utc = gps - gps_minus_utc(gps);
        const long long days = utc / 86400, r = utc % 86400;
        ASSERT_GE(utc, 0);
        EXPECT_EQ(o["weekday"].kind, JsonValue::String);
        EXPECT_EQ(o["weekday"].text, names[days % 7]);

        int y = 0, m = 0, d = 0;
        civil_date(3657L + static_cast<long>(days), y, m, d);
        char dt[64];
        std::snprintf(dt, sizeof dt, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, m, d, static_cast<int>(r / 3600),
                      static_cast<int>(r % 3600 / 60), static_cast<int>(r % 60));
        EXPECT_EQ(o["datetime"].kind, JsonValue::String);
        EXPECT_EQ(o["datetime"].text, dt);
        // The same moment in seconds since 1970: the GPS epoch is day 3657.
        EXPECT_EQ(o["epoch_s"].text, std::to_string(utc + 3657LL * 86400));

        // User units within the printed precision plus the encoder's
        // rounding to whole field units; the exact text from the field
        // bytes.
        const struct {
            const char* key;
            double value;
            int at;
            double units;
            const char* format;
            double tolerance;
        } numbers[] = {
            {"lat", decoded.latitude, 14, tx::BP_LATLON_UNITS, "%.6f", 0.5e-6 + 0.5 / tx::BP_LATLON_UNITS},
            {"lon", decoded.longitude, 18, tx::BP_LATLON_UNITS, "%.6f", 0.5e-6 + 0.5 / tx::BP_LATLON_UNITS},
            {"alt", decoded.height, 22, 1000.0, "%.2f", 0.005 + 0.0005},
        };
        for (const auto& n : numbers) {
            SCOPED_TRACE(n.key);
            EXPECT_EQ(o[n.key].kind, JsonValue::Number);
            EXPECT_NEAR(o[n.key].number, n.value, n.tolerance);
            EXPECT_EQ(o[n.key].text, printed(n.format, be32(bytes, n.at) / n.units));
        }
    }

    void expect_raw(const JsonValue& o, const std::string& hex_digits) const {
        EXPECT_EQ(o.order, kRawKeys);
        ASSERT_EQ(o.order.size(), kRawKeys.size());
        EXPECT_EQ(o["decoder"].text, p().name);
        EXPECT_EQ(o["kind"].kind, JsonValue::String);
        EXPECT_EQ(o["kind"].text, "frame");
        EXPECT_EQ(o["raw"].kind, JsonValue::String);
        EXPECT_EQ(o["raw"].text, hex_digits);
        EXPECT_EQ(o["raw"].text.size(), 204u);
        if (!p().bpdec16) {
            EXPECT_EQ(o["raw"].text.substr(0, 6), "649f20");
        }
    }

    // A burst cut after 1440 letters that keeps ten frame bytes: every
    // decoded field is zero.
    std::vector<int> cut_burst() const {
        tx::BpBurstOptions opt;
        opt.lead_ones = 0;
        opt.lead_zeros = p().bpdec16 ? 625 : 640;
        std::vector<int> cut = burst(kWednesday, opt);
        cut.resize(1440);
        return cut;
    }
};

TEST_P(Json, OneObjectPerValidFrame) {
    const std::vector<tx::BpFrame> frames = {kWednesday, kSevenDays, kLastMs, kWeek3000, kWeek3001, kFriday};
    std::vector<std::vector<int>> bursts;
    for (const auto& f : frames) bursts.push_back(burst(f));
    bursts.push_back(cut_burst());
    const std::vector<int> levels = tx::bp_recording(bursts);

    std::vector<const tx::BpFrame*> valid = {&kWednesday, &kLastMs, &kWeek3000};
    if (!p().bpdec16) valid.push_back(&kWeek3001);
    valid.push_back(&kFriday);
    const tx::BpFrame zeros = frame(0, 0, 0.0, 0.0, 0.0, 0);

    for (const Format* fmt : {&k48k, &k8bitStereoStdin}) {
        SCOPED_TRACE(fmt->label);
        const ProgramResult r = run(write(levels, *fmt), {"--json"}, *fmt);
        const std::vector<JsonValue> objs = objects(r, *fmt);
        ASSERT_EQ(objs.size(), valid.size() + 1);
        for (size_t i = 0; i < valid.size(); ++i) {
            SCOPED_TRACE(i);
            expect_decoded(objs[i], *valid[i], bytes(*valid[i]));
        }
        expect_decoded(objs.back(), zeros, tx::bp_frame_bytes(zeros, tx::BpSync::Sync16));

        // Each object says where its burst ended.
        const std::vector<double> ends = burst_ends(bursts, fmt->bit_rate);
        std::vector<size_t> sent = {0, 2, 3};
        if (!p().bpdec16) sent.push_back(4);
        sent.push_back(5);
        sent.push_back(6);
        for (size_t i = 0; i < objs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(objs[i]["stream_s"].number, ends[sent[i]], 0.0015);
            EXPECT_EQ(objs[i]["stream_s"].text.size() - objs[i]["stream_s"].text.find('.'), 4u);
        }

        // The compact form of the first object, exactly.
        // GPS noon of Wednesday is 18 s earlier in UTC.
        const std::string first = std::string("{\"decoder\":\"") + p().name +
                                  "\",\"gps_week\":2315,\"tow_s\":302400,\"weekday\":\"Wed\","
                                  // epoch_s: date -ud 2024-05-22T11:59:42Z +%s
                                  "\"datetime\":\"2024-05-22T11:59:42Z\",\"epoch_s\":1716379182,\"lat\":48.137500,"
                                  "\"lon\":11.575000,"
                                  "\"alt\":520.00,\"stream_s\":";
        EXPECT_EQ(r.out.substr(0, first.size()), first);
        // The negative frame, worked out by hand.
        EXPECT_EQ(objs[1]["datetime"].text, "2024-06-01T23:59:41Z");
        EXPECT_EQ(objs[1]["weekday"].text, "Sat");
        EXPECT_EQ(objs[1]["lat"].text, "-33.868800");
        EXPECT_EQ(objs[1]["lon"].text, "-151.209300");
        EXPECT_EQ(objs[1]["alt"].text, "-12.50");
        EXPECT_EQ(objs.back()["datetime"].text, "1980-01-06T00:00:00Z");
    }
}

TEST_P(Json, RawObjectForEveryFrameFound) {
    // Rejected frames are dumped too, and the cut frame ends in zero bytes.
    const std::vector<tx::BpFrame> frames = {kWednesday, kSevenDays, kLastMs, kWeek3001};
    std::vector<std::vector<int>> bursts;
    for (const auto& f : frames) bursts.push_back(burst(f));
    bursts.push_back(cut_burst());
    const std::string path = write(tx::bp_recording(bursts), k48k);

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-r", "--json"}, {"--json", "--raw"}, {"--json", "-c", "-r"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const std::vector<JsonValue> objs = objects(run(path, args));
        ASSERT_EQ(objs.size(), frames.size() + 1);
        for (size_t i = 0; i < frames.size(); ++i) expect_raw(objs[i], hex(bytes(frames[i])));
        expect_raw(objs.back(), hex(bytes(kWednesday), 10));
        const std::vector<double> ends = burst_ends(bursts, k48k.bit_rate);
        for (size_t i = 0; i < objs.size(); ++i) EXPECT_NEAR(objs[i]["stream_s"].number, ends[i], 0.0015) << i;
    }
}

TEST_P(Json, ColourOptionChangesNothing) {
    const std::string path = write(tx::bp_recording({burst(kWednesday), burst(kLastMs)}), k48k);
    const ProgramResult json = run(path, {"--json"});
    ASSERT_EQ(objects(json).size(), 2u);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-c", "--json"}, {"--json", "--color"}}) {
        EXPECT_EQ(run(path, args).out, json.out) << args[0];
    }
    const ProgramResult raw = run(path, {"-r", "--json"});
    ASSERT_EQ(objects(raw).size(), 2u);
    EXPECT_EQ(run(path, {"-c", "-r", "--json"}).out, raw.out);
}

TEST_P(Json, NothingDecodedGivesEmptyOutput) {
    // No bursts at all; one burst without a cell grid; one frame that every
    // program rejects.
    const std::vector<std::vector<std::vector<int>>> recordings = {
        {}, {tx::bp_burst_halfsymbols(std::string(1500, '1'))}, {burst(kSevenDays)}};
    for (size_t k = 0; k < recordings.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string path = write(tx::bp_recording(recordings[k]), k48k);
        const ProgramResult r = run(path, {"--json"});
        EXPECT_EQ(r.out, "");
        objects(r);
        if (k < 2) {
            EXPECT_EQ(run(path, {"-r", "--json"}).out, "");
        }
    }
}

TEST_P(Json, OnlyTheExactOptionBeforeTheFileName) {
    const std::string path = write(tx::bp_recording({burst(kWednesday)}), k48k);
    const std::string text = plain(kWednesdayLine) + "\n";
    // Behind the file name the option is ignored.
    expect(run_program(p().name, {path, "--json"}), text);
    expect(run_program(p().name, {"-r", path, "--json"}), hex(bytes(kWednesday)) + "\n\n");

    // "--json=1" is a file name: missing, it fails to open; present, it is
    // decoded as text.
    const ProgramResult missing = run_program(p().name, {"--json=1", path});
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.substr(0, missing.err.find('\n') + 1), "--json=1 konnte nicht geoeffnet werden\n");
    EXPECT_EQ(missing.status, 255);
    const std::string dir = path.substr(0, path.rfind('/'));
    write_temp("--json=1", tx::encode_wav(tx::WavOptions{}, tx::bp_render(tx::bp_recording({burst(kWednesday)}),
                                                                          48000, 4800.0)));
    expect(run_program(p().name, {"--json=1"}, "", dir), text);
}

INSTANTIATE_TEST_SUITE_P(Programs, Json,
                         ::testing::Values(Program{"bpdec", tx::BpSync::Sync24, false},
                                           Program{"bpdec16", tx::BpSync::Sync16, true}),
                         [](const ::testing::TestParamInfo<Program>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Programs, EndToEnd,
                         ::testing::Values(Program{"bpdec", tx::BpSync::Sync24, false},
                                           Program{"bpdec16", tx::BpSync::Sync16, true}),
                         [](const ::testing::TestParamInfo<Program>& i) { return std::string(i.param.name); });

}  // namespace
