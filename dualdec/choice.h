// The reading chosen line by line (--auto): every frame is decoded in both
// readings, each into a buffer of its own, and when a line is complete it is
// printed in the reading whose values are all plausible (month 1..12, day
// 1..31, hour below 24, minutes and seconds below 60, latitude within 90
// and longitude within 180 degrees, a height of -500..60000 m, and a time
// that follows the confirmed times before it: dualdec/output.h).  A line
// plausible in both readings is printed in the reading of the last line
// that was plausible in only one; before any such line up to CHOICE_WAITING
// lines wait for one, in both readings (and come out in reading 1 when the
// input ends first or more are waiting).  Once a reading is chosen, a line
// plausible only in the other waits for the next line: only a second such
// line changes the reading (and both come out in it).  A line plausible in
// neither is dropped.
#pragma once

#include <cstdio>

#include "dualdec/output.h"

// Text of one line in one reading.  A line that grows past the buffer less
// the margin (more than any one frame writes) is decided as far as it goes.
constexpr int CHOICE_BUFFER = 4096;
constexpr int CHOICE_MARGIN = 512;
constexpr int CHOICE_WAITING = 2;

struct ReadingChoice {
    FrameOutput reading[2];              // variant 1 and variant 2
    char text[2][CHOICE_BUFFER];         // what each reading wrote of the line
    FILE* stream;                        // where the chosen lines go
    int line_per_entry;                  // text: each line ends in its newline
    int preferred;                       // 0 or 1: reading 1 or 2
    int decided;                         // a line has fitted only one reading
    char undecided[2][CHOICE_BUFFER];    // lines before that, in both readings
    size_t undecided_len[2];
    int undecided_lines;
    int text_open;                       // text: a written line awaits its newline
    int switching;                       // the line held fits only the reading not
                                         // preferred; the next decides
    int line_ended;                      // text: a pause ended the last line with the
                                         // newline the next one opens with
};

// Makes `out` (already set up by output_init in MODE_AUTO) hand its
// frames to c; the buffers stay open until the choice is set up again.  line_per_entry writes each text line whole with its newline
// at the end instead of the readings' newline before it.  Returns 0, or -1
// when the buffers cannot be opened.
int choice_init(ReadingChoice& c, FrameOutput& out, int line_per_entry = 0);

// One completed frame, which ended frame_end_s seconds into the input: a
// header-A frame with an even counter first decides the line before it;
// then both readings print the frame.
void choose_frame(const DualCapture& cap, ReadingChoice& c, double frame_end_s);

// The line in progress, decided now; what follows goes into a new line.
void choose_line(ReadingChoice& c);

// The line in progress decided, and every line still waiting written in the
// reading it would take now: nothing is held any more (output_flush, at the
// end of the input or whenever the output is to be brought up to date).
void choice_settle(ReadingChoice& c);

// Text output: a line has been written whose newline is still to come
// (the next line's, or the one at the end of the input).
int choice_text_open(const ReadingChoice& c);

// Text: the newline that opens the next line has been written (ended: 1)
// or not (0); choice_line_ended tells whether it still stands unused.
void choice_end_line(ReadingChoice& c, int ended);
int choice_line_ended(const ReadingChoice& c);

// Back to the state choice_init left (the buffers stay open): decoding
// starts afresh.
void choice_restart(ReadingChoice& c);

// The choice holds text it has not written yet.
int choice_holding(const ReadingChoice& c);
