// Baseline for the benchmark: reads a WAV file's 16-bit samples through a
// 64 KiB buffer and counts sign changes.  Nothing a decoder does per sample
// can be cheaper than this loop.
#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: signcount FILE.wav\n");
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    static unsigned char buf[1 << 16];
    unsigned char header[44];
    if (std::fread(header, 1, sizeof header, f) != sizeof header) return 1;
    uint64_t changes = 0, samples = 0;
    int previous = 0;
    size_t carry = 0;
    for (;;) {
        const size_t got = std::fread(buf + carry, 1, sizeof buf - carry, f);
        const size_t total = carry + got;
        if (total < 2) break;
        const size_t n = total / 2;
        for (size_t i = 0; i < n; ++i) {
            const int16_t s = static_cast<int16_t>(buf[2 * i] | (buf[2 * i + 1] << 8));
            const int negative = s < 0;
            changes += negative != previous;
            previous = negative;
        }
        samples += n;
        carry = total - 2 * n;
        if (carry) buf[0] = buf[total - 1];
        if (got == 0) break;
    }
    std::printf("%llu samples, %llu sign changes\n", static_cast<unsigned long long>(samples),
                static_cast<unsigned long long>(changes));
    std::fclose(f);
    return 0;
}
