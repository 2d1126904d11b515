// subfdec subframe fields, the latest-values record and every output line.
#include "subfdec/subframe.h"

#include <cstdlib>
#include <cstring>

#include "audio/json.h"

namespace {

// Turns 52-bit data blocks and 28-bit configuration blocks, held one bit per byte, into a running
// record of latest values and prints it as text or JSON. handle_blocks is the entry for a frame:
// raw mode 1 prints the nibbles and stops there, while the other modes feed the configuration
// block and then both data blocks into the shared SubframeOutput. A date subframe is what triggers
// print_line, so a line combines values gathered over several frames. output_init has to run
// first, because the printing code relies on its markers for values that have not arrived.
constexpr char DECODER_NAME[] = "subfdec";

// Data block layout (see subframe.h): the 32-bit payload, the 16-bit
// payload, the type; the counter and the date fields.
constexpr int PAYLOAD32 = 0;
constexpr int PAYLOAD16 = 32;
// Counted in nibbles, unlike the bit offsets around it: nibble 12 starts at bit 48.
constexpr int TYPE_NIBBLE = 12;
constexpr int COUNTER_BIT = 24, COUNTER_BITS = 8;
// The five date fields fill the 32-bit payload without gaps. For example, 2024-06-15 13:45 is
// 7E867B6D in hex: 7E8 is the year, 6 the month, and 7B6D packs 01111, 01101 and 101101.
constexpr int YEAR_BIT = 0, YEAR_BITS = 12;
constexpr int MONTH_BIT = 12, MONTH_BITS = 4;
constexpr int DAY_BIT = 16, DAY_BITS = 5;
constexpr int HOUR_BIT = 21, HOUR_BITS = 5;
constexpr int MINUTE_BIT = 26, MINUTE_BITS = 6;
// Configuration block: the selector nibble, then the identifier.
constexpr int ID_BIT = 4, ID_BITS = 24;

int nibble(const unsigned char* block, int i) { return static_cast<int>(bits_to_int(block + 4 * i, 4)); }

int unsigned_field(const unsigned char* block, int start, int length) {
    return static_cast<int>(bits_to_int(block + start, length));
}

// The step through 16 bits restores the sign that bits_to_int leaves out for fields shorter than
// 32 bits: FF9C reads as 65436 and becomes -100, which is -1.00 m/s as a speed.
int signed16(const unsigned char* block, int start) {
    return static_cast<int16_t>(static_cast<uint16_t>(bits_to_int(block + start, 16)));
}

// Spaces rather than empty strings keep the columns of text_subframes aligned, and they are what
// blank_text recognises as "not arrived".
void clear_texts(SubframeOutput& out) {
    for (auto& text : out.subframe_text) {
        std::memset(text, ' ', DATA_NIBBLES);
        text[DATA_NIBBLES] = '\0';
    }
}

void print_nibbles(FILE* stream, const unsigned char* block, int count) {
    for (int i = 0; i < count; ++i) std::fprintf(stream, "%01X", nibble(block, i));
}

// The nibbles of a block as upper-case hex into text (count + 1 bytes).
void nibble_text(const unsigned char* block, int count, char* text) {
    for (int i = 0; i < count; ++i) text[i] = hex_digit(nibble(block, i));
    text[count] = '\0';
}

// Stored subframes consist of hex digits only, so a text of nothing but spaces cannot be a
// received one.
bool blank_text(const char* text) {
    for (; *text; ++text)
        if (*text != ' ') return false;
    return true;
}

// A decoded line: the same values and precision as the text line.
// The opt-in receiver's signal-to-noise estimate of the frame.
void json_snr(JsonLine& j, const SubframeOutput& out) {
    if (out.has_snr) json_number(j, "snr_db", "%.1f", out.snr_db);
}

// Each field only once its subframe has arrived: the date-time (with
// epoch_s) once the seconds have, lat with vel_h, lon with heading, alt
// with vel_v.
void json_fix(SubframeOutput& out) {
    SubfFix& fix = out.fix;
    const auto seen = [&fix](int type) { return (fix.seen >> type) & 1u; };
    JsonLine j;
    json_begin(j, out.stream, DECODER_NAME);
    json_int(j, "frame", fix.counter);
    if (seen(TYPE_SECONDS)) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%04.1f", fix.seconds);
        char datetime[64];
        json_datetime(datetime, fix.year, fix.month, fix.day, fix.hour, fix.minute, seconds);
        json_string(j, "datetime", datetime);
        // The seconds as the date-time shows them, one decimal.
        json_epoch_s(j, fix.year, fix.month, fix.day, fix.hour, fix.minute, std::atof(seconds), 1);
    }
    if (seen(TYPE_LAT)) json_number(j, "lat", "%.7f", fix.lat);
    if (seen(TYPE_LON)) json_number(j, "lon", "%.7f", fix.lon);
    if (seen(TYPE_HEIGHT)) json_number(j, "alt", "%.2f", fix.h);
    if (out.verbose) {
        if (seen(TYPE_LON)) json_number(j, "heading", "%.1f", fix.dir);
        if (seen(TYPE_LAT)) json_number(j, "vel_h", "%.2f", fix.hV);
        if (seen(TYPE_HEIGHT)) json_number(j, "vel_v", "%.2f", fix.vV);
        if (fix.ID >= 0) {
            char id[16];
            std::snprintf(id, sizeof id, "%06X", static_cast<unsigned>(fix.ID));
            json_string(j, "id", id);
            // Each received identifier is shown once; the field returns only after apply_config
            // has stored one again. Without verbose the identifier stays pending.
            fix.ID = -1;
        }
    }
    json_snr(j, out);
    json_stream_s(j, out.stream_s);
    json_end(j);
}

