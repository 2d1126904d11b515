// The lines of every channel of a band, tagged with their channel's
// frequency and written in the order of where in the band their frame ended.
//
// A channel's decoders write their lines as they come; a new channel begins
// with the band of the last second, and a decoder may hold a line until its
// next frame, so a line can arrive after lines that end later in the band.
// The queue keeps each line until the band has gone far enough past its end
// that no channel can still bring an earlier one (the driver says how far:
// the horizon), then writes them in order: by where the frame ended, then by
// channel (the order channels were opened), then as they came.  Fixed size:
// when it is full, the earliest line is written at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int BAND_LINES_MAX = 1024;         // lines held at once, and one more slot
constexpr int BAND_LINE_BYTES = 2048;        // one line with its tag, at most

struct BandLine {
    int64_t end;             // band sample where its frame ended
    uint64_t serial;         // its channel
    uint64_t seq;            // arrival
    int length;
    char text[BAND_LINE_BYTES];
};

struct BandLines {
    BandLine lines[BAND_LINES_MAX];
    int order[BAND_LINES_MAX];   // indices of the held lines, earliest first
    int held;
    int free_slots[BAND_LINES_MAX];
    int free_count;
    uint64_t seq;
};

void band_lines_init(BandLines& q);

// The tag of a frequency: absolute (the receiver's centre added) in MHz, or
// the offset from the centre in kHz, to 100 Hz; "[403.5120 MHz] ",
// "[+150.0 kHz] ".  Returns its length.
int band_tag(char* out, size_t size, double freq_hz, bool absolute);

// Takes one line (its newline included; a JSON object gets "freq_hz" as its
// first member, a text line the tag in front).
void band_lines_add(BandLines& q, FILE* out, int64_t end, uint64_t serial, double freq_hz, bool absolute,
                    const char* line, size_t length);

// Writes, in order, every held line whose frame ended before horizon.
void band_lines_release(BandLines& q, FILE* out, int64_t horizon);

// Writes every held line, in order.
void band_lines_flush(BandLines& q, FILE* out);
