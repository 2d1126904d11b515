// Recordings of a receiver in the field, shared by the tests of live use:
// frames followed by what a receiver delivers when the transmission has
// stopped (noise, or a squelch's digital silence), all 16-bit mono 48 kHz.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The sample bytes of b behind those of a.
Bytes operator+(Bytes a, const Bytes& b);

// Samples as 16-bit little-endian bytes.
Bytes samples16(const std::vector<int>& v);

// Gaussian noise, and zero samples, for `seconds` of audio (no header).
Bytes noise(double seconds);
Bytes digital_silence(double seconds);

// A WAV recording of eight twin-header frames, reading 1, with the
// transmitter's defaults: counters 2 to 5, two decoded lines.
Bytes dual_frames();

// A WAV recording of n bi-phase bursts (24-bit sync), tow 3 days + k
// seconds, near 48.1375 N 11.575 E; the last burst is not followed by any
// crossing of its own.
Bytes bp_bursts(int n);
