#include "bitmap/WholeImageCheck.h"

#include <cstring>

#include "bitmap/GifDecoder.h"
#include "bitmap/JpegDecoder.h"
#include "bitmap/PngDecoder.h"
#include "player/TagReader.h"
#include "render/PixelBuffer.h"

namespace tvx {

bool ImageDecodesWhole(const uint8_t* data, int32_t length) {
    if (!data || length < 2) return false;
    if (length >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0) {
        // Without a target the rows are unfiltered and dropped.
        PngDecoder png(data, length, nullptr);
        return png.CheckSignature() && png.Decode() && png.Whole();
    }
    if (length >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0)) {
        GifDecoder gif(data, length, nullptr);
        return gif.CheckSignature() && gif.Decode() && gif.Whole();
    }
    if (data[0] != 0xFF || data[1] != 0xD8) return false;
    TagReader reader;
    reader.Init(data, 0, 8, TagReader::kNoLimit, length);
    JpegDecoder* jpeg = new JpegDecoder();
    if (!jpeg) return false;
    // One pixel is kept: every row is still decoded through it.
    PixelBuffer pixel;
    pixel.Init();
    bool whole = pixel.Create(BitmapFormat::Argb32, 1, 1, nullptr, false) && jpeg->ReadHeader(&reader) &&
                 jpeg->GetWidth() > 0 && jpeg->GetHeight() > 0 && jpeg->ReadImage(&pixel) && jpeg->imageWhole;
    pixel.Release();
    delete jpeg;
    return whole;
}

}  // namespace tvx
