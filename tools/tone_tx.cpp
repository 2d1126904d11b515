// Frame encoder and txgen subcommand of the tone format.
#include "tools/tone_tx.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tx {

// Turns position fixes or single records into tone symbols and then into a recording. tone_command
// gathers options into either a list of explicit frames or a run of fixes that tone_fix_frames
// expands. Requested faults are applied by index once that list is complete, since the indices
// refer to the final order. tone_stream then joins the symbols from tone_transmission with idle
// stretches, tone_render makes samples of them, and encode_wav and write_file produce the output.
ToneFrame tone_frame(int type, int32_t value, int extra) {
    ToneFrame f;
    f.type = type;
    f.value = value;
    f.extra = extra;
    return f;
}

// The cast to unsigned comes before the shift so that negative values yield their two's complement
// bytes: -1 gives 0xFF at each shift.
static uint8_t value_byte(int32_t value, int shift) {
    return static_cast<uint8_t>((static_cast<uint32_t>(value) >> shift) & 0xFF);
}

// Type 24 with value 5200 (0x1450) sums 24 + 0 + 0 + 20 + 80 = 124. The final mask also absorbs
// type bits above the low eight, so the result agrees with the masked type byte that
// tone_transmission sends.
int tone_checksum(int type, int32_t value) {
    return (type + value_byte(value, 24) + value_byte(value, 16) + value_byte(value, 8) + value_byte(value, 0)) & 0xFF;
}

// Bits of the argument above the low eight are ignored. 0x14 appends 1, 1, 1, 0 and then 0, 0, 1,
// 0, 1, 0, 0, 0.
void tone_group(std::vector<int>& symbols, unsigned byte) {
    symbols.insert(symbols.end(), {1, 1, 1, 0});
    for (int bit = 0; bit < 8; ++bit) symbols.push_back((byte >> bit) & 1);
}

// Nine groups make 108 symbols; without the lead groups seven remain, 84 symbols.
std::vector<int> tone_transmission(const ToneFrame& frame) {
    std::vector<int> s;
    if (frame.header) {
        tone_group(s, 0x00);
        tone_group(s, 0xFF);
    }
    tone_group(s, static_cast<unsigned>(frame.type) & 0xFF);
    for (int shift = 24; shift >= 0; shift -= 8) tone_group(s, value_byte(frame.value, shift));
    // The error is added after tone_checksum has reduced its sum, so the result is masked again:
    // 255 + 1 goes out as 0.
    tone_group(s, static_cast<unsigned>(tone_checksum(frame.type, frame.value) + frame.checksum_error) & 0xFF);
    // The extra byte follows the checksum and is not covered by it.
    tone_group(s, static_cast<unsigned>(frame.extra) & 0xFF);
    // The cut counts from the first symbol sent, lead groups included. A negative cut, or one at
    // or beyond the length, leaves the transmission whole; 0 empties it.
    if (frame.cut >= 0 && static_cast<size_t>(frame.cut) < s.size()) s.resize(static_cast<size_t>(frame.cut));
    return s;
}

// Works on the magnitude and restores the sign last. 48.1375 degrees is 28882500 units; 48 whole
// degrees take 28800000, the remaining 82500 are 8.25 minutes, and the result is 48082500.
int32_t tone_angle_value(double degrees) {
    const double a = std::fabs(degrees);
    // Rounding comes before the split so that a value just under a full degree carries into the
    // degrees instead of leaving 60 minutes.
    long units = std::lround(a * 60.0 * 10000.0);   // ten-thousandths of a minute
    const long whole = units / (60 * 10000);
    const long minutes = units - whole * 60 * 10000;
    const long v = whole * 1000000 + minutes;
    return static_cast<int32_t>(degrees < 0 ? -v : v);
}

