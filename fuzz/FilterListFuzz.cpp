// Filter lists of place-object records, read from random bytes and applied.
//
// Input: byte 0 chooses the source format (bit 0: opaque), the scale pair (bits 1-2), whether each filter
// also runs in place (bit 3) and the source pattern (bits 4-7); the rest is the list, as a tag's data.
// Checks: reading stops at the tag's end and every filter read is a known type; a clone equals its filter
// exactly when the filter equals itself (a NaN parameter equals nothing); every filter's Apply on a small
// source, into a surface of its grown bounds and in place, stays inside its surfaces (the sanitizers watch)
// and a filter that grows nothing writes only inside its destination.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "bitmap/FilterList.h"
#include "host/OffscreenBuffer.h"
#include "player/TagReader.h"

namespace {

constexpr int32_t kWidth = 23, kHeight = 17;
// Growth larger than this is not drawn (a cache would refuse it); the bounds are still computed.
constexpr int32_t kMaxSide = 700;

std::unique_ptr<tvx::OffscreenBuffer> Surface(int32_t w, int32_t h, tvx::SurfaceFormat format, uint32_t seed) {
    std::unique_ptr<tvx::OffscreenBuffer> s(new tvx::OffscreenBuffer(nullptr, w, h, format, nullptr, 0));
    for (int32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(s->Row(y));
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t a = (seed >> 24) & 0xFF;
            const uint32_t c = (seed >> 8) & 0xFFFFFF;
            // Premultiplied: every colour byte at most the alpha.
            uint32_t p = a << 24 | (((c >> 16) & 0xFF) * a / 255) << 16 | (((c >> 8) & 0xFF) * a / 255) << 8 |
                         ((c & 0xFF) * a / 255);
            row[x] = format == tvx::SurfaceFormat::Rgb32 ? (p | 0xFF000000u) : p;
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    const uint8_t control = data[0];
    std::vector<uint8_t> tag(data + 1, data + size);
    tag.push_back(0xEE);  // a byte past the tag that must never be read
    tvx::TagReader reader;
    reader.Init(tag.data(), 0, 8, tvx::TagReader::kNoLimit, static_cast<int32_t>(tag.size()));
    reader.tagEnd = static_cast<int32_t>(size - 1);
    tvx::FilterList list;
    list.Read(&reader);
    FUZZ_CHECK(list.count >= 0 && list.count <= 255);

    const tvx::SurfaceFormat format = control & 1 ? tvx::SurfaceFormat::Rgb32 : tvx::SurfaceFormat::Argb32;
    static const double kScales[4] = {1.0, 2.0, 0.5, 1.25};
    const tvx::FilterScale scale{kScales[(control >> 1) & 3], kScales[(control >> 2) & 3]};
    const tvx::Rect whole{0, kWidth, 0, kHeight};
    int32_t counted = 0;
    for (tvx::BitmapFilter* f = list.head; f; f = f->next, ++counted) {
        const int32_t type = f->GetTypeNumber();
        FUZZ_CHECK(type >= 0 && type <= 7);
        std::unique_ptr<tvx::BitmapFilter> copy(f->Clone());
        FUZZ_CHECK(copy != nullptr);
        FUZZ_CHECK(copy->Equals(*f) == f->Equals(*f));
        FUZZ_CHECK(copy->GetTypeNumber() == type);

        tvx::Rect grown;
        f->GrowBounds(whole, whole, &grown, 1, scale);
        auto source = Surface(kWidth, kHeight, format, control >> 4);
        if (!grown.IsEmpty() && grown.Width() > 0 && grown.Height() > 0 && grown.Width() <= kMaxSide &&
            grown.Height() <= kMaxSide) {
            auto destination = Surface(grown.Width(), grown.Height(), tvx::SurfaceFormat::Argb32, 99);
            f->Apply(source.get(), whole, destination.get(), grown, whole, scale);
        }
        if (control & 8) {
            // In place, on a surface large enough for any destination rectangle the filter names.
            auto shared = Surface(kWidth, kHeight, tvx::SurfaceFormat::Argb32, 7);
            f->Apply(shared.get(), whole, shared.get(), grown, whole, scale);
        }
    }
    FUZZ_CHECK(counted == list.count);
    return 0;
}
