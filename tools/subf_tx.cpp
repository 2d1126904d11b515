// Frame encoder and txgen subcommand of the subf format.
#include "tools/subf_tx.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tx {

// Builds telemetry frames and renders them as audio, from command line to output file. Per frame,
// subf_telemetry_at works out the values, subf_subframe packs them into blocks of nibbles, and
// subf_frame_bits protects and interleaves the nibbles before Manchester coding puts them behind
// the header. The header consists of the same 01 and 10 pairs as the data, so data can spell it by
// chance; subf_command therefore counts headers before it writes the recording.
const char* const SUBF_HEADER = "01100101011001101010010110101010";

namespace {

constexpr int CODEWORD_BITS = 8;

// Negative values become two's complement: -1.5 degrees at 10^7 is -15000000, or 0xFF1B1E40.
uint32_t scaled(double value, double scale) {
    return static_cast<uint32_t>(static_cast<int32_t>(std::lround(value * scale)));
}

// Keeps the low 16 bits, so a vertical speed of -5.1 at 100 is -510, or 0xFE02, while a direction
// up to 360 degrees, 36000, needs the unsigned range.
uint16_t scaled16(double value, double scale) {
    return static_cast<uint16_t>(static_cast<uint32_t>(std::lround(value * scale)) & 0xFFFF);
}

// Bit r (0..7) of the codeword of a nibble.
int codeword_bit(uint8_t nibble, int r) {
    // The nibble itself comes first, most significant bit first, then its four check bits in the
    // same order.
    if (r < 4) return (nibble >> (3 - r)) & 1;
    return (subf_check_bits(nibble) >> (7 - r)) & 1;
}

}  // namespace

SubfBlock subf_block(int type, uint32_t payload32, uint16_t payload16) {
    SubfBlock b;
    // Nibbles run from the most significant end: 0 to 7 hold the 32-bit payload, 8 to 11 the
    // 16-bit one, and the type follows last in nibble 12.
    for (int i = 0; i < 8; ++i) b.nibble[i] = static_cast<uint8_t>((payload32 >> (28 - 4 * i)) & 15);
    for (int i = 0; i < 4; ++i) b.nibble[8 + i] = static_cast<uint8_t>((payload16 >> (12 - 4 * i)) & 15);
    b.nibble[12] = static_cast<uint8_t>(type & 15);
    return b;
}

SubfBlock subf_counter(int counter) { return subf_block(0, static_cast<uint32_t>(counter) & 0xFF, 0); }

SubfBlock subf_seconds(double seconds) { return subf_block(1, 0, scaled16(seconds, 1000.0)); }

SubfBlock subf_latitude(double degrees, double horizontal_speed) {
    return subf_block(2, scaled(degrees, 1e7), scaled16(horizontal_speed, 100.0));
}

SubfBlock subf_longitude(double degrees, double direction) {
    return subf_block(3, scaled(degrees, 1e7), scaled16(direction, 100.0));
}

SubfBlock subf_height(double metres, double speed) {
    return subf_block(4, scaled(metres, 100.0), scaled16(speed, 100.0));
}

SubfBlock subf_date(int year, int month, int day, int hour, int minute) {
    // Packs 12 bits of year, 4 of month, 5 of day, 5 of hour and 6 of minute, 32 in all.
    // 2024-05-17 12:34 gives 0x7E858B22. Seconds have no room here and travel in the type 1 block.
    const uint32_t v = (static_cast<uint32_t>(year) & 0xFFF) << 20 | (static_cast<uint32_t>(month) & 15) << 16 |
                       (static_cast<uint32_t>(day) & 31) << 11 | (static_cast<uint32_t>(hour) & 31) << 6 |
                       (static_cast<uint32_t>(minute) & 63);
    return subf_block(8, v, 0);
}

// Seven nibbles: the selector, then the low 24 bits of value, most significant nibble first.
void subf_set_config(SubfFrame& frame, int selector, uint32_t value) {
    frame.config[0] = static_cast<uint8_t>(selector & 15);
    for (int i = 0; i < 6; ++i) frame.config[1 + i] = static_cast<uint8_t>((value >> (20 - 4 * i)) & 15);
}

uint8_t subf_check_bits(uint8_t nibble) {
    const int d0 = (nibble >> 3) & 1, d1 = (nibble >> 2) & 1, d2 = (nibble >> 1) & 1, d3 = nibble & 1;
    // An extended Hamming code: each of p0 to p2 covers three data bits, and p3 makes the parity
    // of all eight bits even. Any two codewords differ in at least four bits, so one wrong bit can
    // be corrected and two can be detected. Nibble 1 gives check bits 1110.
    const int p0 = d0 ^ d1 ^ d3, p1 = d0 ^ d2 ^ d3, p2 = d1 ^ d2 ^ d3;
    const int p3 = d0 ^ d1 ^ d2 ^ d3 ^ p0 ^ p1 ^ p2;
    return static_cast<uint8_t>(p0 << 3 | p1 << 2 | p2 << 1 | p3);
}

