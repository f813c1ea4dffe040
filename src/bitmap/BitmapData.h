// The native pixel object behind tavro.display.BitmapData, the links by which instances show it, and
// the pixel algorithms of its script methods.
//
// Contract:
// - Pixels are 32-bit words alpha << 24 | red << 16 | green << 8 | blue; a transparent bitmap (surface
//   format 8) stores them premultiplied, an opaque one (format 7) keeps alpha 255 in every pixel.
// - The object lives while its count is above 0: one reference for the script object (dropped by its
//   finaliser) and one per BitmapDataLink. Dispose frees the pixels at once: every link's view is then
//   emptied and its holder redrawn, so nothing keeps pointing at freed pixels.
// - Every pixel-changing operation ends with InvalidateUsers of the rectangle it changed; the
//   backends that the Parts leave to the caller (Scroll, Noise) are notified by the script method.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "render/ColorTransformRecord.h"
#include "render/PixelBuffer.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class DisplayObject;
class OffscreenBuffer;
struct BitmapDataLink;
struct CharacterRecord;

// Native kind of script objects that carry a BitmapData as their native data.
constexpr uint8_t kNativeKindBitmapData = 27;

// Result codes of the BitmapData methods, given to scripts as integers.
enum BitmapDataResult : int32_t {
    kBitmapDone = 0,
    kBitmapNoReceiver = -1,
    kBitmapSourceNotBitmap = -2,
    kBitmapSourceInvalid = -3,
    kBitmapBadSourceRect = -4,
    kBitmapNotAFilter = -5,  // also: draw refused across security contexts
    kBitmapFilterFailed = -6,
};

// threshold's operations, in the order of their names "<", ">", "==", "!=", "<=", ">=".
enum ThresholdOperation : int32_t { kThresholdLess, kThresholdGreater, kThresholdEqual, kThresholdNotEqual,
                                    kThresholdLessEqual, kThresholdGreaterEqual };

// Channel codes of the class constants.
constexpr uint32_t kChannelRed = 1, kChannelGreen = 2, kChannelBlue = 4, kChannelAlpha = 8;

class BitmapData {
public:
    static constexpr int32_t kMaxSide = 2880;

    // A width x height surface, format 8 when transparent else 7, every pixel the colour (converted as
    // script colours are); no surface when the size is outside 1..2880 or memory ran out.
    BitmapData(CorePlayer* player, int32_t width, int32_t height, bool transparent, uint32_t fill);
    BitmapData(const BitmapData&) = delete;
    BitmapData& operator=(const BitmapData&) = delete;

    // loadBitmap: a bitmap of the character's pixel size holding its image; null without memory (the
    // result may still be invalid: check IsValid).
    static BitmapData* ConstructFromCharacter(CorePlayer* player, CharacterRecord* character);
    // clone: the same size, format and stored words.
    static BitmapData* ConstructCopy(CorePlayer* player, const BitmapData& source);

    bool IsValid() const;
    int32_t Width() const;
    int32_t Height() const;
    bool Transparent() const;
    // A failed construction: surfaces freed; the object is then released by its maker.
    void FreeContents();
    // The pixels go; the object, its count and its links stay (each link's view is emptied and its
    // holder redrawn).
    void Dispose();
    void AddRef() { ++referenceCount; }
    // At 0 the surfaces and the object are freed.
    void Release();
    // A script colour as this bitmap stores it.
    uint32_t StoredColor(uint32_t color) const;
    // Unpremultiplied ARGB; 0 outside or without pixels.
    uint32_t GetPixel32(int32_t x, int32_t y) const;
    // The colour keeps the pixel's alpha (premultiplied by it); ignored outside.
    void SetPixel(int32_t x, int32_t y, uint32_t color);
    void SetPixel32(int32_t x, int32_t y, uint32_t color);
    // Change notification: attached bitmaps accumulate the rectangle and every holder redraws.
    void InvalidateUsers(const Rect& rect);
    // The surface scaled to width x height, kept until the next change; null without memory.
    OffscreenBuffer* GetScaledCopy(int32_t width, int32_t height);

