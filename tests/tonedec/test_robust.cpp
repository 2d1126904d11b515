// tonedec --robust end to end: recordings from the transmitter, through a
// simulated FM radio link where the test needs one, decoded lines compared
// with the lines the transmitted values make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/json_parse.h"
#include "tests/common/run_program.h"
#include "tests/tonedec/fm_link.h"
#include "tools/tone_tx.h"

namespace {

// Degrees of an angle value sent as degrees * 10^6 + minutes * 10^4.
double degrees_of_value(int32_t v) {
    const double sign = v < 0 ? -1.0 : 1.0;
    const long a = std::labs(static_cast<long>(v));
    return sign * (a / 1000000 + (a % 1000000) / 10000.0 / 60.0);
}

// The decoded line of a fix, from the values its frames carry.
std::string fix_line(const tx::ToneFix& f) {
    char buf[160];
    std::snprintf(buf, sizeof buf, " %4d-%02d-%02d %2d:%02d:%02d  lat: %.5f\xC2\xB0 lon: %.5f\xC2\xB0 h: %.1f m\n",
                  f.year, f.month, f.day, f.hour, f.minute, f.second, degrees_of_value(tx::tone_angle_value(f.lat)),
                  degrees_of_value(tx::tone_angle_value(f.lon)), std::lround(f.height * 10.0) / 10.0);
    return buf;
}

// A moving transmitter: every fix one second later, at another position
// (lat_step, lon_step degrees on) and 5.3 m higher.
std::vector<tx::ToneFix> flight(int n, double lat_step = 0.0012, double lon_step = -0.0007) {
    std::vector<tx::ToneFix> fixes;
    for (int i = 0; i < n; ++i) {
        tx::ToneFix f;
        const int t = 9 * 3600 + 59 * 60 + 50 + i;
        f.hour = t / 3600;
        f.minute = t / 60 % 60;
        f.second = t % 60;
        f.lat = 48.1375 + lat_step * i;
        f.lon = 11.575 + lon_step * i;
        f.height = 520.0 + 5.3 * i;
        fixes.push_back(f);
    }
    return fixes;
}

std::vector<tx::ToneFrame> frames_of(const std::vector<tx::ToneFix>& fixes) {
    std::vector<tx::ToneFrame> frames;
    for (const tx::ToneFix& f : fixes)
        for (const tx::ToneFrame& r : tx::tone_fix_frames(f)) frames.push_back(r);
    return frames;
}

std::string lines_of(const std::vector<tx::ToneFix>& fixes) {
    std::string s;
    for (const tx::ToneFix& f : fixes) s += fix_line(f);
    return s;
}

// The tones of a symbol stream from a transmitter whose clock is off by ppm
// (bit rate and both tones scale with it).
std::vector<double> render(const std::vector<int>& symbols, int rate, double ppm) {
    const double k = 1.0 + ppm * 1e-6;
    return tx::render_tones(symbols, rate, tx::TONE_BAUD * k, tx::TONE_F0 * k, tx::TONE_F1 * k);
}

std::string samples_per_bit(int rate) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<float>(rate / 2400.0));
    return buf;
}

ProgramResult decode_samples(const std::vector<double>& samples, const tx::WavOptions& wav,
                             const std::vector<std::string>& options) {
    static int serial = 0;
    const std::string path = write_temp("robust" + std::to_string(serial++) + ".wav", tx::encode_wav(wav, samples));
    std::vector<std::string> args = options;
    args.push_back(path);
    return run_program("tonedec", args);
}

// Through the FM link: rendered at 96 kHz, heard at `rate`.
ProgramResult decode_link(const std::vector<int>& symbols, int rate, const fmlink::Link& link, double ppm,
                          const std::vector<std::string>& options) {
    const int sim = 96000;
    tx::WavOptions wav;
    wav.sample_rate = rate;
    wav.amplitude = 1.0;
    return decode_samples(fmlink::transmit(render(symbols, sim, ppm), sim, rate, link), wav, options);
}

