#include "bpdec/robust.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Decision quality (running mean of (|soft| - 1)^2): a burst starts below
// the first value and ends above the second.  Noise alone gives about 0.57.
constexpr float QUALITY_START = 0.3f;
constexpr float QUALITY_END = 0.5f;
// Letters kept from before the start of a burst.
constexpr int LOOKBACK = 96;
// More equal letters in a row than bi-phase mark ever sends: a pause.
constexpr int PAUSE_RUN = 6;
// A lone break of the bi-phase rule is mended by turning the weaker of its
// two half symbols if that one is weaker than this.
constexpr float MAX_MENDED_CONFIDENCE = 0.3f;
// Two letters around a cell start that are both weaker than this make the
// frame uncertain: both may be wrong (a click), which the rule cannot see.
constexpr float PAIR_DOUBT = 0.3f;
// ... and so do two letters that a click touched (the symbol receiver cut
// it, and what is left of it lies in their soft values) weaker than this.
constexpr float CLICK_DOUBT = 0.5f;
// Half symbols from the coherent detector: the two around a cell start are
// two estimates of one level change, and their sum (the stronger one's
// magnitude less the weaker's where they break the rule) is sure of it by
// a log-likelihood ratio of 2 mean / variance (of the half symbols'
// magnitudes) times the sum.  A cell start less sure than COHERENT_SURE
// puts the frame in doubt, one that breaks the rule and is surer is
// mended; and the chances that a cell start is wrong, summed over the
// printed part, may come to at most COHERENT_RISK.  The chances come from
// the spread of the half symbols' magnitudes, which makes the weakest look
// surer than they are: at 0.005 one line in 26 printed at 47 dB-Hz held a
// height with three bits wrong (a run of bench/sensitivity_iq --seed 2000);
// at 0.002 none in three runs, for 0.1-0.4 dB of the 90 % point.
constexpr double COHERENT_SURE = 4.0;   // odds of about 55 to 1
constexpr double COHERENT_RISK = 0.002;
// The sync pattern's letters matched to coherent half symbols: at most this
// many may disagree, and their magnitudes may make up at most this share
// of all.
constexpr int SYNC_LETTER_ERRORS = 3;
constexpr double SYNC_WRONG_SHARE = 0.05;
// The rule sees most damage, not all: now and then an FM click turns the
// two half symbols around a cell start together (a click and the mend of
// the break it made, or a click beside a weak half symbol that noise turned),
// which keeps the rule.  The breaks it does see tell how damaged the cells
// are: where they break the rule at more than MAX_BREAK_SHARE of the cell
// starts (mended ones included) of the printed part and as many cells
// behind it, the frame is not trusted.  Judged near the printed part, as a
// fade's trough elsewhere in the frame leaves the printed cells as they are.
// Measured on 40 recordings of 300 frames a point (bpdec, the link of
// bench/sensitivity; bpdec16 in parentheses): at 49 dB-Hz 1080 lines with 1
// false (974 with 3) before, 403 with 0 (342 with 1) after; at 50 dB-Hz
// 5278 (5209) with 5 (3) false, 4640 (4589) with 3 (2); through fades of 14
// dB at 1.9 a second at 56 dB-Hz 4311 (4339) and 3855 (3842) lines, none false.
constexpr double MAX_BREAK_SHARE = 1.0 / 200;
// Bytes 0..33 hold every field of the decoded line.
constexpr int FIELD_BYTES = 34;

void reset(RobustBp& r) {
    r.burst.halfsym_count = 0;
    r.burst.bit_pos = 0;
    r.collecting = 0;
    r.run = 0;
}

constexpr double WEEK_SECONDS = 604800.0;

