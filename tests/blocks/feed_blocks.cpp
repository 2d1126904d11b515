// A program run with its input fed in blocks of random sizes: as the
// program's own main runs it (BLOCKS_PROGRAM_HEADER is the program's
// program.h), but every block the input holds is handed to the decoder in
// pieces from 1 byte up, so that block ends fall anywhere (inside a sample
// frame, a run, a frame).  The output must not change by a byte.
//
//   feed_blocks_NAME SEED [program arguments...]
#include <algorithm>
#include <cstdlib>
#include <random>

#include BLOCKS_PROGRAM_HEADER

static InputStream input;
static DecoderLoop loop;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SEED [program arguments...]\n", argv[0]);
        return 2;
    }
    std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)));
    // The program's own arguments, its name in front.
    argv[1] = const_cast<char*>(decoder_program.name);
    ++argv;
    --argc;
    int status = 0;
    if (!program_start(argc, argv, decoder_program, input, &status)) return status;
    if (decode_start(loop, program_target()) != 0) return 255;
    for (;;) {
        size_t held = 0;
        const unsigned char* bytes = input_held(input, &held);
        if (held == 0) {
            if (input_refill(input) == 0) break;
            bytes = input_held(input, &held);
        }
        // Mostly short pieces (down to single bytes), some long ones.
        const size_t most = rng() % 3 == 0 ? held : rng() % 2 == 0 ? 8 : 300;
        const size_t n = 1 + rng() % std::min(most, held);
        input_consume(input, decode_block(loop, bytes, n));
    }
    return end_program(decoder_program, input, loop);
}
