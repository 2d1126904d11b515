// Baseline for the benchmark: a plain read of a file through a 64 KiB buffer.
#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: readonly FILE\n");
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    static unsigned char buf[1 << 16];
    uint64_t bytes = 0, sum = 0;
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes += got;
        sum += buf[got - 1];
    }
    std::printf("%llu bytes (%llu)\n", static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(sum));
    std::fclose(f);
    return 0;
}
