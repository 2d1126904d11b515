// dualdec: twin-header frames at 2400 symbols per second.
#include "dualdec/program.h"

static InputStream input;
static DecoderLoop loop;

int main(int argc, char** argv) { return run_program(argc, argv, decoder_program, input, loop); }
