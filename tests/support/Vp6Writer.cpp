/*
 * Encodes descriptions of VP6-style frames into packets and, in step with them, rebuilds the
 * picture that those packets describe. WriteFrame drives the rest: it writes the header and the
 * model updates, then for each macroblock it codes mode and vectors, writes the tokens, predicts
 * the DC values and reconstructs the pixels. The tokens go through a boolean coder or a Huffman
 * bit writer, and the way a block ended selects its inverse transform. Probabilities, scan order
 * and reference pictures live in the writer and carry over from frame to frame, so one writer
 * serves one stream, frames must be written in order, and the first must be a key frame.
 */
#include "Vp6Writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "video/Vp6Huffman.h"
#include "video/Vp6Kernels.h"
#include "video/Vp6Tables.h"

namespace tvx::testing {

// ---- entropy coders ----

void BoolEncoder::AddToLow(uint32_t v) {
    // low_ holds lowBits_ bits that have not yet gone to bytes_. A sum that outgrows them is a
    // carry into bytes already stored.
    low_ += v;
    if (low_ >> lowBits_) {
        low_ &= (uint64_t{1} << lowBits_) - 1;
        // The carry turns trailing ff bytes to 00 and raises the byte before them: 12 ff ff
        // becomes 13 00 00.
        size_t i = bytes_.size();
        while (i > 0 && bytes_[i - 1] == 0xff) bytes_[--i] = 0;
        if (i > 0) ++bytes_[i - 1];
    }
}

// Doubles the interval. Once 40 bits are pending, the top 8 move to bytes_ and 32 remain, so low_
// stays well inside 64 bits; a later carry can still reach the moved byte through AddToLow.
void BoolEncoder::Shift() {
    low_ <<= 1;
    ++lowBits_;
    range_ <<= 1;
    if (lowBits_ >= 40) {
        bytes_.push_back(static_cast<uint8_t>(low_ >> (lowBits_ - 8)));
        lowBits_ -= 8;
        low_ &= (uint64_t{1} << lowBits_) - 1;
    }
}

// Splits the interval in proportion to probability, which is the weight of a 0 bit out of 256.
// With range 255 and probability 128 the split is 1 + (254 * 128 >> 8) = 128: a 0 keeps range 128,
// while a 1 adds 128 to low_ and keeps 127, which one shift doubles to 254. The closing loop
// brings the range back to at least 128, so the next split has enough precision.
void BoolEncoder::EncodeBool(int bit, int probability) {
    uint32_t split = 1 + (((range_ - 1) * static_cast<uint32_t>(probability)) >> 8);
    if (bit) {
        AddToLow(split);
        range_ -= split;
    } else {
        range_ = split;
    }
    while (range_ < 128) Shift();
}

// Even odds with exactly one shift: from a range of 128 or more either half is at least 64 and
// doubles to at least 128. This is not the same as EncodeBool with 128. At range 255 a 0 bit
// leaves 256 here but 128 there, so a reader must use the matching form for each field.
void BoolEncoder::EncodeBool128(int bit) {
    uint32_t split = (range_ + 1) >> 1;
    if (bit) {
        AddToLow(split);
        range_ -= split;
    } else {
        range_ = split;
    }
    Shift();
}

// Highest bit first, at even odds; n of 0 writes nothing.
void BoolEncoder::WriteBits(uint32_t value, int n) {
    for (int k = n - 1; k >= 0; --k) EncodeBool128((value >> k) & 1);
}

// Sends half the probability, with 0 standing for 1. An odd value above 1 loses its low bit (77
// goes out as 38, just as 76 does) while the callers store the value as given, so updates should
// be 1 or even to keep the writer's model equal to the sent one.
void BoolEncoder::WriteProbability7(int probability) { WriteBits(probability == 1 ? 0 : probability / 2, 7); }

// Works on copies, so the coder's own state is untouched. The pending bits are padded with zeros
// at the low end to whole bytes: 35 bits get 5 more and leave as 5 bytes, highest first.
std::vector<uint8_t> BoolEncoder::Finish() {
    std::vector<uint8_t> out = bytes_;
    int bits = lowBits_;
    uint64_t low = low_;
    int pad = (8 - bits % 8) % 8;
    low <<= pad;
    bits += pad;
    for (int k = bits - 8; k >= 0; k -= 8) out.push_back(static_cast<uint8_t>(low >> k));
    return out;
}

// Fills bytes from the highest bit down; a partly filled byte waits in current_ across calls.
void HuffmanBitWriter::WriteBits(uint32_t value, int n) {
    for (int k = n - 1; k >= 0; --k) {
        current_ = (current_ << 1) | ((value >> k) & 1);
        if (++used_ == 8) {
            bytes_.push_back(static_cast<uint8_t>(current_));
            current_ = 0;
            used_ = 0;
        }
    }
}

// Moves a partial last byte up to the high end, the rest being zero: the three bits 101 become a0.
// Like the boolean coder's Finish, it leaves the state alone.
std::vector<uint8_t> HuffmanBitWriter::Finish() {
    std::vector<uint8_t> out = bytes_;
    if (used_) out.push_back(static_cast<uint8_t>(current_ << (8 - used_)));
    return out;
}

// ---- pictures ----

void Vp6Picture::Resize(int w, int h) {
    // Clears the planes even when the size stays the same. The chroma planes have half the width
    // and height, rounded down; WriteFrame passes multiples of 16, so nothing is lost there.
    width = w;
    height = h;
    y.assign(static_cast<size_t>(w) * h, 0);
    u.assign(static_cast<size_t>(w / 2) * (h / 2), 0);
    v.assign(static_cast<size_t>(w / 2) * (h / 2), 0);
}

// Coordinates outside the plane read the nearest edge sample, which is how motion vectors can
// point beyond the picture. The plane must not be empty, or the clamp has no valid range.
uint8_t Vp6Picture::At(int plane, int x, int yy) const {
    int w = PlaneWidth(plane), h = PlaneHeight(plane);
    x = std::clamp(x, 0, w - 1);
    yy = std::clamp(yy, 0, h - 1);
    const std::vector<uint8_t>& p = plane == 0 ? y : plane == 1 ? u : v;
    return p[static_cast<size_t>(yy) * w + x];
}

// No clamping here, unlike At: the position must lie inside the plane.
uint8_t& Vp6Picture::Ref(int plane, int x, int yy) {
    std::vector<uint8_t>& p = plane == 0 ? y : plane == 1 ? u : v;
    return p[static_cast<size_t>(yy) * PlaneWidth(plane) + x];
}

// ---- helpers ----

namespace {

// 0 means no reference picture, 1 the previous picture and 2 the golden one. The number also
// indexes previousDc in WriteFrame and decides which neighbours count in Find and in DC
// prediction.
int Reference(int mode) {
    if (mode == 1) return 0;
    if (mode == 5 || mode == 6 || mode == 8 || mode == 9) return 2;
    return 1;
}

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Magnitudes up to 4 have a token of their own; above that the ranges double in width: 5 to 6, 7
// to 10, 11 to 18, 19 to 34, 35 to 66, and token 10 for the rest. The place inside the range goes
// out as extra bits. Token 11, the end of a block in the Huffman coder, does not come from here.
int TokenFor(int magnitude) {
    if (magnitude <= 4) return magnitude;
    if (magnitude <= 6) return 5;
    if (magnitude <= 10) return 6;
    if (magnitude <= 18) return 7;
    if (magnitude <= 34) return 8;
    if (magnitude <= 66) return 9;
    return 10;
}

// Writes the token tree below node 0 for a nonzero token.
void WriteTokenTail(BoolEncoder& e, const uint8_t* p, int token) {
    // Token 7, for example, writes 1 at p[2], 1 at p[3], 1 at p[6], 0 at p[8] and 0 at p[9]. Nodes
    // 0 and 1, which tell values, zeros and block ends apart, are left to the callers.
    if (token == 1) return e.EncodeBool(0, p[2]);
    e.EncodeBool(1, p[2]);
    if (token <= 4) {
        e.EncodeBool(0, p[3]);
        if (token == 2) return e.EncodeBool(0, p[4]);
        e.EncodeBool(1, p[4]);
        return e.EncodeBool(token - 3, p[5]);
    }
    e.EncodeBool(1, p[3]);
    if (token <= 6) {
        e.EncodeBool(0, p[6]);
        return e.EncodeBool(token - 5, p[7]);
    }
    e.EncodeBool(1, p[6]);
    if (token <= 8) {
        e.EncodeBool(0, p[8]);
        return e.EncodeBool(token - 7, p[9]);
    }
    e.EncodeBool(1, p[8]);
    e.EncodeBool(token - 9, p[10]);
}

// The value must not be zero. writeNode0 is false right after a zero run: the run has told the
// reader that a nonzero value follows, so a node 0 bit there would be read as part of the token.
void WriteValueBoolean(BoolEncoder& e, const uint8_t* p, int value, bool writeNode0) {
    int magnitude = std::abs(value);
    int token = TokenFor(magnitude);
    if (writeNode0) e.EncodeBool(1, p[0]);
    WriteTokenTail(e, p, token);
    int extra = magnitude - kVp6TokenBase[token];
    int n = kVp6TokenExtraBits[token];
    // Extra bits go highest first, each with a probability of its own for this token; the sign
    // comes last at even odds.
    for (int k = 0; k < n; ++k) e.EncodeBool((extra >> (n - 1 - k)) & 1, kVp6TokenExtraProbs[token][k]);
    e.EncodeBool128(value < 0);
}

// The run must be at least 1. Runs 1 to 4 and 5 to 8 have small trees.
void WriteRunBoolean(BoolEncoder& e, const uint8_t* r, int run) {
    if (run <= 4) {
        e.EncodeBool(0, r[0]);
        if (run <= 2) {
            e.EncodeBool(0, r[1]);
            e.EncodeBool(run - 1, r[2]);
        } else {
            e.EncodeBool(1, r[1]);
            e.EncodeBool(run - 3, r[3]);
        }
        return;
    }
    e.EncodeBool(1, r[0]);
    if (run <= 8) {
        e.EncodeBool(0, r[4]);
        if (run <= 6) {
            e.EncodeBool(0, r[5]);
            e.EncodeBool(run - 5, r[6]);
        } else {
            e.EncodeBool(1, r[5]);
            e.EncodeBool(run - 7, r[7]);
        }
        return;
    }
    e.EncodeBool(1, r[4]);
    // Longer runs send run - 9 in six bits, lowest first: a run of 12 gives 1, 1, 0, 0, 0, 0. The
    // longest possible run in a block, 63, gives 54 and fits.
    for (int k = 0; k < 6; ++k) e.EncodeBool(((run - 9) >> k) & 1, r[8 + k]);
}

// Code of every symbol of a tree: bits and length.
void Codes(const uint16_t* tree, int count, uint32_t* code, int* length) {
    // Walks the tree from node 0 with a stack. The two children of a node sit at node * 2 and node
    // * 2 + 1, and a leaf carries its symbol in the low byte. Branch 0 or 1 is appended to the
    // bits gathered so far, so the bit nearest the root is the highest. The twelve symbols used at
    // most give 11 inner nodes, well within the stack.
    struct Item {
        uint16_t node;
        uint32_t bits;
        int len;
    };
    Item stack[32];
    int top = 0;
    stack[top++] = {0, 0, 0};
    while (top) {
        Item it = stack[--top];
        for (int b = 0; b < 2; ++b) {
            uint16_t child = tree[it.node * 2 + b];
            uint32_t bits = (it.bits << 1) | b;
            if (child & kVp6HuffmanLeaf) {
                int s = child & 0xff;
                // Keeps a symbol beyond the caller's arrays from being stored.
                if (s < count) {
                    code[s] = bits;
                    length[s] = it.len + 1;
                }
            } else {
                stack[top++] = {child, bits, it.len + 1};
            }
        }
    }
}

// Works the codes out afresh for each symbol. The symbol must be a leaf of the tree, since entries
// that Codes does not reach stay unset, and count may be at most 12.
void WriteSymbol(HuffmanBitWriter& w, const uint16_t* tree, int count, int symbol) {
    uint32_t code[12];
    int length[12];
    Codes(tree, count, code, length);
    w.WriteBits(code[symbol], length[symbol]);
}

// Counts 0 and 1 take two bits, 2 to 5 take four, 6 to 9 take five and 10 to 73 take nine. A count
// of 7 is written 11, 0, 01. The limit of 73 is 10 plus the largest six-bit value, and the
// look-ahead in WriteFrame stops at the same number.
void WriteZeroCount(HuffmanBitWriter& w, int v) {
    if (v < 2) return w.WriteBits(v, 2);
    if (v < 6) {
        w.WriteBits(2, 2);
        return w.WriteBits(v - 2, 2);
    }
    w.WriteBits(3, 2);
    if (v < 10) {
        w.WriteBits(0, 1);
        return w.WriteBits(v - 6, 2);
    }
    w.WriteBits(1, 1);
    w.WriteBits(v - 10, 6);
}

// Neighbours in the order Find tries them, as row and column offsets. They lie in rows above or to
// the left in the same row, so they are coded before the current macroblock. Entries 0 and 1 are
// the ones directly above and directly left, which WriteFrame relies on when it picks the base of
// a vector delta.
const int kCandidateRows[12] = {-1, 0, -1, -1, -2, 0, -1, -2, -2, -1, -2, -2};
const int kCandidateCols[12] = {0, -1, -1, 1, 0, -2, -2, -1, 1, 2, -2, 2};

}  // namespace

// ---- models ----

Vp6StreamWriter::Vp6StreamWriter() {
    // Neutral starting values; a key frame sets both tables in full in WriteCoefficientModels.
    std::memset(dccv_, 128, sizeof(dccv_));
    std::memset(ract_, 128, sizeof(ract_));
    ResetKeyModels();
}

// Returns mode statistics, vector probabilities and scan order to their defaults. The 17 vector
// probabilities of a component are: long or short form, sign, seven nodes of the short tree and
// eight bits of the long form.
void Vp6StreamWriter::ResetKeyModels() {
    std::memcpy(stats_, kVp6ModeStatsDefault, sizeof(stats_));
    for (int c = 0; c < 2; ++c) std::memcpy(vector_[c], &kVp6VectorDefaults[c], 17);
    std::memcpy(reorder_, kVp6DefaultReorder, 64);
    BuildScan();
    for (Mb& m : grid_) m = Mb();
}

// Turns the band of each coefficient position into a scan: DC first, then the positions of band 0,
// band 1 and so on, in rising order inside a band. Must run again whenever reorder_ or version_
// changes, because both tables depend on them. A band of 16 or more would leave its position out
// of the scan.
void Vp6StreamWriter::BuildScan() {
    int n = 0;
    scan_[n++] = 0;
    for (int band = 0; band < 16; ++band)
        for (int p = 1; p < 64; ++p)
            if (reorder_[p] == band) scan_[n++] = static_cast<uint8_t>(p);
    // selector_[i] is the largest position among the first i + 1 scan entries, plus one for
    // versions above 6. A scan starting 0, 2, 1 gives 0, 2, 2 before that addition. Reconstruct
    // compares it with 1 and 10 to see how far the coefficients reach.
    int largest = 0;
    for (int i = 0; i < 64; ++i) {
        largest = std::max<int>(largest, scan_[i]);
        selector_[i] = static_cast<uint8_t>(largest + (version_ > 6 ? 1 : 0));
    }
}

// Derives the node probabilities used by WriteMode from the statistics of the three contexts c and
// the ten previous modes t.
void Vp6StreamWriter::ComputeModeProbabilities() {
    auto sum = [](const uint32_t* w, std::initializer_list<int> modes) {
        uint32_t s = 0;
        for (int m : modes) s += w[m];
        return s;
    };
    for (int c = 0; c < 3; ++c)
        for (int t = 0; t < 10; ++t) {
            uint32_t a = stats_[c][t][0], b = stats_[c][t][1];
            // Entry 0 is the weight of repeating mode t and entry 1 that of changing to it. A
            // large repeat weight makes the 0 bit, meaning a change, unlikely: a = 9 and b = 0
            // give 255 - 229 = 26. The result stays between 1 and 255.
            same_[c][t] = static_cast<uint8_t>(255 - 255 * a / (1 + a + b));
            uint32_t w[10];
            // The repeated mode gets no weight because the bit coded with same_ has already ruled
            // it out.
            for (int m = 0; m < 10; ++m) w[m] = m == t ? 0 : 100u * stats_[c][m][1];
            // The share of x in y, scaled to a byte. As x is part of y, the quotient is at most
            // 254 and the result lies between 1 and 255, even when both sums are zero.
            auto against = [&](uint32_t x, uint32_t y) { return static_cast<uint8_t>(1 + 255 * x / (1 + y)); };
            uint32_t all = sum(w, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
            // Each node weighs the modes on its 0 branch against those below the node. The sets
            // must match the branches in WriteMode: node 0 parts 0, 2, 3 and 4 from the rest, and
            // nodes 1 and 2 divide those two groups.
            tree_[c][t][0] = against(sum(w, {0, 2, 3, 4}), all);
            tree_[c][t][1] = against(sum(w, {0, 2}), sum(w, {0, 2, 3, 4}));
            tree_[c][t][2] = against(sum(w, {1, 7}), sum(w, {1, 5, 6, 7, 8, 9}));
            tree_[c][t][3] = against(w[0], sum(w, {0, 2}));
            tree_[c][t][4] = against(w[3], sum(w, {3, 4}));
            tree_[c][t][5] = against(w[1], sum(w, {1, 7}));
            tree_[c][t][6] = against(sum(w, {5, 6}), sum(w, {5, 6, 8, 9}));
            tree_[c][t][7] = against(w[5], sum(w, {5, 6}));
            tree_[c][t][8] = against(w[8], sum(w, {8, 9}));
        }
}

// Updates the mode statistics of an inter frame. A preset replaces a context's statistics first
// and the deltas are then added to it; swapping the two would lose the deltas. A negative
// modePreset means no preset.
void Vp6StreamWriter::WriteModeModels(BoolEncoder& e, const Vp6WriterFrame& f) {
    for (int c = 0; c < 3; ++c) {
        e.EncodeBool(f.modePreset[c] >= 0, 174);
        if (f.modePreset[c] >= 0) {
            e.WriteBits(f.modePreset[c], 4);
            std::memcpy(stats_[c], kVp6ModeStatsPresets[c * 16 + f.modePreset[c]], 20);
        }
        e.EncodeBool(f.sendModeDeltas, 254);
        if (!f.sendModeDeltas) continue;
        for (int m = 0; m < 10; ++m)
            for (int k = 0; k < 2; ++k) {
                int d = f.modeDeltas[c][m][k];
                e.EncodeBool(d != 0, 205);
                if (d != 0) {
                    e.EncodeBool128(d < 0);
                    int a = std::abs(d);
                    // Magnitudes 4 and 8 have the shortest codes, 12 to 24 in steps of 4 use a
                    // chain of yes or no bits, and others send a / 4 in seven bits. For 20 the
                    // bits are 1, 0, 0, 0, 1. Deltas should be multiples of 4: 30 would go out as
                    // 7, which stands for 28, while the statistics below take 30.
                    if (a == 8 || a == 4) {
                        e.EncodeBool(0, 171);
                        e.EncodeBool(a == 4, 83);
                    } else {
                        e.EncodeBool(1, 171);
                        bool chain = a == 12 || a == 16 || a == 20 || a == 24;
                        e.EncodeBool(!chain, 199);
                        if (!chain) {
                            e.WriteBits(a / 4, 7);
                        } else {
                            e.EncodeBool(a == 12, 140);
                            if (a != 12) {
                                e.EncodeBool(a == 16, 125);
                                if (a != 16) e.EncodeBool(a == 20, 104);
                            }
                        }
                    }
                }
                stats_[c][m][k] = static_cast<uint8_t>(std::clamp(stats_[c][m][k] + d, 0, 255));
            }
    }
    // Waits until the three contexts are final, since a node probability sums the weights of
    // several modes.
    ComputeModeProbabilities();
}

void Vp6StreamWriter::WriteVectorModels(BoolEncoder& e, const Vp6WriterFrame& f) {
    auto one = [&](int c, int k) {
        // The pointer to the first field is used to index the 17 update probabilities in a row. An
        // update of 0 means unchanged, so 0 cannot be sent as a new value.
        const uint8_t* update = &kVp6VectorUpdateProbs[c].dct;
        int v = f.vectorUpdates[c][k];
        e.EncodeBool(v != 0, update[k]);
        if (v) {
            e.WriteProbability7(v);
            vector_[c][k] = static_cast<uint8_t>(v);
        }
    };
    // The order is part of the format: the first two probabilities of both components, then both
    // short trees, then both sets of long-form bits.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 2; ++k) one(c, k);
    for (int c = 0; c < 2; ++c)
        for (int k = 2; k < 9; ++k) one(c, k);
    for (int c = 0; c < 2; ++c)
        for (int k = 9; k < 17; ++k) one(c, k);
}

void Vp6StreamWriter::WriteCoefficientModels(BoolEncoder& e, const Vp6WriterFrame& f) {
    // On a key frame def holds the last value sent for each node, and an entry without an update
    // takes it. If plane 0 sends 60 for node 3 and plane 1 sends nothing, both get 60, and so do
    // the AC entries until another value is sent. On an inter frame an entry without an update
    // keeps its old value.
    uint8_t def[11];
    std::memset(def, 128, 11);
    for (int p = 0; p < 2; ++p)
        for (int n = 0; n < 11; ++n) {
            int v = f.dcUpdates[p][n];
            e.EncodeBool(v != 0, kVp6DcUpdateProbs[p][n]);
            if (v) {
                e.WriteProbability7(v);
                def[n] = static_cast<uint8_t>(v);
                dccv_[p][n] = def[n];
            } else if (f.key) {
                dccv_[p][n] = def[n];
            }
        }
    // Has to come before the run updates below, which change single entries of these defaults.
    if (f.key) std::memcpy(runv_, kVp6RunDefaults, sizeof(runv_));
    e.EncodeBool(f.sendReorder, 128);
    // Only positions whose band changes are sent, against the order now in force. The bands take
    // four bits, and the scan and selectors are rebuilt before a token is written.
    if (f.sendReorder) {
        for (int p = 1; p < 64; ++p) {
            bool change = f.reorder[p] != reorder_[p];
            e.EncodeBool(change, kVp6ReorderUpdateProbs[p]);
            if (change) {
                e.WriteBits(f.reorder[p], 4);
                reorder_[p] = f.reorder[p];
            }
        }
        BuildScan();
    }
    for (int t = 0; t < 2; ++t)
        for (int n = 0; n < 14; ++n) {
            int v = f.runUpdates[t][n];
            e.EncodeBool(v != 0, kVp6RunUpdateProbs[t][n]);
            if (v) {
                e.WriteProbability7(v);
                runv_[t][n] = static_cast<uint8_t>(v);
            }
        }
    // The stream goes by preceding-coefficient class first and plane second, while ract_ is
    // indexed by plane first.
    for (int ct = 0; ct < 3; ++ct)
        for (int p = 0; p < 2; ++p)
            for (int band = 0; band < 6; ++band)
                for (int n = 0; n < 11; ++n) {
                    int v = f.acUpdates[ct][p][band][n];
                    e.EncodeBool(v != 0, kVp6AcUpdateProbs[ct][p][band][n]);
                    if (v) {
                        e.WriteProbability7(v);
                        def[n] = static_cast<uint8_t>(v);
                        ract_[p][ct][band][n] = def[n];
                    } else if (f.key) {
                        ract_[p][ct][band][n] = def[n];
                    }
                }
    // Derives DC probabilities for 0, 1 or 2 neighbouring blocks with a nonzero DC as a linear
    // function of the plain ones. They are recomputed on each frame because dccv_ may have
    // changed, and clamped so that they remain usable probabilities.
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 3; ++c)
            for (int n = 0; n < 5; ++n)
                dcct_[p][c][n] = static_cast<uint8_t>(std::clamp(
                    ((dccv_[p][n] * kVp6DcContextLinear[n][c][0] + 128) >> 8) + kVp6DcContextLinear[n][c][1], 1, 255));
    // The Huffman trees come from the same probabilities as the boolean coder, so they must be
    // built after the updates above. WriteFrame sets huffman_ before this call for that reason.
    if (huffman_) {
        uint32_t fr[12];
        for (int p = 0; p < 2; ++p) {
            Vp6TokenFrequencies(dccv_[p], fr);
            Vp6BuildHuffmanTree(fr, 12, dcTree_[p]);
            for (int ct = 0; ct < 3; ++ct)
                for (int band = 0; band < 6; ++band) {
                    Vp6TokenFrequencies(ract_[p][ct][band], fr);
                    Vp6BuildHuffmanTree(fr, 12, acTree_[p][ct][band]);
                }
        }
        for (int t = 0; t < 2; ++t) {
            Vp6RunFrequencies(runv_[t], fr);
            Vp6BuildHuffmanTree(fr, 9, runTree_[t]);
        }
    }
}

// Looks for two motion vectors among the coded neighbours with the same reference. The first
// nonzero one is nearest; the next one that differs from it is near. If above and left both hold
// (4, 0) and above-left holds (0, -8), nearest is (4, 0), near is (0, -8) and the context is 0.
Vp6StreamWriter::Candidates Vp6StreamWriter::Find(int row, int col, int reference, int* context) const {
    Candidates c;
    auto at = [&](int i, const Mb** out) {
        int r = row + kCandidateRows[i], k = col + kCandidateCols[i];
        // The column test stops an offset from wrapping into the neighbouring row of grid_. No
        // lower row limit is needed, as the offsets do not point down.
        if (r < 0 || k < 0 || k >= mbCols_) return false;
        *out = &grid_[r * mbCols_ + k];
        return true;
    };
    int i = 0;
    for (; i < 12; ++i) {
        const Mb* m;
        if (!at(i, &m) || Reference(m->mode) != reference || (m->vx == 0 && m->vy == 0)) continue;
        c.nearest[0] = m->vx;
        c.nearest[1] = m->vy;
        c.nearestIndex = i;
        break;
    }
    // Resumes after the nearest one. If none was found, i is already 12 and this loop does not
    // run.
    for (++i; i < 12; ++i) {
        const Mb* m;
        if (!at(i, &m) || Reference(m->mode) != reference || (m->vx == 0 && m->vy == 0)) continue;
        if (m->vx == c.nearest[0] && m->vy == c.nearest[1]) continue;
        c.near_[0] = m->vx;
        c.near_[1] = m->vy;
        c.hasNear = true;
        break;
    }
    // Context 1 means no vector found, 2 only a nearest one, 0 both. It selects the mode
    // probabilities in WriteMode.
    if (context) *context = c.nearestIndex == 12 ? 1 : c.hasNear ? 0 : 2;
    return c;
}

// Codes one component of a vector difference. Magnitudes below 8 use a small tree: 5 writes 0,
// then 1, 0, 1. Larger ones use eight separate bits, so the magnitude may be at most 255.
void Vp6StreamWriter::WriteVectorDelta(BoolEncoder& e, int component, int delta) {
    const uint8_t* m = vector_[component];
    int a = std::abs(delta);
    if (a < 8) {
        e.EncodeBool(0, m[0]);
        const uint8_t* q = m + 2;
        if (a < 4) {
            e.EncodeBool(0, q[0]);
            if (a < 2) {
                e.EncodeBool(0, q[1]);
                e.EncodeBool(a, q[2]);
            } else {
                e.EncodeBool(1, q[1]);
                e.EncodeBool(a - 2, q[3]);
            }
        } else {
            e.EncodeBool(1, q[0]);
            if (a < 6) {
                e.EncodeBool(0, q[4]);
                e.EncodeBool(a - 4, q[5]);
            } else {
                e.EncodeBool(1, q[4]);
                e.EncodeBool(a - 6, q[6]);
            }
        }
    } else {
        e.EncodeBool(1, m[0]);
        const uint8_t* l = m + 9;
        // Bit 3 comes last because it can be implied: with bits 4 to 7 clear, a magnitude in the
        // long form is 8 to 15 and bit 3 must be set. 12 writes 0, 0, 1, 0, 0, 0, 0 and stops
        // there.
        for (int b : {0, 1, 2, 7, 6, 5, 4}) e.EncodeBool((a >> b) & 1, l[b]);
        if (a & 0xf0) e.EncodeBool((a >> 3) & 1, l[3]);
    }
    // Zero has no sign, so none is written for it.
    if (a != 0) e.EncodeBool(delta < 0, m[1]);
}

// First one bit tells whether the mode repeats that of the macroblock before; if not, the tree for
// that previous mode is walked. Mode 6, for example, writes 1, 1, 0, 1 at nodes 0, 2, 6 and 7.
// WriteFrame sets prevMode_ to 0 at the start of an inter frame.
void Vp6StreamWriter::WriteMode(BoolEncoder& e, int c, int mode) {
    int t = prevMode_;
    e.EncodeBool(mode == t, same_[c][t]);
    if (mode != t) {
        const uint8_t* p = tree_[c][t];
        switch (mode) {
            case 0: e.EncodeBool(0, p[0]), e.EncodeBool(0, p[1]), e.EncodeBool(0, p[3]); break;
            case 2: e.EncodeBool(0, p[0]), e.EncodeBool(0, p[1]), e.EncodeBool(1, p[3]); break;
            case 3: e.EncodeBool(0, p[0]), e.EncodeBool(1, p[1]), e.EncodeBool(0, p[4]); break;
            case 4: e.EncodeBool(0, p[0]), e.EncodeBool(1, p[1]), e.EncodeBool(1, p[4]); break;
            case 1: e.EncodeBool(1, p[0]), e.EncodeBool(0, p[2]), e.EncodeBool(0, p[5]); break;
            case 7: e.EncodeBool(1, p[0]), e.EncodeBool(0, p[2]), e.EncodeBool(1, p[5]); break;
            case 5: e.EncodeBool(1, p[0]), e.EncodeBool(1, p[2]), e.EncodeBool(0, p[6]), e.EncodeBool(0, p[7]); break;
            case 6: e.EncodeBool(1, p[0]), e.EncodeBool(1, p[2]), e.EncodeBool(0, p[6]), e.EncodeBool(1, p[7]); break;
            case 8: e.EncodeBool(1, p[0]), e.EncodeBool(1, p[2]), e.EncodeBool(1, p[6]), e.EncodeBool(0, p[8]); break;
            default: e.EncodeBool(1, p[0]), e.EncodeBool(1, p[2]), e.EncodeBool(1, p[6]), e.EncodeBool(1, p[8]); break;
        }
    }
    prevMode_ = mode;
}

// ---- tokens ----

void Vp6StreamWriter::WriteBlockBoolean(BoolEncoder& e, int block, const int16_t* coefficients, bool runToEnd,
                                        DcEntry* left, DcEntry* above, int* selector) {
    // Writes one block, DC first and then the AC values in scan order, and reports through
    // selector how far the coefficients reach.
    int plane = block < 4 ? 0 : 1;
    // 0 to 2, the number of neighbours whose DC was nonzero. It replaces nodes 0 and 2 to 4 of the
    // DC probabilities with the ones prepared for that count.
    int context = left->nonzero + above->nonzero;
    uint8_t p[11];
    std::memcpy(p, dccv_[plane], 11);
    for (int n : {0, 2, 3, 4}) p[n] = dcct_[plane][context][n];
    int ct;
    if (coefficients[0] == 0) {
        e.EncodeBool(0, p[0]);
        left->nonzero = above->nonzero = 0;
        // ct classes the coefficient just written: 0 for zero, 1 for magnitude one, 2 for larger.
        // It picks the probabilities of the next one.
        ct = 0;
    } else {
        WriteValueBoolean(e, p, coefficients[0], true);
        left->nonzero = above->nonzero = 1;
        ct = std::abs(coefficients[0]) == 1 ? 1 : 2;
    }
    // Scan index of the last nonzero AC value, or 0 if there is none, in which case the loop below
    // is skipped.
    int last = 0;
    for (int i = 1; i < 64; ++i)
        if (coefficients[scan_[i]] != 0) last = i;
    int i = 1;
    while (i <= last) {
        const uint8_t* m = ract_[plane][ct][i <= 1 ? 0 : i <= 4 ? 1 : i <= 10 ? 2 : i <= 21 ? 3 : i <= 36 ? 4 : 5];
        // After a zero run the next value is known to be nonzero, so node 0 is left out. At i = 1
        // it is written even with a zero DC, because that zero says nothing about the AC values.
        bool node0 = !(i > 1 && ct == 0);
        if (coefficients[scan_[i]] == 0) {
            // Ends at the latest at the coefficient numbered last, which is nonzero, so it cannot
            // leave the block.
            int run = 0;
            while (coefficients[scan_[i + run]] == 0) ++run;
            e.EncodeBool(0, m[0]);
            e.EncodeBool(1, m[1]);
            WriteRunBoolean(e, runv_[i >= 6 ? 1 : 0], run);
            i += run;
            ct = 0;
            continue;
        }
        WriteValueBoolean(e, m, coefficients[scan_[i]], node0);
        ct = std::abs(coefficients[scan_[i]]) == 1 ? 1 : 2;
        ++i;
    }
    // A value in the last position fills the block; an end code here would be read as part of the
    // next block.
    if (i >= 64) {
        *selector = selector_[63];
        return;
    }
    // The loop ends behind a nonzero value, or did not run at all with i at 1, so node 0 is due
    // here in either case.
    const uint8_t* m = ract_[plane][ct][i <= 1 ? 0 : i <= 4 ? 1 : i <= 10 ? 2 : i <= 21 ? 3 : i <= 36 ? 4 : 5];
    e.EncodeBool(0, m[0]);
    // Two ways to end a block with the same coefficients: a zero run up to position 63, or the end
    // code. They differ in the selector and thus in the inverse transform: the run counts as
    // reaching position 63, the end code as reaching i, where it is read.
    if (runToEnd) {
        e.EncodeBool(1, m[1]);
        WriteRunBoolean(e, runv_[i >= 6 ? 1 : 0], 64 - i);
        *selector = selector_[63];
    } else {
        e.EncodeBool(0, m[1]);
        *selector = selector_[i];
    }
}

void Vp6StreamWriter::WriteBlockHuffman(HuffmanBitWriter& w, int plane, const int16_t* coefficients, int dcZeroCount,
                                        int acZeroCount, bool dcSkipped, bool acSkipped, bool wholeBlockEob,
                                        int* selector) {
    // Writes nothing itself: it returns the token and the offset inside the token's range for the
    // callers to send.
    auto writeValue = [&](int value) {
        int magnitude = std::abs(value);
        int token = TokenFor(magnitude);
        return std::make_pair(token, magnitude - kVp6TokenBase[token]);
    };
    int ct = 0;
    if (!dcSkipped) {
        // The end symbol in place of a DC value closes the whole block, with no zero counts after
        // it.
        if (wholeBlockEob) {
            WriteSymbol(w, dcTree_[plane], 12, 11);
            *selector = selector_[0];
            return;
        }
        // A zero DC is followed by the number of further blocks in this plane group whose DC is
        // also zero. Those blocks arrive with dcSkipped set and write nothing for their DC.
        if (coefficients[0] == 0) {
            WriteSymbol(w, dcTree_[plane], 12, 0);
            WriteZeroCount(w, dcZeroCount);
        } else {
            auto [token, extra] = writeValue(coefficients[0]);
            WriteSymbol(w, dcTree_[plane], 12, token);
            w.WriteBits(extra, kVp6TokenExtraBits[token]);
            w.WriteBits(coefficients[0] < 0, 1);
            ct = std::abs(coefficients[0]) == 1 ? 1 : 2;
        }
    }
    // An earlier block's AC count already covers this one. WriteFrame sets this only for blocks
    // without AC values.
    if (acSkipped) {
        *selector = selector_[1];
        return;
    }
    // The Huffman coder uses four bands: scan positions from 11 on share the last one, unlike the
    // six of the boolean coder.
    auto band = [](int i) { return i <= 1 ? 0 : i <= 4 ? 1 : i <= 10 ? 2 : 3; };
    int last = 0;
    for (int i = 1; i < 64; ++i)
        if (coefficients[scan_[i]] != 0) last = i;
    int i = 1;
    while (i <= last) {
        const uint16_t* tree = acTree_[plane][ct][band(i)];
        if (coefficients[scan_[i]] == 0) {
            int run = 0;
            while (coefficients[scan_[i + run]] == 0) ++run;
            WriteSymbol(w, tree, 12, 0);
            // Runs of 1 to 8 have symbols 0 to 7; a longer one sends symbol 8 and then run - 9 in
            // six bits, so a run of 12 sends 000011.
            if (run <= 8) {
                WriteSymbol(w, runTree_[i >= 6 ? 1 : 0], 9, run - 1);
            } else {
                WriteSymbol(w, runTree_[i >= 6 ? 1 : 0], 9, 8);
                w.WriteBits(run - 9, 6);
            }
            i += run;
            ct = 0;
            continue;
        }
        auto [token, extra] = writeValue(coefficients[scan_[i]]);
        WriteSymbol(w, tree, 12, token);
        w.WriteBits(extra, kVp6TokenExtraBits[token]);
        w.WriteBits(coefficients[scan_[i]] < 0, 1);
        ct = std::abs(coefficients[scan_[i]]) == 1 ? 1 : 2;
        ++i;
    }
    if (i >= 64) {
        *selector = selector_[63];
        return;
    }
    // Symbol 11 ends the block. When it comes at the first AC position the block has no AC values,
    // and the number of following blocks that have none either must come next.
    WriteSymbol(w, acTree_[plane][ct][band(i)], 12, 11);
    if (i == 1) WriteZeroCount(w, acZeroCount);
    *selector = selector_[i];
}

// ---- picture model ----

void Vp6StreamWriter::Predict(int plane, int bx, int by, int vx, int vy, bool golden, bool luminance,
                              int16_t* out) {
    // Builds an 8x8 prediction from the chosen reference, displaced by (vx, vy), with optional
    // edge smoothing and a bicubic or bilinear filter between samples.
    const Vp6Picture& ref = golden ? golden_ : previous_;
    // Luminance vectors count quarter samples, chroma vectors eighths.
    int s = luminance ? 2 : 3, m = luminance ? 3 : 7;
    // The whole part is cut toward zero while the fraction is masked from the signed value. For
    // luminance -7 that gives ix = -1 and fx = 1; the true place is -2 + 1/4, and ox further down
    // supplies the missing -1.
    int ix = vx >= 0 ? vx >> s : -((-vx) >> s);
    int iy = vy >= 0 ? vy >> s : -((-vy) >> s);
    int fx = vx & m, fy = vy & m;
    int border = luminance ? 48 : 24;
    int w = ref.PlaneWidth(plane), h = ref.PlaneHeight(plane);
    // Limits the source block to a border around the reference, 48 samples for luminance and 24
    // for chroma. Inside that border At repeats the edge samples.
    int sx = std::clamp(bx + ix, -border + 2, w + border - 10);
    int sy = std::clamp(by + iy, -border + 2, h + border - 10);
    int patch[12][12];
    bool filtered = profile_ != 0 && loopFilter_ != 0;
    if (filtered) {
        // Two samples more on each side than the block, which is what the four-tap filter can
        // reach: -2 to 8 for a negative vector, -1 to 9 for a positive one. Working on a copy
        // leaves the reference unsmoothed for other blocks.
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 12; ++c) patch[r][c] = ref.At(plane, sx - 2 + c, sy - 2 + r);
        int t = kVp6LoopFilterThreshold[quantiser_];
        // Passes small corrections, fades larger ones and drops those from 2 * t on, so real
        // picture edges survive. With t = 5: 4 stays 4, 7 becomes 3, -7 becomes -3 and 10 becomes
        // 0.
        auto correct = [t](int v) {
            int a = std::abs(v);
            if (a >= 2 * t) return 0;
            if (a <= t) return v;
            return v > 0 ? 2 * t - a : a - 2 * t;
        };
        // Where an 8-sample block edge of the reference crosses the source block. With bx = 16 and
        // sx = 19, dx is 5, and 19 + 5 = 24 is such an edge. At 0 the edge lies on the block's own
        // border and is not smoothed.
        int dx = (bx - sx) & 7, dy = (by - sy) & 7;
        if (dx)
            for (int r = 0; r < 12; ++r) {
                int* p = &patch[r][2 + dx];
                // For samples 100, 100, 108, 108 across the edge the sum is -8 + 24 + 4 = 20, so c
                // is 2 if the threshold allows it, and the middle pair becomes 102 and 106. The
                // horizontal edge below is then smoothed from these results, so the order of the
                // two passes matters.
                int c = correct((p[-2] - p[1] + 3 * (p[0] - p[-1]) + 4) >> 3);
                p[-1] = Clamp255(p[-1] + c);
                p[0] = Clamp255(p[0] - c);
            }
        if (dy)
            for (int c = 0; c < 12; ++c) {
                int r0 = 2 + dy;
                int cc = correct((patch[r0 - 2][c] - patch[r0 + 1][c] + 3 * (patch[r0][c] - patch[r0 - 1][c]) + 4) >> 3);
                patch[r0 - 1][c] = Clamp255(patch[r0 - 1][c] + cc);
                patch[r0][c] = Clamp255(patch[r0][c] - cc);
            }
    }
    auto F = [&](int x, int y) -> int { return filtered ? patch[y + 2][x + 2] : ref.At(plane, sx + x, sy + y); };
    // A whole-sample vector needs no filter and is not counted in the trace.
    if (fx == 0 && fy == 0) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) out[y * 8 + x] = static_cast<int16_t>(F(x, y));
        return;
    }
    bool bicubic = false;
    if (luminance && profile_ != 0) {
        // Mode 1 uses bicubic for luminance, mode 2 decides block by block, and other modes stay
        // bilinear. Chroma and profile 0 are bilinear throughout.
        if (filterMode_ == 1) {
            bicubic = true;
        } else if (filterMode_ == 2) {
            int n = maxVectorExponent_;
            // Long vectors take the bilinear filter. With n = 3 the limit is 16 quarter samples,
            // or four pixels; n = 0 sets no limit.
            if (n && (std::abs(vx) > (1 << (n + 1)) || std::abs(vy) > (1 << (n + 1)))) {
                bicubic = false;
            } else if (varianceThreshold_) {
                // Variance of 16 samples, taken from every second row and column. Eight of 100 and
                // eight of 110 give 16 * 176800 - 1680 * 1680 = 6400, and 6400 >> 8 = 25. Flat
                // blocks fall below the threshold and take the bilinear filter.
                long sum = 0, sq = 0;
                for (int y = 0; y < 8; y += 2)
                    for (int x = 0; x < 8; x += 2) {
                        sum += F(x, y);
                        sq += F(x, y) * F(x, y);
                    }
                bicubic = static_cast<uint32_t>(16 * sq - sum * sum) >> 8 >= static_cast<uint32_t>(varianceThreshold_);
            } else {
                bicubic = true;
            }
        }
    }
    if (luminance) ++(bicubic ? trace_.bicubicBlocks : trace_.bilinearBlocks);
    // Brings luminance quarters to eighths, the unit of the tap tables and of lerp.
    int ex = luminance ? 2 * fx : fx, ey = luminance ? 2 * fy : fy;
    const int16_t* hx = kVp6BicubicTaps[filterSelection_][ex];
    const int16_t* hy = kVp6BicubicTaps[filterSelection_][ey];
    // Moves the base sample one back for negative vectors, matching the cut toward zero above. It
    // is used only along an axis with a nonzero fraction.
    int ox = vx > 0 ? 0 : -1, oy = vy > 0 ? 0 : -1;
    // Weights in eighths, out of 128: 100 and 108 at f = 2 give (9600 + 3456 + 64) >> 7 = 102.
    auto lerp = [](int a, int b, int f) { return (a * (128 - 16 * f) + b * 16 * f + 64) >> 7; };
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int v;
            if (fy == 0) {
                int b = x + ox;
                v = bicubic ? Clamp255((F(b - 1, y) * hx[0] + F(b, y) * hx[1] + F(b + 1, y) * hx[2] + F(b + 2, y) * hx[3] + 64) >> 7)
                            : lerp(F(b, y), F(b + 1, y), ex);
            } else if (fx == 0) {
                int b = y + oy;
                v = bicubic ? Clamp255((F(x, b - 1) * hy[0] + F(x, b) * hy[1] + F(x, b + 1) * hy[2] + F(x, b + 2) * hy[3] + 64) >> 7)
                            : lerp(F(x, b), F(x, b + 1), ey);
            } else if (!bicubic) {
                int top = lerp(F(x + ox, y + oy), F(x + ox + 1, y + oy), ex);
                int bottom = lerp(F(x + ox, y + oy + 1), F(x + ox + 1, y + oy + 1), ex);
                v = lerp(top, bottom, ey);
            } else {
                // Four rows are filtered across, rounded and clamped to a byte, and the column is
                // filtered from those results. Merging the passes or dropping the middle clamp
                // would change pixels.
                int col[4];
                for (int k = 0; k < 4; ++k) {
                    int r = y + oy - 1 + k, b = x + ox;
                    col[k] = Clamp255((F(b - 1, r) * hx[0] + F(b, r) * hx[1] + F(b + 1, r) * hx[2] + F(b + 2, r) * hx[3] + 64) >> 7);
                }
                v = Clamp255((col[0] * hy[0] + col[1] * hy[1] + col[2] * hy[2] + col[3] * hy[3] + 64) >> 7);
            }
            out[y * 8 + x] = static_cast<int16_t>(v);
        }
}

