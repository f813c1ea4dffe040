// Stroke outlines of line styles: each path becomes closed loops of edges (offset sides, joins,
// caps) that the rasterizer fills with the line's fill under the winding rule.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Point.h"
#include "render/EdgeBuilder.h"

namespace tvx {

struct FillRecord;
struct RasterEdge;

class StrokeBuilder : public EdgeBuilder {
public:
    static constexpr uint16_t kPixelHinting = 0x1;
    static constexpr uint16_t kNoClose = 0x400;
    static constexpr int32_t kRoundStyle = 0, kBevelJoin = 1, kNoCap = 1, kMiterJoin = 2, kSquareCap = 2;
    // Widths and miter lengths are held below these so that, with the path inside the edge
    // range, no outline point lands more than half of it away from the path.
    static constexpr int32_t kMaxWidth = 0x4000;
    static constexpr int32_t kMaxMiterLength = 0x4000;
    static constexpr int32_t kMaxThinDepth = 16;

    // scale: the renderer's anti-aliasing scale (1, 2 or 4).
    StrokeBuilder(int32_t movieVersion, RasterEdge** list, int32_t scale, uint16_t flags = 0, uint16_t miterLimit = 0);

    void SetWidth(int32_t width, FillRecord* fill);
    void StrokeSegment(const CurveSegment& segment);
    // Closes the path or puts its caps on.
    void FinishPath();

    uint16_t lineFlags;
    uint16_t miterLimit;  // 8.8
    bool printing = false;
    // When set, every outline piece is also appended here.
    std::vector<CurveSegment>* outline = nullptr;

    int32_t Width() const { return width_; }
    bool Thick() const { return thick_; }

private:
    struct Ends {
        Point left, centre, right;
    };

    int32_t Join() const { return (lineFlags >> 4) & 3; }
    int32_t StartCap() const { return (lineFlags >> 6) & 3; }
    int32_t EndCap() const { return (lineFlags >> 8) & 3; }
    bool Hinting() const { return lineFlags & kPixelHinting; }
    bool Simple() const { return !thick_ && (!Hinting() || scale_ == 1); }

    void Emit(const CurveSegment& s);
    void EmitEdge(const Point& a, const Point& b);
    void RoundArc(const Point& a, const Point& b, const Point& c);
    void SquareCap(const Point& a, const Point& b);
    void MiterJoin(const CurveSegment& p, const CurveSegment& q, const Point& v, bool reversed);
    void StrokeThickSegment(const CurveSegment& s);
    void StrokeThinLine(const CurveSegment& s);
    void StrokeThinCurve(const CurveSegment& s);
    void StrokeThinCopies(const CurveSegment& s);
    void HintPoint(int32_t* x, int32_t* y) const;
    int32_t HintValue(int32_t v) const;

    int32_t scale_;
    bool thick_ = false;
    int32_t width_ = 0;
    bool started_ = false;
    Ends pathStart_{}, previous_{};
    bool hasLastPoint_ = false;
    Point lastPoint_{};
    CurveSegment currentLeft_, currentRight_, previousLeft_, previousRight_, firstLeft_, firstRight_;
};

bool PointsNear(const Point& a, const Point& b, int32_t tolerance);
// True when the segment bends too much to be offset as one quadratic.
bool CurveNeedsSplit(const CurveSegment& s);
// A quadratic from start to end that follows s at the offset of those points.
void OffsetCurve(const CurveSegment& s, const Point& start, const Point& end, CurveSegment* out);
void ReverseCurve(const CurveSegment& in, CurveSegment* out);
// How far the control point lies from the chord, in sub-pixels (about).
int32_t CurveFlatness(const CurveSegment& s);

}  // namespace tvx