std::vector<ToneFrame> tone_fix_frames(const ToneFix& fix) {
    std::vector<ToneFrame> f(5);
    f[0].type = TONE_DATE;
    // The decimal fields are packed into one number: 17 May 2024 becomes 170524.
    f[0].value = fix.day * 10000 + fix.month * 100 + fix.year % 100;
    f[1].type = TONE_TIME;
    f[1].value = fix.hour * 10000 + fix.minute * 100 + fix.second;
    f[2].type = TONE_LAT;
    f[2].value = tone_angle_value(fix.lat);
    f[3].type = TONE_LON;
    f[3].value = tone_angle_value(fix.lon);
    f[4].type = TONE_HEIGHT;
    f[4].value = static_cast<int32_t>(std::lround(fix.height * 10.0));
    return f;
}

// The gap follows the last transmission too, so with the default schedule the stream ends in 48 +
// 24 = 72 idle symbols.
std::vector<int> tone_stream(const std::vector<ToneFrame>& frames, const ToneSchedule& schedule) {
    std::vector<int> s(static_cast<size_t>(schedule.lead_idle), TONE_IDLE);
    for (const ToneFrame& f : frames) {
        const std::vector<int> t = tone_transmission(f);
        s.insert(s.end(), t.begin(), t.end());
        s.insert(s.end(), static_cast<size_t>(schedule.gap_idle), TONE_IDLE);
    }
    s.insert(s.end(), static_cast<size_t>(schedule.tail_idle), TONE_IDLE);
    return s;
}

// The whole stream goes through one render_tones call, which keeps the phase continuous across
// transmissions and idle stretches.
std::vector<double> tone_render(const std::vector<int>& symbols, int sample_rate) {
    return render_tones(symbols, sample_rate, TONE_BAUD, TONE_F0, TONE_F1);
}

// The stream decides the exit status: help on standard output gives 0, usage on standard error
// gives 2.
static int tone_usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: txgen tone [options] [WAV options] [-o FILE]\n"
                 "  Without frame options: a demo of three fixes, one second apart.\n"
                 "    --fixes N          number of fixes, one second apart (3)\n"
                 "    --date DDMMYY      date of the first fix (170524)\n"
                 "    --time HHMMSS      time of the first fix (095950)\n"
                 "    --lat X --lon Y    position in degrees (48.1375, 11.575)\n"
                 "    --height H         height in metres (520)\n"
                 "    --climb H          height gained per fix in metres (5.3)\n"
                 "    --frame T:V[:E]    one frame of type T, value V, extra byte E instead of fixes\n"
                 "                       (repeatable)\n"
                 "    --bad-checksum K   add 1 to the checksum of frame K (0-based)\n"
                 "    --no-header K      send frame K without its lead groups\n"
                 "    --cut K:N          send only the first N symbols of frame K\n"
                 "    --gap N            idle symbols after each transmission (48)\n"
                 "    --lead N           idle symbols before the first (96)\n"
                 "    --tail N           further idle symbols at the end (24)\n"
                 "    -o FILE            output file, - for standard output (default)\n"
                 "%s",
                 wav_options_help());
    return usage_status(to);
}

