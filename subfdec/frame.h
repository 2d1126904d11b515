// Frame capture: the symbols of each run enter a ring of the 32 newest
// symbols, watched for the frame header, and a frame buffer; when the next
// header completes at the right distance, the 528 symbols behind the previous
// header are Manchester-decoded, split into the configuration block and two
// data blocks, de-interleaved and stripped to their data nibbles.
//
// The frame on the air, in symbols, and its 264 bits after Manchester
// decoding ("01" -> 0, "10" -> 1):
//
//   symbol 0        32                                                 560
//          +--------+---------------------------------------------------+
//          | header |   528 data symbols = 264 bits                     |
//          +--------+---------------------------------------------------+
//
//   bit    0                56                   160                   264
//          +----------------+--------------------+--------------------+
//          | configuration  |    data block 1    |    data block 2    |
//          | 8 rows x 7     |    8 rows x 13     |    8 rows x 13     |
//          +----------------+--------------------+--------------------+
//
//   Each part is sent row after row; column i is codeword i, whose bits 0..3
//   (rows 0..3) are a data nibble and bits 4..7 check bits.  The nibbles in
//   column order make the 28-bit configuration block and the two 52-bit data
//   blocks (their fields: subframe.h).
#pragma once

#include "subfdec/subframe.h"

constexpr int HEADER_LENGTH = 32;
constexpr int FRAME_BUFFER = 561;         // positions 0..560, then it wraps
constexpr int FRAME_DATA_SYMBOLS = 528;
constexpr int FRAME_BITS = FRAME_DATA_SYMBOLS / 2;   // 264
constexpr int CODEWORD_BITS = 8;
constexpr int DATA_ROWS = 4;              // rows 0..3 data, 4..7 check bits
constexpr int CONFIG_COLUMNS = CONFIG_NIBBLES;   // 7
constexpr int DATA_COLUMNS = DATA_NIBBLES;       // 13

// A header that ends with this many symbols stored since the last reset
// (or one fewer) closes a frame.
constexpr int FRAME_END_POS = FRAME_DATA_SYMBOLS + HEADER_LENGTH;   // 560

// A symbol or bit that no real one equals: a zero-length run, a bit pair
// that is not Manchester code.
constexpr char INVALID_SYMBOL = 'x';
// A ring cell that no symbol equals: nothing matches before 32 real symbols.
constexpr char RING_FILLER = INVALID_SYMBOL;

inline constexpr char HEADER_PATTERN[HEADER_LENGTH + 1] = "01100101011001101010010110101010";

struct SubfCapture {
    char symbol_ring[HEADER_LENGTH];
    int symbol_pos;                    // index of the newest symbol
    char frame_symbols[FRAME_BUFFER];
    int frame_pos;                     // next position to be written
    char frame_bits[FRAME_BITS];       // '0', '1' or 'x'
    // Codeword i, bit r; a bit keeps its value where a pair was invalid.
    unsigned char config_codewords[CONFIG_COLUMNS][CODEWORD_BITS];
    unsigned char data_codewords_1[DATA_COLUMNS][CODEWORD_BITS];
    unsigned char data_codewords_2[DATA_COLUMNS][CODEWORD_BITS];
    unsigned char config_block[CONFIG_BLOCK_BITS];
    unsigned char data_block_1[DATA_BLOCK_BITS];
    unsigned char data_block_2[DATA_BLOCK_BITS];
};

// The state at start: 'x' in the ring, nothing stored, all codeword bits 0.
void capture_init(SubfCapture& cap);

// How many of the newest symbols, 0 to 32, agree with the header read
// backwards from its end.
int count_header_match(const SubfCapture& cap);

// frame_symbols[0..527] as 264 pairs: "01" -> '0', "10" -> '1', else 'x'.
void decode_manchester(SubfCapture& cap);

// 8 rows of `columns` bits, row after row; codeword i is column i.  A bit
// given as 'x' leaves the codeword bit as it was.
void deinterleave(const char* bits, int columns, unsigned char (*codewords)[CODEWORD_BITS]);

// Bits 0..3 of each of `count` codewords, one nibble after the other.
void strip_check_bits(const unsigned char (*codewords)[CODEWORD_BITS], int count, unsigned char* block);

// Decodes the captured frame into the three blocks and hands them on.
void process_frame(SubfCapture& cap, SubframeOutput& out);

// Feeds one run of `length` symbols '0' + level (length 0: an 'x' enters the
// ring).  Returns the number of frames processed.
int push_run(SubfCapture& cap, SubframeOutput& out, int level, int length);
