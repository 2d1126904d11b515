/*
 * Runs a fixed table of decoders over the same audio bytes and merges their text output into one
 * ordered stream. Each block goes to one decoder after another; what a decoder prints lands in its
 * unit's buffer, is cut into lines there and copied into the shared queue with a position. After
 * the last decoder, the lowest position still open to any of them decides how much of the queue is
 * written. A driver is opened first, then fed blocks, then ended, which drains everything, and
 * closed last.
 */
#include "alldec/driver.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// In the order of the tie-break between lines at the same position.
#define ALLDEC_KIND(name)                                                                                     \
    {#name,                     alldec_##name::start,   alldec_##name::block,                                \
     alldec_##name::end,        alldec_##name::position, alldec_##name::line_position,                       \
     alldec_##name::holding,    alldec_##name::min_sample_rate},
// Built from the same list as UNIT_COUNT, so an entry's place here is the unit index that breaks
// ties in the queue.
const UnitKind kinds[UNIT_COUNT] = {ALLDEC_DECODERS(ALLDEC_KIND)};
#undef ALLDEC_KIND

// What the decoder has written since the last look, whole lines only,
// into the queue, stamped with its line position; the start of a line
// stays (a line longer than UNIT_LINE is passed on in pieces).
void take_lines(Driver& d, Unit& u) {
    // Without the flush, the text could still sit in the stream's own buffer, missing from u.text.
    std::fflush(u.out);
    const long end = std::ftell(u.out);
    // The stream was left standing at text_len, so an unchanged offset means nothing new was
    // written.
    if (end < 0 || static_cast<size_t>(end) == u.text_len) return;
    const size_t len = static_cast<size_t>(end);
    // One position serves every line of this look, so the driver must look before the decoder goes
    // on to another frame.
    const long long position = static_cast<long long>(u.kind->line_position());
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        // A line of 3000 bytes goes on as 2048 and 952: the byte at the cut is not consumed but
        // starts the next piece.
        if (u.text[i] == '\n' || i - start == UNIT_LINE) {
            queue_add(d.queue, u.index, u.kind->name, position, u.text + start, i - start);
            start = u.text[i] == '\n' ? i + 1 : i;
        }
    }
    u.text_len = len - start;
    std::memmove(u.text, u.text + start, u.text_len);
    // The decoder's next write must continue right after the unfinished line now at the front.
    std::fseek(u.out, static_cast<long>(u.text_len), SEEK_SET);
}

// The lowest position at which the decoder can still write a line.
long long low_mark(const Unit& u) {
    // An inactive decoder must not hold back the minimum taken over the units.
    if (!u.active) return LLONG_MAX;
    // A line being held will be stamped with its frame's position, not with how far the decoder
    // has read since.
    return static_cast<long long>(u.kind->holding() ? u.kind->line_position() : u.kind->position());
}

}  // namespace

int unit_index(const char* name, size_t len) {
    // The lengths are compared too, since "bpdec" is also the first five bytes of "bpdec16"; name
    // itself needs no terminator.
    for (int i = 0; i < UNIT_COUNT; ++i)
        if (std::strlen(kinds[i].name) == len && std::strncmp(kinds[i].name, name, len) == 0) return i;
    return -1;
}

const char* unit_names() {
#define ALLDEC_NAME(name) ", " #name
    static const char names[] = ALLDEC_DECODERS(ALLDEC_NAME);
#undef ALLDEC_NAME
    // Skips the ", " in front of the first name.
    return names + 2;
}

int driver_open(Driver& d, const UnitSetup& setup, const int* chosen, FILE* stream, int json) {
    queue_open(d.queue, stream, json);
    // Every unit gets its fields before any stream is opened, so after a failure below
    // driver_close finds each out either null or open.
    for (int i = 0; i < UNIT_COUNT; ++i) {
        Unit& u = d.unit[i];
        u.kind = &kinds[i];
        u.index = i;
        u.text_len = 0;
        u.out = nullptr;
        u.active = 0;
        if (!chosen[i]) continue;
        u.active = setup.sample_rate >= u.kind->min_sample_rate();
        if (!u.active) {
            std::fprintf(stderr, "alldec: %s left out: it needs at least %d samples per second\n", u.kind->name,
                         u.kind->min_sample_rate());
            continue;
        }
    }
    for (Unit& u : d.unit) {
        if (!u.active) continue;
        u.out = fmemopen(u.text, UNIT_TEXT, "w");
        if (u.out == nullptr) {
            std::fprintf(stderr, "alldec: the decoders' streams cannot be opened\n");
            return -1;
        }
        // A copy, because each decoder needs its own output while the caller's setup serves them
        // all.
        UnitSetup own = setup;
        own.output = u.out;
        if (u.kind->start(own) != 0) {
            std::fprintf(stderr, "alldec: %s could not start\n", u.kind->name);
            return -1;
        }
    }
    return 0;
}