std::string subf_interleave(const uint8_t* nibbles, int n) {
    std::string bits;
    bits.reserve(static_cast<size_t>(CODEWORD_BITS * n));
    // Sends bit 0 of every codeword, then bit 1 of every codeword, and so on. A burst of up to n
    // wrong bits thus touches each codeword at most once, which the code can correct. Nibbles 1
    // and 8 become 01 00 00 10 11 11 10 01.
    for (int r = 0; r < CODEWORD_BITS; ++r)
        for (int i = 0; i < n; ++i) bits += codeword_bit(nibbles[i], r) ? '1' : '0';
    return bits;
}

std::string subf_frame_bits(const SubfFrame& frame) {
    // The three parts are interleaved separately, so each can be decoded without the others, and a
    // burst is spread only within its own part.
    return subf_interleave(frame.config, SUBF_CONFIG_NIBBLES) +
           subf_interleave(frame.block1.nibble, SUBF_DATA_NIBBLES) +
           subf_interleave(frame.block2.nibble, SUBF_DATA_NIBBLES);
}

std::string subf_manchester(const std::string& bits) {
    std::string out;
    out.reserve(bits.size() * 2);
    // Each bit has a change in its middle, so no run in the data is longer than two symbols.
    for (char b : bits) out += b == '1' ? "10" : "01";
    return out;
}

std::string subf_frame_symbols(const SubfFrame& frame) {
    return SUBF_HEADER + subf_manchester(subf_frame_bits(frame));
}

std::string subf_transmission(const std::vector<SubfFrame>& frames) {
    std::string s;
    for (int i = 0; i < 8; ++i) s += "10";   // lead-in
    for (const auto& f : frames) s += subf_frame_symbols(f);
    // A closing header follows the last frame, so a transmission of n frames holds n + 1 headers
    // even when n is 0.
    s += SUBF_HEADER;
    s += "1010";   // ends the header's last run
    return s;
}

int subf_header_count(const std::string& symbols) {
    int n = 0;
    // Resumes one symbol after each hit, so overlapping headers and headers that start in the
    // middle of a pair are counted too.
    for (size_t p = symbols.find(SUBF_HEADER); p != std::string::npos; p = symbols.find(SUBF_HEADER, p + 1)) ++n;
    return n;
}

SubfTelemetry subf_telemetry_at(const SubfSequence& seq, int k) {
    SubfTelemetry t = seq.start;
    t.counter = (seq.start.counter + k) & 0xFF;
    const long long start_ms =
        std::llround(((seq.start.hour * 60.0 + seq.start.minute) * 60.0 + seq.start.seconds) * 1000.0);
    // Each frame's time is worked out from the start rather than from the frame before, so
    // rounding to milliseconds does not add up. One second after 23:59:59.5 is 86400500 ms, which
    // wraps to 0:00:00.5.
    const long long ms = (start_ms + std::llround(k * seq.time_step * 1000.0)) % 86400000LL;
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.seconds = static_cast<double>(ms % 60000) / 1000.0;
    t.height = seq.start.height + k * seq.climb;
    return t;
}

SubfBlock subf_subframe(int type, const SubfTelemetry& t) {
    switch (type) {
    case 0: return subf_counter(t.counter);
    case 1: return subf_seconds(t.seconds);
    case 2: return subf_latitude(t.latitude, t.horizontal_speed);
    case 3: return subf_longitude(t.longitude, t.direction);
    case 4: return subf_height(t.height, t.vertical_speed);
    case 8: return subf_date(t.year, t.month, t.day, t.hour, t.minute);
    // The sequence also reaches types 5 to 7, which end up here: a fixed filler with the counter
    // in the low byte, so successive frames differ.
    default: return subf_block(type, 0x5A5A5A00u | static_cast<uint32_t>(t.counter & 0xFF), 0xC3C3);
    }
}

std::vector<SubfFrame> subf_sequence_frames(const SubfSequence& seq) {
    std::vector<SubfFrame> frames;
    for (int k = 0; k < seq.frames; ++k) {
        const SubfTelemetry t = subf_telemetry_at(seq, k);
        SubfFrame f;
        // Every fourth frame, from the first, carries the identifier under selector 6; the others,
        // and all frames when the id is negative, carry the frame index under selector 1.
        if (k % 4 == 0 && t.id >= 0)
            subf_set_config(f, 6, static_cast<uint32_t>(t.id));
        else
            subf_set_config(f, 1, static_cast<uint32_t>(k) & 0xFFFFFF);
        // Two types per frame out of nine repeat after nine frames, with each type sent twice.
        // Frame 4 carries types 8 and 0, frame 8 types 7 and 8, so dates fall in those two frames
        // of each cycle.
        f.block1 = subf_subframe((2 * k) % 9, t);
        f.block2 = subf_subframe((2 * k + 1) % 9, t);
        frames.push_back(f);
    }
    return frames;
}

