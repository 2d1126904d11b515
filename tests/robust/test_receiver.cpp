// The symbol receiver of the opt-in path and the codeword check of subfdec's
// robust frames, on signals and soft bits made here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "audio/robust.h"
#include "subfdec/robust.h"

namespace {

// NRZ levels of bits at `rate` symbols per second (a relative clock error
// included), with a DC offset and Gaussian noise, fed sample by sample.
std::string receive(const std::string& bits, double sample_rate, double rate, double dc, double amplitude,
                    double noise) {
    SymbolRx rx;
    rx_init(rx, sample_rate, rate);
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0.0, noise);
    std::string out;
    const double n_samples = bits.size() * sample_rate / rate;
    for (long n = 0; n < n_samples; ++n) {
        const size_t k = static_cast<size_t>(n * rate / sample_rate);
        const double level = bits[k] == '1' ? amplitude : -amplitude;
        RxSymbol sym[2];
        const int got = rx_push(rx, static_cast<float>(level + dc + gauss(rng)), sym);
        for (int i = 0; i < got; ++i) out += sym[i].bit ? '1' : '0';
    }
    return out;
}

std::string random_bits(int n) {
    std::mt19937 rng(11);
    std::string s;
    for (int i = 0; i < n; ++i) s += (rng() & 1) ? '1' : '0';
    return s;
}

TEST(SymbolReceiver, FollowsRateErrorAndOffsetAtFractionalSampleRates) {
    const std::string bits = random_bits(3000);
    struct Case {
        double sample_rate, rate, dc, noise;
    } cases[] = {
        {44100, 2400 * 1.005, 0.4, 0.05},    // 0.5 % fast, DC of 4/5 of the amplitude
        {48000, 2500 * 0.995, -0.3, 0.1},    // 0.5 % slow
        {16000, 2400, 0.0, 0.05},            // 6.7 samples per symbol
        {192000, 2500 * 1.003, 0.2, 0.05},   // averaged down before the filter
    };
    for (const Case& c : cases) {
        const std::string got = receive(bits, c.sample_rate, c.rate, c.dc, 0.5, c.noise);
        // After the first symbols every one is decided, none is lost or doubled.
        EXPECT_NE(got.find(bits.substr(100, 2800)), std::string::npos) << c.sample_rate << " " << c.rate;
        EXPECT_GE(got.size(), bits.size() - 3) << c.sample_rate;
        EXPECT_LE(got.size(), bits.size() + 1) << c.sample_rate;
    }
}

TEST(SymbolReceiver, SoftValuesAreAboutOneAndTheQualityTellsNoiseFromSignal) {
    SymbolRx rx;
    rx_init(rx, 48000, 2400);
    std::mt19937 rng(3);
    std::normal_distribution<double> gauss(0.0, 0.3);
    const std::string bits = random_bits(2000);
    SnrMeter meter;
    snr_reset(meter);
    for (long n = 0; n < 2000 * 20; ++n) {
        RxSymbol sym[2];
        const int got = rx_push(rx, bits[static_cast<size_t>(n / 20)] == '1' ? 0.5f : -0.5f, sym);
        for (int i = 0; i < got; ++i)
            if (n > 20 * 100) snr_add(meter, sym[i].soft);
    }
    EXPECT_NEAR(meter.sum / meter.count, 1.0, 0.05);
    EXPECT_GT(snr_db(meter), 20.0);
    EXPECT_GT(rx_quality_db(rx), 10.0);
    for (int n = 0; n < 48000; ++n) {
        RxSymbol sym[2];
        rx_push(rx, static_cast<float>(gauss(rng)), sym);
    }
    EXPECT_LT(rx_quality_db(rx), 5.0) << "noise alone";
}

TEST(SnrMeter, MeanSquaredOverVariance) {
    SnrMeter m;
    snr_reset(m);
    for (float v : {0.5f, -1.5f, 1.5f, -0.5f}) snr_add(m, v);   // |v|: mean 1, variance 0.25
    EXPECT_NEAR(snr_db(m), 10 * std::log10(4.0), 1e-9);
    snr_reset(m);
    for (int i = 0; i < 10; ++i) snr_add(m, i % 2 ? 1.0f : -1.0f);
    EXPECT_EQ(snr_db(m), 99.9);
}

// ---- subfdec: codewords of the extended Hamming (8,4) code -----------------

