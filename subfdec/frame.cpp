// subfdec header search, frame capture, Manchester decoding and de-interleaving.
#include "subfdec/frame.h"

#include <cstring>

#include "audio/wav.h"

namespace {

// Length of the header's final run of equal symbols.  Within a run of one
// symbol only its first `HEADER_TAIL_RUN` symbols can complete a header: from
// then on the newest symbols are one symbol more alike than the header's end.
constexpr int trailing_run(const char* p, int n) {
    int k = 1;
    while (k < n && p[n - 1 - k] == p[n - 1]) ++k;
    return k;
}
constexpr int HEADER_TAIL_RUN = trailing_run(HEADER_PATTERN, HEADER_LENGTH);

static_assert((HEADER_LENGTH & (HEADER_LENGTH - 1)) == 0, "the ring index wraps by masking");

inline void ring_push(SubfCapture& cap, char sym) {
    cap.symbol_pos = (cap.symbol_pos - 1) & (HEADER_LENGTH - 1);
    cap.symbol_ring[cap.symbol_pos] = sym;
}

// One symbol without the header test.
inline void store_symbol(SubfCapture& cap, char sym) {
    cap.frame_symbols[cap.frame_pos] = sym;
    if (++cap.frame_pos == FRAME_BUFFER) cap.frame_pos = 0;
    ring_push(cap, sym);
}

inline int header_closes_frame(int frame_pos) { return frame_pos == FRAME_END_POS - 1 || frame_pos == FRAME_END_POS; }

// One symbol with the header test; returns 1 when a frame was processed.
// `behind` symbols of the same run follow this one.
inline int push_symbol(SubfCapture& cap, SubframeOutput& out, char sym, int behind) {
    store_symbol(cap, sym);
    if (count_header_match(cap) != HEADER_LENGTH) return 0;
    int processed = 0;
    if (header_closes_frame(cap.frame_pos)) {
        // The frame's data ended where the symbols behind it began: the
        // header and the rest of this run, and the flip sample.
        const int after = cap.frame_pos - FRAME_DATA_SYMBOLS + behind;
        out.stream_s = stream_seconds_now(1.0 + static_cast<double>(after) * samples_per_bit);
        process_frame(cap, out);
        processed = 1;
    }
    cap.frame_pos = 0;
    return processed;
}

// n >= 32 symbols that cannot complete a header, stored in bulk exactly as
// one by one: the ring ends up full of them.
void fill_symbols(SubfCapture& cap, char sym, long long n) {
    if (n >= FRAME_BUFFER) {
        std::memset(cap.frame_symbols, sym, sizeof cap.frame_symbols);
    } else {
        const int first = static_cast<int>(n < FRAME_BUFFER - cap.frame_pos ? n : FRAME_BUFFER - cap.frame_pos);
        std::memset(cap.frame_symbols + cap.frame_pos, sym, static_cast<size_t>(first));
        std::memset(cap.frame_symbols, sym, static_cast<size_t>(n - first));
    }
    cap.frame_pos = static_cast<int>((cap.frame_pos + n) % FRAME_BUFFER);

    std::memset(cap.symbol_ring, sym, sizeof cap.symbol_ring);
    cap.symbol_pos = static_cast<int>((cap.symbol_pos - n) & (HEADER_LENGTH - 1));
}

}  // namespace

void capture_init(SubfCapture& cap) {
    std::memset(&cap, 0, sizeof cap);
    std::memset(cap.symbol_ring, RING_FILLER, sizeof cap.symbol_ring);
    std::memset(cap.frame_symbols, '0', sizeof cap.frame_symbols);
    std::memset(cap.frame_bits, INVALID_SYMBOL, sizeof cap.frame_bits);
}

int count_header_match(const SubfCapture& cap) {
    int i = 0;
    while (i < HEADER_LENGTH &&
           cap.symbol_ring[(cap.symbol_pos + i) & (HEADER_LENGTH - 1)] == HEADER_PATTERN[HEADER_LENGTH - 1 - i])
        ++i;
    return i;
}

void decode_manchester(SubfCapture& cap) {
    for (int i = 0; i < FRAME_BITS; ++i) {
        const char a = cap.frame_symbols[2 * i], b = cap.frame_symbols[2 * i + 1];
        cap.frame_bits[i] = a == '0' && b == '1' ? '0' : a == '1' && b == '0' ? '1' : INVALID_SYMBOL;
    }
}

void deinterleave(const char* bits, int columns, unsigned char (*codewords)[CODEWORD_BITS]) {
    for (int r = 0; r < CODEWORD_BITS; ++r) {
        for (int i = 0; i < columns; ++i) {
            const char b = bits[r * columns + i];
            if (b == '0' || b == '1') codewords[i][r] = static_cast<unsigned char>(b - '0');
        }
    }
}

void strip_check_bits(const unsigned char (*codewords)[CODEWORD_BITS], int count, unsigned char* block) {
    for (int i = 0; i < count; ++i)
        for (int r = 0; r < DATA_ROWS; ++r) block[DATA_ROWS * i + r] = codewords[i][r];
}

void process_frame(SubfCapture& cap, SubframeOutput& out) {
    constexpr int CONFIG_BITS = CODEWORD_BITS * CONFIG_COLUMNS;   // 56
    constexpr int DATA_BITS = CODEWORD_BITS * DATA_COLUMNS;       // 104
    decode_manchester(cap);
    deinterleave(cap.frame_bits, CONFIG_COLUMNS, cap.config_codewords);
    deinterleave(cap.frame_bits + CONFIG_BITS, DATA_COLUMNS, cap.data_codewords_1);
    deinterleave(cap.frame_bits + CONFIG_BITS + DATA_BITS, DATA_COLUMNS, cap.data_codewords_2);
    strip_check_bits(cap.config_codewords, CONFIG_COLUMNS, cap.config_block);
    strip_check_bits(cap.data_codewords_1, DATA_COLUMNS, cap.data_block_1);
    strip_check_bits(cap.data_codewords_2, DATA_COLUMNS, cap.data_block_2);
    handle_blocks(out, cap.config_block, cap.data_block_1, cap.data_block_2);
}

int push_run(SubfCapture& cap, SubframeOutput& out, int level, int length) {
    if (length <= 0) {
        ring_push(cap, INVALID_SYMBOL);
        return 0;
    }
    const char sym = static_cast<char>('0' + level);
    const int tested = length < HEADER_TAIL_RUN ? length : HEADER_TAIL_RUN;
    int processed = 0;
    for (int k = 0; k < tested; ++k) processed += push_symbol(cap, out, sym, length - 1 - k);
    const int rest = length - tested;
    if (rest >= HEADER_LENGTH) {
        fill_symbols(cap, sym, rest);
    } else {
        for (int k = 0; k < rest; ++k) store_symbol(cap, sym);
    }
    return processed;
}
