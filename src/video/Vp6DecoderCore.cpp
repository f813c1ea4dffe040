/*
 * Turns one compressed frame into a picture held in bordered planes. DecodeFrame parses the header
 * and settles the frame size, resets or updates the probability models, then takes each macroblock
 * through modes and vectors, coefficients, DC prediction and reconstruction. Finished pictures
 * alternate between two buffers, and a third holds the golden picture, a copy that later frames
 * can also predict from. Models, header fields and reference pictures persist between frames, so
 * frames must come in stream order, starting with a key frame. SetFrameSize replaces the buffers
 * and raises the generation number, which tells holders of plane pointers to drop them.
 */
#include "video/Vp6DecoderCore.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/CpuFeatures.h"
#include "video/CodecAlloc.h"
#include "video/Vp6Kernels.h"
#include "video/Vp6Tables.h"

namespace tvx {

namespace {

constexpr int kBorder = 48;

// The twelve vector candidates as (row, column) offsets from the current macroblock.
constexpr int kCandidateRows[12] = {-1, 0, -1, -1, -2, 0, -1, -2, -2, -1, -2, -2};
// The offsets point above, or to the left in the same row, so a search reads cells already decoded
// in this frame or margin cells. None exceeds 2, which the grid's margin of 3 covers. Entries 0
// and 1 are directly above and directly left.
constexpr int kCandidateCols[12] = {0, -1, -1, 1, 0, -2, -2, -1, 1, 2, -2, 2};

uint64_t SteadyMicroseconds(void*) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The processor's clock, asked once per process: the automatic post-processing level depends on it.
uint32_t ProcessClockMhz() {
    static const uint32_t mhz = GetCpuClockMhz();
    return mhz;
}

void* AllocateZeroed(size_t size) {
    void* p = CodecAlloc(size);
    if (p) std::memset(p, 0, size);
    return p;
}

}  // namespace

// The result picks the reference picture and also decides which neighbours count in a vector
// search: 0 is none, 1 the previous picture, 2 the golden one.
int Vp6ModeReference(int mode) {
    switch (mode) {
        case Intra: return 0;
        case GoldenNoVector:
        case GoldenDelta:
        case GoldenNearest:
        case GoldenNear: return 2;
        default: return 1;
    }
}

// ---- frame buffers ----

bool Vp6FrameBuffer::Allocate(int width, int height, bool chroma) {
    Free();
    border = kBorder;
    yWidth = width;
    yHeight = height;
    // Rows hold both margins and are rounded up to 16 bytes: a width of 176 gives 176 + 96 = 272,
    // while its chroma gives 88 + 48 = 136, rounded to 144.
    yStride = (width + 2 * kBorder + 15) & ~15;
    uvWidth = width / 2;
    uvHeight = height / 2;
    uvStride = (width / 2 + kBorder + 15) & ~15;
    size_t ySize = static_cast<size_t>(height + 2 * kBorder) * yStride;
    size_t uvSize = static_cast<size_t>(height / 2 + kBorder) * uvStride;
    size_t total = yStride + ySize + (chroma ? 2 * uvSize : 0);
    uint8_t* block = static_cast<uint8_t*>(AllocateZeroed(total + 32));
    if (!block) return false;
    base = block;
    uint8_t* aligned = block + ((32 - (reinterpret_cast<uintptr_t>(block) & 31)) & 31);
    y = aligned + static_cast<size_t>(yStride + 1) * kBorder;
    if (chroma) {
        u = aligned + static_cast<size_t>(uvStride + 1) * (kBorder / 2) + ySize;
        v = u + uvSize;
    }
    return true;
}

void Vp6FrameBuffer::Free() {
    CodecFree(base);
    base = nullptr;
    y = u = v = nullptr;
}

namespace {
// Repeats the edge pixels into the margin, which vectors pointing outside the picture read. The
// sides are filled first, so that copying the widened rows up and down also fills the corners.
void ExtendPlane(uint8_t* plane, int width, int height, int stride, int border) {
    if (!plane || width <= 0 || height <= 0) return;
    for (int r = 0; r < height; ++r) {
        uint8_t* row = plane + static_cast<ptrdiff_t>(r) * stride;
        std::memset(row - border, row[0], border);
        std::memset(row + width, row[width - 1], border);
    }
    uint8_t* first = plane - border;
    uint8_t* last = plane + static_cast<ptrdiff_t>(height - 1) * stride - border;
    for (int r = 1; r <= border; ++r) {
        std::memcpy(first - static_cast<ptrdiff_t>(r) * stride, first, width + 2 * border);
        std::memcpy(last + static_cast<ptrdiff_t>(r) * stride, last, width + 2 * border);
    }
}
}  // namespace

void Vp6FrameBuffer::ExtendBorders(bool chroma) {
    ExtendPlane(y, yWidth, yHeight, yStride, kBorder);
    if (!chroma) return;
    ExtendPlane(u, uvWidth, uvHeight, uvStride, kBorder / 2);
    ExtendPlane(v, uvWidth, uvHeight, uvStride, kBorder / 2);
}

// ---- header reader ----

uint32_t Vp6HeaderReader::ReadBits(int n) {
    // Bits are taken from the top of each byte down, and bits past the end read as 0. From the
    // byte 0xA5, reads of 1 and 6 bits give 1 and 18.
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bitPosition) {
        uint32_t byte = bitPosition >> 3;
        uint32_t bit = byte < length ? (data[byte] >> (7 - (bitPosition & 7))) & 1 : 0;
        v = (v << 1) | bit;
    }
    return v;
}

