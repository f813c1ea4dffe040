// A text field used as a mask or a clip layer masks with what it draws: its frame when shown and its
// text, device glyphs taken as their outlines, cut as the drawing cuts them. Shapes of the field lie
// over one another (a glyph on its background, an underline across a descender), so each is turned
// clockwise before the mask counts them by non-zero winding.
#include <algorithm>

#include "core/MemoryHeap.h"
#include "render/EdgeBuilder.h"
#include "render/EdgeClip.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
#include "sys/DeviceFonts.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// Glyph outlines from the device font into edges: 64ths of a pixel from a pen position in device
// pixels, to the renderer's sub-pixels.
class GlyphEdgeSink final : public GlyphPathSink {
public:
    GlyphEdgeSink(int32_t version, RasterEdge** list, FillRecord* fill, int32_t scale)
        : builder_(version, list), scale_(scale) {
        builder_.fill0 = fill;
        builder_.edgeKind = kEdgeRuleWinding;
    }
    void SetPen(int64_t x, int64_t y) {
        penX_ = x * 64;
        penY_ = y * 64;
    }
    void MoveTo(int32_t x, int32_t y) override {
        Close();
        startX_ = lastX_ = Unit(penX_ + x);
        startY_ = lastY_ = Unit(penY_ + y);
    }
    void LineTo(int32_t x, int32_t y) override { Segment(lastX_, lastY_, Unit(penX_ + x), Unit(penY_ + y), true); }
    void QuadTo(int32_t cx, int32_t cy, int32_t x, int32_t y) override {
        Segment(Unit(penX_ + cx), Unit(penY_ + cy), Unit(penX_ + x), Unit(penY_ + y), false);
    }
    void CubicTo(int32_t c1x, int32_t c1y, int32_t c2x, int32_t c2y, int32_t x, int32_t y) override {
        // Four quadratics, each from a quarter of the cubic: control (3 (c1 + c2) - start - end) / 4 of
        // the quarter, which is well within a sub-pixel at text sizes.
        const double p[4][2] = {{double(lastX_), double(lastY_)},
                                {UnitExact(penX_ + c1x), UnitExact(penY_ + c1y)},
                                {UnitExact(penX_ + c2x), UnitExact(penY_ + c2y)},
                                {UnitExact(penX_ + x), UnitExact(penY_ + y)}};
        const int32_t endX = Unit(penX_ + x), endY = Unit(penY_ + y);
        for (int32_t k = 0; k < 4; ++k) {
            double q[4][2];
            Quarter(p, k, q);
            const int32_t cx = Round((3 * (q[1][0] + q[2][0]) - q[0][0] - q[3][0]) / 4);
            const int32_t cy = Round((3 * (q[1][1] + q[2][1]) - q[0][1] - q[3][1]) / 4);
            const int32_t toX = k == 3 ? endX : Round(q[3][0]), toY = k == 3 ? endY : Round(q[3][1]);
            Segment(cx, cy, toX, toY, false);
        }
    }
    // Shuts the open contour.
    void Close() {
        if (lastX_ != startX_ || lastY_ != startY_) Segment(lastX_, lastY_, startX_, startY_, true);
    }

private:
    int32_t Unit(int64_t v) const { return int32_t(std::clamp<int64_t>((v * scale_ + 32) >> 6, -(1 << 29), 1 << 29)); }
    double UnitExact(int64_t v) const { return double(v) * scale_ / 64.0; }
    static int32_t Round(double v) { return int32_t(std::clamp(v < 0 ? v - 0.5 : v + 0.5, -536870912.0, 536870912.0)); }
    // The control points of the quarter k of a cubic (de Casteljau at its ends).
    static void Quarter(const double p[4][2], int32_t k, double out[4][2]) {
        auto point = [&](double t, double* xy) {
            const double u = 1 - t;
            for (int32_t a = 0; a < 2; ++a)
                xy[a] = u * u * u * p[0][a] + 3 * u * u * t * p[1][a] + 3 * u * t * t * p[2][a] + t * t * t * p[3][a];
        };
        auto slope = [&](double t, double* xy) {
            const double u = 1 - t;
            for (int32_t a = 0; a < 2; ++a)
                xy[a] = 3 * (u * u * (p[1][a] - p[0][a]) + 2 * u * t * (p[2][a] - p[1][a]) + t * t * (p[3][a] - p[2][a]));
        };
        const double t0 = k / 4.0, t1 = (k + 1) / 4.0, h = (t1 - t0) / 3;
        double d0[2], d1[2];
        point(t0, out[0]);
        point(t1, out[3]);
        slope(t0, d0);
        slope(t1, d1);
        for (int32_t a = 0; a < 2; ++a) {
            out[1][a] = out[0][a] + d0[a] * h;
            out[2][a] = out[3][a] - d1[a] * h;
        }
    }
    void Segment(int32_t cx, int32_t cy, int32_t x, int32_t y, bool line) {
        CurveSegment s;
        s.x0 = lastX_, s.y0 = lastY_, s.x1 = x, s.y1 = y;
        s.cx = line ? int32_t((int64_t(s.x0) + x) / 2) : cx;
        s.cy = line ? int32_t((int64_t(s.y0) + y) / 2) : cy;
        s.isLine = line ? 1 : 0;
        builder_.FlattenQuadCurve(s);
        lastX_ = x, lastY_ = y;
    }

