// The reading state with which one shape or morph character (or one font glyph) becomes
// rasterizer fills and edges for one instance: the style tables, the pen, the instance's
// matrix and colour transform, and the builders that drive the record walk.
#pragma once
#include <cstdint>

#include "core/Point.h"
#include "core/TransformMatrix.h"
#include "player/TagReader.h"
#include "render/BitmapSampler.h"
#include "render/ColorTransformRecord.h"
#include "render/PixelLanes.h"
#include "render/EdgeBuilder.h"

namespace tvx {

class DisplayRoot;
class ScanlineRenderer;
class Timeline;
struct FillRecord;
struct RasterEdge;
struct PixelBuffer;
struct ColorTransformTable;
struct ScalingGridTransform;
struct CharacterRecord;

// Samples count pixels from 16.16 bitmap positions, stepping by the context's (a, b) after each;
// the caller keeps every position inside the bitmap.
using BitmapRunSampler = void (*)(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out);
// The same walk as a point sampler, writing destination pixels straight into a row.
using BitmapRunConverter = void (*)(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, uint8_t* out);

// One entry of the line-style table.
struct LineStyle {
    FillRecord* fill = nullptr;  // paints the stroke
    uint16_t width = 0;          // renderer sub-pixels
    uint16_t miterLimit = 0;     // 8.8
    uint16_t flags = 0;          // extended line-style flag word; 0 for plain styles

    static constexpr uint16_t kNoVerticalScale = 0x2;
    static constexpr uint16_t kNoHorizontalScale = 0x4;
    static constexpr uint16_t kHasFill = 0x8;
    static constexpr uint16_t kJoinMask = 0x30;
    static constexpr uint16_t kMiterJoin = 0x20;
};

// Payload of a gradient fill.
struct GradientFillData {
    uint32_t type = 0;  // 0x10 linear, 0x12 radial, 0x13 focal
    TransformMatrix gradientMatrix;
    TransformMatrix inverseDeviceMatrix;  // mode 2 once set up
    uint8_t stopCount = 0;
    uint8_t ratios[16] = {};
    void* ramp = nullptr;      // the shared GradientRamp once prepared
    uint32_t colors[16] = {};  // bytes red, green, blue, alpha in memory
    uint8_t spreadAndInterpolation = 0;
    uint8_t ownsRamp = 0;  // the ramp was made for this fill alone (no player to share it)
    int16_t focalPoint = 0;
};

// Payload of a bitmap fill.
struct BitmapFillData {
    uint16_t type = 0;  // 0x40..0x43: bit 0 clipped, bit 1 never smoothed
    uint8_t samplingFlags = 0;
    uint8_t locked = 0;            // the pixels are locked for this fill
    const void* bitmap = nullptr;  // the bitmap's character record
    PixelBuffer* pixels = nullptr;
    TransformMatrix bitmapMatrix;
    TransformMatrix inverseDeviceMatrix;  // device pixels to bitmap pixels, all six terms 16.16
    ColorTransformRecord colorTransform;
    ColorTransformTable* table = nullptr;  // owned; null when colours pass unchanged
    LookedUpRows* rows = nullptr;          // owned; the sampler's row cache
    BitmapSampler sampler;
    BitmapRunSampler sample = nullptr;  // chosen by preparation
    BitmapRunConverter convert = nullptr;  // point sampling without colour changes, when the target has one
    int32_t offsetX = 0, offsetY = 0;   // 16.16 origin offsets (version 8)
};

// Style options a defining tag gives the readers.
struct ShapeTagOptions {
    bool colorsHaveAlpha = false;
    uint8_t lineStyleMode = 0;  // 0 plain, 1 extended with a flags byte, 2 extended with a flags word
    bool morph = false;

    static ShapeTagOptions ForTag(int code);
};

class ShapeBuilder {
public:
    static constexpr int32_t kInlineFills = 256;
    static constexpr int32_t kInlineLines = 128;
    static constexpr int32_t kEndRecord = 0x80;

    // A reader over data[position, end): nothing at or past end is read, and the end of the
    // data reads as the end of the shape.
    ShapeBuilder(Timeline* definingTimeline, const uint8_t* data, int32_t position, int32_t end,
                 const TransformMatrix& instanceMatrix);
    // Frees the style tables and the fills made onto the builder's own list.
    ~ShapeBuilder();
    ShapeBuilder(const ShapeBuilder&) = delete;
    ShapeBuilder& operator=(const ShapeBuilder&) = delete;