// ---- life ----

Vp6DecoderCore* Vp6DecoderCore::Create() {
    Vp6InstallKernels();
    void* memory = CodecAlloc(sizeof(Vp6DecoderCore));
    if (!memory) return nullptr;
    Vp6DecoderCore* core = new (memory) Vp6DecoderCore();
    core->coefficientStore_ = static_cast<int16_t*>(AllocateZeroed(6 * 64 * sizeof(int16_t)));
    if (!core->coefficientStore_) {
        Destroy(core);
        return nullptr;
    }
    for (int b = 0; b < 6; ++b) {
        Block& block = core->blocks_[b];
        block.coefficients = core->coefficientStore_ + b * 64;
        // Blocks 0 to 3 are luminance with vectors in quarter pixels (shift 2, mask 3). Blocks 4
        // and 5 are chroma, where vectors count eighths (shift 3, mask 7).
        block.plane = b < 4 ? 0 : b - 3;
        block.shift = b < 4 ? 2 : 3;
        block.mask = b < 4 ? 3 : 7;
    }
    core->clock_ = SteadyMicroseconds;
    core->clockMhz_ = ProcessClockMhz();
    core->kernels_ = &Vp6Kernels();
    if (!core->SetFrameSize(0, 0)) {
        Destroy(core);
        return nullptr;
    }
    return core;
}

void Vp6DecoderCore::Destroy(Vp6DecoderCore* core) {
    if (!core) return;
    core->FreeBuffers();
    CodecFree(core->coefficientStore_);
    core->~Vp6DecoderCore();
    CodecFree(core);
}

void Vp6DecoderCore::FreeBuffers() {
    for (Vp6FrameBuffer& f : frames_) f.Free();
    CodecFree(modes_);
    CodecFree(vectors_);
    CodecFree(aboveY_);
    CodecFree(aboveU_);
    CodecFree(aboveV_);
    CodecFree(activity_);
    modes_ = nullptr;
    vectors_ = nullptr;
    aboveY_ = aboveU_ = aboveV_ = nullptr;
    activity_ = nullptr;
    buffersValid_ = false;
}

bool Vp6DecoderCore::SetFrameSize(int width, int height) {
    FreeBuffers();
    // Raised before anything can fail, because the old planes are already gone. Clearing hasFrame_
    // makes ParseHeader refuse inter frames until a key frame has been decoded into the new
    // buffers.
    ++generation_;
    hasFrame_ = false;
    width_ = width;
    height_ = height;
    blockCols_ = width / 8;
    blockRows_ = height / 8;
    mbCols_ = width / 16;
    mbRows_ = height / 16;
    // The grid has three margin cells on each side. A width of 176 gives 11 + 6 = 17 columns, so
    // the candidate one row up and one column right lies at -17 + 1 = -16.
    gridCols_ = mbCols_ + 6;
    for (int i = 0; i < 12; ++i) candidateOffsets_[i] = kCandidateRows[i] * gridCols_ + kCandidateCols[i];
    if (autoPercent_ != 0 && width > 0)
        level_ = LevelForMeasure(AutomaticMeasure(width, height, autoPercent_, clockMhz_));
    for (Block& b : blocks_) std::memset(b.coefficients, 0, 64 * sizeof(int16_t));
    if (width == 0 || height == 0) {
        buffersValid_ = true;
        return true;
    }
    size_t grid = static_cast<size_t>(gridCols_) * (mbRows_ + 6);
    modes_ = static_cast<uint8_t*>(AllocateZeroed(grid));
    vectors_ = static_cast<int16_t*>(AllocateZeroed(grid * 2 * sizeof(int16_t)));
    aboveY_ = static_cast<ContextEntry*>(CodecAlloc((blockCols_ + 8) * sizeof(ContextEntry)));
    aboveU_ = static_cast<ContextEntry*>(CodecAlloc((mbCols_ + 8) * sizeof(ContextEntry)));
    aboveV_ = static_cast<ContextEntry*>(CodecAlloc((mbCols_ + 8) * sizeof(ContextEntry)));
    activity_ = static_cast<int32_t*>(AllocateZeroed(static_cast<size_t>(blockCols_) * blockRows_ * 3 / 2 * sizeof(int32_t) + 16));
    bool ok = modes_ && vectors_ && aboveY_ && aboveU_ && aboveV_ && activity_;
    for (Vp6FrameBuffer& f : frames_) ok = ok && f.Allocate(width, height, !alpha_);
    if (!ok) {
        FreeBuffers();
        width_ = height_ = 0;
        return false;
    }
    // Intra matches neither reference picture, so margin cells are passed over as vector
    // candidates.
    std::memset(modes_, Intra, grid);
    buffersValid_ = true;
    return true;
}

uint64_t Vp6DecoderCore::Now() { return clock_ ? clock_(clockContext_) : 0; }

// ---- header ----

