#include "tonedec/robust.h"

#include <cmath>
#include <cstring>

#include "tonedec/frame.h"

void robust_init(RobustFrames& r, const WavFormat& format) {
    std::memset(&r, 0, sizeof r);
    r.since_frame = HEADER_LENGTH;
    tone_rx_init(r.rx, format);
}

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

// The frame that the newest bit completes: accepted when its start symbols
// are (nearly all) right and its bits are confident enough.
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
    return start_errors <= MAX_START_ERRORS && expected <= MAX_EXPECTED_ERRORS;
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
        const int good = frame_quality(r, &snr);
        frames.snr_db = snr;
        if (good)
            push_symbol(frames, b.bit);
        else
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

void run_robust(RobustFrames& r, FrameAssembler& frames, InputStream& in) {
    ToneRxBit b;
    for (;;) {
        const int sample = read_sample_centred(in);
        if (sample >= SAMPLE_END) break;
        if (tone_rx_sample(r.rx, sample, &b)) robust_bit(r, frames, b);
    }
    while (tone_rx_flush(r.rx, &b)) robust_bit(r, frames, b);
}
