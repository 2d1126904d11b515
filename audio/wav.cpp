// WAV input: the forward-only block buffer over stdio, the header reader and
// the slow sample path.
#include "audio/wav.h"

#include <cstring>

#include "audio/iq_input.h"

WavFormat wav_format = {0, 0, 0};
float samples_per_bit = 0.0f;
volatile sig_atomic_t input_stop_signal = 0;
const char* message_name = "decoder";

// The feed of the decoder that runs now, for stream_seconds_now.
static const SampleFeed* decoder_feed = nullptr;

void set_decoder_feed(const SampleFeed* f) { decoder_feed = f; }

void feed_reset(SampleFeed& f) {
    f.bytes = nullptr;
    f.len = 0;
    f.pos = 0;
    f.offset = 0;
    f.partial = 0;
    f.partial_value = 0;
}

void input_attach(InputStream& in, FILE* file) {
    in.file = file;
    if (file != nullptr) setvbuf(file, in.stdio_buf, _IOFBF, STDIO_BLOCK);
    in.pos = 0;
    in.len = 0;
    in.at_end = 0;
    in.taken = 0;
    in.iq = nullptr;
}

double stream_seconds(uint64_t offset, double samples_back) {
    const uint64_t frame =
        static_cast<uint64_t>(wav_format.bits_per_sample == 16 ? 2 : 1) * static_cast<uint64_t>(wav_format.channels);
    if (frame == 0 || wav_format.sample_rate <= 0 || offset == 0) return 0.0;
    const double samples = static_cast<double>(offset / frame) - samples_back;
    return samples > 0 ? samples / wav_format.sample_rate : 0.0;
}

double stream_seconds_now(double samples_back) {
    if (decoder_feed == nullptr) return 0.0;
    return stream_seconds(feed_offset(*decoder_feed), samples_back);
}

#if defined(__GLIBC__)
// Bytes the stdio stream has read from the file but not yet handed out: what
// a read of that many bytes returns without waiting.
static size_t stdio_bytes_held(FILE* file) {
    return static_cast<size_t>(file->_IO_read_end - file->_IO_read_ptr);
}
#endif

bool input_stop_due(const InputStream& in) {
    if (!input_stop_signal) return false;
#if defined(__GLIBC__)
    return in.file == nullptr || stdio_bytes_held(in.file) == 0;
#else
    (void)in;
    return true;
#endif
}

// Stops (reports end of input) once standard output has failed, so a
// decoder whose output nobody reads ends instead of decoding the rest.
size_t input_refill(InputStream& in) {
    if (in.pos < in.len) return in.len - in.pos;
    in.taken += in.len;
    in.pos = 0;
    in.len = 0;
    // Complex samples: the receiver makes the audio the buffer holds.
    in.len = in.iq != nullptr ? iq_refill(*in.iq, in) : input_fetch(in, in.buf, INPUT_BLOCK);
    return in.len;
}

size_t input_fetch(InputStream& in, unsigned char* dst, size_t cap) {
    if (in.at_end || in.file == nullptr || cap == 0) return 0;
    // Standard output can no longer be written (a closed pipe with SIGPIPE
    // ignored, a full disk): stop instead of decoding the rest for nothing.
    if (ferror(stdout)) {
        in.at_end = 1;
        return 0;
    }
    // A stop signal ends the input where the next byte would have to be
    // waited for: what has been read already is decoded first.  A signal
    // that interrupts the wait makes the read fail, which ends the input as
    // well.
    if (input_stop_due(in)) {
        in.at_end = 1;
        return 0;
    }
#if defined(DECODERS_STRAIGHTFORWARD)
    // Reference build: one byte per refill, through the stdio stream itself.
    const int c = getc(in.file);
    if (c == EOF) {
        in.at_end = 1;
        return 0;
    }
    dst[0] = static_cast<unsigned char>(c);
    return 1;
#elif defined(__GLIBC__)
    // Wait for one byte only, then take what the stream already holds: on a
    // pipe a block is whatever has arrived, so live audio is decoded as it
    // comes instead of when a whole block has come together.
    const int c = getc(in.file);
    if (c == EOF) {   // end of input or read error
        in.at_end = 1;
        return 0;
    }
    dst[0] = static_cast<unsigned char>(c);
    size_t held = stdio_bytes_held(in.file);
    if (held > cap - 1) held = cap - 1;
    return 1 + (held > 0 ? fread(dst + 1, 1, held, in.file) : 0);
#else
    const size_t got = fread(dst, 1, cap, in.file);
    if (got < cap) in.at_end = 1;   // end of input or read error
    return got;
#endif
}

