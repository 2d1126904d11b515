// WAV input: the forward-only block buffer over stdio, the header reader and
// the slow sample path.
#include "audio/wav.h"

#include <cerrno>
#include <cstring>

#include "audio/iq_input.h"

WavFormat wav_format = {0, 0, 0};
float samples_per_bit = 0.0f;
volatile sig_atomic_t input_stop_signal = 0;
const char* message_name = "decoder";
int quiet_parameters = 0;
int output_errno = 0;

bool output_failed() {
    if (!ferror(stdout)) return false;
    if (output_errno == 0) output_errno = errno != 0 ? errno : EIO;
    return true;
}

// The reason of the read error that ended the header, 0 for none.
static int header_read_errno = 0;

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
    if (output_failed()) {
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

int find_tag(InputStream& in, TagRing& ring, const char* tag, unsigned char* first, size_t first_size,
             size_t* kept) {
    size_t scanned = 0;
    for (;;) {
        const int c = input_byte(in);
        if (c < 0) {
            if (kept != nullptr) *kept = scanned < first_size ? scanned : first_size;
            return -1;
        }
        if (scanned < first_size) first[scanned] = static_cast<unsigned char>(c);
        ++scanned;
        ring.bytes[ring.pos] = static_cast<unsigned char>(c);
        ring.pos = (ring.pos + 1) % 4;
        int i = 0;
        while (i < 4 && ring.bytes[(ring.pos + i) % 4] == static_cast<unsigned char>(tag[i])) ++i;
        if (i == 4) {
            // The tag's own four bytes are none of those before it.
            if (kept != nullptr) *kept = scanned - 4 < first_size ? scanned - 4 : first_size;
            return 0;
        }
    }
}

static unsigned le16(const unsigned char* b) { return b[0] + 256u * b[1]; }

static int32_t le32s(const unsigned char* b) {
    const uint32_t u = b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return static_cast<int32_t>(u);
}

// Why a header was refused: one line after what has been written so far.
static void header_refused(const InputStream& in, const char* why) {
    const unsigned long long bytes = input_offset(in);
    if (in.file != nullptr && ferror(in.file)) {
        fprintf(stderr, "%s: cannot read the input: %s\n", message_name,
                header_read_errno != 0 ? strerror(header_read_errno) : "read error");
    } else if (bytes == 0) {
        fprintf(stderr, "%s: the input is empty: there is no WAV header and no sample\n", message_name);
    } else if (why == nullptr) {
        fprintf(stderr,
                "%s: the input is not a RIFF/WAVE stream; headerless 16-bit mono samples are read with "
                "--pcm RATE\n",
                message_name);
    } else {
        fprintf(stderr, "%s: the WAV header is cut short: the input ends after %llu bytes, %s\n", message_name,
                bytes, why);
    }
}

// Reads exactly n bytes like input_read; on a failure the reason of a read
// error is kept for header_refused, and *got tells how many bytes came.
static int header_read(InputStream& in, unsigned char* dst, size_t n, size_t* got = nullptr) {
    const uint64_t before = input_offset(in);
    errno = 0;
    const int result = input_read(in, dst, n);
    if (got != nullptr) *got = static_cast<size_t>(input_offset(in) - before);
    if (result != 0) header_read_errno = errno;
    return result;
}

// Four bytes that must be `magic`: 0, or -1 with the reason written.  Bytes
// that agree with it as far as they go are a header cut short.
static int header_magic(InputStream& in, const char* magic) {
    unsigned char b[4];
    size_t got = 0;
    if (header_read(in, b, 4, &got) == 0 && memcmp(b, magic, 4) == 0) return 0;
    header_refused(in, got < 4 && memcmp(b, magic, got) == 0 ? "inside its RIFF header" : nullptr);
    return -1;
}

// Encodings that are not linear PCM draw a warning: they are decoded as if
// they were, which gives nothing or nonsense.
constexpr unsigned FORMAT_PCM = 1;
constexpr unsigned FORMAT_EXTENSIBLE = 0xFFFE;

static const char* encoding_name(unsigned tag) {
    switch (tag) {
    case 2: return "ADPCM";
    case 3: return "floating-point";
    case 6: return "A-law";
    case 7: return "u-law";
    case 0x11: return "ADPCM";
    case 0x55: return "MPEG";
    default: return nullptr;
    }
}

static void warn_encoding(unsigned tag) {
    if (tag == FORMAT_PCM) return;
    const char* name = encoding_name(tag);
    char unknown[48];
    if (name == nullptr) {
        snprintf(unknown, sizeof unknown, "of format tag 0x%04X", tag);
        name = unknown;
    }
    fprintf(stderr,
            "%s: warning: the samples are %s, not linear PCM, and are decoded as if they were; convert them, "
            "e.g. sox IN.wav -e signed-integer -b 16 OUT.wav\n",
            message_name, name);
}

// Bytes behind the bits field that read_wav_header keeps from its "data"
// scan: the extension of an extensible format (its size, valid bits and
// channel mask) and the format tag that opens its sub-format.
constexpr size_t FMT_EXTENSION_BYTES = 10;

int read_wav_header(InputStream& in, int symbol_rate, int min_sample_rate) {
    header_read_errno = 0;
    if (header_magic(in, "RIFF") != 0) return -1;
    unsigned char b[4];
    if (header_read(in, b, 4) != 0) {   // RIFF size
        header_refused(in, "inside its RIFF header");
        return -1;
    }
    if (header_magic(in, "WAVE") != 0) return -1;

    // Zero bytes cannot be part of either tag, so a tag is only ever found
    // in four bytes that a scan has read itself; the "data" scan goes on
    // with the ring the "fmt " scan left, whose bytes cannot start "data".
    TagRing ring = {{0, 0, 0, 0}, 0};

    errno = 0;
    if (find_tag(in, ring, "fmt ") != 0) {
        header_read_errno = errno;
        header_refused(in, "before its \"fmt \" chunk");
        return -1;
    }
    // Chunk size, format tag, channels, sample rate, byte rate, block
    // alignment, bits per sample.
    unsigned char fmt[20];
    if (header_read(in, fmt, sizeof fmt) != 0) {
        header_refused(in, "inside its \"fmt \" chunk");
        return -1;
    }
    unsigned tag = le16(fmt + 4);
    const int channels = static_cast<int>(le16(fmt + 6));
    const int32_t sample_rate = le32s(fmt + 8);
    const int bits = static_cast<int>(le16(fmt + 18));
    unsigned char extension[FMT_EXTENSION_BYTES];
    size_t kept = 0;
    errno = 0;
    if (find_tag(in, ring, "data", extension, sizeof extension, &kept) != 0) {
        header_read_errno = errno;
        header_refused(in, "before its \"data\" chunk");
        return -1;
    }
    if (header_read(in, b, 4) != 0) {   // data size
        header_refused(in, "inside its \"data\" chunk header");
        return -1;
    }
    // The extensible format names its encoding in its sub-format.
    if (tag == FORMAT_EXTENSIBLE && kept == sizeof extension) tag = le16(extension + 8);

    const int accepted = accept_format(WavFormat{sample_rate, bits, channels}, symbol_rate, min_sample_rate);
    if (accepted == 0) warn_encoding(tag);
    return accepted;
}

int accept_format(const WavFormat& format, int symbol_rate, int min_sample_rate) {
    wav_format = format;
    const int bits = format.bits_per_sample;

    if (!quiet_parameters) {
        fprintf(stderr, "sample_rate: %d\n", static_cast<int>(format.sample_rate));
        fprintf(stderr, "bits       : %d\n", bits);
        fprintf(stderr, "channels   : %d\n", format.channels);
    }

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
    if (!quiet_parameters) fprintf(stderr, "samples/bit: %.2f\n", static_cast<double>(samples_per_bit));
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