void driver_block(Driver& d, const unsigned char* bytes, size_t n) {
    long long below = LLONG_MAX;
    for (Unit& u : d.unit) {
        if (!u.active) continue;
        for (size_t used = 0; used < n;) {
            // block() may stop early after writing, so its lines are taken before the rest is fed.
            // It has to use some bytes each time for the loop to end.
            used += u.kind->block(bytes + used, n - used);
            take_lines(d, u);
        }
        below = std::min(below, low_mark(u));
    }
    // With low marks of 4800 and 3200, lines below 3200 are written; one at 3200 waits, as another
    // could still tie with it.
    queue_write(d.queue, below);
}

void driver_end(Driver& d) {
    for (Unit& u : d.unit) {
        if (!u.active) continue;
        u.kind->end();
        take_lines(d, u);
        // What is left is the last line, without its newline.
        if (u.text_len > 0) queue_add(d.queue, u.index, u.kind->name, static_cast<long long>(u.kind->line_position()),
                                      u.text, u.text_len);
        u.text_len = 0;
    }
    // No decoder can add a line any more, so no position holds one back.
    queue_write(d.queue, LLONG_MAX);
}

void driver_close(Driver& d) {
    for (Unit& u : d.unit) {
        if (u.out != nullptr) std::fclose(u.out);
        u.out = nullptr;
    }
}

void queue_open(LineQueue& q, FILE* stream, int json) {
    q.count = 0;
    q.next_seq = 0;
    q.text_len = 0;
    q.json = json;
    q.stream = stream;
}

void queue_add(LineQueue& q, int unit, const char* tag, long long position, const char* text, size_t len) {
    if (len == 0) return;
    // Only absurd input fills the queue before the decoders have passed its
    // lines: what it holds is written first.
    if (q.count == QUEUE_LINES || q.text_len + len > QUEUE_TEXT) queue_write(q, LLONG_MAX);
    // After a forced write the queue is empty, so a line fits as long as len is at most
    // QUEUE_TEXT; the driver passes UNIT_LINE at most.
    QueuedLine& e = q.lines[q.count];
    e.position = position;
    e.unit = unit;
    // Only the pointer is kept, so the tag must outlive the queued line; the driver's tags are
    // string literals.
    e.tag = tag;
    e.seq = q.next_seq++;
    e.text = q.text_len;
    e.len = len;
    std::memcpy(q.text + q.text_len, text, len);
    q.text_len += len;
    ++q.count;
}

void queue_write(LineQueue& q, long long below) {
    // std::sort does not keep equal elements in order, so seq has to.
    std::sort(q.lines, q.lines + q.count, [](const QueuedLine& a, const QueuedLine& b) {
        if (a.position != b.position) return a.position < b.position;
        if (a.unit != b.unit) return a.unit < b.unit;
        return a.seq < b.seq;
    });
    int written = 0;
    for (; written < q.count && q.lines[written].position < below; ++written) {
        const QueuedLine& e = q.lines[written];
        if (!q.json) std::fprintf(q.stream, "[%s] ", e.tag);
        std::fwrite(q.text + e.text, 1, e.len, q.stream);
        std::fputc('\n', q.stream);
    }
    // The lines that wait move to the front, their text in the order it came.
    std::sort(q.lines + written, q.lines + q.count,
              [](const QueuedLine& a, const QueuedLine& b) { return a.text < b.text; });
    size_t text_len = 0;
    for (int i = written; i < q.count; ++i) {
        QueuedLine& e = q.lines[i];
        // Going by rising offset, each text moves only towards the front, over bytes already
        // written or moved. In position order, it could overwrite a text still waiting.
        std::memmove(q.text + text_len, q.text + e.text, e.len);
        e.text = text_len;
        text_len += e.len;
        q.lines[i - written] = e;
    }
    q.count -= written;
    q.text_len = text_len;
}
