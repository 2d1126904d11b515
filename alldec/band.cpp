// alldec on a wide band: the channelizer, a receiver and every decoder per
// channel, and the band's line queue.
#include "alldec/band.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "alldec/band_lines.h"
#include "alldec/driver.h"
#include "alldec/program.h"
#include "audio/channelizer.h"
#include "audio/decoder.h"
#include "audio/iq_input.h"
#include "audio/json.h"
#include "audio/options.h"

static_assert(CHANNELIZER_MAX_CHANNELS <= UNIT_INSTANCES, "a decoder loop for every channel");

BandSettings band_settings = {16, 60};

namespace {

// Complex samples converted and handed to the channelizer at a time.
constexpr int BAND_CHUNK = 16384;
// Audio a channel's receiver may make of one block of the channelizer.
constexpr int BAND_AUDIO = 8192;

struct BandChannel {
    int open;
    uint64_t serial;
    double freq_hz;          // the channel's centre, from the band's centre
    int64_t first;           // channel-rate index of its first sample
    IqReceiver rx;
    Driver driver;           // every decoder, with the loops of the channel's slot
    float made[BAND_AUDIO];
    unsigned char bytes[2 * BAND_AUDIO];
};

struct Band {
    Channelizer chz;
    BandChannel ch[CHANNELIZER_MAX_CHANNELS];
    BandLines lines;
    UnitSetup setup;         // of every channel's decoders
    int chosen[UNIT_COUNT];
    double center_hz;        // added to every frequency (0 without --center)
    int absolute;
    int failed;              // a channel's decoders could not start
    unsigned char carry[8];  // the bytes of a sample cut by a block's end
    size_t carried;
    float iq[2 * BAND_CHUNK];
};

Band band;

// The carrier of a channel: its centre and the receiver's carrier within it.
// Lines are tagged with it: the centre alone follows a new transmitter only
// slowly (a bi-phase burst's uneven spectrum put it 1.4 kHz off for the
// first line), while the receiver's loop has locked by its first frame.
double carrier_of(const BandChannel& c) { return band.center_hz + c.freq_hz + iq_carrier_hz(c.rx); }

// The band's sample that an audio sample of a channel shows.
int64_t band_sample(const BandChannel& c, double audio_sample) {
    const double channel = static_cast<double>(c.first) + audio_sample * band.chz.channel_rate / IQ_AUDIO_RATE;
    return static_cast<int64_t>(std::floor(channel)) * band.chz.decimation - channelizer_delay(band.chz);
}

// Where a channel's audio begins in the band, in seconds: its decoders'
// stream_s count from there.
double stream_start_s(const BandChannel& c) {
    return static_cast<double>(band_sample(c, 0.0)) / band.chz.cfg.rate;
}

double band_seconds() { return static_cast<double>(band.chz.consumed) / band.chz.cfg.rate; }

// A line of a channel's decoders, without its newline, at `position` bytes
// of the channel's audio.
void take_line(void* context, long long position, const char* tag, const char* text, size_t len) {
    BandChannel& c = *static_cast<BandChannel*>(context);
    char line[BAND_LINE_BYTES];
    int n = settings.json ? 0 : std::snprintf(line, sizeof line, "[%s] ", tag);
    const size_t room = sizeof line - static_cast<size_t>(n) - 1;
    const size_t take = len < room ? len : room;
    std::memcpy(line + n, text, take);
    n += static_cast<int>(take);
    line[n++] = '\n';
    band_lines_add(band.lines, stdout, band_sample(c, static_cast<double>(position) / 2), c.serial,
                   carrier_of(c), band.absolute, line, static_cast<size_t>(n));
}

// "alldec: +150.0 kHz: channel opened at 4.21 s" (the band's time).
void say(const BandChannel& c, const char* what) {
    char tag[64];
    const int n = band_tag(tag, sizeof tag, band.center_hz + c.freq_hz, band.absolute);   // "[...] "
    std::fprintf(stderr, "alldec: %.*s: channel %s at %.2f s\n", n > 3 ? n - 3 : 0, tag + 1, what, band_seconds());
}

void open_slot(int slot, const ChannelBlock& b) {
    BandChannel& c = band.ch[slot];
    c.open = 1;
    c.serial = b.serial;
    c.freq_hz = b.freq_hz;
    c.first = b.first;
    iq_init(c.rx, band.chz.channel_rate, iq_channel_of("alldec", settings.robust));
    iq_centred(c.rx, 2000.0);
    c.driver.instance = slot;
    if (driver_open(c.driver, band.setup, band.chosen, stdout, settings.json, /*quiet=*/1) != 0) band.failed = 1;
    c.driver.queue.sink = take_line;
    c.driver.queue.context = &c;
    say(c, "opened");
}

void close_slot(int slot) {
    BandChannel& c = band.ch[slot];
    json_carrier_hz = carrier_of(c);
    json_stream_offset_s = stream_start_s(c);
    driver_end(c.driver);
    driver_close(c.driver);
    say(c, "closed");
    c.open = 0;
}

// A channel's samples through its receiver to its decoders.
void feed_slot(int slot, const ChannelBlock& b) {
    BandChannel& c = band.ch[slot];
    c.freq_hz = b.freq_hz;
    for (size_t done = 0; done < b.count;) {
        int n = static_cast<int>(std::min<size_t>(b.count - done, 1024));
        while (n > 1 && iq_audio_room(c.rx, n) > BAND_AUDIO) n /= 2;
        const int made = iq_process(c.rx, b.iq + 2 * done, n, c.made);
        done += static_cast<size_t>(n);
        for (int k = 0; k < made; ++k) {
            const float v = std::max(-32768.0f, std::min(32767.0f, c.made[k] * 32768.0f));
            const int s = static_cast<int>(std::lrint(v));
            c.bytes[2 * k] = static_cast<unsigned char>(s & 0xFF);
            c.bytes[2 * k + 1] = static_cast<unsigned char>((s >> 8) & 0xFF);
        }
        json_carrier_known = 1;
        json_carrier_hz = carrier_of(c);
        json_stream_offset_s = stream_start_s(c);
        if (made > 0) driver_block(c.driver, c.bytes, 2 * static_cast<size_t>(made));
    }
}

void on_channel(void*, ChannelEvent event, const ChannelBlock& b) {
    switch (event) {
    case CHANNEL_OPENED: open_slot(b.slot, b); break;
    case CHANNEL_SAMPLES: feed_slot(b.slot, b); break;
    case CHANNEL_CLOSED: close_slot(b.slot); break;
    }
}

// Where in the band a line can still end: no open channel's decoders can
// write one before their lowest mark, and a channel opened from now on
// begins with the band as it was a lookback ago.
int64_t horizon() {
    const Channelizer& z = band.chz;
    int64_t h = (z.blocks - z.lookback_blocks) * z.hop - channelizer_delay(z);
    for (const BandChannel& c : band.ch) {
        if (!c.open) continue;
        const long long mark = driver_low_mark(c.driver);
        if (mark != LLONG_MAX) h = std::min(h, band_sample(c, static_cast<double>(mark) / 2));
    }
    return h;
}

// Raw bytes of the input: whole samples to the channelizer, the rest kept.
void take_bytes(const unsigned char* bytes, size_t n) {
    const size_t sb = static_cast<size_t>(iq_input.sample_bytes);
    while (n > 0) {
        if (band.carried > 0 || n < sb) {
            const size_t take = std::min(n, sb - band.carried);
            std::memcpy(band.carry + band.carried, bytes, take);
            band.carried += take;
            bytes += take;
            n -= take;
            if (band.carried < sb) return;
            iq_convert(iq_input.format, band.carry, 1, band.iq);
            band.carried = 0;
            channelizer_process(band.chz, band.iq, 1, on_channel, nullptr);
            continue;
        }
        const size_t whole = std::min(n / sb, static_cast<size_t>(BAND_CHUNK));
        iq_convert(iq_input.format, bytes, static_cast<int>(whole), band.iq);
        channelizer_process(band.chz, band.iq, whole, on_channel, nullptr);
        bytes += whole * sb;
        n -= whole * sb;
    }
}

// The input's blocks, as a program feeds its decoder (audio/decoder.h):
// each one through the channelizer, then the lines that are final.
struct BandFeed {};

size_t decode_block(BandFeed&, const unsigned char* bytes, size_t n) {
    if (!band.failed) take_bytes(bytes, n);
    band_lines_release(band.lines, stdout, horizon());
    return n;
}

}  // namespace

