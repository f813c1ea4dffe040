// The replay of a drawn shape's commands into rasterizer edges and fills: open filled paths are
// closed back to their start, lines are stroked with the current line paint.
#include <algorithm>
#include <cstring>
#include <new>

#include "bitmap/BitmapData.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "render/DrawnShape.h"
#include "render/FillRecord.h"
#include "render/InvertFillMatrix.h"
#include "render/PixelBuffer.h"
#include "render/RasterEdge.h"
#include "render/RenderState.h"
#include "render/ScalingGrid.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
#include "render/StrokeBuilder.h"

namespace tvx {

namespace {

// A solid colour from 0xRRGGBB and an alpha in hundredths of 255 units, through the transform.
void SetSolid(FillRecord* f, int32_t rgb, int32_t alphaCode, const ColorTransformRecord& ct) {
    // The alpha code is divided by 100 and clamped, so 12750 becomes 127 and anything from 25500
    // up is opaque. The colour transform runs before premultiplying, because it works on the plain
    // channels.
    f->SetKind(kFillSolid);
    ColorWords c;
    c.blue = uint16_t(rgb & 0xff);
    c.green = uint16_t((rgb >> 8) & 0xff);
    c.red = uint16_t((rgb >> 16) & 0xff);
    c.alpha = uint16_t(std::clamp(alphaCode / 100, 0, 255));
    if (ct.flags) ct.ApplyToColorWords(&c, 1);
    f->transparent = PremultiplyColor(f, c);
}

// Copies the paint of the line template into a line fill.
bool CopyPaint(FillRecord* to, const FillRecord& from) {
    to->transparent = from.transparent;
    to->color = from.color;
    to->SetKind(from.kind);
    // A gradient's payload is duplicated, since each stroke paint gets its own inverse matrix
    // written into it and the template may be changed or released while earlier strokes still use
    // theirs.
    if (from.kind == kFillGradient && from.payload) {
        auto* g = static_cast<GradientFillData*>(AllocateMemory(sizeof(GradientFillData)));
        if (!g) return false;
        new (g) GradientFillData(*static_cast<const GradientFillData*>(from.payload));
        // The byte copy also takes over the template's ramp pointer. Clearing it with its
        // ownership mark keeps two payloads from holding the same ramp.
        g->ramp = nullptr;
        g->ownsRamp = 0;
        to->payload = g;
    }
    return true;
}

}  // namespace

void DrawnShape::SetupBitmapFillMatrix(FillRecord* fill, const TransformMatrix& objectMatrix,
                                       const TransformMatrix* extra) {
    auto* b = static_cast<BitmapFillData*>(fill->payload);
    if (!b) return;
    // The extra matrix maps device bounds onto device bounds, so it follows the object matrix (as
    // it does for gradients); laid before it, it would act in the shape's own space.
    TransformMatrix object = objectMatrix;
    if (extra) {
        TransformMatrix first = objectMatrix, e = *extra;
        TransformMatrix::Concat(&first, &e, &object);
    }
    const CorePlayer* player = owner ? owner->GetPlayer() : nullptr;
    // Without a renderer there is no sub-pixel scale to account for, so 1 is used. The result maps
    // device positions back into the bitmap.
    InvertFillMatrix(object, b->bitmapMatrix, fill->renderer ? fill->renderer->scale : 1, &b->inverseDeviceMatrix,
                     player);
}

void DrawnShape::SetupGradientFillMatrix(FillRecord* fill, const TransformMatrix& objectMatrix,
                                         const TransformMatrix* extra) {
    auto* g = static_cast<GradientFillData*>(fill->payload);
    if (!g || !fill->renderer) return;
    TransformMatrix m = g->gradientMatrix;
    // Translations are enlarged before the matrices are joined, so fractions of a unit survive.
    // The object and extra matrices use 256 throughout; the gradient's own uses 255 when either of
    // the 0x0c bits is set. A tx of 20 becomes 5120 or 5100.
    const int32_t k = (g->spreadAndInterpolation & 0x0c) ? 255 : 256;
    m.tx *= k, m.ty *= k;
    TransformMatrix object = objectMatrix, product;
    object.tx *= 256, object.ty *= 256;
    TransformMatrix::Concat(&m, &object, &product);
    if (extra) {
        // Follows the object matrix, as in the bitmap case, and needs the same factor of 256 on
        // its translation to match the product.
        TransformMatrix e = *extra, first = product;
        e.tx *= 256, e.ty *= 256;
        TransformMatrix::Concat(&first, &e, &product);
    }
    TransformMatrix device;
    fill->renderer->ToDeviceMatrix(product, &device);
    TransformMatrix::Invert(device, &g->inverseDeviceMatrix, owner ? owner->GetPlayer() : nullptr);
    // The inverse is brought to fixed form whatever the player computes in. The mode is written
    // last so that it holds whichever way the matrix came.
    if (g->inverseDeviceMatrix.IsFloat()) g->inverseDeviceMatrix.ToFixedMode();
    g->inverseDeviceMatrix.mode = 2;
}

void DrawnShape::BuildDrawnGeometry(const RenderState& state, bool noStrokes, const ScalingGridTransform* grid) {
    if (!owner) return;
    ScanlineRenderer* renderer = owner->GetRenderer();
    if (!renderer || !renderer->target) return;
    // The results go to the owner's cached lists, and an owner with a clip depth has its paints
    // turned into mask fills.
    BuildInto(state, noStrokes, renderer, &owner->cachedEdges, &owner->cachedFills, owner->props->clipDepth != 0,
              grid);
}

void DrawnShape::BuildInto(const RenderState& state, bool noStrokes, ScanlineRenderer* renderer, RasterEdge** edges,
                           FillRecord** fills, bool asMask, const ScalingGridTransform* grid, bool printMode) {
    Replay(state, noStrokes, renderer, edges, fills, asMask, nullptr, grid, printMode);
}

void DrawnShape::ComputeStrokeBounds(const RenderState& state, Rect* out) {
    // Set first, so a shape that yields no bounds reports an empty rectangle. Despite the method's
    // name, filled outlines widen the result too, because Replay opens its fills with the same
    // bounds record.
    out->SetEmpty();
    ScanlineRenderer* renderer = owner ? owner->GetRenderer() : nullptr;
    // A gradient kind, so that the flatteners widen its bounds; it is never painted.
    FillRecord bounds;
    bounds.Init(renderer);
    bounds.SetKind(kFillGradient);
    // Local list heads keep the measuring replay away from the owner's cached edges and fills.
    RasterEdge* none = nullptr;
    FillRecord* noFills = nullptr;
    Replay(state, false, renderer, &none, &noFills, false, &bounds, nullptr);
    // The rectangle is copied out before Release gives up the record that holds it.
    if (const Rect* r = bounds.edgeBounds) *out = r[0];
    bounds.Release();
}

void DrawnShape::Replay(const RenderState& state, bool noStrokes, ScanlineRenderer* renderer, RasterEdge** edges,
                        FillRecord** fills, bool asMask, FillRecord* boundsFill, const ScalingGridTransform* grid,
                        bool printMode) {
    const int32_t version = Version();
    const TransformMatrix& m = state.matrix;
    const ColorTransformRecord& ct = state.colorTransform;
    // Measuring runs in twips: no sub-pixel scale, no edges, only the bounds fill widened.
    const int32_t scale = boundsFill || !renderer ? 1 : renderer->scale;
    EdgeBuilder flattener(version, edges);
    StrokeBuilder stroker(version, edges, scale);
    flattener.printMode = printMode;
    stroker.printing = stroker.printMode = printMode;
    // Under a scaling grid the plain builders only measure each paint's bounds, while the grid
    // builders make the edges and measure the same paint in the grid's space; the two rectangles
    // later map gradients and bitmaps onto the sliced shape.
    if (boundsFill) grid = nullptr;
    EdgeBuilder gridFlattener(version, edges);
    StrokeBuilder gridStroker(version, edges, scale);
    if (boundsFill || grid) flattener.flags = stroker.flags = EdgeBuilder::kBoundsOnly | EdgeBuilder::kWidenFirstBounds;
    // Measuring always includes strokes, whatever the caller passed.
    if (boundsFill) noStrokes = false;
    if (grid) gridFlattener.flags = gridStroker.flags = EdgeBuilder::kWidenSecondBounds;
    // New paints go in front of the list, so the records from the head up to this one are those
    // made by this replay. The grid pass at the end depends on that.
    FillRecord* const firstOld = fills ? *fills : nullptr;
    // Holds the current line paint. It never joins the fill list; each stroke gets a copy when its
    // first segment arrives.
    FillRecord lineTemplate;
    lineTemplate.Init(renderer);
    lineTemplate.SetKind(kFillSolid);

    // Drawing starts at the shape's origin, so a line without a move before it runs from the image
    // of (0, 0).
    Point pen, gridPen;
    m.TransformPoint(Point{0, 0}, &pen);
    if (grid) grid->MapPoint(Point{0, 0}, &gridPen);
    // The pen untransformed, where a fill opened mid-path starts its own outline.
    Point penTwips{0, 0};
    Point subpathStart{0, 0};
    // closed starts true because an outline without segments needs no closing line. lineActive
    // says that a line style is in force; strokeStarted says that the stroker has already been
    // given a paint for the current path.
    bool fillOpen = false, closed = true, lineActive = false, strokeStarted = false;
    int32_t width = 0, miter = 0, gridWidth = 0;
    uint16_t flags = 0;
    uint32_t order = 0;

    auto push = [&](FillRecord* f) {
        if (asMask) f->SetKind(kFillMask);
        // Keys follow the order in which paints are made: a fill opened first gets 0 and the
        // stroke begun on its first segment gets 1. Only the low 16 bits are kept, so numbering
        // starts over after 65536 paints.
        f->sortKey = order++ & 0xffff;
        // Under a grid, paints are prepared once both bounds are known.
        if (!grid) f->Prepare();
    };
    auto dropFill = [&] {
        // Both builders are kept in step even without a grid, so their fill state does not depend
        // on whether one is present.
        for (EdgeBuilder* b : {&flattener, &gridFlattener}) {
            b->fill0 = b->fill1 = nullptr;
            b->edgeKind = kEdgeRuleTwoFills;
        }
        fillOpen = false;
    };
    auto openFill = [&](FillRecord* f) {
        for (EdgeBuilder* b : {&flattener, &gridFlattener}) {
            b->fill0 = f;
            b->fill1 = nullptr;
            b->edgeKind = kEdgeRuleOneFill;
        }
        fillOpen = true;
        // The new fill's outline begins at the pen: the lines drawn before it (a stroke alone, say) are
        // none of its own, and closing it back to their start would fill out from a lone edge.
        subpathStart = penTwips;
        closed = true;
    };
    auto endStroke = [&] {
        // Leaves strokeStarted as it is: a caller that wants the next segment to begin a new
        // stroke clears it itself.
        if (!lineActive || !strokeStarted) return;
        stroker.FinishPath();
        if (grid) gridStroker.FinishPath();
    };
    auto startStroke = [&](FillRecord* line) {
        stroker.lineFlags = uint16_t(flags & ~0x08);
        stroker.miterLimit = uint16_t(miter);
        // The width must already be in the builder's own space: width for the plain stroker,
        // gridWidth for the grid one. Both strokers share the one paint.
        stroker.SetWidth(width, line);
        if (grid) {
            gridStroker.lineFlags = uint16_t(flags & ~0x08);
            gridStroker.miterLimit = uint16_t(miter);
            gridStroker.SetWidth(gridWidth, line);
        }
        strokeStarted = true;
    };
    // A line or curve to `end` (twips); the closing lines of the replay do not move the pen.
    auto segment = [&](Point end, const Point* control, bool advance) {
        // Compared in the shape's untransformed twips, so rounding in the matrix can neither hide
        // a closed path nor make an open one look closed.
        closed = end.x == subpathStart.x && end.y == subpathStart.y;
        // The segment from a pen to the image of `end` (and `control`) under a mapping.
        auto build = [&](Point from, auto&& map, CurveSegment* s) {
            Point e;
            map(end, &e);
            s->x0 = from.x, s->y0 = from.y;
            s->x1 = e.x, s->y1 = e.y;
            if (control) {
                Point c;
                map(*control, &c);
                s->cx = c.x, s->cy = c.y;
                s->isLine = 0;
            } else {
                // A line gets the midpoint as its control point. The sum is taken in 64 bits since
                // two large coordinates could overflow 32; ends at 100 and 301 give 200.
                s->cx = int32_t((int64_t(s->x0) + s->x1) >> 1), s->cy = int32_t((int64_t(s->y0) + s->y1) >> 1);
                s->isLine = 1;
            }
        };
        CurveSegment s, g;
        build(pen, [&](Point p, Point* out) { m.TransformPoint(p, out); }, &s);
        if (grid) build(gridPen, [&](Point p, Point* out) { grid->MapPoint(p, out); }, &g);
        if (lineActive) {
            // Strokes begin with the first segment, not with the line style, so a style that draws
            // nothing makes no paint.
            if (!strokeStarted && boundsFill) {
                startStroke(boundsFill);
            } else if (!strokeStarted) {
                FillRecord* line = NewFillOnList(renderer, fills);
                if (line && CopyPaint(line, lineTemplate)) {
                    // With a grid the matrix has to wait for the bounds, and the pass after the
                    // loop sets it.
                    if (line->kind == kFillGradient && !grid) SetupGradientFillMatrix(line, m, nullptr);
                    push(line);
                    startStroke(line);
                }
            }
            // noStrokes holds back only the edges. The paint above is still made and numbered, so
            // the sort keys of later fills are the same either way.
            if (strokeStarted && !noStrokes) {
                stroker.StrokeSegment(s);
                if (grid) gridStroker.StrokeSegment(g);
            }
        }
        if (fillOpen) {
            flattener.FlattenQuadCurve(s);
            if (grid) gridFlattener.FlattenQuadCurve(g);
        }
        // A closing line leaves both pens where the drawing stopped, so the next command goes on
        // from there.
        if (advance) {
            pen = Point{s.x1, s.y1};
            penTwips = end;
            if (grid) gridPen = Point{g.x1, g.y1};
        }
    };

    uint32_t i = 0;
    for (;;) {
        if (i >= count) {
            // The closing segment ends on subpathStart and so sets closed. The loop then comes
            // back here with i unchanged and leaves.
            if (fillOpen && !closed) {
                segment(subpathStart, nullptr, false);
                continue;
            }
            break;
        }
        // Not const, because the end of a fill may rewrite the command before it.
        DrawCommand& c = commands[i];
        switch (c.code) {
            case DrawCommand::kSolidFill:
            case DrawCommand::kGradientFill:
            case DrawCommand::kBitmapFill: {
                // A nonzero a[5] makes a solid or gradient command paint the line instead of the
                // area. Bitmap commands have no line form.
                const bool lineFill = c.code != DrawCommand::kBitmapFill && c.a[5] != 0;
                if (!lineFill) {
                    if (fillOpen && !closed) {
                        // The old outline is closed while its fill is still set on the builders.
                        // The same command then runs again, finds closed true and goes on to drop
                        // that fill.
                        segment(subpathStart, nullptr, false);
                        continue;
                    }
                    dropFill();
                }
                if (boundsFill) {
                    if (lineFill) {
                        // Ending the stroke here, as the painting path does, splits strokes at the
                        // same points when measuring.
                        if (c.a[0] == 0) {
                            endStroke();
                            strokeStarted = false;
                        }
                    } else if (c.code == DrawCommand::kBitmapFill || c.a[0] == 0) {
                        openFill(boundsFill);
                    }
                    break;
                }
                if (c.code == DrawCommand::kBitmapFill) {
                    FillRecord* f = NewFillOnList(renderer, fills);
                    if (!f) break;
                    // A bitmap without usable pixels keeps colour 0 and the transparent mark, but
                    // the fill is still opened so the segments that follow have a paint.
                    f->color = 0;
                    f->transparent = 1;
                    auto* link = static_cast<BitmapDataLink*>(c.owned[1]);
                    PixelBuffer* pixels = link ? link->Pixels() : nullptr;
                    if (pixels && pixels->width > 0 && (pixels->bits || pixels->notOwned || pixels->externalSource)) {
                        f->SetKind(kFillBitmap);
                        auto* b = static_cast<BitmapFillData*>(AllocateMemory(sizeof(BitmapFillData)));
                        if (b) {
                            new (b) BitmapFillData();
                            // Bit 0 is set when a[2] is nonzero and bit 1 when a[3] is zero: a[2]
                            // = 1 with a[3] = 0 gives 0x43, a[2] = 0 with a[3] = 1 gives 0x40.
                            b->type = uint16_t(0x40 | (c.a[2] ? 1 : 0) | (c.a[3] ? 0 : 2));
                            if (c.owned[0]) b->bitmapMatrix = *static_cast<const TransformMatrix*>(c.owned[0]);
                            b->pixels = pixels;
                            // Solid and gradient colours are transformed during the replay; a
                            // bitmap's pixels are not, so the transform travels with the payload.
                            b->colorTransform = ct;
                            f->payload = b;
                            f->transparent = pixels->hasAlpha || ct.MayReduceAlpha();
                            // Without a grid this is final; with one, the pass after the loop
                            // computes it again with the mapping between the two bounds.
                            SetupBitmapFillMatrix(f, m, nullptr);
                        }
                    }
                    push(f);
                    openFill(f);
                    break;
                }
                if (c.a[0] != 0) break;  // no fill
                FillRecord* target;
                if (lineFill) {
                    // The running stroke keeps its old paint. The next segment starts another one
                    // from the changed template, with the width and flags of the last line style.
                    endStroke();
                    strokeStarted = false;
                    target = &lineTemplate;
                } else {
                    target = NewFillOnList(renderer, fills);
                    if (!target) break;
                }
                if (c.code == DrawCommand::kSolidFill) {
                    SetSolid(target, c.a[1], c.a[2], ct);
                } else {
                    const auto* record = static_cast<const DrawnGradient*>(c.owned[1]);
                    target->SetKind(kFillGradient);
                    auto* g = static_cast<GradientFillData*>(AllocateMemory(sizeof(GradientFillData)));
                    if (g && record) {
                        new (g) GradientFillData();
                        const uint8_t mode = uint8_t(uint32_t(c.a[4]) >> 9);
                        // a[4] packs a signed nine-bit focal value below the mode bits. For 0x9c0
                        // the mode is 4 and the low bits are 448; bit 0x100 is set, so 448 - 512
                        // gives a focal point of -64.
                        int32_t focal = c.a[4] & 0x1ff;
                        // Type 0x13 is taken for a nonzero focal value, and also when a[2] is zero
                        // and the mode has a 0x0c bit. Otherwise a[2] picks between 0x10 and 0x12.
                        if (focal == 0 && (c.a[2] || !(mode & 0x0c))) {
                            g->type = c.a[2] ? 0x10 : 0x12;
                        } else {
                            g->type = 0x13;
                            if (focal & 0x100) focal -= 0x200;
                        }
                        g->focalPoint = int16_t(focal);
                        g->spreadAndInterpolation = mode;
                        if (c.owned[0]) g->gradientMatrix = *static_cast<const TransformMatrix*>(c.owned[0]);
                        // The transform is applied to a copy. The command's own record must stay
                        // as drawn, or each replay would transform it again.
                        DrawnGradient stops = *record;
                        if (ct.flags) ct.ApplyToGradient(&stops.stopCount);
                        // Bounds the loop below to the 16 stops copied into the payload.
                        g->stopCount = std::min<uint8_t>(stops.stopCount, 16);
                        bool translucent = false;
                        for (int k = 0; k < g->stopCount; ++k) {
                            g->ratios[k] = stops.ratios[k];
                            const uint8_t* col = stops.colors[k];
                            // Red goes in the lowest byte and alpha in the highest: red 255, green
                            // 128, blue 0, alpha 255 becomes 0xff0080ff.
                            g->colors[k] = col[0] | col[1] << 8 | col[2] << 16 | uint32_t(col[3]) << 24;
                            translucent = translucent || col[3] < 255;
                        }
                        target->payload = g;
                        // The first stop is what shows while no ramp can be had.
                        if (g->stopCount) {
                            ColorWords first;
                            first.red = stops.colors[0][0], first.green = stops.colors[0][1];
                            first.blue = stops.colors[0][2], first.alpha = stops.colors[0][3];
                            PremultiplyColor(target, first);
                        }
                        // Overrides whatever the first stop alone suggested, since one translucent
                        // stop is enough to make the whole paint translucent.
                        target->transparent = translucent;
                        if (!grid) SetupGradientFillMatrix(target, m, nullptr);
                    } else {
                        FreeMemory(g);
                        // Without a payload or a gradient record the paint falls back to colour 0,
                        // marked transparent, instead of a gradient kind with nothing behind it.
                        target->SetKind(kFillSolid);
                        target->color = 0;
                        target->transparent = 1;
                    }
                }
                // A line paint stops at the template; it is numbered and listed only once a
                // segment is stroked with it.
                if (!lineFill) {
                    push(target);
                    openFill(target);
                }
                break;
            }
            case DrawCommand::kMoveTo:
                if (fillOpen && !closed) {
                    // An open filled outline is closed before the pen leaves it, then this command
                    // runs again. The fill itself stays open, so one paint can hold several
                    // outlines.
                    segment(subpathStart, nullptr, false);
                    continue;
                }
                endStroke();
                m.TransformPoint(Point{c.a[0], c.a[1]}, &pen);
                penTwips = Point{c.a[0], c.a[1]};
                if (grid) grid->MapPoint(Point{c.a[0], c.a[1]}, &gridPen);
                // The next segment starts a fresh stroke, with its own copy of the line paint.
                strokeStarted = false;
                subpathStart = Point{c.a[0], c.a[1]};
                closed = true;
                break;
            case DrawCommand::kLineTo:
                // A zero a[2] marks a closing line, which draws to its end but leaves the pen
                // behind.
                segment(Point{c.a[0], c.a[1]}, nullptr, c.a[2] != 0);
                break;
            case DrawCommand::kCurveTo: {
                const Point control{c.a[0], c.a[1]};
                segment(Point{c.a[2], c.a[3]}, &control, true);
                break;
            }
            case DrawCommand::kLineStyle: {
                // The stroke in progress is finished with its old width before any of the new
                // values are read.
                endStroke();
                lineActive = false;
                strokeStarted = false;
                if (c.a[3]) break;  // no line
                flags = uint16_t(c.a[4]);
                miter = c.a[5];
                // With both 0x06 bits set the width does not follow the matrix, so the plain twips
                // width is right for measuring.
                if (boundsFill && (flags & 0x06) == 0x06) {
                    width = c.a[0];
                } else if ((flags & 0x06) && !grid) {
                    Point v;
                    // The width goes through the matrix as an equal x and y vector; bit 2 alone
                    // then takes the x part, bit 4 alone the y part.
                    m.TransformVector(Point{c.a[0], c.a[0]}, &v);
                    int32_t w;
                    if ((flags & 6) == 2) w = std::max(std::abs(v.x), 1);
                    else if ((flags & 6) == 4) w = std::max(std::abs(v.y), 1);
                    else w = std::max(scale * c.a[0] / 20, 1);
                    width = w & 0xffff;
                } else {
                    // Lines under a grid come here whatever their 0x06 bits say, and get a second
                    // width measured by the grid's mapping.
                    width = m.TransformDistance(c.a[0]);
                    if (grid) gridWidth = grid->MapDistance(c.a[0]);
                }
                lineActive = true;
                // Measuring needs the width and flags only, so the template's paint is left alone.
                if (boundsFill) break;
                // A gradient from an earlier line fill is let go before SetSolid changes the kind.
                // A gradient line therefore has to follow its line style command.
                lineTemplate.ReleasePaint();
                SetSolid(&lineTemplate, c.a[1], c.a[2], ct);
                break;
            }
            case DrawCommand::kEndFill:
                if (fillOpen && !closed) {
                    if (i > 0 && commands[i - 1].code == DrawCommand::kClosePending) {
                        // The placeholder before the end becomes the closing line, kept in the
                        // shape so that the next replay finds the path closed.
                        DrawCommand& close = commands[i - 1];
                        close.code = DrawCommand::kLineTo;
                        close.a[0] = subpathStart.x;
                        close.a[1] = subpathStart.y;
                        close.a[2] = 0;
                        // Steps back so that the rewritten command runs now: it draws the closing
                        // line with the pen held, closed becomes true, and the loop comes forward
                        // to this end command, which drops the fill. The stored point is in twips,
                        // so it suits a later replay under another matrix.
                        --i;
                    } else {
                        segment(subpathStart, nullptr, false);
                    }
                    continue;
                }
                dropFill();
                break;
            default:
                break;
        }
        ++i;
    }
    // The last stroke is finished before the bounds are used below, because its closing geometry
    // can still widen them.
    endStroke();
    if (grid && fills) {
        // Each gradient and bitmap is carried from the bounds its paint covers without the grid onto
        // the bounds it covers with it; then every paint made here is prepared.
        const CorePlayer* player = owner ? owner->GetPlayer() : nullptr;
        // Stops at the old head, so paints that were on the list before this replay are not
        // prepared a second time.
        for (FillRecord* f = *fills; f && f != firstOld; f = f->next) {
            const Rect* b = f->edgeBounds;
            // Both rectangles must have an area for one to be mapped onto the other. Paints turned
            // into masks have lost their gradient or bitmap kind and pass straight on to Prepare.
            if ((f->kind == kFillGradient || f->kind == kFillBitmap) && b && !b[0].IsEmpty() && !b[1].IsEmpty()) {
                TransformMatrix onto;
                TransformMatrix::SetRectToRect(b[0], b[1], &onto, player);
                if (f->kind == kFillGradient) SetupGradientFillMatrix(f, m, &onto);
                else SetupBitmapFillMatrix(f, m, &onto);
            }
            f->Prepare();
        }
    }
    // The strokes hold their own copies of the paint, so the template can go.
    lineTemplate.Release();
}

}  // namespace tvx
