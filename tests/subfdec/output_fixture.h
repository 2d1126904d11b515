// A subframe output that writes into a temporary file, and data blocks
// written as 13 (or 7) hexadecimal nibbles.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "subfdec/subframe.h"
#include "tests/common/memory_output.h"

struct CapturedOutput {
    SubframeOutput out;
    MemoryOutput memory;

    explicit CapturedOutput(int raw_mode = 0, int verbose = 0) : out() {
        output_init(out, raw_mode, verbose, memory.stream());
    }

    // Everything written since the last call.
    std::string take() { return memory.take(); }
};

// Block bits of a hex string, nibble 0 first, most significant bit first.
struct HexBlock {
    unsigned char bits[DATA_BLOCK_BITS];
    explicit HexBlock(const std::string& hex) : bits() {
        for (size_t i = 0; i < hex.size() && 4 * i < sizeof bits; ++i) {
            const char c = hex[i];
            const int v = c <= '9' ? c - '0' : c - 'A' + 10;
            for (int b = 0; b < 4; ++b) bits[4 * i + b] = static_cast<unsigned char>((v >> (3 - b)) & 1);
        }
    }
};