// Raw mode 2: the subframes that arrived since the last line, in type order.
void json_subframes(SubframeOutput& out) {
    FILE* s = out.stream;
    JsonLine j;
    json_begin(j, s, DECODER_NAME);
    json_string(j, "kind", "subframes");
    json_array_begin(j, "subframes");
    for (int type = 0; type < SUBFRAME_TYPES; ++type) {
        const char* text = out.subframe_text[type];
        if (blank_text(text)) continue;
        JsonLine item;
        json_element_begin(j, item);
        json_int(item, "type", type);
        json_string(item, "raw", text);
        json_element_end(item);
    }
    json_array_end(j);
    json_snr(j, out);
    json_stream_s(j, out.stream_s);
    json_end(j);
}

// Raw mode 1: the frame's nibbles, whole and block by block.
void json_blocks(const SubframeOutput& out, double stream_s, const unsigned char* config_block,
                 const unsigned char* data_block_1, const unsigned char* data_block_2) {
    char config[CONFIG_NIBBLES + 1], block1[DATA_NIBBLES + 1], block2[DATA_NIBBLES + 1];
    nibble_text(config_block, CONFIG_NIBBLES, config);
    nibble_text(data_block_1, DATA_NIBBLES, block1);
    nibble_text(data_block_2, DATA_NIBBLES, block2);
    // Room for 7 + 13 + 13 digits and the terminator, 34 bytes.
    char raw[CONFIG_NIBBLES + 2 * DATA_NIBBLES + 1];
    std::snprintf(raw, sizeof raw, "%s%s%s", config, block1, block2);
    JsonLine j;
    json_begin(j, out.stream, DECODER_NAME);
    json_string(j, "kind", "blocks");
    json_string(j, "raw", raw);
    json_string(j, "config", config);
    json_string(j, "block1", block1);
    json_string(j, "block2", block2);
    json_snr(j, out);
    json_stream_s(j, stream_s);
    json_end(j);
}

// A decoded line.
void text_fix(SubframeOutput& out) {
    // Unlike json_fix, this prints every position field whether or not its subframe has arrived;
    // until then it shows the zeros set by output_init.
    const SubfFix& fix = out.fix;
    FILE* s = out.stream;
    std::fprintf(s, "[%3d] ", fix.counter);
    std::fprintf(s, "%4d-%02d-%02d ", fix.year, fix.month, fix.day);
    std::fprintf(s, "%02d:%02d:%04.1f ", fix.hour, fix.minute, fix.seconds);
    std::fputc(' ', s);
    std::fprintf(s, "lat: %.7f  ", fix.lat);
    std::fprintf(s, "lon: %.7f  ", fix.lon);
    std::fprintf(s, "h: %.2f  ", fix.h);
    if (out.verbose) {
        std::fprintf(s, " dir: %5.1f ", fix.dir);
        std::fprintf(s, " hV: %5.2f ", fix.hV);
        std::fprintf(s, " vV: %5.2f ", fix.vV);
        if (fix.ID >= 0) {
            std::fprintf(s, " (ID:%06X) ", static_cast<unsigned>(fix.ID));
            // Written through out because fix is a const reference to the same record.
            out.fix.ID = -1;
        }
    }
    std::fputc('\n', s);
}

// Raw mode 2: the texts of every type.
void text_subframes(const SubframeOutput& out) {
    for (const auto& text : out.subframe_text) std::fprintf(out.stream, " %s", text);
    std::fputc('\n', out.stream);
}

// Raw mode 1: the frame's nibbles, block by block.
void text_blocks(FILE* stream, const unsigned char* config_block, const unsigned char* data_block_1,
                 const unsigned char* data_block_2) {
    print_nibbles(stream, config_block, CONFIG_NIBBLES);
    std::fputs("  ", stream);
    print_nibbles(stream, data_block_1, DATA_NIBBLES);
    std::fputs("  ", stream);
    print_nibbles(stream, data_block_2, DATA_NIBBLES);
    std::fputc('\n', stream);
}

}  // namespace

void output_init(SubframeOutput& out, int raw_mode, int verbose, FILE* stream, int form) {
    std::memset(&out.fix, 0, sizeof out.fix);
    // Zero would count as a valid identifier, so the cleared record needs -1 here.
    out.fix.ID = -1;
    clear_texts(out);
    out.raw_mode = raw_mode;
    out.verbose = verbose;
    out.form = form;
    out.stream = stream;
    out.stream_s = 0.0;
    out.has_snr = 0;
    out.snr_db = 0;
    out.suppress_line = 0;
}