void expect_lines(const ProgramResult& r, int rate, const std::string& lines) {
    EXPECT_EQ(r.out, lines + "\n");
    EXPECT_EQ(r.err, header_lines(rate, 16, 1, samples_per_bit(rate).c_str()));
    EXPECT_EQ(r.status, 0);
}

int correct_lines(const std::string& out, const std::vector<tx::ToneFix>& fixes) {
    std::set<std::string> sent;
    for (const tx::ToneFix& f : fixes) sent.insert(fix_line(f));
    std::istringstream in(out);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += sent.erase(line + "\n") ? 1 : 0;
    return n;
}

TEST(TonedecRobust, CleanFramesGiveTheDefaultLines) {
    const auto fixes = flight(4);
    const auto symbols = tx::tone_stream(frames_of(fixes));
    for (const int rate : {48000, 44100, 22050}) {
        SCOPED_TRACE(rate);
        tx::WavOptions wav;
        wav.sample_rate = rate;
        for (const char* json : {"", "--json"}) {
            std::vector<std::string> options{"--robust"};
            if (json[0]) options.push_back(json);
            const ProgramResult r = decode_samples(tx::tone_render(symbols, rate), wav, options);
            if (!json[0]) {
                expect_lines(r, rate, lines_of(fixes));
                continue;
            }
            // The default's objects, with the frame's signal-to-noise ratio last.
            const JsonLines lines = parse_json_lines(r.out);
            ASSERT_TRUE(lines.ok) << lines.error;
            ASSERT_EQ(lines.objects.size(), fixes.size());
            for (size_t i = 0; i < fixes.size(); ++i) {
                const JsonValue& o = lines.objects[i];
                EXPECT_EQ(o.order, (std::vector<std::string>{"decoder", "datetime", "epoch_s", "lat", "lon", "alt",
                                                             "snr_db", "stream_s"}));
                // The height frame's last symbol: lead idle, then 108 symbols and 48 idle per transmission.
                const double end_bits = 96 + (5.0 * i + 4) * (108 + 48) + 108;
                EXPECT_NEAR(o["stream_s"].number, end_bits / 2400, 0.0015);
                char datetime[32];
                std::snprintf(datetime, sizeof datetime, "2024-05-17T%02d:%02d:%02dZ", fixes[i].hour, fixes[i].minute,
                              fixes[i].second);
                EXPECT_EQ(o["datetime"].text, datetime);
                EXPECT_NEAR(o["alt"].number, fixes[i].height, 0.05);
                const std::string snr = o["snr_db"].text;
                EXPECT_EQ(snr.size() - snr.find('.'), 2u) << snr;   // one decimal
                EXPECT_GT(o["snr_db"].number, 15.0);
            }
        }
    }
    // Raw lines as the default prints them: the height frame of 345 with extra byte 0x2A.
    tx::WavOptions wav;
    const ProgramResult r = decode_samples(tx::tone_render(tx::tone_stream({tx::tone_frame(24, 345, 0x2A)}), 48000),
                                           wav, {"--robust", "-r"});
    expect_lines(r, 48000,
                 "1110 00000000 1110 11111111"
                 " 1110 00011000 1110 00000000 1110 00000000 1110 10000000 1110 10011010 1110 01001110 1110 01010100"
                 "  :  00FF 18 00000159 722A\n");
}

TEST(TonedecRobust, EveryFixAtAModerateCarrierToNoiseWhereTheDefaultLosesSome) {
    const auto fixes = flight(30);
    const auto symbols = tx::tone_stream(frames_of(fixes));
    fmlink::Link link;
    link.cn0_dbhz = 54.0;   // 2 dB above the FM threshold of the link's IF bandwidth
    expect_lines(decode_link(symbols, 48000, link, 0, {"--robust"}), 48000, lines_of(fixes));
    const ProgramResult plain = decode_link(symbols, 48000, link, 0, {});
    EXPECT_LT(correct_lines(plain.out, fixes), 28);
}

