// What a decoder's loop writes to, and the program around it.
//
// Each decoder folder holds its program: the option table and program
// record (`decoder_program`), the loop's state (`DecoderLoop`) and one
// function that decodes a stream to a target (`decode_stream`), all in its
// program.h.  The names are the same in every decoder, so that the
// program's main, its manual page, its fuzz target and alldec's unit of it
// are written once for all of them.
#pragma once

#include <cstdio>

#include "audio/options.h"

// Where a decoder's lines go, and what a driver that runs several decoders
// on one stream needs to know of them.
struct DecodeTarget {
    FILE* output;
    // Every text line is written whole, its newline at its end (dualdec's
    // reading choice otherwise writes a line's newline with the next line).
    int whole_lines;
    // A decoder whose lines are complete only when the next one begins
    // (dualdec choosing its reading) calls this at the end of every frame:
    // its lines belong where the last frame before them ended.
    void (*frame_ended)(void* context);
    void* context;
};

// The target of a program: its lines on standard output, as they come.
inline DecodeTarget program_target() { return DecodeTarget{stdout, 0, nullptr, nullptr}; }

// A whole program: start (option scan, header), decode, finish.  Returns
// the exit status.
template <class Loop>
int run_program(int argc, char** argv, const ProgramSpec& program, InputStream& in, Loop& loop) {
    int status = 0;
    if (!program_start(argc, argv, program, in, &status)) return status;
    if (decode_stream(loop, in, program_target()) != 0) return 255;
    return program_finish(program, in);
}
