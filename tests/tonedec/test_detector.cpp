// Tone detector: window, bands, transform, peak search, run conversion and
// the sample counters.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tonedec/reference_fft.h"
#include "tests/common/memory_output.h"
#include "tonedec/frame.h"
#include "tonedec/tone_detector.h"
#include "tools/tone_tx.h"

namespace {

std::unique_ptr<ToneDetector> make_detector(int rate, int bits = 16) {
    auto d = std::make_unique<ToneDetector>();
    const WavFormat format{rate, bits, 1};
    detector_init(*d, format, static_cast<float>(rate / 2400.0));
    return d;
}

TEST(ToneWindow, HannOverFortyEntries) {
    double w[FFT_SIZE];
    build_window(w);
    for (int k = 0; k < FFT_SIZE; ++k) {
        if (k <= 43 || k >= 82) {
            EXPECT_EQ(w[k], 0.0) << k;
        } else {
            const double expected = 0.5 * (1 - std::cos(2 * M_PI * (k - 43) / 39.0));
            EXPECT_NEAR(w[k], expected, 1e-15) << k;
            EXPECT_GT(w[k], 0.0) << k;
        }
    }
    // Peak of the window between entries 62 and 63, both 0.5 * (1 + cos(pi / 39)).
    EXPECT_NEAR(w[62], 0.9983786541, 1e-10);
    EXPECT_NEAR(w[63], 0.9983786541, 1e-10);
    EXPECT_NEAR(w[44], 0.0064748687, 1e-10);
}

// Tone each peak bin 0..62 selects from a start with no tone: 0, 1 or NO_TONE.
std::string band_map(int rate) {
    std::string map;
    for (int p = 0; p < PEAK_BINS; ++p) {
        auto d = make_detector(rate);
        d->sample_index = 1000;
        int symbol = -1;
        take_peak(*d, p, &symbol);
        map += d->tone == NO_TONE ? '.' : static_cast<char>('0' + d->tone);
    }
    return map;
}

TEST(ToneBands, At48kHz) {
    auto d = make_detector(48000);
    EXPECT_EQ(d->hop, 5);
    EXPECT_EQ(d->bit_samples, 20);
    EXPECT_DOUBLE_EQ(d->tone0_bin, 12.8);
    EXPECT_DOUBLE_EQ(d->tone1_bin, 8.0);
    EXPECT_DOUBLE_EQ(d->tone_tolerance, 1.92);
    // 12.8 +- 1.92 and 8 +- 1.92: bins 11 to 14 and 7 to 9.
    EXPECT_EQ(band_map(48000), std::string(7, '.') + "111." + "0000" + std::string(48, '.'));
}

TEST(ToneBands, At8kHzOnlyTone1) {
    auto d = make_detector(8000);
    EXPECT_EQ(d->hop, 1);
    EXPECT_EQ(d->bit_samples, 3);
    EXPECT_DOUBLE_EQ(d->tone0_bin, 76.8);
    EXPECT_DOUBLE_EQ(d->tone1_bin, 48.0);
    // 48 +- 11.52: bins 37 to 59.
    EXPECT_EQ(band_map(8000), std::string(37, '.') + std::string(23, '1') + "...");
}

TEST(ToneBands, At44100Hz) {
    auto d = make_detector(44100);
    EXPECT_EQ(d->hop, 5);          // 18.375 / 4 + 0.5 = 5.09
    EXPECT_EQ(d->bit_samples, 18);
    // 13.93 +- 2.09 and 8.71 +- 2.09.
    EXPECT_EQ(band_map(44100), std::string(7, '.') + "1111." + "00000" + std::string(46, '.'));
}

// Closes runs of the given lengths (samples between changes) after a first
// change at sample index 500; returns the counts.
TEST(ToneRuns, CountsAt48kHz) {
    auto d = make_detector(48000);
    int symbol = -1;
    d->sample_index = 500;
    EXPECT_EQ(take_peak(*d, 12, &symbol), 22u);   // (437 + 10) / 20 leading symbols
    EXPECT_EQ(symbol, NO_TONE);
    EXPECT_EQ(d->run_tone, 0);

    struct Case {
        int length;
        unsigned count;
    };
    const Case cases[] = {{5, 0},  {10, 1}, {15, 1}, {20, 1}, {25, 1},
                          {30, 2}, {35, 2}, {40, 2}, {45, 2}, {50, 3}};
    int tone = 0;
    for (const Case& c : cases) {
        d->sample_index += static_cast<uint64_t>(c.length);
        const int next = 1 - tone;
        EXPECT_EQ(take_peak(*d, next ? 8 : 13, &symbol), c.count) << c.length;
        EXPECT_EQ(symbol, tone) << c.length;
        EXPECT_EQ(d->run_tone, next);
        tone = next;
    }
}

TEST(ToneRuns, OutOfBandPeakHoldsTheTone) {
    auto d = make_detector(48000);
    int symbol = -1;
    d->sample_index = 200;
    take_peak(*d, 8, &symbol);   // tone 1
    for (int p : {0, 3, 10, 15, 40, 62}) {
        d->sample_index += 40;
        EXPECT_EQ(take_peak(*d, p, &symbol), 0u) << p;
        EXPECT_EQ(d->tone, 1);
    }
    // The run is measured from the change, across the held peaks.
    d->sample_index += 40;
    EXPECT_EQ(take_peak(*d, 13, &symbol), 14u);   // 280 samples
    EXPECT_EQ(symbol, 1);
}

TEST(ToneRuns, GlitchSplitsTheRun) {
    auto d = make_detector(48000);
    int symbol = -1;
    d->sample_index = 163;
    take_peak(*d, 8, &symbol);                  // change_time 100
    d->sample_index += 65;
    EXPECT_EQ(take_peak(*d, 13, &symbol), 3u);  // 65 samples of tone 1
    d->sample_index += 5;
    EXPECT_EQ(take_peak(*d, 8, &symbol), 0u);   // a 5-sample glitch of tone 0 yields nothing
    EXPECT_EQ(symbol, 0);
    d->sample_index += 65;
    EXPECT_EQ(take_peak(*d, 13, &symbol), 3u);  // the rest of tone 1 counts on its own
    EXPECT_EQ(symbol, 1);
}

// A window of chosen values through the detector's own ring.
void load_window(ToneDetector& d, const double* x) {
    for (int k = 0; k < FFT_SIZE; ++k) {
        d.ring_pos = d.ring_pos == FFT_SIZE - 1 ? 0 : d.ring_pos + 1;
        d.sample_ring[d.ring_pos] = d.sample_ring[d.ring_pos + FFT_SIZE] = x[k];
    }
}

TEST(ToneSpectrum, MatchesDirectTransform) {
    auto d = make_detector(48000);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    double ring[FFT_SIZE];
    for (double& v : ring) v = u(rng);
    load_window(*d, ring);
    compute_spectrum(*d);
    double norm = 0;
    for (int n = 0; n < FFT_SIZE; ++n) norm += std::fabs(d->analysis_window[n] * ring[n]);
    for (int k = 0; k < SPECTRUM_BINS; ++k) {
        std::complex<long double> sum = 0;
        for (int n = 0; n < FFT_SIZE; ++n) {
            const long double x = static_cast<long double>(d->analysis_window[n]) * ring[n];
            const long double a = -2.0L * 3.14159265358979323846264338327950288L * k * n / FFT_SIZE;
            sum += std::complex<long double>(x * std::cos(a), x * std::sin(a));
        }
        EXPECT_NEAR(d->spectrum_re[k], static_cast<double>(sum.real()), 1e-14 * norm) << k;
        EXPECT_NEAR(d->spectrum_im[k], static_cast<double>(sum.imag()), 1e-14 * norm) << k;
    }
}

TEST(ToneSpectrum, PureTonePeaks) {
    auto d = make_detector(48000);
    for (int bin : {8, 13, 20, 33, 47, 55}) {
        for (double phase : {0.0, 0.7, 2.1, 4.0}) {
            double ring[FFT_SIZE];
            for (int n = 0; n < FFT_SIZE; ++n) ring[n] = 0.4 * std::cos(2 * M_PI * bin * n / FFT_SIZE + phase);
            load_window(*d, ring);
            compute_spectrum(*d);
            EXPECT_EQ(strongest_bin(*d), bin) << bin << " " << phase;
        }
    }
    // The transmitter's tones at 48 kHz: 4800 Hz (12.8) peaks at 13, 3000 Hz at 8.
    for (double f : {4800.0, 3000.0}) {
        double ring[FFT_SIZE];
        for (int n = 0; n < FFT_SIZE; ++n) ring[n] = 0.4 * std::sin(2 * M_PI * f * n / 48000 + 0.3);
        load_window(*d, ring);
        compute_spectrum(*d);
        EXPECT_EQ(strongest_bin(*d), f == 4800.0 ? 13 : 8);
    }
}

void set_bin(ToneDetector& d, int k, double re, double im) {
    d.spectrum_re[k] = re;
    d.spectrum_im[k] = im;
}

TEST(TonePeak, RulesOfTheSearch) {
    auto d = make_detector(48000);
    // All zero: bin 0.
    std::memset(d->spectrum_re, 0, sizeof d->spectrum_re);
    std::memset(d->spectrum_im, 0, sizeof d->spectrum_im);
    EXPECT_EQ(strongest_bin(*d), 0);
    // Bin 63 is never examined.
    set_bin(*d, 63, 5.0, 0.0);
    set_bin(*d, 62, 1.0, 0.0);
    EXPECT_EQ(strongest_bin(*d), 62);
    // Equal magnitudes keep the lower bin, in any orientation.
    set_bin(*d, 20, 0.0, -3.0);
    set_bin(*d, 9, 3.0, 0.0);
    set_bin(*d, 30, -3.0, 0.0);
    EXPECT_EQ(strongest_bin(*d), 9);
    // 3-4-5: magnitude 5 at bin 40 beats 4.9999999 at bin 2.
    set_bin(*d, 2, 4.9999999, 0.0);
    set_bin(*d, 40, 3.0, 4.0);
    EXPECT_EQ(strongest_bin(*d), 40);
    // Magnitudes one unit in the last place apart: the larger one wins.
    set_bin(*d, 41, 5.0, 1e-7);
    EXPECT_EQ(strongest_bin(*d), 41);
    // Values so small that their squares vanish.
    std::memset(d->spectrum_re, 0, sizeof d->spectrum_re);
    std::memset(d->spectrum_im, 0, sizeof d->spectrum_im);
    set_bin(*d, 17, 1e-170, 0.0);
    set_bin(*d, 18, 0.0, 2e-170);
    EXPECT_EQ(strongest_bin(*d), 18);
}

// Runs a stream through the detector and checks every spectrum, and the bin
// the peak search takes from it, against the step-by-step transform.
void check_against_reference(ToneDetector* d, const std::vector<int>& samples, int hop, const char* what) {
    d->hop = hop;
    d->next_spectrum = FFT_SIZE;
    FrameAssembler frames;
    frame_init(frames, 1, nullptr);
    std::complex<double> spectrum[FFT_SIZE];
    int spectra = 0, failures = 0;
    for (int s : samples) {
        const uint64_t due = d->next_spectrum;
        // Keep the frames out of it: only the transform and the peak are compared.
        d->tone = d->run_tone = NO_TONE;
        detector_sample(*d, frames, s);
        if (d->sample_index != due) continue;
        ++spectra;
        reference::compute_spectrum(d->sample_ring, d->ring_pos, d->analysis_window, spectrum);
        bool same = true;
        for (int k = 0; k < SPECTRUM_BINS; ++k) {
            const double re = spectrum[k].real(), im = spectrum[k].imag();
            same = same && std::memcmp(&re, &d->spectrum_re[k], sizeof re) == 0 &&
                   std::memcmp(&im, &d->spectrum_im[k], sizeof im) == 0;
        }
        const int fast = strongest_bin(*d), slow = reference::strongest_bin(spectrum);
        if (!same || fast != slow) {
            if (++failures <= 5)
                ADD_FAILURE() << what << (d->use_avx2 ? " (AVX2)" : "") << ": spectrum " << spectra
                              << (same ? "" : " differs in its bits") << ", bins " << fast << " / " << slow;
        }
    }
    EXPECT_GT(spectra, 1000) << what;
    EXPECT_EQ(failures, 0) << what;
}

void expect_reference_agreement(const std::vector<int>& samples, int bits, int hop, const char* what) {
    // The portable path, and the AVX2 one where the processor has it.
    for (int avx2 : {0, 1}) {
        auto d = make_detector(48000, bits);
        if (avx2 && !d->use_avx2) continue;
        d->use_avx2 = avx2;
        check_against_reference(d.get(), samples, hop, what);
    }
}

std::vector<int> quantise(const std::vector<double>& x, int bits) {
    std::vector<int> out;
    const double full = bits == 16 ? 32767.0 : 127.0;
    for (double v : x) {
        long q = std::lround(v * full);
        if (q > full) q = static_cast<long>(full);
        if (q < -full - 1) q = static_cast<long>(-full - 1);
        out.push_back(static_cast<int>(q));
    }
    return out;
}

TEST(ToneSpectrum, FastPathMatchesReferenceBitForBit) {
    std::mt19937 rng(11);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (int bits : {16, 8}) {
        // Transmitter audio with noise, plain and clipped.
        std::vector<double> tones = tx::tone_render(tx::tone_stream(tx::tone_fix_frames(tx::ToneFix{})), 48000);
        tones.resize(40000);
        std::vector<double> noisy = tones;
        for (double& v : noisy) v = 0.6 * v + 0.3 * gauss(rng);
        expect_reference_agreement(quantise(noisy, bits), bits, 1, "noisy tones");
        std::vector<double> loud = tones;
        for (double& v : loud) v = 3.0 * v + 0.1;
        expect_reference_agreement(quantise(loud, bits), bits, 3, "clipped tones with offset");
        // Pure noise, and silence broken by single impulses, which spread
        // nearly equal magnitudes over every bin.
        std::vector<double> noise(20000);
        for (double& v : noise) v = 0.2 * gauss(rng);
        expect_reference_agreement(quantise(noise, bits), bits, 1, "noise");
        std::vector<int> impulses(20000, 0);
        for (size_t n = 300; n < impulses.size(); n += 173) impulses[n] = (n % 2 ? 1 : -1) * static_cast<int>(n % 97 + 1);
        for (size_t n = 5000; n < 9000; n += 61) impulses[n + 1] = impulses[n];
        expect_reference_agreement(impulses, bits, 1, "impulses");
        // Full-scale square waves and the smallest steps.
        std::vector<int> square(20000);
        const int top = bits == 16 ? 32767 : 127, bottom = bits == 16 ? -32768 : -128;
        for (size_t n = 0; n < square.size(); ++n) square[n] = (n / (3 + n / 4000)) % 2 ? top : bottom;
        expect_reference_agreement(square, bits, 1, "square waves");
        std::vector<int> steps(20000);
        for (size_t n = 0; n < steps.size(); ++n) steps[n] = static_cast<int>(n / 50 % 3) - 1;
        expect_reference_agreement(steps, bits, 1, "unit steps");
        // Zeros with sparse negative samples: the window's zero entries turn
        // the negative samples outside it into -0, and where the window holds
        // only zeros the signs of those zeros reach the spectrum.
        std::vector<int> gaps(20000);
        std::bernoulli_distribution sparse(0.05);
        for (int& v : gaps) v = sparse(rng) ? -1 : 0;
        expect_reference_agreement(gaps, bits, 1, "zeros amid negative samples");
    }
}

// Collects what a detector prints for a recording.
std::string decode_samples(ToneDetector& d, const std::vector<int>& samples) {
    MemoryOutput out;
    FrameAssembler frames;
    frame_init(frames, 0, out.stream());
    for (int s : samples) detector_sample(d, frames, s);
    return out.text();
}

TEST(ToneCounters, StartNearTheirLimits) {
    tx::ToneFix fix;
    std::vector<tx::ToneFrame> frames = tx::tone_fix_frames(fix);
    fix.second += 1;
    fix.height = 34.5;
    for (const auto& f : tx::tone_fix_frames(fix)) frames.push_back(f);
    const std::vector<int> samples = quantise(tx::tone_render(tx::tone_stream(frames), 48000), 16);
    ASSERT_GT(samples.size(), 30000u);

    auto fresh = make_detector(48000);
    const std::string expected = decode_samples(*fresh, samples);
    ASSERT_EQ(expected,
              " 2024-05-17  9:59:50  lat: 48.13750\xC2\xB0 lon: 11.57500\xC2\xB0 h: 520.0 m\n"
              " 2024-05-17  9:59:51  lat: 48.13750\xC2\xB0 lon: 11.57500\xC2\xB0 h: 34.5 m\n");

    // The counters cross 2^31, 2^32 and 2^64 about 20000 samples in, between
    // the two fixes.
    for (uint64_t limit : {uint64_t(1) << 31, uint64_t(1) << 32, uint64_t(0)}) {
        const uint64_t start = limit - 20000;
        auto d = make_detector(48000);
        d->sample_index = start - 1;
        d->next_spectrum += start;
        d->change_time += start;
        d->previous_change_time += start;
        EXPECT_EQ(decode_samples(*d, samples), expected) << "start " << start;
    }
}

}  // namespace