    EdgeBuilder builder_;
    int64_t scale_;
    int64_t penX_ = 0, penY_ = 0;
    int32_t startX_ = 0, startY_ = 0, lastX_ = 0, lastY_ = 0;
};

}  // namespace

void FieldTextRenderer::TurnMaskPiece(int32_t list, const RasterEdge* before) {
    if (target && target->maskFill) TurnClockwise(engine->glyphEdges[list], before);
}

void FieldTextRenderer::AddDeviceMaskRect(const Rect& pixels) {
    if (!target || !target->renderer || pixels.xmin >= pixels.xmax || pixels.ymin >= pixels.ymax) return;
    const int64_t s = target->renderer->scale;
    auto unit = [s](int32_t v) { return int32_t(std::clamp<int64_t>(v * s, -(1 << 29), 1 << 29)); };
    const int32_t x0 = unit(pixels.xmin), x1 = unit(pixels.xmax), y0 = unit(pixels.ymin), y1 = unit(pixels.ymax);
    // Clockwise from the top left, as every piece of a mask turns.
    const int32_t corners[5][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    EdgeBuilder edges(currentVersion, &engine->glyphEdges[activeList]);
    edges.fill0 = target->maskFill;
    edges.edgeKind = kEdgeRuleWinding;
    for (int32_t k = 0; k < 4; ++k) {
        CurveSegment side;
        side.x0 = corners[k][0], side.y0 = corners[k][1], side.x1 = corners[k + 1][0], side.y1 = corners[k + 1][1];
        side.cx = int32_t((int64_t(side.x0) + side.x1) / 2), side.cy = int32_t((int64_t(side.y0) + side.y1) / 2);
        edges.FlattenQuadCurve(side);
    }
}

void FieldTextRenderer::DrawDeviceOutlineRun(const CharEntry* entries, int32_t count, int32_t x, int32_t y) {
    DeviceFace* face = CurrentDeviceFace();
    if (!face || !face->font || face->height <= 0 || !target->renderer) return;
    auto* codes = static_cast<uint32_t*>(AllocateMemory(sizeof(uint32_t) * size_t(count)));
    auto* advances = static_cast<int32_t*>(AllocateMemory(sizeof(int32_t) * size_t(count)));
    const int32_t n = codes && advances ? DeviceRunCodes(face, entries, count, codes, advances) : 0;
    if (n > 0) {
        const Rect origin = DeviceRect(Rect{x, x, y, y});
        GlyphEdgeSink sink(currentVersion, &engine->glyphEdges[1], target->maskFill, target->renderer->scale);
        int64_t pen = origin.xmin;
        for (int32_t i = 0; i < n; ++i) {
            const RasterEdge* before = engine->glyphEdges[1];
            sink.SetPen(pen, origin.ymin);
            if (face->font->GetGlyphPath(face->height, double(face->width) / face->height, codes[i], &sink)) {
                sink.Close();
                TurnMaskPiece(1, before);
            }
            pen += advances[i];
        }
    }
    FreeMemory(codes);
    FreeMemory(advances);
}

void TextFieldEngine::BuildMask(ScanlineRenderer* r, const TransformMatrix& m, RasterEdge** edges,
                                FillRecord** fills) {
    if (!r) return;
    TransformMatrix device = m;
    r->UnscaleMatrix(&device);
    UpdateTransform(device);
    FillRecord* mask = CreateMaskFill(r, fills);
    if (!mask) return;
    // The lists of the field's own drawing stand aside while the mask is made in them.
    RasterEdge* drawnEdges[2] = {glyphEdges[0], glyphEdges[1]};
    FillRecord* drawnFills[2] = {glyphFills[0], glyphFills[1]};
    glyphEdges[0] = glyphEdges[1] = nullptr;
    glyphFills[0] = glyphFills[1] = nullptr;

    FieldDrawTarget target;
    target.renderer = r;
    target.matrix = m;
    target.colorTransform.SetIdentity();
    target.maskFill = mask;
    renderer.Begin(&target);
    const bool deviceFonts = renderer.mode == 1;
    // Device fonts draw nothing turned, skewed or mirrored, so they mask nothing then either.
    if (!deviceFonts || matrix.IsPositiveScaleOnly()) {
        DrawFrame(deviceFonts);
        if (lineCount > 0 && !view.IsEmpty()) {
            // No selection, no caret: a mask shows the text itself, whatever has the focus.
            LineMarks marks;
            DrawLines(&marks, INT32_MIN, INT32_MAX);
        }
    }
    renderer.End();

    // The text is cut to the view where the drawing cuts it: device glyphs always, outlines once they
    // can scroll sideways.
    if (glyphEdges[1] && !view.IsEmpty() && (deviceFonts || GetMaxHScroll() > 0)) {
        if (deviceFonts) {
            const int32_t s = r->scale;
            const Rect v{ToDeviceUnits(view.xmin, false), ToDeviceUnits(view.xmax, false),
                         ToDeviceUnits(view.ymin, true), ToDeviceUnits(view.ymax, true)};
            const int64_t left = (int64_t{v.xmin} + matrix.tx) * s, top = (int64_t{v.ymin} + matrix.ty) * s;
            const auto span = [](int64_t a) { return int32_t(std::clamp<int64_t>(a, -(1 << 29), 1 << 29)); };
            ClipEdgesToParallelogram(&glyphEdges[1], Point{span(left), span(top)}, Point{span(int64_t{v.Width()} * s), 0},
                                     Point{0, span(int64_t{v.Height()} * s)}, Version());
        } else {
            Point origin, right, down;
            m.TransformPoint(Point{view.xmin, view.ymin}, &origin);
            m.TransformPoint(Point{view.xmax, view.ymin}, &right);
            m.TransformPoint(Point{view.xmin, view.ymax}, &down);
            ClipEdgesToParallelogram(&glyphEdges[1], origin, Point{right.x - origin.x, right.y - origin.y},
                                     Point{down.x - origin.x, down.y - origin.y}, Version());
        }
    }
    // Every shape counts by its winding inside the one mask fill.
    for (int32_t k = 0; k < 2; ++k) {
        while (RasterEdge* e = glyphEdges[k]) {
            glyphEdges[k] = e->next;
            e->fillA = mask;
            e->fillB = nullptr;
            e->edgeRule = kEdgeRuleWinding;
            e->next = *edges;
            *edges = e;
        }
        FreeFillList(&glyphFills[k]);
        glyphEdges[k] = drawnEdges[k];
        glyphFills[k] = drawnFills[k];
    }
}

}  // namespace tvx
