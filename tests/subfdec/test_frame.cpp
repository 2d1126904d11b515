// Frame capture, Manchester decoding, de-interleaving and codeword blocks,
// fed with symbol strings run by run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "subfdec/frame.h"
#include "tests/subfdec/output_fixture.h"
#include "tools/subf_tx.h"

namespace {

const std::string kHeader = "01100101011001101010010110101010";

// Feeds the symbols as runs; an 'x' stands for a run of length 0.
int feed(SubfCapture& cap, SubframeOutput& out, const std::string& symbols) {
    int frames = 0;
    for (size_t i = 0; i < symbols.size();) {
        if (symbols[i] == 'x') {
            frames += push_run(cap, out, 0, 0);
            ++i;
            continue;
        }
        size_t j = i;
        while (j < symbols.size() && symbols[j] == symbols[i]) ++j;
        frames += push_run(cap, out, symbols[i] - '0', static_cast<int>(j - i));
        i = j;
    }
    return frames;
}

// n symbols that hold no header: "0101...".
std::string filler(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += i % 2 ? '1' : '0';
    return s;
}

tx::SubfFrame frame_of(const char* config, const char* block1, const char* block2) {
    auto nib = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10); };
    tx::SubfFrame f;
    for (int i = 0; i < 7; ++i) f.config[i] = nib(config[i]);
    for (int i = 0; i < 13; ++i) f.block1.nibble[i] = nib(block1[i]);
    for (int i = 0; i < 13; ++i) f.block2.nibble[i] = nib(block2[i]);
    return f;
}

struct Capture : ::testing::Test {
    SubfCapture cap;
    CapturedOutput raw{1};
    void SetUp() override { capture_init(cap); }
};

TEST(Deinterleave, SevenColumns) {
    unsigned char cw[7][8];
    std::memset(cw, 0, sizeof cw);
    // Rows 0..7 of 7 bits; codeword i is column i, read downwards.
    const std::string rows = std::string("1000001") + "1100010" + "1110100" + "1111000" + "0000000" + "0101010" +
                             "1010101" + "0011001";
    deinterleave(rows.c_str(), 7, cw);
    const char* const want[7] = {"11110010", "01110100", "00110011", "00010101", "00100010",
                                 "01000100", "10000011"};
    for (int i = 0; i < 7; ++i) {
        std::string got;
        for (int r = 0; r < 8; ++r) got += static_cast<char>('0' + cw[i][r]);
        EXPECT_EQ(got, want[i]) << "codeword " << i;
    }
    // Invalid bits keep what the codewords held: all of row 0 and column 6.
    const std::string next = std::string("xxxxxxx") + "000000x" + "000000x" + "000000x" + "111111x" +
                             "000000x" + "000000x" + "000000x";
    deinterleave(next.c_str(), 7, cw);
    const char* const want2[7] = {"10001000", "00001000", "00001000", "00001000", "00001000",
                                  "00001000", "10000011"};
    for (int i = 0; i < 7; ++i) {
        std::string got;
        for (int r = 0; r < 8; ++r) got += static_cast<char>('0' + cw[i][r]);
        EXPECT_EQ(got, want2[i]) << "codeword " << i;
    }
}

TEST(StripCheckBits, DataRowsAsNibbles) {
    const unsigned char cw[2][8] = {{1, 0, 1, 1, 1, 1, 1, 1}, {0, 1, 1, 0, 0, 0, 0, 0}};
    unsigned char block[8];
    strip_check_bits(cw, 2, block);
    const unsigned char want[8] = {1, 0, 1, 1, 0, 1, 1, 0};
    EXPECT_EQ(std::memcmp(block, want, 8), 0);
}

TEST_F(Capture, DecodeManchesterPairs) {
    std::memcpy(cap.frame_symbols, "01100011", 8);
    decode_manchester(cap);
    EXPECT_EQ(std::string(cap.frame_bits, 4), "01xx");
}

TEST_F(Capture, HeaderMatchCountsFromTheNewestSymbol) {
    EXPECT_EQ(count_header_match(cap), 0);   // 'x' at start
    feed(cap, raw.out, kHeader.substr(0, 31));
    EXPECT_EQ(count_header_match(cap), 0);   // ends "...101", the header "...010"
    feed(cap, raw.out, "0");
    EXPECT_EQ(count_header_match(cap), 32);
    feed(cap, raw.out, "1");
    EXPECT_EQ(count_header_match(cap), 0);
    capture_init(cap);
    feed(cap, raw.out, "1" + kHeader.substr(0, 20) + "x" + kHeader.substr(20));
    EXPECT_EQ(count_header_match(cap), 12);   // the zero-length run stops the comparison
}

