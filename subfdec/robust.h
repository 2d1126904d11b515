// subfdec --robust: the symbol receiver of audio/robust.h in front of the
// subframe logic.  Headers are found in either polarity and with a few
// symbol errors; a frame is decoded as soon as its last symbol has arrived,
// and its blocks are taken when the header behind it has come: that header
// ends exactly one frame after the frame's own unless the receiver slipped
// symbols within the frame, and then the blocks read behind the slip are
// not taken (a whole bit off, each codeword reads as its neighbour, which
// passes the code).  Manchester bits are decided from the difference of
// their two half symbols.  When the frames' check bits follow the extended
// Hamming (8,4) code, single errors are corrected and a block with a
// codeword that cannot be corrected, or whose soft bits lie hardly nearer
// to one codeword than to another, is dropped; otherwise a block is
// dropped when any of its data bits is uncertain.  A block is dropped too
// when its value cannot be (a month 15, a minute 63, a latitude beyond 90
// degrees, a height beyond 60 km).  A line is left out when a block since
// the last line was dropped or a frame was missed, so it never mixes fresh
// and stale values, and when its position, height or time disagrees with
// the lines before it (audio/robust.h: LineTrack).  A frame of which no
// block is sound is no frame: a header found in noise and the symbols
// behind it.  While one is captured, a header two errors better behind it
// is the real one, and one error better starts a second capture, which
// takes over when the first proves no frame, so such a header never costs
// the real frame behind it.
#pragma once

#include <cstdint>

#include "audio/robust.h"
#include "subfdec/frame.h"

// Symbol errors a header may have and still be found.
constexpr int ROBUST_HEADER_ERRORS = 3;

struct RobustSubf {
    SymbolRx rx;
    uint32_t recent;          // decisions of the newest 32 symbols, newest in bit 0
    int polarity;             // 0 hunting; +1 / -1 capturing a frame of that polarity
    int header_errors;        // symbol errors of the header being captured behind
    float soft[FRAME_DATA_SYMBOLS];
    int count;                // symbols captured
    // A second capture, begun at a header within the first: its symbols
    // from soft[second_start] on, in the first one's polarity.
    int second_start;         // 0: none
    int second_polarity;
    int second_errors;
    int64_t second_header_end;
    LineTrack track;
    // The transmitter's identifier, as accepted, and one that disagreed with
    // it and waits for the next configuration block to confirm it.
    int id;                   // -1: none yet
    double id_s;              // where in the input it was last seen
    int held_id;              // -1: none
    int64_t symbols;          // symbols received
    int64_t header_end;       // symbols received when the header of this frame ended
    int64_t last_frame;       // header_end of the last frame decoded; -1 before the first
    int code_votes;           // > 0: the check bits follow the Hamming code
    int tainted;              // a block was dropped or a frame missed since the last line
    // The frame decoded last, until the header behind it shows whether it
    // was read in step: its blocks, which of them are sound, where it was.
    int pending;
    int block_ok[3];          // configuration block, data blocks 1 and 2
    int64_t pending_end;      // header_end of that frame
    double pending_s;         // where in the input it ended, seconds
    float pending_snr;
    int next_errors;          // errors of the best header near where the next is due; > 32: none
    int64_t next_gap;         // symbols from that frame's header to that one
    SnrMeter snr;
    unsigned char config_block[CONFIG_BLOCK_BITS];
    unsigned char data_block_1[DATA_BLOCK_BITS];
    unsigned char data_block_2[DATA_BLOCK_BITS];
};

void robust_init(RobustSubf& r, double samples_per_symbol);

// One input sample.
void robust_push(RobustSubf& r, SubframeOutput& out, float sample);

// The end of the input: the frame still waiting for the header behind it
// goes out as it is.
void robust_finish(RobustSubf& r, SubframeOutput& out);

// The data nibbles of `columns` codewords, soft bits row after row (8 rows
// of `columns`, positive for 1), into block.  With use_code the check bits
// correct single errors; returns 0 when every codeword was accepted and
// adds the number of codewords that satisfied the code as received to
// *valid.
int robust_block(const float* bits, int columns, int use_code, unsigned char* block, int* valid);
