// WAV input and sample access shared by every decoder.
//
// The program's input is read strictly forwards through a block buffer that
// sits on top of a stdio stream, so a pipe on standard input works exactly
// like a file.  The header reader takes its bytes from that buffer, and the
// program then hands the blocks that follow to its decoder.  A decoder reads
// its samples from the block it is being fed (SampleFeed), and carries what
// a block boundary cuts (a sample frame, a run, a frame) over to the next;
// nothing is ever rewound.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// End-of-input value of the centred sample form: outside every sample range.
constexpr int SAMPLE_END = 16777216;

// 160/147 (48 kHz over 44.1 kHz), one unit in the last place below the
// nearest double.
constexpr double SPEEDUP_FACTOR = 1.0884353741496597;

struct WavFormat {
    int32_t sample_rate;
    int bits_per_sample;   // 8 or 16 once the header was accepted
    int channels;
};

// Process-wide format record and samples per transmitted symbol.
extern WavFormat wav_format;
extern float samples_per_bit;

// Most bytes taken from the stdio stream per refill.  A refill waits for one
// byte and takes at most what the stream already holds (on a pipe: what has
// arrived), so it never waits for a whole block.  The reference build takes
// one byte per refill.
constexpr size_t INPUT_BLOCK = 16384;

// The stdio stream's own buffer: each system call on a file moves this much,
// while on a pipe it returns whatever has arrived.
constexpr size_t STDIO_BLOCK = 65536;

struct IqInput;

struct InputStream {
    FILE* file;
    IqInput* iq;       // complex samples: the receiver that makes the audio, else null
    size_t pos;        // next unread byte in buf
    size_t len;        // bytes held in buf
    int at_end;        // the stream has reported end of input or an error
    uint64_t taken;    // bytes taken from the stream before those in buf
    unsigned char buf[INPUT_BLOCK];
    char stdio_buf[STDIO_BLOCK];
};

// The number of a signal that asked the program to stop (SIGINT, SIGTERM,
// SIGHUP), 0 while none has come.  Set only by the signal handler; the input
// then ends, exactly as at the end of the stream, where the next byte would
// have to be waited for (what the stream holds already is still read).
extern volatile sig_atomic_t input_stop_signal;

// A stop signal has come and the stream holds nothing it has read already:
// the input ends here instead of waiting for more.
bool input_stop_due(const InputStream& in);

// The program's own name, which begins every explanation line on standard
// error ("bpdec: ...").
extern const char* message_name;

// -q: the four parameter lines are left out; every other line stays.
extern int quiet_parameters;

// Standard output has failed (ferror): the reason (errno of the failed
// write) is kept in output_errno the first time this sees it.
bool output_failed();
extern int output_errno;

// Binds a fresh buffer to a stdio stream; call it before anything has been
// read from the stream, since it also sets the stream's own buffer.
void input_attach(InputStream& in, FILE* file);

// Refills the buffer (only when it is empty).  Returns the number of bytes
// now held; 0 means end of input, which is also reported once standard
// output has failed (nothing more could be printed).
size_t input_refill(InputStream& in);

// Up to cap bytes from the stdio stream itself, waiting for the first one
// only; 0 at end of input (or once standard output has failed or a stop
// signal has come).  The refill takes its blocks this way.
size_t input_fetch(InputStream& in, unsigned char* dst, size_t cap);

// Next byte 0..255, or -1 at end of input.
inline int input_byte(InputStream& in) {
    if (in.pos == in.len && input_refill(in) == 0) return -1;
    return in.buf[in.pos++];
}

// Offset in the input of the next unread byte.
inline uint64_t input_offset(const InputStream& in) { return in.taken + in.pos; }

// Reads exactly n bytes into dst; returns 0, or -1 when fewer were available.
int input_read(InputStream& in, unsigned char* dst, size_t n);

// The bytes the buffer holds now, from the next unread one (none before a
// refill has been asked for): *n of them at the returned address.
inline const unsigned char* input_held(const InputStream& in, size_t* n) {
    *n = in.len - in.pos;
    return in.buf + in.pos;
}

// Marks n of the held bytes as read (n at most what input_held reported).
inline void input_consume(InputStream& in, size_t n) { in.pos += n; }

// The four bytes of the most recent tag scan and the slot the next byte
// overwrites (also the oldest byte).
struct TagRing {
    unsigned char bytes[4];
    int pos;
};

// Scans forwards for a four-byte tag; 0 when found (the stream stands just
// behind it), -1 at end of input.  The first up to first_size bytes that
// come before the tag are copied to `first`, and *kept tells how many.
int find_tag(InputStream& in, TagRing& ring, const char* tag, unsigned char* first = nullptr,
             size_t first_size = 0, size_t* kept = nullptr);

