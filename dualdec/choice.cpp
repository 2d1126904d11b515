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
    c.line_ended = 0;
    c.switching = 0;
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

// Writes what a reading held; after a pause the newline in front has been
// written already.
static void write_text(ReadingChoice& c, const char* text, size_t len) {
    if (len == 0) return;
    if (c.line_ended && text[0] == '\n') {
        ++text;
        --len;
    }
    c.line_ended = 0;
    std::fwrite(text, 1, len, c.stream);
}

static void write_line(ReadingChoice& c, int k) {
    const LineBytes b = line_bytes(c, k);
    write_text(c, b.text, b.len);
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

static void discard_undecided(ReadingChoice& c) {
    c.undecided_len[0] = c.undecided_len[1] = 0;
    c.undecided_lines = 0;
}

static void write_undecided(ReadingChoice& c) {
    write_text(c, c.undecided[c.preferred], c.undecided_len[c.preferred]);
    note_written(c, c.undecided_len[c.preferred]);
    c.undecided_len[0] = c.undecided_len[1] = 0;
    c.undecided_lines = 0;
}

void choose_line(ReadingChoice& c) {
    for (FrameOutput& r : c.reading) {
        output_flush(r);   // JSON: the collected line into the buffer
        std::fflush(r.stream);
    }
    int fit1 = !c.reading[0].out_of_range, fit2 = !c.reading[1].out_of_range;
    // Fitting both, the line fits better the reading whose time follows the
    // one before it, where only one does.
    if (fit1 && fit2 && c.reading[0].time_leapt != c.reading[1].time_leapt) {
        fit1 = !c.reading[0].time_leapt;
        fit2 = !fit1;
    }
    const int only = fit1 == fit2 ? -1 : fit1 ? 0 : 1;   // the one reading the line fits
    if (only >= 0 && c.decided && only != c.preferred && c.undecided_lines == 0) {
        // A lone line that fits only the other reading is more likely one
        // the link has mangled than a change of transmitter: it waits for
        // the next line to confirm the change.
        if (hold_line(c)) c.switching = 1;
    } else if (only >= 0) {
        // A second line in the other reading confirms the change, and the
        // line that waited goes out in it; otherwise the waiting line was
        // a stray and is dropped.
        if (c.switching && only == c.preferred) discard_undecided(c);
        c.switching = 0;
        c.preferred = only;
        c.decided = 1;
        write_undecided(c);
        write_line(c, c.preferred);
    } else if (c.switching) {
        // In range in both readings, or in neither: no confirmation.
        discard_undecided(c);
        c.switching = 0;
        if (fit1) write_line(c, c.preferred);
    } else if (fit1 && (c.decided || !hold_line(c))) {
        // In range in both: the reading of the last line that decided, or,
        // with too many lines waiting for one, reading 1.
        write_undecided(c);
        write_line(c, c.preferred);
    }
    for (FrameOutput& r : c.reading) {
        std::rewind(r.stream);
        r.out_of_range = 0;
        r.time_leapt = 0;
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
    // A line waiting for a change of reading to be confirmed is a stray.
    if (c.switching) discard_undecided(c);
    c.switching = 0;
    write_undecided(c);
}

int choice_holding(const ReadingChoice& c) {
    if (c.undecided_len[0] > 0 || c.undecided_len[1] > 0) return 1;
    for (const FrameOutput& r : c.reading)
        if (std::ftell(r.stream) > 0 || r.line.active) return 1;
    return 0;
}

int choice_text_open(const ReadingChoice& c) { return c.text_open; }

void choice_end_line(ReadingChoice& c, int ended) { c.line_ended = ended; }

int choice_line_ended(const ReadingChoice& c) { return c.line_ended; }

void choice_restart(ReadingChoice& c) {
    clear_lines(c);
    for (int k = 0; k < 2; ++k) {
        FILE* f = c.reading[k].stream;
        std::rewind(f);
        output_init(c.reading[k], k == 0 ? MODE_VARIANT1 : MODE_VARIANT2, f, c.reading[k].form);
    }
}
