// The player's own PNG reader: chunks checked by their CRC, image data inflated into one buffer,
// row filters and the Adam7 interlace undone in place, every accepted colour type and depth turned
// into premultiplied 32-bit pixels.
#pragma once
#include <cstdint>

#include "render/PixelBuffer.h"

namespace tvx {

class PngDecoder {
public:
    // Largest accepted width and height; the frame of a movie made from an image must stay below
    // 2880 pixels each way.
    static constexpr int32_t kMaxSide = 2879;

    // The data is not owned and must outlive the decoder. The target may be null when only the
    // header is wanted.
    PngDecoder(const uint8_t* data, int32_t length, PixelBuffer* target);
    ~PngDecoder() = default;
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    // Signature and IHDR: afterwards the size, colour type, depth and interlace are known.
    bool CheckSignature();
    // After a CheckSignature that refused a header for its size alone, past kMaxSide: that size.
    bool TooLarge(int32_t* width, int32_t* height) const;
    // The remaining chunks and the pixels. A failure leaves the target untouched.
    bool Decode();
    // After Decode: the image data gave every row (the rows it never reached read as zero).
    bool Whole() const { return whole_; }

    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    int32_t GetColorType() const { return colorType_; }
    int32_t GetBitDepth() const { return bitDepth_; }
    bool HasAlpha() const { return hasAlpha_ != 0; }

private:
    bool ReadBytes(const uint8_t** out, int32_t n);
    // Chunk length with the position at its data, or -1 at IEND, at the end of the data, or for a
    // chunk whose length or CRC does not check.
    int32_t ReadChunkHeader(uint32_t* type);
    // Bytes of the current pass's image data, filter bytes included; 0 for an empty pass.
    int32_t GetPassGeometry();
    bool ReadPalette(const uint8_t* chunk, int32_t length);
    bool ReadTransparency(const uint8_t* chunk, int32_t length);
    bool ReadGamma(const uint8_t* chunk, int32_t length);
    // Moves to the next pass that has pixels (past the last when none is left).
    void NextPass();
    // Unfilters, in order, every row wholly inside the first `available` bytes of the image data
    // not taken before, storing each when asked.
    void TakeRows(uint8_t* image, int64_t available, bool store);
    // Stores every (unfiltered) row of the image data.
    void StoreAll(const uint8_t* image);
    // Row r of the current pass into the target.
    void StoreOneRow(const uint8_t* row, int32_t r);
    void StoreRow(const uint8_t* row, uint32_t* out, int32_t step);
    // The final form of one pixel: transparent key, gamma table, premultiplication.
    uint32_t FinishPixel(uint32_t color) const;

    PixelBuffer* target_;
    int32_t position_ = 0;
    int32_t length_;
    const uint8_t* data_;
    // 0 for none, else alpha 255 and the key colour in the low 24 bits.
    uint32_t transparentColor_ = 0;
    int32_t hasAlpha_ = 0;
    int32_t pass_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t colorType_ = 0;
    int32_t bitDepth_ = 0;
    int32_t rowBytes_ = 0;
    int32_t passRows_ = 0;
    int32_t passWidth_ = 0;
    int32_t pixelBytes_ = 0;
    int32_t firstPass_ = 0;
    int32_t lastPass_ = 0;
    // The next row to unfilter: its offset in the image data and its index in the pass.
    int64_t cursor_ = 0;
    int32_t rowInPass_ = 0;
    uint32_t palette_[256] = {};
    // Gamma table, in use when its entry for 255 is not zero.
    uint8_t rerov_[256] = {};
    // Final pixels of the sample values of palette and gray images up to 8 bits.
    uint32_t lookup_[256] = {};
    bool lookupReady_ = false;
    bool whole_ = false;
    uint32_t refusedWidth_ = 0;
    uint32_t refusedHeight_ = 0;
};

}  // namespace tvx
