#include "dualdec/output.h"

#include <cstdint>

#include "dualdec/frame.h"

OutputMode output_mode(int raw_mode, int variant2) {
    if (raw_mode != 0) return OUTPUT_RAW;
    if (variant2) return OUTPUT_VARIANT2;
    return OUTPUT_VARIANT1;
}

void output_init(FrameOutput& out, OutputMode mode, FILE* stream) {
    out.mode = mode;
    out.last_counter = 0;
    out.have_counter = 0;
    out.stream = stream;
}

int field_value(const char* bits, int width) {
    if (width < 0 || width > 32) return -1;
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 1) | static_cast<uint32_t>(bits[i] - '0');
    return static_cast<int>(v);
}

namespace {

// Data bit layout: six blocks of 46 bits, word 1 at bit 0 of a block,
// word 2 at bit 17.
constexpr int BLOCK_BITS = 46;
constexpr int WORD2_OFFSET = 17;

const char* data_bits(const FrameCapture& cap) { return cap.frame_bits + HEADER_BITS; }

unsigned word1(const FrameCapture& cap, int block) {
    return static_cast<unsigned>(field_value(data_bits(cap) + BLOCK_BITS * block, 16));
}

unsigned word2(const FrameCapture& cap, int block) {
    return static_cast<unsigned>(field_value(data_bits(cap) + BLOCK_BITS * block + WORD2_OFFSET, 16));
}

unsigned high_byte(unsigned word) { return word >> 8; }
unsigned low_byte(unsigned word) { return word & 0xFF; }

// A 32-bit two's complement value from a high and a low 16-bit word.
int signed32(unsigned high, unsigned low) {
    return static_cast<int>(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | low));
}

int latitude(const FrameCapture& cap) { return signed32(word2(cap, 0), word1(cap, 1)); }
int longitude(const FrameCapture& cap) { return signed32(word2(cap, 1), word1(cap, 2)); }

// Degrees and minutes (ddd.mmmmmm as value / 10^6) to degrees.
double degrees_from_minutes(int value) {
    const double v = value / 1000000.0;
    const int g = static_cast<int>(v);
    return g + (v - g) * 100 / 60;
}

void print_time(FILE* f, unsigned hour, unsigned minute, unsigned millis) {
    std::fputs("  ", f);
    std::fprintf(f, "%02d:%02d:%06.3f ", static_cast<int>(hour), static_cast<int>(minute), millis / 1000.0);
    std::fputs("  ", f);
}

// Counter frame of either reading.  The time goes with odd counters in
// variant 1 and with even ones in variant 2, with its bytes read the other
// way round.
void print_counter_frame(const FrameCapture& cap, FrameOutput& out) {
    FILE* f = out.stream;
    const int counter = static_cast<int>(word1(cap, 0));
    out.last_counter = counter;
    out.have_counter = 1;
    const int even = counter % 2 == 0;
    if (even) std::fputc('\n', f);
    std::fprintf(f, "[%d] ", counter);
    const unsigned time_word = word1(cap, 5), hm = word2(cap, 5);
    if (out.mode == OUTPUT_VARIANT1 && !even)
        print_time(f, high_byte(hm), low_byte(hm), low_byte(time_word) * 256 + high_byte(time_word));
    else if (out.mode == OUTPUT_VARIANT2 && even)
        print_time(f, high_byte(hm), low_byte(hm), time_word);
}

void print_position_variant1(const FrameCapture& cap, FILE* f) {
    const int height = signed32(word2(cap, 2), word1(cap, 3));
    std::fputs("  ", f);
    std::fprintf(f, "%.6f  %.6f  %.2f", latitude(cap) / 10000000.0, longitude(cap) / 10000000.0, height / 100.0);
    std::fputs("  ", f);
    std::fputs("  ", f);
    const unsigned year_word = word1(cap, 5), md = word2(cap, 5);
    std::fprintf(f, "%4d-%02d-%02d ", static_cast<int>(1792 + low_byte(year_word)), static_cast<int>(high_byte(md)),
                 static_cast<int>(low_byte(md)));
    std::fputs("  ", f);
}

void print_position_variant2(const FrameCapture& cap, FILE* f) {
    const unsigned n = word1(cap, 0);
    std::fprintf(f, "%05u (?%02d-%02d-%02d) ", n, static_cast<int>(n / 1000), static_cast<int>((n / 10) % 100),
                 static_cast<int>((n % 10) + 10));
    std::fputs("  ", f);
    const int height = static_cast<int>((word2(cap, 2) << 8) | high_byte(word1(cap, 3)));
    std::fprintf(f, "%.6f  %.6f  %.2f", degrees_from_minutes(latitude(cap)), degrees_from_minutes(longitude(cap)),
                 height / 100.0);
    std::fputs("  ", f);
}

void print_raw(const FrameCapture& cap, FILE* f) {
    std::fprintf(f, "%06X ", static_cast<unsigned>(field_value(cap.frame_bits, HEADER_BITS)));
    std::fputs("  ", f);
    for (int block = 0; block < 6; ++block) std::fprintf(f, "%04X %04X ", word1(cap, block), word2(cap, block));
    std::fputc('\n', f);
}

}  // namespace

void print_frame(const FrameCapture& cap, FrameOutput& out) {
    if (out.mode == OUTPUT_RAW) {
        print_raw(cap, out.stream);
        return;
    }
    if (cap.frame_state & 1) {
        print_counter_frame(cap, out);
        return;
    }
    // A position frame goes with an even counter; before any counter frame
    // its parity is unknown and it is left out.
    if (!out.have_counter || out.last_counter % 2 != 0) return;
    if (out.mode == OUTPUT_VARIANT1) print_position_variant1(cap, out.stream);
    else print_position_variant2(cap, out.stream);
}
