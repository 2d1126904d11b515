// Complex baseband output of the test transmitter: the frames as a software
// receiver's I/Q samples (txgen --iq FORMAT), with the radio link's noise,
// carrier offset and clock error, a carrier drift and fading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/channel.h"

namespace tx {

enum class IqFormat { None, Cu8, Cs8, Cs16, Cf32, Wav };

struct IqOptions {
    IqFormat format = IqFormat::None;   // None: audio as before
    int rate = 250000;                  // complex samples per second
    double drift_hz_per_s = 0.0;        // the carrier moves by this much per second
    double fading_hz = 0.0;             // 0: none; else Rayleigh fading of this Doppler spread
    double rician_k_db = -1000.0;       // a steady component this far above the scattered one
};

// The bytes of the transmission: `audio` at audio_rate frequency-modulates
// the carrier as the link describes (deviation, offset, noise, clock
// error), sampled at opt.rate in opt.format; a WAV holds I left and Q right.
std::vector<uint8_t> encode_iq(const IqOptions& opt, const ChannelOptions& link, const std::vector<double>& audio,
                               int audio_rate, uint64_t seed);

// Parses one complex-output option at argv[i] (advancing i past its
// value); false when argv[i] is none.
bool parse_iq_option(int argc, char** argv, int& i, IqOptions& opt);

// Usage lines of the complex-output options.
const char* iq_options_help();

}  // namespace tx