int Vp6DecoderCore::ParseHeader(const uint8_t* data, uint32_t length, Vp6FrameHeader* h) {
    // The result starts as a copy of the last accepted header, so fields an inter frame leaves
    // out, such as version and profile, carry over, and a refused frame leaves header_ alone. The
    // readers restart on each call, so the same data can be parsed twice.
    if (!data || length < 1) return 7;
    *h = header_;
    headerReader_.Init(data, length);
    h->inter = headerReader_.ReadBits(1) != 0;
    uint32_t start;
    if (!h->inter) {
        if (length < 2) return 7;
        h->quantiser = static_cast<int>(headerReader_.ReadBits(6));
        h->separated = headerReader_.ReadBits(1) != 0;
        h->version = static_cast<int>(headerReader_.ReadBits(5));
        h->profile = static_cast<int>(headerReader_.ReadBits(2));
        bool interlace = headerReader_.ReadBits(1) != 0;
        if (h->version > 8 || interlace) return 7;
        h->hasPartition = h->separated || h->profile == 0;
        // The key frame fields take 1 + 6 + 1 + 5 + 2 + 1 = 16 bits, or 2 bytes; an inter frame
        // stops after the first 8 bits.
        start = 2;
    } else {
        if (!hasFrame_) return 7;
        h->quantiser = static_cast<int>(headerReader_.ReadBits(6));
        h->separated = headerReader_.ReadBits(1) != 0;
        h->hasPartition = h->separated || h->profile == 0;
        start = 1;
    }
    if (h->hasPartition) {
        if (length < start + 2) return 7;
        h->partitionOffset = headerReader_.ReadBits(16);
        start += 2;
        // The second partition must lie inside the frame and after the header bytes.
        if (h->partitionOffset < start || h->partitionOffset > length) return 7;
    }
    bool1_.Init(data + start, length - start);
    auto readFilterFields = [&](bool shiftThreshold) {
        // Filter mode 2 chooses for each block using the two limits read here, 1 is bicubic and 0
        // bilinear. Below version 8 the threshold is scaled by 32, so a coded 3 becomes 96.
        if (bool1_.DecodeBool(128)) {
            h->filterMode = 2;
            h->varianceThreshold = static_cast<int>(bool1_.ReadBits(5)) << (shiftThreshold ? 5 : 0);
            h->maxVectorExponent = static_cast<int>(bool1_.ReadBits(3));
        } else {
            h->filterMode = bool1_.DecodeBool(128) ? 1 : 0;
        }
        h->filterSelection = h->version > 7 ? static_cast<int>(bool1_.ReadBits(4)) : 16;
    };
    if (!h->inter) {
        h->mbRows = static_cast<int>(bool1_.ReadBits(8));
        h->mbCols = static_cast<int>(bool1_.ReadBits(8));
        // These 18 bits go unused but must be consumed, since each later field depends on the
        // decoder's position.
        bool1_.ReadBits(8);
        bool1_.ReadBits(8);
        bool1_.ReadBits(2);
        if (h->mbRows == 0 || h->mbCols == 0) return 7;
        h->goldenRefresh = false;
        h->loopFilter = 0;
        if (h->profile != 0) readFilterFields(h->version < 8);
    } else {
        h->goldenRefresh = bool1_.DecodeBool(128) != 0;
        // The loop-filter and filter fields exist only beyond the simple profile; profile 0 reads
        // neither, since its luminance prediction is always bilinear.
        if (h->profile != 0) {
            h->loopFilter = bool1_.DecodeBool(128) ? 2 : 0;
            if (h->loopFilter) h->loopFilter |= bool1_.DecodeBool(128);
            if (h->version > 7) {
                // With the flag clear, the filter fields keep the values copied from the last
                // header.
                if (bool1_.DecodeBool(128)) readFilterFields(false);
            } else {
                h->filterSelection = 16;
            }
        }
    }
    h->huffman = bool1_.DecodeBool(128) != 0;
    return 0;
}

bool Vp6DecoderCore::CommitHeaderSize(const Vp6FrameHeader& h) {
    // Only a key frame can change the size. The header counts 16-pixel macroblocks and the fields
    // 8-pixel blocks, so 11 columns are compared as 22.
    if (h.inter) return buffersValid_ && width_ > 0;
    if (h.mbRows * 2 != blockRows_ || h.mbCols * 2 != blockCols_ || !buffersValid_)
        return SetFrameSize(h.mbCols * 16, h.mbRows * 16);
    return true;
}

int Vp6DecoderCore::ReadFrameSize(const uint8_t* data, uint32_t length, int* width, int* height) {
    Vp6FrameHeader h;
    // This is more than a query: a key frame of a new size replaces the buffers and drops the last
    // picture. Only DecodeFrame stores the parsed header.
    if (ParseHeader(data, length, &h) != 0) return 5;
    if (!CommitHeaderSize(h)) return 5;
    *width = 8 * blockCols_;
    *height = 8 * blockRows_;
    return 0;
}

void Vp6DecoderCore::UpdateDequantisation() {
    if (quantiser_ == lastQuantiser_) return;
    lastQuantiser_ = quantiser_;
    for (int k = 0; k < 64; ++k) {
        int16_t f = static_cast<int16_t>(4 * (k == 0 ? kVp6DcDequant[quantiser_] : kVp6AcDequant[quantiser_]));
        dequantY_[k] = f;
        dequantUv_[k] = f;
    }
}

// ---- frame ----

