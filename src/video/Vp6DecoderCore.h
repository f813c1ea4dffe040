// The VP6-style decoder core: one compressed frame in, three 8-bit planes out.
//
// Contract:
// - DecodeFrame decodes one frame completely on the calling thread. A refused frame (bad header,
//   an inter frame before any key frame, a partition offset outside the frame) leaves every
//   reference picture and model untouched. A frame that is merely cut short decodes with zeros in
//   place of the missing bytes; nothing is ever read outside the frame.
// - The decoded frame becomes the previous frame for the next one; key frames and golden-refresh
//   inter frames also replace the golden frame. Post-processing writes a separate picture and
//   never touches the references, so the decoded sequence does not depend on the level.
// - Motion vectors are not limited by the format; the source of every prediction is clamped into
//   the bordered reference picture before it is read.
// - Each core has its own scratch memory; two cores may decode at the same time.
#pragma once
#include <cstdint>

#include "video/BoolDecoder.h"
#include "video/Vp6Kernels.h"

namespace tvx {

enum Vp6Mode : uint8_t {
    InterNoVector = 0,
    Intra = 1,
    InterDelta = 2,
    InterNearest = 3,
    InterNear = 4,
    GoldenNoVector = 5,
    GoldenDelta = 6,
    InterFourVectors = 7,
    GoldenNearest = 8,
    GoldenNear = 9,
};

// Reference picture of a mode: 0 none (intra), 1 previous, 2 golden.
int Vp6ModeReference(int mode);

// One picture with borders of 48 luminance (24 chrominance) pixels on every side.
struct Vp6FrameBuffer {
    int yWidth = 0, yHeight = 0, yStride = 0;
    int uvWidth = 0, uvHeight = 0, uvStride = 0;
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    uint8_t* base = nullptr;
    int border = 48;

    bool Allocate(int width, int height, bool chroma);
    void Free();
    // Repeats the edge pixels into the borders (chroma too when asked and present).
    void ExtendBorders(bool chroma);
};

struct Vp6OutputPlanes {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    uint8_t* a = nullptr;
};

// Most-significant-first reader of the frame's first bytes.
struct Vp6HeaderReader {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t bitPosition = 0;

    void Init(const uint8_t* bytes, uint32_t size) {
        data = bytes;
        length = size;
        bitPosition = 0;
    }
    uint32_t ReadBits(int n);
};

struct Vp6FrameHeader {
    bool inter = false;
    int quantiser = 0;
    bool separated = false;
    int version = 0;
    int profile = 0;
    uint32_t partitionOffset = 0;
    bool hasPartition = false;
    int mbRows = 0, mbCols = 0;
    int filterMode = 0;
    int varianceThreshold = 0;
    int maxVectorExponent = 0;
    int filterSelection = 16;
    bool goldenRefresh = false;
    int loopFilter = 0;
    bool huffman = false;
};

// Microseconds of a monotonic clock; tests inject their own.
using Vp6Clock = uint64_t (*)(void* context);

class Vp6DecoderCore {
public:
    // Null when memory ran out.
    static Vp6DecoderCore* Create();
    static void Destroy(Vp6DecoderCore* core);

    // 0 when decoded; 7 when the frame is refused.
    int DecodeFrame(const uint8_t* data, uint32_t length);
    // Reads a frame's header as a decode does (a key frame of a new size reallocates); 0 or 5.
    int ReadFrameSize(const uint8_t* data, uint32_t length, int* width, int* height);
    bool SetFrameSize(int width, int height);
    // The picture to show: the decoded frame, or its post-processed copy.
    const Vp6FrameBuffer* GetOutputFrame();
    const Vp6FrameBuffer* DecodedFrame() const { return hasFrame_ ? previous_ : nullptr; }
    const Vp6FrameBuffer* GoldenFrame() const { return hasFrame_ ? golden_ : nullptr; }

    // Post-processing.
    void SetPostProcessingLevel(bool automatic, int value);
    int ChooseLevel();
    void PostProcess(bool inter, int level, int averageQuantiser);
    int Level() const { return level_; }
    int AutomaticPercent() const { return autoPercent_; }
    void SetClock(Vp6Clock clock, void* context) {
        clock_ = clock;
        clockContext_ = context;
    }
    void SetClockMhz(uint32_t mhz) { clockMhz_ = mhz; }
    // The automatic level's state, visible to tests.
    uint32_t& DecodeTime() { return decodeTime_; }
    uint32_t& AverageDecodeTime() { return averageDecodeTime_; }
    uint32_t& LevelCost(int level) { return levelCost_[level]; }
    int AverageQuantiser() const { return averageQuantiser_; }
    void SetAlpha(bool alpha) { alpha_ = alpha; }
    // The kernels this core calls (the process-wide slots unless a test asks for one form).
    void SetKernels(const Vp6KernelSlots* kernels) { kernels_ = kernels; }
    bool IsAlpha() const { return alpha_; }
    int Width() const { return width_; }
    // Changes whenever the pictures are reallocated (a new size), so that holders of plane pointers
    // know to drop them.
    uint32_t Generation() const { return generation_; }
    int Height() const { return height_; }
    const Vp6FrameHeader& Header() const { return header_; }
    // Model state, for tests of the updates.
    int ModeStatistic(int context, int mode, int k) const { return modeStats_[context][mode][k]; }
    int DcProbability(int plane, int node) const { return dccv_[plane][node]; }
    int AcProbability(int plane, int codeType, int band, int node) const { return ract_[plane][codeType][band][node]; }

