// Complex samples as the programs' input: sample formats, the I/Q WAV
// header, and the refill that makes audio of them.
#include "audio/iq_input.h"

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/json.h"

IqInput iq_input;

int iq_format_from_name(const char* name) {
    static const struct {
        const char* name;
        int format;
    } names[] = {{"cu8", IQ_CU8}, {"cs8", IQ_CS8}, {"cs16", IQ_CS16}, {"cf32", IQ_CF32}, {"wav", IQ_WAV}};
    for (const auto& n : names)
        if (std::strcmp(n.name, name) == 0) return n.format;
    return IQ_NONE;
}

int iq_parse_rate(const char* text) {
    if (*text < '0' || *text > '9') return -1;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || v < IQ_MIN_RATE || v > IQ_MAX_RATE) return -1;
    return static_cast<int>(v);
}

int iq_parse_center(const char* text, double* hz) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < 0) return -1;
    *hz = v;
    return 0;
}

IqChannelSpec iq_channel_of(const char* program, int robust) {
    // Peak deviation, highest modulating frequency, FSK symbols per second,
    // and the detector of the robust receiver.  Where the tones stand wide
    // apart (dualdec, subfdec) the detector is taken at each symbol's end:
    // the symbol receivers integrate over a symbol once more, which would
    // smear the detector's sliding window into the neighbours (measured: no
    // gain over the discriminator that way, 2 dB with the timing).  bpdec's
    // FSK symbols are the half bits of its bi-phase code, five audio
    // samples: there the timing loop jitters and the sliding detector does
    // better.
    if (std::strcmp(program, "bpdec") == 0 || std::strcmp(program, "bpdec16") == 0)
        return IqChannelSpec{3500.0, 4800.0, 9600.0, robust ? IQ_DEMOD_BIPHASE : IQ_DEMOD_DISCRIMINATOR};
    // dualdec's bi-phase mark changes tone at every bit's start: its robust
    // receiver takes the per-symbol values as audio and beside them the two
    // symbols around each bit's start decided jointly, with a whole bit's
    // energy; its frame logic weighs the joint decisions' margins (the
    // format has no check bits, and the joint decisions keep the rule by
    // which the per-symbol ones show damage).
    if (std::strcmp(program, "dualdec") == 0)
        return IqChannelSpec{3500.0, 1200.0, 2400.0, robust ? IQ_DEMOD_FSK_BOTH : IQ_DEMOD_DISCRIMINATOR};
    // subfdec's Manchester bits change tone in their middle: a bit's two
    // symbols are decided jointly, with the whole bit's energy.
    if (std::strcmp(program, "subfdec") == 0)
        return IqChannelSpec{3500.0, 1250.0, 2500.0, robust ? IQ_DEMOD_FSK_PAIRS : IQ_DEMOD_DISCRIMINATOR};
    // tonedec's tones are audio on the FM carrier: its robust receiver
    // takes the coherent tone detector's symbols.  alldec serves every
    // format with one audio stream.
    if (std::strcmp(program, "tonedec") == 0 && robust) {
        IqChannelSpec tones{3500.0, 4800.0, 2400.0, IQ_DEMOD_TONES};
        tones.tone1_hz = 3000.0;
        return tones;
    }
    return IqChannelSpec{3500.0, 4800.0, 2400.0, IQ_DEMOD_DISCRIMINATOR};
}

