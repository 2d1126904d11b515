// A stdio stream that writes into memory, for the tests of output functions.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

class MemoryOutput {
public:
    MemoryOutput() : stream_(open_memstream(&buffer_, &size_)) {}
    ~MemoryOutput() {
        std::fclose(stream_);
        std::free(buffer_);
    }
    MemoryOutput(const MemoryOutput&) = delete;
    MemoryOutput& operator=(const MemoryOutput&) = delete;

    FILE* stream() const { return stream_; }

    // Everything written so far.
    std::string text() {
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

    // Everything written since the last call.
    std::string take() {
        const std::string all = text();
        const std::string fresh = all.substr(taken_);
        taken_ = all.size();
        return fresh;
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    size_t taken_ = 0;
    FILE* stream_;
};

// What fn(FILE*) writes.
template <class Fn>
std::string captured(Fn fn) {
    MemoryOutput m;
    fn(m.stream());
    return m.text();
}
