/*
 * Turns the bytes of one Layer III frame into 16-bit samples, keeping between frames what the next
 * one depends on. DecodeFrame parses the side information, appends the frame's main data to a bit
 * reservoir and decodes granule by granule. In each granule a channel's scale factors,
 * Huffman-coded values and requantised lines follow in stream order, then stereo processing joins
 * the channels, and the hybrid and polyphase filter banks produce the output. The stages hand over
 * through member arrays, so they must run in that order, and granule 0 before granule 1. Lookup
 * tables are built once and shared by the decoders.
 */
#include "sound/Mp3Layer3.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "sound/Mp3FilterBank.h"
#include "sound/Mp3Tables.h"

namespace tvx {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Lookup form of the code books: an 8-bit first level whose long codes lead to a second level.
// An entry is (length << 8 | x << 4 | y), or kSubTable | offset << 5 | bits for a second level.
constexpr uint32_t kSubTable = 0x80000000u;
// The 17 first levels take 17 x 256 = 4352 entries; the second levels of all books must fit in the
// remaining 61184. An offset below 65536 also fits easily between the 5 width bits and the flag
// bit of an entry.
constexpr int kPoolSize = 1 << 16;

// Read-only after construction, so decoders can share one instance. BuildBooks fills the Huffman
// part; the constructor computes the numeric part from formulas and band widths.
struct Tables {
    uint32_t pool[kPoolSize];
    int32_t first[17];  // offset of each book's first level in the pool
    // Indexed by the next 6 stream bits, the longest code of this quadruple book.
    uint8_t quadA[64];  // (length << 4) | value
    // A quadruple's four values from its value bits and the next four stream bits, which give the signs
    // of its non-zero values in order; and how many of those bits it takes.
    int8_t quadValues[16][16][4];
    uint8_t quadSigns[16];
    // Magnitudes 0 to 8206: a table value of 15 plus the largest 13-bit escape, 8191.
    float pow43[8207];
    float pow2Quarter[512];  // 2^((i - 400) / 4)
    // Cosine-like and sine-like factors of the alias butterflies; the squares of each pair add up
    // to 1.
    float aliasCs[8], aliasCa[8];
    // Left and right shares for MPEG-1 intensity positions 0 to 6.
    float isRatio[7][2];
    // Band edges per rate row, with one more entry than there are bands so that a band's end is
    // the next entry. Short edges count lines within one window; callers multiply by 3 for the
    // place in the granule.
    uint16_t longStart[9][23];
    uint16_t shortStart[9][14];