namespace {

unsigned le16(const unsigned char* b) { return b[0] + 256u * b[1]; }

uint32_t le32(const unsigned char* b) {
    return b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

// The header of a two-channel I/Q WAV: the sample format and rate.
// Returns 0, or -1 with a message.
int read_iq_wav_header(InputStream& in, int* format, int* rate) {
    unsigned char b[24];
    if (input_read(in, b, 12) != 0 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) {
        std::fprintf(stderr, "%s: --iq wav: the input is no WAV file\n", message_name);
        return -1;
    }
    TagRing ring = {{0, 0, 0, 0}, 0};
    if (find_tag(in, ring, "fmt ") != 0 || input_read(in, b, 4) != 0) {
        std::fprintf(stderr, "%s: --iq wav: the WAV header has no format chunk\n", message_name);
        return -1;
    }
    const uint32_t fmt_size = le32(b);
    if (fmt_size < 16 || input_read(in, b, 16) != 0) {
        std::fprintf(stderr, "%s: --iq wav: the WAV format chunk is cut short\n", message_name);
        return -1;
    }
    unsigned tag = le16(b);
    const unsigned channels = le16(b + 2);
    const uint32_t sample_rate = le32(b + 4);
    const unsigned bits = le16(b + 14);
    // The extensible form names the sample format in its sub-format.
    if (tag == 0xFFFE && fmt_size >= 26) {
        if (input_read(in, b, 10) != 0) return -1;
        tag = le16(b + 8);
    }
    if (find_tag(in, ring, "data") != 0 || input_read(in, b, 4) != 0) {
        std::fprintf(stderr, "%s: --iq wav: the WAV header has no data chunk\n", message_name);
        return -1;
    }
    if (channels != 2) {
        std::fprintf(stderr, "%s: --iq wav needs two channels (I and Q); this WAV has %u\n", message_name, channels);
        return -1;
    }
    if (tag == 3 && bits == 32) *format = IQ_CF32;
    else if (tag == 1 && bits == 8) *format = IQ_CU8;
    else if (tag == 1 && bits == 16) *format = IQ_CS16;
    else if (tag == 1 && bits == 32) *format = IQ_CS32;
    else {
        std::fprintf(stderr,
                     "%s: --iq wav: %u-bit samples of format %u are not supported: 8, 16 or 32-bit integers, "
                     "or 32-bit floats\n",
                     message_name, bits, tag);
        return -1;
    }
    if (sample_rate < static_cast<uint32_t>(IQ_MIN_RATE) || sample_rate > static_cast<uint32_t>(IQ_MAX_RATE)) {
        std::fprintf(stderr, "%s: --iq wav: sample rate %u is outside %d to %d\n", message_name, sample_rate,
                     IQ_MIN_RATE, IQ_MAX_RATE);
        return -1;
    }
    *rate = static_cast<int>(sample_rate);
    return 0;
}

int bytes_of(int format) {
    switch (format) {
    case IQ_CU8:
    case IQ_CS8: return 2;
    case IQ_CS16: return 4;
    default: return 8;
    }
}

// n complex samples of raw bytes into floats (full scale about +-1).
void convert(int format, const unsigned char* p, int n, float* out) {
    switch (format) {
    case IQ_CU8:
        for (int k = 0; k < 2 * n; ++k) out[k] = (p[k] - 127.5f) * (1.0f / 128);
        break;
    case IQ_CS8:
        for (int k = 0; k < 2 * n; ++k) out[k] = static_cast<int8_t>(p[k]) * (1.0f / 128);
        break;
    case IQ_CS16:
        for (int k = 0; k < 2 * n; ++k) out[k] = static_cast<int16_t>(le16(p + 2 * k)) * (1.0f / 32768);
        break;
    case IQ_CS32:
        for (int k = 0; k < 2 * n; ++k) out[k] = static_cast<float>(static_cast<int32_t>(le32(p + 4 * k)) * (1.0 / 2147483648.0));
        break;
    default:
        for (int k = 0; k < 2 * n; ++k) {
            const uint32_t u = le32(p + 4 * k);
            float f;
            std::memcpy(&f, &u, sizeof f);
            // A value that is no number would poison every filter.
            out[k] = std::isfinite(f) ? f : 0.0f;
        }
        break;
    }
}

// Up to `want` complex samples from the stream (waiting for the first
// bytes only) into out; 0 at the end of the input.
int take_samples(IqInput& q, InputStream& in, float* out, int want) {
    const size_t sb = static_cast<size_t>(q.sample_bytes);
    for (;;) {
        const size_t whole = q.raw_len / sb;
        if (whole > 0) {
            const int n = static_cast<int>(whole < static_cast<size_t>(want) ? whole : static_cast<size_t>(want));
            convert(q.format, q.raw, n, out);
            const size_t used = static_cast<size_t>(n) * sb;
            std::memmove(q.raw, q.raw + used, q.raw_len - used);
            q.raw_len -= used;
            return n;
        }
        const size_t cap = static_cast<size_t>(want) * sb - q.raw_len;
        const size_t got = input_fetch(in, q.raw + q.raw_len, cap);
        if (got == 0) return 0;   // an incomplete last sample is dropped
        q.raw_len += got;
    }
}

// Audio into the buffer as 16-bit little-endian samples.
size_t put_audio(InputStream& in, const float* audio, int n) {
    unsigned char* p = in.buf;
    for (int k = 0; k < n; ++k) {
        float v = audio[k] * 32768.0f;
        v = v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v;
        const int s = static_cast<int>(std::lrint(v));
        *p++ = static_cast<unsigned char>(s & 0xFF);
        *p++ = static_cast<unsigned char>((s >> 8) & 0xFF);
    }
    return static_cast<size_t>(n) * 2;
}

}  // namespace

void iq_convert(int format, const unsigned char* bytes, int n, float* out) { convert(format, bytes, n, out); }

namespace {

// The program's receiver's carrier where a line's frame ended, absolute
// with --center.
double carrier_at(double stream_s) { return iq_input.center_hz + iq_carrier_at(iq_input.rx, stream_s); }

}  // namespace

int iq_start(InputStream& in, IqInput& q, int format, int rate, double center_hz, const IqChannelSpec& channel,
             int symbol_rate, int min_sample_rate) {
    if (format == IQ_WAV && read_iq_wav_header(in, &format, &rate) != 0) return -1;
    q.format = format;
    q.sample_bytes = bytes_of(format);
    q.center_hz = center_hz;
    q.raw_len = 0;
    q.prebuffer_len = q.prebuffer_pos = 0;
    q.primed = 0;
    iq_init(q.rx, rate, channel);
    // Complex samples per refill: their audio must fit the buffer.
    const double per_audio = rate / static_cast<double>(IQ_AUDIO_RATE);
    int chunk = static_cast<int>((INPUT_BLOCK / 2 - 4) * per_audio);
    q.chunk = chunk < 1 ? 1 : chunk > IQ_CHUNK ? IQ_CHUNK : chunk;
    if (accept_format(WavFormat{IQ_AUDIO_RATE, 16, 1}, symbol_rate, min_sample_rate) != 0) return -1;
    // What the header reader has buffered already is I/Q data; the audio
    // stream starts afresh.
    size_t held = 0;
    const unsigned char* bytes = input_held(in, &held);
    std::memcpy(q.raw, bytes, held);
    q.raw_len = held;
    in.pos = in.len = 0;
    in.taken = 0;
    in.iq = &q;
    json_carrier_known = 1;
    json_carrier_at = carrier_at;
    return 0;
}

size_t iq_refill(IqInput& q, InputStream& in) {
    if (!q.primed) {
        // The first stretch: searched for the carrier before it is
        // demodulated, so that the first frames are already received tuned.
        // Exactly that many samples (or the whole input, if shorter),
        // however the bytes arrive: what the search finds, and so every
        // line after it, must not depend on how a pipe delivers them.
        const int target = std::min(IQ_PREBUFFER, static_cast<int>(q.rx.in_rate / 2));
        int n;
        while (q.prebuffer_len < target &&
               (n = take_samples(q, in, q.prebuffer + 2 * q.prebuffer_len,
                                 std::min(IQ_CHUNK, target - q.prebuffer_len))) > 0)
            q.prebuffer_len += n;
        iq_acquire(q.rx, q.prebuffer, q.prebuffer_len);
        q.primed = 1;
    }
    for (;;) {
        const float* block;
        int n;
        if (q.prebuffer_pos < q.prebuffer_len) {
            n = q.prebuffer_len - q.prebuffer_pos < q.chunk ? q.prebuffer_len - q.prebuffer_pos : q.chunk;
            block = q.prebuffer + 2 * q.prebuffer_pos;
            q.prebuffer_pos += n;
        } else {
            n = take_samples(q, in, q.iq, q.chunk);
            if (n == 0) return 0;
            block = q.iq;
        }
        const int made = iq_process(q.rx, block, n, q.audio);
        if (made > 0) return put_audio(in, q.audio, made);
    }
}
