// Shapes drawn at run time by the drawing methods of clips: a recorder of fixed-size commands
// with running bounds, and the replay of those commands into the rasterizer's edges and fills.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "core/TransformMatrix.h"

namespace tvx {

class DisplayObject;
class ScanlineRenderer;
struct FillRecord;
struct PixelBuffer;
struct RenderState;
struct ScalingGridTransform;

struct BitmapDataLink;

// The gradient of a gradient command: stop count, ratios, then red, green, blue, alpha per stop
// (the layout colour transforms apply to).
struct DrawnGradient {
    uint8_t stopCount = 0;
    uint8_t ratios[16] = {};
    uint8_t colors[16][4] = {};
};

struct DrawCommand {
    enum Code : uint32_t {
        kSolidFill = 0,
        kGradientFill = 1,
        kMoveTo = 2,
        kLineTo = 3,
        kCurveTo = 4,
        kLineStyle = 5,
        kEndFill = 6,
        kBitmapFill = 7,
        kClosePending = 8,  // becomes a closing line when the fill it ends is still open
    };
    uint32_t code = 0;
    int32_t a[6] = {};
    // Owned blocks: gradient fills a matrix and a DrawnGradient, bitmap fills a matrix and a
    // BitmapDataLink. Kept beside the 32-bit values, which cannot hold pointers.
    void* owned[2] = {nullptr, nullptr};
};

class DrawnShape {
public:
    static constexpr uint32_t kSomeNoScale = 1;   // some line style keeps its width when scaled
    static constexpr uint32_t kSomeScaling = 2;   // some line style scales in a direction

    // The owner may be null (then version-8 rules apply and nobody is told of changes).
    explicit DrawnShape(DisplayObject* owner);
    ~DrawnShape();
    DrawnShape(const DrawnShape&) = delete;
    DrawnShape& operator=(const DrawnShape&) = delete;

    void Clear();
    // Appends a command (its owned blocks pass to the shape). When the array cannot grow, the
    // command is dropped with its blocks and the recorded ones are kept; false then.
    bool AddCommand(uint32_t code, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0, int32_t a4 = 0, int32_t a5 = 0,
                    int32_t a6 = 0, void* owned0 = nullptr, void* owned1 = nullptr);

    void BeginFill(uint32_t color, double alpha, bool noFill);
    // False (nothing recorded) when a ratio lies outside 0..255 or memory runs out. Alphas are
    // clamped to 0..100 in the caller's array.
    bool BeginGradientFill(bool linear, int32_t count, const uint32_t* colors, double* alphas, const int32_t* ratios,
                           const TransformMatrix& matrix, bool noFill, int32_t modeAndFocal, bool lineStyleFill);
    // The link passes to the shape.
    void BeginBitmapFill(BitmapDataLink* link, const TransformMatrix* matrix, bool clip, bool smoothing);
    void LineStyle(double thickness, uint32_t color, double alpha, bool noLine, uint32_t flags, int32_t miterLimit);
    void MoveTo(int32_t x, int32_t y);
    void LineTo(int32_t x, int32_t y, bool advance = true);
    void CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay);
    void EndFill();
    // A copy for another owner; null when it cannot be allocated.
    DrawnShape* Duplicate(DisplayObject* newOwner) const;
    // Path bounds (version 8 and later, full clear) or stroke bounds.
    const Rect& GetBounds(bool full) const;

    // Replays the commands into the owner's cached edges and fills for its renderer; under a
    // scaling grid every point goes through the grid's nine regions.
    void BuildDrawnGeometry(const RenderState& state, bool noStrokes, const ScalingGridTransform* grid = nullptr);
    void SetupBitmapFillMatrix(FillRecord* fill, const TransformMatrix& objectMatrix, const TransformMatrix* extra);
    void SetupGradientFillMatrix(FillRecord* fill, const TransformMatrix& objectMatrix, const TransformMatrix* extra);
    // The replay with explicit targets, for owners that are not placed (tests) or other lists. In print mode
    // curves stay whole and plain strokes stay centre lines with their widths (paths of a printed page).
    void BuildInto(const RenderState& state, bool noStrokes, ScanlineRenderer* renderer, struct RasterEdge** edges,
                   FillRecord** fills, bool asMask, const ScalingGridTransform* grid = nullptr, bool printMode = false);
    // The exact bounds of every fill and stroke under the state's matrix (miter joins included);
    // empty when nothing is drawn.
    void ComputeStrokeBounds(const RenderState& state, Rect* out);

    DrawCommand* commands = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    Rect strokeBounds;
    Rect pathBounds;
    DisplayObject* owner;
    int32_t penX = 0, penY = 0;
    int32_t lineWidth = 0;
    int32_t lineMiter = 0;
    int32_t widestMiter = 0;
    uint8_t notifyOwner = 1;
    uint32_t scalingFlags = 0;

private:
    // The one walk behind building and measuring: with a bounds fill, nothing is made and every
    // path and stroke only widens that fill's first bounds rectangle.
    void Replay(const RenderState& state, bool noStrokes, ScanlineRenderer* renderer, struct RasterEdge** edges,
                FillRecord** fills, bool asMask, FillRecord* boundsFill, const ScalingGridTransform* grid,
                bool printMode = false);
    int32_t Version() const;
    // Replaces the stroke bounds by the exact bounds of the outline (miter joins recorded).
    void MeasureMiteredStrokes();
    void NotifyOwner();
    static void FreeOwned(DrawCommand& command);
};

}  // namespace tvx