TEST(TonedecRobust, EveryFixBehindASteepAudioLowPassThatWeakensTheHighTone) {
    // About 6 dB down at 4.6 kHz: the 4800 Hz tone arrives far weaker than
    // the 3000 Hz one, its correlator filled with the other's leakage and the
    // filter's ringing; a strong signal, so nothing else is in the way.
    const auto fixes = flight(8);
    tx::WavOptions wav;
    wav.amplitude = 0.4;
    wav.seed = 3;
    wav.channel.enabled = true;
    wav.channel.has_noise = true;
    wav.channel.cn0_dbhz = 80.0;
    wav.channel.modulation_hz = tx::TONE_F0;
    wav.channel.audio_fir_hz = 4600.0;
    expect_lines(decode_samples(tx::tone_render(tx::tone_stream(frames_of(fixes)), 48000), wav, {"--robust"}), 48000,
                 lines_of(fixes));
}

TEST(TonedecRobust, DetunedDriftingClocksAndOtherRates) {
    struct Case {
        int rate;
        double ppm;
        double offset;   // carrier offset: a DC offset of the audio
    };
    const Case cases[] = {
        {48000, 0, 2000},      {48000, 0, -2000},    {48000, 5000, 2000}, {48000, -5000, -2000},
        {44100, 5000, -2000},  {44100, -5000, 2000}, {96000, 5000, 2000}, {96000, -5000, 0},
        {16000, -5000, 2000},  {16000, 5000, 0},
    };
    const auto fixes = flight(8);
    const auto symbols = tx::tone_stream(frames_of(fixes));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.ppm) + " ppm, " + std::to_string(c.offset) +
                     " Hz off");
        fmlink::Link link;
        link.cn0_dbhz = 65.0;
        link.offset = c.offset;
        expect_lines(decode_link(symbols, c.rate, link, c.ppm, {"--robust"}), c.rate, lines_of(fixes));
    }
}

TEST(TonedecRobust, ClockDriftingDuringTheRecording) {
    // From -5000 ppm to +5000 ppm, a step with every transmission.
    const auto fixes = flight(8);
    const auto frames = frames_of(fixes);
    const tx::ToneSchedule schedule;
    std::vector<double> samples;
    double phase = 0, clock = 0;
    auto add = [&](const std::vector<int>& symbols, double ppm) {
        const double k = 1.0 + ppm * 1e-6;
        tx::append(samples, tx::render_tones(symbols, 44100, tx::TONE_BAUD * k, tx::TONE_F0 * k, tx::TONE_F1 * k,
                                             &phase, &clock));
    };
    add(std::vector<int>(static_cast<size_t>(schedule.lead_idle), tx::TONE_IDLE), -5000);
    for (size_t i = 0; i < frames.size(); ++i) {
        const double ppm = -5000 + 10000.0 * static_cast<double>(i) / static_cast<double>(frames.size() - 1);
        std::vector<int> t = tx::tone_transmission(frames[i]);
        t.insert(t.end(), static_cast<size_t>(schedule.gap_idle), tx::TONE_IDLE);
        add(t, ppm);
    }
    add(std::vector<int>(static_cast<size_t>(schedule.tail_idle), tx::TONE_IDLE), 5000);
    tx::WavOptions wav;
    wav.sample_rate = 44100;
    wav.noise = 0.05;
    expect_lines(decode_samples(samples, wav, {"--robust"}), 44100, lines_of(fixes));
}

