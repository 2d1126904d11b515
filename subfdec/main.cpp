// subfdec: Manchester subframes at 2500 symbols per second.
#include "subfdec/program.h"

static InputStream input;
static DecoderLoop loop;

int main(int argc, char** argv) { return run_program(argc, argv, decoder_program, input, loop); }
