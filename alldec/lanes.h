// The decoders of alldec side by side, each on a thread of its own.  Every
// decoder (a "lane") runs its own pull loop and reads a stdio stream of its
// own; when that stream runs dry, the lane waits for the driver, which reads
// the next block of the input once, hands it to every lane at the same time
// and waits until all of them have taken it.  Each lane touches only its
// own decoder's state and its own streams, and lines are merged only while
// every lane waits, so a run is a pure function of the input.
//
// Each lane's lines are stamped with the input position the decoder had
// reached when it wrote them, which is where the frame that completed the
// line ended (dualdec, which writes a line only when the next begins, is
// stamped where the line's last frame ended).  A lane keeps its lines of
// the block; once every lane has taken the block they join the queue in
// lane order, and every line stamped below the lowest position at which any
// lane can still write one is final: sorted by position (ties in lane
// order) those are written out whole, and the rest wait.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdio>

#include "alldec/units.h"

#define ALLDEC_ONE(name) +1
constexpr int LANE_COUNT = 0 ALLDEC_DECODERS(ALLDEC_ONE);
#undef ALLDEC_ONE

// Most bytes of input per block: every lane takes a block before the next
// is read.  A block is what the input holds, at most a tenth of a second of
// audio within these bounds, so lines come out soon in a live pipeline
// while the hand-overs between the lanes stay a small part of the work.
constexpr size_t LANE_BLOCK = 16384;
constexpr size_t LANE_BLOCK_MIN = 1024;

// Longest line kept whole; a longer one is passed on in pieces.
constexpr size_t LANE_LINE = 2048;

// The stack of each lane's thread (its pages are touched only as far as it
// is used).
constexpr size_t LANE_STACK = 4 << 20;

// Lines a lane keeps until the driver takes them: when they are full, the
// lane waits for the driver to move them into the queue (only absurd input
// writes that many lines within one block).
constexpr int LANE_KEPT_LINES = 64;
constexpr size_t LANE_KEPT_TEXT = 16 * 1024;

// Lines of one block waiting to be written, and their text.
constexpr int QUEUE_LINES = 1024;
constexpr size_t QUEUE_TEXT = 256 * 1024;

struct Lanes;

struct KeptLine {
    long long position;
    size_t text;         // offset into the lane's kept text
    size_t len;
};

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
    KeptLine kept[LANE_KEPT_LINES];   // lines not yet in the queue
    int kept_count;
    char kept_text[LANE_KEPT_TEXT];
    size_t kept_len;
    // The hand-over with the driver, under the lanes' lock: the driver sets
    // `run` and the lane clears it when it waits again; `full` says the lane
    // waits because its kept lines are full, not for the next block.
    int run;
    int full;
    pthread_cond_t wake;
    pthread_t thread;
    int started;         // the thread exists
    Lanes* lanes;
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
    pthread_mutex_t lock;
    pthread_cond_t lanes_waiting;   // signalled when `running` drops to 0
    int running;         // lanes that have not yet handed control back
    int abandon;         // lanes that have not begun end without decoding
};

// Sets up every lane whose decoder works at the setup's sample rate (the
// others are left out with a line on standard error): opens its streams and
// starts its thread, which waits for the first block.  The threads never
// take the stop signals (SIGINT, SIGTERM, SIGHUP) or any other signal sent
// to the process: those reach the thread that reads the input.  The setup's streams are filled in here.  Lines go to
// `stream`, tagged with the decoder's name unless json is set.  Returns 0,
// or -1 when a stream cannot be made.
int lanes_open(Lanes& l, const UnitSetup& setup, FILE* stream, int json);

// Every active lane takes the block now held (block_len bytes; 0 with
// input_ended set lets them finish); then the block's lines are written.
void lanes_run_block(Lanes& l);

// Ends the lanes' threads (those that have not finished end without
// decoding the rest) and closes their streams.  Returns 0, or -1 when a
// lane could not start.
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
