// Frame encoder and txgen subcommand of the dual format.
#include "tools/dual_tx.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tx {

// Turns clock, position and height values into the audio of a chain of 600-symbol frames, driven
// by a command line. dual_command fills a DualSequence, dual_sequence_symbols steps time and
// height from frame to frame, and the word builders lay the values out for the chosen reading. The
// words become data bits, then symbols, then levels, and sample rate and radio link come in only
// when the recording is made. Within a frame the pair code depends on the symbol before it, so
// header and data must be built in that order.
const char* const DUAL_HEADER_A = "101010101011010100101011001101001100101011001101";
const char* const DUAL_HEADER_B = "110011001101001101001101010100101010110010101010";

namespace {

constexpr int BLOCKS = 6;
constexpr int BLOCK_BITS = 46;
// With 46-bit blocks, bits 0 to 15 hold word1, bit 16 is a gap, bits 17 to 32 hold word2 and bits
// 33 to 45 stay unused.
constexpr int WORD2_OFFSET = 17;
constexpr double SYMBOL_RATE = 2400.0;

// Overwrites sixteen characters in place, so bits must already reach position at + 15.
void put_word(std::string& bits, int at, uint16_t w) {
    for (int i = 0; i < 16; ++i) bits[static_cast<size_t>(at + i)] = (w >> (15 - i)) & 1 ? '1' : '0';
}

// Going through unsigned keeps the two's complement pattern of negative values: -1 gives 0xFFFF in
// both halves.
uint16_t high_half(int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16); }
uint16_t low_half(int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF); }

// Degrees as degrees and minutes: ddd.mmmmmm times 10^6, the sign on both.
int32_t degrees_minutes(double degrees) {
    // Works on the magnitude, so floor splits off whole degrees in the south and west too. 48.1234
    // leaves 0.1234 degrees, or 7.404 minutes, which gives 48000000 + 74040 = 48074040; the sign
    // returns at the end.
    const double a = std::fabs(degrees);
    const double g = std::floor(a);
    const long v = static_cast<long>(g) * 1000000L + std::lround((a - g) * 60.0 * 10000.0);
    return static_cast<int32_t>(degrees < 0 ? -v : v);
}

// Each 32-bit value straddles two blocks: the high half is word2 of one block, the low half word1
// of the next. Both readings share this placement and differ only in how the number is scaled.
void put_position(DualWords& w, int32_t lat, int32_t lon) {
    w.word2[0] = high_half(lat);
    w.word1[1] = low_half(lat);
    w.word2[1] = high_half(lon);
    w.word1[2] = low_half(lon);
}

}  // namespace

std::string dual_data_bits(const DualWords& frame) {
    std::string bits(BLOCKS * BLOCK_BITS, '0');
    for (int k = 0; k < BLOCKS; ++k) {
        put_word(bits, BLOCK_BITS * k, frame.word1[k]);
        put_word(bits, BLOCK_BITS * k + WORD2_OFFSET, frame.word2[k]);
    }
    return bits;
}

std::string dual_pair_code(const std::string& bits, char previous) {
    std::string out;
    out.reserve(bits.size() * 2);
    for (char b : bits) {
        // Starting on the opposite symbol forces a change at every pair boundary; the bit only
        // decides whether there is another change inside the pair. After a '1', the bits 10 become
        // 00 and then 10.
        const char first = previous == '0' ? '1' : '0';
        const char second = b == '1' ? first : (first == '0' ? '1' : '0');
        out += first;
        out += second;
        previous = second;
    }
    return out;
}

std::string dual_frame_symbols(const DualWords& frame) {
    const std::string header = frame.header_b ? DUAL_HEADER_B : DUAL_HEADER_A;
    // The header's last symbol seeds the pair code: header A ends in 1, so its data begin with 0,
    // while header B ends in 0 and its data begin with 1.
    return header + dual_pair_code(dual_data_bits(frame), header.back());
}

