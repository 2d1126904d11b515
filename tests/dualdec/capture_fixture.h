// Helpers for the dualdec unit tests: feeding symbol strings into a fresh
// capture and collecting what the output writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dualdec/frame.h"
#include "tests/common/memory_output.h"

// An output that writes into memory.
struct CapturedOutput {
    FrameOutput out{};
    MemoryOutput memory;

    explicit CapturedOutput(OutputMode mode) { output_init(out, mode, memory.stream()); }
    std::string text() { return memory.text(); }
};

// Feeds a symbol string run by run, as measure_run would report it.
// Returns the number of frames completed.
inline int push_symbols(DualCapture& cap, FrameOutput& out, const std::string& symbols) {
    int frames = 0;
    for (size_t i = 0; i < symbols.size();) {
        size_t j = i;
        while (j < symbols.size() && symbols[j] == symbols[i]) ++j;
        frames += push_run(cap, out, symbols[i] - '0', static_cast<int>(j - i));
        i = j;
    }
    return frames;
}

inline std::string inverted(std::string s) {
    for (char& c : s) c = c == '0' ? '1' : '0';
    return s;
}