TEST(TonedecRobust, TransmissionsKeyedOnAfterSilence) {
    // Each transmission after a pause of silence, on a bit clock of its own
    // (the pauses are no whole number of bits), its header straight away.
    const auto fixes = flight(4);
    const auto frames = frames_of(fixes);
    std::vector<double> samples;
    for (size_t i = 0; i < frames.size(); ++i) {
        tx::append(samples, std::vector<double>(2000 + 737 * i % 3000, 0.0));
        std::vector<int> t = tx::tone_transmission(frames[i]);
        t.push_back(tx::TONE_IDLE);
        tx::append(samples, tx::tone_render(t, 48000));
    }
    tx::append(samples, std::vector<double>(4800, 0.0));
    tx::WavOptions wav;
    wav.noise = 0.1;
    expect_lines(decode_samples(samples, wav, {"--robust"}), 48000, lines_of(fixes));
}

TEST(TonedecRobust, SoundCardOffsetAndNoise) {
    const auto fixes = flight(10);
    const auto symbols = tx::tone_stream(frames_of(fixes));
    tx::WavOptions wav;
    wav.amplitude = 0.4;
    wav.dc = -0.45;   // more than the tone's amplitude
    wav.noise = 0.1;
    expect_lines(decode_samples(tx::tone_render(symbols, 48000), wav, {"--robust"}), 48000, lines_of(fixes));
}

TEST(TonedecRobust, NoLineFromNoise) {
    tx::WavOptions wav;
    wav.noise = 0.3;
    const std::vector<double> nothing = tx::silence(48000, 30.0);
    // The receiver's own noise: an unmodulated carrier below the FM threshold
    // (clicks), and no carrier at all.
    std::vector<std::vector<double>> radio;
    for (const double cn0 : {45.0, -50.0}) {
        fmlink::Link link;
        link.cn0_dbhz = cn0;
        radio.push_back(fmlink::transmit(tx::silence(96000, 15.0), 96000, 48000, link));
    }
    tx::WavOptions fm;
    fm.amplitude = 1.0;
    for (const char* json : {"", "--json"}) {
        SCOPED_TRACE(json);
        std::vector<std::string> options{"--robust"};
        if (json[0]) options.push_back(json);
        const std::string none = json[0] ? "" : "\n";
        EXPECT_EQ(decode_samples(nothing, wav, options).out, none);
        for (const auto& r : radio) EXPECT_EQ(decode_samples(r, fm, options).out, none);
    }
    // Raw lines neither.
    EXPECT_EQ(decode_samples(nothing, wav, {"--robust", "-r"}).out, "\n");
}

TEST(TonedecRobust, AFixIsPrintedOnlyWhole) {
    const auto fixes = flight(3);
    auto frames = frames_of(fixes);
    // The time of the first fix is lost: its line would show the second 0.
    frames[1].checksum_error = 1;
    // The height of the second fix is lost, and the time of the third: the
    // third fix would show the second's time.
    frames[9].checksum_error = 1;
    frames[11].checksum_error = 1;
    auto more = flight(5);
    const auto last = frames_of({more[3], more[4]});
    frames.insert(frames.end(), last.begin(), last.end());
    tx::WavOptions wav;
    expect_lines(decode_samples(tx::tone_render(tx::tone_stream(frames), 48000), wav, {"--robust"}), 48000,
                 fix_line(more[3]) + fix_line(more[4]));
}

TEST(TonedecRobust, AHeaderWithACertainWrongSymbolIsNoHeader) {
    // The middle transmission's header has a symbol sent wrong: its frame is
    // lost.  Its last group (0x00) and the idle tone after it differ from a
    // header in two symbols, certain ones: no frame starts there either, so
    // the header of the next transmission is seen.
    const tx::ToneFrame a = tx::tone_frame(24, 345), b = tx::tone_frame(24, 777), c = tx::tone_frame(24, 1001);
    std::vector<int> symbols(96, tx::TONE_IDLE);
    for (const tx::ToneFrame* f : {&a, &b, &c}) {
        std::vector<int> t = tx::tone_transmission(*f);
        if (f == &b) t[6] = 1;   // in the 0x00 group
        symbols.insert(symbols.end(), t.begin(), t.end());
        symbols.insert(symbols.end(), 48, tx::TONE_IDLE);
    }
    tx::WavOptions wav;
    const ProgramResult r = decode_samples(tx::tone_render(symbols, 48000), wav, {"--robust", "-r", "--json"});
    const JsonLines lines = parse_json_lines(r.out);
    ASSERT_TRUE(lines.ok) << lines.error;
    ASSERT_EQ(lines.objects.size(), 2u);
    EXPECT_EQ(lines.objects[0]["raw"].text, "00FF18000001597200");
    EXPECT_EQ(lines.objects[1]["raw"].text, "00FF18000003E90400");
}

