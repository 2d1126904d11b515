// The transmitter's radio link against the textbook figures of FM.
//
// Above threshold, with an unmodulated-carrier power C = 1 and complex white
// noise of density N0, the discriminator's phase error is
// Im(n e^{-j phi}) / A, white with the two-sided density N0 / 2; its
// frequency error f = phase' / (2 pi) has the one-sided density N0 f^2.
// In audio units (the peak deviation D is full scale) the noise in the band
// f1 .. f2 is N0 (f2^3 - f1^3) / (3 D^2), and a full-scale tone (power 1/2)
// over the band 0 .. W has
//     SNR = 3 D^2 (C/N0) / (2 W^3) = 3/2 (D/W)^2 C/(N0 W).
// A carrier offset F moves the instantaneous frequency by F: a DC level of
// F / D of full scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/run_program.h"
#include "tools/channel.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;
constexpr size_t kN = size_t{1} << 17;   // samples per measurement

using cd = std::complex<double>;

void fft(std::vector<cd>& a) {
    const size_t n = a.size();
    if (n == 1) return;
    std::vector<cd> even(n / 2), odd(n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
        even[i] = a[2 * i];
        odd[i] = a[2 * i + 1];
    }
    fft(even);
    fft(odd);
    for (size_t k = 0; k < n / 2; ++k) {
        const cd t = std::polar(1.0, -2 * kPi * static_cast<double>(k) / static_cast<double>(n)) * odd[k];
        a[k] = even[k] + t;
        a[k + n / 2] = even[k] - t;
    }
}

// Power of a real signal between f1 and f2 (Hz), one-sided.
double band_power(const std::vector<double>& x, double f1, double f2, int rate = kRate) {
    std::vector<cd> a(x.begin(), x.end());
    fft(a);
    const double df = static_cast<double>(rate) / static_cast<double>(x.size());
    double p = 0;
    for (size_t k = 1; k < x.size() / 2; ++k) {
        const double f = static_cast<double>(k) * df;
        if (f >= f1 && f < f2) p += std::norm(a[k]);
    }
    return 2 * p / (static_cast<double>(x.size()) * static_cast<double>(x.size()));
}

// A tone on an exact DFT bin nearest to f.
double bin_frequency(double f, size_t n = kN, int rate = kRate) {
    return std::round(f * static_cast<double>(n) / rate) * rate / static_cast<double>(n);
}

std::vector<double> tone(double f, double amplitude, size_t n = kN, int rate = kRate) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = amplitude * std::cos(2 * kPi * f * static_cast<double>(i) / rate);
    return x;
}

// Least-squares fit of a + b cos + c sin at f; returns the tone's amplitude
// and leaves the residual in `residual`.
double fit_tone(const std::vector<double>& y, double f, std::vector<double>* residual = nullptr, int rate = kRate) {
    const double n = static_cast<double>(y.size());
    double m = 0, c = 0, s = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        const double w = 2 * kPi * f * static_cast<double>(i) / rate;
        m += y[i];
        c += y[i] * std::cos(w);
        s += y[i] * std::sin(w);
    }
    m /= n;
    c *= 2 / n;
    s *= 2 / n;
    if (residual) {
        residual->resize(y.size());
        for (size_t i = 0; i < y.size(); ++i) {
            const double w = 2 * kPi * f * static_cast<double>(i) / rate;
            (*residual)[i] = y[i] - m - c * std::cos(w) - s * std::sin(w);
        }
    }
    return std::hypot(c, s);
}

double db(double x) { return 10 * std::log10(x); }

tx::ChannelOptions link(double cn0, double if_bandwidth, double deviation = 3500) {
    tx::ChannelOptions o;
    o.enabled = true;
    o.deviation_hz = deviation;
    o.if_bandwidth_hz = if_bandwidth;
    if (cn0 > 0) {
        o.has_noise = true;
        o.cn0_dbhz = cn0;
    }
    return o;
}

struct SnrCase {
    double tone_hz, deviation, cn0, if_bandwidth, band;
};