// Returns 0 on success, 1 when the output cannot be written and 2 for a bad option; malformed
// numbers end the program inside the argument parsers.
int tone_command(int argc, char** argv) {
    WavOptions wav;
    ToneSchedule schedule;
    ToneFix fix;
    int fixes = 3;
    double climb = 5.3;
    std::vector<ToneFrame> frames;
    // Frame indices are only collected while parsing, because the frames they refer to may come
    // from later options or from the fixes built afterwards.
    std::vector<int> bad, headless;
    std::vector<std::pair<int, int>> cuts;
    std::string out = "-";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return tone_usage(stdout);
        // Shared options are tried first because some take no value, whereas the code below takes
        // the next argument as the value of whatever option is left.
        if (parse_wav_option(argc, argv, i, wav)) continue;
        const bool has_value = i + 1 < argc;
        if (!has_value) return bad_option("tone", a, true);
        const char* v = argv[++i];
        if (a == "--fixes") fixes = int_arg(a, v);
        else if (a == "--date") {
            const long d = integer_arg(a, v);
            // 170524 splits into 170524 / 10000 = 17, 1705 % 100 = 5 and 170524 % 100 = 24, which
            // becomes 2024.
            fix.day = static_cast<int>(d / 10000);
            fix.month = static_cast<int>(d / 100 % 100);
            fix.year = 2000 + static_cast<int>(d % 100);
        } else if (a == "--time") {
            const long t = integer_arg(a, v);
            fix.hour = static_cast<int>(t / 10000);
            fix.minute = static_cast<int>(t / 100 % 100);
            fix.second = static_cast<int>(t % 100);
        } else if (a == "--lat") fix.lat = real_arg(a, v);
        else if (a == "--lon") fix.lon = real_arg(a, v);
        else if (a == "--height") fix.height = real_arg(a, v);
        else if (a == "--climb") climb = real_arg(a, v);
        else if (a == "--frame") {
            ToneFrame f;
            int type = 0, extra = 0;
            long value = 0;
            // sscanf returns the number of fields converted, so type and value are required, while
            // a missing third field leaves extra at 0.
            if (std::sscanf(v, "%d:%ld:%d", &type, &value, &extra) < 2) return bad_value(a, v, "T:V[:E]");
            f.type = type;
            f.value = static_cast<int32_t>(value);
            f.extra = extra;
            frames.push_back(f);
        } else if (a == "--bad-checksum") bad.push_back(int_arg(a, v));
        else if (a == "--no-header") headless.push_back(int_arg(a, v));
        else if (a == "--cut") {
            int k = 0, n = 0;
            if (std::sscanf(v, "%d:%d", &k, &n) != 2) return bad_value(a, v, "K:N");
            cuts.emplace_back(k, n);
        } else if (a == "--gap") schedule.gap_idle = int_arg(a, v);
        else if (a == "--lead") schedule.lead_idle = int_arg(a, v);
        else if (a == "--tail") schedule.tail_idle = int_arg(a, v);
        else if (a == "-o") out = v;
        else return bad_option("tone", a, false);
    }
    // Explicit frames replace the fixes altogether.
    if (frames.empty()) {
        // Fixes one second apart; the seconds roll over into the minutes and hours.
        for (int n = 0; n < fixes; ++n) {
            ToneFix f = fix;
            // Counting in seconds of the day lets division do the carrying: 09:59:50 is 35990, and
            // ten seconds later 36000 gives 10:00:00.
            const int t = (fix.hour * 3600 + fix.minute * 60 + fix.second + n) % 86400;
            f.hour = t / 3600;
            f.minute = t / 60 % 60;
            f.second = t % 60;
            f.height = fix.height + climb * n;
            // Each fix adds five frames, so fix n occupies indices 5n to 5n + 4; the height of the
            // second fix is frame 9.
            for (const ToneFrame& r : tone_fix_frames(f)) frames.push_back(r);
        }
    }
    // An index outside the list gives a null pointer, and the loops below then skip that request.
    // The pointers refer into the vector, so the list must not grow while one is in use.
    auto frame_at = [&](int k) -> ToneFrame* {
        return k >= 0 && static_cast<size_t>(k) < frames.size() ? &frames[static_cast<size_t>(k)] : nullptr;
    };
    for (int k : bad)
        if (ToneFrame* f = frame_at(k)) f->checksum_error = 1;
    for (int k : headless)
        if (ToneFrame* f = frame_at(k)) f->header = false;
    for (const auto& c : cuts)
        if (ToneFrame* f = frame_at(c.first)) f->cut = c.second;
    const std::vector<double> samples = tone_render(tone_stream(frames, schedule), wav.sample_rate);
    // Must be set before encode_wav, which passes the channel settings on to the radio link or the
    // IQ encoder.
    wav.channel.modulation_hz = TONE_F0;   // the higher tone
    return write_file(out, encode_wav(wav, samples)) ? 0 : 1;
}

}  // namespace tx
