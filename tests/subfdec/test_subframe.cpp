// Subframe records and output: fields, the identifier, the three output
// modes and the counter gate, on data blocks given as hex nibbles.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "subfdec/subframe.h"
#include "tests/subfdec/output_fixture.h"

namespace {

// A set top bit makes a value negative only when all 32 bits are read. Shorter fields come out
// unsigned, so the leading nibble A read over 4 bits is 10, and from bit 1 over 3 bits (010) it is
// 2. Length 0 gives 0.
TEST(BitsToInt, MostSignificantFirst) {
    struct Case {
        const char* hex;
        int start, length;
        int32_t want;
    } cases[] = {
        {"8000000000000", 0, 32, INT32_MIN},   // a leading 1 at length 32 is negative
        {"FFFFFFFF00000", 0, 32, -1},
        {"7FFFFFFF00000", 0, 32, INT32_MAX},
        {"0000000000000", 0, 0, 0},
        {"A000000000000", 0, 4, 10},
        {"A000000000000", 1, 3, 2},
        {"7E858B2200000", 0, 12, 2024},
        {"7E858B2200000", 16, 5, 17},
        {"0000000012340", 32, 16, 0x1234},
    };
    for (const auto& c : cases) {
        // HexBlock unpacks four bits per digit, so a start of 32 lands on the ninth digit.
        const HexBlock b(c.hex);
        EXPECT_EQ(bits_to_int(b.bits + c.start, c.length), c.want) << c.hex << " @" << c.start;
    }
}

TEST(HexDigit, AllSixteen) {
    std::string s;
    for (int v = 0; v < 16; ++v) s += hex_digit(v);
    EXPECT_EQ(s, "0123456789ABCDEF");
}

// A data block has 13 nibbles: a 32-bit payload, a 16-bit payload and the type in the last nibble.
// The calls share one output, so each type must write its own fields, with its own scale and sign.
TEST(DecodeSubframe, FieldConversions) {
    CapturedOutput c;
    const SubfFix& f = c.out.fix;
    // FFFFFFFF is -1 in units of 1e-7 degree, and FF85 is -123 hundredths.
    decode_subframe(c.out, HexBlock("FFFFFFFFFF852").bits);   // all-ones latitude, hV FF85
    EXPECT_DOUBLE_EQ(f.lat, -1e-7);
    EXPECT_DOUBLE_EQ(f.hV, -1.23);
    decode_subframe(c.out, HexBlock("FFFFFFFFFFFF3").bits);   // the same bits as lon and dir
    EXPECT_DOUBLE_EQ(f.lon, -1e-7);
    EXPECT_DOUBLE_EQ(f.dir, 655.35);                         // unsigned
    decode_subframe(c.out, HexBlock("FFFFFF9CFFFF4").bits);   // h -100 hundredths, vV -1
    EXPECT_DOUBLE_EQ(f.h, -1.0);
    EXPECT_DOUBLE_EQ(f.vV, -0.01);
    // 1CAF0E87 is 481234567, giving 48.1234567, and 02D5 is 725, giving 7.25.
    decode_subframe(c.out, HexBlock("1CAF0E8702D52").bits);
    EXPECT_DOUBLE_EQ(f.lat, 48.1234567);
    EXPECT_DOUBLE_EQ(f.hV, 7.25);
    decode_subframe(c.out, HexBlock("FFFFFFFFEA5F1").bits);   // 59999 ms; payload bits unread
    EXPECT_FLOAT_EQ(f.seconds, 59.999f);
    // Type 0 reads only bits 24..31.
    decode_subframe(c.out, HexBlock("FFFFFF2AFFFF0").bits);
    // The counter is the byte 2A, which is 42. Decoding it also sets seen_counter, the gate that a
    // date needs before it can print.
    EXPECT_EQ(f.counter, 42);
    EXPECT_EQ(f.seen_counter, 1);
    // Without a type 8 block no line is written, even with the counter seen.
    EXPECT_EQ(c.take(), "");
}

TEST(DecodeSubframe, IgnoredTypesLeaveNoTrace) {
    CapturedOutput c(2);
    const SubfFix before = c.out.fix;
    // Two of these carry payloads that would show if the type were not checked: a valid date under
    // type A and counter 7 under type 9.
    for (const char* hex : {"FFFFFFFFFFFF9", "123456789ABCF", "7E858B220000A", "0000000700009"}) {
        const int type = decode_subframe(c.out, HexBlock(hex).bits);
        EXPECT_GE(type, 9) << hex;
    }
    EXPECT_EQ(c.out.fix.counter, before.counter);
    EXPECT_EQ(c.out.fix.seen_counter, 0);
    EXPECT_EQ(c.out.fix.year, 0);
    EXPECT_EQ(c.out.fix.lat, 0.0);
    // Each text slot is 13 blanks, one per nibble of a data block, so an empty slot keeps the
    // column width.
    for (const auto& text : c.out.subframe_text) EXPECT_STREQ(text, "             ");
    EXPECT_EQ(c.take(), "");
}

// A config block has 7 nibbles: the selector, then 24 bits of value. The calls run on one output,
// so the 7ABCDEF step also proves that another selector leaves an identifier already set
// untouched.
TEST(ApplyConfig, OnlySelectorSixSetsTheIdentifier) {
    CapturedOutput c;
    unsigned char config[CONFIG_BLOCK_BITS];
    auto set = [&](const std::string& hex) {
        const HexBlock b(hex);
        for (int i = 0; i < CONFIG_BLOCK_BITS; ++i) config[i] = b.bits[i];
    };
    set("5FFFFFF");
    apply_config(c.out, config);
    // -1 stands for no identifier.
    EXPECT_EQ(c.out.fix.ID, -1);
    set("60012AB");
    apply_config(c.out, config);
    EXPECT_EQ(c.out.fix.ID, 0x0012AB);
    set("7ABCDEF");
    apply_config(c.out, config);
    EXPECT_EQ(c.out.fix.ID, 0x0012AB);
    set("6FFFFFF");
    apply_config(c.out, config);
    // The largest 24-bit value stays positive, so it cannot be confused with the -1 for none.
    EXPECT_EQ(c.out.fix.ID, 0xFFFFFF);
}

// Counter 7, 5.3 s, position, height and the date as far as the lines need.
void feed_fix(CapturedOutput& c, const char* seconds = "0000000014B41") {
    // The counter goes first because it opens the gate. Types 0 to 4 only fill fields, so the
    // caller must send a type 8 block afterwards to get a line.
    decode_subframe(c.out, HexBlock("0000000700000").bits);
    decode_subframe(c.out, HexBlock(seconds).bits);
    decode_subframe(c.out, HexBlock("1CAF0E87FF852").bits);   // 48.1234567, hV -1.23
    decode_subframe(c.out, HexBlock("06E51EB503843").bits);   // 11.5678901, dir 900
    decode_subframe(c.out, HexBlock("0001E240002D4").bits);   // 1234.56 m, vV 0.45
}

TEST(PrintLine, PlainLine) {
    CapturedOutput c;
    feed_fix(c);
    decode_subframe(c.out, HexBlock("7E858B2200008").bits);   // 2024-05-17 12:34
    EXPECT_EQ(c.take(), "[  7] 2024-05-17 12:34:05.3  lat: 48.1234567  lon: 11.5678901  h: 1234.56  \n");
}

// Seconds are rounded to one decimal without a carry into the minute: EA5F is 59999 ms and prints
// as 60.0, while FFFF is 65535 ms and prints as 65.5.
TEST(PrintLine, SecondsRounding) {
    struct Case {
        const char* seconds_block;
        const char* time;
    } cases[] = {
        {"00000000EA5F1", "12:34:60.0"},   // one millisecond short of a minute
        {"00000000FFFF1", "12:34:65.5"},   // the largest field
        {"0000000000001", "12:34:00.0"},
    };
    for (const auto& k : cases) {
        CapturedOutput c;
        feed_fix(c, k.seconds_block);
        decode_subframe(c.out, HexBlock("7E858B2200008").bits);
        EXPECT_EQ(c.take(), std::string("[  7] 2024-05-17 ") + k.time +
                                "  lat: 48.1234567  lon: 11.5678901  h: 1234.56  \n")
            << k.seconds_block;
    }
}

TEST(PrintLine, VerboseIdentifierOnce) {
    // The arguments are the raw mode and the verbose flag.
    CapturedOutput c(0, 1);
    unsigned char config[CONFIG_BLOCK_BITS];
    const HexBlock id("60012AB");
    for (int i = 0; i < CONFIG_BLOCK_BITS; ++i) config[i] = id.bits[i];
    apply_config(c.out, config);
    feed_fix(c);
    decode_subframe(c.out, HexBlock("7E858B2200008").bits);
    // A second date alone prints another full line, since the position, speed and seconds fields
    // persist between lines. Only the identifier is used up by the first.
    decode_subframe(c.out, HexBlock("7E858B2300008").bits);   // 12:35
    EXPECT_EQ(c.take(),
              "[  7] 2024-05-17 12:34:05.3  lat: 48.1234567  lon: 11.5678901  h: 1234.56  "
              " dir:   9.0  hV: -1.23  vV:  0.45  (ID:0012AB) \n"
              "[  7] 2024-05-17 12:35:05.3  lat: 48.1234567  lon: 11.5678901  h: 1234.56  "
              " dir:   9.0  hV: -1.23  vV:  0.45 \n");
    EXPECT_EQ(c.out.fix.ID, -1);
}

TEST(PrintLine, IdentifierKeptWithoutVerbose) {
    CapturedOutput c;
    unsigned char config[CONFIG_BLOCK_BITS];
    const HexBlock id("60012AB");
    for (int i = 0; i < CONFIG_BLOCK_BITS; ++i) config[i] = id.bits[i];
    apply_config(c.out, config);
    feed_fix(c);
    decode_subframe(c.out, HexBlock("7E858B2200008").bits);
    EXPECT_EQ(c.take(), "[  7] 2024-05-17 12:34:05.3  lat: 48.1234567  lon: 11.5678901  h: 1234.56  \n");
    // The identifier is cleared only when it is printed, so it is still held here.
    EXPECT_EQ(c.out.fix.ID, 0x0012AB);
}

TEST(HandleBlocks, DateBeforeTheFirstCounterPrintsNothing) {
    CapturedOutput c;
    // The config's selector is 1, so it sets no identifier.
    const HexBlock config("1000000"), date("7E858B2200008"), counter("0000000300000"), other("0000000000007");
    handle_blocks(c.out, config.bits, date.bits, other.bits);
    EXPECT_EQ(c.take(), "");
    // Block 1 is decoded before block 2: the counter comes too late.
    handle_blocks(c.out, config.bits, date.bits, counter.bits);
    EXPECT_EQ(c.take(), "");
    // The gate stays open across calls, so this date prints with counter 3 from the previous call.
    // Fields that no block has set print as zero.
    handle_blocks(c.out, config.bits, date.bits, other.bits);
    EXPECT_EQ(c.take(), "[  3] 2024-05-17 12:34:00.0  lat: 0.0000000  lon: 0.0000000  h: 0.00  \n");
}

// Raw mode 1 writes the config and both data blocks as they arrive, so it needs no counter first,
// and the type of a block does not matter.
TEST(HandleBlocks, RawNibbleLineFromTheFirstFrame) {
    CapturedOutput c(1);
    const HexBlock config("612AB34"), date("7E858B2200008"), junk("0123456789ABF");
    handle_blocks(c.out, config.bits, date.bits, junk.bits);
    handle_blocks(c.out, config.bits, junk.bits, date.bits);
    EXPECT_EQ(c.take(),
              "612AB34  7E858B2200008  0123456789ABF\n"
              "612AB34  0123456789ABF  7E858B2200008\n");
    // The config has selector 6 and would set 12AB34 if it were applied.
    EXPECT_EQ(c.out.fix.ID, -1);   // nothing decoded
    EXPECT_EQ(c.out.fix.year, 0);
    EXPECT_STREQ(c.out.subframe_text[8], "             ");
}

// Raw mode 2 keeps one text per type 0 to 8, and a date prints all nine in type order once a
// counter has been seen. Printing clears them.
TEST(HandleBlocks, RawSubframeTexts) {
    CapturedOutput c(2);
    const HexBlock config("1000000");
    const HexBlock counter1("0000000100000"), counter2("0000000200000"), seconds("0000000014B41"),
        type5("0123456789AB5"), date("7E858B2200008"), ignored("FFFFFFFFFFFFF");
    // The date is decoded while the gate is shut, so its text is stored without a line; the
    // counter in block 2 then opens the gate.
    handle_blocks(c.out, config.bits, date.bits, counter1.bits);   // no line yet
    handle_blocks(c.out, config.bits, counter2.bits, type5.bits);
    handle_blocks(c.out, config.bits, seconds.bits, date.bits);
    // Type F has no slot, so it leaves no text in the second line.
    handle_blocks(c.out, config.bits, ignored.bits, date.bits);
    // An empty slot is the separating space plus 13 blanks.
    const std::string blank = " " + std::string(13, ' ');
    EXPECT_EQ(c.take(),
              // type 0 twice: only the last; the date of the first frame stays.
              " 0000000200000 0000000014B41" + blank + blank + blank + " 0123456789AB5" + blank + blank +
                  " 7E858B2200008\n" +
              // only the date arrived since the last line
              blank + blank + blank + blank + blank + blank + blank + blank + " 7E858B2200008\n");
}

}  // namespace
