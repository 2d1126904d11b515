// The band renderer of the test transmitter against the textbook figures:
// a carrier's frequency, amplitude and on/off times, FM at the deviation,
// the noise density, the image and DC of an IQ-imbalanced mixer, and the
// sample formats' bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/band_tx.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
using cd = std::complex<double>;

std::vector<float> render(const tx::BandOptions& opt, const std::vector<tx::BandTransmitter>& txs) {
    tx::BandRenderer r;
    tx::band_init(r, opt, txs);
    std::vector<float> iq(2 * static_cast<size_t>(tx::band_samples(opt, txs)));
    size_t done = 0;
    // Odd block sizes: the renderer carries its phases across blocks.
    for (size_t n; (n = tx::band_render(r, iq.data() + 2 * done, 777)) > 0;) done += n;
    EXPECT_EQ(done, iq.size() / 2);
    return iq;
}

// The complex amplitude of the tone at f over samples [a, b).
cd tone_at(const std::vector<float>& iq, double f, int rate, size_t a, size_t b) {
    cd sum = 0;
    for (size_t s = a; s < b; ++s) sum += cd(iq[2 * s], iq[2 * s + 1]) * std::polar(1.0, -2 * kPi * f * s / rate);
    return sum / static_cast<double>(b - a);
}

tx::BandTransmitter carrier(double offset, double level_db, double start, double stop, float audio = 0.0f) {
    tx::BandTransmitter t;
    t.audio_rate = 1000;
    t.audio.assign(1000, audio);
    t.offset_hz = offset;
    t.level_db = level_db;
    t.start_s = start;
    t.stop_s = stop;
    return t;
}

TEST(BandRenderer, CarrierAtItsOffsetLevelAndTimes) {
    tx::BandOptions opt;
    opt.rate = 200000;
    opt.seconds = 1.0;
    opt.scale = 0.25;
    const std::vector<tx::BandTransmitter> txs = {carrier(31250, -6, 0.25, 0.75), carrier(-50000, 0, 0, -1)};
    const std::vector<float> iq = render(opt, txs);
    // Silent before its start and after its stop; at 0.25 * 10^(-6/20) in between.
    EXPECT_NEAR(std::abs(tone_at(iq, 31250, opt.rate, 0, 50000)), 0.0, 1e-4);
    EXPECT_NEAR(std::abs(tone_at(iq, 31250, opt.rate, 50000, 150000)), 0.25 * std::pow(10.0, -6.0 / 20), 1e-4);
    EXPECT_NEAR(std::abs(tone_at(iq, 31250, opt.rate, 150000, 200000)), 0.0, 1e-4);
    // The second one (stop < 0) lasts as long as its audio: one second.
    EXPECT_NEAR(std::abs(tone_at(iq, -50000, opt.rate, 0, 200000)), 0.25, 1e-4);
}

TEST(BandRenderer, AudioDeviatesTheCarrierAndDrifts) {
    tx::BandOptions opt;
    opt.rate = 100000;
    opt.seconds = 1.0;
    // Constant audio of -0.5 at 3000 Hz deviation: 1500 Hz below the offset.
    tx::BandTransmitter t = carrier(10000, 0, 0, 1.0, -0.5f);
    t.deviation_hz = 3000;
    tx::BandTransmitter d = carrier(-20000, 0, 0, 1.0);
    d.drift_hz_per_s = 400;   // ends at -19600 Hz
    const std::vector<float> a = render(opt, {t});
    const std::vector<float> b = render(opt, {d});
    auto mean_freq = [&](const std::vector<float>& iq, size_t from, size_t to) {
        double sum = 0;
        for (size_t s = from + 1; s < to; ++s)
            sum += std::arg(cd(iq[2 * s], iq[2 * s + 1]) * std::conj(cd(iq[2 * s - 2], iq[2 * s - 1])));
        return sum / static_cast<double>(to - from - 1) * opt.rate / (2 * kPi);
    };
    EXPECT_NEAR(mean_freq(a, 1000, 99000), 8500.0, 1.0);
    EXPECT_NEAR(mean_freq(b, 0, 1000), -20000.0 + 400 * 0.005, 1.0);
    EXPECT_NEAR(mean_freq(b, 99000, 100000), -19600.0 - 400 * 0.005, 1.0);
}

