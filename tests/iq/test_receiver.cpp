// The FM receiver record for complex samples, on synthetic two-level FSK:
// where it tunes, what it follows, what audio it makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/iq_receiver.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDev = 3500.0;

// Binary FSK at `symbol_rate` with pseudo-random levels, the carrier at
// carrier(t) Hz; held_from..held_to (seconds) hold the level +1 (a pause).
struct Fsk {
    double rate = 250000, symbol_rate = 2400;
    double carrier = 0, drift = 0;   // Hz, Hz per second
    double held_from = -1, held_to = -1;
    double deviation = kDev;
    double phase = 0;
    uint32_t lfsr = 0xACE1u;
    long n = 0;
    int level = 1;
    long next_symbol = 0;
    std::vector<float> take(double seconds) {
        std::vector<float> iq;
        const long count = static_cast<long>(seconds * rate);
        for (long k = 0; k < count; ++k, ++n) {
            const double t = n / rate;
            if (n >= next_symbol) {
                lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xB400u);
                level = (lfsr & 1) ? 1 : -1;
                next_symbol = static_cast<long>(std::ceil((std::floor(t * symbol_rate) + 1) / symbol_rate * rate));
            }
            const int l = (t >= held_from && t < held_to) ? 1 : level;
            phase += 2 * kPi * (carrier + drift * t + deviation * l) / rate;
            phase = std::remainder(phase, 2 * kPi);
            iq.push_back(static_cast<float>(std::cos(phase)));
            iq.push_back(static_cast<float>(std::sin(phase)));
        }
        return iq;
    }
};

IqChannelSpec occupied(int demod = IQ_DEMOD_DISCRIMINATOR) { return IqChannelSpec{kDev, 1200, 2400, demod}; }

// Feeds samples through the receiver; returns the audio.
std::vector<float> run(IqReceiver& rx, const std::vector<float>& iq) {
    std::vector<float> audio(static_cast<size_t>(iq_audio_room(rx, static_cast<int>(iq.size() / 2))));
    const int n = iq_process(rx, iq.data(), static_cast<int>(iq.size() / 2), audio.data());
    audio.resize(static_cast<size_t>(n));
    return audio;
}

double mean(const std::vector<float>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += v[i];
    return s / static_cast<double>(to - from);
}

IqReceiver rx;   // large: not on the stack

TEST(IqReceiver, FindsTheCarrierAnywhereInTheBand) {
    const double edge = 125000 - 2 * (kDev + 1200);
    for (double carrier : {-edge + 200, -61000.0, 0.0, 37777.0, edge - 200}) {
        Fsk tx;
        tx.carrier = carrier;
        iq_init(rx, tx.rate, occupied());
        const std::vector<float> first = tx.take(0.3);
        ASSERT_EQ(iq_acquire(rx, first.data(), static_cast<int>(first.size() / 2)), 1) << carrier;
        EXPECT_NEAR(iq_carrier_hz(rx), carrier, 100) << carrier;
        run(rx, first);
        run(rx, tx.take(1.0));
        EXPECT_NEAR(iq_carrier_hz(rx), carrier, 20) << carrier;
    }
}

