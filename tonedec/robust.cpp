#include "tonedec/robust.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tonedec/frame.h"

void robust_init(RobustFrames& r, const WavFormat& format, int levels) {
    std::memset(&r, 0, sizeof r);
    r.since_frame = HEADER_LENGTH;
    r.levels = levels;
    r.sample_rate = format.sample_rate;
    if (levels) {
        rx_init(r.sym, format.sample_rate, 2400.0);
        r.sym.long_runs = 1;   // the idle tone between transmissions
        r.sym.centred = 1;     // the detector's values: + for 3000 Hz, - for 4800 Hz
        rx_matched_input(r.sym, 0.25);   // the detector has integrated over each bit
    } else {
        tone_rx_init(r.rx, format);
    }
    track_reset(r.track);
}

// A bit of the symbol receiver as the tone receiver would give it: its
// log-likelihood ratio from its distance to the threshold and the symbols'
// measured spread.
static ToneRxBit level_bit(const RobustFrames& r, const RxSymbol& s) {
    ToneRxBit b;
    b.bit = s.bit;
    const double spread = std::max(0.02, static_cast<double>(r.sym.noise));
    b.llr = 2.0 * s.soft / spread;
    b.win = (1.0 + std::fabs(s.soft)) * (1.0 + std::fabs(s.soft)) / 4.0;
    b.lose = (1.0 - std::fabs(s.soft)) * (1.0 - std::fabs(s.soft)) / 4.0;
    b.end_s = (static_cast<double>(r.samples) - rx_lag(r.sym)) / r.sample_rate;
    b.blanked = 0;
    return b;
}

namespace {

// An angle as degrees * 10^6 + minutes * 10^4 within `limit` degrees.
bool angle_plausible(int32_t v, int limit) {
    const int32_t a = v < 0 ? -v : v;
    return v != INT32_MIN && a / 1000000 <= limit && a % 1000000 < 600000 && a <= limit * 1000000;
}

// The frame about to be completed by `last` carries a record that a
// transmitter can send, and, when it completes a fix that would be printed,
// that fix agrees with the fixes before it.  A frame whose sum is wrong is
// left to the frame logic.
bool record_sound(RobustFrames& r, const FrameAssembler& frames, int last) {
    if (frames.raw_mode != 0) return true;
    FrameAssembler f = frames;
    f.frame_symbols[FRAME_SYMBOLS - 1] = static_cast<uint8_t>(last);
    parse_groups(f);
    if (f.group_bytes[CHECKSUM_BYTE] != frame_sum(f)) return true;
    const int* value = f.group_bytes + VALUE_BYTE;
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(value[0]) << 24 | static_cast<uint32_t>(value[1]) << 16 |
                                           static_cast<uint32_t>(value[2]) << 8 | static_cast<uint32_t>(value[3]));
    switch (f.group_bytes[TYPE_BYTE]) {
    case RECORD_DATE: {
        const int day = v / 10000, month = v / 100 % 100;
        return v >= 0 && v < 320000 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
    }
    case RECORD_TIME: return v >= 0 && v / 10000 < 24 && v / 100 % 100 < 60 && v % 100 < 60;
    case RECORD_LAT: return angle_plausible(v, 90);
    case RECORD_LON: return angle_plausible(v, 180);
    case RECORD_HEIGHT: {
        const double height = v / 10.0;
        if (!(height >= TRACK_MIN_HEIGHT && height <= TRACK_MAX_HEIGHT)) return false;
        if (frames.fresh != 15u) return true;   // no fix printed: nothing to check
        const RecordFix& x = frames.fix;
        const double day = static_cast<double>(track_days(x.year, x.month, x.day));
        const TrackPoint p = {frames.symbol_end_s, day * 86400 + x.hour * 3600.0 + x.minute * 60.0 + x.second, 0.0,
                              x.lat, x.lon, height};
        return track_accept(r.track, p) != 0;
    }
    default: return true;
    }
}

}  // namespace

// Mismatches of the newest bits against the header; *sure is set when one of
// the wrong bits was decided with confidence.
static int header_errors(const RobustFrames& r, int* sure) {
    *sure = 0;
    if (r.pos < HEADER_LENGTH) return HEADER_LENGTH;
    int errors = 0;
    for (int j = 0; j < HEADER_LENGTH; ++j) {
        const unsigned i = (r.pos - HEADER_LENGTH + j) % 128;
        if (r.bits[i] == HEADER_PATTERN[j] - '0') continue;
        ++errors;
        if (std::fabs(r.llr[i]) >= TAKEN_HEADER_LLR) *sure = 1;
    }
    return errors;
}