int32_t bits_to_int(const unsigned char* bits, int length) {
    uint32_t v = 0;
    // Only the lowest bit of each byte counts. Shifting in unsigned arithmetic keeps a full 32-bit
    // field well defined; the bits 1, 0, 1 give 1, 2, 5.
    for (int i = 0; i < length; ++i) v = (v << 1) | (bits[i] & 1u);
    return static_cast<int32_t>(v);
}

char hex_digit(int value) { return "0123456789ABCDEF"[value & 15]; }

int config_id(const unsigned char* config_block) {
    // An identifier has 24 bits and so is never negative, which leaves -1 free to mean "none".
    return nibble(config_block, 0) == SELECTOR_ID ? static_cast<int>(bits_to_int(config_block + ID_BIT, ID_BITS)) : -1;
}

void apply_config(SubframeOutput& out, const unsigned char* config_block) {
    const int id = config_id(config_block);
    if (id >= 0) out.fix.ID = id;
}

int decode_subframe(SubframeOutput& out, const unsigned char* block) {
    const int type = nibble(block, TYPE_NIBBLE);
    // Must come before the text is stored: subframe_text has rows for types 0 to 8 only.
    if (type >= SUBFRAME_TYPES) return type;
    nibble_text(block, DATA_NIBBLES, out.subframe_text[type]);

    SubfFix& fix = out.fix;
    fix.seen |= 1u << type;
    switch (type) {
    case TYPE_COUNTER:
        fix.counter = unsigned_field(block, COUNTER_BIT, COUNTER_BITS);
        // Never reset by later subframes, so it opens print_line for good.
        fix.seen_counter = 1;
        break;
    case TYPE_SECONDS:
        fix.seconds = static_cast<float>(unsigned_field(block, PAYLOAD16, 16) / 1000.0);
        break;
    case TYPE_LAT:
        // Signed, so southern latitudes come out negative: 521234567 gives 52.1234567 degrees.
        fix.lat = bits_to_int(block + PAYLOAD32, 32) / 1e7;
        fix.hV = signed16(block, PAYLOAD16) / 100.0;
        break;
    case TYPE_LON:
        fix.lon = bits_to_int(block + PAYLOAD32, 32) / 1e7;
        // Read as unsigned, since headings above 327.67 degrees would turn negative in 16 signed
        // bits: 35999 gives 359.99.
        fix.dir = unsigned_field(block, PAYLOAD16, 16) / 100.0;
        break;
    case TYPE_HEIGHT:
        fix.h = bits_to_int(block + PAYLOAD32, 32) / 100.0;
        fix.vV = signed16(block, PAYLOAD16) / 100.0;
        break;
    case TYPE_DATE:
        fix.year = unsigned_field(block, YEAR_BIT, YEAR_BITS);
        fix.month = unsigned_field(block, MONTH_BIT, MONTH_BITS);
        fix.day = unsigned_field(block, DAY_BIT, DAY_BITS);
        fix.hour = unsigned_field(block, HOUR_BIT, HOUR_BITS);
        fix.minute = unsigned_field(block, MINUTE_BIT, MINUTE_BITS);
        // Comes after the date fields are stored so that the line carries this date. The other
        // values are the latest received so far.
        print_line(out);
        break;
    default:   // 5, 6, 7: only their text
        break;
    }
    return type;
}

void print_line(SubframeOutput& out) {
    // Applies to raw mode 2 as well; the texts collected before the first counter are kept for the
    // first line.
    if (!out.fix.seen_counter) return;
    if (out.suppress_line) {
        // The line is not printed; what it would have shown is gone with it.
        if (out.raw_mode == 2) clear_texts(out);
        // In decoded mode a suppressed line leaves the record untouched, so a pending identifier
        // waits for the next printed line.
        return;
    }
    if (out.raw_mode == 2) {
        switch (out.form) {
        case OUTPUT_JSON: json_subframes(out); break;
        default: text_subframes(out); break;
        }
        // Without this, the next line would repeat subframes that did not arrive again.
        clear_texts(out);
        return;
    }
    switch (out.form) {
    case OUTPUT_JSON: json_fix(out); break;
    default: text_fix(out); break;
    }
}

void handle_blocks(SubframeOutput& out, const unsigned char* config_block, const unsigned char* data_block_1,
                   const unsigned char* data_block_2) {
    if (out.raw_mode == 1) {
        switch (out.form) {
        case OUTPUT_JSON: json_blocks(out, out.stream_s, config_block, data_block_1, data_block_2); break;
        default: text_blocks(out.stream, config_block, data_block_1, data_block_2); break;
        }
        // Raw mode 1 leaves the record and the texts unchanged and does not wait for a counter.
        return;
    }
    // Applied first so that a date subframe in this frame can already print the identifier. Block
    // order matters too: with the date in block 1, values from block 2 first appear in the next
    // line.
    apply_config(out, config_block);
    decode_subframe(out, data_block_1);
    decode_subframe(out, data_block_2);
}
