#include "dualdec/robust.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/iq_input.h"

namespace {

constexpr uint64_t HEADER_MASK = (uint64_t{1} << HEADER_LENGTH) - 1;

// A header as decisions, first symbol in the highest bit; a '1' symbol is a
// negative half-wave, decided 0 (the receiver's bit is 1 above the
// threshold).
uint64_t header_word(const char* pattern) {
    uint64_t v = 0;
    for (int i = 0; i < HEADER_LENGTH; ++i) v = v << 1 | (pattern[i] == '0' ? 1u : 0u);
    return v;
}

// A pair whose smaller soft symbol is below this is uncertain.
constexpr float MIN_PAIR_CONFIDENCE = 0.15f;
// Where the pairs follow the bi-phase rule (a change of level at the start
// of every pair), a lone break of it is mended by turning the weaker of its
// two symbols, if that one is weaker than this.
constexpr float MAX_MENDED_CONFIDENCE = 0.6f;
// ... and only when the other one is stronger by this much: where both are
// alike, either may be the wrong one.
constexpr float MENDING_MARGIN = 0.4f;
// Where the rule holds at a pair's start, the two symbols around it are
// taken as sound only when their magnitudes sum to at least this: a pair of
// weak symbols may both be wrong (two wrong bits that keep the rule).
constexpr float MIN_JOINT_CONFIDENCE = 0.5f;
// Votes on the rule: frames with at most this many breaks speak for it,
// frames with at least RULE_AGAINST against it.
constexpr int RULE_FOR = 4;
constexpr int RULE_AGAINST = 40;
constexpr int MAX_VOTES = 3;

// The data bits that the fields use: words 1 and 2 of the six blocks.
constexpr int PAIR_BLOCK_BITS = 46;
constexpr int PAIR_WORD2_OFFSET = 17;
inline bool bit_used(int k) {
    const int b = k % PAIR_BLOCK_BITS;
    return b < 16 || (b >= PAIR_WORD2_OFFSET && b < PAIR_WORD2_OFFSET + 16);
}

// Frames in a row are at most this many symbols apart; farther means one
// was missed in between.
constexpr int64_t FRAME_SPAN = HEADER_LENGTH + FRAME_SYMBOLS;   // 600
constexpr int64_t MAX_FRAME_GAP = 2 * FRAME_SPAN - 8;

// The joint decisions (complex input): a line (or a raw frame) is printed
// only when the summed chance of a wrong bit among the bits it prints is
// at most this.
constexpr double MAX_LINE_RISK = 0.001;
// A joint decision's log-likelihood ratio is about 2 A (|r1| - |r0|) / N,
// A the signal's amplitude in the correlations, r1 and r0 the two
// hypotheses' correlations and N the noise's power in them: 2 L^2 m / N
// with the detector's level L (its slow mean of |r1|) and margin m, N the
// mean of |r0|^2 over the frame.  Taken a little lower than 2: L stands a
// little above A (measured: the ratio so estimated some 3 to 7 % above the
// true 2 Eb/N0 near the threshold).
constexpr double LOG_RATIO_SCALE = 1.85;

int popcount64(uint64_t v) { return __builtin_popcountll(v); }

int counter_of(const char* frame_bits) { return field_value(frame_bits + HEADER_BITS, 16); }

void print_held(RobustDual& r, FrameOutput& out, const HeldFrame& h) {
    r.cap.frame_state = h.frame_state;
    std::memcpy(r.cap.frame_bits, h.frame_bits, sizeof r.cap.frame_bits);
    out.has_snr = 1;
    out.snr_db = h.snr_db;
    out.frame_end_s = h.end_s;
    print_frame(r.cap, out);
}

void close_line(RobustDual& r) { r.line_frames = 0; }

// Whether the held line agrees with the lines before it in reading `mode`
// (all its frames in range there); the track notes it.
int line_agrees(RobustDual& r, OutputMode mode, double stream_s) {
    TrackPoint p = {stream_s, std::nan(""), 0.0, std::nan(""), std::nan(""), std::nan("")};
    double days = std::nan("");
    for (int k = 0; k < r.line_frames; ++k) {
        r.cap.frame_state = r.line[k].frame_state;
        std::memcpy(r.cap.frame_bits, r.line[k].frame_bits, sizeof r.cap.frame_bits);
        if (!frame_plausible(r.cap, mode)) return 0;
        const FrameValues v = frame_values(r.cap, mode);
        if (v.has_time && std::isnan(p.time_s)) p.time_s = v.time_s;
        if (v.has_position && std::isnan(p.lat)) {
            p.lat = v.lat;
            p.lon = v.lon;
            p.height = v.alt;
            if (v.has_date) days = v.days;
        }
    }
    if (!std::isnan(p.time_s) && !std::isnan(days)) p.time_s += 86400 * days;
    return track_accept(r.track[mode == MODE_VARIANT2 ? 1 : 0], p);
}

// The held line may be printed: in its reading, or with --auto in either.
int line_sound(RobustDual& r, OutputMode mode, double stream_s) {
    if (mode != MODE_AUTO) return line_agrees(r, mode, stream_s);
    const int one = line_agrees(r, MODE_VARIANT1, stream_s);
    const int two = line_agrees(r, MODE_VARIANT2, stream_s);
    return one || two;
}

// A frame that passed its checks, in text lines: held until its line is
// complete.
void take_frame(RobustDual& r, FrameOutput& out, const HeldFrame& h) {
    if (out.mode == MODE_RAW) {
        print_held(r, out, h);
        return;
    }
    const int is_counter = h.frame_state & 1;
    const int counter = is_counter ? counter_of(h.frame_bits) : 0;
    if (is_counter && counter % 2 == 0) {
        // An even counter opens a line.
        r.line[0] = h;
        r.line_frames = 1;
        r.line_counter = counter;
        return;
    }
    if (r.line_frames == 0) return;   // not part of a line being collected
    if (r.line_frames == ROBUST_LINE_FRAMES) {
        close_line(r);
        return;
    }
    r.line[r.line_frames++] = h;
    if (is_counter) {
        // The odd counter ends the line: printed when it is the one that
        // follows the line's even counter.
        double risk = 0;
        for (int k = 0; k < r.line_frames; ++k) risk += r.line[k].risk;
        if (counter == r.line_counter + 1 && risk <= MAX_LINE_RISK && line_sound(r, out.mode, h.end_s)) {
            for (int k = 0; k < r.line_frames; ++k) print_held(r, out, r.line[k]);
            output_flush(out);
        }
        close_line(r);
    }
}

// The bi-phase rule: every pair begins with a change of level.  Counts the
// breaks of the frame, votes on whether the transmitter follows the rule,
// and where it does mends lone breaks.  Returns 1 when the fields' pairs
// are sound (always 1 while the rule is not in use).
int mend_pairs(RobustDual& r) {
    float* s = r.soft;
    int breaks = 0;
    for (int k = 1; k < FRAME_SYMBOLS / 2; ++k)
        if ((s[2 * k - 1] > 0) == (s[2 * k] > 0)) ++breaks;
    if (breaks <= RULE_FOR && r.rule_votes < MAX_VOTES) ++r.rule_votes;
    if (breaks >= RULE_AGAINST && r.rule_votes > -MAX_VOTES) --r.rule_votes;
    if (r.rule_votes <= 0) return 1;
    int sound = 1;
    for (int k = 1; k < FRAME_SYMBOLS / 2; ++k) {
        const int i = 2 * k - 1;
        if ((s[i] > 0) != (s[i + 1] > 0)) {
            // The rule holds here, but both symbols may be wrong, which it
            // cannot see: the two bits around them would both be turned.
            if (std::fabs(s[i]) + std::fabs(s[i + 1]) < MIN_JOINT_CONFIDENCE && (bit_used(k - 1) || bit_used(k)))
                sound = 0;
            continue;
        }
        const int weak = std::fabs(s[i]) < std::fabs(s[i + 1]) ? i : i + 1;
        // Only a lone break is mended: the pairs around it must be sound.
        const int next_break = k + 1 < FRAME_SYMBOLS / 2 && (s[i + 2] > 0) == (s[i + 3] > 0);
        const int strong = weak == i ? i + 1 : i;
        if (std::fabs(s[weak]) < MAX_MENDED_CONFIDENCE && !next_break &&
            std::fabs(s[strong]) - std::fabs(s[weak]) >= MENDING_MARGIN) {
            s[weak] = -s[weak];
        } else if (bit_used(k - 1) || bit_used(k)) {
            sound = 0;
        }
    }
    return sound;
}

// Complex input whose receiver decides the symbols jointly as well: the
// joint values of the frame's symbols into joint.  Returns 1 when every
// pair's start is a boundary of the joint decisions (the two symbols around
// it carry one decision, with opposite signs); 0 when the joint values are
// not there or fall elsewhere.
int joint_values(const RobustDual& r, float* joint, float* level, float* loser) {
    if (iq_input.format == IQ_NONE || iq_input.rx.occupied.demod != IQ_DEMOD_FSK_BOTH) return 0;
    for (int i = 0; i < FRAME_SYMBOLS; ++i) joint[i] = iq_joint_at(iq_input.rx, r.soft_at[i], &level[i], &loser[i]);
    for (int k = 1; k < FRAME_SYMBOLS / 2; ++k)
        if (joint[2 * k - 1] == 0 || joint[2 * k - 1] != -joint[2 * k]) return 0;
    return 1;
}

// The data bits that a frame of this kind prints in `mode` (raw: every
// word): marks[k] for data bit k.  A bit that is never printed cannot make
// a printed line wrong.
void printed_bits(int is_counter, int counter, OutputMode mode, unsigned char* marks) {
    std::memset(marks, 0, FRAME_SYMBOLS / 2);
    auto word = [&](int block, int second, int from = 0, int to = 16) {
        const int base = block * PAIR_BLOCK_BITS + (second ? PAIR_WORD2_OFFSET : 0);
        for (int b = from; b < to; ++b) marks[base + b] = 1;
    };
    if (mode == MODE_RAW) {
        for (int k = 0; k < FRAME_SYMBOLS / 2; ++k) marks[k] = bit_used(k);
        return;
    }
    const int one = mode == MODE_VARIANT1 || mode == MODE_AUTO;
    const int two = mode == MODE_VARIANT2 || mode == MODE_AUTO;
    if (is_counter) {
        // The counter; the time in the odd frames (reading 1) or the even
        // ones (reading 2).
        word(0, 0);
        if ((one && counter % 2 == 1) || (two && counter % 2 == 0)) {
            word(5, 0);
            word(5, 1);
        }
        return;
    }
    // Position and height, then reading 1's date, reading 2's day number
    // and the high byte of its 24-bit height.
    word(0, 1);
    word(1, 0);
    word(1, 1);
    word(2, 0);
    word(2, 1);
    if (one) {
        word(3, 0);
        word(5, 0, 8, 16);
        word(5, 1);
    }
    if (two) {
        word(0, 0);
        word(3, 0, 0, 8);
    }
}

// The frame from the joint decisions: the symbols around every pair's start
// decided together, the first one known from the header.  Their margins
// give calibrated log-likelihood ratios (LOG_RATIO_SCALE): the noise's
// power from the losing hypotheses' magnitudes over the frame, the signal's
// amplitude from the detector's level at each decision, so a fade within
// the frame makes its own decisions less sure, not the whole frame's.
// Returns the summed chance of a wrong bit among the bits the frame prints.
double joint_frame(RobustDual& r, const float* joint, const float* level, const float* loser, OutputMode mode) {
    float* s = r.soft;
    constexpr int K = FRAME_SYMBOLS / 2;
    // The header's last symbol is '1' in header A, '0' in header B; the
    // first data symbol is the other level.
    s[0] = (r.state == FOUND_A || r.state == FOUND_B_INVERTED) ? 1.0f : -1.0f;
    double noise = 0;
    for (int k = 1; k < K; ++k) {
        s[2 * k - 1] = joint[2 * k - 1];
        s[2 * k] = -joint[2 * k - 1];
        noise += static_cast<double>(loser[2 * k - 1]) * loser[2 * k - 1];
    }
    // (The last symbol keeps its own value: its pair's start lies in the
    // next frame, and its bit is never printed.)
    noise = std::max(noise / (K - 1), 1e-30);
    const int is_counter = r.state & 1;
    int counter = 0;
    for (int b = 0; b < 16; ++b) counter = counter << 1 | ((s[2 * b] > 0) == (s[2 * b + 1] > 0));
    unsigned char marks[K];
    printed_bits(is_counter, counter, mode, marks);
    double risk = 0;
    for (int k = 1; k < K; ++k) {
        if (!marks[k - 1] && !marks[k]) continue;
        const double l = level[2 * k - 1];
        const double ratio = LOG_RATIO_SCALE * l * l / noise * std::fabs(joint[2 * k - 1]);
        risk += 1.0 / (1.0 + std::exp(std::min(700.0, ratio)));
    }
    return risk;
}

void finish_frame(RobustDual& r, FrameOutput& out) {
    // A frame missed since the last one breaks the line.
    if (r.last_frame >= 0 && r.header_end - r.last_frame > MAX_FRAME_GAP) close_line(r);
    r.last_frame = r.header_end;

    HeldFrame h;
    h.frame_state = r.state;
    h.risk = 0;
    std::memcpy(h.frame_bits, (r.state & 1) ? HEADER_A_BITS : HEADER_B_BITS, HEADER_BITS);
    // The bi-phase rule's votes and mending of the per-symbol decisions;
    // where the joint decisions are there and the rule is in use, they
    // decide the frame instead.
    float own[FRAME_SYMBOLS];
    std::memcpy(own, r.soft, sizeof own);
    int certain = mend_pairs(r);
    float joint[FRAME_SYMBOLS], level[FRAME_SYMBOLS], loser[FRAME_SYMBOLS];
    if (r.rule_votes > 0 && joint_values(r, joint, level, loser)) {
        std::memcpy(r.soft, own, sizeof own);
        h.risk = joint_frame(r, joint, level, loser, out.mode);
        certain = h.risk <= MAX_LINE_RISK;
    } else if (r.rule_votes <= 0) {
        certain = 1;
        for (int k = 0; k < FRAME_SYMBOLS / 2; ++k) {
            const float a = std::fabs(r.soft[2 * k]), b = std::fabs(r.soft[2 * k + 1]);
            if ((a < b ? a : b) < MIN_PAIR_CONFIDENCE && bit_used(k)) certain = 0;
        }
    }
    for (int k = 0; k < FRAME_SYMBOLS / 2; ++k)
        h.frame_bits[HEADER_BITS + k] = (r.soft[2 * k] > 0) == (r.soft[2 * k + 1] > 0) ? '1' : '0';
    h.frame_bits[FRAME_BITS] = '\0';
    h.snr_db = static_cast<float>(snr_db(r.snr));
    h.end_s = stream_seconds_now(rx_lag(r.rx));
    std::memcpy(r.cap.frame_bits, h.frame_bits, sizeof h.frame_bits);
    r.cap.frame_state = h.frame_state;
    if (!certain || !frame_plausible(r.cap, out.mode)) {
        close_line(r);
        return;
    }
    take_frame(r, out, h);
}

void push_symbol(RobustDual& r, FrameOutput& out, const RxSymbol& sym) {
    ++r.symbols;
    r.recent = (r.recent << 1 | static_cast<uint64_t>(sym.bit)) & HEADER_MASK;
    if (r.state == SEARCHING || (r.count < HEADER_LENGTH && r.header_errors > 0)) {
        // Hunting, or a near miss was found and the real header may still
        // come: the best of the four tests wins.
        const uint64_t inverted = ~r.recent & HEADER_MASK;
        const int errors[4] = {popcount64(r.recent ^ r.word_a), popcount64(inverted ^ r.word_a),
                               popcount64(r.recent ^ r.word_b), popcount64(inverted ^ r.word_b)};
        const int states[4] = {FOUND_A, FOUND_A_INVERTED, FOUND_B, FOUND_B_INVERTED};
        int best = 0;
        for (int k = 1; k < 4; ++k)
            if (errors[k] < errors[best]) best = k;
        const int limit = r.state == SEARCHING ? ROBUST_HEADER_ERRORS : r.header_errors - 1;
        if (errors[best] <= limit) {
            r.state = states[best];
            r.header_errors = errors[best];
            r.header_end = r.symbols;
            r.count = 0;
            snr_reset(r.snr);
            return;
        }
    }
    if (r.state == SEARCHING) return;
    // The symbol's middle: half a symbol before its end.
    r.soft_at[r.count] = static_cast<double>(r.samples - 1) - rx_lag(r.rx) - 0.5 * r.rx.period * r.rx.decim;
    r.soft[r.count++] = sym.soft;
    snr_add(r.snr, sym.soft);
    if (r.count == FRAME_SYMBOLS) {
        finish_frame(r, out);
        r.state = SEARCHING;
        r.count = 0;
    }
}

}  // namespace

void robust_init(RobustDual& r, double samples_per_symbol) {
    std::memset(&r, 0, sizeof r);
    rx_init(r.rx, samples_per_symbol, 1.0);
    capture_init(r.cap);
    track_reset(r.track[0]);
    track_reset(r.track[1]);
    r.state = SEARCHING;
    r.last_frame = -1;
    r.word_a = header_word(HEADER_A);
    r.word_b = header_word(HEADER_B);
}

void robust_push(RobustDual& r, FrameOutput& out, float sample) {
    RxSymbol sym[2];
    ++r.samples;
    const int n = rx_push(r.rx, sample, sym);
    for (int k = 0; k < n; ++k) push_symbol(r, out, sym[k]);
}
