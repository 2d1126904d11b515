// band_channels: runs the band's channelizer over a recording of complex
// samples and reports what it found; the speed benchmark's workload and a
// tool to look into a band.
//
//   band_channels FORMAT RATE [options] FILE|-
//     --max N          channels at once (16)
//     --close-after S  seconds (60)
//     --audio DIR      writes each channel's FM discriminator output as
//                      DIR/SERIAL.wav (16-bit mono at the channel rate)
//     --quiet          no event lines
// Prints one line per channel opened and closed ("open SERIAL FREQ_HZ at
// SECONDS", "close SERIAL FREQ_HZ at SECONDS") and at the end the samples
// read and the seconds of band they make.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/channelizer.h"

namespace {

// Complex samples are read in blocks, converted to interleaved floats and pushed through a
// Channelizer, which is handed sink as its callback and a Run as the callback's user pointer. Run
// keeps, per channel slot, the open WAV file, its sample count and the last I/Q pair, so the phase
// difference carries on across block boundaries. A slot's file begins at the opened event, grows
// with each data block and gets its final header at the closed event. sink reads the channel rate
// through Run's pointer, so that is set before any samples are processed.
struct Run {
    Channelizer* c = nullptr;
    bool quiet = false;
    std::string audio_dir;
    FILE* wav[CHANNELIZER_MAX_CHANNELS] = {};
    uint32_t wav_samples[CHANNELIZER_MAX_CHANNELS] = {};
    float last_i[CHANNELIZER_MAX_CHANNELS] = {}, last_q[CHANNELIZER_MAX_CHANNELS] = {};
};

// Shifting sends the lowest byte first whatever the host's byte order: 0x12345678 goes out as 78
// 56 34 12.
void put32(FILE* f, uint32_t v) {
    for (int b = 0; b < 4; ++b) std::fputc(static_cast<int>((v >> (8 * b)) & 0xFF), f);
}
void put16(FILE* f, unsigned v) {
    std::fputc(static_cast<int>(v & 0xFF), f);
    std::fputc(static_cast<int>((v >> 8) & 0xFF), f);
}

// Always 44 bytes long, so a second call at the file's start replaces the header without touching
// the samples. The RIFF size counts what follows its own field: 1000 samples give 2036 there and
// 2000 in the data chunk.
void wav_header(FILE* f, uint32_t rate, uint32_t samples) {
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36 + 2 * samples);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);
    put16(f, 1);
    put32(f, rate);
    put32(f, 2 * rate);
    put16(f, 2);
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, 2 * samples);
}

void sink(void* user, ChannelEvent event, const ChannelBlock& b) {
    Run& r = *static_cast<Run*>(user);
    const double at = static_cast<double>(b.first) / r.c->channel_rate;
    if (event == CHANNEL_OPENED || event == CHANNEL_CLOSED) {
        if (!r.quiet)
            std::printf("%s %llu %.0f at %.2f (%.1f dB)\n", event == CHANNEL_OPENED ? "open" : "close",
                        static_cast<unsigned long long>(b.serial), b.freq_hz, at, b.level_db);
        if (r.audio_dir.empty()) return;
        // A reference, so that opening and closing below update the slot itself.
        FILE*& f = r.wav[b.slot];
        if (event == CHANNEL_OPENED) {
            const std::string path = r.audio_dir + "/" + std::to_string(b.serial) + ".wav";
            f = std::fopen(path.c_str(), "wb");
            // The sample count is not known yet; zero holds the place until the close event.
            if (f) wav_header(f, static_cast<uint32_t>(std::lround(r.c->channel_rate)), 0);
            r.wav_samples[b.slot] = 0;
            r.last_i[b.slot] = 1;
            r.last_q[b.slot] = 0;
        } else if (f) {
            std::fseek(f, 0, SEEK_SET);
            wav_header(f, static_cast<uint32_t>(std::lround(r.c->channel_rate)), r.wav_samples[b.slot]);
            std::fclose(f);
            // An empty slot makes later data blocks return early instead of writing to a closed
            // file.
            f = nullptr;
        }
        return;
    }
    FILE* f = r.wav[b.slot];
    // Null when no audio directory was given or the file could not be opened.
    if (!f) return;
    // The instantaneous frequency, 5 kHz full scale.
    const double scale = r.c->channel_rate / (2 * 3.14159265358979323846 * 5000.0);
    for (size_t j = 0; j < b.count; ++j) {
        const float i = b.iq[2 * j], q = b.iq[2 * j + 1];
        // The angle of this sample times the conjugate of the previous one: the phase step in
        // radians, within -pi..pi, independent of amplitude. The first step is measured against 1
        // + 0i, set at opening.
        const double d = std::atan2(q * r.last_i[b.slot] - i * r.last_q[b.slot], i * r.last_i[b.slot] + q * r.last_q[b.slot]);
        r.last_i[b.slot] = i;
        r.last_q[b.slot] = q;
        // A step worth 5 kHz scales to 1 and gives 32767; larger deviations are clipped rather
        // than wrapped.
        const long v = std::lround(std::max(-1.0, std::min(1.0, d * scale)) * 32767);
        put16(f, static_cast<unsigned>(v) & 0xFFFF);
        ++r.wav_samples[b.slot];
    }
}

