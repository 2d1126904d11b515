// Frame encoder and txgen subcommand of the bp format.
#include "tools/bp_tx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tx {

// Builds test recordings: field values become a 102-byte frame, the frame a string of cell
// characters, the characters half-symbol levels of +1 and -1, and the levels samples that are
// written as a WAV. bp_command parses the options and drives this chain, making one burst per
// frame before joining them. Bursts can be made independently because bp_burst_halfsymbols starts
// from +1 and bp_pause finishes at +1, so the two have to change together.
static void put_be32(BpBytes& b, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(at + i)] = static_cast<uint8_t>((v >> (24 - 8 * i)) & 0xFF);
}

// Rounds to the nearest unit and keeps the two's complement bits of a signed 32-bit value. A
// height of 520.0 m at 1000 units gives 520000, stored as 00 07 ef 40. Longitude 180 gives
// 2147483520, which just fits.
static uint32_t scaled(double value, double units) {
    return static_cast<uint32_t>(static_cast<int32_t>(std::llround(value * units)));
}

BpBytes bp_frame_bytes(const BpFrame& frame, BpSync sync) {
    BpBytes b{};
    // The pattern goes in first and the sync and fields then overwrite their places, so this loop
    // must stay ahead of them. With filler 1, byte 2 is 1 + 74 = 75.
    for (int i = 0; i < BP_FRAME_BYTES; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>((frame.filler + 37u * i) & 0xFF);
    if (sync == BpSync::Sync24) {
        b[0] = 0x64;
        b[1] = 0x9F;
        b[2] = 0x20;
    }
    put_be32(b, 10, static_cast<uint32_t>(frame.tow_ms));
    put_be32(b, 14, scaled(frame.latitude, BP_LATLON_UNITS));
    put_be32(b, 18, scaled(frame.longitude, BP_LATLON_UNITS));
    put_be32(b, 22, scaled(frame.height, 1000.0));
    // The low 16 bits are kept, high byte first: week 2315 is stored as 09 0b.
    b[32] = static_cast<uint8_t>((frame.week >> 8) & 0xFF);
    b[33] = static_cast<uint8_t>(frame.week & 0xFF);
    return b;
}

std::string bp_bits(const uint8_t* bytes, size_t n) {
    std::string s;
    s.reserve(8 * n);
    for (size_t i = 0; i < n; ++i)
        for (int k = 7; k >= 0; --k) s.push_back((bytes[i] >> k) & 1 ? '1' : '0');
    return s;
}

std::string bp_sync_chars(BpSync sync) {
    // The two '8' characters last half a cell and the other 14 a full one, so this sync is 30
    // half-symbols long instead of 32.
    if (sync == BpSync::Sync16) return "0000000118001800";
    const uint8_t sync24[] = {0x64, 0x9F, 0x20};
    return bp_bits(sync24, 3);
}

std::string bp_burst_chars(const BpBytes& bytes, BpSync sync, const BpBurstOptions& opt) {
    std::string s(static_cast<size_t>(opt.lead_ones), '1');
    s.append(static_cast<size_t>(opt.lead_zeros), '0');
    if (sync == BpSync::Sync16) s += bp_sync_chars(sync);
    s += bp_bits(bytes.data(), bytes.size());
    s.append(static_cast<size_t>(opt.tail_ones), '1');
    return s;
}

std::vector<int> bp_halfsymbols(const std::string& chars, int& level) {
    std::vector<int> h;
    h.reserve(2 * chars.size());
    for (char c : chars) {
        // The half-symbol repeats the current level, which lengthens the run before it and moves
        // the following cells by half a cell.
        if (c == '8') {
            h.push_back(level);   // half a cell without a change
            continue;
        }
        // From level +1, the cells "10" give -1 +1 -1 -1: a '1' ends at the level it started from,
        // while a '0' leaves it inverted.
        level = -level;
        h.push_back(level);
        if (c == '1') level = -level;
        h.push_back(level);
    }
    return h;
}

std::vector<int> bp_burst_halfsymbols(const std::string& chars) {
    int level = 1;
    return bp_halfsymbols(chars, level);
}

std::vector<int> bp_pause(int last, int length) {
    std::vector<int> p;
    // After a burst ending at +1 the pause is -1, +1; after one ending at -1 it is +1, -1, +1. At
    // the start of a recording it is a single stretch of +1.
    int level = last == 0 ? 1 : -last;
    p.assign(static_cast<size_t>(length), level);
    if (last != 0) {
        level = -level;
        p.insert(p.end(), static_cast<size_t>(length), level);
        if (level < 0) p.insert(p.end(), static_cast<size_t>(length), 1);
    }
    return p;
}

std::vector<double> bp_render(const std::vector<int>& halfsymbols, int sample_rate, double bit_rate,
                              const LevelOptions& base) {
    LevelOptions lv = base;
    // The symbols here are half-cells, so a rate set in base is replaced by twice the bit rate.
    lv.symbol_rate = 2.0 * bit_rate;
    return render_levels(halfsymbols, sample_rate, lv);
}

std::vector<int> bp_recording(const std::vector<std::vector<int>>& bursts, int pause_length) {
    std::vector<int> all = bp_pause(0, pause_length);
    for (const auto& b : bursts) {
        all.insert(all.end(), b.begin(), b.end());
        // An empty burst leaves the level where the previous pause ended, at +1.
        const int last = b.empty() ? 1 : b.back();
        const auto p = bp_pause(last, pause_length);
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

static int bp_usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: txgen bp [--bpdec16] [--frames N] [--week W] [--tow MS] [--step MS]\n"
                 "                [--lat DEG] [--lon DEG] [--height M] [--lead-zeros N] [--bit-rate R]\n"
                 "                [--pause MS] [--smooth] [--rate-error E] [WAV options] [-o FILE]\n"
                 "  Renders N bursts of one frame each (default: a demo of 3 frames, one second\n"
                 "  apart, near 48.14 N 11.58 E).  --bpdec16 sends the 16-character sync with its\n"
                 "  code violations in front of the frame; otherwise the frame begins with 64 9f 20.\n"
                 "  Each frame advances the time by --step milliseconds (1000); bursts are\n"
                 "  separated by about --pause milliseconds (300) without crossings.\n%s",
                 wav_options_help());
    return usage_status(to);
}

int bp_command(int argc, char** argv) {
    WavOptions wav;
    LevelOptions lv;
    BpSync sync = BpSync::Sync24;
    BpBurstOptions burst;
    BpFrame frame;
    frame.week = 2315;
    frame.tow_ms = 3 * 86400000LL + 12 * 3600000LL;   // Wednesday noon
    frame.latitude = 48.1375;
    frame.longitude = 11.575;
    frame.height = 520.0;
    int frames = 3;
    int64_t step = 1000;
    double bit_rate = BP_BIT_RATE;
    double pause_ms = 300.0;
    std::string out = "-";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return bp_usage(stdout);
        // The shared options are tried first, so a name they accept never reaches the list below.
        if (parse_wav_option(argc, argv, i, wav) || parse_level_option(argc, argv, i, lv)) continue;
        const bool has_value = i + 1 < argc;
        if (a == "--bpdec16") sync = BpSync::Sync16;
        else if (!has_value) return bad_option("bp", a, true);
        else if (a == "--frames") frames = int_arg(a, argv[++i]);
        else if (a == "--week") frame.week = int_arg(a, argv[++i]);
        else if (a == "--tow") frame.tow_ms = integer_arg(a, argv[++i]);
        else if (a == "--step") step = integer_arg(a, argv[++i]);
        else if (a == "--lat") frame.latitude = real_arg(a, argv[++i]);
        else if (a == "--lon") frame.longitude = real_arg(a, argv[++i]);
        else if (a == "--height") frame.height = real_arg(a, argv[++i]);
        else if (a == "--lead-zeros") burst.lead_zeros = int_arg(a, argv[++i]);
        else if (a == "--pause") pause_ms = real_arg(a, argv[++i]);
        else if (a == "--bit-rate") bit_rate = real_arg(a, argv[++i]);
        else if (a == "-o") out = argv[++i];
        else return bad_option("bp", a, false);
    }
    std::vector<std::vector<int>> bursts;
    for (int n = 0; n < frames; ++n) {
        // Offsets are taken from the first frame and not accumulated: frame 2 lies 2 * step later,
        // 0.0004 degrees north and 8.5 m higher.
        BpFrame f = frame;
        f.tow_ms = frame.tow_ms + n * step;
        f.latitude = frame.latitude + 0.0002 * n;
        f.longitude = frame.longitude + 0.0003 * n;
        f.height = frame.height + 4.25 * n;
        f.filler = static_cast<unsigned>(n);
        bursts.push_back(bp_burst_halfsymbols(bp_burst_chars(bp_frame_bytes(f, sync), sync, burst)));
    }
    // The pause is held in up to three levels (see bp_pause); each must stay
    // far longer than a bit.
    const int segment = std::max(20, static_cast<int>(pause_ms / 1000.0 * 2.0 * bit_rate / 3.0));
    // A 300 ms pause at 4800 bit/s is 2880 half-symbols, so a segment is 960 (100 ms). The pause
    // after a burst is therefore 200 or 300 ms long, depending on the burst's last level.
    const auto samples = bp_render(bp_recording(bursts, segment), wav.sample_rate, bit_rate, lv);
    // The fastest alternation, +1 -1 in one cell, has its fundamental at the bit rate. The
    // automatic IF bandwidth is derived from this value.
    wav.channel.modulation_hz = bit_rate;   // half-symbols at twice the bit rate
    return write_file(out, encode_wav(wav, samples)) ? 0 : 1;
}

}  // namespace tx