int input_read(InputStream& in, unsigned char* dst, size_t n) {
    while (n > 0) {
        if (in.pos == in.len && input_refill(in) == 0) return -1;
        size_t take = in.len - in.pos;
        if (take > n) take = n;
        memcpy(dst, in.buf + in.pos, take);
        in.pos += take;
        dst += take;
        n -= take;
    }
    return 0;
}

int find_tag(InputStream& in, TagRing& ring, const char* tag) {
    for (;;) {
        const int c = input_byte(in);
        if (c < 0) return -1;
        ring.bytes[ring.pos] = static_cast<unsigned char>(c);
        ring.pos = (ring.pos + 1) % 4;
        int i = 0;
        while (i < 4 && ring.bytes[(ring.pos + i) % 4] == static_cast<unsigned char>(tag[i])) ++i;
        if (i == 4) return 0;
    }
}

static unsigned le16(const unsigned char* b) { return b[0] + 256u * b[1]; }

static int32_t le32s(const unsigned char* b) {
    const uint32_t u = b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return static_cast<int32_t>(u);
}

int read_wav_header(InputStream& in, int symbol_rate, int min_sample_rate) {
    unsigned char b[4];
    if (input_read(in, b, 4) != 0 || memcmp(b, "RIFF", 4) != 0) return -1;
    if (input_read(in, b, 4) != 0) return -1;                      // RIFF size
    if (input_read(in, b, 4) != 0 || memcmp(b, "WAVE", 4) != 0) return -1;

    // Zero bytes cannot be part of either tag, so a tag is only ever found
    // in four bytes that a scan has read itself; the "data" scan goes on
    // with the ring the "fmt " scan left, whose bytes cannot start "data".
    TagRing ring = {{0, 0, 0, 0}, 0};

    if (find_tag(in, ring, "fmt ") != 0) return -1;
    if (input_read(in, b, 4) != 0) return -1;                      // chunk size
    if (input_read(in, b, 2) != 0) return -1;                      // format tag
    if (input_read(in, b, 2) != 0) return -1;
    const int channels = static_cast<int>(le16(b));
    if (input_read(in, b, 4) != 0) return -1;
    const int32_t sample_rate = le32s(b);
    if (input_read(in, b, 4) != 0) return -1;                      // byte rate
    if (input_read(in, b, 2) != 0) return -1;                      // block alignment
    if (input_read(in, b, 2) != 0) return -1;
    const int bits = static_cast<int>(le16(b));
    if (find_tag(in, ring, "data") != 0) return -1;
    if (input_read(in, b, 4) != 0) return -1;                      // data size

    return accept_format(WavFormat{sample_rate, bits, channels}, symbol_rate, min_sample_rate);
}

int accept_format(const WavFormat& format, int symbol_rate, int min_sample_rate) {
    wav_format = format;
    const int bits = format.bits_per_sample;

    fprintf(stderr, "sample_rate: %d\n", static_cast<int>(format.sample_rate));
    fprintf(stderr, "bits       : %d\n", bits);
    fprintf(stderr, "channels   : %d\n", format.channels);

    if (bits != 8 && bits != 16) {
        fprintf(stderr,
                "%s: %d-bit samples are not supported, only 8 and 16 bits; convert to 16 bits, "
                "e.g. sox IN.wav -b 16 OUT.wav\n",
                message_name, bits);
        return -1;
    }
    if (format.channels == 0) {
        fprintf(stderr, "%s: the WAV header declares no channels\n", message_name);
        return -1;
    }
    if (format.sample_rate < min_sample_rate) {
        fprintf(stderr, "%s: sample rate %d is too low: at least %d samples per second are needed\n", message_name,
                static_cast<int>(format.sample_rate), min_sample_rate);
        return -1;
    }

    samples_per_bit = static_cast<float>(static_cast<double>(format.sample_rate) / symbol_rate);
    fprintf(stderr, "samples/bit: %.2f\n", static_cast<double>(samples_per_bit));
    return 0;
}

int accept_pcm(int rate, int symbol_rate, int min_sample_rate) {
    return accept_format(WavFormat{rate, 16, 1}, symbol_rate, min_sample_rate);
}

void apply_speedup() {
    samples_per_bit = static_cast<float>(static_cast<double>(samples_per_bit) * SPEEDUP_FACTOR);
}

int read_frame_slow(SampleFeed& f) {
    const size_t width = wav_format.bits_per_sample == 16 ? 2 : 1;
    if (wav_format.channels <= 0) return -1;
    const size_t frame = width * static_cast<size_t>(wav_format.channels);
    for (; f.partial < frame; ++f.partial) {
        if (f.pos == f.len) return -1;
        const int byte = f.bytes[f.pos++];
        if (f.partial < width) f.partial_value += byte << (8 * f.partial);
    }
    const int v = f.partial_value;
    f.partial = 0;
    f.partial_value = 0;
    return v;
}