// A header is followed by `data` symbols and the next header: processed
// exactly when data + 32 is 559 or 560 modulo 561.
TEST_F(Capture, ProcessingDistance) {
    struct Case {
        size_t data;
        int processed;
    } cases[] = {{0, 0},    {500, 0},  {526, 0},  {527, 1},  {528, 1},  {529, 0},
                 {561, 0},  {1087, 0}, {1088, 1}, {1089, 1}, {1090, 0}};
    for (const auto& c : cases) {
        capture_init(cap);
        EXPECT_EQ(feed(cap, raw.out, filler(100) + kHeader), 0);   // the first header only resets
        EXPECT_EQ(cap.frame_pos, 0);
        EXPECT_EQ(feed(cap, raw.out, filler(c.data) + kHeader), c.processed) << c.data;
        EXPECT_EQ(cap.frame_pos, 0);
    }
    raw.take();
}

TEST_F(Capture, FramesDecodeIntoTheirBlocks) {
    const auto f1 = frame_of("612AB34", "0000000700000", "7E858B2200008");
    const auto f2 = frame_of("1000001", "0123456789AB5", "FEDCBA9876547");
    const std::string s = filler(20) + tx::subf_frame_symbols(f1) + tx::subf_frame_symbols(f2) + kHeader;
    EXPECT_EQ(feed(cap, raw.out, s), 2);
    EXPECT_EQ(raw.take(),
              "612AB34  0000000700000  7E858B2200008\n"
              "1000001  0123456789AB5  FEDCBA9876547\n");
}

TEST_F(Capture, ZeroLengthRunInTheDataChangesNothing) {
    const auto f1 = frame_of("612AB34", "0000000700000", "7E858B2200008");
    std::string s = tx::subf_frame_symbols(f1);
    s.insert(32 + 101, "x");
    s.insert(32 + 400, "xx");
    EXPECT_EQ(feed(cap, raw.out, filler(20) + s + kHeader), 1);
    EXPECT_EQ(raw.take(), "612AB34  0000000700000  7E858B2200008\n");
}

TEST_F(Capture, InvalidPairKeepsTheLastValidBit) {
    // Frame bit 0 is config row 0, column 0 (the top bit of nibble 0); bit 63
    // is block-1 row 0, column 7; bit 225 is block-2 row 5, column 0, a
    // check bit.  Symbols 2k, 2k + 1 after the header carry bit k.
    auto corrupt = [](std::string s, int bit, const char* pair) {
        s.replace(32 + 2 * bit, 2, pair);
        return s;
    };
    const auto a = frame_of("8000000", "0000000800000", "0000000000000");
    const auto b = frame_of("8000000", "0000000100000", "F000000000000");
    std::string sa = corrupt(tx::subf_frame_symbols(a), 0, "11");   // no valid bit before: 0
    std::string sb = corrupt(corrupt(tx::subf_frame_symbols(b), 63, "00"), 225, "11");
    EXPECT_EQ(feed(cap, raw.out, filler(20) + sa + sb + kHeader), 2);
    EXPECT_EQ(raw.take(),
              "0000000  0000000800000  0000000000000\n"
              "8000000  0000000900000  F000000000000\n");
}

// Long runs are stored in bulk; the state must equal symbol-by-symbol storing.
TEST_F(Capture, LongRunsStoreLikeSingleSymbols) {
    SubfCapture one;
    capture_init(one);
    const std::string s = std::string(40, '1') + std::string(600, '0') + "111" + std::string(1300, '0') +
                          std::string(33, '1') + std::string(31, '0') + kHeader.substr(1);
    feed(cap, raw.out, s);
    for (char c : s) push_run(one, raw.out, c - '0', 1);
    EXPECT_EQ(std::memcmp(cap.frame_symbols, one.frame_symbols, sizeof cap.frame_symbols), 0);
    EXPECT_EQ(cap.frame_pos, one.frame_pos);
    EXPECT_EQ(std::memcmp(cap.symbol_ring, one.symbol_ring, sizeof cap.symbol_ring), 0);
    EXPECT_EQ(cap.symbol_pos, one.symbol_pos);
    // The header's first symbol came inside a long run and still counts.
    EXPECT_EQ(cap.frame_pos, 0);
    EXPECT_EQ(count_header_match(cap), 32);
    raw.take();
}

}  // namespace