TEST(TonedecRobust, AFrameEndingWithTheInputIsFinished) {
    const auto fixes = flight(2);
    tx::ToneSchedule schedule;
    schedule.gap_idle = 0;
    schedule.tail_idle = 0;
    tx::WavOptions wav;
    wav.sample_rate = 44100;
    expect_lines(decode_samples(tx::tone_render(tx::tone_stream(frames_of(fixes), schedule), 44100), wav,
                                {"--robust"}),
                 44100, lines_of(fixes));
}

TEST(TonedecRobust, SignalToNoiseRatioOfWhiteNoise) {
    // Tones of amplitude a in white noise of deviation s at rate fs: the
    // energy per bit over the noise density is a^2 fs / (4 s^2 2400).
    const auto fixes = flight(6);
    const auto symbols = tx::tone_stream(frames_of(fixes));
    for (const double s : {0.15, 0.25}) {
        SCOPED_TRACE(s);
        tx::WavOptions wav;
        wav.noise = s;
        const ProgramResult r = decode_samples(tx::tone_render(symbols, 48000), wav, {"--robust", "--json", "-r"});
        const JsonLines lines = parse_json_lines(r.out);
        ASSERT_TRUE(lines.ok) << lines.error;
        ASSERT_EQ(lines.objects.size(), 5 * fixes.size());
        double mean = 0;
        for (const JsonValue& o : lines.objects) mean += o["snr_db"].number / lines.objects.size();
        const double a = wav.amplitude;
        EXPECT_NEAR(mean, 10 * std::log10(a * a * 48000 / (4 * s * s * 2400)), 2.5);
    }
}

}  // namespace

namespace {

// Frames whose sums are right but whose records no transmitter sends, or a
// position no payload reaches in a second: the robust receiver leaves out
// the fixes they would complete, and only those.
TEST(TonedecRobust, NoFixWithAValueNeverSent) {
    const auto fixes = flight(9);
    std::vector<tx::ToneFrame> frames;
    for (size_t i = 0; i < fixes.size(); ++i) {
        std::vector<tx::ToneFrame> fix = tx::tone_fix_frames(fixes[i]);
        for (tx::ToneFrame& f : fix) {
            if (i == 2 && f.type == tx::TONE_TIME) f = tx::tone_frame(tx::TONE_TIME, -161048);    // a negative time
            if (i == 4 && f.type == tx::TONE_DATE) f = tx::tone_frame(tx::TONE_DATE, 363384);     // month 33
            if (i == 5 && f.type == tx::TONE_LAT) f = tx::tone_frame(tx::TONE_LAT, tx::tone_angle_value(52.03));
            if (i == 6 && f.type == tx::TONE_LON) f = tx::tone_frame(tx::TONE_LON, 11300000 + 700000);   // 70 minutes
        }
        frames.insert(frames.end(), fix.begin(), fix.end());
    }
    const auto symbols = tx::tone_stream(frames);
    tx::WavOptions wav;
    // The position 430 km off holds its fix back; the next agrees with the
    // fixes before it again.
    const std::vector<tx::ToneFix> kept = {fixes[0], fixes[1], fixes[3], fixes[7], fixes[8]};
    expect_lines(decode_samples(tx::tone_render(symbols, 48000), wav, {"--robust"}), 48000, lines_of(kept));
    // The literal receiver prints what the frames say.
    EXPECT_EQ(correct_lines(decode_samples(tx::tone_render(symbols, 48000), wav, {}).out, fixes), 5);
}

}  // namespace

