// alldec: every decoder on one stream; with complex samples of a band wide
// enough for channels, every decoder on every transmitter in it.
#include "alldec/band.h"
#include "alldec/program.h"

static InputStream input;
static DecoderLoop loop;

int main(int argc, char** argv) {
    int status = 0;
    if (!program_start(argc, argv, decoder_program, input, &status)) return status;
    if (settings.iq) {
        const int band = band_decode(input);
        if (band < 0) return 255;
        if (band == 0) return program_finish(decoder_program, input);
        // Narrower than a channel: the one receiver of every program.
    }
    if (decode_start(loop, program_target()) != 0) return 255;
    feed_input(loop, input);
    decode_end(loop);
    return program_finish(decoder_program, input);
}
