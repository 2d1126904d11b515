// The band's channelizer and carrier finder.
//
// Takes the complex samples of a wide band (a software receiver's dongle,
// any rate from tens of kS/s to several MS/s), finds every transmitter in
// it and hands each one's channel, tuned, filtered and decimated to a
// narrow rate, to a sink block by block.
//
// How: the input (its DC offset and IQ imbalance corrected blindly) is cut
// into overlapping blocks of CHN_N samples, each transformed once.  The
// same spectrum serves both halves of the work:
// - the finder averages its power (Hann-windowed, in the frequency domain)
//   over a few tenths of a second, estimates the noise floor in wide
//   segments and looks for windows of a channel's width whose power stands
//   above it.  A narrow line (a spur, the DC spike) opens nothing; a
//   channel follows the middle of its carrier's spectrum as it drifts and
//   is closed when the carrier has been gone for a set time.  At most a set
//   number of channels are open, the strongest first;
// - each open channel takes the bins around its carrier, weighted by the
//   channel filter, and transforms them back with a short inverse FFT: an
//   overlap-save filter and decimator in one step.  A fine oscillator at the
//   channel rate centres the carrier exactly, with continuous phase however
//   the channel follows its carrier.
// Everything is allocated by channelizer_init; the same input gives the
// same output bytes on every run.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int CHANNELIZER_MAX_CHANNELS = 64;

struct ChannelizerConfig {
    double rate = 2048000.0;        // input samples per second
    int max_channels = 16;          // open at once, at most CHANNELIZER_MAX_CHANNELS
    double close_after_s = 60.0;    // a carrier gone this long closes its channel
    double min_channel_rate = 40000.0;   // the channel rate is at least this (if the input has it)
    double passband_hz = 11000.0;   // the channel filter passes +-this around the carrier
    double stopband_hz = 14500.0;   // and stops from +-this on
    double signal_hz = 8000.0;      // half the width a transmitter occupies
    double threshold_db = 1.5;      // a window's power over the noise that opens a channel
    double lookback_s = 1.0;        // a new channel starts with the band as it was this long ago
};

enum ChannelEvent {
    CHANNEL_OPENED,    // a new channel (a fresh serial): no samples yet
    CHANNEL_SAMPLES,   // the channel's next samples
    CHANNEL_CLOSED,    // the channel is gone; its slot may be reused
};

struct ChannelBlock {
    int slot;              // 0 .. max_channels - 1
    uint64_t serial;       // 1, 2, ... in the order the channels were opened
    double freq_hz;        // carrier offset from the band's centre
    double level_db;       // power in the channel's window over the noise
    const float* iq;       // CHANNEL_SAMPLES: count interleaved I/Q samples
    size_t count;
    int64_t first;         // channel-rate index of iq[0]: input sample first * decimation
};

typedef void (*ChannelSink)(void* user, ChannelEvent event, const ChannelBlock& block);

struct ChannelState {
    bool open;
    uint64_t serial;
    double freq_hz;
    double level_db;
    double gone_s;            // how long the carrier has been below the threshold
    double phase;             // fine oscillator, radians
};

struct Channelizer {
    ChannelizerConfig cfg;
    int n;                    // transform size
    int hop;                  // new input samples per block
    int bins;                 // bins per channel (inverse transform size)
    int decimation;           // input samples per channel sample
    double channel_rate;
    double bin_hz;
    int taps;                 // length of the channel filter
    int window;               // half-width of a transmitter, in bins
    int update_blocks;        // blocks between two runs of the finder
    double alpha;             // averaging weight of one block's spectrum

    float* time;              // n complex input samples (overlap, then the new hop)
    float* bins_of_block;              // n complex bins
    float* sub;               // bins complex: one channel's bins
    float* response;          // bins complex: the channel filter, bin -bins/2 .. bins/2-1
    float* turn;              // bins complex: exp(j 2 pi k / bins)
    float* out;               // hop / decimation complex channel samples
    float* ring;              // ring_size complex input samples, corrected
    float* replay_time;       // n complex: a past block, rebuilt from the ring
    float* replay_spec;       // n complex: its bins
    int64_t ring_size;
    int lookback_blocks;
    double* power;            // n: the averaged power spectrum
    double* floor;            // n: its noise floor
    double* recent;           // n: the power summed since the finder's last run
    int recent_blocks;        // blocks in it
    double* ratio;            // n: power over noise of the window around each bin
    unsigned char* mask;      // n: bins the finder no longer looks at
    double* scratch;          // n + 1: sorting, prefix sums
    double* prefix;           // n + 1
    void* forward;            // transform plans
    void* inverse;

    int fill;                 // new samples in `time` so far
    int64_t blocks;           // blocks transformed
    int64_t consumed;         // input samples taken
    uint64_t serials;
    // Blind corrections of the dongle: DC and the IQ imbalance.
    double dc_i, dc_q, pii, pqq, piq;
    bool primed;

    ChannelState ch[CHANNELIZER_MAX_CHANNELS];
};

// Sets up the channelizer for a configuration; false when the rate or the
// channel count is out of range.
bool channelizer_init(Channelizer& c, const ChannelizerConfig& cfg);

// Takes count complex samples (interleaved I/Q, full scale about 1) and
// hands every channel's samples of each finished block to the sink.
void channelizer_process(Channelizer& c, const float* iq, size_t count, ChannelSink sink, void* user);

// The end of the input: closes every open channel (the samples of a last,
// partial block are dropped).
void channelizer_finish(Channelizer& c, ChannelSink sink, void* user);

void channelizer_free(Channelizer& c);

// The channel filter's delay, in input samples: a channel sample at index j
// shows the band as it was at input sample j * decimation - delay.
int channelizer_delay(const Channelizer& c);
