// alldec's driver: every decoder on one stream, in one thread.  The
// program reads the input once and hands each block to the driver, which
// feeds it to every decoder in turn (a decoder is fed the block until it
// has used it all: it stops early whenever it has written something).
// Each decoder writes to a memory stream of its own; whenever it has
// written, its whole lines are taken from there, stamped with where the
// decoder's frame ended (its line position), and queued.  Once every
// decoder has taken the block, every queued line stamped below the lowest
// position at which any decoder can still write one is final: sorted by
// position (ties in decoder order) those are written out whole, and the
// rest wait.  Nothing depends on timing: a run is a pure function of the
// input, whatever the blocks.
#pragma once

#include <cstddef>
#include <cstdio>

#include "alldec/units.h"

#define ALLDEC_ONE(name) +1
constexpr int UNIT_COUNT = 0 ALLDEC_DECODERS(ALLDEC_ONE);
#undef ALLDEC_ONE

// What a decoder may write between two looks of the driver (it is looked
// at whenever it has written anything, so one frame's lines at most).
constexpr size_t UNIT_TEXT = 64 * 1024;

// Longest line kept whole; a longer one is passed on in pieces.
constexpr size_t UNIT_LINE = 2048;

// Lines waiting to be written, and their text.
constexpr int QUEUE_LINES = 1024;
constexpr size_t QUEUE_TEXT = 256 * 1024;

struct UnitKind {
    const char* name;
    int (*start)(const UnitSetup&);
    size_t (*block)(const unsigned char*, size_t);
    void (*end)();
    unsigned long long (*position)();
    unsigned long long (*line_position)();
    int (*holding)();
    int (*min_sample_rate)();
};

struct Unit {
    const UnitKind* kind;
    int index;             // in the order of alldec/decoders.h
    int active;            // works at this sample rate
    FILE* out;             // the decoder's lines, into text
    size_t text_len;       // bytes of text not yet taken: the start of a line
    char text[UNIT_TEXT + 1];
};

struct QueuedLine {
    long long position;
    int unit;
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

struct Driver {
    Unit unit[UNIT_COUNT];
    LineQueue queue;
};

// The index of the decoder called name (len bytes), or -1.
int unit_index(const char* name, size_t len);

// The decoders' names, separated by commas, in their order.
const char* unit_names();

// Sets up every chosen decoder (chosen[i] for the decoder of index i) that
// works at the setup's sample rate (the others are left out with a line on
// standard error) and opens its stream.  Lines go to `stream`, tagged with
// the decoder's name unless json is set.  Returns 0, or -1 when a stream
// cannot be opened or a decoder cannot start (said on standard error).
int driver_open(Driver& d, const UnitSetup& setup, const int* chosen, FILE* stream, int json);

// Every active decoder decodes the block; then the lines that are final
// are written.
void driver_block(Driver& d, const unsigned char* bytes, size_t n);

// The end of the input: every decoder's last lines, then every line still
// queued.
void driver_end(Driver& d);

// Closes the decoders' streams.
void driver_close(Driver& d);

// An empty queue whose lines go to `stream`, each tagged "[tag] " unless
// json is set.
void queue_open(LineQueue& q, FILE* stream, int json);

// A line (without its newline) of unit `unit`, stamped with `position`.
// Empty lines are left out.
void queue_add(LineQueue& q, int unit, const char* tag, long long position, const char* text, size_t len);

// Writes the queued lines stamped below `below`, sorted by position, ties
// in unit order and then in the order they came; the others stay queued.
void queue_write(LineQueue& q, long long below);