int Vp6DecoderCore::DecodeFrame(const uint8_t* data, uint32_t length) {
    uint64_t start = Now();
    Vp6FrameHeader h;
    // A frame refused by ParseHeader leaves the models and pictures as they were. When
    // CommitHeaderSize fails on a key frame, the old buffers are already freed.
    if (ParseHeader(data, length, &h) != 0) return 7;
    if (!CommitHeaderSize(h)) return 7;
    header_ = h;
    quantiser_ = h.quantiser;
    UpdateDequantisation();

    useHuffman_ = false;
    // Without a second partition the coefficients come from bool1_, interleaved with modes and
    // vectors. The Huffman flag has an effect only when there is a partition.
    if (h.hasPartition) {
        const uint8_t* partition = data + h.partitionOffset;
        uint32_t size = length - h.partitionOffset;
        if (h.huffman) {
            huffmanReader_.Init(partition, size);
            useHuffman_ = true;
        } else {
            bool2_.Init(partition, size);
        }
        coefficientDecoder_ = &bool2_;
    } else {
        coefficientDecoder_ = &bool1_;
    }

    if (!h.inter) {
        ResetKeyFrameModels();
    } else {
        // The updates must be read in this order before the first macroblock. prevMode_ starts
        // over in each inter frame, then carries from one macroblock to the next, across row ends
        // too.
        ParseModeModels();
        ParseVectorModels();
        prevMode_ = InterNoVector;
    }
    ParseCoefficientModels(!h.inter);

    for (int i = 0; i < blockCols_ + 8; ++i) aboveY_[i] = ContextEntry();
    for (int i = 0; i < mbCols_ + 8; ++i) aboveU_[i] = aboveV_[i] = ContextEntry();
    static const int16_t kDcStart[3][3] = {{0, 0, 0}, {128, 0, 0}, {128, 0, 0}};
    std::memcpy(previousDc_, kDcStart, sizeof(previousDc_));

    for (int row = 0; row < mbRows_; ++row) {
        for (ContextEntry& e : left_) e = ContextEntry();
        for (int col = 0; col < mbCols_; ++col) DecodeMacroblock(row, col);
    }

    // The swap waits until here because the macroblocks read previous_ while writing new_. The
    // finished picture becomes previous_, the older buffer takes the next frame, and the margin
    // must be filled before that frame predicts from it.
    Vp6FrameBuffer* done = new_;
    new_ = previous_;
    previous_ = done;
    done->ExtendBorders(!alpha_);
    // Golden modes in this frame still read the old golden picture, so it is replaced only now. It
    // is copied into its own buffer, which leaves the other two free to keep swapping.
    if (!h.inter || h.goldenRefresh) {
        const Vp6FrameBuffer* src = done;
        Vp6FrameBuffer* dst = golden_;
        for (int r = 0; r < height_; ++r)
            std::memcpy(dst->y + static_cast<ptrdiff_t>(r) * dst->yStride, src->y + static_cast<ptrdiff_t>(r) * src->yStride,
                        width_);
        if (!alpha_ && src->u && dst->u) {
            for (int r = 0; r < height_ / 2; ++r) {
                std::memcpy(dst->u + static_cast<ptrdiff_t>(r) * dst->uvStride,
                            src->u + static_cast<ptrdiff_t>(r) * src->uvStride, width_ / 2);
                std::memcpy(dst->v + static_cast<ptrdiff_t>(r) * dst->uvStride,
                            src->v + static_cast<ptrdiff_t>(r) * src->uvStride, width_ / 2);
            }
        }
        golden_->ExtendBorders(!alpha_);
    }
    hasFrame_ = true;
    kernels_->resetProcessorState();

    // One part new to three parts old, rounded by the 2: an average of 40 and a quantiser of 20
    // give (20 + 2 + 120) / 4 = 35.
    averageQuantiser_ = h.inter ? (h.quantiser + 2 + 3 * averageQuantiser_) / 4 : h.quantiser;
    uint32_t time = static_cast<uint32_t>(Now() - start);
    decodeTime_ = time;
    // An average of 0 means nothing was measured yet. Otherwise 4000 followed by 8000 gives (28000
    // + 8000) / 8 = 4500.
    averageDecodeTime_ = averageDecodeTime_ == 0 ? time : (7 * averageDecodeTime_ + time) / 8;
    return 0;
}

void Vp6DecoderCore::ResetKeyFrameModels() {
    // Puts the models back to their defaults so that a key frame depends on nothing earlier. The
    // mode probabilities are not rebuilt here: a key frame codes no modes, and ParseModeModels
    // computes them for the next inter frame.
    std::memcpy(modeStats_, kVp6ModeStatsDefault, sizeof(modeStats_));
    for (int c = 0; c < 2; ++c) std::memcpy(vectorModel_[c], &kVp6VectorDefaults[c], 17);
    std::memcpy(reorder_, kVp6DefaultReorder, 64);
    BuildScanOrder();
    std::memset(modes_, Intra, static_cast<size_t>(gridCols_) * (mbRows_ + 6));
}

// ---- modes and vectors ----