// Bytes of one I/Q pair; 0 marks an unknown format, which main refuses.
int bytes_of(const std::string& format) {
    return format == "cu8" || format == "cs8" ? 2 : format == "cs16" ? 4 : format == "cf32" ? 8 : 0;
}

void to_float(const std::string& format, const unsigned char* in, size_t samples, float* out) {
    const size_t n = 2 * samples;
    // Unsigned bytes are centred between 127 and 128, so 0 and 255 map to about -0.996 and +0.996.
    if (format == "cu8")
        for (size_t j = 0; j < n; ++j) out[j] = (static_cast<float>(in[j]) - 127.5f) * (1.0f / 128);
    else if (format == "cs8")
        for (size_t j = 0; j < n; ++j) out[j] = static_cast<float>(static_cast<signed char>(in[j])) * (1.0f / 128);
    else if (format == "cs16")
        for (size_t j = 0; j < n; ++j) out[j] = static_cast<float>(static_cast<int16_t>(in[2 * j] | in[2 * j + 1] << 8)) * (1.0f / 32768);
    else
        std::memcpy(out, in, 4 * n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: band_channels FORMAT RATE [--max N] [--close-after S] [--audio DIR] [--quiet] FILE|-\n");
        return 2;
    }
    const std::string format = argv[1];
    ChannelizerConfig cfg;
    cfg.rate = std::atof(argv[2]);
    Run run;
    int i = 3;
    // The last argument is kept for the input name. An option that takes it as its value leaves i
    // at argc, which is refused below.
    for (; i < argc - 1; ++i) {
        const std::string a = argv[i];
        if (a == "--max") cfg.max_channels = std::atoi(argv[++i]);
        else if (a == "--close-after") cfg.close_after_s = std::atof(argv[++i]);
        else if (a == "--audio") run.audio_dir = argv[++i];
        else if (a == "--quiet") run.quiet = true;
        else break;
    }
    const int width = bytes_of(format);
    Channelizer c;
    if (!width || i >= argc || !channelizer_init(c, cfg)) {
        std::fprintf(stderr, "band_channels: bad format, rate or options\n");
        return 2;
    }
    run.c = &c;
    FILE* in = std::string(argv[i]) == "-" ? stdin : std::fopen(argv[i], "rb");
    if (!in) {
        std::perror(argv[i]);
        return 1;
    }
    const size_t block = 65536;
    std::vector<unsigned char> raw(block * static_cast<size_t>(width));
    std::vector<float> iq(2 * block);
    uint64_t total = 0;
    // Counting in whole I/Q pairs drops an incomplete pair at the end of the input.
    for (size_t got; (got = std::fread(raw.data(), static_cast<size_t>(width), block, in)) > 0;) {
        to_float(format, raw.data(), got, iq.data());
        channelizer_process(c, iq.data(), got, sink, &run);
        total += got;
    }
    // The sink may still be called here, so run and its files have to be intact.
    channelizer_finish(c, sink, &run);
    std::printf("%llu samples, %.2f s at %.0f S/s; channels at %.0f S/s\n", static_cast<unsigned long long>(total),
                static_cast<double>(total) / cfg.rate, cfg.rate, c.channel_rate);
    channelizer_free(c);
    return 0;
}
