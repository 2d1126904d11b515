// Half-symbol collection, bit recovery, sync search and frame packing.
#include <cstring>

#include "bpdec/biphase.h"

void burst_init(BurstState& b) { std::memset(&b, 0, sizeof b); }

int recover_bits(BurstState& b, short* cell_starts) {
    const int n = b.halfsym_count;
    char* const h = b.halfsym_buf;
    h[n] = '\0';
    int count = 0;
    const char* grid = n >= 4 ? std::strstr(h, "dduu") : nullptr;
    if (grid) {
        // Two 0-cells stand at the grid: "dd" and "uu" each give a 0, and
        // from then on every cell's start is known.
        int off = static_cast<int>(grid - h);
        while (off < n && count < BIT_BUF_SIZE - 1) {
            const char a = h[off], c = h[off + 1];   // h[n] is the terminator
            char bit;
            int step = 2;
            if (a == c) {
                bit = '0';
            } else if (c != '\0' && h[off - 1] != a) {
                bit = '1';   // change at the cell's start and in its middle
            } else {
                bit = '8';   // mid-cell change without one at the start, or a lone letter
                step = 1;
            }
            if (cell_starts) cell_starts[count] = static_cast<short>(off);
            b.bit_buf[count++] = bit;
            off += step;
        }
    }
    b.bit_buf[count] = '\0';
    b.bit_count = count;
    return count;
}

int find_sync(BurstState& b) {
    for (int pos = b.bit_pos; pos < SYNC_SEARCH_END && pos + SYNC_LENGTH <= b.bit_count; ++pos) {
        if (std::memcmp(b.bit_buf + pos, SYNC_PATTERN, SYNC_LENGTH) == 0) {
            b.bit_pos = pos;
            return 1;
        }
    }
    return 0;
}

void pack_frame(const char* bits, int* frame_bytes) {
    int j = 0;
    for (; j < FRAME_BYTES; ++j) {
        int value = 0;
        int k = 0;
        for (; k < 8; ++k) {
            const char c = bits[8 * j + k];
            if (c == '1') value = 2 * value + 1;
            else if (c == '0' || c == '8') value = 2 * value;
            else break;   // the end of the bit string
        }
        if (k < 8) break;
        frame_bytes[j] = value;
    }
    for (; j < FRAME_BYTES; ++j) frame_bytes[j] = 0;
}

void handle_burst(BurstState& b, FrameFields& f, int raw_mode, int form, FILE* out) {
    recover_bits(b);
    b.bit_pos = 0;
    if (find_sync(b)) {
        pack_frame(b.bit_buf + b.bit_pos + FRAME_START, b.frame_bytes);
        if (raw_mode) print_raw(b.frame_bytes, form, out, f.stream_s);
        else decode_frame(b.frame_bytes, f, form, out);
    }
    b.bit_pos = 0;
    b.halfsym_count = 0;
}
