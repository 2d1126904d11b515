// alldec on a wide band of complex samples: every decoder on every
// transmitter in it.
//
// The channelizer (audio/channelizer.h) finds the transmitters and hands
// each one's channel to an FM receiver of its own (audio/iq_receiver.h),
// whose audio a driver of its own (alldec/driver.h, with the decoders'
// loops of the channel's slot) feeds to every decoder.  Each line is tagged
// with its channel's frequency (absolute with --center; JSON objects also
// carry the receiver's carrier_hz) and written, through the band's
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
// (their format and rate in iq_input): 0; 1 when the band is narrower than
// one channel (nothing is read: the one receiver of iq_start is to decode
// it); -1 when an option is out of range or the decoders could not start
// (said on standard error).
int band_decode(InputStream& in);