void Vp6DecoderCore::ParseModeModels() {
    for (int c = 0; c < 3; ++c) {
        // A preset may first replace all 20 statistics of a context; corrections are then added to
        // the preset or to the carried-over values. The order of the tests and their probabilities
        // are part of the stream format.
        if (bool1_.DecodeBool(174)) {
            int preset = static_cast<int>(bool1_.ReadBits(4));
            std::memcpy(modeStats_[c], kVp6ModeStatsPresets[c * 16 + preset], 20);
        }
        if (bool1_.DecodeBool(254)) {
            for (int m = 0; m < 10; ++m)
                for (int k = 0; k < 2; ++k) {
                    int delta = 0;
                    if (bool1_.DecodeBool(205)) {
                        bool negative = bool1_.DecodeBool128() != 0;
                        if (!bool1_.DecodeBool(171)) {
                            delta = bool1_.DecodeBool(83) ? 4 : 8;
                        } else if (bool1_.DecodeBool(199)) {
                            // Seven bits times 4 reach 508, so the sum below has to be clamped to
                            // fit a byte.
                            delta = 4 * static_cast<int>(bool1_.ReadBits(7));
                        } else if (bool1_.DecodeBool(140)) {
                            delta = 12;
                        } else if (bool1_.DecodeBool(125)) {
                            delta = 16;
                        } else if (bool1_.DecodeBool(104)) {
                            delta = 20;
                        } else {
                            delta = 24;
                        }
                        if (negative) delta = -delta;
                    }
                    int v = modeStats_[c][m][k] + delta;
                    modeStats_[c][m][k] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
                }
        }
    }
    ComputeModeProbabilities();
}

void Vp6DecoderCore::ComputeModeProbabilities() {
    static const uint16_t kSets[9][2] = {
        // (X, Y) as bit masks of modes: probability of X against Y.
        {0x1d, 0x3ff}, {0x05, 0x1d}, {0x82, 0x3e2}, {0x01, 0x05}, {0x08, 0x18},
        {0x02, 0x82}, {0x60, 0x360}, {0x20, 0x60}, {0x100, 0x300},
    };
    for (int c = 0; c < 3; ++c)
        for (int t = 0; t < 10; ++t) {
            uint32_t a = modeStats_[c][t][0], b = modeStats_[c][t][1];
            // This is the chance of a 0 bit, meaning the mode changes, so a high repeat count
            // lowers it: a = 30 and b = 10 give 255 - 7650 / 41 = 69. The added 1 prevents a
            // division by zero.
            sameProb_[c][t] = static_cast<uint8_t>(255 - (255 * a) / (1 + a + b));
            uint32_t w[10];
            // The repeated mode weighs nothing, since the same-mode flag has already ruled it out.
            for (int m = 0; m < 10; ++m) w[m] = m == t ? 0 : 100u * modeStats_[c][m][1];
            for (int n = 0; n < 9; ++n) {
                uint32_t sx = 0, sy = 0;
                for (int m = 0; m < 10; ++m) {
                    if (kSets[n][0] & (1 << m)) sx += w[m];
                    if (kSets[n][1] & (1 << m)) sy += w[m];
                }
                // In each pair X is a subset of Y, so the quotient is at most 254 and the result
                // stays within 1 to 255.
                treeProb_[c][t][n] = static_cast<uint8_t>(1 + (255 * sx) / (1 + sy));
            }
        }
}

void Vp6DecoderCore::ParseVectorModels() {
    // The stream sends each group of slots for both components before the next group, so the three
    // loops cannot be merged. As ReadVectorDelta uses them, slot 0 chooses the long form, 1 is the
    // sign, 2 to 8 the short tree and 9 to 16 the long form's bits.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 2; ++k) {
            const uint8_t* update = &kVp6VectorUpdateProbs[c].dct;
            if (bool1_.DecodeBool(update[k])) vectorModel_[c][k] = static_cast<uint8_t>(bool1_.ReadProbability7());
        }
    for (int c = 0; c < 2; ++c)
        for (int k = 2; k < 9; ++k) {
            const uint8_t* update = &kVp6VectorUpdateProbs[c].dct;
            if (bool1_.DecodeBool(update[k])) vectorModel_[c][k] = static_cast<uint8_t>(bool1_.ReadProbability7());
        }
    for (int c = 0; c < 2; ++c)
        for (int k = 9; k < 17; ++k) {
            const uint8_t* update = &kVp6VectorUpdateProbs[c].dct;
            if (bool1_.DecodeBool(update[k])) vectorModel_[c][k] = static_cast<uint8_t>(bool1_.ReadProbability7());
        }
}

void Vp6DecoderCore::FindVectorCandidates(int mbIndex, int reference) {
    Candidates& out = cand_[reference];
    out = Candidates();
    uint32_t nearest = 0;
    int i = 0;
    for (; i < 12; ++i) {
        int n = mbIndex + candidateOffsets_[i];
        if (Vp6ModeReference(modes_[n]) != reference) continue;
        // Packing x and y into one word lets one comparison test both. Zero vectors are skipped,
        // so a candidate that is found is non-zero.
        uint32_t word = static_cast<uint16_t>(vectors_[n * 2]) | static_cast<uint32_t>(static_cast<uint16_t>(vectors_[n * 2 + 1])) << 16;
        if (word == 0) continue;
        nearest = word;
        out.nearestX = vectors_[n * 2];
        out.nearestY = vectors_[n * 2 + 1];
        out.nearestIndex = i;
        break;
    }
    // Continues after the nearest hit, looking for a vector that differs from it. With no hit i is
    // already 12 and the loop does not run.
    for (++i; i < 12; ++i) {
        int n = mbIndex + candidateOffsets_[i];
        if (Vp6ModeReference(modes_[n]) != reference) continue;
        uint32_t word = static_cast<uint16_t>(vectors_[n * 2]) | static_cast<uint32_t>(static_cast<uint16_t>(vectors_[n * 2 + 1])) << 16;
        if (word == 0 || word == nearest) continue;
        out.nearX = vectors_[n * 2];
        out.nearY = vectors_[n * 2 + 1];
        out.hasNear = true;
        break;
    }
    // The mode context is 1 with no candidate, 2 with a nearest one only and 0 with both. A golden
    // search leaves it alone, as the mode has been read by then.
    if (reference == 1) context_ = out.nearestIndex == 12 ? 1 : out.hasNear ? 0 : 2;
}

