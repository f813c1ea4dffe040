// The screen-capture video encoder of the movie builder, both versions, and the video tags that carry
// its packets in a movie (video stream definition, code 60; video frame, code 61).
//
//   ScreenVideoEncoder enc(1, 64, 64);             // version 1 (codec 3), 64 x 64 blocks
//   std::vector<uint8_t> key = enc.Encode(picture, true);
//   std::vector<uint8_t> next = enc.Encode(picture2, false);   // unchanged blocks cost two bytes
//   AddVideoStream(movie, {.id = 5, .frames = 2, .width = 100, .height = 70, .codec = 3});
//   movie.AddTag(61, VideoFrameBody(5, 0, key));
//
// Pictures are 0xRRGGBB words, rows top to bottom. The encoder keeps what the decoder holds for each block
// (the current pixels and the reference that priming and band updates start from), so that the stream it
// writes decodes to exactly its input pictures (colour codes: palette colours, and 15-bit colours whose
// low three bits of each channel are zero).
#pragma once
#include <cstdint>
#include <vector>

#include "TagWriter.h"

namespace tvx::builder {

struct ScreenPicture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, top row first

    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

class ScreenVideoEncoder {
public:
    // Version 2 choices; all off writes plain blocks of 24-bit pixels.
    struct Options {
        // Changed blocks of inter frames prime the decompressor with the block's reference.
        bool prime = false;
        // Changed blocks whose rows outside one band equal the reference send only that band.
        bool band = false;
        // Pixels as colour codes: palette indexes where the palette has the colour, else 15-bit codes.
        bool colourCodes = false;
        // Primed blocks mark themselves as not kept (format bit 1).
        bool notKept = false;
        // Changed blocks of odd columns go into a second block set.
        bool secondSet = false;
        // When not empty: a palette block with these bytes, deflated (384 bytes replace the palette).
        std::vector<uint8_t> paletteBytes;
    };

    ScreenVideoEncoder(int version, int blockWidth, int blockHeight);

    Options options;
    // A packet: frame type 1 (key, every block) or 2 (only blocks that changed).
    std::vector<uint8_t> Encode(const ScreenPicture& picture, bool keyFrame);

    // 0xRRGGBB entries the colour codes use; starts as the default palette, replaced by paletteBytes of
    // 384 bytes when a packet carries them.
    std::vector<uint32_t> palette;
    static const uint32_t kDefaultPalette[128];

private:
    struct Block {
        int x = 0, y = 0, width = 0, height = 0;   // y: top picture row of the block
        std::vector<uint8_t> current, reference, codes;  // blue, green, red, rows bottom-up
    };
    std::vector<uint8_t> BlockPixels(const ScreenPicture& picture, const Block& block) const;
    std::vector<uint8_t> Codes(const uint8_t* bgr, size_t pixels) const;
    // The block's entry (size, then body) or an empty vector when nothing needs sending.
    std::vector<uint8_t> EncodeBlock(Block& block, const std::vector<uint8_t>& pixels, bool keyFrame);

    int version_, blockWidth_, blockHeight_;
    int width_ = 0, height_ = 0, columns_ = 0, rows_ = 0;
    std::vector<Block> blocks_;  // row 0 = bottom band, cells left to right
};

// Deflates bytes as a zlib stream (windowBits 15), or as raw deflate primed with a dictionary.
std::vector<uint8_t> DeflateZlib(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> DeflateRawPrimed(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& dictionary);

// The body of a video frame tag (61): stream id, frame number, the packet. The stream itself is
// AddVideoStream of TimelineTags.h.
TagWriter VideoFrameBody(uint16_t streamId, uint16_t frame, const std::vector<uint8_t>& packet);

}  // namespace tvx::builder