    // ---- pixel algorithms (rectangles in whole pixels) ----
    // Content moves by (dx, dy); |dx| >= width or |dy| >= height moves nothing.
    void Scroll(int32_t dx, int32_t dy);
    // Random channel values over rect (clipped to the bitmap); range high - low + 1 taken in 64 bits.
    void Noise(const Rect& rect, int32_t seed, int32_t low, int32_t high, uint32_t channels, bool grey);
    // Pixels of the aligned rectangles that pass the test become colour; the count set.
    // fillRect: the colour (converted) over rect clipped to the bitmap; the users hear of rect as given.
    void FillRect(const Rect& rect, uint32_t color);
    // draw of a clip: its subtree rendered through the matrix (its local pixels to this bitmap's), clipped;
    // -5 when some instance of it belongs to a movie the calling code may not access, else 0.
    int32_t DrawDisplayObject(DisplayObject* source, const TransformMatrix& matrix, const ColorTransformRecord* ct,
                              const Rect& clip, struct NativeCall* call);
    // copyPixels into this bitmap: a plain copy, or over it with mergeAlpha; with an alpha bitmap each
    // source pixel is first scaled by the alpha at the same offset from alphaPoint (0 outside it). The
    // rectangle written, or empty.
    Rect CopyPixels(OffscreenBuffer* source, const Rect& sourceRect, const Point& destPoint,
                    const OffscreenBuffer* alpha, const Point& alphaPoint, bool mergeAlpha);
    uint32_t Threshold(OffscreenBuffer* destination, const Rect& sourceRect, const Point& destPoint,
                       uint32_t threshold, uint32_t color, uint32_t mask, int32_t operation, bool copySource);
    void PaletteMap(OffscreenBuffer* destination, const Rect& sourceRect, const Point& destPoint,
                    const uint32_t* const tables[4]);
    // This bitmap is the destination.
    void Merge(OffscreenBuffer* source, const Rect& sourceRect, const Point& destPoint, const uint32_t multipliers[4]);
    void CopyChannel(OffscreenBuffer* source, const Rect& sourceRect, const Point& destPoint, uint32_t sourceChannel,
                     uint32_t destChannel);
    // The walk's next seed; count is clamped to [0, w x h - 1].
    static uint32_t PixelDissolve(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
                                  const Point& destPoint, uint32_t seed, int64_t count, uint32_t fill);
    static bool FloodFill(OffscreenBuffer* surface, int32_t x, int32_t y, uint32_t color, Rect* changed);
    static bool GetColorBoundsRect(OffscreenBuffer* surface, uint32_t mask, uint32_t color, bool find, Rect* out);
    bool HitTestPoint(uint32_t threshold, const Point& position, const Point& point) const;
    bool HitTestRect(uint32_t threshold, const Point& position, const Rect& rect) const;
    bool HitTestBitmap(uint32_t threshold, const Point& position, const BitmapData& other, uint32_t otherThreshold,
                       const Point& otherPosition) const;
    // The source drawn through the matrix (pixels of the source to pixels of this bitmap), clipped.
    void DrawBitmap(const BitmapData& source, const TransformMatrix& matrix, const ColorTransformRecord* ct,
                    const Rect& clip, bool smoothing);
    // The colour transform applied to the stored pixels of rect.
    void ColorTransform(const Rect& rect, const ColorTransformRecord& ct);
    // perlinNoise over the whole bitmap; false without pixels or memory for the tables.
    bool PerlinNoise(double baseX, double baseY, int32_t octaves, int32_t seed, bool stitch, bool fractal,
                     uint32_t channels, bool grey, const double* offsetsX, const double* offsetsY);

    CorePlayer* player = nullptr;
    OffscreenBuffer* surface = nullptr;
    OffscreenBuffer* secondSurface = nullptr;
    bool scaledCopyCurrent = false;
    // Every link to this bitmap (those with holders are its users).
    BitmapDataLink** links = nullptr;
    int32_t linkCount = 0;
    int32_t linkCapacity = 0;
    int32_t referenceCount = 1;

private:
    friend struct BitmapDataLink;
    BitmapData() = default;
    ~BitmapData();
    // A locked 32-bit surface of the size and format; null without memory or pixels.
    static OffscreenBuffer* NewSurface(int32_t width, int32_t height, bool transparent);
    void AddLink(BitmapDataLink* link);
    void RemoveLink(BitmapDataLink* link);
};

// A holder's link to a BitmapData: an attached bitmap's character data or a drawn shape's bitmap fill.
struct BitmapDataLink {
    BitmapDataLink(BitmapData* bitmap, DisplayObject* holder);
    // Another link to the same bitmap, with no holder yet.
    BitmapDataLink(const BitmapDataLink& other);
    BitmapDataLink& operator=(const BitmapDataLink&) = delete;
    ~BitmapDataLink();

    void SetHolder(DisplayObject* instance) { holder = instance; }
    // The changed rectangle grows by the rectangle and one pixel around it, within the bitmap.
    void AccumulateChange(const Rect& rect);
    // The view follows the bitmap's surface (emptied when it has none).
    void RefreshView();
    // The pixels to draw: null when the bitmap is gone or disposed.
    PixelBuffer* Pixels() { return view.width > 0 && view.HasPixels() ? &view : nullptr; }

    BitmapData* bitmap;
    DisplayObject* holder;
    Rect changed;
    PixelBuffer view;
    int32_t pixelSnapping = 2;  // 0 never, 1 always, 2 auto
    uint8_t smoothing = 0;
};

// The BitmapData a script value stands for: the native data of an object of kind 27, or the bitmap an
// attached-bitmap clip shows (a clip reference or a target path from the call's clip); else null.
BitmapData* GetBitmapSource(CorePlayer* player, ScriptValue value);

// A bitmap drawn as the rectangle (0, 0, width x 20, height x 20) twips with a clipped bitmap fill
// through the matrix (twips to destination pixels x the given scale), clipped to clip (pixels).
void DrawPixelBufferIntoSurface(OffscreenBuffer* destination, PixelBuffer* source, const TransformMatrix& matrix,
                                const Rect& clip, const ColorTransformRecord* ct, bool smoothing, CorePlayer* player);

// Moves the stored words of a surface by (dx, dy) in place; the uncovered strips keep their pixels.
// Nothing happens when both are 0 or |dx| >= width or |dy| >= height.
void ScrollSurfacePixels(OffscreenBuffer* surface, int32_t dx, int32_t dy, int32_t height, int32_t width);

}  // namespace tvx