DualWords dual_time_words(const DualTime& t, int reading) {
    DualWords w;
    w.header_b = false;
    w.word1[0] = static_cast<uint16_t>(t.counter);
    // Seconds below 60 fit in 16 bits: 56.5 gives 56500, or 0xDCB4, which reading 1 stores as
    // 0xB4DC.
    const unsigned ms = static_cast<unsigned>(std::lround(t.seconds * 1000.0)) & 0xFFFF;
    // Reading 1 sends the milliseconds low byte first, reading 2 high byte first.
    w.word1[5] = static_cast<uint16_t>(reading == 2 ? ms : ((ms & 0xFF) << 8) | (ms >> 8));
    // Hour in the high byte, minute in the low one: 12:34 is 0x0C22.
    w.word2[5] = static_cast<uint16_t>(((t.hour & 0xFF) << 8) | (t.minute & 0xFF));
    return w;
}

DualWords dual_position_words(const DualPosition& p, int reading) {
    DualWords w;
    w.header_b = true;
    const long cm = std::lround(p.height * 100.0);
    if (reading == 2) {
        put_position(w, degrees_minutes(p.latitude), degrees_minutes(p.longitude));
        // Reading 2 has 24 bits for the height, left-aligned over two words: 512.34 m is 0x00C822
        // cm, stored as 0x00C8 and 0x2200.
        const uint32_t h = static_cast<uint32_t>(cm) & 0xFFFFFF;
        w.word2[2] = static_cast<uint16_t>(h >> 8);
        w.word1[3] = static_cast<uint16_t>((h & 0xFF) << 8);
        w.word1[0] = static_cast<uint16_t>(p.day_number);
    } else {
        // At 10^7 steps per degree, 180 degrees is 1800000000, which still fits a signed 32-bit
        // value.
        put_position(w, static_cast<int32_t>(std::lround(p.latitude * 1e7)),
                     static_cast<int32_t>(std::lround(p.longitude * 1e7)));
        w.word2[2] = high_half(static_cast<int32_t>(cm));
        w.word1[3] = low_half(static_cast<int32_t>(cm));
        // One byte counts years from 1792, so 2024 is stored as 232 and 2047 is the last year that
        // fits.
        w.word1[5] = static_cast<uint16_t>((p.year - 1792) & 0xFF);
        w.word2[5] = static_cast<uint16_t>(((p.month & 0xFF) << 8) | (p.day & 0xFF));
    }
    return w;
}

std::string dual_sequence_symbols(const DualSequence& seq) {
    std::string s;
    for (int i = 0; i < 24; ++i) s += "01";   // lead-in
    DualTime t = seq.time;
    DualPosition p = seq.position;
    // The running time is kept in whole milliseconds, so hour, minute and second are always split
    // from one number and carry into each other.
    long ms = std::lround(((t.hour * 60.0 + t.minute) * 60.0 + t.seconds) * 1000.0);
    for (int f = 0; f < seq.frames; ++f) {
        // Comparing with the flag swaps even and odd: frame 0 is a counter frame when
        // position_first is false and a position frame when it is true.
        const bool position = (f % 2 == 0) == seq.position_first;
        if (position) {
            s += dual_frame_symbols(dual_position_words(p, seq.reading));
            // Raised after encoding, so the first position frame still carries the starting
            // height.
            p.height += seq.climb;
        } else {
            // Wraps the clock at midnight while ms itself keeps growing.
            const long day_ms = ms % 86400000L;
            t.hour = static_cast<int>(day_ms / 3600000L);
            t.minute = static_cast<int>(day_ms / 60000L % 60);
            t.seconds = static_cast<double>(day_ms % 60000L) / 1000.0;
            s += dual_frame_symbols(dual_time_words(t, seq.reading));
            ++t.counter;
            ms += std::lround(seq.time_step * 1000.0);
        }
    }
    // Each pair begins with the opposite of the last symbol, which closes the last data run and
    // continues as a plain alternation.
    for (int i = 0; i < 8; ++i) s += s.back() == '0' ? "10" : "01";   // lead-out
    return s;
}

std::vector<int> dual_levels(const std::string& symbols, bool inverted) {
    return levels_from_string(symbols, '0', inverted);   // '0' is a positive half-wave
}

