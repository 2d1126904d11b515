// dualdec header search, frame capture and pair decoding.
#include "dualdec/frame.h"

#include <cstring>

#include "audio/wav.h"

const char HEADER_A[HEADER_LENGTH + 1] = "101010101011010100101011001101001100101011001101";
const char HEADER_B[HEADER_LENGTH + 1] = "110011001101001101001101010100101010110010101010";
const char HEADER_A_BITS[HEADER_BITS + 1] = "000001001001110111001110";
const char HEADER_B_BITS[HEADER_BITS + 1] = "111110110110001000110000";

void capture_init(DualCapture& cap) {
    std::memset(cap.symbol_ring, RING_FILLER, sizeof cap.symbol_ring);
    cap.symbol_pos = 0;
    cap.frame_state = SEARCHING;
    std::memset(cap.frame_symbols, 0, sizeof cap.frame_symbols);
    cap.frame_pos = 0;
    std::memset(cap.frame_bits, 0, sizeof cap.frame_bits);
    cap.headers_found = 0;
}

int count_header_match(const DualCapture& cap, const char* pattern, int inverted) {
    int j = 0;
    int i = cap.symbol_pos;
    while (j < HEADER_LENGTH) {
        if (i < 0) i = HEADER_LENGTH - 1;
        const char want = inverted ? invert_symbol(pattern[HEADER_LENGTH - 1 - j]) : pattern[HEADER_LENGTH - 1 - j];
        if (cap.symbol_ring[i] != want) break;
        --i;
        ++j;
    }
    return j;
}

void decode_pairs(DualCapture& cap) {
    for (int k = 0; k < FRAME_SYMBOLS / 2; ++k)
        cap.frame_bits[HEADER_BITS + k] = cap.frame_symbols[2 * k] == cap.frame_symbols[2 * k + 1] ? '1' : '0';
    cap.frame_bits[FRAME_BITS] = '\0';
}

// The symbol enters the ring, and nothing else happens.
static inline void ring_push(DualCapture& cap, char sym) {
    cap.symbol_pos = cap.symbol_pos == HEADER_LENGTH - 1 ? 0 : cap.symbol_pos + 1;
    cap.symbol_ring[cap.symbol_pos] = sym;
}

// n copies of one symbol enter the ring.
static void ring_fill(DualCapture& cap, char sym, int n) {
    if (n < HEADER_LENGTH) {
        for (int k = 0; k < n; ++k) ring_push(cap, sym);
        return;
    }
    std::memset(cap.symbol_ring, sym, sizeof cap.symbol_ring);
    cap.symbol_pos = static_cast<int>((cap.symbol_pos + static_cast<long long>(n)) % HEADER_LENGTH);
}

// The four header tests in their order; a later match overrides an earlier one.
static void search_headers(DualCapture& cap) {
    int state = SEARCHING;
    if (count_header_match(cap, HEADER_A, 0) == HEADER_LENGTH) state = FOUND_A;
    if (count_header_match(cap, HEADER_A, 1) == HEADER_LENGTH) state = FOUND_A_INVERTED;
    if (count_header_match(cap, HEADER_B, 0) == HEADER_LENGTH) state = FOUND_B;
    if (count_header_match(cap, HEADER_B, 1) == HEADER_LENGTH) state = FOUND_B_INVERTED;
    if (state == SEARCHING) return;
    cap.frame_state = state;
    cap.frame_pos = 0;
    ++cap.headers_found;
    std::memcpy(cap.frame_bits, (state & 1) ? HEADER_A_BITS : HEADER_B_BITS, HEADER_BITS);
}

int push_run(DualCapture& cap, FrameOutput& out, int level, int length) {
    const char sym = static_cast<char>('0' + level);
    int frames = 0;
    int searched = 0;   // symbols of this run that went through the search
    while (length > 0) {
        if (cap.frame_state != SEARCHING) {
            // Capturing: the run's symbols are stored in bulk, up to the
            // frame's end.
            int n = FRAME_SYMBOLS - cap.frame_pos;
            if (n > length) n = length;
            std::memset(cap.frame_symbols + cap.frame_pos, sym, static_cast<size_t>(n));
            ring_fill(cap, sym, n);
            cap.frame_pos += n;
            length -= n;
            if (cap.frame_pos == FRAME_SYMBOLS) {
                cap.frame_symbols[FRAME_SYMBOLS] = '\0';
                decode_pairs(cap);
                // The frame ended `length` symbols before the run did, and
                // the run one sample before the input's position.
                out.frame_end_s = stream_seconds_now(1.0 + static_cast<double>(length) * samples_per_bit);
                print_frame(cap, out);
                ++frames;
                cap.frame_pos = 0;
                cap.frame_state = SEARCHING;
                searched = 0;
            }
            continue;
        }
        if (searched == HEADER_LENGTH) {
            // The ring now holds 48 copies of one symbol, which no header
            // is: the rest of the run only turns the ring.
            ring_fill(cap, sym, length);
            break;
        }
        ring_push(cap, sym);
        --length;
        ++searched;
        search_headers(cap);
    }
    return frames;
}
