#include "subfdec/robust.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t header_bits() {
    uint32_t v = 0;
    for (int i = 0; i < HEADER_LENGTH; ++i) v = v << 1 | (HEADER_PATTERN[i] == '1' ? 1u : 0u);
    return v;
}
constexpr uint32_t HEADER_WORD = header_bits();

// Codeword of a nibble: the data bits d0..d3 (d0 most significant) in rows
// 0..3, three Hamming parities and the parity of all seven in rows 4..7;
// bit r of the result is row r.
constexpr unsigned codeword(unsigned nibble) {
    const unsigned d0 = nibble >> 3 & 1, d1 = nibble >> 2 & 1, d2 = nibble >> 1 & 1, d3 = nibble & 1;
    const unsigned p0 = d0 ^ d1 ^ d3, p1 = d0 ^ d2 ^ d3, p2 = d1 ^ d2 ^ d3;
    const unsigned p3 = d0 ^ d1 ^ d2 ^ d3 ^ p0 ^ p1 ^ p2;
    return d0 | d1 << 1 | d2 << 2 | d3 << 3 | p0 << 4 | p1 << 5 | p2 << 6 | p3 << 7;
}

// Soft data bits below this (in units of the clean value) make a block
// without a usable code uncertain.
constexpr float MIN_BIT_CONFIDENCE = 0.4f;
// A codeword is taken only when the soft bits are nearer to it than to any
// other by this much (in units of a clean bit; a clean codeword is 8 nearer
// to itself than to the next).
constexpr float MIN_CODEWORD_MARGIN = 1.0f;
// A single error is corrected only where the received bit was this weak.
constexpr float MAX_CORRECTED_CONFIDENCE = 0.8f;
// How long an accepted identifier stands, seconds of input.
constexpr double ID_EXPIRY_S = 60.0;

constexpr int CONFIG_BITS = CODEWORD_BITS * CONFIG_COLUMNS;   // 56
constexpr int DATA_BITS = CODEWORD_BITS * DATA_COLUMNS;       // 104

// Votes on the check bits: a frame whose codewords mostly satisfy the code
// as received speaks for it, one where few do against it.
constexpr int VOTES_FOR = 20;      // of 33 codewords
constexpr int VOTES_AGAINST = 8;
constexpr int MAX_VOTES = 3;

int popcount(uint32_t v) { return __builtin_popcount(v); }

// Symbols either side of where the header behind a frame is due within
// which a header found is that one, slipped: shifted by one to eight
// symbols, in either polarity, the header differs from itself in seven or
// more symbols, so a header found there is never the one that was due seen
// a few symbols off.
constexpr int SLIP_WINDOW = 8;
// Symbols from one frame's header's end to the next one's.
constexpr int64_t FRAME_SPACING = FRAME_DATA_SYMBOLS + HEADER_LENGTH;

// Errors fewer than those of the header of the frame being captured that
// make a header found within it the real one.
constexpr int SURE_BETTER_HEADER = 2;

// Values a transmitter can send (subframe.h gives the fields).
constexpr int MIN_YEAR = 2000, MAX_YEAR = 2099;
constexpr int32_t MAX_LAT = 900000000, MAX_LON = 1800000000;   // degrees * 10^7
constexpr int32_t MAX_HEADING = 36000;                          // hundredths of a degree

int field(const unsigned char* block, int start, int length) { return bits_to_int(block + start, length); }

int block_plausible(const unsigned char* block) {
    const int32_t wide = field(block, 0, 32);
    const int narrow = field(block, 32, 16);
    switch (field(block, 48, 4)) {
    case TYPE_SECONDS: return narrow < 60000;
    case TYPE_LAT: return wide >= -MAX_LAT && wide <= MAX_LAT;
    case TYPE_LON: return wide >= -MAX_LON && wide <= MAX_LON && narrow <= MAX_HEADING;
    case TYPE_HEIGHT: return wide >= TRACK_MIN_HEIGHT * 100 && wide <= TRACK_MAX_HEIGHT * 100;
    case TYPE_DATE: {
        const int year = field(block, 0, 12), month = field(block, 12, 4), day = field(block, 16, 5);
        const int hour = field(block, 21, 5), minute = field(block, 26, 6);
        return year >= MIN_YEAR && year <= MAX_YEAR && month >= 1 && month <= 12 && day >= 1 && hour < 24 &&
               minute < 60;
    }
    default: return 1;
    }
}