std::vector<uint8_t> dual_recording(const std::string& symbols, bool inverted, const WavOptions& wav,
                                    LevelOptions levels) {
    levels.symbol_rate = SYMBOL_RATE;
    WavOptions w = wav;
    // The fastest pattern, alternating symbols, has a period of two symbols, hence 1200 Hz at 2400
    // symbols per second. A value that is already set is kept.
    if (w.channel.modulation_hz <= 0) w.channel.modulation_hz = SYMBOL_RATE / 2;
    return encode_wav(w, render_levels(dual_levels(symbols, inverted), wav.sample_rate, levels));
}

static int dual_usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: txgen dual [options] [WAV options] [-o FILE]\n"
                 "  Frames alternate between counter frames (header A: counter, time)\n"
                 "  and position frames (header B: position, height, date).\n"
                 "  options:\n"
                 "    --reading N        1 or 2: encode for dualdec -1 or -2 (1)\n"
                 "    --frames N         number of frames (12)\n"
                 "    --position-first   begin with a position frame\n"
                 "    --counter N        counter of the first counter frame (2)\n"
                 "    --time H:M:S       time of the first counter frame (12:34:56.5)\n"
                 "    --time-step S      seconds per counter frame (1)\n"
                 "    --lat X --lon X    position in degrees (48.1234, 11.5678)\n"
                 "    --height M         height in metres (512.34)\n"
                 "    --climb M          metres per position frame (0)\n"
                 "    --date Y-M-D       date of reading 1 (2024-05-17)\n"
                 "    --day-number N     day number of reading 2 (20517)\n"
                 "    --invert           inverted polarity\n"
                 "    --smooth           smooth edges (crossings between samples)\n"
                 "    --rate-error E     relative symbol clock error\n"
                 "%s",
                 wav_options_help());
    return usage_status(to);
}

int dual_command(int argc, char** argv) {
    WavOptions wav;
    LevelOptions lv;
    DualSequence seq;
    bool inverted = false;
    std::string out = "-";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") return dual_usage(stdout);
        // The shared parsers go first and move i past any value they take, so the names below are
        // tried only when both decline.
        if (parse_wav_option(argc, argv, i, wav) || parse_level_option(argc, argv, i, lv)) continue;
        if (a == "--position-first") seq.position_first = true;
        else if (a == "--invert") inverted = true;
        else if (!has_value) return bad_option("dual", a, true);
        else if (a == "--reading") seq.reading = int_arg(a, argv[++i]);
        else if (a == "--frames") seq.frames = int_arg(a, argv[++i]);
        else if (a == "--counter") seq.time.counter = int_arg(a, argv[++i]);
        else if (a == "--time-step") seq.time_step = real_arg(a, argv[++i]);
        else if (a == "--lat") seq.position.latitude = real_arg(a, argv[++i]);
        else if (a == "--lon") seq.position.longitude = real_arg(a, argv[++i]);
        else if (a == "--height") seq.position.height = real_arg(a, argv[++i]);
        else if (a == "--climb") seq.climb = real_arg(a, argv[++i]);
        else if (a == "--day-number") seq.position.day_number = static_cast<unsigned>(integer_arg(a, argv[++i]));
        else if (a == "-o") out = argv[++i];
        else if (a == "--time") {
            ++i;
            // All three fields must convert; two numbers alone are rejected.
            if (std::sscanf(argv[i], "%d:%d:%lf", &seq.time.hour, &seq.time.minute, &seq.time.seconds) != 3)
                return bad_value(a, argv[i], "H:M:S");
        } else if (a == "--date") {
            ++i;
            if (std::sscanf(argv[i], "%d-%d-%d", &seq.position.year, &seq.position.month, &seq.position.day) != 3)
                return bad_value(a, argv[i], "Y-M-D");
        } else {
            return bad_option("dual", a, false);
        }
    }
    // The word builders treat anything but 2 as reading 1, so other numbers have to be stopped
    // here.
    if (seq.reading != 1 && seq.reading != 2) {
        std::fprintf(stderr, "txgen dual: --reading is 1 or 2, not %d\n", seq.reading);
        return 2;
    }
    return write_file(out, dual_recording(dual_sequence_symbols(seq), inverted, wav, lv)) ? 0 : 1;
}

}  // namespace tx
