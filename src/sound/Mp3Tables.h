// Constant tables of MPEG audio Layer III: Huffman codes, scale-factor bands, the synthesis window.
#pragma once
#include <cstdint>

namespace tvx {

// One big-value code book: codes and lengths for x * size + y.
struct Mp3HuffmanCodes {
    const uint16_t* codes;
    const uint8_t* lengths;
    int size;  // values per axis (0 for an unused table)
};

// Slots 0..13 are the tables of those numbers, 14..16 the tables 15, 16 and 24 (16 and 24 add escape bits).
extern const Mp3HuffmanCodes kMp3HuffmanCodes[17];
extern const uint8_t kMp3QuadCodes[2][16];
extern const uint8_t kMp3QuadLengths[2][16];

// Book and escape bits of each of the 32 table selections.
struct Mp3TableChoice {
    uint8_t book;
    uint8_t linbits;
};
extern const Mp3TableChoice kMp3TableChoices[32];

// Scale-factor band widths by rate (44.1, 48, 32 kHz, then the same halved and quartered).
extern const uint8_t kMp3LongBandWidths[9][22];
extern const uint8_t kMp3ShortBandWidths[9][13];
extern const uint8_t kMp3Pretab[22];

// The first 257 values of the synthesis window in units of 2^-16; the rest follow by symmetry.
extern const int32_t kMp3SynthesisWindow[257];

}  // namespace tvx
