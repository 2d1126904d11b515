// Header search, frame capture and pair decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "dualdec/frame.h"
#include "tests/dualdec/capture_fixture.h"
#include "tools/dual_tx.h"

namespace {

const std::string kHeaderA = "101010101011010100101011001101001100101011001101";
const std::string kHeaderB = "110011001101001101001101010100101010110010101010";

// Pair decoding written out by hand from the rule: equal pair 1, else 0.
std::string pairs_of(const std::string& symbols) {
    std::string bits;
    for (size_t k = 0; k + 1 < symbols.size(); k += 2) bits += symbols[k] == symbols[k + 1] ? '1' : '0';
    return bits;
}

TEST(DualHeader, ConstantsArePairDecodingsOfTheHeaders) {
    EXPECT_EQ(pairs_of(kHeaderA), "000001001001110111001110");
    EXPECT_EQ(pairs_of(kHeaderB), "111110110110001000110000");
    EXPECT_EQ(std::string(HEADER_A), kHeaderA);
    EXPECT_EQ(std::string(HEADER_B), kHeaderB);
    EXPECT_EQ(std::string(HEADER_A_BITS), pairs_of(kHeaderA));
    EXPECT_EQ(std::string(HEADER_B_BITS), pairs_of(kHeaderB));
}

struct HeaderCase {
    const char* name;
    std::string symbols;
    int state;
    const char* bits;
};

// Each header in each polarity is found on its 48th symbol and not before;
// the header bits do not depend on the polarity.
TEST(DualHeader, FoundOnTheFortyEighthSymbolInBothPolarities) {
    const HeaderCase cases[] = {
        {"A", kHeaderA, 1, "000001001001110111001110"},
        {"A inverted", inverted(kHeaderA), 3, "000001001001110111001110"},
        {"B", kHeaderB, 2, "111110110110001000110000"},
        {"B inverted", inverted(kHeaderB), 4, "111110110110001000110000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DualCapture cap;
        capture_init(cap);
        CapturedOutput out(MODE_RAW);
        for (int k = 0; k < 47; ++k) {
            push_run(cap, out.out, c.symbols[k] - '0', 1);
            ASSERT_EQ(cap.frame_state, 0) << "after symbol " << k + 1;
        }
        push_run(cap, out.out, c.symbols[47] - '0', 1);
        EXPECT_EQ(cap.frame_state, c.state);
        EXPECT_EQ(cap.frame_pos, 0);
        EXPECT_EQ(std::string(cap.frame_bits, 24), c.bits);
    }
}

// The filler keeps the last 47 header symbols on a fresh ring from matching,
// and count_header_match counts the agreeing symbols from the newest back.
TEST(DualHeader, FillerStopsAPartialHeader) {
    DualCapture cap;
    capture_init(cap);
    CapturedOutput out(MODE_RAW);
    push_symbols(cap, out.out, kHeaderA.substr(1));
    EXPECT_EQ(cap.frame_state, 0);
    EXPECT_EQ(count_header_match(cap, HEADER_A, 0), 47);
    EXPECT_EQ(count_header_match(cap, HEADER_A, 1), 0);
}

TEST(DualHeader, InvertSymbolLeavesOtherCharacters) {
    EXPECT_EQ(invert_symbol('0'), '1');
    EXPECT_EQ(invert_symbol('1'), '0');
    EXPECT_EQ(invert_symbol('x'), 'x');
    EXPECT_EQ(invert_symbol('\0'), '\0');
}

TEST(DualPairs, AlternatingAndEqualSymbols) {
    struct {
        std::string symbols;
        std::string bits;
    } cases[] = {
        {[] { std::string s; for (int k = 0; k < 276; ++k) s += "01"; return s; }(), std::string(276, '0')},
        {std::string(552, '1'), std::string(276, '1')},
        {[] { std::string s; for (int k = 0; k < 138; ++k) s += "0010"; return s; }(),
         [] { std::string s; for (int k = 0; k < 138; ++k) s += "10"; return s; }()},
    };
    for (const auto& c : cases) {
        DualCapture cap;
        capture_init(cap);
        c.symbols.copy(cap.frame_symbols, 552);
        cap.frame_symbols[552] = '\0';
        decode_pairs(cap);
        EXPECT_EQ(std::string(cap.frame_bits + 24), c.bits);
    }
}

// A whole frame fed as runs: the raw line shows the words it was built from,
// in either polarity.
TEST(DualCapture, FrameFromRunsInBothPolarities) {
    tx::DualWords w;
    w.header_b = true;
    for (int k = 0; k < 6; ++k) {
        w.word1[k] = static_cast<uint16_t>(0x1111 * k + 0x0F01);
        w.word2[k] = static_cast<uint16_t>(0xFEDC - 0x0101 * k);
    }
    const std::string want =
        "FB6230   0F01 FEDC 2012 FDDB 3123 FCDA 4234 FBD9 5345 FAD8 6456 F9D7 \n";
    for (bool inv : {false, true}) {
        DualCapture cap;
        capture_init(cap);
        CapturedOutput out(MODE_RAW);
        const std::string s = tx::dual_frame_symbols(w);
        EXPECT_EQ(push_symbols(cap, out.out, inv ? inverted(s) : s), 1);
        EXPECT_EQ(out.text(), want);
        EXPECT_EQ(cap.frame_state, 0);
    }
}

// The first symbol of a run completes a frame; the second one goes into the
// ring and the search, not into a new frame.
TEST(DualCapture, RestOfTheRunAfterAFrameIsSearched) {
    DualCapture cap;
    capture_init(cap);
    CapturedOutput out(MODE_RAW);
    push_symbols(cap, out.out, kHeaderA);
    std::string body;
    for (int k = 0; k < 275; ++k) body += "01";
    body += "0";   // 551 symbols; the frame ends on the next '0'
    push_symbols(cap, out.out, body);
    ASSERT_EQ(cap.frame_pos, 551);
    const int pos = cap.symbol_pos;
    EXPECT_EQ(push_run(cap, out.out, 0, 2), 1);
    EXPECT_EQ(cap.frame_state, 0);
    EXPECT_EQ(cap.frame_pos, 0);
    EXPECT_EQ(cap.symbol_pos, (pos + 2) % 48);
    EXPECT_EQ(cap.symbol_ring[cap.symbol_pos], '0');
    EXPECT_EQ(cap.symbol_ring[(pos + 1) % 48], '0');
    const std::string text = out.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(DualCapture, RunOfLengthZeroAddsNothing) {
    DualCapture cap;
    capture_init(cap);
    CapturedOutput out(MODE_RAW);
    push_symbols(cap, out.out, "0110");
    const DualCapture before = cap;
    EXPECT_EQ(push_run(cap, out.out, 1, 0), 0);
    EXPECT_EQ(cap.symbol_pos, before.symbol_pos);
    EXPECT_EQ(std::string(cap.symbol_ring, 48), std::string(before.symbol_ring, 48));
}

// A long run turns the ring as 1000 single pushes would, and a header that
// follows it is found.
TEST(DualCapture, LongRunThenHeader) {
    DualCapture cap;
    capture_init(cap);
    CapturedOutput out(MODE_RAW);
    push_run(cap, out.out, 1, 1000);
    EXPECT_EQ(cap.symbol_pos, 1000 % 48);
    EXPECT_EQ(std::string(cap.symbol_ring, 48), std::string(48, '1'));
    push_symbols(cap, out.out, "0" + kHeaderB);
    EXPECT_EQ(cap.frame_state, 2);
}

// A header arriving while a frame is captured is frame content, not a header.
TEST(DualCapture, NoHeaderSearchDuringCapture) {
    DualCapture cap;
    capture_init(cap);
    CapturedOutput out(MODE_RAW);
    push_symbols(cap, out.out, kHeaderA + kHeaderB);
    EXPECT_EQ(cap.frame_state, 1);
    EXPECT_EQ(cap.frame_pos, 48);
}

}  // namespace
