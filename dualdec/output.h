// Frame decoding and output: the two readings of the frames and the raw dump,
// as text or as JSON Lines.
#pragma once

#include <cstdio>

struct FrameCapture;

enum OutputMode { OUTPUT_VARIANT1, OUTPUT_VARIANT2, OUTPUT_RAW };

// What one text line of variant 1 or 2 shows, collected for its JSON object.
// Only the first time and the first position of a line are kept: they are
// the ones that belong to the line's even counter.
struct PendingLine {
    int active;          // a header-A frame has opened or joined the line
    int first_counter;   // counter of the line's first header-A frame
    int have_time;
    int time_counter;    // counter of the frame that carried the time
    unsigned hour, minute, millis;
    int have_position;
    double lat, lon, alt;          // degrees, degrees, metres
    int year, month, day;          // variant 1
    unsigned day_number;           // variant 2
    double stream_s;               // where the line's last frame ended, seconds
};

struct FrameOutput {
    OutputMode mode;
    int last_counter;   // counter of the most recent header-A frame
    int have_counter;   // a header-A frame has been decoded
    FILE* stream;
    int json;           // JSON Lines instead of text
    PendingLine line;   // JSON, variants 1 and 2: the line being collected
    double frame_end_s; // where in the input the frame being printed ended, seconds
};

// raw_mode wins over variant2; with neither the frames are read as variant 1.
OutputMode output_mode(int raw_mode, int variant2);

void output_init(FrameOutput& out, OutputMode mode, FILE* stream, int json = 0);

// The number that `width` '0'/'1' characters spell, most significant first;
// -1 for a width below 0 or above 32.  Width 32 with a leading '1' comes out
// negative.
int field_value(const char* bits, int width);

// Prints a completed frame in the current mode; header-A frames update
// last_counter in variants 1 and 2.  In JSON variants 1 and 2 the frame joins
// the collected line, and an even counter first writes the line before it.
void print_frame(const FrameCapture& cap, FrameOutput& out);

// At the end of the input: writes the collected JSON line, if any.  Does
// nothing for text or raw output.
void output_flush(FrameOutput& out);