// The line a date block prints, as the track sees it: the position and
// height of the record, the block's date and time to the minute.
TrackPoint line_point(const SubframeOutput& out, const unsigned char* date) {
    const SubfFix& f = out.fix;
    // Fields still at zero have not arrived yet: they tell nothing.
    const double none = std::nan("");
    const double days = static_cast<double>(track_days(field(date, 0, 12), field(date, 12, 4), field(date, 16, 5)));
    const double minutes = field(date, 21, 5) * 60.0 + field(date, 26, 6);
    const int placed = f.lat != 0 || f.lon != 0;
    return {out.stream_s, days * 86400 + minutes * 60 + f.seconds, 60.0, placed ? f.lat : none,
            placed ? f.lon : none, f.h != 0 ? f.h : none};
}

// A transmitter keeps its identifier: a configuration block whose
// identifier disagrees with the one accepted before is held back, and taken
// only when the next one agrees with it.  Before any, and after a minute
// without one, it is taken as it comes.  Returns 1 when the block may be
// applied.
int id_sound(RobustSubf& r, const unsigned char* config_block, double now_s) {
    const int id = config_id(config_block);
    if (id < 0) return 1;
    if (r.id < 0 || id == r.id || id == r.held_id || now_s - r.id_s > ID_EXPIRY_S) {
        r.id = id;
        r.id_s = now_s;
        r.held_id = -1;
        return 1;
    }
    r.held_id = id;
    return 0;
}

// A Manchester bit from its two half symbols: positive for "10" (a 1).
inline float manchester(const float* s) { return 0.5f * (s[0] - s[1]); }

// The blocks of the frame that waits for the header behind it go out: into
// the record, the lines they complete printed.  A frame read out of step
// gives none of its blocks.
void settle(RobustSubf& r, SubframeOutput& out) {
    r.pending = 0;
    int ok[3] = {r.block_ok[0], r.block_ok[1], r.block_ok[2]};
    // The header behind a frame read in step ends exactly one frame after
    // its own.  Anywhere else near there, the receiver has slipped symbols
    // within the frame, and the blocks behind the slip were read early or
    // late, which their code does not always show.  A whole bit off, every
    // codeword of a block but its last reads as its neighbour: a counter,
    // a height, a type out of the nibbles beside them.  Half a bit off,
    // each pair straddles two bits, and where the two are alike it reads
    // strong as the other bit: a codeword whose neighbour has the same
    // nibble reads as its complement, which is a codeword too (a counter
    // block of zeros as one of ones, of an ignored type, so that the next
    // line shows the counter before).  Where the slip was is not known, so
    // no block of the frame is taken.
    if (r.next_errors <= HEADER_LENGTH && r.next_gap != FRAME_SPACING) ok[0] = ok[1] = ok[2] = 0;

    // Frames follow each other without a gap; any other distance means
    // that frames were missed in between.
    const int64_t gap = r.pending_end - r.last_frame;
    if (r.last_frame >= 0 && (gap < FRAME_SPACING - 2 || gap > FRAME_SPACING + 2)) r.tainted = 1;
    r.last_frame = r.pending_end;

    out.has_snr = 1;
    out.snr_db = r.pending_snr;
    out.stream_s = r.pending_s;
    if (out.raw_mode == 1) {
        if (ok[0] && ok[1] && ok[2]) handle_blocks(out, r.config_block, r.data_block_1, r.data_block_2);
        return;
    }
    if (ok[0] && !id_sound(r, r.config_block, out.stream_s)) ok[0] = 0;
    if (ok[0]) apply_config(out, r.config_block);
    // With -v a line shows the identifier of a configuration block since
    // the line before: a lost one may have carried it.
    else if (out.verbose) r.tainted = 1;
    const unsigned char* blocks[2] = {r.data_block_1, r.data_block_2};
    for (int k = 0; k < 2; ++k) {
        if (!ok[k + 1]) {
            r.tainted = 1;
            continue;
        }
        const int type = static_cast<int>(bits_to_int(blocks[k] + 4 * (DATA_NIBBLES - 1), 4));
        out.suppress_line = r.tainted;
        // A line the record would print goes past the track first.
        if (type == TYPE_DATE && !r.tainted && out.raw_mode == 0 && out.fix.seen_counter &&
            !track_accept(r.track, line_point(out, blocks[k])))
            out.suppress_line = 1;
        decode_subframe(out, blocks[k]);
        out.suppress_line = 0;
        if (type == TYPE_DATE) r.tainted = 0;
    }
}

