// Small image files written by the builder itself, for fuzz seeds and examples: PNG of any accepted colour
// type with every row filter in turn, GIF with uncompressed (literal-code) image data, and JPEG through
// libjpeg-turbo's compressor.
#pragma once
#include <cstdint>
#include <vector>

namespace tvx::builder {

// Samples row by row and channel by channel (each below 2^depth); filter types cycle 0..4 over the rows.
// extraChunks are whole chunks (see PngChunk) placed before the image data.
std::vector<uint8_t> WriteSimplePng(int width, int height, int colorType, int depth, bool interlace,
                                    const std::vector<uint32_t>& samples,
                                    const std::vector<std::vector<uint8_t>>& extraChunks = {});
// A chunk with its length and CRC.
std::vector<uint8_t> PngChunk(const char type[4], const std::vector<uint8_t>& data);

// One image over a screen of the same size, global table of r, g, b triples (2 to 256 entries, a power of
// two), indexes below the table size, an optional transparent index.
std::vector<uint8_t> WriteLiteralGif(int width, int height, const std::vector<uint8_t>& table,
                                     const std::vector<uint8_t>& indices, bool interlace, int transparent = -1);

// Components 1 (gray), 3 (RGB) or 4 (CMYK), samples row by row; empty on failure.
std::vector<uint8_t> WriteJpegFile(int width, int height, int components, const std::vector<uint8_t>& samples,
                                   int quality, bool progressive);

}  // namespace tvx::builder
