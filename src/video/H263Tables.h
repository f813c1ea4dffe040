// The variable-length code tables of the H.263-style video codec, the coefficient scan order and the
// inverse quantisation table.
//
// Each code table is one source list {symbol count, first symbol, per symbol a length and a value}; the
// decoder's lookup trees and the encoder's writer are both built from these lists, so the two can never
// disagree. TCOEF lengths exclude the sign bit that follows every non-escape code.
//
// Lookup trees: every node has 256 entries {symbol, length, next}; a code longer than 8 bits descends one
// node per further 8 bits. The trees are shared by every decoder: H263AcquireCodeTrees builds them on the
// first call, H263ReleaseCodeTrees frees them after the last (thread-safe).
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

struct H263Code {
    uint8_t length;
    uint16_t value;
};

struct H263CodeList {
    int count;
    int firstSymbol;
    const H263Code* codes;
};

enum H263Table : int {
    kH263McbpcIntra = 0,  // 9 codes, symbol 8 = stuffing
    kH263McbpcInter,      // 21 codes, symbol 20 = stuffing
    kH263Cbpy,            // 16 codes, symbol = the intra pattern
    kH263Mvd,             // 64 codes, symbols -32..31 (half pixels)
    kH263Tcoef,           // 103 codes, 102 = ESCAPE
    kH263TableCount
};

constexpr int kH263McbpcIntraStuffing = 8;
constexpr int kH263McbpcInterStuffing = 20;
constexpr int kH263TcoefEscape = 102;
constexpr int kH263TcoefLastStart = 58;

const H263CodeList& H263Codes(H263Table table);

// Run, level (positive) and last flag of TCOEF symbols 0..101.
struct H263RunLevel {
    uint8_t last;
    uint8_t run;
    uint8_t level;
};
const H263RunLevel& H263TcoefRunLevel(int symbol);
// The TCOEF symbol of (last, run, |level|), or -1 where the table has no code (the caller escapes).
int H263TcoefSymbol(int last, int run, int level);

// The zigzag scan: scan position -> raster index within the 8 x 8 block.
extern const uint8_t kH263Zigzag[64];

struct H263TreeEntry {
    int16_t symbol;
    uint8_t length;  // 0 = no code starts with these bits
    const H263TreeEntry* next;
};

// The five trees, indexed by H263Table; null when memory ran out (nothing is then held).
const H263TreeEntry* const* H263AcquireCodeTrees();
void H263ReleaseCodeTrees();

// Inverse quantisation of a level -1024..1023 at quantiser 1..31 (the caller keeps both in range).
int16_t H263Dequantise(int quantiser, int level);
// The row of one quantiser 1..31, indexed by level + 1024.
const int16_t* H263DequantRow(int quantiser);

}  // namespace tvx
