// A small FM radio link for the tone receiver's tests: the rendered audio
// frequency-modulates a carrier, complex white Gaussian noise of a given
// carrier-to-noise density is added, an IF filter (Carson's bandwidth plus
// twice the carrier offset) and a discriminator give the audio back, which
// is resampled to the recording's rate.
#pragma once

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace fmlink {

struct Link {
    double cn0_dbhz = 60.0;       // carrier-to-noise density
    double deviation = 3500.0;    // peak deviation of audio at full scale (1.0), Hz
    double offset = 0.0;          // carrier frequency offset, Hz
    double max_audio = 4800.0;    // highest modulating frequency, for Carson's rule
    double level = 0.3;           // output audio at the deviation, of full scale
    unsigned seed = 1;
};

// Windowed-sinc low-pass, cutoff in cycles per sample.
inline std::vector<double> lowpass_taps(double cutoff, int taps) {
    std::vector<double> h(static_cast<size_t>(taps));
    const int mid = taps / 2;
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
        const double x = i - mid;
        const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
        const double w = 0.54 - 0.46 * std::cos(2 * M_PI * i / (taps - 1));
        h[static_cast<size_t>(i)] = sinc * w;
        sum += h[static_cast<size_t>(i)];
    }
    for (double& v : h) v /= sum;
    return h;
}

template <class T>
std::vector<T> filter(const std::vector<T>& x, const std::vector<double>& h) {
    std::vector<T> y(x.size());
    const int mid = static_cast<int>(h.size()) / 2;
    for (size_t n = 0; n < x.size(); ++n) {
        T acc{};
        for (size_t k = 0; k < h.size(); ++k) {
            const long m = static_cast<long>(n) + mid - static_cast<long>(k);
            if (m >= 0 && m < static_cast<long>(x.size())) acc += x[static_cast<size_t>(m)] * h[k];
        }
        y[n] = acc;
    }
    return y;
}

// audio: samples at sim_rate, 1.0 = the peak deviation.  Returns the
// discriminator output at out_rate, scaled by link.level.
inline std::vector<double> transmit(const std::vector<double>& audio, int sim_rate, int out_rate, const Link& link) {
    std::mt19937 rng(link.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double cn0 = std::pow(10.0, link.cn0_dbhz / 10.0);
    const double sigma = std::sqrt(sim_rate / cn0 / 2.0);   // per real component, carrier power 1
    std::vector<std::complex<double>> z(audio.size());
    double phase = 0;
    for (size_t n = 0; n < audio.size(); ++n) {
        phase += 2 * M_PI * (link.deviation * audio[n] + link.offset) / sim_rate;
        if (phase > M_PI) phase -= 2 * M_PI;
        if (phase < -M_PI) phase += 2 * M_PI;
        z[n] = std::polar(1.0, phase) + std::complex<double>(sigma * gauss(rng), sigma * gauss(rng));
    }
    const double bandwidth = 2 * (link.deviation + link.max_audio) + 2 * std::fabs(link.offset);
    z = filter(z, lowpass_taps(bandwidth / 2 / sim_rate, 127));
    std::vector<double> f(z.size());
    for (size_t n = 1; n < z.size(); ++n)
        f[n] = std::arg(z[n] * std::conj(z[n - 1])) * sim_rate / (2 * M_PI) / link.deviation * link.level;
    // Resample: low-pass below the new Nyquist frequency, then linear interpolation.
    if (out_rate != sim_rate) f = filter(f, lowpass_taps(0.45 * out_rate / sim_rate, 127));
    std::vector<double> out;
    const double step = static_cast<double>(sim_rate) / out_rate;
    for (double t = 0; t + 1 < f.size(); t += step) {
        const size_t i = static_cast<size_t>(t);
        const double a = t - i;
        double v = f[i] * (1 - a) + f[i + 1] * a;
        if (v > 1) v = 1;
        if (v < -1) v = -1;
        out.push_back(v);
    }
    return out;
}

}  // namespace fmlink