// The chance that the frame the newest bit completes is wrong although its
// sum holds.  The 8-bit sum sees every single wrong bit, but not a pair
// that cancels in it (the same bit of two bytes, one turned up and one
// down; the top bits of two bytes) nor many larger patterns.  With each
// bit wrong with the probability its ratio gives, independently, the
// distribution of what the wrong bits do to the sum (mod 256) is built up
// bit by bit; the frame is wrong although its sum holds with probability
// P(wrong bits, sum unchanged) / P(sum unchanged).  A frame whose sum fails
// gives 0: the frame logic drops it.
static double sum_blind_chance(const RobustFrames& r) {
    const unsigned first = r.pos - (FRAME_SYMBOLS - 4);   // frame position 4
    auto at = [&](int k) { return (first + k - 4) % 128; };
    int sum = 0, check = 0;
    for (int g = 0; g <= CHECKSUM_BYTE; ++g) {
        int byte = 0;
        for (int b = 0; b < 8; ++b) byte |= r.bits[at(GROUP_SYMBOLS * g + 4 + b)] << b;
        if (g < CHECKSUM_BYTE) sum += byte;
        else check = byte;
    }
    if ((sum & 255) != check) return 0.0;
    double dist[256] = {1.0};
    double none = 1.0;
    for (int g = 0; g <= CHECKSUM_BYTE; ++g) {
        for (int b = 0; b < 8; ++b) {
            const unsigned i = at(GROUP_SYMBOLS * g + 4 + b);
            const double a = std::fabs(r.llr[i]);
            if (a > 30) continue;   // wrong with less than 1e-13
            const double q = 1.0 / (1.0 + std::exp(a));
            // Turning a 0 up adds 2^b to its byte, a 1 down takes it away;
            // the sum byte counts against the others.
            int change = (r.bits[i] ? -1 : 1) * (1 << b);
            if (g == CHECKSUM_BYTE) change = -change;
            change &= 255;
            double next[256];
            for (int v = 0; v < 256; ++v) next[v] = dist[v] * (1 - q) + dist[(v - change) & 255] * q;
            std::memcpy(dist, next, sizeof dist);
            none *= 1 - q;
        }
    }
    return dist[0] > 0 ? (dist[0] - none) / dist[0] : 1.0;
}

// A frame ends at end_s: were transmissions lost since the frame before?  A
// transmitter sends its transmissions at a steady pace, so once two
// intervals in a row between frames have agreed, a gap of two or more whole
// such slots holds transmissions that a fade hid, headers and all.
static bool transmissions_lost(RobustFrames& r, double end_s) {
    bool lost = false;
    if (r.last_frame_s > 0) {
        const double gap = end_s - r.last_frame_s;
        if (r.slot_s > 0 && gap > 1.5 * r.slot_s) {
            const double slots = gap / r.slot_s;
            lost = std::fabs(slots - std::round(slots)) < SLOT_TOLERANCE;
        }
        if (r.gap_s > 0 && std::fabs(gap - r.gap_s) < STEADY_PACE * gap) r.slot_s = gap;
        r.gap_s = gap;
    }
    r.last_frame_s = end_s;
    return lost;
}

// The frame that the newest bit completes: accepted when its start symbols
// are (nearly all) right and its bits are confident enough, and when a
// wrong frame that its sum cannot see is unlikely.
static int frame_quality(const RobustFrames& r, double* snr_db) {
    const unsigned first = r.pos - (FRAME_SYMBOLS - 4);   // frame position 4
    double expected = 0;
    double sum[2] = {0, 0}, sum2[2] = {0, 0};
    int count[2] = {0, 0};
    int start_errors = 0;
    for (int k = 4; k < FRAME_SYMBOLS; ++k) {
        const unsigned i = (first + k - 4) % 128;
        const double a = std::fabs(r.llr[i]);
        expected += a > 40 ? 0.0 : 1.0 / (1.0 + std::exp(a));
        const double m = std::sqrt(r.win[i]);
        sum[r.bits[i]] += m;
        sum2[r.bits[i]] += m * m;
        ++count[r.bits[i]];
        const int g = k % GROUP_SYMBOLS;
        if (k >= GROUP_SYMBOLS && g < 4) start_errors += r.bits[i] != (g < 3 ? 1 : 0);
    }
    // The decided tone's magnitude is about A + the in-phase noise: its
    // spread around the mean of each tone gives the noise, N / 2.
    double signal = 0, spread = 0;
    for (int t = 0; t < 2; ++t) {
        if (count[t] < 2) continue;
        const double mean = sum[t] / count[t];
        signal += count[t] * mean * mean;
        spread += sum2[t] - count[t] * mean * mean;
    }
    double snr = 99.9;
    const double n = FRAME_SYMBOLS - 4;
    if (spread > 0 && signal > 0) snr = 10 * std::log10((signal / n) / (2 * spread / (n - 2)));
    if (!(snr <= 99.9)) snr = 99.9;
    if (snr < 0) snr = 0;
    *snr_db = snr;
    // The tone receiver's ratios are measured against its correlators' own
    // noise bit by bit; the level detector's (complex samples) come from a
    // running spread that starts far too doubtful for this test, and its
    // coherent detector hears no discriminator clicks.
    return start_errors <= MAX_START_ERRORS && expected <= MAX_EXPECTED_ERRORS &&
           (r.levels || sum_blind_chance(r) <= MAX_SUM_BLIND_CHANCE);
}

