// tonedec: two-tone frames at 2400 bits per second.
#include "tonedec/program.h"

static InputStream input;
static DecoderLoop loop;

int main(int argc, char** argv) { return run_program(argc, argv, decoder_program, input, loop); }
