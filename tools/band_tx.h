// A band of transmitters as a software receiver's dongle delivers it.
//
// Each transmitter's audio (a recording rendered by one of the format
// subcommands) frequency-modulates a carrier at the peak deviation of the
// radio link (the audio's peak is full deviation), at an offset from the
// band's centre, with a level, a start and a stop time, a linear drift of
// its carrier and a clock error of its audio time base.  Complex white
// Gaussian noise and CW spurs are added; then the dongle's quirks: a DC
// offset, an IQ imbalance (gain and phase of Q against I) and the
// quantisation of the chosen sample format.
//
// Levels are in dB against a reference carrier whose amplitude is `scale`
// of full scale; the noise is given as the C/N0 of that reference carrier,
// so a transmitter at level L dB has a C/N0 of cn0_dbhz + L.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tx {

enum class BandFormat { Cu8, Cs8, Cs16, Cf32 };

// "cu8", "cs8", "cs16", "cf32".  Returns false for anything else.
bool parse_band_format(const std::string& name, BandFormat& format);

// Bytes of one complex sample (I and Q).
int band_sample_bytes(BandFormat format);

struct BandTransmitter {
    std::vector<float> audio;     // modulating audio, peak 1 = full deviation
    int audio_rate = 48000;
    double offset_hz = 0.0;       // carrier above the band's centre
    double level_db = 0.0;
    double start_s = 0.0;         // carrier on from here ...
    double stop_s = -1.0;         // ... to here (< 0: the end of its audio)
    double deviation_hz = 3500.0; // peak deviation; negative: the other sense
    double drift_hz_per_s = 0.0;  // the carrier moves linearly from start_s on
    double clock_ppm = 0.0;       // the audio's time base runs fast by this much
};

struct BandSpur {
    double offset_hz = 0.0;
    double level_db = 0.0;
};

struct BandOptions {
    int rate = 2048000;
    double seconds = -1.0;        // < 0: one second after the last carrier stops
    BandFormat format = BandFormat::Cu8;
    double scale = 0.2;           // amplitude of a 0 dB carrier, of full scale
    bool has_noise = false;
    double cn0_dbhz = 0.0;        // of a 0 dB carrier
    double dc_i = 0.0, dc_q = 0.0;   // DC offset, of full scale
    double iq_gain_db = 0.0;      // Q's gain against I's
    double iq_phase_deg = 0.0;    // Q's phase error
    std::vector<BandSpur> spurs;
    uint64_t seed = 1;
};

// The stop time of a transmitter (its audio's end unless given).
double band_stop(const BandTransmitter& t);

// The band's length in samples.
int64_t band_samples(const BandOptions& opt, const std::vector<BandTransmitter>& txs);

// Renders the band block by block as interleaved I/Q floats (full scale +-1,
// before quantisation but with noise, DC and IQ imbalance).
struct BandRenderer {
    BandOptions opt;
    const std::vector<BandTransmitter>* txs = nullptr;
    int64_t pos = 0, total = 0;
    std::vector<uint32_t> phase;  // one carrier phase per transmitter, then per spur
    uint64_t rng = 0;
    double noise_sigma = 0.0;
};

void band_init(BandRenderer& r, const BandOptions& opt, const std::vector<BandTransmitter>& txs);

// Writes up to `count` complex samples to iq (2 * count floats); returns how
// many, 0 at the end of the band.
size_t band_render(BandRenderer& r, float* iq, size_t count);

// Quantises complex samples into the option's sample format, appending to out.
void band_quantise(BandFormat format, const float* iq, size_t count, std::vector<uint8_t>& out);

// The samples of a 16- or 8-bit PCM WAV recording's first channel, scaled so
// that the peak is 1.  False (with a message) when it is no such recording.
bool band_read_audio(const std::string& path, BandTransmitter& t);

// txgen band: argv[0] is the subcommand name.
int band_command(int argc, char** argv);

}  // namespace tx
