// BT.601 studio-range conversion between 4:2:0 YUV planes and RGB pixels.
//
// Decoding direction: every pixel is computed from three 256-entry tables whose entries pack red,
// green and blue into 10-bit lanes of one word, so that one addition per sample gives all three
// channels; lanes that leave 0..255 are limited afterwards. Chroma is not interpolated: the U and V
// samples at (x / 2, y / 2) serve the four pixels of their 2 x 2 block. The table form defines the
// results; the SSE2 and AVX2 forms compute the same bytes with exact integer arithmetic and are
// chosen once, from what the processor offers.
//
// Encoding direction: 8-bit Y, U and V planes padded to a multiple of 16 from 24- or 32-bit
// pictures, for the camera's encoder.
#pragma once
#include <cstdint>

namespace tvx {

// The target (or, for the encoding direction, the source) of a conversion.
struct VideoImageDescriptor {
    static constexpr int32_t kRgb24 = 2;  // blue, green, red bytes
    static constexpr int32_t kRgb32 = 3;  // blue, green, red, alpha (ignored when read)
    int32_t kind = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Nonzero: the first picture row is the last buffer row, and each next row the one above.
    int32_t bottomUp = 0;
    int32_t rowBytes = 0;
    uint8_t* bits = nullptr;
};

// A decoded picture as a codec holds it: full-size luminance, half-size chroma (rounded up), an
// optional full-size alpha plane. Strides count samples, not bytes. With eightBit 0 the samples
// are 16-bit signed values holding 0..255 (outside values are limited), else bytes.
struct YuvPlanes {
    const void* y = nullptr;
    const void* u = nullptr;
    const void* v = nullptr;
    const uint8_t* alpha = nullptr;  // 8-bit samples only
    int32_t yStride = 0;
    int32_t uvStride = 0;
    int32_t alphaStride = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t eightBit = 1;
};

class YuvConverter {
public:
    enum Form : int32_t { kTableForm = 0, kSse2Form = 1, kAvx2Form = 2 };
    static constexpr int32_t kStatusUnsupported = 50;

    // A converter from the codec allocator, or null without memory; its form is the best the
    // processor offers.
    static YuvConverter* Create();
    static void Destroy(YuvConverter* converter);
    // The fastest form this processor runs (decided once).
    static Form BestForm();

    // A whole picture into the descriptor's buffer (kind 2 or 3): 0 also when there is no picture
    // (planes or their luminance missing) or no descriptor, 50 for another kind. The smaller of the
    // picture's and the descriptor's sizes is converted.
    int32_t ConvertFrame(const YuvPlanes* planes, const VideoImageDescriptor* target) const;
    // count pixels of row y from column x (x and y in 16.16; only the integer parts count); the
    // caller keeps the span inside the picture. Without a picture: opaque black (32-bit), 0 (16-bit).
    void GetSpan32(const YuvPlanes* planes, int32_t x, int32_t y, int32_t count, uint32_t* out) const;
    void GetPixel32(const YuvPlanes* planes, int32_t x, int32_t y, uint32_t* out) const;
    // format 4: 5-5-5 (bit 15 clear); 5: 5-6-5 with bit 5 always clear. Any other value means 4.
    void GetSpan16(const YuvPlanes* planes, int32_t x, int32_t y, int32_t count, uint16_t* out, int32_t format) const;
    void GetPixel16(const YuvPlanes* planes, int32_t x, int32_t y, uint16_t* out, int32_t format) const;

    // Fills a w16 x h16 luminance plane and (w16 / 2) x (h16 / 2) chroma planes (rows of w16 and
    // w16 / 2 bytes) from an input of kind 2 (RGB24) or kind 3 (RGB32). Odd last columns and rows
    // take their chroma from pairs; columns and rows past the input repeat the last ones. False for
    // another kind, an empty input, or output sizes smaller than the input or odd.
    bool ConvertRgb24ToYuv(const VideoImageDescriptor* input, int32_t w16, int32_t h16, uint8_t* yPlane,
                           uint8_t* uPlane, uint8_t* vPlane) const;
    bool ConvertRgb32ToYuv(const VideoImageDescriptor* input, int32_t w16, int32_t h16, uint8_t* yPlane,
                           uint8_t* uPlane, uint8_t* vPlane) const;

    // One pixel by the tables, as ARGB with alpha 0xff.
    uint32_t PixelFromTables(int32_t y, int32_t u, int32_t v) const;

    // The conversion form ConvertFrame and GetSpan32 use; tests compare the forms.
    Form form = kTableForm;
    // Lanes: red bits 22..31, green 12..21, blue 2..11.
    uint32_t lumaTable[256];
    uint32_t crTable[256];
    uint32_t cbTable[256];

private:
    YuvConverter();
    bool ConvertRgbToYuv(const VideoImageDescriptor* input, int32_t bytesPerPixel, int32_t w16, int32_t h16,
                         uint8_t* yPlane, uint8_t* uPlane, uint8_t* vPlane) const;
};

// The processor's feature word (identification leaf 1, EDX), and the two tests the conversion
// once made from it. Every 64-bit processor answers, with MMX and SSE present.
uint32_t CpuFeatureFlags();
bool CpuHasMmx();
bool CpuHasSse();

}  // namespace tvx
