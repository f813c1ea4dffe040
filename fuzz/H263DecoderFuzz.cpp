// H.263-style pictures through the decoder after a seeded key frame: every packet gives a status, a
// decoded picture holds only samples 0..255, a refused one leaves the shown picture as it was, and a
// picture of another size re-creates the decoder as its owner does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "H263FuzzInput.h"
#include "video/H263Decoder.h"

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
    const h263fuzz::Size start = h263fuzz::SizeOf(data[0]);
    H263DecoderOptions options;
    options.deblocking = h263fuzz::DeblockingOf(data[0]);
    static const std::vector<uint8_t> keys[4] = {
        h263fuzz::EncodeScene(h263fuzz::kSizes[0], 1)[0], h263fuzz::EncodeScene(h263fuzz::kSizes[1], 1)[0],
        h263fuzz::EncodeScene(h263fuzz::kSizes[2], 1)[0], h263fuzz::EncodeScene(h263fuzz::kSizes[3], 1)[0]};
    const std::vector<uint8_t>& key = keys[data[0] & 3];
    H263Decoder* decoder = H263Decoder::Create(start.width, start.height);
    FUZZ_CHECK(decoder);
    FUZZ_CHECK(decoder->SetOptions(&options) == 0);
    FUZZ_CHECK(decoder->Decode(key.data(), key.size()) == 0);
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
        }
        if (header == 0 && (width > kMaxFuzzSide || height > kMaxFuzzSide)) continue;
        const uint64_t before = HashShown(decoder);
        const uint32_t pictures = decoder->PicturesDecoded();
        int status = decoder->Decode(packet.data(), packet.size());
        if (status == H263Decoder::kSizeChanged) {
            FUZZ_CHECK(header == 0);
            H263Decoder::Destroy(decoder);
            decoder = H263Decoder::Create(width, height);
            FUZZ_CHECK(decoder);
            decoder->SetOptions(&options);
            status = decoder->Decode(packet.data(), packet.size());
            FUZZ_CHECK(status != H263Decoder::kSizeChanged);
            if (status != 0) continue;
        }
        FUZZ_CHECK(status == 0 || status == 4 || status == 12 || status == 44);
        if (status != 0) {
            FUZZ_CHECK(HashShown(decoder) == before);
            FUZZ_CHECK(decoder->PicturesDecoded() == pictures);
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const int w = c ? decoder->CodedWidth() / 2 : decoder->CodedWidth();
            const int h = c ? decoder->CodedHeight() / 2 : decoder->CodedHeight();
            const ptrdiff_t stride = c ? decoder->ChromaStride() : decoder->YStride();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int16_t s = decoder->DisplayPlane(c)[y * stride + x];
                    FUZZ_CHECK(s >= 0 && s <= 255);
                }
        }
    }
    H263Decoder::Destroy(decoder);
    return 0;
}
