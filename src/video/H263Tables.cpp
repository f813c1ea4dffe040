/*
 * Keeps the code lists as compile-time constants and derives every lookup structure from them. The
 * TCOEF inverse, which maps (last, run, level) back to a symbol, is also computed by the compiler.
 * The decoding trees are built at run time: CountNodes runs once over all lists to size a single
 * block and once more to fill it. They live in gTrees under a mutex and a user count, so each
 * successful acquire needs one release. The dequantisation table is filled once on first use and
 * stays for the life of the program.
 */
#include "video/H263Tables.h"

#include <mutex>

#include "core/MemoryHeap.h"

namespace tvx {
namespace {

// Codes are written as the bit strings of the recommendation, read at compile time.
constexpr H263Code C(const char* bits) {
    // The value alone loses leading zeros, so the length has to travel with it: "0011" becomes
    // value 3, length 4, while "11" becomes value 3, length 2. Spaces only group digits and add
    // nothing to either field.
    H263Code code{0, 0};
    for (const char* p = bits; *p; ++p) {
        if (*p == ' ') continue;
        code.value = static_cast<uint16_t>((code.value << 1) | (*p == '1' ? 1 : 0));
        code.length++;
    }
    return code;
}

// MCBPC of intra pictures: symbol = (type & 4) | chroma pattern, 8 = stuffing.
constexpr H263Code kMcbpcIntra[] = {
    C("1"),       C("001"),     C("010"),     C("011"),       C("0001"),
    C("0000 01"), C("0000 10"), C("0000 11"), C("0000 0000 1"),
};

// MCBPC of inter pictures: symbol = type x 4 | chroma pattern, 20 = stuffing.
constexpr H263Code kMcbpcInter[] = {
    C("1"),           C("0011"),        C("0010"),        C("0001 01"),  C("011"),
    C("0000 111"),    C("0000 110"),    C("0000 0010 1"), C("010"),      C("0000 101"),
    C("0000 100"),    C("0000 0101"),   C("0001 1"),      C("0000 0100"), C("0000 0011"),
    C("0000 011"),    C("0001 00"),     C("0000 0010 0"), C("0000 0001 1"), C("0000 0001 0"),
    C("0000 0000 1"),
};

// CBPY: symbol = the pattern of an intra macroblock (inter macroblocks invert it).
constexpr H263Code kCbpy[] = {
    C("0011"), C("0010 1"), C("0010 0"), C("1001"), C("0001 1"), C("0111"), C("0000 10"), C("1011"),
    C("0001 0"), C("0000 11"), C("0101"), C("1010"), C("0100"), C("1000"), C("0110"), C("11"),
};

// MVD, symbols -32..31 in half pixels.
constexpr H263Code kMvd[] = {
    C("0000 0000 0010 1"), C("0000 0000 0011 1"), C("0000 0000 0101"), C("0000 0000 0111"),
    C("0000 0000 1001"),   C("0000 0000 1011"),   C("0000 0000 1101"), C("0000 0000 1111"),
    C("0000 0001 001"),    C("0000 0001 011"),    C("0000 0001 101"),  C("0000 0001 111"),
    C("0000 0010 001"),    C("0000 0010 011"),    C("0000 0010 101"),  C("0000 0010 111"),
    C("0000 0011 001"),    C("0000 0011 011"),    C("0000 0011 101"),  C("0000 0011 111"),
    C("0000 0100 001"),    C("0000 0100 011"),    C("0000 0100 11"),   C("0000 0101 01"),
    C("0000 0101 11"),     C("0000 0111"),        C("0000 1001"),      C("0000 1011"),
    C("0000 111"),         C("0001 1"),           C("0011"),           C("011"),
    C("1"),                C("010"),              C("0010"),           C("0001 0"),
    C("0000 110"),         C("0000 1010"),        C("0000 1000"),      C("0000 0110"),
    C("0000 0101 10"),     C("0000 0101 00"),     C("0000 0100 10"),   C("0000 0100 010"),
    C("0000 0100 000"),    C("0000 0011 110"),    C("0000 0011 100"),  C("0000 0011 010"),
    C("0000 0011 000"),    C("0000 0010 110"),    C("0000 0010 100"),  C("0000 0010 010"),
    C("0000 0010 000"),    C("0000 0001 110"),    C("0000 0001 100"),  C("0000 0001 010"),
    C("0000 0001 000"),    C("0000 0000 1110"),   C("0000 0000 1100"), C("0000 0000 1010"),
    C("0000 0000 1000"),   C("0000 0000 0110"),   C("0000 0000 0100"), C("0000 0000 0011 0"),
};

struct TcoefRow {
    H263RunLevel runLevel;
    H263Code code;
};

// TCOEF in the recommendation's order: last 0 then last 1; the sign bit follows and is not part of the code.
constexpr TcoefRow kTcoefRows[] = {
    {{0, 0, 1}, C("10")},             {{0, 0, 2}, C("1111")},          {{0, 0, 3}, C("0101 01")},
    {{0, 0, 4}, C("0010 111")},       {{0, 0, 5}, C("0001 1111")},     {{0, 0, 6}, C("0001 0010 1")},
    {{0, 0, 7}, C("0001 0010 0")},    {{0, 0, 8}, C("0000 1000 01")},  {{0, 0, 9}, C("0000 1000 00")},
    {{0, 0, 10}, C("0000 0000 111")}, {{0, 0, 11}, C("0000 0000 110")}, {{0, 0, 12}, C("0000 0100 000")},
    {{0, 1, 1}, C("110")},            {{0, 1, 2}, C("0101 00")},       {{0, 1, 3}, C("0001 1110")},
    {{0, 1, 4}, C("0000 0011 11")},   {{0, 1, 5}, C("0000 0100 001")}, {{0, 1, 6}, C("0000 0101 0000")},
    {{0, 2, 1}, C("1110")},           {{0, 2, 2}, C("0001 1101")},     {{0, 2, 3}, C("0000 0011 10")},
    {{0, 2, 4}, C("0000 0101 0001")}, {{0, 3, 1}, C("0110 1")},        {{0, 3, 2}, C("0001 0001 1")},
    {{0, 3, 3}, C("0000 0011 01")},   {{0, 4, 1}, C("0110 0")},        {{0, 4, 2}, C("0001 0001 0")},
    {{0, 4, 3}, C("0000 0101 0010")}, {{0, 5, 1}, C("0101 1")},        {{0, 5, 2}, C("0000 0011 00")},
    {{0, 5, 3}, C("0000 0101 0011")}, {{0, 6, 1}, C("0100 11")},       {{0, 6, 2}, C("0000 0010 11")},
    {{0, 6, 3}, C("0000 0101 0100")}, {{0, 7, 1}, C("0100 10")},       {{0, 7, 2}, C("0000 0010 10")},
    {{0, 8, 1}, C("0100 01")},        {{0, 8, 2}, C("0000 0010 01")},  {{0, 9, 1}, C("0100 00")},
    {{0, 9, 2}, C("0000 0010 00")},   {{0, 10, 1}, C("0010 110")},     {{0, 10, 2}, C("0000 0101 0101")},
    {{0, 11, 1}, C("0010 101")},      {{0, 12, 1}, C("0010 100")},     {{0, 13, 1}, C("0001 1100")},
    {{0, 14, 1}, C("0001 1011")},     {{0, 15, 1}, C("0001 0000 1")},  {{0, 16, 1}, C("0001 0000 0")},
    {{0, 17, 1}, C("0000 1111 1")},   {{0, 18, 1}, C("0000 1111 0")},  {{0, 19, 1}, C("0000 1110 1")},
    {{0, 20, 1}, C("0000 1110 0")},   {{0, 21, 1}, C("0000 1101 1")},  {{0, 22, 1}, C("0000 1101 0")},
    {{0, 23, 1}, C("0000 0100 010")}, {{0, 24, 1}, C("0000 0100 011")}, {{0, 25, 1}, C("0000 0101 0110")},
    {{0, 26, 1}, C("0000 0101 0111")},
    {{1, 0, 1}, C("0111")},           {{1, 0, 2}, C("0000 1100 1")},   {{1, 0, 3}, C("0000 0000 101")},
    {{1, 1, 1}, C("0011 11")},        {{1, 1, 2}, C("0000 0000 100")}, {{1, 2, 1}, C("0011 10")},
    {{1, 3, 1}, C("0011 01")},        {{1, 4, 1}, C("0011 00")},       {{1, 5, 1}, C("0010 011")},
    {{1, 6, 1}, C("0010 010")},       {{1, 7, 1}, C("0010 001")},      {{1, 8, 1}, C("0010 000")},
    {{1, 9, 1}, C("0001 1010")},      {{1, 10, 1}, C("0001 1001")},    {{1, 11, 1}, C("0001 1000")},
    {{1, 12, 1}, C("0001 0111")},     {{1, 13, 1}, C("0001 0110")},    {{1, 14, 1}, C("0001 0101")},
    {{1, 15, 1}, C("0001 0100")},     {{1, 16, 1}, C("0001 0011")},    {{1, 17, 1}, C("0000 1100 0")},
    {{1, 18, 1}, C("0000 1011 1")},   {{1, 19, 1}, C("0000 1011 0")},  {{1, 20, 1}, C("0000 1010 1")},
    {{1, 21, 1}, C("0000 1010 0")},   {{1, 22, 1}, C("0000 1001 1")},  {{1, 23, 1}, C("0000 1001 0")},
    {{1, 24, 1}, C("0000 1000 1")},   {{1, 25, 1}, C("0000 0001 11")}, {{1, 26, 1}, C("0000 0001 10")},
    {{1, 27, 1}, C("0000 0001 01")},  {{1, 28, 1}, C("0000 0001 00")}, {{1, 29, 1}, C("0000 0100 100")},
    {{1, 30, 1}, C("0000 0100 101")}, {{1, 31, 1}, C("0000 0100 110")}, {{1, 32, 1}, C("0000 0100 111")},
    {{1, 33, 1}, C("0000 0101 1000")}, {{1, 34, 1}, C("0000 0101 1001")}, {{1, 35, 1}, C("0000 0101 1010")},
    {{1, 36, 1}, C("0000 0101 1011")}, {{1, 37, 1}, C("0000 0101 1100")}, {{1, 38, 1}, C("0000 0101 1101")},
    {{1, 39, 1}, C("0000 0101 1110")}, {{1, 40, 1}, C("0000 0101 1111")},
};
// The constructors below loop over exactly 102 rows, so a row added or lost has to stop the build
// here rather than shift symbols silently.
static_assert(sizeof(kTcoefRows) / sizeof(kTcoefRows[0]) == 102);

// The codes of kTcoefRows copied into a plain array, because H263CodeList needs consecutive
// H263Code values. The escape code is appended as symbol 102; it has no run or level and therefore
// no row in kTcoefRows.
struct TcoefCodes {
    H263Code codes[103];
    constexpr TcoefCodes() : codes{} {
        for (int i = 0; i < 102; ++i) codes[i] = kTcoefRows[i].code;
        codes[102] = C("0000 011");
    }
};
constexpr TcoefCodes kTcoef;

// Symbol + 1 for every (run, level) the table codes, 0 elsewhere: last 0 covers run 0..26 and level 1..12,
// last 1 run 0..40 and level 1..3.
struct TcoefInverse {
    // Level indexes the second dimension directly, so column 0 stays unused. The stored value is
    // symbol + 1 to keep 0 free for "no code": (last 0, run 1, level 1) is row 12 and is stored as
    // 13. The largest value, 102, fits a byte.
    uint8_t last0[27][13];
    uint8_t last1[41][4];
    constexpr TcoefInverse() : last0{}, last1{} {
        for (int i = 0; i < 102; ++i) {
            const H263RunLevel& r = kTcoefRows[i].runLevel;
            if (r.last) last1[r.run][r.level] = static_cast<uint8_t>(i + 1);
            else last0[r.run][r.level] = static_cast<uint8_t>(i + 1);
        }
    }
};
constexpr TcoefInverse kTcoefInverse;

// The order has to match the H263Table enumerators, since H263Codes and the tree roots index by
// them. Only MVD starts at a symbol other than 0.
constexpr H263CodeList kLists[kH263TableCount] = {
    {9, 0, kMcbpcIntra}, {21, 0, kMcbpcInter}, {16, 0, kCbpy}, {64, -32, kMvd}, {103, 0, kTcoef.codes},
};

// ---- lookup trees ----

constexpr int kNodeEntries = 256;

// The shared trees and their user count. The roots point into the one block, so freeing nodes ends
// all five trees together.
struct TreeSet {
    H263TreeEntry* nodes = nullptr;  // one block holding every node of the five trees
    const H263TreeEntry* roots[kH263TableCount] = {};
    int users = 0;
};
TreeSet gTrees;
std::mutex gTreesMutex;

// Nodes needed by one list: the root plus one per distinct prefix that leads below it.
int CountNodes(const H263CodeList& list, H263TreeEntry* base, bool build) {
    // The same walk serves both passes. With build false, base may be null, because no node is
    // read or written and only the number of nodes is worked out. With build true, base must have
    // room for that number of nodes, so both passes have to agree on when a prefix is new.
    int used = 1;
    H263TreeEntry* root = base;
    if (build)
        for (int i = 0; i < kNodeEntries; ++i) root[i] = {0, 0, nullptr};
    for (int s = 0; s < list.count; ++s) {
        const H263Code code = list.codes[s];
        H263TreeEntry* node = root;
        int level = 0;
        while (code.length > 8 * (level + 1)) {
            // Takes the next 8 bits from the top of the code. For the 13-bit code of value 5 at
            // level 0 this is 5 >> 5 = 0, so the code descends through entry 0 of the root.
            const int index = (code.value >> (code.length - 8 * (level + 1))) & 0xff;
            if (build) {
                // Codes that share a prefix share the child; only the first of them creates and
                // clears it.
                if (!node[index].next) {
                    H263TreeEntry* child = base + used * kNodeEntries;
                    for (int i = 0; i < kNodeEntries; ++i) child[i] = {0, 0, nullptr};
                    node[index].next = child;
                    ++used;
                }
                node = const_cast<H263TreeEntry*>(node[index].next);
            } else {
                // Counting pass: a prefix is new when no earlier code shares it.
                bool seen = false;
                for (int t = 0; t < s && !seen; ++t) {
                    const H263Code other = list.codes[t];
                    // A code that ends within this node needs no child below it, so it cannot have
                    // created the prefix. Skipping it also keeps the shift in the comparison from
                    // going negative.
                    if (other.length <= 8 * (level + 1)) continue;
                    const int shared = 8 * (level + 1);
                    seen = (other.value >> (other.length - shared)) == (code.value >> (code.length - shared));
                }
                if (!seen) ++used;
            }
            ++level;
        }
        if (build) {
            const int rest = code.length - 8 * level;  // 1..8 bits decided in this node
            // The remaining bits move to the top of an 8-bit index, and every index that begins
            // with them gets the symbol. The 13-bit code of value 5 has 5 bits left here, so first
            // is 5 << 3 = 40 and entries 40..47 are filled. The stored length is that of the whole
            // code, 13, not of the part decided here. Whole entries are overwritten, next
            // included, so no code in a list may be the prefix of another.
            const int first = (code.value & ((1 << rest) - 1)) << (8 - rest);
            for (int i = 0; i < (1 << (8 - rest)); ++i)
                node[first + i] = {static_cast<int16_t>(list.firstSymbol + s), code.length, nullptr};
        }
    }
    return used;
}

// Inverse quantisation, quantisers 1..31 by levels -1024..1023.
int16_t gDequant[31][2048];
std::once_flag gDequantOnce;

// Fills the table for every valid pair, so that decoding is a plain lookup. It runs only through
// gDequantOnce; callers that arrive during the first fill wait until it is complete.
void BuildDequant() {
    for (int q = 1; q <= 31; ++q)
        for (int level = -1024; level < 1024; ++level) {
            int v = 0;
            if (level != 0) {
                const int a = level < 0 ? -level : level;
                // The magnitude is worked out first and the sign put back afterwards, which keeps
                // the result symmetric. Quantiser 5 with level 3 gives 5 x 7 = 35; quantiser 4
                // gives 4 x 7 - 1 = 27, and level -3 gives -27. Level 0 is left out because the
                // formula would not yield 0 for it.
                v = q * (2 * a + 1) - ((q & 1) == 0 ? 1 : 0);
                if (level < 0) v = -v;
                // Quantiser 31 with level 1023 would be 63457, which does not fit int16_t; the
                // limits bring it to 2047.
                if (v > 2047) v = 2047;
                if (v < -2048) v = -2048;
            }
            gDequant[q - 1][level + 1024] = static_cast<int16_t>(v);
        }
}

}  // namespace

// Scan position 2 maps to 8, the first coefficient of the second row.
const uint8_t kH263Zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

const H263CodeList& H263Codes(H263Table table) { return kLists[table]; }

const H263RunLevel& H263TcoefRunLevel(int symbol) { return kTcoefRows[symbol].runLevel; }

// The range checks come before the lookups because the arrays reach only as far as the table's
// longest runs and levels. Inside the ranges, an uncoded pair such as last 0, run 26, level 2
// reads 0 and so also returns -1.
int H263TcoefSymbol(int last, int run, int level) {
    if (level < 1 || run < 0) return -1;
    if (last) {
        if (run > 40 || level > 3) return -1;
        return kTcoefInverse.last1[run][level] - 1;
    }
    if (run > 26 || level > 12) return -1;
    return kTcoefInverse.last0[run][level] - 1;
}

const H263TreeEntry* const* H263AcquireCodeTrees() {
    std::lock_guard<std::mutex> lock(gTreesMutex);
    if (gTrees.users == 0) {
        int total = 0;
        for (int t = 0; t < kH263TableCount; ++t) total += CountNodes(kLists[t], nullptr, false);
        auto* nodes = static_cast<H263TreeEntry*>(
            AllocateMemory(sizeof(H263TreeEntry) * kNodeEntries * static_cast<size_t>(total)));
        // gTrees has not been touched yet, so the user count stays 0, a later call tries again and
        // no release is owed.
        if (!nodes) return nullptr;
        int offset = 0;
        for (int t = 0; t < kH263TableCount; ++t) {
            // Each tree starts where the previous one ended, using the node count that its build
            // pass returned.
            gTrees.roots[t] = nodes + offset * kNodeEntries;
            offset += CountNodes(kLists[t], nodes + offset * kNodeEntries, true);
        }
        gTrees.nodes = nodes;
    }
    gTrees.users++;
    // This is the address of the shared array, not a copy, so its entries turn null once the last
    // user releases.
    return gTrees.roots;
}

void H263ReleaseCodeTrees() {
    std::lock_guard<std::mutex> lock(gTreesMutex);
    if (gTrees.users == 0) return;
    if (--gTrees.users == 0) {
        FreeMemory(gTrees.nodes);
        // Resetting the roots along with the block makes the next acquire build everything afresh.
        gTrees = TreeSet{};
    }
}

int16_t H263Dequantise(int quantiser, int level) {
    std::call_once(gDequantOnce, BuildDequant);
    return gDequant[quantiser - 1][level + 1024];
}

// Lets a caller fetch the row once for many coefficients, without the once-check that
// H263Dequantise makes for each value.
const int16_t* H263DequantRow(int quantiser) {
    std::call_once(gDequantOnce, BuildDequant);
    return gDequant[quantiser - 1];
}

}  // namespace tvx