TEST(IqReceiver, NoTransmitterNoTuning) {
    std::vector<float> noise;
    uint32_t s = 12345;
    for (int k = 0; k < 2 * 60000; ++k) {
        s = s * 1664525u + 1013904223u;
        noise.push_back(static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
    }
    iq_init(rx, 250000, occupied());
    EXPECT_EQ(iq_acquire(rx, noise.data(), static_cast<int>(noise.size() / 2)), 0);
    EXPECT_EQ(iq_carrier_hz(rx), 0.0);
}

// A level held for a second (a pause between bursts) moves the signal's
// mean frequency by the whole deviation, not its carrier; a drift of
// 500 Hz/s (far more than a flight's) is followed, a quarter of a second
// behind.
TEST(IqReceiver, FollowsDriftButNotAHeldLevel) {
    Fsk tx;
    tx.carrier = 20000;
    tx.held_from = 0.5;
    tx.held_to = 1.5;
    iq_init(rx, tx.rate, occupied());
    const std::vector<float> first = tx.take(0.4);
    iq_acquire(rx, first.data(), static_cast<int>(first.size() / 2));
    run(rx, first);
    run(rx, tx.take(0.5));
    const std::vector<float> held = run(rx, tx.take(0.5));
    EXPECT_NEAR(iq_carrier_hz(rx), 20000, 100);
    // The held level is the discriminator's +0.4 of full scale: the
    // deviation's sign and scale.
    EXPECT_NEAR(mean(held, held.size() / 2, held.size()), 3500 * IQ_AUDIO_PER_HZ, 0.02);
    run(rx, tx.take(0.6));
    tx.drift = 500;
    tx.carrier -= 500 * tx.n / tx.rate;   // the drift starts from here
    run(rx, tx.take(2.0));
    EXPECT_NEAR(iq_carrier_hz(rx), tx.carrier + tx.drift * tx.n / tx.rate - 0.25 * tx.drift, 60);
}

// The FSK detectors' audio (as it comes, and timed to the symbols): the
// level's sign, near +-0.4 on a clean signal, also with the other
// modulation sense swapped in; 48 kHz from any rate.
TEST(IqReceiver, FskDetectorsAndAudioRate) {
    for (double rate : {24000.0, 96000.0, 250000.0, 1024000.0}) {
        for (double deviation : {kDev, -kDev}) for (int demod : {IQ_DEMOD_FSK, IQ_DEMOD_FSK_SYMBOLS}) {
            Fsk tx;
            tx.rate = rate;
            tx.deviation = deviation;
            tx.held_from = 0.2;
            tx.held_to = 0.4;
            iq_init(rx, rate, occupied(demod));
            const std::vector<float> iq = tx.take(0.5);
            const std::vector<float> audio = run(rx, iq);
            EXPECT_NEAR(static_cast<double>(audio.size()), 0.5 * IQ_AUDIO_RATE, 40) << rate;
            const double held = mean(audio, static_cast<size_t>(0.25 * IQ_AUDIO_RATE), static_cast<size_t>(0.38 * IQ_AUDIO_RATE));
            EXPECT_NEAR(held, deviation > 0 ? 0.4 : -0.4, 0.05) << rate << " " << deviation << " " << demod;
        }
    }
}

// Manchester FSK (each bit two symbols, the tone changing in its middle)
// in complex white noise of C/N0 cn0 dB-Hz: the symbols' own decisions
// against the joint ones of each bit.  The symbols of the held audio are
// read at each strobe (where the detector's symbol count moves) and lined
// up with the transmitted ones at the offset where they agree best.
struct SymbolErrors {
    long errors = 0, count = 0;
};

SymbolErrors manchester_errors(int demod, double deviation, double carrier, double cn0) {
    const double rate = 250000, symbol_rate = 2500;
    const double sigma = std::sqrt(std::pow(10.0, -cn0 / 10) * rate / 2);
    iq_init(rx, rate, IqChannelSpec{kDev, 1250, symbol_rate, demod});
    uint32_t lfsr = 0xACE1u, noise = 987654321u;
    auto uniform = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return (noise >> 8) / 16777216.0 + 1e-9;
    };
    std::vector<int> sent;
    std::vector<float> got;
    std::vector<float> audio(16);
    double phase = 0;
    const long total = static_cast<long>(4.0 * rate);
    long last_symbols = 0;
    for (long n = 0; n < total; ++n) {
        const long symbol = static_cast<long>(n * symbol_rate / rate);
        if (symbol >= static_cast<long>(sent.size())) {
            if (symbol % 2 == 0) {
                lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xB400u);
                sent.push_back(lfsr & 1 ? 1 : -1);
            } else {
                sent.push_back(-sent.back());
            }
        }
        phase = std::remainder(phase + 2 * kPi * (carrier + deviation * sent[static_cast<size_t>(symbol)]) / rate, 2 * kPi);
        const double r = sigma * std::sqrt(-2 * std::log(uniform())), a = 2 * kPi * uniform();
        const float iq[2] = {static_cast<float>(std::cos(phase) + r * std::cos(a)),
                             static_cast<float>(std::sin(phase) + r * std::sin(a))};
        iq_process(rx, iq, 1, audio.data());
        // One value per strobe: the symbol count of the pair detector, or
        // (per-symbol detector) a change of the held value.
        const bool strobe = demod == IQ_DEMOD_FSK_PAIRS ? rx.pairs.symbols != last_symbols
                                                         : rx.held != (got.empty() ? 0.0f : got.back());
        if (strobe) {
            got.push_back(rx.held);
            last_symbols = rx.pairs.symbols;
        }
    }
    // Past the first second (pull-in), at the best offset of a few symbols.
    SymbolErrors best;
    best.errors = -1;
    const long from = static_cast<long>(symbol_rate);
    for (long offset = -4; offset <= 4; ++offset) {
        SymbolErrors e;
        for (long k = from; k + offset < static_cast<long>(sent.size()) && k < static_cast<long>(got.size()); ++k) {
            const int want = sent[static_cast<size_t>(k + offset)] * (deviation > 0 ? 1 : -1);
            e.errors += (got[static_cast<size_t>(k)] > 0) != (want > 0);
            ++e.count;
        }
        if (best.errors < 0 || e.errors < best.errors) best = e;
    }
    return best;
}

// Near the threshold (40 dB-Hz: a bit's energy 9 dB over the noise
// density, a symbol's 6 dB), deciding a bit over both its symbols gets
// some 1 % of the symbols wrong (0.9 % for an ideal detector of the bit)
// against some 6 % for each symbol alone; on either modulation sense and
// off tune.  A wrong phase across the bit's middle makes it 8 %.
TEST(IqReceiver, ManchesterBitsDecidedWholeBeatTheirSymbols) {
    for (double deviation : {kDev, -kDev}) {
        const SymbolErrors own = manchester_errors(IQ_DEMOD_FSK_SYMBOLS, deviation, 400, 40);
        const SymbolErrors joint = manchester_errors(IQ_DEMOD_FSK_PAIRS, deviation, 400, 40);
        ASSERT_GT(own.count, 7000);
        ASSERT_GT(joint.count, 7000);
        const double own_rate = static_cast<double>(own.errors) / own.count;
        const double joint_rate = static_cast<double>(joint.errors) / joint.count;
        EXPECT_GT(own_rate, 0.03) << deviation;
        EXPECT_LT(joint_rate, 0.02) << deviation;
        EXPECT_LT(joint_rate, 0.3 * own_rate) << deviation;
        // Noise-free, not one symbol wrong.
        EXPECT_EQ(manchester_errors(IQ_DEMOD_FSK_PAIRS, deviation, 400, 200).errors, 0) << deviation;
    }
}

}  // namespace
