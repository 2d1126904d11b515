// Complex samples as the programs' input: the bytes of a software
// receiver's I/Q stream, turned into audio by the FM receiver of
// audio/iq_receiver.h before any decoder sees them.
//
// The hook sits in the input buffer's refill: once iq_start has accepted the
// stream, every refill reads I/Q bytes from the stdio stream and fills the
// buffer with the 16-bit mono audio (IQ_AUDIO_RATE) that they make, so the
// decoders, the parameter lines and the stream positions see an ordinary
// audio stream.
#pragma once

#include <cstddef>

#include "audio/iq_receiver.h"
#include "audio/wav.h"

enum IqSampleFormat {
    IQ_NONE = 0,
    IQ_CU8,    // unsigned 8-bit I, Q (centre 127.5)
    IQ_CS8,    // signed 8-bit
    IQ_CS16,   // signed 16-bit little-endian
    IQ_CF32,   // 32-bit float little-endian
    IQ_WAV,    // a two-channel WAV file, I left and Q right; its rate from the header
    IQ_CS32,   // signed 32-bit little-endian (32-bit integer WAV only)
};

// The format of a --iq name ("cu8", "cs8", "cs16", "cf32", "wav"), or
// IQ_NONE.
int iq_format_from_name(const char* name);

// A --iq rate: the whole text a decimal number from IQ_MIN_RATE to
// IQ_MAX_RATE; -1 otherwise.
int iq_parse_rate(const char* text);

// A --center frequency in Hz: a finite number, not negative; returns 0 and
// sets *hz, or -1.
int iq_parse_center(const char* text, double* hz);

// Complex samples taken per refill at most, and the first stretch held back
// for the carrier search before any audio is made.
constexpr int IQ_CHUNK = 16384;
constexpr int IQ_PREBUFFER = 1 << 19;

struct IqInput {
    IqReceiver rx;
    int format;                  // IqSampleFormat of the bytes
    int sample_bytes;            // bytes of one complex sample
    int chunk;                   // complex samples per refill, at most
    double center_hz;            // --center, else 0
    unsigned char raw[IQ_CHUNK * 8];
    size_t raw_len;              // bytes held in raw
    float iq[2 * IQ_CHUNK];
    float audio[IQ_CHUNK + 4];
    float prebuffer[2 * IQ_PREBUFFER];
    int prebuffer_len;           // complex samples held back
    int prebuffer_pos;           // of them already demodulated
    int primed;                  // the first stretch has been searched
};

// n complex samples of raw bytes in a sample format (not IQ_WAV) as floats,
// interleaved I and Q, full scale about +-1.
void iq_convert(int format, const unsigned char* bytes, int n, float* out);

// The channel of a program's format (by its name: tonedec, bpdec, bpdec16,
// dualdec, subfdec; alldec and others get the widest, with the
// discriminator); robust selects the FSK detector where it gains (bpdec).
IqChannelSpec iq_channel_of(const char* program, int robust);

// Takes `in` as a complex stream: for IQ_WAV reads and checks its header
// (two channels of 8, 16 or 32 bits; no parameter lines), sets up the
// receiver for the rate and the program's channel, writes the parameter
// lines of the audio it delivers and hooks it into the refill.  Returns 0,
// or -1 with a message when the stream is refused.
int iq_start(InputStream& in, IqInput& q, int format, int rate, double center_hz, const IqChannelSpec& channel,
             int symbol_rate, int min_sample_rate);

// The refill of a complex stream: audio bytes into in.buf, their number; 0
// at the end of the input.
size_t iq_refill(IqInput& q, InputStream& in);

// The program's complex input (one per process).
extern IqInput iq_input;

// The program's complex input gives its robust receiver the symbols as
// levels (the tone detector), not the tones themselves.
inline int iq_gives_symbols() {
    return iq_input.format != IQ_NONE && iq_input.rx.occupied.demod == IQ_DEMOD_TONES;
}
