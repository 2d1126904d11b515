// The lines of a band's channels, tagged and in order.
#include "alldec/band_lines.h"

#include <cmath>
#include <cstring>

namespace {

// Since seq differs for every line, no two held lines compare equal and the order is total.
bool before(const BandLine& a, const BandLine& b) {
    if (a.end != b.end) return a.end < b.end;
    if (a.serial != b.serial) return a.serial < b.serial;
    return a.seq < b.seq;
}

// Writes the earliest held line and frees its slot.
void write_first(BandLines& q, FILE* out) {
    // Needs at least one held line; the callers check. The slot is freed only after its text has
    // been written.
    const int slot = q.order[0];
    std::fwrite(q.lines[slot].text, 1, static_cast<size_t>(q.lines[slot].length), out);
    std::memmove(q.order, q.order + 1, sizeof(int) * static_cast<size_t>(q.held - 1));
    --q.held;
    q.free_slots[q.free_count++] = slot;
}

}  // namespace

void band_lines_init(BandLines& q) {
    q.held = 0;
    q.seq = 0;
    q.free_count = BAND_LINES_MAX;
    // Stacked in reverse, so that the first line taken gets slot 0.
    for (int i = 0; i < BAND_LINES_MAX; ++i) q.free_slots[i] = BAND_LINES_MAX - 1 - i;
}

int band_tag(char* out, size_t size, double freq_hz, bool absolute) {
    // An offset of -30 Hz rounds to -0.0, and adding 0.0 makes it print as "+0.0 kHz".
    const double f = std::round(freq_hz / 100.0) * 100.0 + 0.0;   // + 0.0: no "-0.0"
    const int n = absolute ? std::snprintf(out, size, "[%.4f MHz] ", f / 1e6) : std::snprintf(out, size, "[%+.1f kHz] ", f / 1e3);
    return n < 0 ? 0 : n;
}

void band_lines_add(BandLines& q, FILE* out, int64_t end, uint64_t serial, double freq_hz, bool absolute,
                    const char* line, size_t length) {
    // A slot is free here because the last step of every add empties one when none is left.
    const int slot = q.free_slots[--q.free_count];
    BandLine& l = q.lines[slot];
    l.end = end;
    l.serial = serial;
    l.seq = q.seq++;
    int n;
    if (length > 0 && line[0] == '{') {
        const long long hz = std::llround(freq_hz / 100.0) * 100;
        const bool empty = length > 1 && line[1] == '}';
        // The new prefix brings its own brace, so the line's is skipped: {"a":1} becomes
        // {"freq_hz":403512000,"a":1}, while {} takes no comma.
        n = std::snprintf(l.text, sizeof l.text, "{\"freq_hz\":%lld%s", hz, empty ? "" : ",");
        ++line;
        --length;
    } else {
        n = band_tag(l.text, sizeof l.text, freq_hz, absolute);
    }
    // A line longer than a slot keeps its first bytes and its newline.
    const size_t room = sizeof l.text - static_cast<size_t>(n);
    if (length > room) {
        std::memcpy(l.text + n, line, room - 1);
        l.text[sizeof l.text - 1] = '\n';
        l.length = static_cast<int>(sizeof l.text);
    } else {
        std::memcpy(l.text + n, line, length);
        l.length = n + static_cast<int>(length);
    }
    // Searched from the back, where a late line belongs: with ends 10, 20, 30 held, a 25 stops at
    // index 2 and the 30 moves to 3.
    int at = q.held;
    while (at > 0 && before(l, q.lines[q.order[at - 1]])) --at;
    std::memmove(q.order + at + 1, q.order + at, sizeof(int) * static_cast<size_t>(q.held - at));
    q.order[at] = slot;
    ++q.held;
    if (q.free_count == 0) write_first(q, out);   // full: the earliest goes now, keeping a slot free
}

// A line ending exactly at the horizon waits: one with the same end but a lower serial could still
// come and belongs before it.
void band_lines_release(BandLines& q, FILE* out, int64_t horizon) {
    while (q.held > 0 && q.lines[q.order[0]].end < horizon) write_first(q, out);
}

void band_lines_flush(BandLines& q, FILE* out) {
    while (q.held > 0) write_first(q, out);
}
