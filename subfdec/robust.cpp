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
// A single error is corrected only where the received bit was this weak.
constexpr float MAX_CORRECTED_CONFIDENCE = 0.8f;

constexpr int CONFIG_BITS = CODEWORD_BITS * CONFIG_COLUMNS;   // 56
constexpr int DATA_BITS = CODEWORD_BITS * DATA_COLUMNS;       // 104

// Votes on the check bits: a frame whose codewords mostly satisfy the code
// as received speaks for it, one where few do against it.
constexpr int VOTES_FOR = 20;      // of 33 codewords
constexpr int VOTES_AGAINST = 8;
constexpr int MAX_VOTES = 3;

int popcount(uint32_t v) { return __builtin_popcount(v); }

// A Manchester bit from its two half symbols: positive for "10" (a 1).
inline float manchester(const float* s) { return 0.5f * (s[0] - s[1]); }

void process(RobustSubf& r, SubframeOutput& out) {
    // Frames follow each other without a gap; any other distance means
    // that frames were missed in between.
    const int64_t gap = r.header_end - r.last_frame;
    const int64_t expected = FRAME_DATA_SYMBOLS + HEADER_LENGTH;
    if (r.last_frame >= 0 && (gap < expected - 2 || gap > expected + 2)) r.tainted = 1;
    r.last_frame = r.header_end;

    float bits[FRAME_BITS];
    for (int i = 0; i < FRAME_BITS; ++i) bits[i] = manchester(r.soft + 2 * i);

    // First with the code, counting the codewords that satisfy it as
    // received; without enough votes for it the check bits are ignored.
    int valid = 0;
    int cfg = robust_block(bits, CONFIG_COLUMNS, 1, r.config_block, &valid);
    int b1 = robust_block(bits + CONFIG_BITS, DATA_COLUMNS, 1, r.data_block_1, &valid);
    int b2 = robust_block(bits + CONFIG_BITS + DATA_BITS, DATA_COLUMNS, 1, r.data_block_2, &valid);
    if (valid >= VOTES_FOR && r.code_votes < MAX_VOTES) ++r.code_votes;
    if (valid <= VOTES_AGAINST && r.code_votes > -MAX_VOTES) --r.code_votes;
    if (r.code_votes <= 0) {
        cfg = robust_block(bits, CONFIG_COLUMNS, 0, r.config_block, &valid);
        b1 = robust_block(bits + CONFIG_BITS, DATA_COLUMNS, 0, r.data_block_1, &valid);
        b2 = robust_block(bits + CONFIG_BITS + DATA_BITS, DATA_COLUMNS, 0, r.data_block_2, &valid);
    }

    out.has_snr = 1;
    out.snr_db = static_cast<float>(snr_db(r.snr));
    out.stream_s = stream_seconds_now(rx_lag(r.rx));
    if (out.raw_mode == 1) {
        if (cfg == 0 && b1 == 0 && b2 == 0) handle_blocks(out, r.config_block, r.data_block_1, r.data_block_2);
        return;
    }
    if (cfg == 0) apply_config(out, r.config_block);
    const unsigned char* blocks[2] = {r.data_block_1, r.data_block_2};
    const int ok[2] = {b1 == 0, b2 == 0};
    for (int k = 0; k < 2; ++k) {
        if (!ok[k]) {
            r.tainted = 1;
            continue;
        }
        const int type = static_cast<int>(bits_to_int(blocks[k] + 4 * (DATA_NIBBLES - 1), 4));
        out.suppress_line = r.tainted;
        decode_subframe(out, blocks[k]);
        out.suppress_line = 0;
        if (type == TYPE_DATE) r.tainted = 0;
    }
}

// A header has ended with the newest symbol: capture behind it.
void start_frame(RobustSubf& r, int polarity, int errors) {
    r.header_end = r.symbols;
    r.polarity = polarity;
    r.header_errors = errors;
    r.count = 0;
    snr_reset(r.snr);
}

void push_symbol(RobustSubf& r, SubframeOutput& out, const RxSymbol& sym) {
    r.recent = r.recent << 1 | static_cast<uint32_t>(sym.bit);
    ++r.symbols;
    const int errors = popcount(r.recent ^ HEADER_WORD);
    const int inverted_errors = popcount(~r.recent ^ HEADER_WORD);
    const int best = errors < inverted_errors ? errors : inverted_errors;
    // A header is looked for while hunting and, in case the one just found
    // was a near miss in the symbols before the real one, while the real one
    // can still come.
    if (best <= ROBUST_HEADER_ERRORS && (r.polarity == 0 || (r.count < HEADER_LENGTH && best < r.header_errors))) {
        start_frame(r, errors < inverted_errors ? 1 : -1, best);
        return;
    }
    if (r.polarity == 0) return;
    const float s = r.polarity > 0 ? sym.soft : -sym.soft;
    r.soft[r.count++] = s;
    snr_add(r.snr, s);
    if (r.count == FRAME_DATA_SYMBOLS) {
        process(r, out);
        r.polarity = 0;
    }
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
            float best = -1e30f;
            unsigned best_nibble = 0;
            for (unsigned d = 0; d < 16; ++d) {
                const unsigned c = codeword(d);
                float corr = 0;
                for (int r = 0; r < CODEWORD_BITS; ++r) corr += (c >> r & 1) ? b[r] : -b[r];
                if (corr > best) {
                    best = corr;
                    best_nibble = d;
                }
            }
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
    snr_reset(r.snr);
}

void robust_push(RobustSubf& r, SubframeOutput& out, float sample) {
    RxSymbol sym[2];
    const int n = rx_push(r.rx, sample, sym);
    for (int k = 0; k < n; ++k) push_symbol(r, out, sym[k]);
}
