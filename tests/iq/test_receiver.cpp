// The FM receiver record for complex samples, on synthetic two-level FSK:
// where it tunes, what it follows, what audio it makes.
#include <gtest/gtest.h>

#include <algorithm>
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

// The FSK detectors' audio (as it comes, and timed to the symbols; the
// coherent bi-phase detector passes a held level on as a pause): the
// level's sign, near +-0.4 on a clean signal, also with the other
// modulation sense swapped in; 48 kHz from any rate.
TEST(IqReceiver, FskDetectorsAndAudioRate) {
    for (double rate : {24000.0, 96000.0, 250000.0, 1024000.0}) {
        for (double deviation : {kDev, -kDev}) for (int demod : {IQ_DEMOD_FSK, IQ_DEMOD_FSK_SYMBOLS, IQ_DEMOD_BIPHASE}) {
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

// The joint values beside the per-symbol audio (IQ_DEMOD_FSK_BOTH), on a
// clean bi-phase mark signal (the tone changes at every pair's start, and
// in the middle of a pair for half the bits), off tune.  Looked up by
// the audio sample, a held symbol's joint value has the sign of its audio;
// the two symbols around every pair's start carry one decision, with
// opposite signs (no boundary of the other parity does); the level is the
// clean correlation's and the losing hypothesis holds next to nothing; and
// a symbol not yet decided, or no longer kept, has no value.
TEST(IqReceiver, JointValuesBesideThePerSymbolAudio) {
    const double rate = 250000, symbol_rate = 2400, carrier = 3000;
    iq_init(rx, rate, IqChannelSpec{kDev, 1200, symbol_rate, IQ_DEMOD_FSK_BOTH});
    uint32_t lfsr = 0xACE1u;
    std::vector<int> sent;
    std::vector<float> iq;
    double phase = 0;
    const long total = static_cast<long>(1.5 * rate);
    for (long n = 0; n < total; ++n) {
        const long symbol = static_cast<long>(n * symbol_rate / rate);
        while (static_cast<long>(sent.size()) <= symbol) {
            if (sent.size() % 2 == 0) {
                sent.push_back(sent.empty() ? 1 : -sent.back());
            } else {
                lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xB400u);
                sent.push_back(lfsr & 1 ? sent.back() : -sent.back());
            }
        }
        phase = std::remainder(phase + 2 * kPi * (carrier + kDev * sent[static_cast<size_t>(symbol)]) / rate, 2 * kPi);
        iq.push_back(static_cast<float>(std::cos(phase)));
        iq.push_back(static_cast<float>(std::sin(phase)));
    }
    const std::vector<float> audio = run(rx, iq);
    // The last half second (1200 symbols, within the ring), sample by
    // sample: the values in the order of the symbols.
    std::vector<float> values;
    long against = 0, looked = 0, inside = 0;
    float level = 0, loser = 0;
    for (size_t i = audio.size() - IQ_AUDIO_RATE / 2; i < audio.size(); ++i) {
        float l = 0, lost = 0;
        const float v = iq_joint_at(rx, static_cast<double>(i), &l, &lost);
        if (v == 0) continue;
        ++looked;
        // Within a held symbol: the same level a few samples either side.
        bool held = true;
        for (size_t k = i - 4; k <= i + 4 && k < audio.size(); ++k) held = held && std::fabs(audio[k] - audio[i]) < 0.05f;
        inside += held;
        if (held && (v > 0) != (audio[i] > 0)) ++against;
        if (values.empty() || v != values.back()) values.push_back(v);
        level = std::max(level, l);
        loser = std::max(loser, lost);
    }
    EXPECT_GT(looked, IQ_AUDIO_RATE / 2 - 100);   // all but the newest symbol or two
    EXPECT_GT(inside, IQ_AUDIO_RATE / 4);
    EXPECT_EQ(against, 0);
    ASSERT_GT(values.size(), 1100u);
    long paired[2] = {0, 0};
    for (size_t j = 0; j + 1 < values.size(); ++j) paired[j % 2] += values[j + 1] == -values[j];
    const long pairs = static_cast<long>(values.size() / 2) - 1;
    EXPECT_TRUE((paired[0] >= pairs && paired[1] == 0) || (paired[1] >= pairs && paired[0] == 0))
        << paired[0] << " " << paired[1];
    EXPECT_GT(level, 0.0f);
    EXPECT_LT(loser, 0.1f * level);
    float l = 0, lost = 0;
    EXPECT_EQ(iq_joint_at(rx, static_cast<double>(audio.size()) + 40, &l, &lost), 0.0f);   // not yet decided
    EXPECT_EQ(iq_joint_at(rx, 100.0, &l, &lost), 0.0f);                                   // no longer kept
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

// Bi-phase mark at 4800 bits per second, as the bi-phase formats send it:
// a change of level at every cell start and one in the middle of a 1 cell,
// 9600 half symbols a second at +-3.5 kHz.  The levels of every half symbol
// are kept, to be compared with the receiver's audio.  Optionally: the
// carrier's phase jumps by jump_rad at jump_at seconds, the link adds
// complex white noise at cn0 dB-Hz (a fixed seed), and a level is held
// from held_from to held_to (a pause).
struct Biphase {
    double rate = 250000;
    double carrier = 0, drift = 0;
    double deviation = kDev;
    double jump_at = -1, jump_rad = 0;
    double cn0 = -1;
    double held_from = -1, held_to = -1;
    double phase = 0;
    uint32_t lfsr = 0x1D2Bu, noise = 12345u;
    long n = 0;
    long half = -1;   // index of the current half symbol
    int level = 1;
    std::vector<int> levels;   // per half symbol
    double gauss() {
        // Box-Muller on a linear congruential generator.
        noise = noise * 1664525u + 1013904223u;
        const double u1 = (noise >> 8) / 16777216.0 + 1e-12;
        noise = noise * 1664525u + 1013904223u;
        const double u2 = (noise >> 8) / 16777216.0;
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
    }
    std::vector<float> take(double seconds) {
        std::vector<float> iq;
        const long count = static_cast<long>(seconds * rate);
        const double sigma = cn0 > 0 ? std::sqrt(std::pow(10.0, -cn0 / 10) * rate / 2) : 0.0;
        for (long k = 0; k < count; ++k, ++n) {
            const double t = n / rate;
            const long h = static_cast<long>(std::floor(t * 9600));
            while (half < h) {
                ++half;
                if (half % 2 == 0) {
                    level = -level;   // every cell starts with a change
                } else {
                    lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xB400u);
                    if (lfsr & 1) level = -level;   // a 1: a change in the middle too
                }
                const bool held = t >= held_from && t < held_to;
                levels.push_back(held ? 1 : level);
            }
            const int l = levels[static_cast<size_t>(half)];
            phase += 2 * kPi * (carrier + drift * t + deviation * l) / rate;
            phase = std::remainder(phase, 2 * kPi);
            const double p = phase + (jump_at >= 0 && t >= jump_at ? jump_rad : 0.0);
            iq.push_back(static_cast<float>(std::cos(p) + sigma * gauss()));
            iq.push_back(static_cast<float>(std::sin(p) + sigma * gauss()));
        }
        return iq;
    }
};

IqChannelSpec biphase_channel(int demod = IQ_DEMOD_BIPHASE) { return IqChannelSpec{kDev, 4800, 9600, demod}; }

// The audio's sign in the middle of each half symbol (5 audio samples
// each) against the levels sent, the frequency's sign: the receiver's delay
// is not assumed but found, as the shift (in audio samples) that agrees
// best over the half symbols from `from` to `to`.  Returns the half symbols
// whose sign disagrees at that shift, and their number in *wrong_at (their
// indices), from..to.
int disagreements(const std::vector<float>& audio, const Biphase& tx, long from, long to, std::vector<long>* wrong_at = nullptr) {
    int best = -1, best_shift = 0;
    for (int shift = 0; shift < 3000; ++shift) {
        int agree = 0;
        for (long k = from; k < to; k += 7) {
            const size_t i = static_cast<size_t>(5 * k + 2 + shift);
            if (i >= audio.size()) break;
            agree += (audio[i] > 0) == (tx.deviation * tx.levels[static_cast<size_t>(k)] > 0);
        }
        if (agree > best) {
            best = agree;
            best_shift = shift;
        }
    }
    int wrong = 0;
    for (long k = from; k < to; ++k) {
        const size_t i = static_cast<size_t>(5 * k + 2 + best_shift);
        if (i >= audio.size()) break;
        if ((audio[i] > 0) != (tx.deviation * tx.levels[static_cast<size_t>(k)] > 0)) {
            ++wrong;
            if (wrong_at) wrong_at->push_back(k);
        }
    }
    return wrong;
}

// The coherent detector's audio carries every half symbol's level, at any
// rate, with the carrier anywhere, drifting, and either modulation sense
// (the audio's sign is the frequency's).
TEST(IqCoherent, HalfSymbolsCarryTheLevelsSent) {
    struct Case {
        double rate, carrier, drift, deviation;
    } cases[] = {
        {250000, 0, 0, kDev},        {250000, 61000, 0, -kDev},   {250000, -90000, 500, kDev},
        {1024000, 300000, -2000, kDev}, {96000, 9000, 0, -kDev},
    };
    for (const Case& c : cases) {
        Biphase tx;
        tx.rate = c.rate;
        tx.carrier = c.carrier;
        tx.drift = c.drift;
        tx.deviation = c.deviation;
        iq_init(rx, c.rate, biphase_channel());
        const std::vector<float> first = tx.take(0.5);
        ASSERT_EQ(iq_acquire(rx, first.data(), static_cast<int>(first.size() / 2)), 1);
        std::vector<float> audio = run(rx, first);
        const std::vector<float> more = run(rx, tx.take(1.0));
        audio.insert(audio.end(), more.begin(), more.end());
        // After the first tenth of a second (the loops settle) up to the
        // span the detector still holds back.
        EXPECT_EQ(disagreements(audio, tx, 960, static_cast<long>(tx.levels.size()) - 200), 0)
            << c.rate << " " << c.carrier << " " << c.drift << " " << c.deviation;
    }
}

// In noise, the coherent detector errs on far fewer half symbols than the
// non-coherent one timed the same way: about a third as often at 48 dB-Hz.
TEST(IqCoherent, FewerErrorsThanTheNonCoherentDetector) {
    int wrong[2];
    for (int coherent = 0; coherent < 2; ++coherent) {
        Biphase tx;
        tx.cn0 = 48;
        tx.carrier = 20000;
        iq_init(rx, tx.rate, biphase_channel(coherent ? IQ_DEMOD_BIPHASE : IQ_DEMOD_FSK_SYMBOLS));
        const std::vector<float> first = tx.take(0.5);
        iq_acquire(rx, first.data(), static_cast<int>(first.size() / 2));
        std::vector<float> audio = run(rx, first);
        const std::vector<float> more = run(rx, tx.take(3.0));
        audio.insert(audio.end(), more.begin(), more.end());
        wrong[coherent] = disagreements(audio, tx, 960, static_cast<long>(tx.levels.size()) - 200);
    }
    EXPECT_GT(wrong[0], 100);   // the noise is there
    EXPECT_LT(2 * wrong[1], wrong[0]) << wrong[1] << " coherent, " << wrong[0] << " non-coherent";
}

// The carrier's phase jumping (as a loop's cycle slip would, or a path
// that takes over in a fade) costs only the half symbols whose reference
// spans the jump, both ways round; after them every level is right again.
TEST(IqCoherent, APhaseJumpCostsOnlyTheHalfSymbolsAroundIt) {
    for (double jump : {kPi / 2, kPi, -2.3}) {
        Biphase tx;
        tx.carrier = -35000;
        tx.jump_at = 0.8;
        tx.jump_rad = jump;
        iq_init(rx, tx.rate, biphase_channel());
        const std::vector<float> first = tx.take(0.5);
        iq_acquire(rx, first.data(), static_cast<int>(first.size() / 2));
        std::vector<float> audio = run(rx, first);
        const std::vector<float> more = run(rx, tx.take(1.0));
        audio.insert(audio.end(), more.begin(), more.end());
        std::vector<long> at;
        disagreements(audio, tx, 960, static_cast<long>(tx.levels.size()) - 200, &at);
        const long jump_half = static_cast<long>(0.8 * 9600);
        for (long k : at) EXPECT_LE(std::labs(k - jump_half), 2 * IQ_COHERENT_SPAN) << jump << ": half symbol " << k;
    }
}