int16_t Vp6DecoderCore::ReadVectorDelta(int component) {
    BoolDecoder& d = bool1_;
    const uint8_t* m = vectorModel_[component];
    int magnitude;
    if (!d.DecodeBool(m[0])) {
        const uint8_t* q = m + 2;
        if (!d.DecodeBool(q[0]))
            magnitude = !d.DecodeBool(q[1]) ? d.DecodeBool(q[2]) : 2 + d.DecodeBool(q[3]);
        else
            magnitude = !d.DecodeBool(q[4]) ? 4 + d.DecodeBool(q[5]) : 6 + d.DecodeBool(q[6]);
    } else {
        const uint8_t* l = m + 9;
        static const int kOrder[7] = {0, 1, 2, 7, 6, 5, 4};
        magnitude = 0;
        for (int b : kOrder) magnitude |= d.DecodeBool(l[b]) << b;
        // Values below 8 belong to the short form. When bits 4 to 7 are all clear, bit 3 is
        // therefore implied and must not be read: low bits of 5 give 5 | 8 = 13.
        if ((magnitude & 0xf0) == 0)
            magnitude |= 8;
        else
            magnitude |= d.DecodeBool(l[3]) << 3;
    }
    // A zero has no sign bit; reading one would put the decoder out of step.
    if (magnitude != 0 && d.DecodeBool(m[1])) magnitude = -magnitude;
    return static_cast<int16_t>(magnitude);
}

void Vp6DecoderCore::DecodeModeAndVectors(int row, int column) {
    int index = (row + 3) * gridCols_ + column + 3;
    FindVectorCandidates(index, 1);
    int c = context_;
    int t = prevMode_;
    BoolDecoder& d = bool1_;
    int mode;
    if (d.DecodeBool(sameProb_[c][t])) {
        mode = t;
    } else {
        // The walk must match kSets in ComputeModeProbabilities: p[n] weighs the modes below
        // branch n, so p[0], with mask 0x1d, leads to modes 0, 2, 3 and 4.
        const uint8_t* p = treeProb_[c][t];
        if (!d.DecodeBool(p[0])) {
            if (!d.DecodeBool(p[1]))
                mode = 2 * d.DecodeBool(p[3]);
            else
                mode = 3 + d.DecodeBool(p[4]);
        } else {
            if (!d.DecodeBool(p[2]))
                mode = d.DecodeBool(p[5]) ? 7 : 1;
            else if (!d.DecodeBool(p[6]))
                mode = 5 + d.DecodeBool(p[7]);
            else
                mode = 8 + d.DecodeBool(p[8]);
        }
    }
    prevMode_ = mode;
    modes_[index] = static_cast<uint8_t>(mode);
    mbMode_ = mode;

    const Candidates& prev = cand_[1];
    // Only a candidate directly above or directly left serves as the base of a delta; with a
    // farther one, or none, the delta counts from zero. The nearest and near modes accept
    // candidates at any of the twelve places.
    int16_t predX = prev.nearestIndex <= 1 ? prev.nearestX : 0;
    int16_t predY = prev.nearestIndex <= 1 ? prev.nearestY : 0;
    int16_t vx = 0, vy = 0;
    switch (mode) {
        case InterDelta:
            vx = static_cast<int16_t>(predX + ReadVectorDelta(0));
            vy = static_cast<int16_t>(predY + ReadVectorDelta(1));
            break;
        case InterNearest: vx = prev.nearestX, vy = prev.nearestY; break;
        case InterNear: vx = prev.nearX, vy = prev.nearY; break;
        case GoldenDelta: {
            FindVectorCandidates(index, 2);
            const Candidates& g = cand_[2];
            int16_t gx = g.nearestIndex <= 1 ? g.nearestX : 0;
            int16_t gy = g.nearestIndex <= 1 ? g.nearestY : 0;
            vx = static_cast<int16_t>(gx + ReadVectorDelta(0));
            vy = static_cast<int16_t>(gy + ReadVectorDelta(1));
            break;
        }
        case GoldenNearest:
            FindVectorCandidates(index, 2);
            vx = cand_[2].nearestX, vy = cand_[2].nearestY;
            break;
        case GoldenNear:
            FindVectorCandidates(index, 2);
            vx = cand_[2].nearX, vy = cand_[2].nearY;
            break;
        default: break;
    }
    if (mode == InterFourVectors) {
        // The four sub-modes come first, then the vectors they call for, in block order.
        int sub[4];
        for (int b = 0; b < 4; ++b) sub[b] = static_cast<int>(d.ReadBits(2));
        int sumX = 0, sumY = 0;
        for (int b = 0; b < 4; ++b) {
            int16_t bx = 0, by = 0;
            switch (sub[b]) {
                case 1:
                    bx = static_cast<int16_t>(predX + ReadVectorDelta(0));
                    by = static_cast<int16_t>(predY + ReadVectorDelta(1));
                    break;
                case 2: bx = prev.nearestX, by = prev.nearestY; break;
                case 3: bx = prev.nearX, by = prev.nearY; break;
                default: break;
            }
            blocks_[b].vx = bx;
            blocks_[b].vy = by;
            blocks_[b].mode = mode;
            sumX += bx;
            sumY += by;
        }
        // Averages the four vectors, rounding halves away from zero: a sum of 10 gives 12 >> 2 =
        // 3, and -10 gives -9 >> 2 = -3.
        auto chroma = [](int s) { return static_cast<int16_t>(s >= 0 ? (s + 2) >> 2 : (s + 1) >> 2); };
        for (int b = 4; b < 6; ++b) {
            blocks_[b].vx = chroma(sumX);
            blocks_[b].vy = chroma(sumY);
            blocks_[b].mode = mode;
        }
        // Later macroblocks see one vector for this one, that of its last luminance block.
        vx = blocks_[3].vx;
        vy = blocks_[3].vy;
    } else {
        for (Block& b : blocks_) {
            b.vx = vx;
            b.vy = vy;
            b.mode = mode;
        }
    }
    // Stored for modes without a vector too, as otherwise a vector from an earlier frame would
    // remain as a candidate.
    vectors_[index * 2] = vx;
    vectors_[index * 2 + 1] = vy;
}