// The fields of the decoded line lie in their ranges and agree with the
// lines before it.
int plausible(RobustBp& r, const int* frame_bytes, double stream_s) {
    FrameFields f{};
    if ((read_week(frame_bytes, f) | read_time_of_week(frame_bytes, f) | read_latitude(frame_bytes, f) |
         read_longitude(frame_bytes, f) | read_height(frame_bytes, f)) != 0)
        return 0;
    if (!(std::fabs(f.latitude) <= 90 && std::fabs(f.longitude) <= 180 && f.height >= TRACK_MIN_HEIGHT &&
          f.height <= TRACK_MAX_HEIGHT))
        return 0;
    const TrackPoint p = {stream_s, f.week * WEEK_SECONDS + f.seconds_of_week, 0.0, f.latitude, f.longitude, f.height};
    return track_accept(r.track, p);
}

// A letter that may be wrong without breaking the rule, when its neighbour
// across a cell start is wrong too.
bool doubtful(const RobustBp& r, int c) {
    const float a = std::fabs(r.soft[c]);
    return a < PAIR_DOUBT || (r.clipped[c] && a < CLICK_DOUBT);
}

// The chance that a coherent cell start whose two half symbols say the same
// by `sum` is wrong.
double cell_risk(const RobustBp& r, double sum) {
    const double llr = r.llr_per_unit * sum;
    return llr > 50 ? 0.0 : 1.0 / (1.0 + std::exp(llr));
}

// Mends lone breaks of the rule (a change of level at every cell start)
// at the cell starts first, first + 2, ... below end: the weaker of the
// two letters around the break is turned, if it is weak enough.  Returns
// the number of breaks left; adds the number mended to *mended.
int mend_cells(RobustBp& r, int first, int end, int* mended = nullptr) {
    char* h = r.burst.halfsym_buf;
    float* s = r.soft;
    const int n = r.burst.halfsym_count;
    int left = 0;
    for (int c = first < 1 ? first + 2 : first; c < end && c < n; c += 2) {
        if (h[c - 1] != h[c]) continue;
        const int weak = std::fabs(s[c - 1]) < std::fabs(s[c]) ? c - 1 : c;
        const int next_break = c + 2 < n && h[c + 1] == h[c + 2];
        const int mendable = r.coherent ? std::fabs(std::fabs(s[c - 1]) - std::fabs(s[c])) >= r.margin
                                        : std::fabs(s[weak]) < MAX_MENDED_CONFIDENCE && !next_break;
        if (mendable) {
            if (r.coherent) r.risk += cell_risk(r, std::fabs(std::fabs(s[c - 1]) - std::fabs(s[c])));
            h[weak] = h[weak] == 'u' ? 'd' : 'u';
            s[weak] = -s[weak];
            if (mended) ++*mended;
        } else {
            ++left;
        }
    }
    return left;
}

// The sum of two coherent half symbols a cell start must reach, from the
// spread of the half symbols from..to.
void set_margin(RobustBp& r, int from, int to) {
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int c = std::max(0, from); c < to && c < r.burst.halfsym_count; ++c, ++n) {
        const double a = std::fabs(r.soft[c]);
        sum += a;
        sum2 += a * a;
    }
    if (n < 2) return;
    const double mean = sum / n, variance = std::max(0.0, sum2 / n - mean * mean);
    r.llr_per_unit = variance > 0 ? 2 * mean / variance : 1e9;
    r.margin = static_cast<float>(COHERENT_SURE / r.llr_per_unit);
}

// Mends the whole burst on the cell grid that breaks the rule least.
void mend_burst(RobustBp& r) {
    set_margin(r, 0, r.burst.halfsym_count);
    const char* h = r.burst.halfsym_buf;
    int breaks[2] = {0, 0};
    for (int c = 1; c < r.burst.halfsym_count; ++c)
        if (h[c - 1] == h[c]) ++breaks[c & 1];
    mend_cells(r, breaks[0] <= breaks[1] ? 2 : 1, r.burst.halfsym_count);
}