void robust_bit(RobustFrames& r, FrameAssembler& frames, const ToneRxBit& b) {
    const unsigned i = r.pos % 128;
    r.bits[i] = static_cast<uint8_t>(b.bit);
    r.llr[i] = b.llr;
    r.win[i] = b.win;
    r.lose[i] = b.lose;
    ++r.pos;
    frames.symbol_end_s = b.end_s;
    if (r.pos > 1000000000u) r.pos = r.pos % 128 + 128 * 1024;   // keeps the ring positions
    if (frames.in_frame && frames.frame_pos == FRAME_SYMBOLS - 1) {
        double snr = 0;
        const int good = frame_quality(r, &snr) && record_sound(r, frames, b.bit);
        frames.snr_db = snr;
        if (transmissions_lost(r, b.end_s)) frame_lost(frames);
        if (good) {
            // A record of a type that the fix being gathered holds already:
            // a new fix has begun and the height of the one before was lost
            // unseen (a fade can hide whole transmissions, headers and all).
            // The records before it do not belong with the next height.
            int type = 0;
            for (int k = 0; k < 8; ++k) type |= frames.frame_symbols[4 + k] << k;
            if (type >= RECORD_DATE && type < RECORD_HEIGHT && (frames.fresh >> (type - RECORD_DATE) & 1u))
                frame_lost(frames);
            push_symbol(frames, b.bit);
        } else
            drop_frame(frames, b.bit);
        r.since_frame = 0;
        return;
    }
    const int was_in_frame = frames.in_frame;
    push_symbol(frames, b.bit);
    if (was_in_frame) return;
    if (frames.in_frame) {
        r.near_countdown = 0;
        return;
    }
    // Only bits after the last frame: its tail followed by the idle tone can
    // resemble a header.
    if (r.since_frame < HEADER_LENGTH) ++r.since_frame;
    int sure = 1;
    const int errors = r.since_frame >= HEADER_LENGTH ? header_errors(r, &sure) : HEADER_LENGTH;
    if (errors <= TAKEN_HEADER_ERRORS && !sure) {
        // A header with a few uncertain symbols wrong.
        start_frame(frames);
        r.near_countdown = 0;
        return;
    }
    if (r.near_countdown > 0) {
        if (--r.near_countdown == 0) frame_lost(frames);
    } else if (errors <= NEAR_HEADER_ERRORS) {
        r.near_countdown = 4;
    }
}

void run_robust(RobustFrames& r, FrameAssembler& frames, SampleFeed& in, OutputWatch& watch) {
    ToneRxBit b;
    for (;;) {
        const int sample = read_sample_centred(in);
        if (sample >= SAMPLE_END) break;
        if (r.levels) {
            ++r.samples;
            RxSymbol out[2];
            const int n = rx_push(r.sym, rx_sample(sample), out);
            for (int k = 0; k < n; ++k) robust_bit(r, frames, level_bit(r, out[k]));
            if (n > 0 && output_written(watch)) break;
            continue;
        }
        if (tone_rx_sample(r.rx, sample, &b)) {
            robust_bit(r, frames, b);
            if (output_written(watch)) break;
        }
    }
}

void robust_end(RobustFrames& r, FrameAssembler& frames) {
    ToneRxBit b;
    if (r.levels) return;
    while (tone_rx_flush(r.rx, &b)) robust_bit(r, frames, b);
}
