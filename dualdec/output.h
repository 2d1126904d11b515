// Frame decoding and output: the two readings of the frames and the raw dump.
#pragma once

#include <cstdio>

struct FrameCapture;

enum OutputMode { OUTPUT_VARIANT1, OUTPUT_VARIANT2, OUTPUT_RAW };

struct FrameOutput {
    OutputMode mode;
    int last_counter;   // counter of the most recent header-A frame
    int have_counter;   // a header-A frame has been decoded
    FILE* stream;
};

// raw_mode wins over variant2; with neither the frames are read as variant 1.
OutputMode output_mode(int raw_mode, int variant2);

void output_init(FrameOutput& out, OutputMode mode, FILE* stream);

// The number that `width` '0'/'1' characters spell, most significant first;
// -1 for a width below 0 or above 32.  Width 32 with a leading '1' comes out
// negative.
int field_value(const char* bits, int width);

// Prints a completed frame in the current mode; header-A frames update
// last_counter in variants 1 and 2.
void print_frame(const FrameCapture& cap, FrameOutput& out);
