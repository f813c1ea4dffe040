#include "bitmap/BitmapData.h"

#include <cstring>

#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "render/PixelFormat.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// A script colour as the surface stores it.
uint32_t StoredColor(const OffscreenBuffer& surface, uint32_t color) {
    if (surface.format == SurfaceFormat::Rgb32) return color | 0xFF000000u;
    return PremultiplyColor(color | 0xFF000000u, color >> 24);
}

}  // namespace

BitmapData::BitmapData(CorePlayer* owner, int32_t width, int32_t height, bool transparent, uint32_t fill)
    : player(owner) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
    surface = new OffscreenBuffer(nullptr, width, height, transparent ? SurfaceFormat::Argb32 : SurfaceFormat::Rgb32,
                                  nullptr, 0);
    if (!surface) return;
    if (!surface->bits) {
        delete surface;
        surface = nullptr;
        return;
    }
    const uint32_t stored = StoredColor(*surface, fill);
    for (int32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(surface->Row(y));
        for (int32_t x = 0; x < width; ++x) row[x] = stored;
    }
}

BitmapData::~BitmapData() {
    delete surface;
    delete secondSurface;
}

bool BitmapData::IsValid() const {
    return surface && surface->bits && surface->width > 0 && surface->height > 0;
}

void BitmapData::Release() {
    if (--referenceCount <= 0) delete this;
}

uint32_t BitmapData::GetPixel32(int32_t x, int32_t y) const {
    if (!IsValid() || x < 0 || y < 0 || x >= surface->width || y >= surface->height) return 0;
    uint32_t v = reinterpret_cast<const uint32_t*>(surface->Row(y))[x];
    return surface->format == SurfaceFormat::Rgb32 ? v : UnpremultiplyColor(v);
}

void BitmapData::SetPixel32(int32_t x, int32_t y, uint32_t color) {
    if (!IsValid() || x < 0 || y < 0 || x >= surface->width || y >= surface->height) return;
    reinterpret_cast<uint32_t*>(surface->Row(y))[x] = StoredColor(*surface, color);
    scaledCopyCurrent = false;
}

OffscreenBuffer* BitmapData::GetScaledCopy(int32_t width, int32_t height) {
    if (!IsValid()) return nullptr;
    if (secondSurface && secondSurface->width == width && secondSurface->height == height && scaledCopyCurrent)
        return secondSurface;
    if (secondSurface && (secondSurface->width != width || secondSurface->height != height)) {
        delete secondSurface;
        secondSurface = nullptr;
        scaledCopyCurrent = false;
    }
    if (!secondSurface) secondSurface = new OffscreenBuffer(nullptr, width, height, surface->format, nullptr, 0);
    if (!secondSurface || !secondSurface->bits) {
        delete secondSurface;
        secondSurface = nullptr;
        return nullptr;
    }
    // Stand-in: the scaled copy takes the nearest source pixel; the BitmapData work draws it through
    // the rasterizer's bitmap fill.
    for (int32_t y = 0; y < height; ++y) {
        const int32_t sy = static_cast<int32_t>(int64_t(y) * surface->height / height);
        const auto* from = reinterpret_cast<const uint32_t*>(surface->Row(sy));
        auto* to = reinterpret_cast<uint32_t*>(secondSurface->Row(y));
        for (int32_t x = 0; x < width; ++x) to[x] = from[int64_t(x) * surface->width / width];
    }
    scaledCopyCurrent = true;
    return secondSurface;
}

BitmapData* GetBitmapSource(CorePlayer* player, ScriptValue value) {
    ScriptObject* object = player->ValueToObject(value);
    if (!object || object->nativeKind != kNativeKindBitmapData) return nullptr;
    return reinterpret_cast<BitmapData*>(static_cast<uintptr_t>(object->Extension()->nativeData.word));
}

}  // namespace tvx
