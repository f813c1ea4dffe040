// Coefficient models, tokens (Boolean and Huffman) and DC prediction of the VP6-style decoder.
#include <cstring>

#include "video/Vp6DecoderCore.h"
#include "video/Vp6Huffman.h"
#include "video/Vp6Tables.h"

namespace tvx {

namespace {

// Reads the probability models of a frame and turns the coded bits of six blocks at a time into
// coefficients. ParseCoefficientModels must run first: it updates the models, derives the DC
// probabilities by context and, for Huffman streams, rebuilds the trees. One of the two token
// decoders then fills blocks_ and sets each block's selector, a bound on the coefficient positions
// in use. PredictDc afterwards adds the neighbours' DC to the coded difference. The tables here
// map a scan index to its probability band, six bands for Boolean tokens and four for Huffman.
struct BandTables {
    uint8_t boolean[65];
    uint8_t huffman[65];
    BandTables() {
        for (int i = 0; i < 65; ++i) {
            boolean[i] = i <= 1 ? 0 : i <= 4 ? 1 : i <= 10 ? 2 : i <= 21 ? 3 : i <= 36 ? 4 : 5;
            huffman[i] = i <= 1 ? 0 : i <= 4 ? 1 : i <= 10 ? 2 : 3;
        }
    }
};
const BandTables kBands;

// Scales a weight by a branch probability in 1/256 units, rounding down; 128 times 127 becomes 63.
inline uint32_t Step(uint32_t product, uint32_t factor) { return (product * factor) >> 8; }

// Tokens below node 2 of the tree (the value is known to be nonzero).
int DecodeTokenTail(BoolDecoder& d, const uint8_t* p) {
    // Returns tokens 1 to 10. Nodes 0 and 1, the zero and end-of-block tests, belong to the
    // caller, which is why p[0] and p[1] are not read.
    if (!d.DecodeBool(p[2])) return 1;
    if (!d.DecodeBool(p[3])) return d.DecodeBool(p[4]) ? 3 + d.DecodeBool(p[5]) : 2;
    if (!d.DecodeBool(p[6])) return 5 + d.DecodeBool(p[7]);
    if (!d.DecodeBool(p[8])) return 7 + d.DecodeBool(p[9]);
    return 9 + d.DecodeBool(p[10]);
}

// Tokens 5 to 10 cover ranges: the extra bits, most significant first, are added to the base.
// Token 7 has base 11 and three extra bits, so it yields 11 to 18; token 10 reaches 67 + 2047 =
// 2114.
int TokenMagnitude(BoolDecoder& d, int token) {
    int value = kVp6TokenBase[token];
    int extra = 0;
    for (int k = 0; k < kVp6TokenExtraBits[token]; ++k) extra = (extra << 1) | d.DecodeBool(kVp6TokenExtraProbs[token][k]);
    return value + extra;
}

}  // namespace

// Multiplies the branch probabilities along the path to each token, so the Huffman trees follow
// from the same models as the Boolean decoder. Symbol 11 is end of block, the path through both
// p[0] and p[1]. With every probability at 128 it weighs 64 and token 0 weighs 63. Products that
// round down to 0 are raised to 1.
void Vp6TokenFrequencies(const uint8_t p[11], uint32_t out[kVp6TokenSymbols]) {
    uint32_t q[11];
    for (int i = 0; i < 11; ++i) q[i] = 255u - p[i];
    uint32_t nz = q[0];                 // token >= 1
    uint32_t big = Step(nz, q[2]);      // token >= 2
    uint32_t mid = Step(big, p[3]);     // tokens 2..4
    uint32_t high = Step(big, q[3]);    // tokens >= 5
    uint32_t high1 = Step(high, q[6]);  // tokens >= 7
    out[11] = Step(p[0], p[1]);
    out[0] = Step(p[0], q[1]);
    out[1] = Step(nz, p[2]);
    out[2] = Step(mid, p[4]);
    out[3] = Step(Step(mid, q[4]), p[5]);
    out[4] = Step(Step(mid, q[4]), q[5]);
    out[5] = Step(Step(high, p[6]), p[7]);
    out[6] = Step(Step(high, p[6]), q[7]);
    out[7] = Step(Step(high1, p[8]), p[9]);
    out[8] = Step(Step(high1, p[8]), q[9]);
    out[9] = Step(Step(high1, q[8]), p[10]);
    out[10] = Step(Step(high1, q[8]), q[10]);
    for (int i = 0; i < kVp6TokenSymbols; ++i)
        if (out[i] == 0) out[i] = 1;
}

// Symbols 0 to 7 stand for runs of 1 to 8. Symbol 8 covers all longer runs, whose length follows
// as six plain bits, so the nodes from r[8] on carry no weight here.
void Vp6RunFrequencies(const uint8_t r[14], uint32_t out[kVp6RunSymbols]) {
    uint32_t q[8];
    for (int i = 0; i < 8; ++i) q[i] = 255u - r[i];
    uint32_t shortRun = r[0], longRun = q[0];
    out[0] = Step(Step(shortRun, r[1]), r[2]);
    out[1] = Step(Step(shortRun, r[1]), q[2]);
    out[2] = Step(Step(shortRun, q[1]), r[3]);
    out[3] = Step(Step(shortRun, q[1]), q[3]);
    out[4] = Step(Step(Step(longRun, r[4]), r[5]), r[6]);
    out[5] = Step(Step(Step(longRun, r[4]), r[5]), q[6]);
    out[6] = Step(Step(Step(longRun, r[4]), q[5]), r[7]);
    out[7] = Step(Step(Step(longRun, r[4]), q[5]), q[7]);
    out[8] = Step(longRun, q[4]);
    for (int i = 0; i < kVp6RunSymbols; ++i)
        if (out[i] == 0) out[i] = 1;
}

// Repeatedly joins the two lightest entries of a sorted list, the lighter one on bit 0. Weights 5,
// 1, 3 give symbol 0 the code 1, symbol 1 the code 00 and symbol 2 the code 01. The count must be
// at least 2, or no node is written.
void Vp6BuildHuffmanTree(const uint32_t* frequencies, int count, uint16_t* tree) {
    struct Entry {
        uint32_t frequency;
        uint16_t id;
    };
    Entry list[kVp6TokenSymbols];
    int size = 0;
    // A new entry goes in front of those with equal frequency. This tie rule decides the code
    // shapes, so changing it would make existing streams decode differently.
    auto insert = [&](Entry e) {
        int at = 0;
        while (at < size && list[at].frequency < e.frequency) ++at;
        for (int k = size; k > at; --k) list[k] = list[k - 1];
        list[at] = e;
        ++size;
    };
    for (int s = 0; s < count; ++s) insert({frequencies[s], static_cast<uint16_t>(kVp6HuffmanLeaf | s)});
    // Nodes are numbered downwards so that the last join, the root, gets number 0, where
    // DecodeHuffmanSymbol starts.
    int node = count - 2;
    while (size > 1) {
        Entry a = list[0], b = list[1];
        for (int k = 2; k < size; ++k) list[k - 2] = list[k];
        size -= 2;
        tree[node * 2] = a.id;
        tree[node * 2 + 1] = b.id;
        insert({a.frequency + b.frequency, static_cast<uint16_t>(node)});
        --node;
    }
}

void Vp6DecoderCore::BuildHuffmanTrees() {
    uint32_t f[kVp6TokenSymbols];
    for (int plane = 0; plane < 2; ++plane) {
        Vp6TokenFrequencies(dccv_[plane], f);
        Vp6BuildHuffmanTree(f, kVp6TokenSymbols, dcTree_[plane]);
        for (int ct = 0; ct < 3; ++ct)
            for (int band = 0; band < 6; ++band) {
                Vp6TokenFrequencies(ract_[plane][ct][band], f);
                Vp6BuildHuffmanTree(f, kVp6TokenSymbols, acTree_[plane][ct][band]);
            }
    }
    for (int t = 0; t < 2; ++t) {
        Vp6RunFrequencies(runv_[t], f);
        Vp6BuildHuffmanTree(f, kVp6RunSymbols, runTree_[t]);
    }
}

void Vp6DecoderCore::ParseCoefficientModels(bool keyFrame) {
    BoolDecoder& d = bool1_;
    uint8_t def[11];
    // def carries the last transmitted value of each node across planes, code types and bands. On
    // a key frame a node without an update takes that value: if plane 0 sends 200 for a node and
    // plane 1 sends nothing, both hold 200. On other frames it keeps its old probability.
    std::memset(def, 128, sizeof(def));
    for (int plane = 0; plane < 2; ++plane)
        for (int node = 0; node < 11; ++node) {
            if (d.DecodeBool(kVp6DcUpdateProbs[plane][node])) {
                def[node] = static_cast<uint8_t>(d.ReadProbability7());
                dccv_[plane][node] = def[node];
            } else if (keyFrame) {
                dccv_[plane][node] = def[node];
            }
        }
    if (keyFrame) std::memcpy(runv_, kVp6RunDefaults, sizeof(runv_));
    if (d.DecodeBool(128)) {
        for (int position = 1; position < 64; ++position)
            if (d.DecodeBool(kVp6ReorderUpdateProbs[position])) reorder_[position] = static_cast<uint8_t>(d.ReadBits(4));
        BuildScanOrder();
    }
    for (int t = 0; t < 2; ++t)
        for (int node = 0; node < 14; ++node)
            if (d.DecodeBool(kVp6RunUpdateProbs[t][node])) runv_[t][node] = static_cast<uint8_t>(d.ReadProbability7());
    // The stream goes by code type before plane, while ract_ is indexed by plane first. Swapping
    // these loops would assign the bits to the wrong models.
    for (int ct = 0; ct < 3; ++ct)
        for (int plane = 0; plane < 2; ++plane)
            for (int band = 0; band < 6; ++band)
                for (int node = 0; node < 11; ++node) {
                    if (d.DecodeBool(kVp6AcUpdateProbs[ct][plane][band][node])) {
                        def[node] = static_cast<uint8_t>(d.ReadProbability7());
                        ract_[plane][ct][band][node] = def[node];
                    } else if (keyFrame) {
                        ract_[plane][ct][band][node] = def[node];
                    }
                }
    // Must follow the DC updates above, since it maps them linearly for each context. For node 0,
    // context 0 and probability 128: (128 * 122 + 128) >> 8 is 61, plus 133 gives 194. Clamping to
    // 1..255 keeps the result a nonzero byte.
    for (int plane = 0; plane < 2; ++plane)
        for (int context = 0; context < 3; ++context)
            for (int node = 0; node < 5; ++node) {
                int v = ((dccv_[plane][node] * kVp6DcContextLinear[node][context][0] + 128) >> 8) +
                        kVp6DcContextLinear[node][context][1];
                dcct_[plane][context][node] = static_cast<uint8_t>(v < 1 ? 1 : v > 255 ? 255 : v);
            }
    if (useHuffman_) {
        BuildHuffmanTrees();
        // Zero-block counts left over from earlier data must not swallow blocks of this frame.
        zeroDc_[0] = zeroDc_[1] = zeroAc_[0] = zeroAc_[1] = 0;
    }
}

void Vp6DecoderCore::BuildScanOrder() {
    int n = 0;
    scan_[n++] = 0;
    // Collects positions band by band, in rising order within a band; DC always stays first.
    for (int band = 0; band < 16; ++band)
        for (int position = 1; position < 64; ++position)
            if (reorder_[position] == band) scan_[n++] = static_cast<uint8_t>(position);
    // Band numbers are four bits, so every position lands in some band.
    int largest = 0;
    int bonus = header_.version > 6 ? 1 : 0;
    // selector_[i] is the largest position among the first i + 1 scan entries, not the last one: a
    // scan beginning 0, 1, 4, 2 gives 0, 1, 4, 4 before the bonus.
    for (int i = 0; i < 64; ++i) {
        if (scan_[i] > largest) largest = scan_[i];
        selector_[i] = static_cast<uint8_t>(largest + bonus);
    }
}

// Only nonzero values are stored, so the coefficients must be zero on entry.
void Vp6DecoderCore::DecodeBlockTokens() {
    BoolDecoder& d = *coefficientDecoder_;
    for (int b = 0; b < 6; ++b) {
        Block& block = blocks_[b];
        int plane = b < 4 ? 0 : 1;
        ContextEntry* left = leftEntry_[b];
        ContextEntry* above = aboveEntry_[b];
        // The context, 0 to 2, counts the left and above neighbours whose coded DC was nonzero.
        // These flags are taken before prediction is added.
        int context = left->nonzero + above->nonzero;
        uint8_t p[11];
        std::memcpy(p, dccv_[plane], 11);
        p[0] = dcct_[plane][context][0];
        p[2] = dcct_[plane][context][2];
        p[3] = dcct_[plane][context][3];
        p[4] = dcct_[plane][context][4];
        int codeType;
        if (!d.DecodeBool(p[0])) {
            left->nonzero = above->nonzero = 0;
            codeType = 0;
        } else {
            int magnitude = TokenMagnitude(d, DecodeTokenTail(d, p));
            int value = d.DecodeBool128() ? -magnitude : magnitude;
            block.coefficients[0] = static_cast<int16_t>(value);
            left->nonzero = above->nonzero = 1;
            codeType = magnitude == 1 ? 1 : 2;
        }
        int i = 1;
        int selector = -1;
        while (i < 64) {
            const uint8_t* m = ract_[plane][codeType][kBands.boolean[i]];
            // Past index 1, code type 0 can only mean that a zero run has just ended. The next
            // value is then known to be nonzero, and the stream carries no zero or end test for
            // it. At index 1 it means a zero DC, so the tests are still read.
            if (!(i > 1 && codeType == 0)) {
                if (!d.DecodeBool(m[0])) {
                    if (!d.DecodeBool(m[1])) {
                        selector = selector_[i];
                        break;
                    }
                    const uint8_t* r = runv_[i >= 6 ? 1 : 0];
                    int run;
                    if (!d.DecodeBool(r[0])) {
                        run = !d.DecodeBool(r[1]) ? 1 + d.DecodeBool(r[2]) : 3 + d.DecodeBool(r[3]);
                    } else if (!d.DecodeBool(r[4])) {
                        run = !d.DecodeBool(r[5]) ? 5 + d.DecodeBool(r[6]) : 7 + d.DecodeBool(r[7]);
                    } else {
                        run = 9;
                        // Long runs span 9 to 72, with the six bits least significant first. A run
                        // may carry i past 63; the loop then ends and the block gets the selector
                        // of the full scan.
                        for (int k = 0; k < 6; ++k) run += d.DecodeBool(r[8 + k]) << k;
                    }
                    i += run;
                    codeType = 0;
                    continue;
                }
            }
            int magnitude = TokenMagnitude(d, DecodeTokenTail(d, m));
            int value = d.DecodeBool128() ? -magnitude : magnitude;
            block.coefficients[scan_[i]] = static_cast<int16_t>(value);
            ++i;
            codeType = magnitude == 1 ? 1 : 2;
        }
        block.selector = selector >= 0 ? selector : selector_[63];
    }
}

// Each node holds two children, picked by the next bit. A child with the leaf flag carries its
// symbol in the low byte.
int Vp6DecoderCore::DecodeHuffmanSymbol(const uint16_t* tree) {
    uint16_t node = 0;
    for (;;) {
        uint16_t child = tree[node * 2 + huffmanReader_.ReadBit()];
        if (child & kVp6HuffmanLeaf) return child & 0xff;
        node = child;
    }
}

// Counts the further blocks to skip, besides the current one. Prefixes 0 and 1 are the count
// itself, 2 leads to 2..5, and 3 leads to 6..9 or 10..73 depending on one more bit. Prefix 3, bit
// 1 and a six-bit 5 give 15.
int Vp6DecoderCore::ReadZeroBlockCount() {
    int v = static_cast<int>(huffmanReader_.ReadBits(2));
    if (v == 2) return 2 + static_cast<int>(huffmanReader_.ReadBits(2));
    if (v == 3) {
        if (!huffmanReader_.ReadBit()) return 6 + static_cast<int>(huffmanReader_.ReadBits(2));
        return 10 + static_cast<int>(huffmanReader_.ReadBits(6));
    }
    return v;
}

void Vp6DecoderCore::DecodeBlockTokensHuffman() {
    Vp6HuffmanBitReader& r = huffmanReader_;
    auto readValue = [&](int token) {
        int magnitude = kVp6TokenBase[token] + static_cast<int>(r.ReadBits(kVp6TokenExtraBits[token]));
        int value = r.ReadBit() ? -magnitude : magnitude;
        return value;
    };
    for (int b = 0; b < 6; ++b) {
        Block& block = blocks_[b];
        int plane = b < 4 ? 0 : 1;
        int codeType = 0;
        // While the count runs, the DC is zero and no symbol is read for it. Luminance and
        // chrominance blocks count separately.
        if (zeroDc_[plane] > 0) {
            --zeroDc_[plane];
        } else {
            int token = DecodeHuffmanSymbol(dcTree_[plane]);
            // End of block in place of the DC leaves the whole block empty, and the pending AC
            // count is not used up.
            if (token == 11) {
                block.selector = selector_[0];
                continue;
            }
            if (token == 0) {
                zeroDc_[plane] = ReadZeroBlockCount();
            } else {
                int value = readValue(token);
                block.coefficients[0] = static_cast<int16_t>(value);
                codeType = (value == 1 || value == -1) ? 1 : 2;
            }
        }
        if (zeroAc_[plane] > 0) {
            --zeroAc_[plane];
            block.selector = selector_[1];
            continue;
        }
        int i = 1;
        int selector = -1;
        while (i < 64) {
            int token = DecodeHuffmanSymbol(acTree_[plane][codeType][kBands.huffman[i]]);
            if (token == 11) {
                // Only a block without any AC symbols before its end starts a count of further
                // blocks with no AC.
                if (i == 1) zeroAc_[plane] = ReadZeroBlockCount();
                selector = selector_[i];
                break;
            }
            // Unlike the Boolean decoder, the symbol after a run is read from a full tree, with
            // code type 0.
            if (token == 0) {
                int symbol = DecodeHuffmanSymbol(runTree_[i >= 6 ? 1 : 0]);
                i += symbol < 8 ? symbol + 1 : 9 + static_cast<int>(r.ReadBits(6));
                codeType = 0;
                continue;
            }
            int value = readValue(token);
            block.coefficients[scan_[i]] = static_cast<int16_t>(value);
            ++i;
            codeType = (value == 1 || value == -1) ? 1 : 2;
        }
        block.selector = selector >= 0 ? selector : selector_[63];
    }
}

// Runs once the six blocks hold their coded DC differences, and replaces each with the final
// value. With both neighbours on the same reference the prediction is their mean, truncated
// towards zero (5 and -8 give -1). With one it is that neighbour's DC, and with none the last DC
// decoded for this plane and reference. U and V are kept apart here.
void Vp6DecoderCore::PredictDc() {
    int r = Vp6ModeReference(mbMode_);
    for (int b = 0; b < 6; ++b) {
        Block& block = blocks_[b];
        int plane = b < 4 ? 0 : b - 3;
        ContextEntry* left = leftEntry_[b];
        ContextEntry* above = aboveEntry_[b];
        int prediction = previousDc_[plane][r];
        if (left->reference == r) prediction = left->dc;
        if (above->reference == r) {
            prediction = above->dc;
            if (left->reference == r) prediction = (left->dc + above->dc) / 2;
        }
        int16_t dc = static_cast<int16_t>(block.coefficients[0] + prediction);
        block.coefficients[0] = dc;
        // Stored inside the loop because the next block of the plane may predict from it; block
        // order therefore matters.
        previousDc_[plane][r] = dc;
        left->reference = above->reference = static_cast<int16_t>(r);
        left->dc = above->dc = dc;
    }
}

}  // namespace tvx
