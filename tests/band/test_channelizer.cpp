// The band's channelizer on bands of the test transmitter: which channels it
// opens and closes, when, at which frequency, and what each one carries.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/channelizer.h"
#include "tools/band_tx.h"

namespace {

// Renders synthetic bands, runs the channelizer over them and checks the channels it reports.
// run() feeds rendered blocks to channelizer_process() and then calls channelizer_finish(), while
// sink() receives the events and builds a Log: one Seen per opened channel and a text trace of
// everything delivered. The tests read frequencies and times from the Seen records and use
// tone_share() to tell whose audio a channel carries. Times come from sample counts, so results
// don't depend on how fast the machine is.
constexpr double kPi = 3.14159265358979323846;
using cd = std::complex<double>;

// A transmitter whose audio is a full-scale tone.
tx::BandTransmitter tone_tx(double offset, double level_db, double audio_hz, double start, double stop) {
    tx::BandTransmitter t;
    t.audio_rate = 48000;
    // Sized from stop, not from stop - start, so a late transmitter doesn't run out of audio: stop
    // = 3 gives 144002 samples.
    t.audio.resize(static_cast<size_t>(48000 * stop) + 2);
    for (size_t s = 0; s < t.audio.size(); ++s) t.audio[s] = static_cast<float>(std::sin(2 * kPi * audio_hz * s / 48000));
    t.offset_hz = offset;
    t.level_db = level_db;
    t.start_s = start;
    t.stop_s = stop;
    return t;
}

// A time of -1 means the event has not been seen. first_s may lie before found_s, because a
// channel can begin with band from before its detection.
struct Seen {
    uint64_t serial;
    double open_freq = 0, last_freq = 0;
    double found_s = -1;       // band time when the channel was opened
    double first_s = -1;       // band time of its first sample
    double closed_s = -1;
    std::vector<cd> samples;
};

struct Log {
    // Points at run()'s local channelizer, so it is for sink() during the run; a test must not
    // follow it in a returned Log.
    const Channelizer* c = nullptr;
    std::vector<Seen> channels;
    std::string events;        // every event and a digest of every block
    // The pointer goes into the vector and lasts only until the next push_back; an unknown serial
    // gives null.
    Seen* find(uint64_t serial) {
        for (Seen& s : channels)
            if (s.serial == serial) return &s;
        return nullptr;
    }
};

void sink(void* user, ChannelEvent event, const ChannelBlock& b) {
    Log& log = *static_cast<Log*>(user);
    // Band time is input consumed over input rate: 6144000 samples at 2048000 Hz are 3 s.
    const double now = static_cast<double>(log.c->consumed) / log.c->cfg.rate;
    char line[160];
    std::snprintf(line, sizeof line, "%d %d %llu %.3f %lld %zu\n", static_cast<int>(event), b.slot,
                  static_cast<unsigned long long>(b.serial), b.freq_hz, static_cast<long long>(b.first), b.count);
    log.events += line;
    if (event == CHANNEL_OPENED) {
        Seen s;
        s.serial = b.serial;
        s.open_freq = s.last_freq = b.freq_hz;
        s.found_s = now;
        // b.first counts samples at the channel's rate, so it is divided by channel_rate and not
        // by the band's rate.
        s.first_s = static_cast<double>(b.first) / log.c->channel_rate;
        log.channels.push_back(s);
        return;
    }
    Seen* s = log.find(b.serial);
    // ASSERT needs a function returning void, and leaves only this callback: the run goes on, with
    // the test marked as failed.
    ASSERT_NE(s, nullptr);
    s->last_freq = b.freq_hz;
    if (event == CHANNEL_CLOSED) {
        s->closed_s = now;
        return;
    }
    for (size_t j = 0; j < b.count; ++j) {
        s->samples.emplace_back(b.iq[2 * j], b.iq[2 * j + 1]);
        // %a prints the exact value of a float, so comparing two traces compares the samples bit
        // for bit, which rounded decimals would not.
        std::snprintf(line, sizeof line, "%a %a\n", b.iq[2 * j], b.iq[2 * j + 1]);
        log.events += line;
    }
}

// Renders the band and runs the channelizer over it in blocks of `block`
// samples.
Log run(const tx::BandOptions& opt, const std::vector<tx::BandTransmitter>& txs, ChannelizerConfig cfg = {},
        size_t block = 32768) {
    // The band's rate overrides whatever the caller set, so renderer and channelizer can't
    // disagree.
    cfg.rate = opt.rate;
    Channelizer c;
    EXPECT_TRUE(channelizer_init(c, cfg));
    Log log;
    log.c = &c;
    tx::BandRenderer r;
    tx::band_init(r, opt, txs);
    std::vector<float> iq(2 * block);
    for (size_t n; (n = tx::band_render(r, iq.data(), block)) > 0;) channelizer_process(c, iq.data(), n, sink, &log);
    // Finishing must come before freeing, and while log.c still points at a live channelizer,
    // since sink() reads it.
    channelizer_finish(c, sink, &log);
    channelizer_free(c);
    return log;
}

// The power of the FM discriminator's output at a tone, relative to the
// output's whole power.
double tone_share(const std::vector<cd>& z, double rate, double hz) {
    // Correlates the phase steps with the wanted tone. A pure tone of amplitude A over N samples
    // gives |sum| = N A / 2 and total = N A^2 / 2, so the share is 1. A constant frequency offset
    // adds to total and lowers it. Fewer than two samples give NaN, which fails both the GT and
    // the LT checks.
    cd sum = 0;
    double total = 0;
    for (size_t s = 1; s < z.size(); ++s) {
        const double f = std::arg(z[s] * std::conj(z[s - 1]));
        sum += f * std::polar(1.0, -2 * kPi * hz * s / rate);
        total += f * f;
    }
    return 2 * std::norm(sum) / static_cast<double>(z.size()) / total;
}

// Noise, DC, IQ imbalance and spurs are on by default, so a test that expects an exact number of
// channels also checks that none of these opens one.
tx::BandOptions dongle(double seconds) {
    tx::BandOptions opt;
    opt.rate = 2048000;
    opt.seconds = seconds;
    opt.has_noise = true;
    opt.cn0_dbhz = 70;
    opt.dc_i = 0.04;
    opt.dc_q = -0.03;
    opt.iq_gain_db = 1.0;
    opt.iq_phase_deg = 3.0;
    opt.spurs = {{-300000, 10}, {512000, 0}};
    return opt;
}

TEST(Channelizer, TellsApartTwoTransmitters25kHzApartAndOpensNothingElse) {
    const tx::BandOptions opt = dongle(3.0);
    const Log log = run(opt, {tone_tx(100000, 0, 1000, 0, 3), tone_tx(125000, -6, 1700, 0, 3)});
    // Not the spurs, the DC spike, nor the mixer's images at -100 and -125 kHz.
    ASSERT_EQ(log.channels.size(), 2u) << log.events.substr(0, 400);
    // The order of opening isn't prescribed here, so the channels are told apart by the midpoint,
    // 112.5 kHz.
    const Seen& a = log.channels[0].open_freq < 112500 ? log.channels[0] : log.channels[1];
    const Seen& b = &a == &log.channels[0] ? log.channels[1] : log.channels[0];
    EXPECT_NEAR(a.last_freq, 100000, 1000);
    EXPECT_NEAR(b.last_freq, 125000, 1000);
    // Each channel carries its own transmitter's tone, and the other's not.
    const double rate = 64000;
    EXPECT_GT(tone_share(a.samples, rate, 1000), 0.5);
    EXPECT_LT(tone_share(a.samples, rate, 1700), 0.005);
    EXPECT_GT(tone_share(b.samples, rate, 1700), 0.5);
    EXPECT_LT(tone_share(b.samples, rate, 1000), 0.005);
}

TEST(Channelizer, NoiseSpursAndTheDcSpikeOpenNothing) {
    const Log log = run(dongle(4.0), {});
    EXPECT_TRUE(log.channels.empty()) << log.events.substr(0, 400);
}

TEST(Channelizer, FindsALateCarrierWithItsStartAndClosesOneThatStopped) {
    ChannelizerConfig cfg;
    // The carrier stops at 6 s, so closing is due from 8 s on. The band lasts 9 s, which keeps the
    // end of input from being what closes the channel.
    cfg.close_after_s = 2.0;
    const Log log = run(dongle(9.0), {tone_tx(-400000, -10, 1200, 3.0, 6.0)}, cfg);
    ASSERT_EQ(log.channels.size(), 1u) << log.events.substr(0, 400);
    const Seen& s = log.channels[0];
    EXPECT_GT(s.found_s, 3.0);
    EXPECT_LT(s.found_s, 5.0);
    // It begins with the band before the carrier came up.
    EXPECT_LE(s.first_s, 3.0);
    // Closed two seconds (and one update of the finder) after the carrier stopped.
    EXPECT_GE(s.closed_s, 8.0);
    EXPECT_LT(s.closed_s, 8.5);
    EXPECT_NEAR(s.last_freq, -400000, 1000);
}

TEST(Channelizer, OpensTheStrongestWhenThereAreMoreCarriersThanChannels) {
    ChannelizerConfig cfg;
    cfg.max_channels = 2;
    // The weakest carrier is listed first, so opening in list order would fail. The strongest sits
    // at 0 Hz, right on the DC spike, and must still be opened.
    const Log log = run(dongle(2.0), {tone_tx(-600000, -12, 1000, 0, 2), tone_tx(0, 0, 1000, 0, 2),
                                      tone_tx(600000, -6, 1000, 0, 2)}, cfg);
    ASSERT_EQ(log.channels.size(), 2u) << log.events.substr(0, 400);
    EXPECT_NEAR(log.channels[0].open_freq, 0, 1000);
    EXPECT_NEAR(log.channels[1].open_freq, 600000, 1000);
}

TEST(Channelizer, FollowsADriftingCarrier) {
    tx::BandTransmitter t = tone_tx(-50000, 0, 1000, 0, 6);
    t.drift_hz_per_s = 1000;   // 6 kHz in six seconds
    const Log log = run(dongle(6.0), {t});
    // One channel in all means the carrier was followed, not lost and opened again under a new
    // serial.
    ASSERT_EQ(log.channels.size(), 1u) << log.events.substr(0, 400);
    EXPECT_NEAR(log.channels[0].last_freq, -44000, 1000);
    EXPECT_GT(tone_share(log.channels[0].samples, 64000, 1000), 0.5);
}

TEST(Channelizer, SameOutputWhateverTheBlocksItIsFed) {
    const tx::BandOptions opt = dongle(2.0);
    const std::vector<tx::BandTransmitter> txs = {tone_tx(200000, 0, 1000, 0.5, 2)};
    // b changes the block size; c repeats a, which separates a dependence on blocks from output
    // that varies between equal runs.
    const Log a = run(opt, txs, {}, 65536), b = run(opt, txs, {}, 1000), c = run(opt, txs, {}, 65536);
    ASSERT_EQ(a.channels.size(), 1u);
    EXPECT_TRUE(a.events == b.events);
    EXPECT_TRUE(a.events == c.events);
}

TEST(Channelizer, WorksAtEveryDongleRate) {
    for (int rate : {250000, 1024000, 2400000, 3200000}) {
        tx::BandOptions opt = dongle(1.5);
        opt.rate = rate;
        // The spurs have fixed offsets: at 250000 Hz the band ends at 125 kHz, so both would lie
        // outside it.
        opt.spurs.clear();
        const double f = 0.3 * rate / 2;
        ChannelizerConfig cfg;
        const Log log = run(opt, {tone_tx(f, 0, 1000, 0, 1.5)}, cfg);
        ASSERT_EQ(log.channels.size(), 1u) << rate;
        EXPECT_NEAR(log.channels[0].last_freq, f, 500) << rate;
        // run() has freed its own channelizer, so a second one is set up only to learn the channel
        // rate for this band rate.
        Channelizer c;
        cfg.rate = rate;
        ASSERT_TRUE(channelizer_init(c, cfg));
        EXPECT_GE(c.channel_rate, 40000) << rate;
        EXPECT_GT(tone_share(log.channels[0].samples, c.channel_rate, 1000), 0.5) << rate;
        channelizer_free(c);
    }
}

TEST(Channelizer, RefusesWhatItCannotDo) {
    Channelizer c;
    ChannelizerConfig cfg;
    cfg.max_channels = CHANNELIZER_MAX_CHANNELS + 1;
    EXPECT_FALSE(channelizer_init(c, cfg));
    // Starting again from the defaults leaves one bad value in each case, so a refusal can't be
    // due to the previous one.
    cfg = {};
    cfg.rate = 20000;   // narrower than one channel's filter
    EXPECT_FALSE(channelizer_init(c, cfg));
    cfg = {};
    cfg.max_channels = 0;
    EXPECT_FALSE(channelizer_init(c, cfg));
}

}  // namespace