    // ---- style readers ----
    // Fill styles, line styles and the bit-width byte; false when memory ran out.
    bool ReadStyleArrays();
    void ReadFillStyle(FillRecord* fill);
    // The morph arrays at the morph ratio (no bit widths).
    bool ReadMorphStyleArrays();
    void ReadMorphFillStyle(FillRecord* fill);
    void SetupFill(FillRecord* fill, bool prepare, const TransformMatrix* extra, bool extraAfter);

    // One record: 0 an edge (into edge), kEndRecord at the end, else the style-change flags.
    int32_t ReadShapeRecords(CurveSegment* edge);
    // A point of the shape into device space: through the scaling grid when one is set, else the matrix.
    void MapPen(Point p, Point* out) const;

    // ---- geometry builders ----
    // Edges go to *edgeList, fills to *fillList (both the instance's cached lists).
    void BuildShapeGeometry(bool readStyles, bool noStrokes);
    void BuildMorphGeometry();
    // Every fill style becomes one mask fill (when useMask); line styles lose their fills.
    void UseMaskFill(bool useMask);

    // Nothing is left to read / a read went past the end of the data.
    bool Exhausted() const;
    bool Overran() const;

    TagReader reader;
    DisplayRoot* displayRoot = nullptr;
    Timeline* timeline = nullptr;
    FillRecord* fillListHead = nullptr;
    FillRecord** fillList;
    TransformMatrix matrix;
    // Set while a 9-sliced shape is built: points map through it instead of the matrix.
    const ScalingGridTransform* grid = nullptr;
    ColorTransformRecord colorTransform;
    int32_t morphRatio = 0;
    ScanlineRenderer* renderer = nullptr;
    int32_t fillNumberBase = 0;
    int32_t lineStyleCount = 0;
    int32_t fillStyleCount = 0;
    FillRecord** fillStyles;
    LineStyle* lineStyles;
    int32_t fillBits = 0, lineBits = 0;
    bool colorsHaveAlpha = false;
    uint8_t lineStyleMode = 0;
    int32_t lineStyle = 0, fillStyle0 = 0, fillStyle1 = 0;
    Point pen;
    Point transformedPen;

    // Set by the caller of the geometry builders.
    RasterEdge** edgeList = nullptr;
    bool glyph = false;   // outlines under the non-zero winding rule
    bool asMask = false;  // the instance is a clip layer: its fills become one mask fill
    bool printMode = false;
    int32_t version = 8;

private:
    FillRecord* NewFill();
    bool EnsureFillTable(int32_t count, bool extended);
    bool EnsureLineTable(int32_t count, bool extended);
    void ReadColor(ColorWords* out, bool withAlpha);
    void FinishLineColor(FillRecord* fill, ColorWords c);
    uint16_t ScaleWidth(int32_t width, uint16_t flags, bool extended, bool morph);
    uint16_t ReadLineFlags();
    void ReadGradient(FillRecord* fill, uint8_t type, bool morph);
    void ReadBitmap(FillRecord* fill, uint8_t type, bool morph);

    int32_t end_;
    bool ended_ = false;  // the end record was read: nothing after it belongs to the shape
    FillRecord* inlineFills_[kInlineFills];
    LineStyle inlineLines_[kInlineLines];
};

// Where a font's glyph outline lies: its bytes, or missing for an index the font does not have, or
// unreadable when its offsets leave the font's data.
enum class GlyphOutlineKind { kOutline, kUnreadable, kMissing };
GlyphOutlineKind FindGlyphOutline(const CharacterRecord* font, uint32_t index, const uint8_t** data,
                                  int32_t* length);
// Every fill of a list is released and freed; the head becomes null.
void FreeFillList(FillRecord** head);
// A fresh fill bound to the renderer, linked at the head of the list; null on no memory.
FillRecord* NewFillOnList(ScanlineRenderer* renderer, FillRecord** list);
// A coverage-only fill bound to the renderer, linked at the head of the list; null on no memory.
FillRecord* CreateMaskFill(ScanlineRenderer* renderer, FillRecord** list);
// Solid finishing step: premultiplies the colour words into the fill; true when translucent.
bool PremultiplyColor(FillRecord* fill, const ColorWords& color);

}  // namespace tvx
