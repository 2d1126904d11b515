// What a decoder's loop writes to, and the program around it.
//
// Each decoder folder holds its program: the option table and program
// record (`decoder_program`), the loop's state (`DecoderLoop`, in its
// program.h) and the decoding functions (declared below, defined in its
// program.cpp):
//
//   int decode_start(DecoderLoop&, const DecodeTarget&)   after the header
//   size_t decode_block(DecoderLoop&, bytes, n)           a block of samples
//   void decode_end(DecoderLoop&)                         the input has ended
//
// decode_block decodes as far as the block goes and returns; the loop's
// state carries what the block's end cut (a sample frame, a run, a frame)
// over to the next block, so where the blocks end never changes a byte of
// the output.  Whoever owns the input feeds it: the program (run_program,
// below), its fuzz target and alldec's unit of it.  The names are the same
// in every decoder, so that each of those is written once for all of them.
// A loop's state is a record of its own: several decoders, or several
// instances of one, can run side by side on the same thread (they share
// only the process-wide settings and format).
#pragma once

#include <stdio_ext.h>

#include <cstdio>

#include "audio/options.h"

// Where a decoder's lines go, and what a driver that runs several decoders
// on one stream asks of them.
struct DecodeTarget {
    FILE* output;
    // Every text line is written whole, its newline at its end (dualdec's
    // reading choice otherwise writes a line's newline with the next line).
    int whole_lines;
    // decode_block returns as soon as the decoder has written something,
    // so that the caller learns where in the stream every line was written.
    int stop_at_output;
};

// The target of a program: its lines on standard output, as they come.
inline DecodeTarget program_target() { return DecodeTarget{stdout, 0, 0}; }

// decode_block's look at the output when the target asks it to stop there.
struct OutputWatch {
    FILE* stream;     // nullptr: decode_block never stops early
    size_t pending;   // bytes the stream's buffer held at the last look
};

// Bytes written to the stream and not yet passed on from its buffer: looked
// at after every sample of a per-sample loop, so read in place where the C
// library's stream record is known.
inline size_t output_pending(FILE* stream) {
#if defined(__GLIBC__)
    return static_cast<size_t>(stream->_IO_write_ptr - stream->_IO_write_base);
#else
    return __fpending(stream);
#endif
}

inline void watch_init(OutputWatch& w, const DecodeTarget& target) {
    w.stream = target.stop_at_output ? target.output : nullptr;
    w.pending = 0;
}

// At the start of decode_block: what the stream holds now.
inline void watch_start(OutputWatch& w) {
    if (w.stream != nullptr) w.pending = output_pending(w.stream);
}

// The decoder has written something since the last look.
inline bool output_written(OutputWatch& w) {
    if (w.stream == nullptr) return false;
    const size_t now = output_pending(w.stream);
    if (now == w.pending) return false;
    w.pending = now;
    return true;
}

// The loop's state, defined in each decoder's program.h, and the decoding
// functions over it, defined in its program.cpp.
struct DecoderLoop;
int decode_start(DecoderLoop& loop, const DecodeTarget& target);
size_t decode_block(DecoderLoop& loop, const unsigned char* bytes, size_t n);
void decode_end(DecoderLoop& loop);

// Hands the blocks of the input to the decoder until the input ends (or a
// stop signal or an unwritable standard output ends it).
template <class Loop>
void feed_input(Loop& loop, InputStream& in) {
    for (;;) {
        size_t n = 0;
        const unsigned char* bytes = input_held(in, &n);
        if (n == 0) {
            if (input_refill(in) == 0) return;
            bytes = input_held(in, &n);
        }
        input_consume(in, decode_block(loop, bytes, n));
    }
}

// Whether the decoder has ended its last line itself, so that the end of
// the input owes no final newline; a decoder that can do so (dualdec, after
// a pause) defines decode_line_ended for its loop, found in its place.
template <class Loop>
int decode_line_ended(const Loop&) {
    return 0;
}

// The end of a program's decoding: the decoder's end, then the program's
// (the final newline unless the decoder has ended its last line itself).
// Returns the exit status.
template <class Loop>
int end_program(const ProgramSpec& program, InputStream& in, Loop& loop) {
    decode_end(loop);
    if (!decode_line_ended(loop)) return program_finish(program, in);
    ProgramSpec ended = program;
    ended.final_newline = 0;
    return program_finish(ended, in);
}

// A whole program: start (option scan, header), decode, finish.  Returns
// the exit status.  Loop is a DecoderLoop, or any record with decoding
// functions of the same names and forms.
template <class Loop>
int run_program(int argc, char** argv, const ProgramSpec& program, InputStream& in, Loop& loop) {
    int status = 0;
    if (!program_start(argc, argv, program, in, &status)) return status;
    if (decode_start(loop, program_target()) != 0) return 255;
    feed_input(loop, in);
    return end_program(program, in, loop);
}
