// H.263-style video encoder (codec 2): camera pictures to the bitstream that H263Decoder reads.
//
// Contracts:
// - The encoder keeps its own reconstruction of every picture, and it is exactly what H263Decoder makes of
//   the bits (before the display-only deblocking filter); Reconstruction() shows it.
// - The first picture must be a key frame. Disposable pictures are reconstructed but never become the
//   reference.
// - A full output buffer ends the picture with kBufferFull and nothing of it is used.
#pragma once
#include <cstddef>
#include <cstdint>

#include "video/H263RateControl.h"
#include "video/YuvConverter.h"

namespace tvx {

struct H263EncoderSettings {
    uint32_t size = 28;               // must be 28
    int32_t disposableCount = 0;      // disposable pictures after each key or inter picture
    int32_t frameDropping = 0;        // 1: the rate control may drop pictures
    int32_t minimumQuality = 0;       // with frame dropping: bounds the largest quantiser
    int32_t fastMode = 0;             // 1: no motion search (every vector zero)
    int32_t deblocking = 0;           // the flag written into every picture header
    int32_t keyFrameQuantiser = 1;    // 1: key frames use the intra quantiser of the rate control
};

// Most-significant-bit-first writer into a caller's buffer of capacity bytes, of which it uses at most
// capacity x 8 - 24 bits; past that it records kBufferFull (2) and writes nothing more.
struct H263BitWriter {
    uint8_t* data = nullptr;
    uint64_t limitBits = 0;
    uint64_t position = 0;
    int error = 0;
    void Start(uint8_t* out, uint32_t capacity);
    void Write(uint32_t value, int bits);
    void PadToByte();
};

// Y, U and V planes of one picture (8-bit samples), w16 x h16 and half that for chrominance.
struct H263InputPlanes {
    const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    ptrdiff_t stride[3] = {0, 0, 0};
};

class H263Encoder {
public:
    enum Status : int {
        kOk = 0,
        kBufferFull = 2,
        kBadInputKind = 6,
        kBadSymbol = 13,
        kBadSettings = 16,
        kBadMacroblockType = 44,
        kBadQuantiserChange = 47,
        kBadVectorDifference = 48,
        kNoEncoder = 49,
    };
    static constexpr int kMaxSide = 4096;
    static constexpr int kBorder = 32;

    static H263Encoder* Create(int width, int height);
    static int Destroy(H263Encoder* encoder);
    static int GetSettings(const H263Encoder* encoder, H263EncoderSettings* settings);
    static int SetSettings(H263Encoder* encoder, const H263EncoderSettings* settings);

    // Encodes a 24- or 32-bit picture (kind 2 or 3, else kBadInputKind), converted to the encoder's own
    // planes first. The other arguments are those of EncodePlanes.
    int Encode(const VideoImageDescriptor* input, bool keyFrame, int32_t budgetBytes, int quality, float fps,
               uint8_t* out, uint32_t* length, int* similarity, int* pictureType);
    // Encodes a picture given as planes (the camera's RGB goes through the colour converter first).
    // length: in, the capacity of out; out, the bytes written (0 when the picture was dropped). similarity
    // may be null (then it is not measured); pictureType receives 0 key, 1 inter, 2 disposable.
    int EncodePlanes(const H263InputPlanes& input, bool keyFrame, int32_t budgetBytes, int quality, float fps,
                     uint8_t* out, uint32_t* length, int* similarity, int* pictureType);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int CodedWidth() const { return w16_; }
    int CodedHeight() const { return h16_; }
    // The reconstruction of the last picture coded, 8-bit, with its stride.
    const uint8_t* Reconstruction(int plane) const { return lastPicture_[plane]; }
    ptrdiff_t ReconstructionStride(int plane) const { return plane == 0 ? yStride_ : cStride_; }
    // The quantiser a decoder records per macroblock after the last picture (for its deblocking filter).
    const int32_t* RecordedQuantisers() const { return recordedQuant_; }
    uint32_t PicturesCoded() const { return picturesCoded_; }