TEST(BandRenderer, NoiseHasTheDensityOfItsCn0) {
    tx::BandOptions opt;
    opt.rate = 1000000;
    opt.seconds = 0.5;
    opt.scale = 0.1;
    opt.has_noise = true;
    opt.cn0_dbhz = 60;
    const std::vector<float> iq = render(opt, {});
    double p = 0;
    for (float v : iq) p += static_cast<double>(v) * v;
    p /= static_cast<double>(iq.size() / 2);
    // N0 * rate = C * 10^(-C/N0 / 10) * rate, C = scale^2.
    EXPECT_NEAR(p / (0.01 * 1e-6 * opt.rate), 1.0, 0.01);
}

TEST(BandRenderer, IqImbalanceMakesItsImageAndDcItsOffset) {
    tx::BandOptions opt;
    opt.rate = 100000;
    opt.seconds = 1.0;
    opt.scale = 0.5;
    opt.iq_gain_db = 1.0;
    opt.iq_phase_deg = 5.0;
    opt.dc_i = 0.01;
    opt.dc_q = -0.02;
    const std::vector<float> iq = render(opt, {carrier(12500, 0, 0, 1.0)});
    // I' = I, Q' = g (Q cos p + I sin p): e^{jt} becomes a e^{jt} + b e^{-jt}
    // with a = (1 + g e^{jp}) / 2 and b = (1 - g e^{-jp}) / 2.
    const double g = std::pow(10.0, 1.0 / 20), ph = 5.0 * kPi / 180;
    const cd a = (1.0 + g * std::polar(1.0, ph)) / 2.0, b = (1.0 - g * std::polar(1.0, -ph)) / 2.0;
    EXPECT_NEAR(std::abs(tone_at(iq, 12500, opt.rate, 0, 100000)), 0.5 * std::abs(a), 1e-4);
    EXPECT_NEAR(std::abs(tone_at(iq, -12500, opt.rate, 0, 100000)), 0.5 * std::abs(b), 1e-4);
    const cd dc = tone_at(iq, 0, opt.rate, 0, 100000);
    EXPECT_NEAR(dc.real(), 0.01, 1e-4);
    EXPECT_NEAR(dc.imag(), -0.02, 1e-4);
}

TEST(BandRenderer, SampleFormatsQuantiseAndClip) {
    const float iq[] = {0.0f, -1.0f, 1.0f, 0.5f, -2.0f, 0.25f};
    struct Case {
        tx::BandFormat format;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        // cu8: floor(128 + 128 x), 255 at the top.
        {tx::BandFormat::Cu8, {128, 0, 255, 192, 0, 160}},
        // cs8: round(127 x), two's complement.
        {tx::BandFormat::Cs8, {0, 0x81, 0x7f, 64, 0x81, 32}},
        // cs16: round(32767 x), little-endian.
        {tx::BandFormat::Cs16, {0, 0, 0x01, 0x80, 0xff, 0x7f, 0x00, 0x40, 0x01, 0x80, 0x00, 0x20}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        tx::band_quantise(c.format, iq, 3, out);
        EXPECT_EQ(out, c.bytes) << static_cast<int>(c.format);
        EXPECT_EQ(out.size(), 3u * tx::band_sample_bytes(c.format));
    }
    // cf32 keeps the floats as they are, out of range too.
    std::vector<uint8_t> out;
    tx::band_quantise(tx::BandFormat::Cf32, iq, 3, out);
    ASSERT_EQ(out.size(), 24u);
    float back[6];
    std::memcpy(back, out.data(), 24);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(back[k], iq[k]);
}

}  // namespace