// Rows 0..7 of the codeword of a nibble (d0 d1 d2 d3, three parities, the
// parity of all seven), written from the code's definition.
void codeword_rows(unsigned nibble, int* rows) {
    const int d0 = nibble >> 3 & 1, d1 = nibble >> 2 & 1, d2 = nibble >> 1 & 1, d3 = nibble & 1;
    const int p0 = d0 ^ d1 ^ d3, p1 = d0 ^ d2 ^ d3, p2 = d1 ^ d2 ^ d3;
    const int v[8] = {d0, d1, d2, d3, p0, p1, p2, d0 ^ d1 ^ d2 ^ d3 ^ p0 ^ p1 ^ p2};
    for (int r = 0; r < 8; ++r) rows[r] = v[r];
}

// Soft bits of a block of codewords, 8 rows of `columns`, +-1.
void soft_block(const unsigned* nibbles, int columns, float* bits) {
    for (int i = 0; i < columns; ++i) {
        int rows[8];
        codeword_rows(nibbles[i], rows);
        for (int r = 0; r < 8; ++r) bits[r * columns + i] = rows[r] ? 1.0f : -1.0f;
    }
}

unsigned block_nibble(const unsigned char* block, int i) {
    return block[4 * i] << 3 | block[4 * i + 1] << 2 | block[4 * i + 2] << 1 | block[4 * i + 3];
}

TEST(SubfdecRobustBlock, CorrectsAWeakSingleErrorAndDropsWhatItCannotCorrect) {
    const unsigned nibbles[7] = {6, 1, 2, 0xA, 0xB, 3, 4};
    float bits[56];
    unsigned char block[28];
    int valid = 0;
    soft_block(nibbles, 7, bits);
    EXPECT_EQ(robust_block(bits, 7, 1, block, &valid), 0);
    EXPECT_EQ(valid, 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(block_nibble(block, i), nibbles[i]);

    // One weak bit of codeword 3 turned (a data row): corrected.
    soft_block(nibbles, 7, bits);
    bits[1 * 7 + 3] = -0.3f * bits[1 * 7 + 3];
    valid = 0;
    EXPECT_EQ(robust_block(bits, 7, 1, block, &valid), 0);
    EXPECT_EQ(valid, 6);
    EXPECT_EQ(block_nibble(block, 3), 0xAu);

    // The same error with full confidence: not trusted.
    soft_block(nibbles, 7, bits);
    bits[1 * 7 + 3] = -bits[1 * 7 + 3];
    EXPECT_EQ(robust_block(bits, 7, 1, block, &valid), -1);

    // Two errors in one codeword: dropped.
    soft_block(nibbles, 7, bits);
    bits[0 * 7 + 5] = -0.2f * bits[0 * 7 + 5];
    bits[6 * 7 + 5] = -0.2f * bits[6 * 7 + 5];
    EXPECT_EQ(robust_block(bits, 7, 1, block, &valid), -1);

    // Three weak bits of codeword 1 (the nibble 1) turned, as a fade left
    // them in a recording: the soft bits lie a hair nearer to the codeword
    // of 9 (one weak bit from it) than to that of 1.  Neither is sure:
    // dropped, not read as 9.
    soft_block(nibbles, 7, bits);
    const float faded[8] = {0.11f, -0.92f, -1.19f, 0.38f, 0.29f, -0.18f, 0.81f, 0.02f};
    for (int r = 0; r < 8; ++r) bits[r * 7 + 1] = faded[r];
    EXPECT_EQ(robust_block(bits, 7, 1, block, &valid), -1);
    // The same bits with the three turned back, weak: taken as 1.
    for (const int r : {0, 5, 7}) bits[r * 7 + 1] = -bits[r * 7 + 1];
    EXPECT_EQ(robust_block(bits, 7, 1, block, &valid), 0);
    EXPECT_EQ(block_nibble(block, 1), 1u);

    // Without the code the check bits are ignored, and a weak data bit
    // makes the block uncertain.
    soft_block(nibbles, 7, bits);
    bits[5 * 7 + 2] = -bits[5 * 7 + 2];   // a check bit: no matter
    EXPECT_EQ(robust_block(bits, 7, 0, block, &valid), 0);
    EXPECT_EQ(block_nibble(block, 2), 2u);
    bits[2 * 7 + 2] = 0.1f;
    EXPECT_EQ(robust_block(bits, 7, 0, block, &valid), -1);
}

}  // namespace
