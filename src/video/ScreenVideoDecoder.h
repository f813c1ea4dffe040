// The screen-capture codec in its two versions: codec 3 (a grid of independently compressed blocks of
// 24-bit pixels) and codec 6 (the same grid, plus per-block priming of the decompressor with the block's
// previous picture, band updates of a range of rows, colour codes over a 128-colour palette and 15-bit
// colours, a palette block and a second block set).
//
// The picture is kept as one pixel array per block (blue, green, red; rows bottom-up; row 0 of the grid
// is the bottom band); after each packet the blocks are copied into the instance's 32-bit surface. A
// refused packet leaves the surface as it was. A block is decoded into a spare buffer that replaces its
// pixels only when the block succeeds, so a refused block keeps its previous pixels; a decoded block
// always holds its whole width x height x 3 bytes (bytes the stream did not give are black).
// Memory stays bounded by the picture: a block's buffers are at most about 3.12 times its pixel bytes.
#pragma once
#include <cstdint>

#include "video/VideoDecoder.h"

typedef struct z_stream_s z_stream;

namespace tvx {

struct ScreenVideoBlock {
    // Current pixels; capacity in bytes.
    uint8_t* pixels = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;
    // The pixels of the last plain decode: what priming and band updates start from.
    uint8_t* refPixels = nullptr;
    int32_t refLength = 0;
    int32_t refCapacity = 0;
    // The colour codes of the last plain colour-coded decode.
    uint8_t* refCodes = nullptr;
    int32_t codesLength = 0;
    int32_t codesCapacity = 0;
    int32_t height = 0;
    int32_t width = 0;
    uint8_t format = 0;
    uint8_t bandStart = 0;
    uint8_t bandHeight = 0;
    uint8_t decoded = 0;
    // Its pixels changed since they were last copied into the surface.
    uint8_t changed = 0;
};

// The decompression step of a block, an interface of its own so that tests can see a plain decoder.
class BlockInflater {
public:
    virtual ~BlockInflater() = default;
    // Inflates a whole zlib stream of length bytes into out (at most capacity bytes); *outLength gets
    // the bytes produced. Empty data succeeds and produces nothing. The plain form inflates nothing.
    virtual bool Inflate(const uint8_t* data, int32_t length, uint8_t* out, int32_t capacity, int32_t* outLength);
};

class ScreenVideoDecoder : public VideoDecoder, public BlockInflater {
public:
    static constexpr int32_t kPaletteSize = 128;
    // The palette before a packet replaces it, 0xRRGGBB.
    static const uint32_t kDefaultPalette[kPaletteSize];

    ScreenVideoDecoder() = default;
    ~ScreenVideoDecoder() override;

    int32_t CodecIdAt(int32_t index) override;
    bool DecodePacket(DisplayObject* instance, const MessageBuffer* message, bool direct) override;
    bool DecodeFrame(DisplayObject* instance, const uint8_t* data, int32_t length) override;
    bool IsKeyFrame(DisplayObject* instance, const uint8_t* data, int32_t length) override;
    // Redraws the picture from the blocks into a 32-bit buffer (false without a picture).
    bool ConvertFrame(PixelBuffer* buffer) override;
    bool Inflate(const uint8_t* data, int32_t length, uint8_t* out, int32_t capacity, int32_t* outLength) override;

    // One packet (the same layout in a stream message and an embedded frame), shown into the instance
    // when there is one.
    bool Decode(DisplayObject* instance, const uint8_t* data, int32_t length);

    // (Re)builds the grid when the picture or a block size differs from the last packet's; false without
    // memory.
    bool SetupGrid(int32_t width, int32_t height, int32_t blockWidth, int32_t blockHeight);
    // Decodes the blocks of a packet after its five header bytes; false refuses the packet.
    bool DecodeBlocks(const uint8_t* data, int32_t length, int32_t codec);
    // One set of blocks: the bytes consumed, or -1.
    int32_t DecodeBlockSet(const uint8_t* data, int32_t length, int32_t codec);
    // A version-2 block whose format byte and band are stored in the block.
    bool DecodeBlockV2(ScreenVideoBlock* block, const uint8_t* data, int32_t length);
    // A primed, band-updated or not-kept block into out (capacity bytes); *outLength gets its length.
    bool InflateBlock(uint8_t* out, int32_t capacity, int32_t* outLength, const uint8_t* data, int32_t length,
                      ScreenVideoBlock* block);
    // Colour codes to blue, green, red; false (nothing written) when the codes would pass limit bytes
    // or end inside a two-byte code.
    bool ExpandColourCodes(uint8_t* out, int32_t limit, int32_t* outLength, const uint8_t* codes, int32_t codeLength,
                           uint8_t format);
    // Copies the picture into a 32-bit surface (top band first); nothing for a format-6 surface. The
    // incremental form is the instance's after each packet: when the surface is the one it filled last
    // (same buffer, same pixels, same size), only blocks changed since are copied.
    void CopyToSurface(PixelBuffer* surface, bool incremental = false);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Columns() const { return columns_; }
    int32_t Rows() const { return rows_; }
    int32_t BlockWidth() const { return blockWidth_; }
    int32_t BlockHeight() const { return blockHeight_; }
    // The block of a grid cell (row 0 is the bottom band), or null.
    ScreenVideoBlock* BlockAt(int32_t column, int32_t row) const;
    const uint32_t* Palette() const { return palette_; }
    // The codec id of the last packet decoded (0 before the first).
    int32_t LastCodec() const { return lastCodec_; }

private:
    void FreeGrid();
    bool EnsureTables();
    // A buffer of at least size bytes in *buffer (capacity tracked); the old contents are not kept.
    bool Reserve(uint8_t** buffer, int32_t* capacity, int32_t size);
    void ReadPalette(const uint8_t* data, int32_t length);
    // Makes the spare buffer the block's current pixels (its old pixels become the spare).
    void Commit(ScreenVideoBlock* block, int32_t length);

    uint32_t* colourTable_ = nullptr;  // 32768 entries, 15-bit colour to 0x00RRGGBB
    uint32_t* palette_ = nullptr;
    uint8_t* scratch_ = nullptr;
    int32_t scratchSize_ = 0;
    uint8_t* spare_ = nullptr;
    int32_t spareCapacity_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t columns_ = 0;
    int32_t rows_ = 0;
    int32_t blockWidth_ = 64;
    int32_t blockHeight_ = 64;
    ScreenVideoBlock** grid_ = nullptr;
    int32_t lastCodec_ = 0;
    // The surface that holds the picture as of the last copy (compared, never dereferenced).
    const PixelBuffer* copiedSurface_ = nullptr;
    const uint8_t* copiedBits_ = nullptr;
};

}  // namespace tvx
