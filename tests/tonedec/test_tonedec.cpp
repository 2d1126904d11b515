// tonedec end to end: transmitter recordings in, exact output compared.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/common/json_parse.h"
#include "tests/common/run_program.h"
#include "tools/tone_tx.h"

namespace {

// The samples per bit are kept as text because expect_output passes them to header_lines, where
// the printed form counts. At 2400 symbols per second, 48000 / 2400 gives "20.00", while 44100 /
// 2400 = 18.375 is printed as "18.38".
struct Format {
    int rate;
    int bits;
    const char* samples_per_bit;
};

const Format f48k16{48000, 16, "20.00"};

tx::ToneFrame frame(int type, int32_t value, int extra = 0) { return tx::tone_frame(type, value, extra); }

// The date 170524 reads as day 17, month 05, year 24. Time is hhmmss, angles are degrees * 10^6 +
// minutes * 10^4, and height is in tenths of a metre. Height must stay last: it is the record on
// which tonedec prints a fix, so whatever follows it would only show in the next one.
std::vector<tx::ToneFrame> fix_frames(int time, int32_t lat, int32_t lon, int32_t height) {
    return {frame(20, 170524), frame(21, time), frame(22, lat), frame(23, lon), frame(24, height)};
}

// The first list is taken by value, so the caller's vector stays as it was. Order matters, because
// the decoder carries values over from earlier frames.
std::vector<tx::ToneFrame> concat(std::vector<tx::ToneFrame> a, const std::vector<tx::ToneFrame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Renders the symbols to a temporary WAV file in the given format and runs tonedec on it.
ProgramResult decode(const std::vector<int>& symbols, const Format& fmt, const std::vector<std::string>& options = {}) {
    tx::WavOptions wav;
    wav.sample_rate = fmt.rate;
    wav.bits = fmt.bits;
    // The counter lives across calls, so each recording made in this process gets a file name of
    // its own.
    static int serial = 0;
    const std::string path =
        write_temp("tone" + std::to_string(serial++) + ".wav", tx::encode_wav(wav, tx::tone_render(symbols, fmt.rate)));
    // The path goes behind the options, because tonedec ignores an option that follows the file
    // name.
    std::vector<std::string> args = options;
    args.push_back(path);
    return run_program("tonedec", args);
}

// Takes whole frames; tone_stream adds the idle symbols before and between them. Tests that need
// frames without a gap build the symbols themselves and call the other overload.
ProgramResult decode(const std::vector<tx::ToneFrame>& frames, const Format& fmt,
                     const std::vector<std::string>& options = {}) {
    return decode(tx::tone_stream(frames), fmt, options);
}

// The header is expected on stderr, so stdout holds the decoded records alone and can be compared
// exactly. The checks are EXPECTs, so one run reports a mismatch in each of the three.
void expect_output(const ProgramResult& r, const Format& fmt, const std::string& out) {
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, header_lines(fmt.rate, fmt.bits, 1, fmt.samples_per_bit));
    EXPECT_EQ(r.status, 0);
}

TEST(TonedecEndToEnd, AllRecordTypesAtEachFormat) {
    // 48 degrees 30 minutes, 11 degrees 34.5 minutes; then 48 degrees
    // 30.012 minutes, 11 degrees 34.55 minutes.
    const auto frames = concat(fix_frames(95950, 48300000, 11345000, 5200),
                               fix_frames(95951, 48300120, 11345500, 5253));
    // The second fix gives 48 + 30.012 / 60 = 48.50020 and 11 + 34.55 / 60 = 11.57583. The bytes
    // C2 B0 are the degree sign in UTF-8, and the lone newline at the end is what text mode prints
    // when the input is over.
    const std::string expected =
        " 2024-05-17  9:59:50  lat: 48.50000\xC2\xB0 lon: 11.57500\xC2\xB0 h: 520.0 m\n"
        " 2024-05-17  9:59:51  lat: 48.50020\xC2\xB0 lon: 11.57583\xC2\xB0 h: 525.3 m\n"
        "\n";
    // 44100 Hz is the case where a symbol does not last a whole number of samples.
    for (const Format& fmt : {f48k16, Format{48000, 8, "20.00"}, Format{44100, 16, "18.38"}}) {
        // Rate and sample size are packed into one number for the failure message: 48000 Hz with
        // 16 bits shows as 4800016.
        SCOPED_TRACE(fmt.rate * 100 + fmt.bits);
        expect_output(decode(frames, fmt), fmt, expected);
    }
}

// The sign covers degrees and minutes together: -(33 + 52.128 / 60) = -33.86880. Applied to the
// degrees alone it would give -32.13120.
TEST(TonedecEndToEnd, NegativeLatitudeLongitudeAndHeight) {
    // -(33 degrees 52.128 minutes), -(70 degrees 40.158 minutes), -5.0 m.
    expect_output(decode(fix_frames(120000, -33521280, -70401580, -50), f48k16), f48k16,
                  " 2024-05-17 12:00:00  lat: -33.86880\xC2\xB0 lon: -70.66930\xC2\xB0 h: -5.0 m\n\n");
}

// Text mode prints a fix for a height even if nothing else has arrived, with zeros in place of the
// missing values. The year then stays 0; 2000 is added only to a date that was received.
TEST(TonedecEndToEnd, HeightBeforeAnyOtherRecord) {
    const auto frames = concat({frame(24, 345)}, fix_frames(95950, 48300000, 11345000, 5200));
    expect_output(decode(frames, f48k16), f48k16,
                  "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 34.5 m\n"
                  " 2024-05-17  9:59:50  lat: 48.50000\xC2\xB0 lon: 11.57500\xC2\xB0 h: 520.0 m\n"
                  "\n");
}

// The raw line of a height frame of 345 (00 00 01 59, checksum 0x72) with
// extra byte 0x2A.
const char* const HEIGHT_RAW_LINE =
    "1110 00000000 1110 11111111"
    " 1110 00011000 1110 00000000 1110 00000000 1110 10000000 1110 10011010 1110 01001110 1110 01010100"
    "  :  00FF 18 00000159 722A\n";

// The bits of each byte stand lowest first behind a 1110 group: 10011010 is 1 + 8 + 16 + 64 =
// 0x59. The hexadecimal part groups the same bytes as lead, type 0x18 = 24, value 0x159 = 345,
// then checksum and extra byte.
TEST(TonedecEndToEnd, RawLineOfAHeightFrame) {
    for (const char* option : {"-r", "--raw", "-R", "--RAW"}) {
        SCOPED_TRACE(option);
        // Raw mode ends with the same additional newline as normal mode.
        expect_output(decode({frame(24, 345, 0x2A)}, f48k16, {option}), f48k16, std::string(HEIGHT_RAW_LINE) + "\n");
    }
}

TEST(TonedecEndToEnd, BadChecksum) {
    tx::ToneFrame bad = frame(24, 345, 0x2A);
    // The error is added to the correct checksum, so 0x72 goes out as 0x73.
    bad.checksum_error = 1;
    // Normal mode: the frame is dropped, and its height never shows.
    const auto frames = concat(fix_frames(95950, 48300000, 11345000, 5200), {bad, frame(21, 95951), frame(24, 5253)});
    expect_output(decode(frames, f48k16), f48k16,
                  " 2024-05-17  9:59:50  lat: 48.50000\xC2\xB0 lon: 11.57500\xC2\xB0 h: 520.0 m\n"
                  " 2024-05-17  9:59:51  lat: 48.50000\xC2\xB0 lon: 11.57500\xC2\xB0 h: 525.3 m\n"
                  "\n");
    // Raw mode: its line with the checksum 0x73 as sent.
    expect_output(decode({bad}, f48k16, {"-r"}), f48k16,
                  "1110 00000000 1110 11111111"
                  " 1110 00011000 1110 00000000 1110 00000000 1110 10000000 1110 10011010 1110 11001110 1110 01010100"
                  "  :  00FF 18 00000159 732A\n\n");
}

TEST(TonedecEndToEnd, EveryFrameNeedsItsOwnHeader) {
    tx::ToneFrame headless = frame(24, 777);
    headless.header = false;
    // The headerless frame follows the first one at once, then after idle.
    std::vector<int> symbols(96, tx::TONE_IDLE);
    for (const tx::ToneFrame& f : {frame(24, 345), headless}) {
        const auto t = tx::tone_transmission(f);
        symbols.insert(symbols.end(), t.begin(), t.end());
    }
    // The idle stretch makes the second headerless frame start from a quiet line, so neither
    // position may let it borrow the earlier header. Its height would show as 77.7 m.
    symbols.insert(symbols.end(), 48, tx::TONE_IDLE);
    const auto t = tx::tone_transmission(headless);
    symbols.insert(symbols.end(), t.begin(), t.end());
    symbols.insert(symbols.end(), 48, tx::TONE_IDLE);
    expect_output(decode(symbols, f48k16), f48k16,
                  "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 34.5 m\n\n");
}

// The partial frame comes last with no idle behind it, so the samples run out before its 108
// symbols are complete. Neither mode may print part of it, and the frame before it must still come
// out whole.
TEST(TonedecEndToEnd, InputEndsInTheMiddleOfAFrame) {
    tx::ToneFrame cut = frame(24, 777);
    cut.cut = 60;
    std::vector<int> symbols = tx::tone_stream({frame(24, 345, 0x2A)});
    const auto t = tx::tone_transmission(cut);
    symbols.insert(symbols.end(), t.begin(), t.end());
    for (const char* option : {"", "-r"}) {
        SCOPED_TRACE(option);
        // The empty string stands for "no option" and becomes an empty list; passed on as it is,
        // it would reach the program as an argument.
        const ProgramResult r = decode(symbols, f48k16, option[0] ? std::vector<std::string>{option}
                                                                  : std::vector<std::string>{});
        expect_output(r, f48k16,
                      option[0] ? std::string(HEIGHT_RAW_LINE) + "\n"
                                : "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 34.5 m\n\n");
    }
}

TEST(TonedecEndToEnd, SilencePrintsOneNewline) {
    // The default WavOptions have to agree with f48k16, since the header line is compared against
    // that format.
    tx::WavOptions wav;
    const std::string path = write_temp("silence.wav", tx::encode_wav(wav, tx::silence(48000, 1.0)));
    expect_output(run_program("tonedec", {path}), f48k16, "\n");
    // Idle tone alone: tone 1 throughout, no frame.
    expect_output(decode(std::vector<int>(2400, tx::TONE_IDLE), f48k16), f48k16, "\n");
}

TEST(TonedecEndToEnd, TransmitterDemo) {
    const std::string path = test_dir() + "/demo.wav";
    // ASSERT, because without the recording the checks below would say nothing about the decoder.
    ASSERT_EQ(run_program("txgen", {"tone", "-o", path}).status, 0);
    expect_output(run_program("tonedec", {path}), f48k16,
                  " 2024-05-17  9:59:50  lat: 48.13750\xC2\xB0 lon: 11.57500\xC2\xB0 h: 520.0 m\n"
                  " 2024-05-17  9:59:51  lat: 48.13750\xC2\xB0 lon: 11.57500\xC2\xB0 h: 525.3 m\n"
                  " 2024-05-17  9:59:52  lat: 48.13750\xC2\xB0 lon: 11.57500\xC2\xB0 h: 530.6 m\n"
                  "\n");
}

// ---- --json ---------------------------------------------------------------

// Runs tonedec with --json (and the options) and parses every line.
std::vector<JsonValue> decode_json(const std::vector<tx::ToneFrame>& frames, std::vector<std::string> options = {}) {
    // decode puts the file path behind this, so --json is still read as an option.
    options.push_back("--json");
    const ProgramResult r = decode(frames, f48k16, options);
    // The checks here are EXPECTs because a gtest ASSERT returns without a value and cannot be
    // used in a function that returns one. Callers therefore check the number of objects before
    // they index into them.
    EXPECT_EQ(r.err, header_lines(48000, 16, 1, "20.00"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
    // JSON mode leaves out the empty line that ends the text output, so two newlines in a row are
    // an error.
    EXPECT_EQ(r.out.find("\n\n"), std::string::npos);
    const JsonLines lines = parse_json_lines(r.out);
    EXPECT_TRUE(lines.ok) << lines.error << "\n" << r.out;
    return lines.objects;
}

// Degrees of an angle value sent as degrees * 10^6 + minutes * 10^4.
double degrees_of(int32_t v) {
    // The sign is taken off first and put back over the whole sum. For -33521280 the quotient is
    // 33 and the remainder 521280, which is 52.128 minutes, so the result is -(33 + 0.8688) =
    // -33.8688.
    const double sign = v < 0 ? -1.0 : 1.0;
    const long a = std::labs(static_cast<long>(v));
    return sign * (a / 1000000 + (a % 1000000) / 10000.0 / 60.0);
}

// A number within the printed precision of the expected value, written with
// exactly `decimals` digits after the point.
void expect_number(const JsonValue& o, const char* key, double expected, int decimals) {
    // An ASSERT in this helper leaves only the helper; the calling test goes on. It keeps the
    // lookup below from being made for a key that is absent.
    ASSERT_TRUE(o.has(key)) << key;
    const JsonValue& v = o[key];
    ASSERT_EQ(v.kind, JsonValue::Number) << key;
    // The tolerance is half a unit of the last printed digit, 0.000005 for five decimals, plus a
    // little for floating-point error when a value lies right on a rounding boundary.
    EXPECT_NEAR(v.number, expected, 0.5 * std::pow(10.0, -decimals) + 1e-9) << key << " " << v.text;
    const size_t point = v.text.find('.');
    ASSERT_NE(point, std::string::npos) << key << " " << v.text;
    // The digits are counted in the text as printed, because the parsed number no longer shows
    // trailing zeros: "48.50020" has 8 characters with the point at index 2, which leaves 5.
    EXPECT_EQ(v.text.size() - point - 1, static_cast<size_t>(decimals)) << key << " " << v.text;
}

void expect_string(const JsonValue& o, const char* key, const std::string& expected) {
    ASSERT_TRUE(o.has(key)) << key;
    ASSERT_EQ(o[key].kind, JsonValue::String) << key;
    EXPECT_EQ(o[key].text, expected) << key;
}

// Seconds since 1970 of "YYYY-MM-DDThh:mm:ssZ", by the C library.
long long epoch_of(const char* datetime) {
    std::tm t{};
    if (std::sscanf(datetime, "%d-%d-%dT%d:%d:%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec) != 6)
        return -1;
    // std::tm counts years from 1900 and months from 0, so May 2024 becomes 124 and 4. timegm
    // reads the fields as UTC; mktime would make the result depend on the time zone of the
    // machine.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<long long>(timegm(&t));
}

// Far outside the angles used here, which stay within 180 * 10^6 either way, so it cannot be
// mistaken for a sent value.
constexpr int32_t NOT_SENT = INT32_MIN;

// One decoded object: the field order, the decoder and the fix as sent;
// a date-time that is a real moment also as seconds since 1970, and no
// field whose record has not arrived (NOT_SENT).
void expect_fix(const JsonValue& o, const char* datetime, int32_t lat, int32_t lon, int32_t height,
                bool real_moment = true) {
    // The expected order is built from the fields that should be there and compared as a whole, so
    // a missing, additional or misplaced field fails.
    std::vector<std::string> order{"decoder"};
    if (datetime) order.push_back("datetime");
    if (datetime && real_moment) order.push_back("epoch_s");
    if (lat != NOT_SENT) order.push_back("lat");
    if (lon != NOT_SENT) order.push_back("lon");
    // A height triggers the object, so alt is expected without a condition. Only the presence of
    // stream_s is checked here; RawObjectPerFrame checks its values.
    order.insert(order.end(), {"alt", "stream_s"});
    EXPECT_EQ(o.order, order);
    expect_string(o, "decoder", "tonedec");
    if (datetime) expect_string(o, "datetime", datetime);
    if (datetime && real_moment) {
        ASSERT_TRUE(o.has("epoch_s"));
        // Compared as text, so the number must be written as a plain integer: 2024-05-17T09:59:50Z
        // is 1715939990.
        EXPECT_EQ(o["epoch_s"].text, std::to_string(epoch_of(datetime)));
    }
    if (lat != NOT_SENT) expect_number(o, "lat", degrees_of(lat), 5);
    if (lon != NOT_SENT) expect_number(o, "lon", degrees_of(lon), 5);
    expect_number(o, "alt", height / 10.0, 1);
}

TEST(TonedecJson, OneObjectPerFixWithTheSentValues) {
    struct Case {
        int time;
        int32_t lat, lon, height;
        const char* datetime;
    };
    // The last case probes rounding: 179 + 59.9999 / 60 = 179.9999983 is written as 180.00000 with
    // five decimals, and -521 is 0 degrees and -0.0521 minutes, about -0.00087, where only the
    // sign tells south from north.
    const Case cases[] = {
        {95950, 48300000, 11345000, 5200, "2024-05-17T09:59:50Z"},
        {95951, 48300120, 11345500, 5253, "2024-05-17T09:59:51Z"},
        {120000, -33521280, -70401580, -50, "2024-05-17T12:00:00Z"},   // south, west, below zero
        {235959, -521, 179599999, 88888, "2024-05-17T23:59:59Z"},       // -0.05 minutes; 179 deg 59.9999 min
    };
    std::vector<tx::ToneFrame> frames;
    for (const Case& c : cases) frames = concat(frames, fix_frames(c.time, c.lat, c.lon, c.height));
    const auto objects = decode_json(frames);
    ASSERT_EQ(objects.size(), std::size(cases));
    for (size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(i);
        expect_fix(objects[i], cases[i].datetime, cases[i].lat, cases[i].lon, cases[i].height);
    }
}

TEST(TonedecJson, TransmitterDemo) {
    const std::string path = test_dir() + "/demo-json.wav";
    ASSERT_EQ(run_program("txgen", {"tone", "-o", path}).status, 0);
    const ProgramResult r = run_program("tonedec", {"--json", path});
    const JsonLines lines = parse_json_lines(r.out);
    ASSERT_TRUE(lines.ok) << lines.error;
    ASSERT_EQ(lines.objects.size(), 3u);
    // Position and height follow the transmitter's defaults, but the date-times are written out
    // here and must be changed by hand if the default start time changes.
    const tx::ToneFix fix;   // the defaults: three fixes one second apart, climbing 5.3 m each
    const char* const datetimes[] = {"2024-05-17T09:59:50Z", "2024-05-17T09:59:51Z", "2024-05-17T09:59:52Z"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        expect_string(lines.objects[i], "datetime", datetimes[i]);
        expect_number(lines.objects[i], "lat", fix.lat, 5);
        expect_number(lines.objects[i], "lon", fix.lon, 5);
        expect_number(lines.objects[i], "alt", fix.height + 5.3 * i, 1);
    }
}

TEST(TonedecJson, DatetimeOnceDateAndTimeAreKnown) {
    // A height first: no date-time and no position, which the text shows
    // as 0.  Then only the date, then the time as well.
    {
        // Three heights give three objects, each showing what had arrived by then. The date alone
        // is not enough for a datetime; the third object has both parts.
        const auto objects = decode_json({frame(24, 345), frame(20, 170524), frame(24, 346), frame(21, 95950),
                                          frame(24, 347)});
        ASSERT_EQ(objects.size(), 3u);
        expect_fix(objects[0], nullptr, NOT_SENT, NOT_SENT, 345);
        expect_fix(objects[1], nullptr, NOT_SENT, NOT_SENT, 346);
        expect_fix(objects[2], "2024-05-17T09:59:50Z", NOT_SENT, NOT_SENT, 347);
    }
    // Time first; a date with a bad checksum does not count.
    {
        tx::ToneFrame bad_date = frame(20, 170524);
        bad_date.checksum_error = 1;
        // Only a latitude is sent, so lat must appear without lon. The date 10199 is 010199
        // without its leading zero: day 1, month 1, year 2000 + 99.
        const auto objects = decode_json({frame(21, 95950), frame(22, 48300000), frame(24, 345), bad_date,
                                          frame(24, 346), frame(20, 10199), frame(24, 347)});
        ASSERT_EQ(objects.size(), 3u);
        expect_fix(objects[0], nullptr, 48300000, NOT_SENT, 345);
        expect_fix(objects[1], nullptr, 48300000, NOT_SENT, 346);
        expect_fix(objects[2], "2099-01-01T09:59:50Z", 48300000, NOT_SENT, 347);
    }
}

TEST(TonedecJson, ImplausibleDateAndTimeAsTheyCome) {
    struct Case {
        int32_t date, time;
        const char* datetime;
    };
    // The parts are split off and printed without a range check. -170524 gives day -17, month -5
    // and year 2000 - 24 = 1976, each padded to two characters with its sign included. The zero
    // case shows that a record with value 0 counts as received.
    const Case cases[] = {
        {320000, 256199, "2000-00-32T25:61:99Z"},   // day 32, month 0, hour 25
        {0, 0, "2000-00-00T00:00:00Z"},
        {-170524, -95950, "1976--5--17T-9:-59:-50Z"},   // negative values, each part signed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datetime);
        const auto objects = decode_json({frame(20, c.date), frame(21, c.time), frame(24, 12)});
        ASSERT_EQ(objects.size(), 1u);
        // No such moment: no epoch_s.
        expect_fix(objects[0], c.datetime, NOT_SENT, NOT_SENT, 12, false);
    }
}

// A recording that begins inside a transmission, after its position
// records: the first fix has neither lat nor lon, only what has arrived.
TEST(TonedecJson, RecordingThatBeginsMidTransmission) {
    const std::string path = test_dir() + "/whole.wav";
    ASSERT_EQ(run_program("txgen", {"tone", "-o", path}).status, 0);
    std::ifstream in(path, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A quarter second is 12000 samples of two bytes, or 600 symbols. The cut has to fall after
    // the longitude frame has begun and before the first height frame does; if the demo's timing
    // changes, this length must be chosen again.
    const size_t quarter_second = 48000 / 4 * 2;
    // Guards the substr below, which throws if it starts beyond the end of the string.
    ASSERT_GT(whole.size(), 44 + quarter_second);
    // The 44 header bytes are copied unchanged, so no length stored in them is adjusted to the
    // cut.
    const std::string cut = whole.substr(0, 44) + whole.substr(44 + quarter_second);
    const std::string cut_path = write_temp("mid.wav", std::vector<uint8_t>(cut.begin(), cut.end()));
    const ProgramResult r = run_program("tonedec", {"--json", cut_path});
    const JsonLines lines = parse_json_lines(r.out);
    ASSERT_TRUE(lines.ok) << lines.error << r.out;
    ASSERT_EQ(lines.objects.size(), 3u) << r.out;
    expect_fix(lines.objects[0], nullptr, NOT_SENT, NOT_SENT, 5200);
    const tx::ToneFix fix;
    // From the second fix on, the position records have been received in full, so both angles must
    // be present.
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(lines.objects[i].has("lat") && lines.objects[i].has("lon")) << i;
        expect_number(lines.objects[i], "lat", fix.lat, 5);
    }
}

TEST(TonedecJson, BadChecksumGivesNoFix) {
    tx::ToneFrame bad = frame(24, 345, 0x54);
    bad.checksum_error = 1;
    const auto objects = decode_json(concat(fix_frames(95950, 48300000, 11345000, 5200), {bad}));
    ASSERT_EQ(objects.size(), 1u);
    expect_fix(objects[0], "2024-05-17T09:59:50Z", 48300000, 11345000, 5200);
}

// The bytes of a frame as sent, in upper-case hexadecimal, lead groups first.
std::string sent_hex(const tx::ToneFrame& f) {
    // As an unsigned value the shifts below give the bytes highest first, in two's complement:
    // -33521280 is sent as FE 00 81 80.
    const uint32_t v = static_cast<uint32_t>(f.value);
    char hex[32];
    // Seven bytes follow the lead. The mask on the checksum comes after the error is added, so a
    // sum above 255 wraps to one byte as it does on the line.
    std::snprintf(hex, sizeof hex, "00FF%02X%02X%02X%02X%02X%02X%02X", f.type & 255, v >> 24, v >> 16 & 255,
                  v >> 8 & 255, v & 255, (tx::tone_checksum(f.type, f.value) + f.checksum_error) & 255, f.extra & 255);
    return hex;
}

TEST(TonedecJson, RawObjectPerFrame) {
    struct Case {
        tx::ToneFrame frame;
        const char* kind;
    };
    tx::ToneFrame bad = frame(22, -33521280, 7);
    // The error must not be a multiple of 256, which would leave the checksum byte correct while
    // the test expects checksum_ok to be false.
    bad.checksum_error = 200;
    // Types 19 and 25 lie just outside the known range 20 to 24. Raw mode still reports such
    // frames, with their bytes and checksum state, as "unknown".
    const Case cases[] = {
        {frame(20, 170524, 1), "date"},  {frame(21, 95950, 0xFF), "time"},  {frame(22, 48300120), "lat"},
        {frame(23, -70401580), "lon"},   {frame(24, 345, 0x54), "height"},  {frame(25, 12345), "unknown"},
        {frame(0, 0), "unknown"},        {frame(19, -1, 0x80), "unknown"},  {frame(255, 2147483647), "unknown"},
        {bad, "lat"},
    };
    std::vector<tx::ToneFrame> frames;
    for (const Case& c : cases) frames.push_back(c.frame);
    std::string first_output;
    for (const char* option : {"-r", "--raw", "-R", "--RAW"}) {
        SCOPED_TRACE(option);
        const auto objects = decode_json(frames, {option});
        ASSERT_EQ(objects.size(), std::size(cases));
        for (size_t i = 0; i < objects.size(); ++i) {
            SCOPED_TRACE(i);
            const JsonValue& o = objects[i];
            EXPECT_EQ(o.order, (std::vector<std::string>{"decoder", "kind", "checksum_ok", "raw", "stream_s"}));
            // Frame i ends after the lead, i + 1 transmissions and i gaps
            // (the schedule's default symbol counts).
            const tx::ToneSchedule schedule;
            // A frame is 9 bytes of 12 symbols each, the 1110 group and 8 bits, hence 108 symbols
            // or 45 ms at 2400 per second.
            const double end = (schedule.lead_idle + 108.0 * (i + 1) + schedule.gap_idle * i) / tx::TONE_BAUD;
            expect_number(o, "stream_s", end, 3);
            expect_string(o, "decoder", "tonedec");
            expect_string(o, "kind", cases[i].kind);
            ASSERT_TRUE(o.has("checksum_ok"));
            EXPECT_EQ(o["checksum_ok"].kind, JsonValue::Bool);
            EXPECT_EQ(o["checksum_ok"].boolean, cases[i].frame.checksum_error == 0);
            expect_string(o, "raw", sent_hex(cases[i].frame));
        }
    }
}

TEST(TonedecJson, RawHeightFrameAndBadChecksum) {
    // Height 345: bytes 00 00 01 59, checksum 0x72; here with last byte 0x54.
    tx::ToneFrame bad = frame(24, 345, 0x54);
    bad.checksum_error = 1;
    for (const char* option : {"-r", "-R"}) {
        SCOPED_TRACE(option);
        // The two frames differ only in the checksum byte, 72 against 73, so the pair shows that
        // raw mode reports a bad frame with the byte as sent instead of dropping it.
        const auto objects = decode_json({frame(24, 345, 0x54), bad}, {option});
        ASSERT_EQ(objects.size(), 2u);
        expect_string(objects[0], "raw", "00FF18000001597254");
        expect_string(objects[0], "kind", "height");
        EXPECT_TRUE(objects[0]["checksum_ok"].boolean);
        expect_string(objects[1], "raw", "00FF18000001597354");
        EXPECT_EQ(objects[1]["checksum_ok"].kind, JsonValue::Bool);
        EXPECT_FALSE(objects[1]["checksum_ok"].boolean);
    }
    // -R gives the same bytes as -r.
    const auto symbols = tx::tone_stream(concat(fix_frames(95950, 48300000, 11345000, 5200), {bad}));
    EXPECT_EQ(decode(symbols, f48k16, {"-R", "--json"}).out, decode(symbols, f48k16, {"-r", "--json"}).out);
}

TEST(TonedecJson, NoFramesNoOutput) {
    tx::WavOptions wav;
    const std::string path = write_temp("silence-json.wav", tx::encode_wav(wav, tx::silence(48000, 1.0)));
    for (const char* raw : {"", "-r"}) {
        SCOPED_TRACE(raw);
        std::vector<std::string> args{"--json", path};
        // Here the raw option goes in front of --json and below it goes behind, so both orders are
        // covered. The path stays last in either case.
        if (raw[0]) args.insert(args.begin(), raw);
        expect_output(run_program("tonedec", args), f48k16, "");
        std::vector<std::string> options{"--json"};
        if (raw[0]) options.push_back(raw);
        expect_output(decode(std::vector<int>(2400, tx::TONE_IDLE), f48k16, options), f48k16, "");
    }
}

TEST(TonedecJson, OptionBehindTheFileNameIsIgnored) {
    const std::string path =
        write_temp("behind.wav", tx::encode_wav(tx::WavOptions{}, tx::tone_render(tx::tone_stream({frame(24, 345, 0x2A)}),
                                                                                  48000)));
    expect_output(run_program("tonedec", {path, "--json"}), f48k16,
                  "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 34.5 m\n\n");
    // Options ahead of the file name still work: -r takes effect while the --json behind the path
    // does not.
    expect_output(run_program("tonedec", {"-r", path, "--json"}), f48k16, std::string(HEIGHT_RAW_LINE) + "\n");
}

}  // namespace
