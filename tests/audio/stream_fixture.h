// In-memory input streams for the front-end unit tests.
#pragma once

#include <cstdio>
#include <vector>

#include "audio/wav.h"

struct MemoryInput {
    std::vector<unsigned char> bytes;
    FILE* file = nullptr;
    InputStream in;
    std::vector<unsigned char> rest;
    SampleFeed samples;
    bool fed = false;

    // The bytes behind what the input has given so far (the header), as a
    // decoder is fed them: in one block.
    SampleFeed& feed() {
        if (!fed) {
            fed = true;
            for (int c; (c = input_byte(in)) >= 0;) rest.push_back(static_cast<unsigned char>(c));
            feed_reset(samples);
            feed_block(samples, rest.data(), rest.size());
        }
        return samples;
    }

    explicit MemoryInput(std::vector<unsigned char> b) : bytes(std::move(b)) {
        // fmemopen refuses a zero-length buffer; an empty stream is a file
        // with nothing in it.
        file = bytes.empty() ? std::tmpfile() : fmemopen(bytes.data(), bytes.size(), "rb");
        input_attach(in, file);
    }
    ~MemoryInput() {
        if (file) std::fclose(file);
    }
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;
};

inline void set_format(int rate, int bits, int channels, float spb) {
    wav_format.sample_rate = rate;
    wav_format.bits_per_sample = bits;
    wav_format.channels = channels;
    samples_per_bit = spb;
}

// Little-endian 16-bit samples of a mono stream.
inline std::vector<unsigned char> samples16(const std::vector<int>& v) {
    std::vector<unsigned char> b;
    for (int s : v) {
        b.push_back(static_cast<unsigned char>(s & 0xFF));
        b.push_back(static_cast<unsigned char>((s >> 8) & 0xFF));
    }
    return b;
}
