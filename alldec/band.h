// alldec on a wide band of complex samples: every decoder on every
// transmitter in it.
//
// The channelizer (audio/channelizer.h) finds the transmitters and hands
// each one's channel to an FM receiver of its own (audio/iq_receiver.h),
// whose audio a driver of its own (alldec/driver.h, with the decoders'
// loops of the channel's slot) feeds to every decoder.  Each line is tagged
// with its channel's frequency (the channel's centre and the receiver's
// carrier within it; absolute with --center) and written, through the band's
// line queue (alldec/band_lines.h), in the order of where in the band its
// frame ended.  A line is final once every open channel has passed that
// point and a channel opened later could not reach back to it.  Standard
// error says when a channel is opened and closed.
#pragma once

#include "audio/wav.h"

// Options of the band.
struct BandSettings {
    int max_channels;        // open at once (--max-channels N)
    int close_after_s;       // a carrier gone this long closes its channel (--close-after S)
};

extern BandSettings band_settings;

// Decodes the rest of `in`, whose complex samples iq_start has accepted
// (their format and rate in iq_input): 0, or -1 when the band cannot be
// taken at that rate or the decoders could not start (said on standard
// error).
int band_decode(InputStream& in);