// A header has ended with the newest symbol, with this many errors: the
// one behind the waiting frame, if it ends near where that one is due.
void note_header(RobustSubf& r, int errors) {
    if (!r.pending) return;
    const int64_t gap = r.symbols - r.pending_end;
    if (gap >= FRAME_SPACING - SLIP_WINDOW && gap <= FRAME_SPACING + SLIP_WINDOW && errors < r.next_errors) {
        r.next_errors = errors;
        r.next_gap = gap;
    }
}

// Returns 0 when not one block of the frame was sound: no frame at all.
// A sound frame waits for the header behind it (settle).
int process(RobustSubf& r, SubframeOutput& out) {
    float bits[FRAME_BITS];
    for (int i = 0; i < FRAME_BITS; ++i) bits[i] = manchester(r.soft + 2 * i);

    // First with the code, counting the codewords that satisfy it as
    // received; without enough votes for it the check bits are ignored.
    unsigned char config_block[CONFIG_BLOCK_BITS], data_block_1[DATA_BLOCK_BITS], data_block_2[DATA_BLOCK_BITS];
    int valid = 0;
    int cfg = robust_block(bits, CONFIG_COLUMNS, 1, config_block, &valid);
    int b1 = robust_block(bits + CONFIG_BITS, DATA_COLUMNS, 1, data_block_1, &valid);
    int b2 = robust_block(bits + CONFIG_BITS + DATA_BITS, DATA_COLUMNS, 1, data_block_2, &valid);
    if (valid >= VOTES_FOR && r.code_votes < MAX_VOTES) ++r.code_votes;
    if (valid <= VOTES_AGAINST && r.code_votes > -MAX_VOTES) --r.code_votes;
    if (r.code_votes <= 0) {
        cfg = robust_block(bits, CONFIG_COLUMNS, 0, config_block, &valid);
        b1 = robust_block(bits + CONFIG_BITS, DATA_COLUMNS, 0, data_block_1, &valid);
        b2 = robust_block(bits + CONFIG_BITS + DATA_BITS, DATA_COLUMNS, 0, data_block_2, &valid);
    }
    if (b1 == 0 && !block_plausible(data_block_1)) b1 = -1;
    if (b2 == 0 && !block_plausible(data_block_2)) b2 = -1;
    if (cfg != 0 && b1 != 0 && b2 != 0) return 0;

    // A frame decoded before the header behind the last one was due.
    if (r.pending) settle(r, out);
    std::memcpy(r.config_block, config_block, sizeof config_block);
    std::memcpy(r.data_block_1, data_block_1, sizeof data_block_1);
    std::memcpy(r.data_block_2, data_block_2, sizeof data_block_2);
    r.block_ok[0] = cfg == 0;
    r.block_ok[1] = b1 == 0;
    r.block_ok[2] = b2 == 0;
    r.pending = 1;
    r.pending_end = r.header_end;
    r.pending_s = stream_seconds_now(rx_lag(r.rx));
    r.pending_snr = static_cast<float>(snr_db(r.snr));
    r.next_errors = HEADER_LENGTH + 1;
    r.next_gap = 0;
    return 1;
}

// A header has ended with the newest symbol: capture behind it.
void start_frame(RobustSubf& r, int polarity, int errors) {
    r.header_end = r.symbols;
    r.polarity = polarity;
    r.header_errors = errors;
    r.count = 0;
    r.second_start = 0;
    snr_reset(r.snr);
}

