// Complex baseband output of the test transmitter.
#include "tools/iq_tx.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/tx.h"

namespace tx {

// Frequency-modulates audio onto a complex carrier and packs the result as sample bytes, as set by
// options read from the command line. fm_baseband makes the signal with its noise; encode_iq then
// scales the interleaved floats by one common factor and converts them one by one, so the I, Q
// order carries through to the bytes. parse_iq_option handles one option and its value per call
// and ends the program with status 2 on a value it rejects.
std::vector<uint8_t> encode_iq(const IqOptions& opt, const ChannelOptions& link, const std::vector<double>& audio,
                               int audio_rate, uint64_t seed) {
    // The link's parser takes --fading before ours: on complex samples it is
    // the Doppler spread of the paths.
    const double fading_hz = opt.fading_hz > 0 ? opt.fading_hz : link.fading_hz;
    const std::vector<float> iq =
        fm_baseband(audio, audio_rate, link, opt.rate, opt.drift_hz_per_s, fading_hz, opt.rician_k_db, seed);
    // Signal and noise at about a third of full scale (rms), as a receiver's
    // gain control would set them: the noise peaks still fit.
    const double noise_power = link.has_noise ? std::pow(10.0, -link.cn0_dbhz / 10.0) * opt.rate : 0.0;
    // Signal power 1 and noise power add up, and the root of the sum is the rms to divide by. At
    // C/N0 60 dBHz and 250000 samples per second the noise power is 0.25, so the scale is 0.3 /
    // sqrt(1.25), about 0.268.
    const double scale = 0.3 / std::sqrt(1.0 + noise_power);
    std::vector<uint8_t> data;
    const int width = opt.format == IqFormat::Cu8 || opt.format == IqFormat::Cs8 ? 1
                      : opt.format == IqFormat::Cf32                             ? 4
                                                                                 : 2;
    data.reserve(iq.size() * static_cast<size_t>(width));
    for (float v : iq) {
        const double x = v * scale;
        // Integer formats saturate at full scale instead of wrapping to the opposite sign.
        const double c = x > 1.0 ? 1.0 : x < -1.0 ? -1.0 : x;
        switch (opt.format) {
        case IqFormat::Cu8: {
            // Unsigned samples are centred on 127.5: -1 gives 0, +1 gives 255, and 0 rounds up to
            // 128.
            const long q = std::lround(127.5 + 127.5 * c);
            data.push_back(static_cast<uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q));
            break;
        }
        case IqFormat::Cs8:
            data.push_back(static_cast<uint8_t>(static_cast<int8_t>(std::lround(127.0 * c))));
            break;
        case IqFormat::Cf32: {
            // Takes the unclipped x, since a float can hold peaks beyond 1.
            const float f = static_cast<float>(x);
            uint32_t u;
            std::memcpy(&u, &f, sizeof u);
            // Shifting the bit pattern writes the least significant byte first whatever the host's
            // byte order.
            for (int k = 0; k < 4; ++k) data.push_back(static_cast<uint8_t>((u >> (8 * k)) & 0xFF));
            break;
        }
        default: {   // cs16, and the WAV's 16-bit samples
            // Masking keeps the two's complement pattern: -1 becomes -32767, stored as 0x8001.
            const unsigned q = static_cast<unsigned>(std::lround(32767.0 * c)) & 0xFFFF;
            data.push_back(static_cast<uint8_t>(q & 0xFF));
            data.push_back(static_cast<uint8_t>(q >> 8));
            break;
        }
        }
    }
    if (opt.format != IqFormat::Wav) return data;
    WavOptions wav;
    wav.sample_rate = opt.rate;
    wav.bits = 16;
    wav.channels = 2;
    // The header needs the final byte count, so it can be made only after all samples are
    // converted.
    std::vector<uint8_t> out = wav_header(wav, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

bool parse_iq_option(int argc, char** argv, int& i, IqOptions& opt) {
    const std::string a = argv[i];
    // Foreign options are declined before i moves, so the caller can offer the same argument to
    // another parser.
    if (a != "--iq" && a != "--iq-rate" && a != "--drift" && a != "--fading" && a != "--rician-k") return false;
    if (i + 1 >= argc) {
        std::fprintf(stderr, "txgen: %s needs a value\n", a.c_str());
        std::exit(2);
    }
    const char* v = argv[++i];
    if (a == "--iq") {
        const struct {
            const char* name;
            IqFormat format;
        } names[] = {{"cu8", IqFormat::Cu8}, {"cs8", IqFormat::Cs8}, {"cs16", IqFormat::Cs16},
                     {"cf32", IqFormat::Cf32}, {"wav", IqFormat::Wav}};
        for (const auto& n : names)
            if (std::strcmp(n.name, v) == 0) {
                opt.format = n.format;
                return true;
            }
        std::fprintf(stderr, "txgen: --iq: unknown sample format '%s': cu8, cs8, cs16, cf32 or wav\n", v);
        std::exit(2);
    }
    if (a == "--iq-rate") {
        opt.rate = int_arg(a, v);
        if (opt.rate < 1000) {
            std::fprintf(stderr, "txgen: --iq-rate: %s is too low\n", v);
            std::exit(2);
        }
        return true;
    }
    // Three options are left, all taking a real number. Drift and the Rician ratio in dB may be
    // negative; only the Doppler spread may not.
    const double x = real_arg(a, v);
    if (a == "--drift") opt.drift_hz_per_s = x;
    else if (a == "--rician-k") opt.rician_k_db = x;
    else if (x < 0) {
        std::fprintf(stderr, "txgen: --fading: '%s' is below 0\n", v);
        std::exit(2);
    } else opt.fading_hz = x;
    return true;
}

const char* iq_options_help() {
    return "  Complex baseband out (instead of audio; the radio link's --fm-deviation, --cn0,\n"
           "  --carrier-offset and --clock-ppm apply, its receiver options do not):\n"
           "    --iq FORMAT          cu8, cs8, cs16, cf32 (interleaved I, Q) or wav (two channels)\n"
           "    --iq-rate N          complex samples per second (250000)\n"
           "    --drift HZ           the carrier moves HZ per second (0)\n"
           "    --fading HZ          Rayleigh fading of Doppler spread HZ (none)\n"
           "    --rician-k DB        with --fading: a steady path DB above the scattered ones (none)\n";
}

}  // namespace tx
