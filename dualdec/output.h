// Frame decoding and output: the two readings of the frames and the raw dump,
// as text or as JSON Lines.
//
// A frame's 300 bits: the 24 header bits, then six blocks of 46 bits, each
// holding two 16-bit words, most significant bit first:
//
//   bit  0        24       40 41       57      70          254                     300
//        +--------+--------+--+--------+-------+-- ... --+--------+--+--------+-------+
//        | header | word 1 |  | word 2 |       | blocks  | word 1 |  | word 2 |       |
//        +--------+--------+--+--------+-------+ 1 to 4  +--------+--+--------+-------+
//                 |<---------- block 0 ------->|         |<---------- block 5 ------->|
//
//   word 1 at bit 0 of its block, word 2 at bit 17; the rest is not read.
//   w1(b), w2(b): the words of block b; hi(), lo(): a word's bytes.
//
//   Counter frame (header A):
//     counter        w1(0)
//     hour, minute   hi(w2(5)), lo(w2(5))
//     milliseconds   of the minute: w1(5) (variant 1: low byte first)
//   Position frame (header B), variant 1:
//     lat, lon       w2(0):w1(1), w2(1):w1(2) signed 32-bit, degrees * 10^7
//     height         w2(2):w1(3) signed 32-bit, centimetres
//     date           year 1792 + lo(w1(5)), month hi(w2(5)), day lo(w2(5))
//   Position frame (header B), variant 2:
//     day number     w1(0)
//     lat, lon       as in variant 1, degrees and minutes (ddd.mmmmmm * 10^6)
//     height         w2(2):hi(w1(3)) 24-bit, centimetres
#pragma once

#include <cstdio>

#include "audio/output_form.h"

struct DualCapture;

// Output modes: which lines are printed.  MODE_AUTO: both readings of every
// frame, each line printed in the one whose values are in range
// (dualdec/choice.h).
enum OutputMode { MODE_VARIANT1, MODE_VARIANT2, MODE_RAW, MODE_AUTO };

// Output forms of every line (audio/output_form.h): the `form` argument of
// output_init, OUTPUT_TEXT or OUTPUT_JSON (variants 1 and 2: one object per
// text line).

struct ReadingChoice;

// What one text line of variant 1 or 2 shows, collected for its JSON object.
// Only the first time and the first position of a line are kept: they are
// the ones that belong to the line's even counter.
struct PendingLine {
    int active;          // a header-A frame has opened or joined the line
    int first_counter;   // counter of the line's first header-A frame
    int have_time;
    int time_counter;    // counter of the frame that carried the time
    unsigned hour, minute, millis;   // millis: milliseconds of the minute
    int have_position;
    double lat, lon, alt;          // degrees, degrees, metres
    int year, month, day;          // variant 1
    unsigned day_number;           // variant 2
    double stream_s;               // where the line's last frame ended, seconds
    double snr_sum;                // the opt-in receiver: its frames' snr_db
    int snr_count;
};

struct FrameOutput {
    OutputMode mode;
    int last_counter;   // counter of the most recent header-A frame
    int have_counter;   // a header-A frame has been decoded
    FILE* stream;
    int form;           // OUTPUT_TEXT or OUTPUT_JSON
    PendingLine line;   // JSON, variants 1 and 2: the line being collected
    double frame_end_s; // where in the input the frame being printed ended, seconds
    int out_of_range;   // variants 1 and 2: a value printed since the last reset
                        // was out of range or did not follow the times before it
                        // (cleared by the reading choice)
    // The times of the latest counter frames that carried one (counter and
    // milliseconds of the day): the newest that followed the one before it
    // (while have_time_ref is 2), and the newest of all (while it is 1 or 2).
    int have_time_ref;
    int time_leapt;     // a time since the last reset did not follow the newest
                        // one before it (cleared by the reading choice)
    int ref_counter[2];
    long ref_ms[2];
    ReadingChoice* choice;   // MODE_AUTO: where the frames go instead
    int text_open;      // text, variants 1 and 2: the current line has begun
    int line_ended;     // text: a pause has ended the last line with its newline,
                        // and nothing has been written since
    // The opt-in receiver: the frame's signal-to-noise estimate, written as
    // snr_db into each JSON object while has_snr is set.
    int has_snr;
    float snr_db;
};

// raw_mode wins over auto_reading, auto_reading over variant2; with none of
// them the frames are read as variant 1.
OutputMode output_mode(int raw_mode, int variant2, int auto_reading = 0);

void output_init(FrameOutput& out, OutputMode mode, FILE* stream, int form = OUTPUT_TEXT);

// The number that `width` '0'/'1' characters spell, most significant first;
// -1 for a width below 0 or above 32.  Width 32 with a leading '1' comes out
// negative.
int field_value(const char* bits, int width);

// Prints a completed frame in the current mode; header-A frames update
// last_counter in variants 1 and 2.  In JSON variants 1 and 2 the frame joins
// the collected line, and an even counter first writes the line before it.
void print_frame(const DualCapture& cap, FrameOutput& out);

// The opt-in receiver's field check: 1 when the fields that the mode
// prints of this frame lie in their ranges (hour < 24, minute < 60, seconds
// < 60; month 1..12, day 1..31, |latitude| <= 90, |longitude| <= 180,
// height -500..60000 m), in either reading with MODE_AUTO; else 0.  Raw
// frames have no ranges.
int frame_plausible(const DualCapture& cap, OutputMode mode);

// The values a frame shows in variant 1 or 2: a counter frame that carries
// the time its seconds of the day, a position frame its position, height
// and (variant 1) its date, in days since 1970-01-01.
struct FrameValues {
    int has_time;
    double time_s;
    int has_position;
    double lat, lon, alt;
    int has_date;
    double days;
};
FrameValues frame_values(const DualCapture& cap, OutputMode mode);

// At the end of the input: writes the collected JSON line, if any, and with
// MODE_AUTO every line the reading choice holds.  Does nothing for text or
// raw output of one reading.
void output_flush(FrameOutput& out);

// After a second of audio without a header: the line in progress is ended
// exactly as at the end of the input (its JSON object, or the newline that
// ends the text), and the output starts afresh, as at the start.  That
// newline is the one the next line would open with, or the one at the end
// of the input: the next line opens without its own (output_line_ended),
// so the bytes stay those of a run without the pause.
void output_break(FrameOutput& out);

// Text: the last line has been ended by output_break and nothing written
// since, so the end of the input owes no newline.
int output_line_ended(const FrameOutput& out);