// Parses the RIFF/WAVE header, writes the parameter lines to standard error
// and sets wav_format and samples_per_bit from symbol_rate.  min_sample_rate
// is the lowest rate the decoder can work with (at least 1).  Returns 0, or -1
// when the header is refused, after a line that says why.  An encoding other
// than linear PCM draws a warning line; its samples are read as PCM.
int read_wav_header(InputStream& in, int symbol_rate, int min_sample_rate);

// What read_wav_header does once it has the header's values: writes the
// parameter lines, refuses what cannot be decoded (saying why, except for a
// failed header) and sets wav_format and samples_per_bit.  Returns 0 or -1.
int accept_format(const WavFormat& format, int symbol_rate, int min_sample_rate);

// A headerless stream of signed 16-bit little-endian mono samples at `rate`:
// accepted exactly as a WAV header of that format would be.
int accept_pcm(int rate, int symbol_rate, int min_sample_rate);

// Multiplies samples_per_bit by SPEEDUP_FACTOR in double precision and stores
// the product back in single precision.
void apply_speedup();

// The samples a decoder is fed, one block at a time: the block's bytes are
// read where they lie.  A sample frame that the block's end cuts is carried
// over to the next block: the bytes of it taken so far and channel 0's value
// from them.  Offsets count the sample bytes from the first one.
struct SampleFeed {
    const unsigned char* bytes;   // the block being decoded
    size_t len;
    size_t pos;                   // next unread byte of it
    uint64_t offset;              // sample bytes used before the block
    size_t partial;               // bytes of a cut sample frame taken so far
    int partial_value;            // channel 0's value from them
};

// Before the first block of a stream.
void feed_reset(SampleFeed& f);

// The next block: n bytes at `bytes`, which follow the bytes used so far
// (what a decoder left of the previous block is handed to it again).
inline void feed_block(SampleFeed& f, const unsigned char* bytes, size_t n) {
    f.offset += f.pos;
    f.bytes = bytes;
    f.len = n;
    f.pos = 0;
}

// Sample bytes used so far: where in the stream the decoder stands.
inline uint64_t feed_offset(const SampleFeed& f) { return f.offset + f.pos; }

// The whole sample frames the block still holds, from the next unread one:
// *n bytes at the returned address (none while a cut frame is being
// completed).
inline const unsigned char* feed_held(const SampleFeed& f, size_t* n) {
    *n = f.partial == 0 ? f.len - f.pos : 0;
    return f.bytes + f.pos;
}

// Marks n of the held bytes as read (n at most what feed_held reported).
inline void feed_consume(SampleFeed& f, size_t n) { f.pos += n; }

// Seconds of audio from the first sample up to the sample byte offset
// `offset`, less `samples_back` sample frames; never below 0.
double stream_seconds(uint64_t offset, double samples_back = 0.0);

// The same where the decoder that runs now stands in its stream.  0 while
// no decoder runs.
double stream_seconds_now(double samples_back = 0.0);

// The feed of the decoder that runs now (each decoding call sets its own),
// or none.
void set_decoder_feed(const SampleFeed* f);

// Slow path of the sample fetchers: a frame that straddles the block end,
// or one larger than the block.  Returns v of channel 0, or -1 when the
// block ends first (what it held of the frame is carried over).
int read_frame_slow(SampleFeed& f);

// Channel 0's value of the next sample frame in the raw form: 0..255 or
// 0..65535; -1 when the block holds no more whole frame (at the end of the
// input an incomplete last frame is dropped).
inline int read_sample_raw(SampleFeed& f) {
#ifdef DECODERS_STRAIGHTFORWARD
    return read_frame_slow(f);
#else
    const size_t width = wav_format.bits_per_sample == 16 ? 2 : 1;
    const size_t frame = width * static_cast<size_t>(wav_format.channels);
    if (frame != 0 && f.partial == 0 && f.len - f.pos >= frame) {
        const unsigned char* p = f.bytes + f.pos;
        f.pos += frame;
        return width == 2 ? p[0] + 256 * p[1] : p[0];
    }
    return read_frame_slow(f);
#endif
}

// The centred form: -128..127 or -32768..32767; SAMPLE_END when the block
// holds no more whole frame.
inline int read_sample_centred(SampleFeed& f) {
    const int v = read_sample_raw(f);
    if (v < 0) return SAMPLE_END;
    if (wav_format.bits_per_sample == 16) return v >= 32768 ? v - 65536 : v;
    return v - 128;
}

// Sign of a raw sample value by one bit: 8-bit values are positive when bit 7
// is set, 16-bit values when bit 15 is clear; 0 for any other width.
inline int sample_sign(int value) {
    if (wav_format.bits_per_sample == 8) return (value & 0x80) ? 1 : -1;
    if (wav_format.bits_per_sample == 16) return (value & 0x8000) ? -1 : 1;
    return 0;
}