// ---- macroblocks ----

void Vp6DecoderCore::DecodeMacroblock(int row, int column) {
    if (header_.inter) {
        DecodeModeAndVectors(row, column);
    } else {
        mbMode_ = Intra;
        for (Block& b : blocks_) {
            b.mode = Intra;
            b.vx = b.vy = 0;
        }
    }
    // Context wiring of this macroblock's blocks.
    ContextEntry* above[6] = {&aboveY_[2 * column + 6], &aboveY_[2 * column + 7], &aboveY_[2 * column + 6],
                              &aboveY_[2 * column + 7], &aboveU_[column + 3], &aboveV_[column + 3]};
    // Blocks 0 and 1 share a left entry just as 0 and 2 share an above entry, so what one block
    // leaves there is what the next one meets. The block order therefore matters.
    ContextEntry* left[6] = {&left_[0], &left_[0], &left_[1], &left_[1], &left_[2], &left_[3]};
    for (int b = 0; b < 6; ++b) {
        aboveEntry_[b] = above[b];
        leftEntry_[b] = left[b];
    }
    currentRow_ = row;
    currentColumn_ = column;
    if (useHuffman_)
        DecodeBlockTokensHuffman();
    else
        DecodeBlockTokens();
    PredictDc();
    ReconstructMacroblock(row, column);
}

void Vp6DecoderCore::ReconstructMacroblock(int row, int column) {
    const Vp6KernelSlots& k = *kernels_;
    int reference = Vp6ModeReference(mbMode_);
    const Vp6FrameBuffer* ref = reference == 2 ? golden_ : previous_;
    int count = alpha_ ? 4 : 6;
    for (int b = 0; b < 6; ++b) {
        Block& block = blocks_[b];
        int16_t* coefficients = block.coefficients;
        // An alpha picture has no chroma planes to write, but its chroma coefficients are still
        // cleared for the next macroblock.
        if (b >= count) {
            std::memset(coefficients, 0, 64 * sizeof(int16_t));
            continue;
        }
        const int16_t* dequant = b < 4 ? dequantY_ : dequantUv_;
        int s = block.selector;
        k.transform[s](coefficients, dequant, residual_);
        // The store must be zero again before the next macroblock's coefficients arrive. Each
        // branch has to cover the cells that can be filled under its selector; for 2 to 10 these
        // are 0 to 11, 16 to 19, 24 to 27 and 32.
        if (s <= 1) {
            coefficients[0] = 0;
        } else if (s <= 10) {
            std::memset(coefficients, 0, 12 * sizeof(int16_t));
            std::memset(coefficients + 16, 0, 4 * sizeof(int16_t));
            std::memset(coefficients + 24, 0, 4 * sizeof(int16_t));
            coefficients[32] = 0;
        } else {
            std::memset(coefficients, 0, 64 * sizeof(int16_t));
        }
        int stride;
        uint8_t* destination;
        const uint8_t* reference_pixels;
        if (b < 4) {
            stride = new_->yStride;
            ptrdiff_t offset = static_cast<ptrdiff_t>(row * 16 + (b >> 1) * 8) * stride + column * 16 + (b & 1) * 8;
            destination = new_->y + offset;
            reference_pixels = ref->y + offset;
        } else {
            stride = new_->uvStride;
            ptrdiff_t offset = static_cast<ptrdiff_t>(row * 8) * stride + column * 8;
            destination = (b == 4 ? new_->u : new_->v) + offset;
            reference_pixels = (b == 4 ? ref->u : ref->v) + offset;
        }
        switch (mbMode_) {
            case Intra: k.reconstructIntra(destination, residual_, stride); break;
            case InterNoVector:
            case GoldenNoVector: k.reconstructCopy(destination, reference_pixels, residual_, stride); break;
            default:
                PredictBlock(prediction_, b);
                k.reconstructPredicted(prediction_, residual_, destination, stride);
                break;
        }
    }
    (void)row;
}

