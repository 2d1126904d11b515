// A simulated FM radio link between the transmitter and the sound card.
//
// The rendered audio (full scale = +-1) frequency-modulates a carrier at a
// peak deviation; complex white Gaussian noise at a carrier-to-noise density
// C/N0 is added, the carrier may be detuned, an IF filter limits the band, a
// discriminator turns the instantaneous frequency back into audio (the peak
// deviation gives full scale again), and the receiver's audio stage may
// de-emphasise, low-pass and DC-block it.  The IF filter is centred where
// the receiver is tuned, so it does not follow a detuned carrier (as the
// fixed channel filter of a software receiver).  The carrier may fade
// slowly, as from a spinning payload's antenna: its level swings between
// full and `depth` dB below, `rate` times a second; C/N0 is that of the
// unfaded carrier.  A transmitter clock error stretches or
// compresses the whole audio time base.
//
// Everything runs in complex baseband at an integer multiple K of the audio
// rate, wide enough for the FM spectrum of the whole audio band and for the
// IF filter; the discriminator output is filtered and decimated back to the
// audio rate.  The carrier's power is 1, so the noise density is
// N0 = 10^(-C/N0 / 10) per Hz.
#pragma once
#include <cstdint>
#include <vector>

namespace tx {

struct ChannelOptions {
    bool enabled = false;             // any channel option turns the link on
    double deviation_hz = 3500.0;     // peak frequency deviation of full-scale audio;
                                      // negative: the other modulation sense
    double cn0_dbhz = 0.0;            // carrier-to-noise density; used when has_noise
    bool has_noise = false;
    double carrier_offset_hz = 0.0;   // receiver tuned this far below the carrier
    double if_bandwidth_hz = 0.0;     // 0: Carson's rule, 2 (deviation + modulation_hz)
    double modulation_hz = 0.0;       // highest modulating frequency of the format
                                      // (set by each format; 0: a quarter of the audio rate)
    double audio_lowpass_hz = 0.0;    // 0: none; else a second-order Butterworth low-pass
    double dc_block_hz = 0.0;         // 0: none; else a first-order high-pass
    double clock_ppm = 0.0;           // transmitter clock error (positive: fast)
    double fading_hz = 0.0;           // 0: none; else fades a second
    double fading_db = 10.0;          // depth of the fades
    double deemphasis_us = 0.0;       // 0: none; else a first-order de-emphasis of this time constant
    double audio_fir_hz = 0.0;        // 0: none; else a steep FIR low-pass, -6 dB here
};

// The IF bandwidth the link uses: the option, or Carson's rule.
double channel_if_bandwidth(const ChannelOptions& opt, int sample_rate);

// The simulation rate as a multiple of the audio rate.
int channel_oversampling(const ChannelOptions& opt, int sample_rate);

// The audio at the receiver's output, at the same sample rate.  With a clock
// error the result is shorter or longer by the same factor.
std::vector<double> radio_link(const std::vector<double>& audio, int sample_rate, const ChannelOptions& opt,
                               uint64_t seed);

// The transmitter's signal as complex baseband at iq_rate, interleaved I, Q:
// the audio at audio_rate (full scale +-1) frequency-modulates a carrier of
// power 1 at the link's deviation and carrier offset, moving by
// drift_hz_per_s, with the link's clock error; fading (Doppler spread
// fading_hz, 0 for none, with a steady part rician_k_db above the scattered
// one) multiplies it, and the link's noise is added.
std::vector<float> fm_baseband(const std::vector<double>& audio, int audio_rate, const ChannelOptions& opt,
                               int iq_rate, double drift_hz_per_s, double fading_hz, double rician_k_db,
                               uint64_t seed);

// Parses one channel option at argv[i] (advancing i past its value).
// Returns false when argv[i] is no channel option.
bool parse_channel_option(int argc, char** argv, int& i, ChannelOptions& opt);

// Usage lines of the channel options.
const char* channel_options_help();

}  // namespace tx
