#include "dualdec/choice.h"

#include <cstring>

#include "dualdec/frame.h"

// No line decided, held or begun.
static void clear_lines(ReadingChoice& c) {
    c.preferred = 0;
    c.decided = 0;
    c.undecided_len[0] = c.undecided_len[1] = 0;
    c.undecided_lines = 0;
    c.text_open = 0;
}

int choice_init(ReadingChoice& c, FrameOutput& out, int line_per_entry) {
    c.stream = out.stream;
    c.line_per_entry = line_per_entry;
    clear_lines(c);
    for (int k = 0; k < 2; ++k) {
        // A choice set up once more (a program run twice in one process)
        // closes the buffers of the last run first.
        if (c.reading[k].stream != nullptr) std::fclose(c.reading[k].stream);
        c.reading[k].stream = nullptr;
    }
    for (int k = 0; k < 2; ++k) {
        FILE* f = fmemopen(c.text[k], sizeof c.text[k], "w");
        if (f == nullptr) return -1;
        // Unbuffered: the position is the length of the text at any moment.
        std::setvbuf(f, nullptr, _IONBF, 0);
        output_init(c.reading[k], k == 0 ? MODE_VARIANT1 : MODE_VARIANT2, f, out.form);
    }
    out.choice = &c;
    return 0;
}

static long held(const ReadingChoice& c, int k) { return std::ftell(c.reading[k].stream); }

// Reading k's line as it is written: as the reading wrote it, or (one line
// per entry) without the newline in front and with one behind.
struct LineBytes {
    const char* text;
    size_t len;
    int newline;
};

static LineBytes line_bytes(const ReadingChoice& c, int k) {
    LineBytes b = {c.text[k], static_cast<size_t>(held(c, k)), 0};
    if (!c.line_per_entry || c.reading[k].form == OUTPUT_JSON) return b;
    if (b.len > 0 && b.text[0] == '\n') {
        ++b.text;
        --b.len;
    }
    b.newline = b.len > 0;
    return b;
}

// Text without a line per entry ends a line with the next one's newline.
static void note_written(ReadingChoice& c, size_t len) {
    if (len > 0 && !c.line_per_entry && c.reading[0].form == OUTPUT_TEXT) c.text_open = 1;
}

static void write_line(ReadingChoice& c, int k) {
    const LineBytes b = line_bytes(c, k);
    std::fwrite(b.text, 1, b.len, c.stream);
    if (b.newline) std::fputc('\n', c.stream);
    note_written(c, b.len);
}

// Keeps the line of both readings until a line decides between them;
// 0 when there is no room left.
static int hold_line(ReadingChoice& c) {
    LineBytes b[2] = {line_bytes(c, 0), line_bytes(c, 1)};
    if (c.undecided_lines == CHOICE_WAITING) return 0;
    for (int k = 0; k < 2; ++k)
        if (c.undecided_len[k] + b[k].len + 1 > sizeof c.undecided[k]) return 0;
    ++c.undecided_lines;
    for (int k = 0; k < 2; ++k) {
        std::memcpy(c.undecided[k] + c.undecided_len[k], b[k].text, b[k].len);
        c.undecided_len[k] += b[k].len;
        if (b[k].newline) c.undecided[k][c.undecided_len[k]++] = '\n';
    }
    return 1;
}

static void write_undecided(ReadingChoice& c) {
    std::fwrite(c.undecided[c.preferred], 1, c.undecided_len[c.preferred], c.stream);
    note_written(c, c.undecided_len[c.preferred]);
    c.undecided_len[0] = c.undecided_len[1] = 0;
    c.undecided_lines = 0;
}

void choose_line(ReadingChoice& c) {
    for (FrameOutput& r : c.reading) {
        output_flush(r);   // JSON: the collected line into the buffer
        std::fflush(r.stream);
    }
    const int fit1 = !c.reading[0].out_of_range, fit2 = !c.reading[1].out_of_range;
    if (fit1 != fit2) {
        c.preferred = fit1 ? 0 : 1;
        c.decided = 1;
        write_undecided(c);
        write_line(c, c.preferred);
    } else if (fit1 && (c.decided || !hold_line(c))) {
        // In range in both: the reading of the last line that decided, or,
        // with too many lines waiting for one, reading 1.
        write_undecided(c);
        write_line(c, c.preferred);
    }
    for (FrameOutput& r : c.reading) {
        std::rewind(r.stream);
        r.out_of_range = 0;
    }
}

void choose_frame(const DualCapture& cap, ReadingChoice& c, double frame_end_s) {
    if ((cap.frame_state & 1) && field_value(cap.frame_bits + HEADER_BITS, 16) % 2 == 0) choose_line(c);
    for (FrameOutput& r : c.reading) {
        r.frame_end_s = frame_end_s;
        print_frame(cap, r);
    }
    if (held(c, 0) > CHOICE_BUFFER - CHOICE_MARGIN || held(c, 1) > CHOICE_BUFFER - CHOICE_MARGIN) choose_line(c);
}

void choice_settle(ReadingChoice& c) {
    choose_line(c);
    write_undecided(c);
}

int choice_holding(const ReadingChoice& c) {
    if (c.undecided_len[0] > 0 || c.undecided_len[1] > 0) return 1;
    for (const FrameOutput& r : c.reading)
        if (std::ftell(r.stream) > 0 || r.line.active) return 1;
    return 0;
}

int choice_text_open(const ReadingChoice& c) { return c.text_open; }

void choice_restart(ReadingChoice& c) {
    clear_lines(c);
    for (int k = 0; k < 2; ++k) {
        FILE* f = c.reading[k].stream;
        std::rewind(f);
        output_init(c.reading[k], k == 0 ? MODE_VARIANT1 : MODE_VARIANT2, f, c.reading[k].form);
    }
}
