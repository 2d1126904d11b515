// Tone detector and bit clock of tonedec: window, spectrum dispatch, tone
// decision and symbol timing.
#include "tonedec/tone_detector.h"

#include <cmath>
#include <complex>
#include <cstring>

#include "tonedec/fast_fft.h"
#include "tonedec/frame.h"
#include "tonedec/reference_fft.h"

// Turns a stream of samples into runs of two-tone symbols. run_detector feeds detector_sample,
// which fills a ring and, every hop samples, passes the spectrum's strongest bin to take_peak.
// That bin picks the tone; a change of tone closes the run and its length in bits goes to the
// frame assembler. All state lives in ToneDetector, so detector_init must come first and a later
// block carries on where the last stopped.
double tone_bin(int frequency, int sample_rate) {
    return static_cast<double>(frequency * FFT_SIZE) / sample_rate;
}

void build_window(double* window) {
    for (int k = 0; k < FFT_SIZE; ++k) window[k] = 0.0;
    for (int i = 0; i < WINDOW_LENGTH; ++i)
        window[WINDOW_FIRST + i] = 0.5 * (1 - std::cos(i * 2 * M_PI / 39));
}

void detector_init(ToneDetector& d, const WavFormat& format, float samples_per_bit) {
    std::memset(&d, 0, sizeof d);
    d.bit_samples = format.sample_rate / 2400;
    d.tone0_bin = tone_bin(4800, format.sample_rate);
    d.tone1_bin = tone_bin(3000, format.sample_rate);
    // Less than half the spacing, so the bands cannot overlap. At 48000 Hz the tones lie at bins
    // 12.8 and 8, the tolerance is 1.92, and bin 10 belongs to neither.
    d.tone_tolerance = std::fabs(d.tone0_bin - d.tone1_bin) / 2.5;
    // samples_per_bit must be at least 2, or hop becomes 0 and the division below fails.
    d.hop = static_cast<int>(samples_per_bit / 4.0 + 0.5);
    build_window(d.analysis_window);
    fast_fft_init(d);
    d.sample_scale = 1.0 / (1 << format.bits_per_sample);
    d.ring_pos = -1;
    // The first increment wraps this to index 0.
    d.sample_index = UINT64_MAX;
    const uint64_t hop = static_cast<uint64_t>(d.hop);
    // Rounds 128 up to a multiple of hop: hop 5 gives 130, when the ring is already full.
    d.next_spectrum = (FFT_SIZE + hop - 1) / hop * hop;
    d.tone = d.run_tone = NO_TONE;
    d.change_time = d.previous_change_time = 0;
}

void compute_spectrum(ToneDetector& d) {
#ifdef DECODERS_STRAIGHTFORWARD
    std::complex<double> spectrum[FFT_SIZE];
    reference::compute_spectrum(d.sample_ring, d.ring_pos, d.analysis_window, spectrum);
    for (int k = 0; k < SPECTRUM_BINS; ++k) {
        d.spectrum_re[k] = spectrum[k].real();
        d.spectrum_im[k] = spectrum[k].imag();
    }
#else
    fast_spectrum(d);
#endif
}

int strongest_bin(const ToneDetector& d) {
#ifdef DECODERS_STRAIGHTFORWARD
    std::complex<double> spectrum[FFT_SIZE];
    for (int k = 0; k < SPECTRUM_BINS; ++k) spectrum[k] = std::complex<double>(d.spectrum_re[k], d.spectrum_im[k]);
    return reference::strongest_bin(spectrum);
#else
    return fast_strongest_bin(d);
#endif
}

uint64_t take_peak(ToneDetector& d, int p, int* symbol) {
    const double peak = p;
    // A peak outside both bands leaves d.tone as it was, so the run goes on.
    if (d.tone0_bin - d.tone_tolerance < peak && peak < d.tone0_bin + d.tone_tolerance)
        d.tone = 0;
    else if (d.tone1_bin - d.tone_tolerance < peak && peak < d.tone1_bin + d.tone_tolerance)
        d.tone = 1;
    if (d.tone == d.run_tone) return 0;
    d.previous_change_time = d.change_time;
    d.change_time = d.sample_index - 63;
    // Unsigned differences stay right even where the counters wrap.
    const uint64_t bit = static_cast<uint64_t>(d.bit_samples);
    // Rounds to the nearest bit: 50 samples at 20 per bit give 3. Under half a bit gives 0, yet
    // the run still switches. The opening run carries NO_TONE as its symbol.
    const uint64_t count = (d.change_time - d.previous_change_time + bit / 2) / bit;
    *symbol = d.run_tone;
    d.run_tone = d.tone;
    return count;
}

int detector_sample(ToneDetector& d, FrameAssembler& frames, int sample) {
    d.ring_pos = d.ring_pos == FFT_SIZE - 1 ? 0 : d.ring_pos + 1;
    const double v = sample * d.sample_scale;
    d.sample_ring[d.ring_pos] = v;
    d.sample_ring[d.ring_pos + FFT_SIZE] = v;
    ++d.sample_index;
    if (d.sample_index != d.next_spectrum) return 0;
    d.next_spectrum += static_cast<uint64_t>(d.hop);
    compute_spectrum(d);
    int symbol = 0;
    const uint64_t symbols = take_peak(d, strongest_bin(d), &symbol);
    for (uint64_t n = symbols; n > 0; --n) {
        // The run ended at the change; this symbol n - 1 bits before it.
        const int64_t end = static_cast<int64_t>(d.change_time - (n - 1) * static_cast<uint64_t>(d.bit_samples));
        frames.symbol_end_s = end > 0 && wav_format.sample_rate > 0 ? static_cast<double>(end) / wav_format.sample_rate : 0.0;
        push_symbol(frames, symbol);
    }
    return symbols > 0;
}

void run_detector(ToneDetector& d, FrameAssembler& frames, SampleFeed& in, OutputWatch& watch) {
    for (;;) {
        const int sample = read_sample_centred(in);
        if (sample >= SAMPLE_END) break;
        // The watch is asked only after symbols were handed on.
        if (detector_sample(d, frames, sample) && output_written(watch)) break;
    }
}