    // The frame's steps, named after what they read or build.
    void ParseModeModels();
    void ParseVectorModels();
    void FindVectorCandidates(int mbIndex, int reference);
    void DecodeModeAndVectors(int row, int column);
    int16_t ReadVectorDelta(int component);
    void ParseCoefficientModels(bool keyFrame);
    void BuildScanOrder();
    void DecodeBlockTokens();
    void DecodeBlockTokensHuffman();
    void PredictDc();
    void PredictBlock(int16_t* prediction, int block);

    // The measured automatic level for a picture size, for tests: measure x 10 rounded.
    static double AutomaticMeasure(int width, int height, int percent, uint32_t clockMhz);
    static int LevelForMeasure(double measure);

private:
    Vp6DecoderCore() = default;
    int ParseHeader(const uint8_t* data, uint32_t length, Vp6FrameHeader* header);
    bool CommitHeaderSize(const Vp6FrameHeader& header);
    void FreeBuffers();
    void ResetKeyFrameModels();
    void ComputeModeProbabilities();
    void BuildHuffmanTrees();
    void DecodeMacroblock(int row, int column);
    void ReconstructMacroblock(int row, int column);
    int ReadZeroBlockCount();
    int DecodeHuffmanSymbol(const uint16_t* tree);
    uint64_t Now();
    void UpdateDequantisation();

    // Per-block record.
    struct Block {
        int16_t* coefficients = nullptr;  // 64, zigzag order
        int plane = 0;                    // 0 Y, 1 U, 2 V
        int shift = 2, mask = 3;
        int selector = 0;
        int mode = Intra;
        int16_t vx = 0, vy = 0;
        int dcFlag = 0;  // not used after tokens; kept for clarity of the wiring
    };
    struct ContextEntry {
        uint8_t nonzero = 0;
        int16_t reference = 4;
        int16_t dc = 0;
    };
    struct Candidates {
        int16_t nearestX = 0, nearestY = 0, nearX = 0, nearY = 0;
        int nearestIndex = 12;
        bool hasNear = false;
    };

    // Bitstream.
    Vp6HeaderReader headerReader_;
    BoolDecoder bool1_;
    BoolDecoder bool2_;
    BoolDecoder* coefficientDecoder_ = nullptr;
    Vp6HuffmanBitReader huffmanReader_;
    bool useHuffman_ = false;
    Vp6FrameHeader header_;
    bool hasFrame_ = false;

    // Sizes.
    int width_ = 0, height_ = 0;
    int blockCols_ = 0, blockRows_ = 0;
    int mbCols_ = 0, mbRows_ = 0;  // without borders
    int gridCols_ = 0;             // mbCols + 6
    int candidateOffsets_[12] = {};

    // Models.
    uint8_t modeStats_[3][10][2] = {};
    uint8_t sameProb_[3][10] = {};
    uint8_t treeProb_[3][10][9] = {};
    uint8_t vectorModel_[2][17] = {};
    uint8_t dccv_[2][11] = {};
    uint8_t ract_[2][3][6][11] = {};
    uint8_t dcct_[2][3][5] = {};
    uint8_t runv_[2][14] = {};
    uint8_t reorder_[64] = {};
    uint8_t scan_[64] = {};
    uint8_t selector_[64] = {};
    // Huffman trees: each node two children; a child >= 0x8000 is the symbol child - 0x8000.
    uint16_t dcTree_[2][24] = {};
    uint16_t acTree_[2][3][6][24] = {};  // [plane][code type][band]
    uint16_t runTree_[2][18] = {};
    int zeroDc_[2] = {};
    int zeroAc_[2] = {};

    // Macroblock state.
    Block blocks_[6];
    int mbMode_ = Intra;
    int prevMode_ = 0;
    Candidates cand_[3];  // by reference 1 previous, 2 golden
    int currentRow_ = 0, currentColumn_ = 0;
    ContextEntry* aboveEntry_[6] = {};
    ContextEntry* leftEntry_[6] = {};
    int context_ = 0;
    uint8_t* modes_ = nullptr;    // bordered grid
    int16_t* vectors_ = nullptr;  // bordered grid, pairs
    ContextEntry* aboveY_ = nullptr;
    ContextEntry* aboveU_ = nullptr;
    ContextEntry* aboveV_ = nullptr;
    ContextEntry left_[4];
    int16_t previousDc_[3][3] = {};

    // Work memory.
    int16_t* coefficientStore_ = nullptr;  // 6 x 64
    int16_t residual_[64] = {};
    int16_t prediction_[64] = {};
    uint8_t loopScratch_[16 * 16] = {};
    int32_t filterScratch_[11 * 8] = {};

    // Pictures.
    Vp6FrameBuffer frames_[4];
    Vp6FrameBuffer* new_ = &frames_[0];
    Vp6FrameBuffer* previous_ = &frames_[1];
    Vp6FrameBuffer* golden_ = &frames_[2];
    Vp6FrameBuffer* post_ = &frames_[3];
    bool buffersValid_ = false;

    // Quantiser.
    int quantiser_ = 0;
    int lastQuantiser_ = -1;
    int16_t dequantY_[64] = {};
    int16_t dequantUv_[64] = {};

    // Post-processing.
    int level_ = 0;
    int autoPercent_ = 70;
    uint32_t clockMhz_ = 500;
    uint32_t decodeTime_ = 0;
    uint32_t averageDecodeTime_ = 0;
    uint32_t levelCost_[5] = {};
    int averageQuantiser_ = 0;
    int32_t* activity_ = nullptr;
    Vp6Clock clock_ = nullptr;
    void* clockContext_ = nullptr;
    bool alpha_ = false;
    const Vp6KernelSlots* kernels_ = nullptr;
    uint32_t generation_ = 0;
};

}  // namespace tvx