    Tables() {
        BuildBooks();
        for (int i = 0; i < 8207; ++i)
            pow43[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
        for (int i = 0; i < 512; ++i) pow2Quarter[i] = static_cast<float>(std::pow(2.0, (i - 400) / 4.0));
        static const double kAlias[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int i = 0; i < 8; ++i) {
            double root = std::sqrt(1.0 + kAlias[i] * kAlias[i]);
            aliasCs[i] = static_cast<float>(1.0 / root);
            aliasCa[i] = static_cast<float>(kAlias[i] / root);
        }
        // The two shares add up to 1. Position 0 gives 0 and 1, all to the right; position 3 gives
        // one half each; position 6 gives 1 and 0, all to the left.
        for (int p = 0; p < 7; ++p) {
            double s = std::sin(p * kPi / 12.0), c = std::cos(p * kPi / 12.0);
            isRatio[p][0] = static_cast<float>(s / (s + c));
            isRatio[p][1] = static_cast<float>(c / (s + c));
        }
        for (int r = 0; r < 9; ++r) {
            longStart[r][0] = 0;
            for (int b = 0; b < 22; ++b)
                longStart[r][b + 1] = static_cast<uint16_t>(longStart[r][b] + kMp3LongBandWidths[r][b]);
            shortStart[r][0] = 0;
            for (int b = 0; b < 13; ++b)
                shortStart[r][b + 1] = static_cast<uint16_t>(shortStart[r][b] + kMp3ShortBandWidths[r][b]);
        }
    }

    // Expands the code lists into direct lookups. Each code fills every entry that begins with its
    // bits, so a decoder can index with whatever bits follow the code. Codes up to 8 bits end in
    // the first level; longer ones share a second level with the others of the same 8-bit prefix.
    void BuildBooks() {
        int32_t used = 0;
        for (int b = 0; b < 17; ++b) {
            first[b] = used;
            const Mp3HuffmanCodes& book = kMp3HuffmanCodes[b];
            uint32_t* level1 = pool + used;
            used += 256;
            // The length of 1 makes the reader move on by one bit for such an entry.
            for (int i = 0; i < 256; ++i) level1[i] = 1u << 8;  // a code the book lacks reads as 0, 0
            if (!book.size) continue;
            int count = book.size * book.size;
            // Second-level widths: the longest code under each 8-bit prefix.
            int subBits[256] = {};
            // A first pass is needed because a second level is sized by its longest code. If the
            // longest code under a prefix has 11 bits, that prefix gets 3 bits, or 8 entries.
            for (int v = 0; v < count; ++v) {
                int len = book.lengths[v];
                if (len > 8) {
                    int prefix = book.codes[v] >> (len - 8);
                    if (len - 8 > subBits[prefix]) subBits[prefix] = len - 8;
                }
            }
            for (int p = 0; p < 256; ++p) {
                if (!subBits[p]) continue;
                level1[p] = kSubTable | static_cast<uint32_t>(used) << 5 | static_cast<uint32_t>(subBits[p]);
                for (int i = 0; i < (1 << subBits[p]); ++i) pool[used + i] = 1u << 8;
                used += 1 << subBits[p];
            }
            for (int v = 0; v < count; ++v) {
                int len = book.lengths[v];
                uint32_t code = book.codes[v];
                // The symbol number counts through a square of book.size by book.size, with x as
                // the row and y as the column.
                uint32_t value = static_cast<uint32_t>(len) << 8 | static_cast<uint32_t>(v / book.size) << 4 |
                                 static_cast<uint32_t>(v % book.size);
                if (len <= 8) {
                    // The code is moved to the top of the 8 index bits and the free low bits are
                    // filled. Code 01 of length 2 starts at 1 << 6 = 64 and covers the 64 entries
                    // 64 to 127.
                    uint32_t from = code << (8 - len);
                    for (uint32_t i = 0; i < (1u << (8 - len)); ++i) level1[from + i] = value;
                } else {
                    uint32_t entry = level1[code >> (len - 8)];
                    int bits = static_cast<int>(entry & 31);
                    uint32_t* sub = pool + ((entry & ~kSubTable) >> 5);
                    // The same filling within the second level, on the bits after the first 8. A
                    // 10-bit code in a 3-bit second level keeps its low 2 bits, shifted up by 1,
                    // and covers 2 entries.
                    uint32_t low = (code & ((1u << (len - 8)) - 1)) << (bits - (len - 8));
                    for (uint32_t i = 0; i < (1u << (bits - (len - 8))); ++i) sub[low + i] = value;
                }
            }
        }
        // Bit 3 of v belongs to the first of the four values. Only non-zero values consume a sign
        // bit, counted by rank: v = 1010 with stream bits 0100 gives 1, 0, -1, 0 and takes 2 bits.
        for (int v = 0; v < 16; ++v) {
            quadSigns[v] = 0;
            for (int k = 0; k < 4; ++k) quadSigns[v] += (v >> (3 - k)) & 1;
            for (int bits = 0; bits < 16; ++bits) {
                int rank = 0;
                for (int k = 0; k < 4; ++k) {
                    int8_t q = 0;
                    if ((v >> (3 - k)) & 1) q = ((bits >> (3 - rank++)) & 1) ? -1 : 1;
                    quadValues[v][bits][k] = q;
                }
            }
        }
        // An entry that no code claims reads as one bit with four zeros, as in the pair books.
        for (int i = 0; i < 64; ++i) quadA[i] = 1 << 4;
        for (int v = 0; v < 16; ++v) {
            int len = kMp3QuadLengths[0][v];
            uint32_t from = static_cast<uint32_t>(kMp3QuadCodes[0][v]) << (6 - len);
            for (uint32_t i = 0; i < (1u << (6 - len)); ++i)
                quadA[from + i] = static_cast<uint8_t>(len << 4 | v);
        }
    }
};

// Built on the first call and kept for the life of the process. Initialisation of a function's
// static is thread-safe in C++, so decoders may be created on several threads.
const Tables& T() {
    static const Tables* tables = new Tables();
    return *tables;
}

// Rate row of the band tables: 44.1, 48, 32 kHz for MPEG-1, then MPEG-2, then MPEG-2.5.
int RateRow(int version, int rateIndex) {
    // Gives 0 to 8. MPEG-1 takes rows 0 to 2, which is why later code tests for a row below 3, and
    // row 8 is the lowest rate of MPEG-2.5.
    return version * 3 + rateIndex;
}

}  // namespace

Mp3Layer3::Mp3Layer3() {
    // Builds the tables here, so the first frame does not bear the cost.
    T();
    Reset();
}

// Returns to the state of a fresh stream. The filter banks require overlap and ring to start as
// zeros, and an empty reservoir means that a frame pointing back to earlier data decodes as
// silence.
void Mp3Layer3::Reset() {
    std::memset(reservoir_, 0, sizeof(reservoir_));
    reservoirLength_ = 0;
    bitPosition_ = bitLimit_ = 0;
    std::memset(overlap_, 0, sizeof(overlap_));
    std::memset(synthesis_, 0, sizeof(synthesis_));
    synthesisOffset_[0] = synthesisOffset_[1] = 0;
    std::memset(scaleLong_, 0, sizeof(scaleLong_));
    std::memset(scaleShort_, 0, sizeof(scaleShort_));
}

// Returns the stream from bitPosition_ on, left-aligned, without consuming it. At bit 13 the load
// starts at byte 1 and is shifted left by 5; that shift, at most 7, is what reduces 64 valid bits
// to 57.
uint64_t Mp3Layer3::PeekBits64() const {
    // The reservoir is followed by zero bytes, so a look-ahead past the data reads zeros. At least 57 bits
    // of the result are stream bits.
    int64_t byte = bitPosition_ >> 3;
    // Corrupt code data can run the position far beyond the reservoir, so nothing is loaded there.
    // Equality is allowed, since the zero bytes after the data cover an 8-byte load.
    if (byte > reservoirLength_) return 0;
    uint64_t word;
    std::memcpy(&word, reservoir_ + byte, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);  // the stream is most significant byte first
#endif
    return word << (bitPosition_ & 7);
}

// n must be 1 to 32: with 0 the shift would be by 64, which is undefined. ReadBits handles 0
// itself, because scale factors often have a width of zero bits.
uint32_t Mp3Layer3::PeekBits(int n) const {
    return static_cast<uint32_t>(PeekBits64() >> (64 - n));
}

uint32_t Mp3Layer3::ReadBits(int n) {
    if (n == 0) return 0;
    uint32_t v = PeekBits(n);
    bitPosition_ += n;
    return v;
}

// Fills side_, scfsi_ and mainDataBegin_ and returns false if a granule cannot be decoded. The
// reservoir's contents and length are restored, but bitPosition_ is left in the scratch area, so
// the caller must set it before reading main data. The buffer needs room for the side information
// and 8 more bytes past its data.
bool Mp3Layer3::ReadSideInfo(const Mp3Layer3Header& header, const uint8_t* bytes) {
    // The side information is read with the same reader, from a copy placed past the reservoir's data.
    int channels = header.channels();
    int n = header.sideInfoBytes();
    // Room for 32 bytes, the largest side information, and the 8 bytes of zero look-ahead.
    uint8_t saved[40];
    std::memcpy(saved, reservoir_ + reservoirLength_, static_cast<size_t>(n) + 8);
    std::memcpy(reservoir_ + reservoirLength_, bytes, static_cast<size_t>(n));
    std::memset(reservoir_ + reservoirLength_ + n, 0, 8);
    int32_t savedLength = reservoirLength_;
    // The length must cover the copy while it is read, or PeekBits64 would return zeros for it.
    reservoirLength_ += n;
    bitPosition_ = static_cast<int64_t>(savedLength) * 8;
    bool mpeg1 = header.version == 0;
    mainDataBegin_ = static_cast<int>(ReadBits(mpeg1 ? 9 : 8));
    // Private bits, skipped; their number depends on version and channel count.
    ReadBits(mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
    if (mpeg1) {
        for (int ch = 0; ch < channels; ++ch) scfsi_[ch] = static_cast<int>(ReadBits(4));
    }
    bool ok = true;
    for (int gr = 0; gr < header.granules(); ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            SideChannel& s = side_[gr][ch];
            s.part23Length = static_cast<int>(ReadBits(12));
            s.bigValues = static_cast<int>(ReadBits(9));
            s.globalGain = static_cast<int>(ReadBits(8));
            s.scalefacCompress = static_cast<int>(ReadBits(mpeg1 ? 4 : 9));
            s.windowSwitching = static_cast<int>(ReadBits(1));
            if (s.windowSwitching) {
                s.blockType = static_cast<int>(ReadBits(2));
                s.mixed = static_cast<int>(ReadBits(1));
                s.tableSelect[0] = static_cast<int>(ReadBits(5));
                s.tableSelect[1] = static_cast<int>(ReadBits(5));
                s.tableSelect[2] = 0;
                for (int w = 0; w < 3; ++w) s.subblockGain[w] = static_cast<int>(ReadBits(3));
                // With window switching the stream carries no region counts; ReadSpectrum uses
                // fixed region limits instead.
                s.region0Count = s.region1Count = 0;
                // Block type 0 with switching set is not a valid stream; decode it as a long block.
                if (s.blockType == 0) s.windowSwitching = 0;
            } else {
                s.blockType = 0;
                s.mixed = 0;
                for (int t = 0; t < 3; ++t) s.tableSelect[t] = static_cast<int>(ReadBits(5));
                s.subblockGain[0] = s.subblockGain[1] = s.subblockGain[2] = 0;
                s.region0Count = static_cast<int>(ReadBits(4));
                s.region1Count = static_cast<int>(ReadBits(3));
            }
            // MPEG-2 streams have no such bit. ReadScaleFactors derives the flag from
            // scalefacCompress and stores it later.
            s.preflag = mpeg1 ? static_cast<int>(ReadBits(1)) : 0;
            s.scalefacScale = static_cast<int>(ReadBits(1));
            s.count1Table = static_cast<int>(ReadBits(1));
            // More pairs than a granule has lines: the frame is not decodable.
            if (s.bigValues > 288) ok = false;
        }
    }
    reservoirLength_ = savedLength;
    std::memcpy(reservoir_ + reservoirLength_, saved, static_cast<size_t>(n) + 8);
    return ok;
}

// Reads one channel's factors at bitPosition_ and returns the number of bits used. Requantise
// applies them as gains, while Stereo takes the right channel's as intensity positions, with
// isMax_ holding the value that means no position. Arrays persist between granules, since an
// MPEG-1 granule 1 may leave groups unread and reuse those of granule 0.
int32_t Mp3Layer3::ReadScaleFactors(const Mp3Layer3Header& header, int gr, int ch) {
    const SideChannel& s = side_[gr][ch];
    int64_t start = bitPosition_;
    bool shortBlock = s.windowSwitching && s.blockType == 2;
    int* lng = scaleLong_[ch];
    int(*shrt)[3] = scaleShort_[ch];
    if (header.version == 0) {
        static const uint8_t kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                                             {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
        // For MPEG-1 a 4-bit index picks two widths: slen1 for the lower bands and slen2 for the
        // upper ones. Index 5 gives 1 and 1 bit, index 15 gives 4 and 3.
        int slen1 = kSlen[0][s.scalefacCompress & 15];
        int slen2 = kSlen[1][s.scalefacCompress & 15];
        if (shortBlock) {
            int sfb = 0;
            if (s.mixed) {
                for (; sfb < 8; ++sfb) lng[sfb] = static_cast<int>(ReadBits(slen1));
                // The 8 long bands stand in for the first three short bands, so short factors
                // begin at band 3.
                sfb = 3;
            }
            for (; sfb < 12; ++sfb) {
                int len = sfb < 6 ? slen1 : slen2;
                for (int w = 0; w < 3; ++w) shrt[sfb][w] = static_cast<int>(ReadBits(len));
            }
            // The top band is not transmitted and gets factor 0, as does long band 21 below.
            shrt[12][0] = shrt[12][1] = shrt[12][2] = 0;
        } else {
            static const int kGroups[5] = {0, 6, 11, 16, 21};
            for (int g = 0; g < 4; ++g) {
                // Granule 1 may share a group's factors with granule 0.
                if (gr == 1 && (scfsi_[ch] >> (3 - g)) & 1) continue;
                int len = g < 2 ? slen1 : slen2;
                for (int sfb = kGroups[g]; sfb < kGroups[g + 1]; ++sfb)
                    lng[sfb] = static_cast<int>(ReadBits(len));
            }
            lng[21] = 0;
        }
        // MPEG-1 marks a band without an intensity position by 7, whatever the width of its
        // factors.
        for (int i = 0; i < 22; ++i) isMax_[ch][i] = 7;
        for (int i = 0; i < 13; ++i) isMax_[ch][22 + i] = 7;
        return static_cast<int32_t>(bitPosition_ - start);
    }
    // MPEG-2 and 2.5: four groups whose sizes and widths come from scalefac_compress.
    static const uint8_t kGroupSizes[6][3][4] = {
        {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
        {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
        {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}}};
    int slen[4] = {0, 0, 0, 0};
    int table;
    int sfc = s.scalefacCompress;
    // The right channel of an intensity-coded joint stereo frame splits scalefacCompress
    // differently, because its factors serve as positions.
    bool intensityRight = ch == 1 && (header.modeExtension & 1) && header.mode == 1;
    int preflag = 0;
    if (!intensityRight) {
        if (sfc < 400) {
            // The 9 bits pack four widths in mixed radix. A value of 100 gives 100 >> 4 = 6, so 6
            // / 5 = 1 and 6 % 5 = 1; the low four bits are 4, so 1 and 0.
            slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2, slen[3] = sfc & 3;
            table = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc & 3;
            table = 1;
        } else {
            sfc -= 500;
            slen[0] = sfc / 3, slen[1] = sfc % 3;
            table = 2;
            preflag = 1;
        }
    } else {
        // The lowest bit is not part of the widths; Stereo uses it to choose the intensity step.
        int isc = sfc >> 1;
        if (isc < 180) {
            slen[0] = isc / 36, slen[1] = (isc % 36) / 6, slen[2] = (isc % 36) % 6;
            table = 3;
        } else if (isc < 244) {
            isc -= 180;
            slen[0] = (isc & 63) >> 4, slen[1] = (isc & 15) >> 2, slen[2] = isc & 3;
            table = 4;
        } else {
            isc -= 244;
            slen[0] = isc / 3, slen[1] = isc % 3;
            table = 5;
        }
    }
    // Must be stored before Requantise runs, which adds the pretab values according to this flag.
    side_[gr][ch].preflag = preflag;
    int blockIndex = shortBlock ? (s.mixed ? 2 : 1) : 0;
    // The factors in stream order, then laid out by band and window.
    int values[48];
    int maxima[48];
    int count = 0;
    for (int g = 0; g < 4; ++g) {
        int n = kGroupSizes[table][blockIndex][g];
        for (int i = 0; i < n; ++i, ++count) {
            values[count] = static_cast<int>(ReadBits(slen[g]));
            maxima[count] = (1 << slen[g]) - 1;
        }
    }
    // Zeroes the unread rest, so the layout below finds defined values at any index it uses.
    for (int i = count; i < 48; ++i) values[i] = 0, maxima[i] = 0;
    for (int i = 0; i < 22; ++i) lng[i] = 0, isMax_[ch][i] = 0;
    for (int i = 0; i < 13; ++i) shrt[i][0] = shrt[i][1] = shrt[i][2] = 0, isMax_[ch][22 + i] = 0;
    int k = 0;
    if (!shortBlock) {
        for (int sfb = 0; sfb < 21; ++sfb, ++k) lng[sfb] = values[k], isMax_[ch][sfb] = maxima[k];
    } else {
        int sfb = 0;
        if (s.mixed) {
            for (; sfb < 6; ++sfb, ++k) lng[sfb] = values[k], isMax_[ch][sfb] = maxima[k];
            sfb = 3;
        }
        for (; sfb < 12; ++sfb) {
            for (int w = 0; w < 3; ++w, ++k) shrt[sfb][w] = values[k];
            // One maximum serves all three windows: the short-block group sizes are multiples of
            // 3, so a band's windows lie in the same group and share a width.
            isMax_[ch][22 + sfb] = maxima[k - 1];
        }
    }
    return static_cast<int32_t>(bitPosition_ - start);
}

// Decodes 576 quantised values: pairs from up to three regions with a table each, then quadruples
// up to endBit, then zeros. nonZero_ becomes the end of the decoded part, an upper bound for the
// later stages rather than the exact last non-zero line. bitPosition_ may end on either side of
// endBit; DecodeGranule puts it right.
bool Mp3Layer3::ReadSpectrum(const Mp3Layer3Header&, int gr, int ch, int64_t endBit) {
    const Tables& t = T();
    const SideChannel& s = side_[gr][ch];
    int32_t* out = values_[ch];
    const uint16_t* longStart = t.longStart[sampleRateTable_];
    int bigEnd = s.bigValues * 2;
    int region1, region2;
    if (s.windowSwitching) {
        // Fixed limits replace the region counts. Two regions remain, since region 2 starts at the
        // end of the granule and is empty.
        region1 = s.blockType == 2 ? (sampleRateTable_ == 8 ? 72 : 36) : longStart[8];
        region2 = 576;
    } else {
        // Counts from the stream may point past the band table: its last entry is the granule's end.
        int r0 = s.region0Count + 1;
        int r1 = s.region0Count + s.region1Count + 2;
        region1 = longStart[r0 > 22 ? 22 : r0];
        region2 = longStart[r1 > 22 ? 22 : r1];
    }
    if (region1 > bigEnd) region1 = bigEnd;
    if (region2 > bigEnd) region2 = bigEnd;
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        int end = region == 0 ? region1 : region == 1 ? region2 : bigEnd;
        const Mp3TableChoice choice = kMp3TableChoices[s.tableSelect[region] & 31];
        // Such a region takes no bits at all; its lines are zero.
        if (choice.book == 0) {
            for (; i < end; ++i) out[i] = 0;
            continue;
        }
        const uint32_t* level1 = t.pool + t.first[choice.book];
        int linbits = choice.linbits;
        for (; i < end; i += 2) {
            // One load holds at least 57 bits, more than a pair takes (a 19-bit code, two escapes of 13
            // bits and two signs).
            uint64_t cache = PeekBits64();
            int used = 0;
            auto take = [&cache, &used](int n) {
                uint32_t v = static_cast<uint32_t>((cache << used) >> (64 - n));
                used += n;
                return v;
            };
            // The top 8 bits index the first level. For a long code the entry gives the place and
            // width of the second level, indexed by the bits right after those 8.
            uint32_t e = level1[cache >> 56];
            if (e & kSubTable) {
                int bits = static_cast<int>(e & 31);
                e = t.pool[((e & ~kSubTable) >> 5) + ((cache >> (56 - bits)) & ((1u << bits) - 1))];
            }
            used = static_cast<int>((e >> 8) & 31);
            int32_t x = static_cast<int32_t>((e >> 4) & 15);
            int32_t y = static_cast<int32_t>(e & 15);
            // Signs are read without branches: they follow the data, so a branch on them mispredicts.
            auto sign = [&cache, &used](int32_t v) {
                int32_t present = v != 0;
                int32_t negative = static_cast<int32_t>((cache << used) >> 63) & present;
                used += present;
                // Negates without a branch: for v = 5 and negative = 1, 5 ^ -1 is -6, and adding 1
                // gives -5. A zero value consumes no sign bit, because present is 0.
                return (v ^ -negative) + negative;
            };
            // A value of 15 is an escape only in books with linbits; elsewhere it stands for
            // itself. The stream order is x's extra bits, x's sign, then the same for y, so these
            // steps cannot be regrouped.
            if (linbits && x == 15) x += static_cast<int32_t>(take(linbits));
            x = sign(x);
            if (linbits && y == 15) y += static_cast<int32_t>(take(linbits));
            y = sign(y);
            bitPosition_ += used;
            out[i] = x;
            out[i + 1] = y;
        }
    }
    // Quadruples of values -1..1 until the granule's bits end. The code and the signs of its non-zero
    // values (at most 10 bits) come from one look-ahead; a table gives the four values for the signs.
    while (i + 4 <= 576 && bitPosition_ < endBit) {
        uint64_t cache = PeekBits64();
        int length, value;
        if (s.count1Table) {
            length = 4;
            // This book is a plain 4-bit code with inverted bits: 1111 means four zeros.
            value = 15 - static_cast<int>(cache >> 60);
        } else {
            uint8_t e = t.quadA[cache >> 58];
            length = e >> 4;
            value = e & 15;
        }
        const int8_t* q = t.quadValues[value][(cache << length) >> 60];
        bitPosition_ += length + t.quadSigns[value];
        if (bitPosition_ > endBit) break;  // the last quadruple ran past the granule: it is not part of it
        out[i] = q[0], out[i + 1] = q[1], out[i + 2] = q[2], out[i + 3] = q[3];
        i += 4;
    }
    nonZero_[ch] = i;
    for (; i < 576; ++i) out[i] = 0;
    return true;
}

// Scales the integers to floating-point lines: sign(v) * |v|^(4/3) * 2^(exponent / 4). The
// exponent joins the global gain, the band's scale factor and, for short blocks, the window's
// gain.
void Mp3Layer3::Requantise(const Mp3Layer3Header&, int gr, int ch) {
    const Tables& t = T();
    const SideChannel& s = side_[gr][ch];
    const int32_t* in = values_[ch];
    float* xr = spectrum_[ch];
    int limit = nonZero_[ch];
    int shift = s.scalefacScale ? 4 : 2;  // quarter steps per scale-factor step
    // A global gain of 210 is unity. With 218 and no other terms the exponent is 8, the table
    // index 408 and the step 2^2 = 4.
    int gain = s.globalGain - 210;
    // The step of every line first, band by band; bands are whole vectors or end inside the vector the
    // next band's steps then overwrite, and together they cover the granule.
    alignas(16) float step[576 + 4];
    // Writes whole vectors, so a band whose width is not a multiple of four overhangs by up to
    // three lines. Bands must therefore be put in ascending order, and the array has four spare
    // entries for the last one.
    auto put = [&](int from, int to, int exponent) {
        int index = exponent + 400;
        __m128 scale = _mm_set1_ps(t.pow2Quarter[index < 0 ? 0 : index > 511 ? 511 : index]);
        for (int i = from; i < to; i += 4) _mm_storeu_ps(step + i, scale);
    };
    bool shortBlock = s.windowSwitching && s.blockType == 2;
    const uint16_t* longStart = t.longStart[sampleRateTable_];
    const uint16_t* shortStart = t.shortStart[sampleRateTable_];
    // In a mixed block the long bands come first, 8 for MPEG-1 and 6 otherwise, and short bands
    // follow from number 3. Stereo uses the same split.
    int longEnd = shortBlock ? (s.mixed ? (sampleRateTable_ < 3 ? 8 : 6) : 0) : 22;
    for (int sfb = 0; sfb < longEnd && longStart[sfb] < limit; ++sfb) {
        int sf = scaleLong_[ch][sfb] + (s.preflag ? kMp3Pretab[sfb] : 0);
        put(longStart[sfb], longStart[sfb + 1], gain - shift * sf);
    }
    if (shortBlock) {
        // Short lines are still stored band by band with the three windows in turn, hence the
        // factor 3. One unit of subblock gain is 8 quarter steps, a factor of 4.
        for (int sfb = s.mixed ? 3 : 0; sfb < 13 && shortStart[sfb] * 3 < limit; ++sfb) {
            int width = shortStart[sfb + 1] - shortStart[sfb];
            int base = shortStart[sfb] * 3;
            for (int w = 0; w < 3; ++w) {
                put(base + w * width, base + (w + 1) * width,
                    gain - 8 * s.subblockGain[w] - shift * scaleShort_[ch][sfb][w]);
            }
        }
    }
    // Then four lines at a time: |v|^(4/3) from the table (the decoded magnitudes are at most 8206, 15
    // and 13 escape bits), times the step, with the value's sign bit. Lines past the limit hold zeros.
    const __m128i signBit = _mm_set1_epi32(INT32_MIN);
    // The aligned loads and stores need values_ and spectrum_ on 16-byte boundaries. Shifting by
    // 31 gives a mask of all ones for negative values, and xor and subtract then yield the
    // magnitude: -8 becomes 8, the table gives 16, and the sign bit is put back at the end.
    for (int i = 0; i < limit; i += 4) {
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i negative = _mm_srai_epi32(v, 31);
        alignas(16) int32_t magnitude[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(magnitude), _mm_sub_epi32(_mm_xor_si128(v, negative), negative));
        __m128 m = _mm_setr_ps(t.pow43[magnitude[0]], t.pow43[magnitude[1]], t.pow43[magnitude[2]],
                               t.pow43[magnitude[3]]);
        m = _mm_mul_ps(m, _mm_load_ps(step + i));
        _mm_store_ps(xr + i, _mm_or_ps(m, _mm_castsi128_ps(_mm_and_si128(v, signBit))));
    }
    for (int i = (limit + 3) & ~3; i < 576; ++i) xr[i] = 0;
}

// Rebuilds left and right from joint coding. It needs both channels requantised, and must run
// before Hybrid, which rearranges short blocks: bands are located here in stream order. Both
// channels leave with the larger nonZero_, as either may now hold lines up to there.
void Mp3Layer3::Stereo(const Mp3Layer3Header& header, int gr) {
    if (header.mode != 1 || header.channels() != 2) return;
    bool ms = (header.modeExtension & 2) != 0;
    bool intensity = (header.modeExtension & 1) != 0;
    int limit = nonZero_[0] > nonZero_[1] ? nonZero_[0] : nonZero_[1];
    float* l = spectrum_[0];
    float* r = spectrum_[1];
    const float invRoot2 = 0.70710678118654752f;
    if (!intensity) {
        // Mid and side alone: four lines per vector; lines past the limit are zeros in both channels.
        if (ms) {
            const __m128 k = _mm_set1_ps(invRoot2);
            for (int i = 0; i < limit; i += 4) {
                __m128 m = _mm_load_ps(l + i), sd = _mm_load_ps(r + i);
                _mm_store_ps(l + i, _mm_mul_ps(_mm_add_ps(m, sd), k));
                _mm_store_ps(r + i, _mm_mul_ps(_mm_sub_ps(m, sd), k));
            }
        }
        nonZero_[0] = nonZero_[1] = limit;
        return;
    }
    // Intensity position of each line of the right channel, -1 where the line is coded normally.
    int8_t position[576];
    std::memset(position, -1, sizeof(position));
    const Tables& t = T();
    const SideChannel& s = side_[gr][1];
    // The quantised values show where the right channel's coded part ends; intensity applies only
    // to bands above its last non-zero one.
    const int32_t* right = values_[1];
    const uint16_t* longStart = t.longStart[sampleRateTable_];
    const uint16_t* shortStart = t.shortStart[sampleRateTable_];
    bool shortBlock = s.windowSwitching && s.blockType == 2;
    int longEnd = shortBlock ? (s.mixed ? (sampleRateTable_ < 3 ? 8 : 6) : 0) : 22;
    int firstShort = s.mixed ? 3 : 0;
    auto mark = [&](int from, int to, int pos, int illegal) {
        // A position at the group's largest value, or past the table, means the band is coded normally.
        if (pos == illegal || pos < 0) return;
        if (header.version == 0 && pos > 6) return;
        if (pos > 63) pos = 63;
        for (int i = from; i < to; ++i) position[i] = static_cast<int8_t>(pos);
    };
    bool shortNonZero = false;
    if (shortBlock) {
        // Each window has its own last non-zero band, so intensity can start at a different band
        // in each.
        for (int w = 0; w < 3; ++w) {
            int last = firstShort - 1;
            for (int sfb = firstShort; sfb < 13; ++sfb) {
                int width = shortStart[sfb + 1] - shortStart[sfb];
                int base = shortStart[sfb] * 3 + w * width;
                for (int i = 0; i < width; ++i) {
                    if (right[base + i]) last = sfb;
                }
            }
            if (last >= firstShort) shortNonZero = true;
            for (int sfb = last + 1; sfb < 13; ++sfb) {
                int width = shortStart[sfb + 1] - shortStart[sfb];
                int base = shortStart[sfb] * 3 + w * width;
                int src = sfb == 12 ? 11 : sfb;  // the last band has no factor of its own
                mark(base, base + width, scaleShort_[1][src][w], isMax_[1][22 + src]);
            }
        }
    }
    // The long bands of a mixed block lie below the short ones, so they qualify only if no short
    // window has a non-zero line.
    if (longEnd > 0 && !shortNonZero) {
        int last = -1;
        for (int sfb = 0; sfb < longEnd; ++sfb) {
            for (int i = longStart[sfb]; i < longStart[sfb + 1]; ++i) {
                if (right[i]) last = sfb;
            }
        }
        for (int sfb = last + 1; sfb < longEnd; ++sfb) {
            // Band 21 has no transmitted factor and borrows the position of band 20.
            int src = sfb == 21 ? 20 : sfb;
            mark(longStart[sfb], longStart[sfb + 1], scaleLong_[1][src], isMax_[1][src]);
        }
    }
    // The step per position is 2^(-1/2) or 2^(-1/4), chosen by the bit that ReadScaleFactors left
    // out of the widths.
    float lsfBase = (side_[gr][1].scalefacCompress & 1) ? 0.70710678118654752f : 0.84089641525371454f;
    for (int i = 0; i < limit; ++i) {
        int pos = position[i];
        if (pos >= 0) {
            float x = l[i];
            if (header.version == 0) {
                l[i] = x * T().isRatio[pos][0];
                r[i] = x * T().isRatio[pos][1];
            } else {
                float kl = 1.0f, kr = 1.0f;
                // Odd positions attenuate the left channel, even ones the right, and 0 leaves both
                // at full level. Position 3 with the finer step gives left 0.8409^2 = 0.707 and
                // right 1.
                if (pos & 1) {
                    kl = std::pow(lsfBase, static_cast<float>((pos + 1) / 2));
                } else if (pos) {
                    kr = std::pow(lsfBase, static_cast<float>(pos / 2));
                }
                l[i] = x * kl;
                r[i] = x * kr;
            }
        } else if (ms) {
            float m = l[i], sd = r[i];
            l[i] = (m + sd) * invRoot2;
            r[i] = (m - sd) * invRoot2;
        }
    }
    nonZero_[0] = nonZero_[1] = limit;
}

// Prepares the lines for the inverse transforms: reorders short blocks, smooths the boundaries of
// long subbands, and passes on how many subbands can be non-zero. The transforms update overlap_
// and write hybridOut_, so this must run once per granule and channel, in stream order.
void Mp3Layer3::Hybrid(int gr, int ch) {
    const Tables& t = T();
    const SideChannel& s = side_[gr][ch];
    float* xr = spectrum_[ch];
    bool shortBlock = s.windowSwitching && s.blockType == 2;
    if (shortBlock) {
        // Lines stored band by band, window by window, become 3 x 6 lines per subband.
        float reordered[576];
        const uint16_t* shortStart = t.shortStart[sampleRateTable_];
        int firstShort = s.mixed ? 3 : 0;
        int from = shortStart[firstShort] * 3;
        std::memcpy(reordered, xr, sizeof(float) * static_cast<size_t>(from));
        for (int sfb = firstShort; sfb < 13; ++sfb) {
            int width = shortStart[sfb + 1] - shortStart[sfb];
            for (int w = 0; w < 3; ++w) {
                for (int f = 0; f < width; ++f) {
                    // k is the line within one window. Line k = 13 of window 1 goes to subband 2,
                    // at 2 * 18 + 6 + 1 = 43.
                    int k = shortStart[sfb] + f;
                    reordered[(k / 6) * 18 + w * 6 + k % 6] = xr[shortStart[sfb] * 3 + w * width + f];
                }
            }
        }
        std::memcpy(xr, reordered, sizeof(reordered));
        // Reordering spreads the lines, so the old bound no longer holds.
        nonZero_[ch] = 576;
    }
    // Rounds up: 40 lines give 57 / 18 = 3 subbands. Boundaries 1 to 3 are then processed, and the
    // transforms get 4 subbands, because the last butterfly writes into the fourth.
    int limit = (nonZero_[ch] + 17) / 18;  // subbands holding non-zero lines
    // Alias reduction between long subbands.
    int aliasBands = shortBlock ? (s.mixed ? 2 : 0) : limit + 1;
    if (aliasBands > 32) aliasBands = 32;
    // Eight butterflies across each boundary, four per vector: the lines below it are taken reversed.
    const __m128 cs0 = _mm_loadu_ps(t.aliasCs), cs1 = _mm_loadu_ps(t.aliasCs + 4);
    const __m128 ca0 = _mm_loadu_ps(t.aliasCa), ca1 = _mm_loadu_ps(t.aliasCa + 4);
    for (int sb = 1; sb < aliasBands; ++sb) {
        // Each butterfly reads both sides before storing either. Eight lines on each side of a
        // boundary stay clear of the next one, as a subband has 18.
        float* lo = xr + 18 * sb;
        __m128 a0 = _mm_loadu_ps(lo - 4), a1 = _mm_loadu_ps(lo - 8);
        a0 = _mm_shuffle_ps(a0, a0, _MM_SHUFFLE(0, 1, 2, 3)), a1 = _mm_shuffle_ps(a1, a1, _MM_SHUFFLE(0, 1, 2, 3));
        __m128 b0 = _mm_loadu_ps(lo), b1 = _mm_loadu_ps(lo + 4);
        __m128 na0 = _mm_sub_ps(_mm_mul_ps(a0, cs0), _mm_mul_ps(b0, ca0));
        __m128 na1 = _mm_sub_ps(_mm_mul_ps(a1, cs1), _mm_mul_ps(b1, ca1));
        _mm_storeu_ps(lo, _mm_add_ps(_mm_mul_ps(b0, cs0), _mm_mul_ps(a0, ca0)));
        _mm_storeu_ps(lo + 4, _mm_add_ps(_mm_mul_ps(b1, cs1), _mm_mul_ps(a1, ca1)));
        _mm_storeu_ps(lo - 4, _mm_shuffle_ps(na0, na0, _MM_SHUFFLE(0, 1, 2, 3)));
        _mm_storeu_ps(lo - 8, _mm_shuffle_ps(na1, na1, _MM_SHUFFLE(0, 1, 2, 3)));
    }
    if (!shortBlock && limit < 32) ++limit;  // alias reduction reaches one subband further
    Mp3InverseTransformFast(xr, s.windowSwitching ? s.blockType : 0, s.windowSwitching && s.mixed, limit,
                            overlap_[ch], hybridOut_[ch]);
}

void Mp3Layer3::Synthesise(int ch, int16_t* output, int stride) {
    Mp3SynthesiseVector(hybridOut_[ch], synthesis_[ch], &synthesisOffset_[ch], output, stride);
}

// Decodes one granule into 576 samples per channel, interleaved for two channels. The bit position
// must be at the granule's start, where the previous granule left it.
void Mp3Layer3::DecodeGranule(const Mp3Layer3Header& header, int gr, bool silent, int16_t* output) {
    int channels = header.channels();
    if (silent) {
        for (int ch = 0; ch < channels; ++ch) {
            std::memset(spectrum_[ch], 0, sizeof(spectrum_[ch]));
            std::memset(values_[ch], 0, sizeof(values_[ch]));
            nonZero_[ch] = 0;
        }
    } else {
        for (int ch = 0; ch < channels; ++ch) {
            int64_t start = bitPosition_;
            int64_t end = start + side_[gr][ch].part23Length;
            ReadScaleFactors(header, gr, ch);
            ReadSpectrum(header, gr, ch, end);
            // The side information's length decides where the next channel starts, not the amount
            // actually read: this skips padding and undoes an overrun.
            bitPosition_ = end;
            Requantise(header, gr, ch);
        }
        if (channels == 2) Stereo(header, gr);
    }
    for (int ch = 0; ch < channels; ++ch) {
        // A silent granule still runs the filter banks, so the previous frame's overlap decays.
        side_[gr][ch].windowSwitching = silent ? 0 : side_[gr][ch].windowSwitching;
        if (silent) side_[gr][ch].blockType = 0, side_[gr][ch].mixed = 0;
        Hybrid(gr, ch);
    }
    if (channels == 1) {
        Synthesise(0, output, 1);
        return;
    }
    // Each channel's samples in a row of their own, then interleaved eight pairs at a time.
    alignas(16) int16_t planar[2][576];
    Synthesise(0, planar[0], 1);
    Synthesise(1, planar[1], 1);
    for (int i = 0; i < 576; i += 8) {
        __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(planar[0] + i));
        __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(planar[1] + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 2 * i), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 2 * i + 8), _mm_unpackhi_epi16(l, r));
    }
}

