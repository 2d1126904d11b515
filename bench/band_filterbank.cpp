// band_filterbank: what the channels of a 2.048 MS/s band cost, three ways.
//
//   fftw     the project's channelizer (one FFT per block shared by the
//            carrier finder and every channel, each channel an inverse FFT
//            of its bins), finder included
//   pfb      liquid-dsp's polyphase filter bank channelizer (firpfbch2):
//            every one of 64 channels 32 kHz apart at 64 kS/s, at fixed
//            centres only
//   ddc      liquid-dsp per channel: an oscillator mixing the carrier down
//            and a decimating FIR with the channelizer's transition band
// Each runs over the same second of band (K transmitters, noise) a number
// of times on one thread and prints the CPU seconds per second of band for
// K = 1, 4, 8 and 16.
#include <liquid/liquid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "audio/channelizer.h"
#include "tools/band_tx.h"

namespace {

constexpr int kRate = 2048000;
constexpr int kRepeats = 6;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A second of band: k transmitters 100 kHz apart, each a carrier swept by
// a 1 kHz tone, with noise.
std::vector<float> band(int k) {
    std::vector<tx::BandTransmitter> txs(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) {
        tx::BandTransmitter& t = txs[static_cast<size_t>(i)];
        t.audio_rate = 48000;
        t.audio.resize(48000 * 2);
        for (size_t s = 0; s < t.audio.size(); ++s) t.audio[s] = static_cast<float>(std::sin(2 * M_PI * 1000.0 * s / 48000));
        t.offset_hz = -800000 + 100000.0 * i;
    }
    tx::BandOptions opt;
    opt.rate = kRate;
    opt.seconds = 1;
    opt.has_noise = true;
    opt.cn0_dbhz = 70;
    tx::BandRenderer r;
    tx::band_init(r, opt, txs);
    std::vector<float> iq(2 * static_cast<size_t>(kRate));
    tx::band_render(r, iq.data(), kRate);
    return iq;
}

size_t g_samples = 0;
void count_sink(void*, ChannelEvent event, const ChannelBlock& b) {
    if (event == CHANNEL_SAMPLES) g_samples += b.count;
}

double run_fftw(const std::vector<float>& iq) {
    Channelizer c;
    ChannelizerConfig cfg;
    cfg.rate = kRate;
    channelizer_init(c, cfg);
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRepeats; ++r) channelizer_process(c, iq.data(), iq.size() / 2, count_sink, nullptr);
    const double t = seconds_since(t0);
    channelizer_free(c);
    return t / kRepeats;
}

double run_pfb(const std::vector<float>& iq) {
    const unsigned M = 64;
    firpfbch2_crcf q = firpfbch2_crcf_create_kaiser(LIQUID_ANALYZER, M, 12, 70.0f);
    std::vector<liquid_float_complex> y(M);
    auto* x = reinterpret_cast<liquid_float_complex*>(const_cast<float*>(iq.data()));
    const size_t n = iq.size() / 2;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRepeats; ++r)
        for (size_t s = 0; s + M / 2 <= n; s += M / 2) {
            firpfbch2_crcf_execute(q, x + s, y.data());
            g_samples += M;
        }
    const double t = seconds_since(t0);
    firpfbch2_crcf_destroy(q);
    return t / kRepeats;
}

double run_ddc(const std::vector<float>& iq, int k) {
    const unsigned D = 32, block = 4096;
    std::vector<nco_crcf> nco(static_cast<size_t>(k));
    std::vector<firdecim_crcf> dec(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) {
        nco[static_cast<size_t>(i)] = nco_crcf_create(LIQUID_NCO);
        nco_crcf_set_frequency(nco[static_cast<size_t>(i)], static_cast<float>(2 * M_PI * (-800000 + 100000.0 * i) / kRate));
        // 2 * D * m + 1 taps: m = 40 gives the channelizer's 3.5 kHz transition.
        dec[static_cast<size_t>(i)] = firdecim_crcf_create_kaiser(D, 40, 70.0f);
    }
    std::vector<liquid_float_complex> mixed(block), out(block / D);
    auto* x = reinterpret_cast<liquid_float_complex*>(const_cast<float*>(iq.data()));
    const size_t n = iq.size() / 2;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRepeats; ++r)
        for (size_t s = 0; s + block <= n; s += block)
            for (int i = 0; i < k; ++i) {
                nco_crcf_mix_block_down(nco[static_cast<size_t>(i)], x + s, mixed.data(), block);
                firdecim_crcf_execute_block(dec[static_cast<size_t>(i)], mixed.data(), block / D, out.data());
                g_samples += block / D;
            }
    const double t = seconds_since(t0);
    for (int i = 0; i < k; ++i) {
        nco_crcf_destroy(nco[static_cast<size_t>(i)]);
        firdecim_crcf_destroy(dec[static_cast<size_t>(i)]);
    }
    return t / kRepeats;
}

}  // namespace

int main() {
    std::printf("CPU seconds per second of a 2.048 MS/s band, one thread\n");
    std::printf("%-4s %10s %10s %10s\n", "K", "fftw", "pfb", "ddc");
    for (int k : {1, 4, 8, 16}) {
        const std::vector<float> iq = band(k);
        const double a = run_fftw(iq), b = run_pfb(iq), c = run_ddc(iq, k);
        std::printf("%-4d %10.4f %10.4f %10.4f\n", k, a, b, c);
    }
    std::printf("(%zu channel samples)\n", g_samples);
    return 0;
}
