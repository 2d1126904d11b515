// The decoders of alldec side by side in one thread.  Every decoder (a
// "lane") runs its own pull loop on a stack of its own and reads a stdio
// stream of its own; when that stream runs dry, the lane hands control back
// to the driver, which reads the next block of the input once and lets every
// lane take it in turn.  Only one lane runs at a time, always in the same
// order, so a run is a pure function of the input.
//
// Each lane's lines are stamped with the input position the decoder had
// reached when it wrote them, which is where the frame that completed the
// line ended (dualdec, which writes a line only when the next begins, is
// stamped where the line's last frame ended).  After a block, every line
// stamped below the lowest position at which any lane can still write one
// is final: sorted by position (ties in lane order) those are written out
// whole, and the rest wait.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdio>

#include "alldec/units.h"

constexpr int LANE_COUNT = 5;

// Most bytes of input per block: every lane takes a block before the next
// is read.  A block is what the input holds, at most a tenth of a second of
// audio within these bounds, so lines come out soon in a live pipeline
// while the hand-overs between the lanes stay a small part of the work.
constexpr size_t LANE_BLOCK = 16384;
constexpr size_t LANE_BLOCK_MIN = 1024;

// Longest line kept whole; a longer one is passed on in pieces.
constexpr size_t LANE_LINE = 2048;

// The stack of each lane (its pages are touched only as far as it is used).
constexpr size_t LANE_STACK = 1 << 20;

// Lines of one block waiting to be written, and their text.
constexpr int QUEUE_LINES = 1024;
constexpr size_t QUEUE_TEXT = 256 * 1024;

struct Lane {
    const char* name;
    int (*decode)(const UnitSetup&);
    unsigned long long (*position)();
    int (*holding)();
    int min_sample_rate; // lowest sample rate the decoder works with
    int stamps_frames;   // lines are stamped where the last frame ended (once
                         // the decoder reports the ends of its frames)
    long long frame_end; // where the last frame ended
    int index;
    int active;          // takes part in this run
    int finished;        // the decoder has returned
    int status;          // what decode returned
    FILE* in;            // the decoder's input
    FILE* out;           // the decoder's lines
    UnitSetup setup;
    size_t block_pos;    // bytes of the current block taken
    char line[LANE_LINE];
    size_t line_len;
    ucontext_t context;
    void* fake_stack;    // AddressSanitizer's record of the lane's frames
};

struct QueuedLine {
    long long position;
    int lane;
    const char* tag;
    int seq;
    size_t text;         // offset into the queue's text
    size_t len;
};

struct LineQueue {
    QueuedLine lines[QUEUE_LINES];
    int count;
    int next_seq;
    char text[QUEUE_TEXT];
    size_t text_len;
    int json;            // lines as they are; else each tagged "[name] "
    FILE* stream;
};

struct Lanes {
    Lane lane[LANE_COUNT];
    unsigned char block[LANE_BLOCK];
    size_t block_len;
    int input_ended;
    LineQueue queue;
};

// Sets up every lane whose decoder works at the setup's sample rate (the
// others are left out with a line on standard error): opens its streams and
// readies its context.  The setup's streams are filled in here.  Lines go to
// `stream`, tagged with the decoder's name unless json is set.  Returns 0,
// or -1 when a stream cannot be made.
int lanes_open(Lanes& l, const UnitSetup& setup, FILE* stream, int json);

// Every active lane takes the block now held (block_len bytes; 0 with
// input_ended set lets them finish); then the block's lines are written.
void lanes_run_block(Lanes& l);

// Closes the lanes' streams.  Returns 0, or -1 when a lane could not start.
int lanes_close(Lanes& l);

// An empty queue whose lines go to `stream`, each tagged "[tag] " unless
// json is set.
void queue_open(LineQueue& q, FILE* stream, int json);

// A line (without its newline) of lane `lane`, stamped with `position`.
// Empty lines are left out.
void queue_add(LineQueue& q, int lane, const char* tag, long long position, const char* text, size_t len);

// Writes the queued lines stamped below `below`, sorted by position, ties
// in lane order and then in the order they came; the others stay queued.
void queue_write(LineQueue& q, long long below);
