// A test-side writer of VP6-style streams, with a model of the pictures its frames must decode to.
//
// The writer encodes what a test describes (frame header fields, model updates, each macroblock's
// mode, vector deltas and coded coefficients) and keeps its own copy of every model the decoder
// keeps, so that modes, vectors and tokens are coded against the same probabilities. The picture
// model is written separately from the decoder: reference pixels are fetched with coordinates
// clamped into the picture (which is what border extension amounts to), the sub-pixel filters are
// evaluated pixel by pixel from their formulas, DC prediction works on a grid of block positions.
// Only the inverse transforms are shared with the library (they have tests of their own).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace tvx::testing {

// The inverse of BoolDecoder, for both kinds of decision.
class BoolEncoder {
public:
    void EncodeBool(int bit, int probability);
    void EncodeBool128(int bit);
    void WriteBits(uint32_t value, int n);
    // A probability sent as seven bits: p must be 1 or even, 2..254.
    void WriteProbability7(int probability);
    std::vector<uint8_t> Finish();
    uint32_t Range() const { return range_; }

private:
    void AddToLow(uint32_t v);
    void Shift();
    std::vector<uint8_t> bytes_;
    uint64_t low_ = 0;
    int lowBits_ = 8;
    uint32_t range_ = 255;
};

class HuffmanBitWriter {
public:
    void WriteBits(uint32_t value, int n);
    std::vector<uint8_t> Finish();

private:
    std::vector<uint8_t> bytes_;
    uint32_t current_ = 0;
    int used_ = 0;
};

// One plane set of a picture (no borders).
struct Vp6Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
    void Resize(int w, int h);
    uint8_t At(int plane, int x, int yy) const;  // coordinates clamped into the plane
    uint8_t& Ref(int plane, int x, int yy);
    int PlaneWidth(int plane) const { return plane == 0 ? width : width / 2; }
    int PlaneHeight(int plane) const { return plane == 0 ? height : height / 2; }
};

struct Vp6WriterMacroblock {
    int mode = 1;  // Intra
    std::array<int16_t, 2> delta{};
    std::array<int, 4> subModes{};
    std::array<std::array<int16_t, 2>, 4> subDeltas{};
    // Coded coefficient values by zigzag position (DC is the coded difference before prediction).
    std::array<std::array<int16_t, 64>, 6> coefficients{};
    // Force the end of a block by a zero run past index 63 instead of end of block, for blocks whose
    // last coded coefficient is not at index 63.
    std::array<bool, 6> runToEnd{};
};

struct Vp6WriterFrame {
    bool key = true;
    int quantiser = 20;
    int version = 8;
    int profile = 0;
    bool separated = true;
    bool huffman = false;
    int mbRows = 1, mbCols = 1;
    // Key frames beyond profile 0 and inter frames that send filter fields.
    bool sendFilterFields = false;  // inter frames, versions above 7
    int filterMode = 0;
    int varianceThreshold = 0;  // as sent (5 bits)
    int maxVectorExponent = 0;
    int filterSelection = 16;  // sent from version 8
    bool goldenRefresh = false;
    int loopFilter = 0;  // 0, 2 or 3
    // Model updates (0 = none).
    std::array<int, 3> modePreset{-1, -1, -1};
    bool sendModeDeltas = false;
    int modeDeltas[3][10][2] = {};
    uint8_t vectorUpdates[2][17] = {};
    uint8_t dcUpdates[2][11] = {};
    uint8_t runUpdates[2][14] = {};
    uint8_t acUpdates[3][2][6][11] = {};
    bool sendReorder = false;
    std::array<uint8_t, 64> reorder{};
    std::vector<Vp6WriterMacroblock> macroblocks;  // row by row
    // Cut or damage: bytes appended after the frame, and a partition offset override (-1 none).
    int partitionOffsetOverride = -1;
};

// What the model found while writing, for tests of the steps in between.
struct Vp6WriterTrace {
    std::vector<int> contexts;                       // mode context per macroblock of an inter frame
    std::vector<std::array<int16_t, 2>> vectors;     // macroblock vectors
    std::vector<std::array<int, 6>> selectors;       // per block
    std::vector<std::array<int16_t, 6>> dcValues;    // after prediction
    std::vector<std::array<std::array<int16_t, 2>, 2>> chromaVectors;
    int bicubicBlocks = 0;   // sub-pixel luminance predictions by filter kind
    int bilinearBlocks = 0;
};

class Vp6StreamWriter {
public:
    Vp6StreamWriter();
    std::vector<uint8_t> WriteFrame(const Vp6WriterFrame& frame);
    const Vp6Picture& Expected() const { return previous_; }
    const Vp6Picture& Golden() const { return golden_; }
    const Vp6WriterTrace& Trace() const { return trace_; }

private:
    struct Mb {
        int mode = 1;
        int16_t vx = 0, vy = 0;
    };
    struct Candidates {
        int16_t nearest[2] = {0, 0};
        int16_t near_[2] = {0, 0};
        int nearestIndex = 12;
        bool hasNear = false;
    };
    struct DcEntry {
        int reference = 4;
        int16_t dc = 0;
        int nonzero = 0;
    };
    void ResetKeyModels();
    void ComputeModeProbabilities();
    void WriteModeModels(BoolEncoder& e, const Vp6WriterFrame& f);
    void WriteVectorModels(BoolEncoder& e, const Vp6WriterFrame& f);
    void WriteCoefficientModels(BoolEncoder& e, const Vp6WriterFrame& f);
    void BuildScan();
    Candidates Find(int row, int col, int reference, int* context) const;
    void WriteVectorDelta(BoolEncoder& e, int component, int delta);
    void WriteMode(BoolEncoder& e, int context, int mode);
    void WriteBlockBoolean(BoolEncoder& e, int block, const int16_t* coefficients, bool runToEnd, DcEntry* left,
                           DcEntry* above, int* selector);
    void WriteBlockHuffman(HuffmanBitWriter& w, int plane, const int16_t* coefficients, int dcZeroCount,
                           int acZeroCount, bool dcSkipped, bool acSkipped, bool wholeBlockEob, int* selector);
    void Reconstruct(int row, int col, int mode, const std::array<std::array<int16_t, 2>, 6>& vectors,
                     std::array<std::array<int16_t, 64>, 6>& coefficients, const std::array<int, 6>& selectors);
    void Predict(int plane, int bx, int by, int vx, int vy, bool golden, bool luminance, int16_t* out);

    Vp6Picture new_, previous_, golden_;
    bool haveKey_ = false;
    int version_ = 8, profile_ = 0;
    int filterMode_ = 0, varianceThreshold_ = 0, maxVectorExponent_ = 0, filterSelection_ = 16;
    int loopFilter_ = 0;
    int quantiser_ = 0;
    int mbRows_ = 0, mbCols_ = 0;
    std::vector<Mb> grid_;
    uint8_t stats_[3][10][2];
    uint8_t same_[3][10];
    uint8_t tree_[3][10][9];
    uint8_t vector_[2][17];
    uint8_t dccv_[2][11];
    uint8_t ract_[2][3][6][11];
    uint8_t dcct_[2][3][5];
    uint8_t runv_[2][14];
    uint8_t reorder_[64];
    uint8_t scan_[64];
    uint8_t selector_[64];
    bool huffman_ = false;
    int prevMode_ = 0;
    uint16_t dcTree_[2][24], acTree_[2][3][6][24], runTree_[2][18];
    Vp6WriterTrace trace_;
};

}  // namespace tvx::testing