int band_decode(InputStream& in) {
    json_carrier_at = nullptr;   // each line is tagged with its own channel's carrier
    if (band_settings.max_channels < 1 || band_settings.max_channels > CHANNELIZER_MAX_CHANNELS) {
        std::fprintf(stderr, "alldec: --max-channels takes 1 to %d channels\n", CHANNELIZER_MAX_CHANNELS);
        return -1;
    }
    if (band_settings.close_after_s < 0) {
        std::fprintf(stderr, "alldec: --close-after takes seconds, 0 or more\n");
        return -1;
    }
    ChannelizerConfig cfg;
    cfg.rate = iq_input.rx.in_rate;
    cfg.max_channels = band_settings.max_channels;
    cfg.close_after_s = band_settings.close_after_s;
    if (decoders_setup(IQ_AUDIO_RATE, 16, 1, band.setup, band.chosen) != 0) return -1;
    if (!channelizer_init(band.chz, cfg)) return 1;   // narrower than one channel
    band.center_hz = settings.has_center ? settings.center_hz : 0.0;
    band.absolute = settings.has_center;
    band.failed = 0;
    band.carried = 0;
    band_lines_init(band.lines);
    // The raw bytes from here on: those the start has taken already, then
    // the stream's own.
    in.iq = nullptr;
    BandFeed feed;
    decode_block(feed, iq_input.raw, iq_input.raw_len);
    iq_input.raw_len = 0;
    feed_input(feed, in);
    channelizer_finish(band.chz, on_channel, nullptr);
    band_lines_flush(band.lines, stdout);
    channelizer_free(band.chz);
    if (band.failed) {
        std::fprintf(stderr, "alldec: the decoders of a channel could not start\n");
        return -1;
    }
    return 0;
}