void Vp6StreamWriter::Reconstruct(int row, int col, int mode, const std::array<std::array<int16_t, 2>, 6>& vectors,
                                  std::array<std::array<int16_t, 64>, 6>& coefficients,
                                  const std::array<int, 6>& selectors) {
    // Position 0 has its own DC factor; the other 63 share the AC factor.
    int16_t dequant[64];
    for (int k = 0; k < 64; ++k) dequant[k] = static_cast<int16_t>(4 * (k ? kVp6AcDequant[quantiser_] : kVp6DcDequant[quantiser_]));
    for (int b = 0; b < 6; ++b) {
        int16_t residual[64];
        // The selector from the token writer, not the coefficients themselves, chooses the
        // transform, so tokens must be written before a macroblock is reconstructed.
        int s = selectors[b];
        if (s <= 1)
            InverseTransformDc(coefficients[b].data(), dequant, residual);
        else if (s <= 10)
            InverseTransform10(coefficients[b].data(), dequant, residual);
        else
            InverseTransformFull(coefficients[b].data(), dequant, residual);
        // Blocks 0 to 3 are the luminance quarters, left to right and top to bottom; 4 and 5 are
        // the two chroma planes.
        int plane = b < 4 ? 0 : b - 3;
        int bx = b < 4 ? col * 16 + (b & 1) * 8 : col * 8;
        int by = b < 4 ? row * 16 + (b >> 1) * 8 : row * 8;
        int16_t prediction[64];
        if (mode == 1) {
            for (int k = 0; k < 64; ++k) prediction[k] = 128;
        } else if (mode == 0 || mode == 5) {
            // Modes 0 and 5 copy the same place from the previous or golden picture, without
            // vector or smoothing.
            const Vp6Picture& ref = mode == 5 ? golden_ : previous_;
            for (int k = 0; k < 64; ++k) prediction[k] = ref.At(plane, bx + k % 8, by + k / 8);
        } else {
            Predict(plane, bx, by, vectors[b][0], vectors[b][1], Reference(mode) == 2, b < 4, prediction);
        }
        // The result goes to a separate picture, so later blocks of the frame still predict from
        // the finished references.
        for (int k = 0; k < 64; ++k) new_.Ref(plane, bx + k % 8, by + k / 8) = static_cast<uint8_t>(Clamp255(prediction[k] + residual[k]));
    }
}

