// The native pixel object behind tavro.display.BitmapData: a counted holder of a 32-bit surface.
//
// Stand-in: only what the displacement-map filter needs is built (the counted surface, the script
// object's native kind and GetScaledCopy); the user set, change notification, pixel methods, the
// script class and the scaled copy drawn through the rasterizer come with the BitmapData work.
#pragma once
#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class OffscreenBuffer;

// Native kind of script objects that carry a BitmapData as their native data.
constexpr uint8_t kNativeKindBitmapData = 27;

class BitmapData {
public:
    static constexpr int32_t kMaxSide = 2880;

    // A width x height surface, format 8 when transparent else 7, every pixel the colour (converted as
    // script colours are); no surface when the size is outside 1..2880 or memory ran out.
    BitmapData(CorePlayer* player, int32_t width, int32_t height, bool transparent, uint32_t fill);
    BitmapData(const BitmapData&) = delete;
    BitmapData& operator=(const BitmapData&) = delete;

    bool IsValid() const;
    void AddRef() { ++referenceCount; }
    // At 0 the surfaces and the object are freed.
    void Release();
    // The surface scaled to width x height, kept until the size asked changes; null without memory.
    OffscreenBuffer* GetScaledCopy(int32_t width, int32_t height);
    // Unpremultiplied ARGB; 0 outside or without pixels.
    uint32_t GetPixel32(int32_t x, int32_t y) const;
    void SetPixel32(int32_t x, int32_t y, uint32_t color);

    CorePlayer* player = nullptr;
    OffscreenBuffer* surface = nullptr;
    OffscreenBuffer* secondSurface = nullptr;
    bool scaledCopyCurrent = false;
    int32_t referenceCount = 1;

private:
    ~BitmapData();
};

// The BitmapData a script value stands for (an object of native kind 27), or null.
BitmapData* GetBitmapSource(CorePlayer* player, ScriptValue value);

}  // namespace tvx
