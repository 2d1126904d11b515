// bpdec and bpdec16: bi-phase mark bursts at 4800 bits per second.
#include "bpdec/program.h"

static InputStream input;
static DecoderLoop loop;

int main(int argc, char** argv) { return run_program(argc, argv, decoder_program, input, loop); }