// frame points just past the 4-byte header, at the checksum if there is one, and length counts
// from there. output receives 576 samples per granule and channel in each case; without usable
// main data the granules are decoded as silent and kNoMainData is returned.
Mp3Layer3::Result Mp3Layer3::DecodeFrame(const Mp3Layer3Header& header, const uint8_t* frame, int32_t length,
                                         int16_t* output) {
    sampleRateTable_ = RateRow(header.version, header.sampleRateIndex);
    int channels = header.channels();
    int sideBytes = header.sideInfoBytes();
    int crcBytes = header.protectedByCrc ? 2 : 0;
    bool crcFailed = false;
    // A frame too short for its side information adds nothing to the reservoir and plays as
    // silence.
    bool usable = length >= crcBytes + sideBytes;
    if (usable && header.protectedByCrc) {
        // CRC-16 (0x8005) over the header's last two bytes and the side information.
        uint32_t crc = 0xFFFF;
        auto feed = [&crc](uint8_t byte) {
            for (int b = 7; b >= 0; --b) {
                uint32_t bit = ((crc >> 15) ^ (byte >> b)) & 1;
                crc = (crc << 1) & 0xFFFF;
                if (bit) crc ^= 0x8005;
            }
        };
        feed(static_cast<uint8_t>(header.word >> 8));
        feed(static_cast<uint8_t>(header.word));
        for (int i = 0; i < sideBytes; ++i) feed(frame[2 + i]);
        crcFailed = crc != (static_cast<uint32_t>(frame[0]) << 8 | frame[1]);
    }
    bool decodable = usable && ReadSideInfo(header, frame + crcBytes);
    int32_t mainBytes = usable ? length - crcBytes - sideBytes : 0;
    // Keep only what a later frame can refer back to (at most 511 bytes), then append this frame's data.
    if (reservoirLength_ > 511) {
        std::memmove(reservoir_, reservoir_ + reservoirLength_ - 511, 511);
        reservoirLength_ = 511;
    }
    // The back pointer counts from the end of the earlier data, so this length is noted before the
    // append.
    int32_t previous = reservoirLength_;
    if (mainBytes > kReservoirBytes - previous) mainBytes = kReservoirBytes - previous;
    if (mainBytes > 0)
        std::memcpy(reservoir_ + previous, frame + crcBytes + sideBytes, static_cast<size_t>(mainBytes));
    // The data is appended even if this frame turns out not to be decodable, since later frames
    // may refer to it.
    reservoirLength_ = previous + (mainBytes > 0 ? mainBytes : 0);
    // Supplies the zeros that PeekBits64 relies on past the end.
    std::memset(reservoir_ + reservoirLength_, 0, 16);
    // After a reset or a seek the earlier bytes may be absent. With 100 bytes kept, a pointer of
    // 200 cannot be followed, while 40 starts at byte 60, bit 480.
    bool haveMainData = decodable && mainDataBegin_ <= previous;
    if (haveMainData) {
        // Every granule's bits must lie inside the data the frame can reach.
        int64_t bits = 0;
        for (int gr = 0; gr < header.granules(); ++gr) {
            for (int ch = 0; ch < channels; ++ch) bits += side_[gr][ch].part23Length;
        }
        bitPosition_ = static_cast<int64_t>(previous - mainDataBegin_) * 8;
        bitLimit_ = static_cast<int64_t>(reservoirLength_) * 8;
        if (bitPosition_ + bits > bitLimit_) haveMainData = false;
    }
    // Runs for silent frames as well, which keeps overlap and synthesis ring moving in step with
    // the stream.
    for (int gr = 0; gr < header.granules(); ++gr) {
        DecodeGranule(header, gr, !haveMainData, output + gr * 576 * channels);
    }
    // The samples have been written by now. Emptying the reservoir means that the next frame
    // decodes only if its back pointer is 0.
    if (crcFailed) {
        reservoirLength_ = 0;
        return kCrcError;
    }
    return haveMainData ? kDecoded : kNoMainData;
}

}  // namespace tvx
