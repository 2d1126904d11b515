// Frame encoder of the tone format and its txgen subcommand.
//
// Every byte is sent as a group of 12 symbols: the start symbols 1, 1, 1, 0
// and the byte's eight bits, least significant first.  A transmission is a
// group of 0x00, a group of 0xFF and the frame: record type, the 32-bit value
// big-endian in four groups, the checksum (8-bit sum of the first five frame
// groups) and one extra byte.  Symbols are continuous-phase tones at 2400
// symbols per second, 4800 Hz for 0 and 3000 Hz for 1; between transmissions
// the transmitter holds the idle tone (symbol 1).
#pragma once
#include <cstdint>
#include <vector>

#include "tools/tx.h"

namespace tx {

constexpr double TONE_BAUD = 2400.0;
constexpr double TONE_F0 = 4800.0;   // symbol 0
constexpr double TONE_F1 = 3000.0;   // symbol 1
constexpr int TONE_IDLE = 1;         // symbol held between transmissions

enum ToneRecord {
    TONE_DATE = 20,     // DDMMYY
    TONE_TIME = 21,     // HHMMSS
    TONE_LAT = 22,      // degrees * 10^6 + minutes * 10^4
    TONE_LON = 23,
    TONE_HEIGHT = 24,   // decimetres
};

struct ToneFrame {
    int type = TONE_HEIGHT;
    int32_t value = 0;
    int extra = 0;            // the seventh group
    int checksum_error = 0;   // added to the checksum byte (mod 256)
    bool header = true;       // false: no 0x00 / 0xFF lead groups
    int cut = -1;             // >= 0: only the first `cut` symbols of the transmission are sent
};

// A frame of one record, with its header and a correct checksum.
ToneFrame tone_frame(int type, int32_t value, int extra = 0);

// A fix in user units.
struct ToneFix {
    int year = 2024, month = 5, day = 17;
    int hour = 9, minute = 59, second = 50;
    double lat = 48.1375, lon = 11.575;   // degrees, negative south / west
    double height = 520.0;                // metres
};

// (group 0 + ... + group 4) mod 256 of a frame.
int tone_checksum(int type, int32_t value);

// Appends the 12 symbols of one group.
void tone_group(std::vector<int>& symbols, unsigned byte);

// The symbols of one transmission (lead groups unless header is false, then
// seven frame groups), cut short when asked.
std::vector<int> tone_transmission(const ToneFrame& frame);

// Degrees as degrees * 10^6 + minutes * 10^4, rounded to the nearest
// ten-thousandth of a minute; the sign applies to both parts.
int32_t tone_angle_value(double degrees);

// The five frames of a fix: date, time, latitude, longitude, height.
std::vector<ToneFrame> tone_fix_frames(const ToneFix& fix);

struct ToneSchedule {
    int lead_idle = 96;    // idle symbols before the first transmission
    int gap_idle = 48;     // idle symbols after each transmission
    int tail_idle = 24;    // further idle symbols at the end: a tone change
                           // closes the last transmission's final run
};

// The symbol stream of a sequence of transmissions.
std::vector<int> tone_stream(const std::vector<ToneFrame>& frames, const ToneSchedule& schedule = {});

// Channel-0 samples of a symbol stream.
std::vector<double> tone_render(const std::vector<int>& symbols, int sample_rate);

// txgen tone: argv[0] is the subcommand name.
int tone_command(int argc, char** argv);

}  // namespace tx