std::vector<int> subf_levels(const std::string& symbols, bool inverted) {
    // The positive side is '1' here, the reverse of the dual format.
    return levels_from_string(symbols, '1', inverted);
}

std::vector<uint8_t> subf_recording(const std::string& symbols, bool inverted, const WavOptions& wav,
                                    LevelOptions levels) {
    levels.symbol_rate = SUBF_SYMBOL_RATE;
    WavOptions w = wav;
    // Alternating symbols repeat every two, so half the symbol rate is the highest modulating
    // frequency. A value that is already set is kept.
    if (w.channel.modulation_hz <= 0) w.channel.modulation_hz = SUBF_SYMBOL_RATE / 2;
    return encode_wav(w, render_levels(subf_levels(symbols, inverted), wav.sample_rate, levels));
}

static int subf_usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: txgen subf [options] [WAV options] [-o FILE]\n"
                 "  Frame k carries the subframe types 2k and 2k+1 (mod 9); a date\n"
                 "  subframe (type 8) makes the decoder print a line.\n"
                 "  options:\n"
                 "    --frames N         number of frames (18)\n"
                 "    --counter N        counter of the first frame (1)\n"
                 "    --date Y-M-D       date (2024-05-17)\n"
                 "    --time H:M:S       time of the first frame (12:34:56)\n"
                 "    --lat X --lon X    position in degrees (48.1234567, 11.5678901)\n"
                 "    --height M         height in metres (1234.56)\n"
                 "    --climb M          metres per frame (1)\n"
                 "    --dir D            direction in degrees (271.5)\n"
                 "    --hv V --vv V      horizontal and vertical speed in m/s (7.25, 5.1)\n"
                 "    --id N             24-bit identifier, hexadecimal; -1 for none (12AB34)\n"
                 "    --invert           inverted polarity\n"
                 "    --smooth           smooth edges (crossings between samples)\n"
                 "    --rate-error E     relative symbol clock error\n"
                 "%s",
                 wav_options_help());
    return usage_status(to);
}

int subf_command(int argc, char** argv) {
    WavOptions wav;
    LevelOptions lv;
    SubfSequence seq;
    bool inverted = false;
    std::string out = "-";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") return subf_usage(stdout);
        if (parse_wav_option(argc, argv, i, wav) || parse_level_option(argc, argv, i, lv)) continue;
        // Options without a value are matched before has_value is tested, so they may stand last
        // on the command line.
        if (a == "--invert") inverted = true;
        else if (!has_value) return bad_option("subf", a, true);
        else if (a == "--frames") seq.frames = int_arg(a, argv[++i]);
        else if (a == "--counter") seq.start.counter = int_arg(a, argv[++i]);
        else if (a == "--lat") seq.start.latitude = real_arg(a, argv[++i]);
        else if (a == "--lon") seq.start.longitude = real_arg(a, argv[++i]);
        else if (a == "--height") seq.start.height = real_arg(a, argv[++i]);
        else if (a == "--climb") seq.climb = real_arg(a, argv[++i]);
        else if (a == "--dir") seq.start.direction = real_arg(a, argv[++i]);
        else if (a == "--hv") seq.start.horizontal_speed = real_arg(a, argv[++i]);
        else if (a == "--vv") seq.start.vertical_speed = real_arg(a, argv[++i]);
        else if (a == "--id") seq.start.id = static_cast<int>(integer_arg(a, argv[++i], 16));
        else if (a == "-o") out = argv[++i];
        else if (a == "--time") {
            ++i;
            if (std::sscanf(argv[i], "%d:%d:%lf", &seq.start.hour, &seq.start.minute, &seq.start.seconds) != 3)
                return bad_value(a, argv[i], "H:M:S");
        } else if (a == "--date") {
            ++i;
            if (std::sscanf(argv[i], "%d-%d-%d", &seq.start.year, &seq.start.month, &seq.start.day) != 3)
                return bad_value(a, argv[i], "Y-M-D");
        } else {
            return bad_option("subf", a, false);
        }
    }
    // Zero frames are allowed and give just the lead-in, the closing header and its tail.
    if (seq.frames < 0) {
        std::fprintf(stderr, "txgen subf: --frames cannot be negative\n");
        return 2;
    }
    const std::string symbols = subf_transmission(subf_sequence_frames(seq));
    // One header per frame plus the closing one are expected; more means that coded data match the
    // header somewhere. This only warns, and the recording is still written.
    if (subf_header_count(symbols) != seq.frames + 1)
        std::fprintf(stderr, "txgen subf: warning: the data spell a header; frames will be lost\n");
    return write_file(out, subf_recording(symbols, inverted, wav, lv)) ? 0 : 1;
}

}  // namespace tx
