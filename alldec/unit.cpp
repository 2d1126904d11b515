// One decoder inside alldec, built once for every entry of
// alldec/decoders.h: the decoder's program record and loop, its core and
// the shared front end, compiled into the namespace ALLDEC_UNIT, so that
// the decoder keeps its own process-wide state (format, samples per
// symbol, settings) and no names collide.  ALLDEC_UNIT_SOURCES is the list
// of those sources that alldec/CMakeLists.txt writes.
#include "alldec/system_headers.h"
#include "alldec/units.h"

namespace ALLDEC_UNIT {

#include ALLDEC_UNIT_SOURCES

static DecoderLoop loop;

// The decoder's explanation lines on standard error begin with this.
static char own_name[64];

// The decoder's process-wide state set from the setup, as its program sets
// it from the option scan and the WAV header (with its explanation of a
// rate too low for its format, tagged with its name), then its loop's
// start.
int start(const UnitSetup& setup) {
    if (setup.settings_size != sizeof settings) return -1;
    std::memcpy(&settings, setup.settings, sizeof settings);
    std::snprintf(own_name, sizeof own_name, "alldec: %s", decoder_program.name);
    message_name = own_name;
    wav_format = {setup.sample_rate, setup.bits_per_sample, setup.channels};
    samples_per_bit = static_cast<float>(static_cast<double>(setup.sample_rate) / decoder_program.symbol_rate);
    warn_low_rate(decoder_program);
    if (decoder_program.applies_speedup && settings.speedup) apply_speedup();
    return decode_start(loop, DecodeTarget{setup.output, /*whole_lines=*/1, /*stop_at_output=*/1});
}

size_t block(const unsigned char* bytes, size_t n) { return decode_block(loop, bytes, n); }

void end() { decode_end(loop); }

unsigned long long position() { return feed_offset(loop.feed); }

unsigned long long line_position() { return decoder_line_position(loop); }

int holding() { return decoder_holding(loop); }

int min_sample_rate() { return decoder_program.min_sample_rate; }

}  // namespace ALLDEC_UNIT
