// Fuzz target: runs a decoder's program on an arbitrary byte stream.
//
// The first input byte chooses the options (one bit each, from the
// program's list below); the remaining bytes are the input file.  The
// program runs exactly as its main runs it (FUZZ_PROGRAM_HEADER is the
// program's program.h): option scan, WAV header, the whole decoding loop,
// final newline.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include FUZZ_PROGRAM_HEADER

namespace {

#if defined(FUZZ_TONEDEC)
const char* const kProgram = "tonedec";
const char* const kOptions[][2] = {{"-r", nullptr},     {"-R", nullptr},   {"-v", nullptr},
                                   {"-s", nullptr},     {"--json", nullptr}, {"--robust", nullptr}};
#elif defined(FUZZ_BPDEC) || defined(FUZZ_BPDEC16)
#if defined(FUZZ_BPDEC16)
const char* const kProgram = "bpdec16";
#else
const char* const kProgram = "bpdec";
#endif
const char* const kOptions[][2] = {{"-r", nullptr}, {"-c", nullptr}, {"-i", nullptr},
                                   {"-s", nullptr}, {"-o", "100"},   {"-o", "-30000"}, {"--json", nullptr},
                                   {"--robust", nullptr}};
#elif defined(FUZZ_DUALDEC)
const char* const kProgram = "dualdec";
const char* const kOptions[][2] = {{"-1", nullptr},    {"-2", nullptr}, {"-r", nullptr},
                                   {"--res", nullptr}, {"-i", nullptr}, {"--json", nullptr},
                                   {"--auto", nullptr}, {"--robust", nullptr}};
#elif defined(FUZZ_SUBFDEC)
const char* const kProgram = "subfdec";
const char* const kOptions[][2] = {{"-v", nullptr}, {"-r", nullptr}, {"-R", nullptr},
                                   {"-i", nullptr}, {"-s", nullptr}, {"--json", nullptr},
                                   {"--robust", nullptr}};
#elif defined(FUZZ_ALLDEC)
const char* const kProgram = "alldec";
const char* const kOptions[][2] = {{"-r", nullptr},      {"-i", nullptr}, {"-s", nullptr},
                                   {"--json", nullptr},  {"-v", nullptr}, {"--literal", nullptr},
                                   {"--only", "subfdec,dualdec"}};
#else
#error "define the program to fuzz"
#endif

constexpr int kOptionCount = sizeof kOptions / sizeof kOptions[0];
char input_path[64];
InputStream input;
DecoderLoop loop;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The programs' own output is of no interest; the streams are replaced
    // rather than the descriptors, so sanitizer reports still reach fd 2.
    stdout = std::fopen("/dev/null", "w");
    stderr = std::fopen("/dev/null", "w");
    std::snprintf(input_path, sizeof input_path, "/tmp/fuzz-%s-%d.wav", kProgram, static_cast<int>(getpid()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned select = size > 0 ? data[0] : 0;
    const uint8_t* body = size > 0 ? data + 1 : data;
    const size_t body_size = size > 0 ? size - 1 : 0;
    FILE* f = std::fopen(input_path, "wb");
    if (f == nullptr) std::abort();
    if (body_size > 0 && std::fwrite(body, 1, body_size, f) != body_size) std::abort();
    std::fclose(f);

    char* argv[2 * kOptionCount + 3];
    int argc = 0;
    argv[argc++] = const_cast<char*>(kProgram);
    for (int k = 0; k < kOptionCount; ++k) {
        if (!(select & (1u << k))) continue;
        argv[argc++] = const_cast<char*>(kOptions[k][0]);
        if (kOptions[k][1] != nullptr) argv[argc++] = const_cast<char*>(kOptions[k][1]);
    }
    argv[argc++] = input_path;
    argv[argc] = nullptr;
    run_program(argc, argv, decoder_program, input, loop);
    return 0;
}