namespace {

// txgen tone's fixes: one second apart from 09:59:50 on 2024-05-17, at
// 48.1375 N 11.575 E, 520 m and 5.3 m higher each.
std::vector<tx::ToneFix> txgen_fixes(int n) { return flight(n, 0.0, 0.0); }

// Printed lines that are none of the lines the fixes make.
std::vector<std::string> false_lines(const std::string& out, const std::vector<tx::ToneFix>& fixes) {
    std::set<std::string> sent;
    for (const tx::ToneFix& f : fixes) sent.insert(fix_line(f));
    std::vector<std::string> wrong;
    for (const std::string& line : text_lines(out))
        if (!sent.count(line + "\n")) wrong.push_back(line);
    return wrong;
}

// A spinning payload: the carrier fades 8 dB 1.7 times a second, and in the
// troughs it sinks below the FM threshold, where the discriminator's clicks
// fill a correlator with a tone that was never sent.  A confident wrong bit
// from a click and an uncertain one in the same place of another byte leave
// the 8-bit sum as it was: the longitude of one fix came out 30 m off.
TEST(TonedecRobust, NoFalseLineWhereAFadingCarrierSinksBelowTheFmThreshold) {
    const std::string wav = test_dir() + "/fading.wav";
    ASSERT_EQ(run_program("txgen", {"tone", "--fixes", "20", "--cn0", "58", "--fading", "1.67", "--fading-depth", "8.3",
                                    "--amplitude", "0.4", "--seed", "7132", "-o", wav})
                  .status,
              0);
    const ProgramResult r = run_program("tonedec", {"--robust", wav});
    const auto fixes = txgen_fixes(20);
    EXPECT_EQ(false_lines(r.out, fixes), std::vector<std::string>{});
    EXPECT_GE(correct_lines(r.out, fixes), 10);   // most fixes come through the fades
}

// A fade deep enough to hide whole transmissions, headers and all (here
// the receiver hears silence where they were sent, as a squelch does).
// The transmitter keeps its pace, so the gap holds a whole number of its
// slots: the records before it belong to an older fix than the height
// after it, and no line joins the two.
TEST(TonedecRobust, NoLineJoinsTheRecordsOfTwoFixesAcrossHiddenTransmissions) {
    const auto fixes = flight(6);
    const auto symbols = tx::tone_stream(frames_of(fixes));
    const tx::ToneSchedule schedule;
    const int slot = 108 + schedule.gap_idle;   // symbols of a transmission and its idle gap
    struct Case {
        const char* what;
        std::set<int> hidden;     // transmissions, five a fix: date, time, lat, lon, height
        std::set<size_t> lost;    // fixes without a line
    };
    const Case cases[] = {
        {"the height of fix 2", {14}, {2}},
        {"lat, lon and height of fix 2, date and time of fix 3", {12, 13, 14, 15, 16}, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> samples = tx::tone_render(symbols, 48000);
        for (const int t : c.hidden) {
            const size_t from = static_cast<size_t>(schedule.lead_idle + slot * t) * 20;
            std::fill(samples.begin() + static_cast<long>(from), samples.begin() + static_cast<long>(from + 108 * 20), 0.0);
        }
        tx::WavOptions wav;
        wav.noise = 0.05;
        std::vector<tx::ToneFix> kept;
        for (size_t i = 0; i < fixes.size(); ++i)
            if (!c.lost.count(i)) kept.push_back(fixes[i]);
        expect_lines(decode_samples(samples, wav, {"--robust"}), 48000, lines_of(kept));
    }
}

}  // namespace