void Vp6DecoderCore::PredictBlock(int16_t* prediction, int b) {
    const Vp6KernelSlots& k = *kernels_;
    Block& block = blocks_[b];
    const Vp6FrameBuffer* ref = Vp6ModeReference(mbMode_) == 2 ? golden_ : previous_;
    int row = currentRow_, column = currentColumn_;
    int stride, planeWidth, planeHeight, border, bx, by;
    const uint8_t* plane;
    if (b < 4) {
        stride = ref->yStride;
        planeWidth = width_;
        planeHeight = height_;
        border = kBorder;
        bx = column * 16 + (b & 1) * 8;
        by = row * 16 + (b >> 1) * 8;
        plane = ref->y;
    } else {
        stride = ref->uvStride;
        planeWidth = width_ / 2;
        planeHeight = height_ / 2;
        border = kBorder / 2;
        bx = column * 8;
        by = row * 8;
        plane = b == 4 ? ref->u : ref->v;
    }
    int vx = block.vx, vy = block.vy, s = block.shift, m = block.mask;
    // Splits the vector into whole pixels, rounded towards zero, and a fraction from its low bits:
    // a luminance vx of -5 gives ix = -1 and fx = 3.
    int ix = vx >= 0 ? vx >> s : -((-vx) >> s);
    int iy = vy >= 0 ? vy >> s : -((-vy) >> s);
    int fx = vx & m, fy = vy & m;
    // Reads reach two pixels before and nine after the source position; keep them in the border.
    int sx = bx + ix, sy = by + iy;
    // With a luminance width of 176, sx stays within -46 to 214, so the reads span columns -48 to
    // 223, exactly the picture and its margin.
    int lowX = -border + 2, highX = planeWidth + border - 10;
    int lowY = -border + 2, highY = planeHeight + border - 10;
    if (sx < lowX) sx = lowX;
    if (sx > highX) sx = highX;
    if (sy < lowY) sy = lowY;
    if (sy > highY) sy = highY;
    // Recomputed after clamping, because the loop filter locates block edges from the position
    // really read.
    ix = sx - bx;
    iy = sy - by;
    const uint8_t* source = plane + static_cast<ptrdiff_t>(sy) * stride + sx;
    if (header_.profile != 0 && header_.loopFilter) {
        // Reference pictures are stored without loop filtering, so edges inside the source area
        // are smoothed in a scratch copy. dx is the distance to the next 8-pixel boundary: ix = 3
        // gives 5, and ix = 8 gives 0, no edge to filter.
        k.copyBlock12(source - 2 * stride - 2, loopScratch_, stride, 16);
        int dx = (-ix) & 7, dy = (-iy) & 7;
        if (dx) k.loopFilterVerticalEdge(quantiser_, loopScratch_ + 2 + dx, 16);
        if (dy) k.loopFilterHorizontalEdge(quantiser_, loopScratch_ + (2 + dy) * 16, 16);
        source = loopScratch_ + 2 * 16 + 2;
        stride = 16;
    }
    if (fx == 0 && fy == 0) {
        k.copyBlockToPrediction(source, prediction, stride);
        return;
    }
    // The neighbour one step further along the vector, diagonal when both fractions are set. For
    // vx = -5 source lies at -1 and second at -2, on either side of the exact position -1.25.
    const uint8_t* second = source + (fx ? (vx > 0 ? 1 : -1) : 0) + (fy ? (vy > 0 ? stride : -stride) : 0);
    bool bicubic = false;
    if (b < 4 && header_.profile != 0) {
        if (header_.filterMode == 1) {
            bicubic = true;
        } else if (header_.filterMode == 2) {
            int n = header_.maxVectorExponent;
            // Longer vectors take the bilinear filter: an exponent of 3 sets the limit at 16
            // quarter pixels, or 4 pixels. An exponent of 0 sets no limit.
            int limit = 1 << (n + 1);
            if (n != 0 && (std::abs(vx) > limit || std::abs(vy) > limit)) {
                bicubic = false;
            } else if (header_.varianceThreshold != 0) {
                uint32_t sum = 0, squares = 0;
                for (int y = 0; y < 8; y += 2)
                    for (int x = 0; x < 8; x += 2) {
                        uint32_t p = source[y * stride + x];
                        sum += p;
                        squares += p * p;
                    }
                // The variance of 16 samples, taken at every second pixel both ways: eight of 100
                // and eight of 110 give (2828800 - 2822400) >> 8 = 25. Blocks flatter than the
                // threshold stay bilinear.
                uint32_t variance = (16 * squares - sum * sum) >> 8;
                bicubic = variance >= static_cast<uint32_t>(header_.varianceThreshold);
            } else {
                bicubic = true;
            }
        }
    }
    // Brings both kinds of fraction to eighths: a luminance 3 becomes 6, while chroma is in
    // eighths already.
    int scale = b < 4 ? 2 : 1;
    k.filterPrediction(source, second, prediction, stride, fx * scale, fy * scale, bicubic, header_.filterSelection,
                       filterScratch_);
}

}  // namespace tvx