void take_symbol(RobustSubf& r, SubframeOutput& out, const RxSymbol& sym) {
    r.recent = r.recent << 1 | static_cast<uint32_t>(sym.bit);
    ++r.symbols;
    const int errors = popcount(r.recent ^ HEADER_WORD);
    const int inverted_errors = popcount(~r.recent ^ HEADER_WORD);
    const int best = errors < inverted_errors ? errors : inverted_errors;
    if (best <= ROBUST_HEADER_ERRORS) note_header(r, best);
    // A header is looked for while hunting and, in case the one just found
    // was a near miss in the symbols before the real one, while the real one
    // can still come.
    // A header two errors better than the frame's own is the real one: data
    // hold such a header next to never.
    if (best <= ROBUST_HEADER_ERRORS && (r.polarity == 0 || (r.count < HEADER_LENGTH && best < r.header_errors) ||
                                         best + SURE_BETTER_HEADER <= r.header_errors)) {
        start_frame(r, errors < inverted_errors ? 1 : -1, best);
        return;
    }
    if (r.polarity == 0) return;
    const float s = r.polarity > 0 ? sym.soft : -sym.soft;
    r.soft[r.count++] = s;
    snr_add(r.snr, s);
    if (best < r.header_errors && r.second_start == 0 && r.count > HEADER_LENGTH && r.count < FRAME_DATA_SYMBOLS) {
        // A header better than the frame's own ends here: the frame may be
        // none, and a frame may begin behind this header.
        r.second_start = r.count;
        r.second_polarity = errors < inverted_errors ? 1 : -1;
        r.second_errors = best;
        r.second_header_end = r.symbols;
    }
    if (r.count == FRAME_DATA_SYMBOLS) {
        const int frame = process(r, out);
        if (r.second_start > 0 && !frame) {
            // The second capture goes on in place of the first.
            const int n = r.count - r.second_start;
            const float sign = r.second_polarity == r.polarity ? 1.0f : -1.0f;
            snr_reset(r.snr);
            for (int i = 0; i < n; ++i) {
                r.soft[i] = sign * r.soft[r.second_start + i];
                snr_add(r.snr, r.soft[i]);
            }
            r.count = n;
            r.polarity = r.second_polarity;
            r.header_errors = r.second_errors;
            r.header_end = r.second_header_end;
            r.second_start = 0;
            return;
        }
        r.second_start = 0;
        r.polarity = 0;
    }
}

void push_symbol(RobustSubf& r, SubframeOutput& out, const RxSymbol& sym) {
    take_symbol(r, out, sym);
    // Every header that could end behind the waiting frame has come.
    if (r.pending && r.symbols - r.pending_end >= FRAME_SPACING + SLIP_WINDOW) settle(r, out);
}

}  // namespace

int robust_block(const float* bits, int columns, int use_code, unsigned char* block, int* valid) {
    int failed = 0;
    for (int i = 0; i < columns; ++i) {
        float b[CODEWORD_BITS];
        unsigned hard = 0;
        for (int r = 0; r < CODEWORD_BITS; ++r) {
            b[r] = bits[r * columns + i];
            if (b[r] > 0) hard |= 1u << r;
        }
        unsigned nibble = (hard & 1) << 3 | (hard >> 1 & 1) << 2 | (hard >> 2 & 1) << 1 | (hard >> 3 & 1);
        if (use_code) {
            // The codeword nearest to the soft bits.
            float best = -1e30f, second = -1e30f;
            unsigned best_nibble = 0;
            for (unsigned d = 0; d < 16; ++d) {
                const unsigned c = codeword(d);
                float corr = 0;
                for (int r = 0; r < CODEWORD_BITS; ++r) corr += (c >> r & 1) ? b[r] : -b[r];
                if (corr > best) {
                    second = best;
                    best = corr;
                    best_nibble = d;
                } else if (corr > second) {
                    second = corr;
                }
            }
            // Hardly nearer than another codeword: three weak bits or more
            // may be wrong, and the code cannot tell which nibble was sent.
            if (best - second < MIN_CODEWORD_MARGIN) failed = 1;
            const unsigned diff = hard ^ codeword(best_nibble);
            const int distance = popcount(diff);
            if (distance == 0) ++*valid;
            // Accepted as received, or with one weak bit corrected.
            if (distance > 1) failed = 1;
            if (distance == 1) {
                const int r = __builtin_ctz(diff);
                if (std::fabs(b[r]) > MAX_CORRECTED_CONFIDENCE) failed = 1;
            }
            nibble = best_nibble;
        } else {
            for (int r = 0; r < DATA_ROWS; ++r)
                if (std::fabs(b[r]) < MIN_BIT_CONFIDENCE) failed = 1;
        }
        for (int r = 0; r < DATA_ROWS; ++r) block[DATA_ROWS * i + r] = static_cast<unsigned char>(nibble >> (3 - r) & 1);
    }
    return failed ? -1 : 0;
}

void robust_init(RobustSubf& r, double samples_per_symbol) {
    std::memset(&r, 0, sizeof r);
    rx_init(r.rx, samples_per_symbol, 1.0);
    r.last_frame = -1;
    r.id = -1;
    r.held_id = -1;
    snr_reset(r.snr);
    track_reset(r.track);
}

void robust_push(RobustSubf& r, SubframeOutput& out, float sample) {
    RxSymbol sym[2];
    const int n = rx_push(r.rx, sample, sym);
    for (int k = 0; k < n; ++k) push_symbol(r, out, sym[k]);
}

void robust_finish(RobustSubf& r, SubframeOutput& out) {
    if (r.pending) settle(r, out);
}
