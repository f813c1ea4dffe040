// Image files made and read back by the reference libraries (libpng, giflib, libjpeg-turbo), for
// comparing the player's decoders with them, and a few hand-assembled PNG chunks for broken files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvx::testimages {

// ---- PNG ----

struct PngPicture {
    int width = 1, height = 1, colorType = 6, depth = 8;
    bool interlace = false;
    // Samples row by row, channel by channel, each below 2^depth.
    std::vector<uint32_t> samples;
    // PLTE entries as r, g, b triples.
    std::vector<uint8_t> palette;
    // tRNS: palette alphas (type 3), or the key samples (1 for gray, 3 for RGB).
    std::vector<uint8_t> paletteAlpha;
    std::vector<uint16_t> key;
    uint32_t gamma = 0;  // gAMA value, 0 for none
    // Bytes per IDAT chunk the writer aims at (libpng's compression buffer).
    int idatSize = 8192;
};

int PngChannels(int colorType);
// Smooth ramps with some noise, so that the writer's filter choice varies from row to row.
std::vector<uint32_t> PhotoSamples(int width, int height, int channels, int depth, uint32_t seed, uint32_t range = 0);
// libpng's writer, every filter allowed.
std::vector<uint8_t> WritePng(const PngPicture& picture);
// libpng's reader expanding everything to 8-bit RGBA (palette, low depths, tRNS as alpha; 16-bit
// samples keep their high byte). Empty when libpng refuses the file.
std::vector<uint8_t> ReadPngRgba(const std::vector<uint8_t>& file, int* width, int* height);
// The same into memory from malloc that libpng does not have to clear first (the caller frees it);
// null when libpng refuses the file.
uint8_t* DecodePngWithLibpng(const std::vector<uint8_t>& file, int* width, int* height);

// A chunk with its length and CRC.
std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data);
std::vector<uint8_t> PngHeaderChunk(uint32_t width, uint32_t height, int depth, int colorType, int interlace);
// Signature followed by the chunks.
std::vector<uint8_t> PngFile(const std::vector<std::vector<uint8_t>>& chunks);
// The chunks of a file, as (offset of the length field, type) pairs.
struct ChunkPlace {
    size_t offset;
    std::string type;
    uint32_t length;
};
std::vector<ChunkPlace> PngChunks(const std::vector<uint8_t>& file);

// ---- the common pixel rule ----

// Premultiplies an RGBA byte quad as the player stores it: A<<24 | (C x A >> 8) per channel,
// alpha 0 giving 0 and alpha 255 the colour unchanged.
uint32_t PremultipliedArgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// ---- GIF ----

struct GifFrame {
    int left = 0, top = 0, width = 1, height = 1;
    bool interlace = false;
    std::vector<uint8_t> indices;
    // A local colour table (r, g, b triples, a power of two entries), or empty for the global one.
    std::vector<uint8_t> localTable;
    int transparentIndex = -1;  // graphic control extension before the image when >= 0
};

struct GifPicture {
    int screenWidth = 1, screenHeight = 1;
    int background = 0;
    std::vector<uint8_t> globalTable;  // empty: none
    std::vector<GifFrame> frames;
    bool gif89 = true;
};

// giflib's writer.
std::vector<uint8_t> WriteGif(const GifPicture& picture);
// giflib's reader (DGifSlurp) painting the first image over the screen as the player does:
// background colour made opaque (0 when it is the transparent index), image pixels opaque,
// transparent ones 0. Empty when giflib refuses the file.
std::vector<uint32_t> ReadGifFirstImage(const std::vector<uint8_t>& file, int* width, int* height);
// giflib's reading of the screen and of the first image's place and size, without painting the screen
// (which may be far too large). False when giflib refuses the file or it has no image.
struct GifLayout {
    int screenWidth = 0, screenHeight = 0;
    int left = 0, top = 0, width = 0, height = 0;
};
bool ReadGifLayout(const std::vector<uint8_t>& file, GifLayout* layout);

// ---- JPEG ----

enum class JpegKind { Rgb, Gray, Cmyk, Progressive };
// The builder's JPEG writer (libjpeg-turbo's compressor) on a photo-like picture.
std::vector<uint8_t> WriteJpeg(int width, int height, JpegKind kind, uint32_t seed, int quality = 85);
// libjpeg-turbo decoding the file directly with its default settings: components per pixel
// (3 RGB, 1 gray, 4 CMYK) into out. False when it refuses the file.
bool ReadJpeg(const std::vector<uint8_t>& file, int* width, int* height, int* components, std::vector<uint8_t>* out);
// libjpeg-turbo reads the file to its end without a warning (a file cut short draws one).
bool JpegReadsWithoutWarning(const std::vector<uint8_t>& file);
// libjpeg-turbo, reading the rows one at a time into one row's memory, finds the scan's data ending before
// the rows the header announces (its "premature end of data segment"): it stops there, so a header that
// promises far more than the data holds costs no more than the data.
bool JpegDataEndsBeforeItsRows(const std::vector<uint8_t>& file);
// The same in the player's pixel form: opaque, gray spread to R = G = B, CMYK through
// base = 255 - k/2 (R = base - c, floored at 0). Empty when libjpeg-turbo refuses the file.
std::vector<uint32_t> ReadJpegArgb(const std::vector<uint8_t>& file);
// A file split into a tables-only datastream (its quantisation and Huffman tables) and the
// image without them, as a movie's tables tag and image tag hold them.
void SplitJpegTables(const std::vector<uint8_t>& file, std::vector<uint8_t>* tables, std::vector<uint8_t>* image);

// Fills a few freed blocks of the program's heap with a pattern, so that memory a decoder forgets to
// clear would show it.
void DirtyTheHeap(size_t size);

}  // namespace tvx::testimages