TEST(Channel, OutputSnrAboveThresholdFollowsTheFmRelation) {
    const SnrCase cases[] = {
        {1000, 3500, 60, 20000, 3000},
        {2000, 5000, 58, 16000, 4000},
        {500, 2000, 55, 8000, 1500},
    };
    uint64_t seed = 11;
    for (const SnrCase& c : cases) {
        SCOPED_TRACE(c.tone_hz);
        // The IF's carrier-to-noise ratio stays well above the 10 dB threshold.
        ASSERT_GT(c.cn0 - db(c.if_bandwidth), 14.0);
        const double f = bin_frequency(c.tone_hz);
        const auto y = tx::radio_link(tone(f, 1.0), kRate, link(c.cn0, c.if_bandwidth, c.deviation), seed++);
        ASSERT_EQ(y.size(), kN);
        std::vector<double> r;
        const double a = fit_tone(y, f, &r);
        EXPECT_NEAR(a, 1.0, 0.01);   // the deviation maps back to full scale
        const double snr = db(a * a / 2 / band_power(r, 0, c.band));
        const double expected = db(1.5 * std::pow(c.deviation / c.band, 2) * std::pow(10, c.cn0 / 10) / c.band);
        EXPECT_NEAR(snr, expected, 1.0);
    }
}

TEST(Channel, NoiseDensityIsTheRequestedCn0) {
    struct Case {
        double cn0, if_bandwidth;
    } cases[] = {{60, 20000}, {55, 8000}, {70, 30000}};
    uint64_t seed = 21;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cn0);
        const auto y = tx::radio_link(std::vector<double>(kN, 0.0), kRate, link(c.cn0, c.if_bandwidth), seed++);
        // Several bands well inside the IF's pass band: the level and the
        // f^2 shape of the discriminator noise.
        const double edges[][2] = {{200, 800}, {800, 1600}, {1600, 2400}, {2400, 3000}};
        for (const auto& e : edges) {
            SCOPED_TRACE(e[0]);
            const double p = band_power(y, e[0], e[1]);
            const double cn0 = db((std::pow(e[1], 3) - std::pow(e[0], 3)) / (3 * 3500.0 * 3500.0 * p));
            EXPECT_NEAR(cn0, c.cn0, 0.5);
        }
        // Beyond the IF filter's band the discriminator sees (almost) no
        // noise: far less than the parabola would put there.
        const double f1 = 0.5 * c.if_bandwidth * 1.2, f2 = std::min(f1 + 2000, 0.45 * kRate);
        if (f1 < f2) {
            const double parabola = std::pow(10, -c.cn0 / 10) * (std::pow(f2, 3) - std::pow(f1, 3)) / (3 * 3500.0 * 3500.0);
            EXPECT_LT(band_power(y, f1, f2), 0.05 * parabola);
        }
    }
}

TEST(Channel, CarrierOffsetGivesDcOfOffsetOverDeviation) {
    const double offsets[] = {1000, -2000, 3000, 150};
    for (double off : offsets) {
        SCOPED_TRACE(off);
        tx::ChannelOptions o = link(60, 0);
        o.modulation_hz = 1000;
        o.if_bandwidth_hz = tx::channel_if_bandwidth(o, kRate) + 2 * std::fabs(off);
        o.carrier_offset_hz = off;
        // A tone rides on the DC level unchanged.
        const double f = bin_frequency(700);
        const auto y = tx::radio_link(tone(f, 0.5), kRate, o, 5);
        double mean = 0;
        for (double v : y) mean += v;
        mean /= static_cast<double>(y.size());
        EXPECT_NEAR(mean, off / 3500, 0.002);
        EXPECT_NEAR(fit_tone(y, f), 0.5, 0.01);
    }
}

TEST(Channel, NoiselessLinkReturnsTheAudio) {
    std::vector<double> x(kN / 8);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        x[i] = 0.6 * std::sin(2 * kPi * 1234 * t) + 0.3 * std::sin(2 * kPi * 3000 * t + 1);
    }
    const auto y = tx::radio_link(x, kRate, link(0, 30000), 1);
    ASSERT_EQ(y.size(), x.size());
    // Beyond its ends the audio holds its first and last values: leave out
    // the interpolation's reach there.
    double worst = 0;
    for (size_t i = 32; i + 32 < x.size(); ++i) worst = std::max(worst, std::fabs(y[i] - x[i]));
    EXPECT_LT(worst, 2e-3);

    // The other modulation sense turns the audio over.
    const auto inverted = tx::radio_link(x, kRate, link(0, 30000, -3500), 1);
    worst = 0;
    for (size_t i = 32; i + 32 < x.size(); ++i) worst = std::max(worst, std::fabs(inverted[i] + x[i]));
    EXPECT_LT(worst, 2e-3);
}