// Coherent half symbols: the sync pattern's letters (as a transmitter
// sends them from a cell start, in either polarity) matched against the
// soft values where the bits did not hold it.  At the best match, if at
// most SYNC_LETTER_ERRORS letters disagree and their soft values are weak
// beside the match's, the letters there are set to the pattern's and the
// sync looked for again.  Returns 1 when it is found then.
int place_sync(RobustBp& r) {
    BurstState& b = r.burst;
    signed char pattern[2 * SYNC_LENGTH];
    int len = 0;
    for (int i = 0, level = -1; i < SYNC_LENGTH; ++i) {
        if (SYNC_PATTERN[i] != '8') level = -level;   // a change at the cell's start
        pattern[len++] = static_cast<signed char>(level);
        if (SYNC_PATTERN[i] == '8') continue;         // a lone half cell
        if (SYNC_PATTERN[i] == '1') level = -level;
        pattern[len++] = static_cast<signed char>(level);
    }
    const int end = std::min(b.halfsym_count - len, 2 * SYNC_SEARCH_END);
    double best = 0, best_sum = 0;
    int best_at = -1;
    for (int o = 0; o < end; ++o) {
        double score = 0, sum = 0;
        for (int i = 0; i < len; ++i) {
            score += pattern[i] * r.soft[o + i];
            sum += std::fabs(r.soft[o + i]);
        }
        if (std::fabs(score) > best) {
            best = std::fabs(score);
            best_sum = sum;
            best_at = o;
        }
    }
    if (best_at < 0) return 0;
    // The polarity of the match, and the letters that disagree with it.
    double signed_score = 0;
    for (int i = 0; i < len; ++i) signed_score += pattern[i] * r.soft[best_at + i];
    const float sign = signed_score > 0 ? 1.0f : -1.0f;
    int wrong = 0;
    double wrong_sum = 0;
    for (int i = 0; i < len; ++i)
        if (pattern[i] * sign * r.soft[best_at + i] < 0) {
            ++wrong;
            wrong_sum += std::fabs(r.soft[best_at + i]);
        }
    // The disagreeing letters weigh little against the agreeing ones.
    if (wrong > SYNC_LETTER_ERRORS || wrong_sum > SYNC_WRONG_SHARE * best_sum) return 0;
    for (int i = 0; i < len; ++i) {
        const float v = pattern[i] * sign;
        b.halfsym_buf[best_at + i] = v > 0 ? 'u' : 'd';
        r.soft[best_at + i] = v * std::fabs(r.soft[best_at + i]);
    }
    recover_bits(b, r.cell_starts);
    b.bit_pos = 0;
    return find_sync(b);
}

// trailing: letters taken since the last one of the burst.
void process(RobustBp& r, FrameFields& f, int raw_mode, int form, FILE* out, int trailing = 0) {
    BurstState& b = r.burst;
    if (b.halfsym_count < HALFSYM_MIN) {
        reset(r);
        return;
    }
    recover_bits(b, r.cell_starts);
    b.bit_pos = 0;
    if (!find_sync(b) && !(r.coherent && place_sync(r))) {
        // An error in the sync: once more with the burst mended.
        mend_burst(r);
        recover_bits(b, r.cell_starts);
        b.bit_pos = 0;
        if (!find_sync(b)) {
            reset(r);
            return;
        }
    }
    // From the sync on the cell grid is known: the printed part is mended
    // on it and read from it.
    const int first = b.bit_pos + FRAME_START;
    const int cells = 8 * (raw_mode ? FRAME_BYTES : FIELD_BYTES);
    const int grid = r.cell_starts[first];
    set_margin(r, grid - 1, grid + 2 * cells + 1);
    r.risk = 0;
    // The start of the cell behind the last one closes the last one.
    int breaks = 0;
    int sound = grid + 2 * cells < b.halfsym_count && mend_cells(r, grid, grid + 2 * cells + 1, &breaks) == 0;
    if (sound && !r.coherent) {
        // As many cells behind the printed part, as far as the frame and
        // the burst hold them.
        const int end = std::min({grid + 4 * cells + 1, grid + 2 * 8 * FRAME_BYTES, b.halfsym_count});
        int starts = cells;
        for (int c = grid + 2 * cells + 2; c < end; c += 2, ++starts)
            if (b.halfsym_buf[c - 1] == b.halfsym_buf[c]) ++breaks;
        if (breaks > MAX_BREAK_SHARE * starts) sound = 0;
    }
    char bits[8 * FRAME_BYTES + 1];
    SnrMeter snr;
    snr_reset(snr);
    const char* h = b.halfsym_buf;
    for (int k = 0; sound && k < cells; ++k) {
        const int c = grid + 2 * k;
        if (r.coherent) r.risk += cell_risk(r, std::fabs(r.soft[c - 1]) + std::fabs(r.soft[c]));
        if (r.coherent ? std::fabs(r.soft[c - 1]) + std::fabs(r.soft[c]) < r.margin
                       : doubtful(r, c - 1) && doubtful(r, c))
            sound = 0;
        bits[k] = h[c] != h[c + 1] ? '1' : '0';
        snr_add(snr, r.soft[c]);
        snr_add(snr, r.soft[c + 1]);
    }
    if (r.coherent && r.risk > COHERENT_RISK) sound = 0;
    bits[sound ? cells : 0] = '\0';
    // The mended bits must still hold the sync where it is part of the frame.
    if (sound && FRAME_START == 0 && std::memcmp(bits, SYNC_PATTERN, SYNC_LENGTH) != 0) sound = 0;
    if (sound) {
        pack_frame(bits, b.frame_bytes);
        output_quality.has_snr = 1;
        output_quality.snr_db = static_cast<float>(snr_db(snr));
        f.stream_s = stream_seconds_now(rx_lag(r.rx) + trailing * r.rx.period * r.rx.decim);
        if (raw_mode) print_raw(b.frame_bytes, form, out, f.stream_s);
        else if (plausible(r, b.frame_bytes, f.stream_s)) decode_frame(b.frame_bytes, f, form, out);
    }
    reset(r);
}

}  // namespace