// ---- frames ----

std::vector<uint8_t> Vp6StreamWriter::WriteFrame(const Vp6WriterFrame& f) {
    // The trace describes this frame alone.
    trace_ = Vp6WriterTrace();
    std::vector<uint8_t> out;
    bool hasPartition;
    if (f.key) {
        version_ = f.version;
        profile_ = f.profile;
        hasPartition = f.separated || f.profile == 0;
        // The top bit is clear on a key frame and set on an inter frame, which leaves six bits for
        // the quantiser, 0 to 63. Version and profile are sent with the key frame and stay in
        // force for the inter frames after it.
        out.push_back(static_cast<uint8_t>((f.quantiser << 1) | (f.separated ? 1 : 0)));
        out.push_back(static_cast<uint8_t>((f.version << 3) | (f.profile << 1)));
    } else {
        hasPartition = f.separated || profile_ == 0;
        out.push_back(static_cast<uint8_t>(0x80 | (f.quantiser << 1) | (f.separated ? 1 : 0)));
    }
    // Room for the offset of the second partition, filled in at the end when the length of the
    // first is known.
    size_t offsetAt = out.size();
    if (hasPartition) {
        out.push_back(0);
        out.push_back(0);
    }
    quantiser_ = f.quantiser;
    BoolEncoder first;
    if (f.key) {
        // Sizes count macroblocks in eight bits, so at most 255 each way, and the same pair is
        // sent twice.
        first.WriteBits(f.mbRows, 8);
        first.WriteBits(f.mbCols, 8);
        first.WriteBits(f.mbRows, 8);
        first.WriteBits(f.mbCols, 8);
        first.WriteBits(0, 2);
        loopFilter_ = 0;
        if (f.profile != 0) {
            first.EncodeBool(f.filterMode == 2, 128);
            if (f.filterMode == 2) {
                first.WriteBits(f.varianceThreshold, 5);
                first.WriteBits(f.maxVectorExponent, 3);
            } else {
                first.EncodeBool(f.filterMode == 1, 128);
            }
            filterMode_ = f.filterMode;
            // Versions below 8 scale the sent threshold by 32, so 3 acts as 96. An inter frame can
            // resend it only in versions above 7, where it is taken unscaled.
            varianceThreshold_ = f.varianceThreshold << (f.version < 8 ? 5 : 0);
            maxVectorExponent_ = f.maxVectorExponent;
            if (f.version > 7) first.WriteBits(f.filterSelection, 4);
            // The choice is masked to 0 to 15; older versions use table 16, which cannot be chosen
            // through this field.
            filterSelection_ = f.version > 7 ? f.filterSelection & 15 : 16;
        }
    } else {
        first.EncodeBool(f.goldenRefresh, 128);
        if (profile_ != 0) {
            first.EncodeBool(f.loopFilter != 0, 128);
            // Zero is one bit; a nonzero setting adds a second bit with its lowest bit, so 1 and 2
            // can be told apart.
            if (f.loopFilter) first.EncodeBool(f.loopFilter & 1, 128);
            loopFilter_ = f.loopFilter;
            if (version_ > 7) {
                first.EncodeBool(f.sendFilterFields, 128);
                // Without these fields the filter settings of earlier frames stay in force.
                if (f.sendFilterFields) {
                    first.EncodeBool(f.filterMode == 2, 128);
                    if (f.filterMode == 2) {
                        first.WriteBits(f.varianceThreshold, 5);
                        first.WriteBits(f.maxVectorExponent, 3);
                        varianceThreshold_ = f.varianceThreshold;
                        maxVectorExponent_ = f.maxVectorExponent;
                    } else {
                        first.EncodeBool(f.filterMode == 1, 128);
                    }
                    filterMode_ = f.filterMode;
                    first.WriteBits(f.filterSelection, 4);
                    filterSelection_ = f.filterSelection & 15;
                }
            } else {
                filterSelection_ = 16;
            }
        }
    }
    first.EncodeBool(f.huffman, 128);
    // The flag is sent in either case, but Huffman tokens need a partition of their own, as they
    // cannot share the boolean coder's bytes.
    huffman_ = f.huffman && hasPartition;

    if (f.key) {
        // The buffers are rebuilt only for the first key frame or a new size.
        if (f.mbRows != mbRows_ || f.mbCols != mbCols_ || !haveKey_) {
            mbRows_ = f.mbRows;
            mbCols_ = f.mbCols;
            new_.Resize(mbCols_ * 16, mbRows_ * 16);
            previous_.Resize(mbCols_ * 16, mbRows_ * 16);
            golden_.Resize(mbCols_ * 16, mbRows_ * 16);
            grid_.assign(static_cast<size_t>(mbRows_) * mbCols_, Mb());
        }
        haveKey_ = true;
        // Must follow the assignment of version_, which the selectors depend on, and come before
        // the coefficient models, which may change the default scan.
        ResetKeyModels();
    } else {
        WriteModeModels(first, f);
        WriteVectorModels(first, f);
        prevMode_ = 0;
    }
    WriteCoefficientModels(first, f);

    BoolEncoder second;
    HuffmanBitWriter bits;
    // Without a second partition the tokens are interleaved with the modes and vectors in the
    // first one.
    BoolEncoder& tokens = hasPartition ? second : first;

    // Huffman zero-block counts look ahead along each plane's blocks.
    std::vector<std::array<int, 2>> planeBlocks[2];
    // An inter frame must repeat the size of its key frame: this count sizes the plans, which the
    // main loop indexes by the stored size.
    int count = f.mbRows * f.mbCols;
    for (int mb = 0; mb < count; ++mb)
        for (int b = 0; b < 6; ++b) planeBlocks[b < 4 ? 0 : 1].push_back({mb, b});
    auto coeffOf = [&](const std::array<int, 2>& pb) { return f.macroblocks[pb[0]].coefficients[pb[1]].data(); };
    auto acZero = [](const int16_t* c) {
        for (int k = 1; k < 64; ++k)
            if (c[k]) return false;
        return true;
    };
    // What WriteBlockHuffman is told about a block. Zero counts refer to blocks still to come, so
    // they have to be settled before the first token is written.
    struct Plan {
        bool dcSkipped = false, acSkipped = false, wholeEob = false;
        int dcCount = 0, acCount = 0;
    };
    std::vector<std::array<Plan, 6>> plans(count);
    if (huffman_) {
        for (int p = 0; p < 2; ++p) {
            // Blocks still covered by the last count sent, for DC and AC separately. DC values 0,
            // 0, 0, 5 in blocks with AC values give the first block a count of 2, mark the next
            // two as skipped and write the fourth normally.
            int zeroDc = 0, zeroAc = 0;
            auto& list = planeBlocks[p];
            for (size_t k = 0; k < list.size(); ++k) {
                const int16_t* c = coeffOf(list[k]);
                Plan& plan = plans[list[k][0]][list[k][1]];
                if (zeroDc > 0) {
                    --zeroDc;
                    plan.dcSkipped = true;
                } else if (c[0] == 0 && acZero(c) && zeroAc == 0) {
                    // An entirely zero block takes the single end symbol, unless an AC count is
                    // still running. In that case its AC part is already spoken for, so it uses
                    // the DC count and takes one off the AC count.
                    plan.wholeEob = true;
                    continue;
                } else if (c[0] == 0) {
                    int n = 0;
                    while (k + 1 + n < list.size() && coeffOf(list[k + 1 + n])[0] == 0 && n < 73) ++n;
                    plan.dcCount = zeroDc = n;
                }
                if (zeroAc > 0) {
                    --zeroAc;
                    plan.acSkipped = true;
                } else if (acZero(c)) {
                    int n = 0;
                    while (k + 1 + n < list.size() && acZero(coeffOf(list[k + 1 + n])) && n < 73) ++n;
                    plan.acCount = zeroAc = n;
                }
            }
        }
    }

    int w = mbCols_ * 16;
    // One entry per 8x8 block and plane, new for each frame, so DC prediction does not reach back
    // into the frame before.
    std::vector<DcEntry> dcGrid[3];
    dcGrid[0].assign(static_cast<size_t>(w / 8) * (mbRows_ * 2), DcEntry());
    dcGrid[1].assign(static_cast<size_t>(mbCols_) * mbRows_, DcEntry());
    dcGrid[2].assign(static_cast<size_t>(mbCols_) * mbRows_, DcEntry());
    // Last DC by plane and reference, used when neither neighbour has the same reference. Both
    // chroma planes start at 128 for blocks without a reference picture.
    int16_t previousDc[3][3] = {{0, 0, 0}, {128, 0, 0}, {128, 0, 0}};
    DcEntry none;

    for (int row = 0; row < mbRows_; ++row)
        for (int col = 0; col < mbCols_; ++col) {
            const Vp6WriterMacroblock& mb = f.macroblocks[row * mbCols_ + col];
            // A key frame uses mode 1 whatever the description says, and writes no mode or vector.
            int mode = f.key ? 1 : mb.mode;
            std::array<std::array<int16_t, 2>, 6> vectors{};
            int16_t vx = 0, vy = 0;
            if (!f.key) {
                int context;
                Candidates prev = Find(row, col, 1, &context);
                trace_.contexts.push_back(context);
                WriteMode(first, context, mode);
                // A delta builds on the nearest vector only if it was found directly above or
                // left; otherwise it starts from zero. With (8, 4) found at index 3, a delta of
                // (5, -7) gives (5, -7), while mode 3 would still use (8, 4).
                int16_t px = prev.nearestIndex <= 1 ? prev.nearest[0] : 0;
                int16_t py = prev.nearestIndex <= 1 ? prev.nearest[1] : 0;
                Candidates gold = Find(row, col, 2, nullptr);
                int16_t gx = gold.nearestIndex <= 1 ? gold.nearest[0] : 0;
                int16_t gy = gold.nearestIndex <= 1 ? gold.nearest[1] : 0;
                // Modes 2 and 6 send a new vector, 3 and 8 take the nearest and 4 and 9 the near
                // one, for the previous and golden picture in turn. The others keep zero here;
                // mode 7 sets its vectors below.
                switch (mode) {
                    case 2:
                        WriteVectorDelta(first, 0, mb.delta[0]);
                        WriteVectorDelta(first, 1, mb.delta[1]);
                        vx = static_cast<int16_t>(px + mb.delta[0]);
                        vy = static_cast<int16_t>(py + mb.delta[1]);
                        break;
                    case 3: vx = prev.nearest[0], vy = prev.nearest[1]; break;
                    case 4: vx = prev.near_[0], vy = prev.near_[1]; break;
                    case 6:
                        WriteVectorDelta(first, 0, mb.delta[0]);
                        WriteVectorDelta(first, 1, mb.delta[1]);
                        vx = static_cast<int16_t>(gx + mb.delta[0]);
                        vy = static_cast<int16_t>(gy + mb.delta[1]);
                        break;
                    case 8: vx = gold.nearest[0], vy = gold.nearest[1]; break;
                    case 9: vx = gold.near_[0], vy = gold.near_[1]; break;
                    default: break;
                }
                for (auto& v : vectors) v = {vx, vy};
                if (mode == 7) {
                    // The four sub-modes are sent together before the first delta.
                    for (int b = 0; b < 4; ++b) first.WriteBits(mb.subModes[b], 2);
                    int sx = 0, sy = 0;
                    for (int b = 0; b < 4; ++b) {
                        std::array<int16_t, 2> v{};
                        switch (mb.subModes[b]) {
                            case 1:
                                WriteVectorDelta(first, 0, mb.subDeltas[b][0]);
                                WriteVectorDelta(first, 1, mb.subDeltas[b][1]);
                                v = {static_cast<int16_t>(px + mb.subDeltas[b][0]), static_cast<int16_t>(py + mb.subDeltas[b][1])};
                                break;
                            case 2: v = {prev.nearest[0], prev.nearest[1]}; break;
                            case 3: v = {prev.near_[0], prev.near_[1]}; break;
                            default: break;
                        }
                        vectors[b] = v;
                        sx += v[0];
                        sy += v[1];
                    }
                    // Chroma uses the average of the four vectors, with halves rounded away from
                    // zero: sums of 6 and -6 give 2 and -2.
                    auto chroma = [](int s) { return static_cast<int16_t>(s >= 0 ? (s + 2) >> 2 : (s + 1) >> 2); };
                    vectors[4] = vectors[5] = {chroma(sx), chroma(sy)};
                    // Later neighbours see the macroblock through its last sub-block's vector
                    // alone.
                    vx = vectors[3][0];
                    vy = vectors[3][1];
                }
            }
            // Stored only now, once the macroblock's own vectors are settled, for the searches of
            // the macroblocks that follow.
            grid_[row * mbCols_ + col] = {mode, vx, vy};
            trace_.vectors.push_back({vx, vy});
            trace_.chromaVectors.push_back({vectors[4], vectors[5]});

            std::array<int, 6> selectors{};
            // A copy, because the DC values change below. The tokens carry the DC as described,
            // which is the difference from its prediction; reconstruction needs the sum.
            std::array<std::array<int16_t, 64>, 6> coefficients = mb.coefficients;
            int r = Reference(mode);
            std::array<int16_t, 6> dcs{};
            for (int b = 0; b < 6; ++b) {
                int plane = b < 4 ? 0 : b - 3;
                int bx = b < 4 ? col * 2 + (b & 1) : col;
                int by = b < 4 ? row * 2 + (b >> 1) : row;
                int gw = plane == 0 ? mbCols_ * 2 : mbCols_;
                DcEntry& self = dcGrid[plane][by * gw + bx];
                DcEntry* left = bx > 0 ? &dcGrid[plane][by * gw + bx - 1] : &none;
                DcEntry* above = by > 0 ? &dcGrid[plane][(by - 1) * gw + bx] : &none;
                if (huffman_) {
                    const Plan& plan = plans[row * mbCols_ + col][b];
                    WriteBlockHuffman(bits, b < 4 ? 0 : 1, coefficients[b].data(), plan.dcCount, plan.acCount,
                                      plan.dcSkipped, plan.acSkipped, plan.wholeEob, &selectors[b]);
                } else {
                    // The token context reads the neighbours' flags; this block's own flag goes to its entry.
                    DcEntry flagLeft = *left, flagAbove = *above;
                    WriteBlockBoolean(tokens, b, coefficients[b].data(), mb.runToEnd[b], &flagLeft, &flagAbove,
                                      &selectors[b]);
                    // WriteBlockBoolean sets both copies to this block's flag, so either one will
                    // do; the neighbours' real entries stay as they were.
                    self.nonzero = flagLeft.nonzero;
                }
                none = DcEntry();
                (void)self;
            }
            // DC prediction after the tokens of the macroblock.
            for (int b = 0; b < 6; ++b) {
                int plane = b < 4 ? 0 : b - 3;
                int bx = b < 4 ? col * 2 + (b & 1) : col;
                int by = b < 4 ? row * 2 + (b >> 1) : row;
                int gw = plane == 0 ? mbCols_ * 2 : mbCols_;
                DcEntry& self = dcGrid[plane][by * gw + bx];
                const DcEntry* left = bx > 0 ? &dcGrid[plane][by * gw + bx - 1] : &none;
                const DcEntry* above = by > 0 ? &dcGrid[plane][(by - 1) * gw + bx] : &none;
                // With left 20 and above 11, both of the same reference, the prediction is 31 / 2
                // = 15, and a coded 3 becomes 18. The division cuts toward zero, so -7 gives -3.
                // Entries are updated block by block, since the next block may predict from this
                // one.
                int pred = previousDc[plane][r];
                if (left->reference == r && above->reference == r)
                    pred = (left->dc + above->dc) / 2;
                else if (left->reference == r)
                    pred = left->dc;
                else if (above->reference == r)
                    pred = above->dc;
                int16_t dc = static_cast<int16_t>(coefficients[b][0] + pred);
                coefficients[b][0] = dc;
                previousDc[plane][r] = dc;
                self.reference = r;
                self.dc = dc;
                dcs[b] = dc;
            }
            trace_.selectors.push_back(selectors);
            trace_.dcValues.push_back(dcs);
            Reconstruct(row, col, mode, vectors, coefficients, selectors);
        }

    std::vector<uint8_t> firstBytes = first.Finish();
    out.insert(out.end(), firstBytes.begin(), firstBytes.end());
    if (hasPartition) {
        // Counted from the start of the packet and stored high byte first in 16 bits. An override
        // of 0 or more changes only the stored number; the second partition still follows the
        // first directly.
        size_t offset = f.partitionOffsetOverride >= 0 ? static_cast<size_t>(f.partitionOffsetOverride) : out.size();
        out[offsetAt] = static_cast<uint8_t>(offset >> 8);
        out[offsetAt + 1] = static_cast<uint8_t>(offset);
        std::vector<uint8_t> part = huffman_ ? bits.Finish() : second.Finish();
        out.insert(out.end(), part.begin(), part.end());
    }
    // The finished picture becomes the reference for the next frame. The old buffer can be reused
    // without clearing, as reconstruction writes each of its samples. Golden is copied after the
    // swap, so that it gets the new picture.
    std::swap(previous_, new_);
    if (f.key || f.goldenRefresh) golden_ = previous_;
    return out;
}

}  // namespace tvx::testing
