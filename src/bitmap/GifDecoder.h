// The player's own GIF reader: the first image of a GIF87a or GIF89a file, drawn over its logical
// screen into 32-bit pixels, with the transparent index of a graphic control extension.
#pragma once
#include <cstdint>

#include "render/PixelBuffer.h"

namespace tvx {

class GifDecoder {
public:
    // The data is not owned and must outlive the decoder. The target may be null when only the
    // screen size is wanted.
    GifDecoder(const uint8_t* data, int32_t length, PixelBuffer* target);
    ~GifDecoder();
    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;

    // Signature, logical screen descriptor and global colour table.
    bool CheckSignature();
    // Blocks up to the first image, and that image.
    bool Decode();
    // After Decode: the image data gave every pixel of the first image (the rest is filled).
    bool Whole() const { return whole_; }

    int32_t GetWidth() const { return screenWidth_; }
    int32_t GetHeight() const { return screenHeight_; }
    // After Decode reached the first image: its place and size on the screen.
    int32_t ImageLeft() const { return imageLeft_; }
    int32_t ImageTop() const { return imageTop_; }
    int32_t ImageWidth() const { return imageWidth_; }
    int32_t ImageHeight() const { return imageHeight_; }
    // The first image lies over every pixel of the screen: none is left to the background colour.
    bool CoversScreen() const {
        return imageLeft_ == 0 && imageTop_ == 0 && imageWidth_ >= screenWidth_ && imageHeight_ >= screenHeight_;
    }

private:
    struct ColorTable {
        uint32_t count;
        uint32_t rgb[256];  // R<<16 | G<<8 | B; entries past the count are 0
    };
    // The LZW decoder's tables and the sub-block bit reader.
    struct Work {
        uint16_t prefix[4096];
        uint8_t suffix[4096];
        uint8_t stack[4097];
        uint16_t length[4096];  // characters in each code's string
        const uint8_t* block;  // the current sub-block's bytes, within the data
        uint16_t blockLeft;    // its bytes not yet taken
        uint32_t bits;         // bits taken and not yet used, least significant first
        int32_t bitCount;
    };

    bool ReadBytes(uint8_t* dest, int32_t n);
    bool ReadColorTable(uint32_t count, ColorTable* table);
    // Steps over extension sub-blocks up to the empty one.
    bool SkipSubBlocks();
    // The next code of codeSize bits, or -1 when the image's sub-blocks end.
    int32_t GetCode(int32_t codeSize);
    bool DecodeLzw(int32_t left, int32_t top, int32_t width, int32_t height, const ColorTable* table, bool interlaced);

    int32_t position_ = 0;
    int32_t length_;
    const uint8_t* data_;
    PixelBuffer* target_;
    Work* work_;
    uint16_t screenWidth_ = 0;
    uint16_t screenHeight_ = 0;
    uint8_t background_ = 0;
    uint16_t globalSize_ = 0;
    int16_t transparent_ = -1;
    int32_t imageLeft_ = 0;
    int32_t imageTop_ = 0;
    int32_t imageWidth_ = 0;
    int32_t imageHeight_ = 0;
    ColorTable global_;
    bool whole_ = false;
};

}  // namespace tvx
