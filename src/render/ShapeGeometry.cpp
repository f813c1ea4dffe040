// The shape and morph geometry builders: drive the record walk, hand edges to the fills on
// their two sides and to the stroke builder.
#include <algorithm>

#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/ScalingGrid.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
#include "render/StrokeBuilder.h"

namespace tvx {

namespace {

// The renderer's scale is the floor for stroke widths, handed to the stroke builder by both
// geometry builders; without a renderer it falls back to 1.
int32_t MinimumStrokeWidth(const ScanlineRenderer* renderer) {
    return renderer ? renderer->scale : 1;
}

// The ratio is 16.16: 0 gives start and 65536 gives end. The product is taken in 64 bits because a
// large distance times the ratio overflows 32. Adding 32768 rounds to nearest: from 100 to 201 at
// 32768 the step is 50.5, rounded to 51, giving 151.
int32_t Interpolate(int32_t start, int32_t end, int32_t ratio) {
    return int32_t(start + (((int64_t(end) - start) * ratio + 32768) >> 16));
}

// A segment in the shape's twips through the grid; a straight one stays straight between its mapped ends,
// as the shape builder keeps it.
void MapMorphSegment(const ScalingGridTransform& grid, CurveSegment* s) {
    Point a, c, b;
    grid.MapPoint(Point{s->x0, s->y0}, &a);
    grid.MapPoint(Point{s->x1, s->y1}, &b);
    if (s->isLine) {
        // Mapped through the grid on its own, the control point could leave the line between the
        // ends when they lie in different regions.
        c = Point{(a.x + b.x) >> 1, (a.y + b.y) >> 1};
    } else {
        grid.MapPoint(Point{s->cx, s->cy}, &c);
    }
    s->x0 = a.x, s->y0 = a.y, s->cx = c.x, s->cy = c.y, s->x1 = b.x, s->y1 = b.y;
}

}  // namespace

// All fill styles share the single mask record; if it could not be made they all become null and
// nothing is filled. Both loops start at 1 because style numbers do, so entry 0 is left alone. A
// line style with a null fill is how the builders recognise a stroke not to be drawn.
void ShapeBuilder::UseMaskFill(bool useMask) {
    if (useMask) {
        FillRecord* mask = CreateMaskFill(renderer, fillList);
        for (int32_t k = 1; k <= fillStyleCount; ++k) fillStyles[k] = mask;
    }
    for (int32_t k = 1; k <= lineStyleCount; ++k) lineStyles[k].fill = nullptr;
}

void ShapeBuilder::BuildShapeGeometry(bool readStyles, bool noStrokes) {
    RasterEdge* scratch = nullptr;
    // Without a caller's list the edges collect in a scratch list, which is freed at the end.
    RasterEdge** edges = edgeList ? edgeList : &scratch;
    EdgeBuilder flattener(version, edges);
    flattener.printMode = printMode;
    StrokeBuilder stroker(version, edges, MinimumStrokeWidth(renderer));
    stroker.printing = printMode;
    stroker.printMode = printMode;

    if (readStyles) {
        if (!ReadStyleArrays()) return;
        if (noStrokes) {
            for (int32_t k = 1; k <= lineStyleCount; ++k) lineStyles[k].fill = nullptr;
        } else if (asMask) {
            UseMaskFill(true);
        }
    } else {
        // With no style arrays to read, the tables already in place stay in use and only the two
        // index widths are taken from the data.
        reader.ResetBits();
        fillBits = int32_t(reader.ReadUBits(4));
        lineBits = int32_t(reader.ReadUBits(4));
    }

    bool fillsActive = false, strokeActive = false;
    CurveSegment segment;
    for (;;) {
        const int32_t result = ReadShapeRecords(&segment);
        if (result == kEndRecord) break;
        if (result == 0) {
            if (fillsActive) flattener.FlattenQuadCurve(segment);
            if (strokeActive) stroker.StrokeSegment(segment);
            continue;
        }
        // Bits 0x02 and 0x04 report a new fill on either side. The choice holds for all following
        // edges until the next such record.
        if (result & 0x06) {
            FillRecord* left = fillStyles[fillStyle0];
            FillRecord* right = fillStyles[fillStyle1];
            // A lone right fill is handed on as the left one.
            if (!left && right) left = right, right = nullptr;
            flattener.fill0 = left;
            flattener.fill1 = right;
            flattener.edgeKind = left && right ? kEdgeRuleTwoFills : glyph ? kEdgeRuleWinding : kEdgeRuleOneFill;
            fillsActive = left || right;
        }
        if (result & 0x09) {
            // Bit 0x01 is a pen move and 0x08 a new line style. Either one ends the running path,
            // which must be finished while the stroker still holds the old width and fill.
            if (strokeActive) stroker.FinishPath();
            const LineStyle& ls = lineStyles[lineStyle];
            strokeActive = ls.fill && !noStrokes;
            if (strokeActive) {
                stroker.lineFlags = ls.flags;
                stroker.miterLimit = ls.miterLimit;
                stroker.SetWidth(ls.width, ls.fill);
            }
        }
    }
    // The end record brings no style change, so the last path has to be closed here.
    if (strokeActive) stroker.FinishPath();
    reader.UnreadWholeBytes();
    FreeEdgeList(&scratch);
}

// Walks two readers in step: the start shape supplies the styles and style changes, the end shape
// only the partner point for each edge.
void ShapeBuilder::BuildMorphGeometry() {
    RasterEdge* scratch = nullptr;
    RasterEdge** edges = edgeList ? edgeList : &scratch;
    EdgeBuilder flattener(version, edges);
    flattener.printMode = printMode;
    StrokeBuilder stroker(version, edges, MinimumStrokeWidth(renderer));
    stroker.printing = printMode;
    stroker.printMode = printMode;

    reader.ResetBits();
    const uint32_t offset = reader.ReadU32();
    // The end shape must lie inside the definition; elsewhere nothing is drawn.
    if (Overran() || offset > uint32_t(end_ - reader.position)) return;
    // The offset counts from just after its own four bytes: with the field at 100 and an offset of
    // 50, the end shape begins at 154.
    ShapeBuilder endShape(timeline, reader.data, reader.position + int32_t(offset), end_, matrix);
    endShape.renderer = renderer;
    endShape.version = version;
    // The end shape's index widths are its own, and its style-change records cannot be stepped
    // over without them.
    endShape.fillBits = int32_t(endShape.reader.ReadUBits(4));
    endShape.lineBits = int32_t(endShape.reader.ReadUBits(4));

    if (!ReadMorphStyleArrays()) return;
    if (asMask) UseMaskFill(true);
    reader.ResetBits();
    fillBits = int32_t(reader.ReadUBits(4));
    lineBits = int32_t(reader.ReadUBits(4));

    // Under a scaling grid the pair is read and interpolated in the shape's own twips, and the point in
    // between is mapped through the region it lies in (the styles above were read under the matrix).
    const ScalingGridTransform* morphGrid = grid;
    const TransformMatrix savedMatrix = matrix;
    if (morphGrid) {
        grid = nullptr;
        matrix.SetFixedIdentity();
        endShape.matrix = matrix;
        // A pen position already in device space would not fit the identity matrix and would
        // misplace the first edge.
        transformedPen = endShape.transformedPen = Point{0, 0};
    }
    bool fillsActive = false, strokeActive = false;
    CurveSegment start, end, mixed;
    for (;;) {
        const int32_t result = ReadShapeRecords(&start);
        if (result == kEndRecord) break;
        if (result == 0) {
            int32_t other = endShape.ReadShapeRecords(&end);
            // A style-change record in the end shape, such as a pen move, is passed over so that
            // edge meets edge.
            if (other != 0) other = endShape.ReadShapeRecords(&end);
            // An end shape with fewer edges leaves the remaining start edges without a partner.
            if (other == kEndRecord) break;
            mixed.x0 = Interpolate(start.x0, end.x0, morphRatio);
            mixed.y0 = Interpolate(start.y0, end.y0, morphRatio);
            mixed.cx = Interpolate(start.cx, end.cx, morphRatio);
            mixed.cy = Interpolate(start.cy, end.cy, morphRatio);
            mixed.x1 = Interpolate(start.x1, end.x1, morphRatio);
            mixed.y1 = Interpolate(start.y1, end.y1, morphRatio);
            // A line paired with a curve is mixed as a curve, so the line's control point must be
            // filled in too.
            mixed.isLine = start.isLine && end.isLine;
            if (morphGrid) MapMorphSegment(*morphGrid, &mixed);
            if (fillsActive) flattener.FlattenQuadCurve(mixed);
            if (strokeActive) stroker.StrokeSegment(mixed);
            continue;
        }
        if (result & 0x09) {
            if (strokeActive) stroker.FinishPath();
            const LineStyle& ls = lineStyles[lineStyle];
            // A line whose width is 0 at this ratio gets no stroke, whereas BuildShapeGeometry
            // hands on whatever width the style has.
            strokeActive = ls.fill && ls.width > 0;
            if (strokeActive) {
                stroker.lineFlags = ls.flags;
                stroker.miterLimit = ls.miterLimit;
                stroker.SetWidth(ls.width, ls.fill);
            }
        }
        if (result & 0x06) {
            FillRecord* left = fillStyles[fillStyle0];
            FillRecord* right = fillStyles[fillStyle1];
            const uint8_t single = glyph ? kEdgeRuleWinding : kEdgeRuleOneFill;
            // The same fill on both sides is passed once, under the single-fill rule; two empty
            // sides turn filling off.
            if (left == right) right = nullptr;
            flattener.fill0 = left;
            flattener.fill1 = right;
            flattener.edgeKind = right ? uint8_t(kEdgeRuleTwoFills) : single;
            fillsActive = left || right;
        }
    }
    if (strokeActive) stroker.FinishPath();
    // The grid and matrix belong to the builder and outlive this call. The early returns all come
    // before the swap, so every path leaves them as they were.
    if (morphGrid) {
        grid = morphGrid;
        matrix = savedMatrix;
    }
    reader.UnreadWholeBytes();
    FreeEdgeList(&scratch);
}

}  // namespace tvx
