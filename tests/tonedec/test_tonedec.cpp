// tonedec end to end: transmitter recordings in, exact output compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/run_program.h"
#include "tools/tone_tx.h"

namespace {

struct Format {
    int rate;
    int bits;
    const char* samples_per_bit;
};

const Format f48k16{48000, 16, "20.00"};

tx::ToneFrame frame(int type, int32_t value, int extra = 0) {
    tx::ToneFrame f;
    f.type = type;
    f.value = value;
    f.extra = extra;
    return f;
}

std::vector<tx::ToneFrame> fix_frames(int time, int32_t lat, int32_t lon, int32_t height) {
    return {frame(20, 170524), frame(21, time), frame(22, lat), frame(23, lon), frame(24, height)};
}

std::vector<tx::ToneFrame> concat(std::vector<tx::ToneFrame> a, const std::vector<tx::ToneFrame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ProgramResult decode(const std::vector<int>& symbols, const Format& fmt, const std::vector<std::string>& options = {}) {
    tx::WavOptions wav;
    wav.sample_rate = fmt.rate;
    wav.bits = fmt.bits;
    static int serial = 0;
    const std::string path =
        write_temp("tone" + std::to_string(serial++) + ".wav", tx::encode_wav(wav, tx::tone_render(symbols, fmt.rate)));
    std::vector<std::string> args = options;
    args.push_back(path);
    return run_program("tonedec", args);
}

ProgramResult decode(const std::vector<tx::ToneFrame>& frames, const Format& fmt,
                     const std::vector<std::string>& options = {}) {
    return decode(tx::tone_stream(frames), fmt, options);
}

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
    const std::string expected =
        " 2024-05-17  9:59:50  lat: 48.50000\xC2\xB0 lon: 11.57500\xC2\xB0 h: 520.0 m\n"
        " 2024-05-17  9:59:51  lat: 48.50020\xC2\xB0 lon: 11.57583\xC2\xB0 h: 525.3 m\n"
        "\n";
    for (const Format& fmt : {f48k16, Format{48000, 8, "20.00"}, Format{44100, 16, "18.38"}}) {
        SCOPED_TRACE(fmt.rate * 100 + fmt.bits);
        expect_output(decode(frames, fmt), fmt, expected);
    }
}

TEST(TonedecEndToEnd, NegativeLatitudeLongitudeAndHeight) {
    // -(33 degrees 52.128 minutes), -(70 degrees 40.158 minutes), -5.0 m.
    expect_output(decode(fix_frames(120000, -33521280, -70401580, -50), f48k16), f48k16,
                  " 2024-05-17 12:00:00  lat: -33.86880\xC2\xB0 lon: -70.66930\xC2\xB0 h: -5.0 m\n\n");
}

TEST(TonedecEndToEnd, HeightBeforeAnyOtherRecord) {
    const auto frames = concat({frame(24, 345)}, fix_frames(95950, 48300000, 11345000, 5200));
    expect_output(decode(frames, f48k16), f48k16,
                  "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 34.5 m\n"
                  " 2024-05-17  9:59:50  lat: 48.50000\xC2\xB0 lon: 11.57500\xC2\xB0 h: 520.0 m\n"
                  "\n");
}

// The raw line of a height frame of 345 (00 00 01 59, checksum 0x72) with
// extra byte 0x2A.
const char* const worked_raw =
    "1110 00000000 1110 11111111"
    " 1110 00011000 1110 00000000 1110 00000000 1110 10000000 1110 10011010 1110 01001110 1110 01010100"
    "  :  00FF 18 00000159 722A\n";

TEST(TonedecEndToEnd, RawLineOfTheWorkedExample) {
    for (const char* option : {"-r", "--raw", "-R", "--RAW"}) {
        SCOPED_TRACE(option);
        expect_output(decode({frame(24, 345, 0x2A)}, f48k16, {option}), f48k16, std::string(worked_raw) + "\n");
    }
}

TEST(TonedecEndToEnd, BadChecksum) {
    tx::ToneFrame bad = frame(24, 345, 0x2A);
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
    symbols.insert(symbols.end(), 48, tx::TONE_IDLE);
    const auto t = tx::tone_transmission(headless);
    symbols.insert(symbols.end(), t.begin(), t.end());
    symbols.insert(symbols.end(), 48, tx::TONE_IDLE);
    expect_output(decode(symbols, f48k16), f48k16,
                  "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 34.5 m\n\n");
}

TEST(TonedecEndToEnd, InputEndsInTheMiddleOfAFrame) {
    tx::ToneFrame cut = frame(24, 777);
    cut.cut = 60;
    std::vector<int> symbols = tx::tone_stream({frame(24, 345, 0x2A)});
    const auto t = tx::tone_transmission(cut);
    symbols.insert(symbols.end(), t.begin(), t.end());
    for (const char* option : {"", "-r"}) {
        SCOPED_TRACE(option);
        const ProgramResult r = decode(symbols, f48k16, option[0] ? std::vector<std::string>{option}
                                                                  : std::vector<std::string>{});
        expect_output(r, f48k16,
                      option[0] ? std::string(worked_raw) + "\n"
                                : "    0-00-00  0:00:00  lat: 0.00000\xC2\xB0 lon: 0.00000\xC2\xB0 h: 34.5 m\n\n");
    }
}

TEST(TonedecEndToEnd, SilencePrintsOneNewline) {
    tx::WavOptions wav;
    const std::string path = write_temp("silence.wav", tx::encode_wav(wav, tx::silence(48000, 1.0)));
    expect_output(run_program("tonedec", {path}), f48k16, "\n");
    // Idle tone alone: tone 1 throughout, no frame.
    expect_output(decode(std::vector<int>(2400, tx::TONE_IDLE), f48k16), f48k16, "\n");
}

TEST(TonedecEndToEnd, TransmitterDemo) {
    const std::string path = test_dir() + "/demo.wav";
    ASSERT_EQ(run_program("txgen", {"tone", "--demo", "-o", path}).status, 0);
    expect_output(run_program("tonedec", {path}), f48k16,
                  " 2024-05-17  9:59:50  lat: 48.13750\xC2\xB0 lon: 11.57500\xC2\xB0 h: 520.0 m\n"
                  " 2024-05-17  9:59:51  lat: 48.13750\xC2\xB0 lon: 11.57500\xC2\xB0 h: 525.3 m\n"
                  " 2024-05-17  9:59:52  lat: 48.13750\xC2\xB0 lon: 11.57500\xC2\xB0 h: 530.6 m\n"
                  "\n");
}

}  // namespace
