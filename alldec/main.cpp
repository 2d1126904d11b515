// alldec: every decoder on one stream.
#include "alldec/program.h"

static InputStream input;
static DecoderLoop loop;

int main(int argc, char** argv) { return run_program(argc, argv, decoder_program, input, loop); }