TEST(Channel, CarsonBandwidthAndThreshold) {
    tx::ChannelOptions o;
    o.modulation_hz = 4800;
    EXPECT_DOUBLE_EQ(tx::channel_if_bandwidth(o, kRate), 16600);
    o.deviation_hz = 5000;
    o.modulation_hz = 1200;
    EXPECT_DOUBLE_EQ(tx::channel_if_bandwidth(o, kRate), 12400);
    o.if_bandwidth_hz = 9000;
    EXPECT_DOUBLE_EQ(tx::channel_if_bandwidth(o, kRate), 9000);
}

TEST(Channel, ClockErrorScalesTheTimeBase) {
    for (double ppm : {5000.0, -5000.0, 300.0}) {
        SCOPED_TRACE(ppm);
        tx::ChannelOptions o = link(0, 20000);
        o.clock_ppm = ppm;
        const auto y = tx::radio_link(tone(1000, 0.8, kN / 2), kRate, o, 1);
        EXPECT_EQ(y.size(), static_cast<size_t>(std::floor((kN / 2) / (1 + ppm * 1e-6))));
        // The frequency from the first and last upward zero crossings.
        double first = -1, last = -1;
        int crossings = 0;
        for (size_t i = 1; i < y.size(); ++i)
            if (y[i - 1] < 0 && y[i] >= 0) {
                const double t = static_cast<double>(i - 1) + y[i - 1] / (y[i - 1] - y[i]);
                if (first < 0) first = t;
                else ++crossings;
                last = t;
            }
        EXPECT_NEAR(crossings * kRate / (last - first), 1000 * (1 + ppm * 1e-6), 0.05);
    }
}

TEST(Channel, AudioLowpassAndDcBlock) {
    const double f_low = bin_frequency(300), f_edge = bin_frequency(3000), f_high = bin_frequency(9000);
    tx::ChannelOptions o = link(0, 30000);
    o.audio_lowpass_hz = f_edge;
    std::vector<double> x = tone(f_low, 0.3);
    const auto edge = tone(f_edge, 0.3), high = tone(f_high, 0.3);
    for (size_t i = 0; i < x.size(); ++i) x[i] += edge[i] + high[i];
    auto y = tx::radio_link(x, kRate, o, 1);
    EXPECT_NEAR(fit_tone(y, f_low), 0.3, 0.005);
    EXPECT_NEAR(fit_tone(y, f_edge), 0.3 / std::sqrt(2.0), 0.005);   // -3 dB at the corner
    EXPECT_NEAR(fit_tone(y, f_high), 0.3 / std::hypot(1.0, std::pow(9000 / f_edge, 2)), 0.003);

    // A DC-blocked detuned carrier settles to zero within a few time constants.
    o = link(0, 30000);
    o.carrier_offset_hz = 2000;
    o.dc_block_hz = 50;
    y = tx::radio_link(std::vector<double>(kN / 4, 0.0), kRate, o, 1);
    EXPECT_GT(y[0], 0.5);
    double tail = 0;
    for (size_t i = y.size() - 4800; i < y.size(); ++i) tail = std::max(tail, std::fabs(y[i]));
    EXPECT_LT(tail, 0.01);
}

// De-emphasis: a first-order low-pass, -3 dB at 1 / (2 pi tau).
TEST(Channel, DeemphasisIsAFirstOrderLowpassOfItsTimeConstant) {
    for (const double tau_us : {50.0, 75.0}) {
        const double corner = 1e6 / (2 * kPi * tau_us);
        const double fs[] = {bin_frequency(300), bin_frequency(corner), bin_frequency(7000)};
        tx::ChannelOptions o = link(0, 40000);
        o.deemphasis_us = tau_us;
        std::vector<double> x(kN, 0.0);
        for (const double f : fs) {
            const auto t = tone(f, 0.25);
            for (size_t i = 0; i < kN; ++i) x[i] += t[i];
        }
        const auto y = tx::radio_link(x, kRate, o, 1);
        for (const double f : fs)
            EXPECT_NEAR(fit_tone(y, f), 0.25 / std::hypot(1.0, f / corner), 0.004) << tau_us << " us, " << f << " Hz";
    }
}

