// H.263-style pictures through the codec-2 video decoder after a seeded key frame: every packet is taken or
// refused, a decoded picture holds only samples 0..255 and converts into an opaque 32-bit surface, a
// refused one of the same size leaves the shown picture as it was, and a picture of another size re-makes
// the codec.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "H263FuzzInput.h"
#include "render/PixelBuffer.h"
#include "video/H263Tables.h"
#include "video/H263VideoDecoder.h"

namespace {

using namespace tvx;

// Larger pictures are valid but slow to fuzz; their headers are still read.
constexpr int kMaxFuzzSide = 512;

uint64_t HashShown(const H263Decoder* d) {
    uint64_t h = 1469598103934665603ull;
    if (!d->DisplayPlane(0)) return h;
    for (int c = 0; c < 3; ++c) {
        const int w = c ? d->CodedWidth() / 2 : d->CodedWidth(), hh = c ? d->CodedHeight() / 2 : d->CodedHeight();
        const ptrdiff_t stride = c ? d->ChromaStride() : d->YStride();
        for (int y = 0; y < hh; ++y)
            for (int x = 0; x < w; ++x) h = (h ^ static_cast<uint16_t>(d->DisplayPlane(c)[y * stride + x])) * 1099511628211ull;
    }
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::vector<uint8_t> keys[4] = {
        h263fuzz::EncodeScene(h263fuzz::kSizes[0], 1)[0], h263fuzz::EncodeScene(h263fuzz::kSizes[1], 1)[0],
        h263fuzz::EncodeScene(h263fuzz::kSizes[2], 1)[0], h263fuzz::EncodeScene(h263fuzz::kSizes[3], 1)[0]};
    const std::vector<uint8_t>& key = keys[data[0] & 3];
    // The code trees are shared by the decoders alive and rebuilt after the last goes: held for the run.
    static const H263TreeEntry* const* trees = H263AcquireCodeTrees();
    (void)trees;
    VideoDecoder* base = CreateStreamVideoDecoder(2);
    FUZZ_CHECK(base);
    auto* video = static_cast<H263VideoDecoder*>(base);
    // The deblocking option of a stream character reaches the codec through its instance; here it is set
    // on the codec directly, and again after each re-make.
    H263DecoderOptions options;
    options.deblocking = h263fuzz::DeblockingOf(data[0]);
    auto codec = [&] { return const_cast<H263Decoder*>(video->Codec()); };
    FUZZ_CHECK(video->Decode(nullptr, key.data(), int32_t(key.size()), true));
    codec()->SetOptions(&options);
    size_t pos = 1;
    while (pos + 2 <= size) {
        const size_t length = std::min<size_t>((size_t(data[pos]) << 8) | data[pos + 1], size - pos - 2);
        pos += 2;
        // Each packet in a block of its own, so that a read past it is seen.
        std::vector<uint8_t> packet(data + pos, data + pos + length);
        pos += length;
        int type = -1, width = 0, height = 0;
        const int header = H263Decoder::ReadHeader(packet.data(), packet.size(), &type, &width, &height);
        if (header == 0) {
            FUZZ_CHECK(width >= 1 && height >= 1 && width <= H263Decoder::kMaxSide && height <= H263Decoder::kMaxSide);
            FUZZ_CHECK(type >= 0 && type <= 3);
            if (width > kMaxFuzzSide || height > kMaxFuzzSide) continue;
        }
        const bool sameSize = codec() && header == 0 && width == codec()->Width() && height == codec()->Height();
        const uint64_t before = codec() ? HashShown(codec()) : 0;
        const uint32_t frames = video->framesDecoded;
        const H263Decoder* old = codec();
        const bool ok = video->Decode(nullptr, packet.data(), int32_t(packet.size()), true);
        if (codec() && codec() != old) codec()->SetOptions(&options);
        if (!ok) {
            FUZZ_CHECK(video->framesDecoded == frames);
            if (header != 0 || sameSize) FUZZ_CHECK(codec() == old && HashShown(codec()) == before);
            continue;
        }
        FUZZ_CHECK(header == 0 && video->framesDecoded == frames + 1);
        const H263Decoder* d = codec();
        FUZZ_CHECK(d && d->Width() == width && d->Height() == height);
        for (int c = 0; c < 3; ++c) {
            const int w = c ? d->CodedWidth() / 2 : d->CodedWidth(), h = c ? d->CodedHeight() / 2 : d->CodedHeight();
            const ptrdiff_t stride = c ? d->ChromaStride() : d->YStride();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int16_t s = d->DisplayPlane(c)[y * stride + x];
                    FUZZ_CHECK(s >= 0 && s <= 255);
                }
        }
        PixelBuffer surface;
        surface.Init();
        FUZZ_CHECK(surface.Create(BitmapFormat::Argb32, width, height, nullptr, true));
        FUZZ_CHECK(video->ConvertFrame(&surface));
        for (int y = 0; y < height; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(surface.bits + int64_t(y) * surface.rowBytes);
            for (int x = 0; x < width; ++x) FUZZ_CHECK((row[x] >> 24) == 0xff);
        }
        surface.Release();
    }
    base->DropReference();
    return 0;
}
