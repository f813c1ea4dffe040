// H.263-style video decoder (codec 2).
//
// The stream is the format's own picture header followed directly by H.263 baseline macroblocks (no
// group-of-blocks layer). Pictures are intra, inter, disposable inter (predicted like inter, never a
// reference) or "nothing to decode". Frames hold 16-bit samples inside a 32-sample border; while a picture
// is built the samples carry a bias of 256, finished samples are 0..255.
//
// Contracts:
// - Decode never reads outside the packet it is given, and the memory it holds is bounded by the size the
//   decoder was created for (at most kMaxSide on each side).
// - A picture that fails (any non-zero status) leaves the displayed picture as it was, planes and all: the
//   displayed picture never lives in a frame that the next picture is decoded into.
// - A picture of another size returns kSizeChanged without touching anything; the owner re-creates the
//   decoder for the new size.
// - Decoders are independent objects; two may decode on two threads at once (the code trees they share are
//   read-only, and the deblocking job is kept per call).
#pragma once
#include <cstddef>
#include <cstdint>

#include "video/H263BitReader.h"

namespace tvx {

struct H263DecoderOptions {
    uint32_t size = 8;        // must be 8
    uint32_t deblocking = 0;  // 0 follow the picture's flag, 1 never, 2 always
};

struct H263PictureHeader {
    int version = 0;
    int temporalReference = 0;
    int width = 0;
    int height = 0;
    int type = 0;  // 0 intra, 1 inter, 2 disposable inter, 3 nothing to decode
    int deblocking = 0;
    int quantiser = 0;
};

// Three planes of one frame (Y, U, V), each addressing its first sample inside the border.
struct H263Frame {
    int16_t* plane[3] = {nullptr, nullptr, nullptr};
};

class H263Decoder {
public:
    enum Status : int {
        kOk = 0,
        kRanOut = 4,
        kBadStream = 12,
        kBadOptions = 16,
        kSizeChanged = 30,
        kBadMacroblockType = 44,
    };
    static constexpr int kMaxSide = 4096;
    static constexpr int kBorder = 32;

    // Null when the size is out of range (0 or above kMaxSide) or memory ran out.
    static H263Decoder* Create(int width, int height);
    static int Destroy(H263Decoder* decoder);

    // Parses only the start code, version and picture header.
    static int ReadHeader(const uint8_t* data, size_t length, int* type, int* width, int* height);
    int SetOptions(const H263DecoderOptions* options);
    int Decode(const uint8_t* data, size_t length);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int CodedWidth() const { return w16_; }
    int CodedHeight() const { return h16_; }
    uint32_t PicturesDecoded() const { return picturesDecoded_; }
    // The picture to display: null planes before the first picture.
    const int16_t* DisplayPlane(int i) const { return display_.plane[i]; }
    ptrdiff_t YStride() const { return yStride_; }
    ptrdiff_t ChromaStride() const { return cStride_; }
    // The quantiser recorded per macroblock (what the deblocking filter reads).
    const int32_t* Quantisers() const { return quant_; }
    // The vectors of the last inter picture: four (x, y) pairs in half pixels per macroblock.
    const int32_t* MotionVectors() const { return vectors_; }

    // The deblocking post-filter of a w16 x h16 picture from src into dst (the same frame filters in place).
    static void DeblockFrame(const H263Frame& src, const H263Frame& dst, ptrdiff_t yStride, ptrdiff_t cStride,
                             int w16, int h16, const int32_t* quantisers);

private:
    H263Decoder() = default;
    ~H263Decoder();
    bool CreateCore(int width, int height);
    bool AllocateFrame(H263Frame* frame);
    void FreeFrame(H263Frame* frame);
    void LimitFrame(const H263Frame& frame);

    static int ParseHeader(H263BitReader& reader, H263PictureHeader* header);
    int DecodePicture(const uint8_t* data, size_t length);
    void DecodeIntraPicture(const H263PictureHeader& header);
    int DecodeInterPicture(const H263PictureHeader& header);
    void DecodeMotionVectors(int mbx, int mby, int type);
    void PredictMotionVector(int mbx, int mby, int block, int* px, int* py) const;
    bool ReadQuantiserChange();
    void DecodeIntraMacroblock(int mbx, int mby, int cbpy, int cbpc);
    void DecodeIntraBlock(int16_t* dst, ptrdiff_t stride, bool coded);
    void DecodeInterBlock(int16_t* dst, ptrdiff_t stride, bool coded);
    bool ReadCoefficient(int* last, int* run, int* level);
    void ReadBlockCoefficients(int32_t* coef, int position, int16_t* dst, ptrdiff_t stride, bool intra);
    void CompensateMacroblock(int mbx, int mby, int type);

    // Core.
    int w16_ = 0, h16_ = 0, mbCols_ = 0, mbRows_ = 0, mbCount_ = 0;
    uint32_t picturesDecoded_ = 0;
    H263BitReader reader_;
    int width_ = 0, height_ = 0;
    uint16_t* mbType_ = nullptr;
    int32_t* quant_ = nullptr;
    int32_t* vectors_ = nullptr;  // per macroblock four (x, y) pairs in half pixels
    int current_ = 0;
    H263Frame frames_[2];
    H263Frame shown_;  // filtered or disposable pictures are displayed from here (allocated on first need)
    ptrdiff_t yStride_ = 0, cStride_ = 0;
    int deblocking_ = 0;
    const H263TreeEntry* const* trees_ = nullptr;

    // The picture being decoded.
    H263Frame display_;
    int version_ = 0;
    int quantiser_ = 1;
    const int16_t* dequant_ = nullptr;
};

}  // namespace tvx