// Fading: the unmodulated carrier's noise rises and falls with its level
// (above threshold the discriminator's noise power goes as 1 / C), by about
// the depth of the fades, at their rate; without fading it stays put.
TEST(Channel, FadingSwingsTheCarrierByItsDepthAtItsRate) {
    const double depth = 12, rate_hz = 2;
    const size_t window = kRate / 40;   // 25 ms: a small part of a fade
    auto window_db = [&](const std::vector<double>& y) {
        std::vector<double> p;
        for (size_t k = 0; (k + 1) * window <= y.size(); ++k) {
            double e = 0;
            for (size_t i = k * window; i < (k + 1) * window; ++i) e += y[i] * y[i];
            p.push_back(db(e / static_cast<double>(window)));
        }
        return p;
    };
    tx::ChannelOptions o = link(62, 16000);
    const auto steady = window_db(tx::radio_link(std::vector<double>(2 * kRate, 0.0), kRate, o, 5));
    o.fading_hz = rate_hz;
    o.fading_db = depth;
    const auto faded = window_db(tx::radio_link(std::vector<double>(2 * kRate, 0.0), kRate, o, 5));
    const auto spread = [](const std::vector<double>& p) {
        return *std::max_element(p.begin(), p.end()) - *std::min_element(p.begin(), p.end());
    };
    EXPECT_LT(spread(steady), 3.0);
    EXPECT_GT(spread(faded), depth - 3);
    EXPECT_LT(spread(faded), depth + 4);
    // The loudest windows (the deepest fades) come once per period: 20
    // windows apart.
    size_t loudest = 0;
    for (size_t k = 0; k < 20; ++k)
        if (faded[k] > faded[loudest]) loudest = k;
    EXPECT_GT(faded[loudest + 20], *std::max_element(faded.begin(), faded.end()) - 3);
    EXPECT_LT(faded[loudest + 10], faded[loudest] - (depth - 4));
}

TEST(Channel, SameSeedSameNoise) {
    const auto x = tone(1000, 0.5, 4800);
    const auto a = tx::radio_link(x, kRate, link(50, 16000), 3);
    EXPECT_EQ(a, tx::radio_link(x, kRate, link(50, 16000), 3));
    EXPECT_NE(a, tx::radio_link(x, kRate, link(50, 16000), 4));
}

// Through txgen: the options, and the mean level of a written WAV file.
int16_t sample16(const std::string& bytes, size_t i) {
    return static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                (static_cast<uint8_t>(bytes[44 + 2 * i + 1]) << 8));
}

std::string read_file(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

TEST(ChannelCli, OffsetReachesTheWavFileAtTheAmplitudeLevel) {
    const std::string path = test_dir() + "/offset.wav";
    const auto r = run_program("txgen", {"levels", "--symbols", std::string(2400, '0'), "--amplitude", "1",
                                         "--carrier-offset", "700", "--if-bandwidth", "20000", "--cn0", "70",
                                         "-o", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string wav = read_file(path);
    const size_t n = (wav.size() - 44) / 2;
    ASSERT_GT(n, 40000u);
    // The symbols are all '0': a constant -1 level, i.e. -3500 Hz, plus 700 Hz.
    double mean = 0;
    for (size_t i = 1000; i < n - 1000; ++i) mean += sample16(wav, i) / 32767.0;
    mean /= static_cast<double>(n - 2000);
    EXPECT_NEAR(mean, -1 + 700.0 / 3500, 0.003);
}

TEST(ChannelCli, OptionsAreListedAndChecked) {
    const auto help = run_program("txgen", {"bp", "--help"});
    for (const char* opt : {"--fm-deviation", "--cn0", "--carrier-offset", "--if-bandwidth", "--audio-lowpass",
                            "--dc-block", "--clock-ppm", "--fading", "--fading-depth", "--deemphasis", "--seed"})
        EXPECT_NE((help.out + help.err).find(opt), std::string::npos) << opt;
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"tone", "--cn0", "strong"}, {"bp", "--fm-deviation", "0"}, {"bp", "--cn0", "55dB"}, {"dual", "--if-bandwidth", "-5"},
             {"subf", "--clock-ppm"}, {"levels", "--symbols", "01", "--dc-block", "1e999"},
             {"bp", "--deemphasis", "-75"}, {"dual", "--fading", "-1"}}) {
        const auto r = run_program("txgen", bad);
        EXPECT_EQ(r.status, 2) << bad[1] << " " << (bad.size() > 2 ? bad[2] : "");
        EXPECT_TRUE(r.out.empty());
    }
}

}  // namespace