void robust_init(RobustBp& r, double samples_per_halfsymbol, int coherent) {
    std::memset(&r, 0, sizeof r);
    r.coherent = coherent;
    rx_init(r.rx, samples_per_halfsymbol, 1.0);
    burst_init(r.burst);
    track_reset(r.track);
}

void robust_push(RobustBp& r, FrameFields& f, int raw_mode, int form, FILE* out, float sample) {
    RxSymbol sym[2];
    const int n = rx_push(r.rx, sample, sym);
    for (int k = 0; k < n; ++k) {
        BurstState& b = r.burst;
        const char letter = sym[k].bit ? 'u' : 'd';
        r.run = b.halfsym_count > 0 && b.halfsym_buf[b.halfsym_count - 1] == letter ? r.run + 1 : 1;
        if (r.run >= PAUSE_RUN) {
            // A pause: its letters are no part of a burst.
            b.halfsym_count -= r.run - 1;
            if (r.collecting) process(r, f, raw_mode, form, out, r.run);
            else b.halfsym_count = 0;
            continue;
        }
        const float quality = r.rx.noise;
        if (r.collecting && quality > QUALITY_END) {
            process(r, f, raw_mode, form, out);
            continue;
        }
        if (b.halfsym_count + 1 >= HALFSYM_SIZE) process(r, f, raw_mode, form, out);
        r.soft[b.halfsym_count] = sym[k].soft;
        r.clipped[b.halfsym_count] = static_cast<uint8_t>(sym[k].clipped);
        b.halfsym_buf[b.halfsym_count++] = letter;
        if (r.collecting) continue;
        if (quality <= QUALITY_START) {
            // The quality figure lags behind the signal: the letters just
            // before it rose belong to the burst.
            r.collecting = 1;
        } else if (b.halfsym_count >= 2 * LOOKBACK) {
            std::memmove(b.halfsym_buf, b.halfsym_buf + LOOKBACK, LOOKBACK);
            std::memmove(r.soft, r.soft + LOOKBACK, LOOKBACK * sizeof r.soft[0]);
            std::memmove(r.clipped, r.clipped + LOOKBACK, LOOKBACK);
            b.halfsym_count = LOOKBACK;
        }
    }
}

void robust_finish(RobustBp& r, FrameFields& f, int raw_mode, int form, FILE* out) {
    process(r, f, raw_mode, form, out);
}
