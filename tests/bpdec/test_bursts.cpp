// Burst collection, bit recovery, sync search and packing.  Built twice: once
// against bpdec's core and once against bpdec16's (BPDEC16=1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/zero_crossing.h"
#include "tests/common/memory_output.h"
#include "bpdec/biphase.h"
#include "tools/bp_tx.h"

namespace {

#if BPDEC16
const tx::BpSync kSync = tx::BpSync::Sync16;
const char* const kPattern = "0000000118001800";
#else
const tx::BpSync kSync = tx::BpSync::Sync24;
const char* const kPattern = "011001001001111100100000";
#endif

struct Fresh : ::testing::Test {
    BurstState b;
    FrameFields f;
    void SetUp() override {
        burst_init(b);
        std::memset(&f, 0, sizeof f);
    }
    // Feeds a letter string as the runs that produce it (groups of one or two
    // equal letters).  Returns what the last collect_run returned.
    int feed(const std::string& letters) {
        int r = 0;
        for (size_t i = 0; i < letters.size();) {
            size_t j = i;
            while (j < letters.size() && letters[j] == letters[i] && j - i < 2) ++j;
            r = collect_run(b, letters[i] == 'u' ? 1 : -1, static_cast<int>(j - i));
            i = j;
        }
        return r;
    }
    std::string bits() {
        recover_bits(b);
        return std::string(b.bit_buf, static_cast<size_t>(b.bit_count));
    }
};

std::string letters_of(const std::vector<int>& halfsymbols) {
    std::string s;
    for (int v : halfsymbols) s.push_back(v > 0 ? 'u' : 'd');
    return s;
}

std::string alternating(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(i % 2 ? 'd' : 'u');
    return s;
}

TEST(LengthClass, At48kHz) {
    // samples_per_bit 10: half a bit is class 1, a whole bit class 2.
    const struct { int count, cls; } cases[] = {{2, 0}, {3, 1}, {5, 1}, {7, 1}, {8, 2}, {10, 2}, {13, 2}, {14, 0}};
    for (const auto& c : cases) EXPECT_EQ(length_class(c.count, 48000.0f / 4800.0f), c.cls) << "count " << c.count;
}

TEST_F(Fresh, RunsBecomeLetters) {
    collect_run(b, 1, 2);
    collect_run(b, -1, 1);
    collect_run(b, 1, 1);
    collect_run(b, -1, 2);
    ASSERT_EQ(b.halfsym_count, 6);
    EXPECT_EQ(std::string(b.halfsym_buf, 6), "uududd");
}

TEST_F(Fresh, ShortBurstsAreDroppedAtTheirEnd) {
    feed(alternating(1439));
    EXPECT_EQ(collect_run(b, 1, 0), 0);
    EXPECT_EQ(b.halfsym_count, 0);
    feed(alternating(1440));
    EXPECT_EQ(collect_run(b, 1, 0), 1);
    EXPECT_EQ(b.halfsym_count, 1440);
}

TEST_F(Fresh, OverflowEmptiesTheBuffer) {
    feed(alternating(3630));
    ASSERT_EQ(b.halfsym_count, 3630);
    collect_run(b, 1, 2);   // would make 3632
    EXPECT_EQ(b.halfsym_count, 0);

    feed(alternating(3630));
    collect_run(b, 1, 1);   // 3631 still fits
    EXPECT_EQ(b.halfsym_count, 3631);
    collect_run(b, -1, 1);
    EXPECT_EQ(b.halfsym_count, 0);
}

TEST_F(Fresh, RecoveryFromLetters) {
    const struct { const char* letters; const char* bits; } cases[] = {
        {"dduu", "00"},
        {"uduudduudu", "001"},        // letters before the grid are ignored
        {"dduudu", "001"},            // "du" after a u: a 1
        {"dduuududd", "00810"},       // "ud" after a u: no change at the cell start
        {"dduudud", "0018"},          // a lone letter at the end
        {"uudduudduu", "0000"},       // grid at the first "dduu", not at "uudd"
        {"ududududud", ""},           // no grid at all
        {"uudd", ""},
    };
    for (const auto& c : cases) {
        burst_init(b);
        std::strcpy(b.halfsym_buf, c.letters);
        b.halfsym_count = static_cast<int>(std::strlen(c.letters));
        EXPECT_EQ(bits(), c.bits) << c.letters;
        EXPECT_EQ(b.bit_buf[b.bit_count], '\0');
    }
}

TEST_F(Fresh, TransmittedCellsRoundTrip) {
    // The transmitter's cells, behind a preamble that sets the grid, come
    // back as sent: violations where it broke the code, nowhere else.
    const char* cells[] = {"0110010010011111001000001", "0000000118001800", "1811800101", "0101010101"};
    for (const char* c : cells) {
        burst_init(b);
        const std::string letters = letters_of(tx::bp_burst_halfsymbols(std::string("1111") + "00" + c + "1"));
        ASSERT_EQ(letters.find("uuu"), std::string::npos);
        ASSERT_EQ(letters.find("ddd"), std::string::npos);
        feed(letters);
        EXPECT_EQ(bits(), std::string("00") + c + "1") << c;
    }
}

TEST_F(Fresh, FullBufferOfAlternatingViolationsStopsAtCapacity) {
    // Every three letters "udu" give "81": 2416 characters for 3631 letters,
    // more than bit_buf holds.
    std::string letters = "dduudu";
    while (letters.size() + 3 <= 3630) letters += "udu";
    letters += "u";
    ASSERT_EQ(letters.size(), 3631u);
    feed(letters);
    ASSERT_EQ(b.halfsym_count, 3631);
    ASSERT_EQ(collect_run(b, 1, 0), 1);

    EXPECT_EQ(captured([&](FILE* mem) { handle_burst(b, f, 0, OUTPUT_TEXT, mem); }), "");   // no sync in it

    std::string expected = "001";
    while (expected.size() < BIT_BUF_SIZE - 1) expected += "81";
    expected.resize(BIT_BUF_SIZE - 1);
    EXPECT_EQ(b.bit_count, BIT_BUF_SIZE - 1);
    EXPECT_EQ(std::string(b.bit_buf, BIT_BUF_SIZE - 1), expected);
    EXPECT_EQ(b.bit_buf[BIT_BUF_SIZE - 1], '\0');
    EXPECT_EQ(b.halfsym_count, 0);
    EXPECT_EQ(b.bit_pos, 0);
}

// A bit string of `pos` characters, the pattern and `tail` zeros.
void set_bits(BurstState& b, int pos, int tail) {
    std::string s(static_cast<size_t>(pos), '1');
    s += kPattern;
    s.append(static_cast<size_t>(tail), '0');
    std::memcpy(b.bit_buf, s.c_str(), s.size() + 1);
    b.bit_count = static_cast<int>(s.size());
    b.bit_pos = 0;
}

TEST_F(Fresh, SyncSearchEndsBefore816) {
    set_bits(b, 815, 900);
    ASSERT_EQ(find_sync(b), 1);
    EXPECT_EQ(b.bit_pos, 815);
    set_bits(b, 816, 900);
    EXPECT_EQ(find_sync(b), 0);
    set_bits(b, 0, 0);
    ASSERT_EQ(find_sync(b), 1);
    EXPECT_EQ(b.bit_pos, 0);
}

TEST_F(Fresh, SyncNeverMatchesPastTheStringEnd) {
    // Stale characters of an earlier, longer string stand behind the
    // terminator; they must not count, whole or as the rest of a pattern.
    set_bits(b, 60, 10);
    b.bit_buf[50] = '\0';
    b.bit_count = 50;
    EXPECT_EQ(find_sync(b), 0);
    set_bits(b, 100, 10);
    const int cut = 100 + static_cast<int>(std::strlen(kPattern)) - 1;
    b.bit_buf[cut] = '\0';
    b.bit_count = cut;
    EXPECT_EQ(find_sync(b), 0);
}

TEST(Pack, BytesMsbFirstWithViolationsAsZero) {
    std::string s = "01100100" "10011111" "00100000" "18181818" "1111111";   // last byte incomplete
    int bytes[FRAME_BYTES];
    for (int& v : bytes) v = 0x1234;
    pack_frame(s.c_str(), bytes);
    EXPECT_EQ(bytes[0], 0x64);
    EXPECT_EQ(bytes[1], 0x9F);
    EXPECT_EQ(bytes[2], 0x20);
    EXPECT_EQ(bytes[3], 0xAA);
    for (int j = 4; j < FRAME_BYTES; ++j) EXPECT_EQ(bytes[j], 0) << j;
}

TEST(Pack, FullFrame) {
    tx::BpFrame fr;
    fr.filler = 9;
    const tx::BpBytes want = tx::bp_frame_bytes(fr, kSync);
    const std::string s = tx::bp_bits(want.data(), want.size());
    int bytes[FRAME_BYTES];
    pack_frame(s.c_str(), bytes);
    for (int j = 0; j < FRAME_BYTES; ++j) EXPECT_EQ(bytes[j], want[static_cast<size_t>(j)]) << j;
}

TEST_F(Fresh, BurstToRawLine) {
    // A whole transmitted burst through collection, recovery, sync, packing
    // and the raw dump.
    tx::BpFrame fr;
    fr.filler = 0xA5;
    const tx::BpBytes bytes = tx::bp_frame_bytes(fr, kSync);
    feed(letters_of(tx::bp_burst_halfsymbols(tx::bp_burst_chars(bytes, kSync))));
    ASSERT_EQ(collect_run(b, 1, 0), 1);
    const std::string out = captured([&](FILE* mem) { handle_burst(b, f, 1, OUTPUT_TEXT, mem); });
    std::string want;
    char hex[3];
    for (uint8_t v : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", v);
        want += hex;
    }
    EXPECT_EQ(out, want + "\n");
#if BPDEC16
    EXPECT_EQ(want.substr(0, 2), "a5");   // the first byte behind the pattern
#else
    EXPECT_EQ(want.substr(0, 6), "649f20");
#endif
}

}  // namespace