    // Writes the (run, level) codes of one block's quantised coefficients (raster order) from scan
    // position first: table codes with a sign bit, else the version-1 escapes (7-bit levels for -64..63,
    // 11-bit otherwise).
    static int WriteBlockCoefficients(H263BitWriter& writer, const int16_t* levels, int first);

private:
    struct Frame {
        uint8_t* block = nullptr;
        uint8_t* plane[3] = {nullptr, nullptr, nullptr};
        uint8_t* phase[3] = {nullptr, nullptr, nullptr};  // right, down, diagonal half-pixel luminance
    };

    H263Encoder() = default;
    ~H263Encoder();
    bool CreateCore(int width, int height);
    bool AllocateFrame(Frame* frame);

    int EncodePicture(const H263InputPlanes& input, bool keyFrame, int32_t budgetBytes, int quality, float fps,
                      uint8_t* out, uint32_t* length, int* similarity, int* pictureType);
    void WritePictureHeader(int type, int quantiser);
    int CodeIntraPicture(const H263InputPlanes& input);
    int CodeInterPicture(const H263InputPlanes& input);
    void ChooseModes(const H263InputPlanes& input);
    void SearchMotion(const H263InputPlanes& input, int mbx, int mby, uint32_t* c16, int32_t* mv16, uint32_t* c4,
                      int32_t* mv4);
    // Where block b (0-3 luminance, 4-5 chroma) of a macroblock lies in the input and in the reconstruction.
    struct BlockPlaces {
        const uint8_t* src;
        ptrdiff_t srcStride;
        uint8_t* recon;
        ptrdiff_t reconStride;
    };
    BlockPlaces PlacesOfBlock(const H263InputPlanes& input, Frame& f, int mbx, int mby, int b) const;
    int CodeIntraMacroblock(const H263InputPlanes& input, int mbx, int mby, int type, int change, bool inter);
    int CodeInterMacroblock(const H263InputPlanes& input, int mbx, int mby, int type, int change);
    // Quantises and reconstructs one block; true when a coefficient is left. levels receives the quantised
    // coefficients in raster order.
    bool CodeBlock(const uint8_t* src, ptrdiff_t srcStride, uint8_t* recon, ptrdiff_t reconStride, bool intra,
                   int quantiser, int16_t* levels, int* dcLevel);

    int WriteMacroblockHeader(int mbx, int mby, int type, int cbpc, int cbpy, int change, bool inter);
    int WriteCode(int table, int symbol);
    void RefreshPhases();
    int MeasureSimilarity(const H263InputPlanes& input, float fps, bool keyFrame, uint32_t largestSad);

    // Picture info.
    int temporalReference_ = -1;
    int pictureType_ = 0;
    int width_ = 0, height_ = 0, w16_ = 0, h16_ = 0, mbRows_ = 0, mbCols_ = 0, mbCount_ = 0;
    ptrdiff_t yStride_ = 0, cStride_ = 0;

    uint32_t picturesCoded_ = 0;
    H263RateControl rate_;
    H263BitWriter writer_;
    int current_ = 0;
    int disposable_ = 0;
    Frame frames_[2];
    int32_t* refresh_ = nullptr;
    int32_t* vectors_ = nullptr;  // per macroblock four (x, y) block vectors in half pixels
    uint16_t* types_ = nullptr;
    int32_t* recordedQuant_ = nullptr;
    uint32_t largestSad_ = 0;
    uint16_t randomState_ = 13381;
    const uint8_t* lastPicture_[3] = {nullptr, nullptr, nullptr};

    H263EncoderSettings settings_;
    YuvConverter* converter_ = nullptr;
    uint8_t* inputPlanes_ = nullptr;  // Y, U and V for Encode, made on first use
};

}  // namespace tvx
