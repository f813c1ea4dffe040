// Drawing a text field: its matrix and view from the display tree, the frame, the visible lines, and
// the runs, rectangles and glyph shapes its renderer makes of them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/MemoryHeap.h"
#include "sys/CodePageConverter.h"
#include "sys/DeviceFonts.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "render/ColorWords.h"
#include "render/DeviceText.h"
#include "render/EdgeBuilder.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
#include "render/StrokeBuilder.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// The frame keeps two pixels between its edges and the text.
constexpr int32_t kViewInset = 40;

// Both matrices are copied and brought to the same number mode first, so one held in fixed point
// and one in floats compare by value. The translation is left out because a move alone does not
// call for new layout; the caller tests it separately.
bool SameLinearTerms(const TransformMatrix& m1, const TransformMatrix& m2, bool floats) {
    if (floats) {
        TransformMatrix a = m1, b = m2;
        a.ToFloatMode();
        b.ToFloatMode();
        return a.a.real == b.a.real && a.b.real == b.b.real && a.c.real == b.c.real && a.d.real == b.d.real;
    }
    TransformMatrix a = m1, b = m2;
    a.ToFixedMode();
    b.ToFixedMode();
    return a.a.fixed == b.a.fixed && a.b.fixed == b.b.fixed && a.c.fixed == b.c.fixed && a.d.fixed == b.d.fixed;
}

// The four sides of a rectangle under m, clockwise from the top left, as straight segments.
void TransformedSides(const TransformMatrix& m, const Rect& r, CurveSegment sides[4]) {
    const Point corners[4] = {{r.xmin, r.ymin}, {r.xmax, r.ymin}, {r.xmax, r.ymax}, {r.xmin, r.ymax}};
    Point device[4];
    // Each corner goes through the matrix by itself, so a turned or skewed rectangle becomes its
    // true four-sided outline and not an upright box around it.
    for (int32_t k = 0; k < 4; ++k) m.TransformPoint(corners[k], &device[k]);
    for (int32_t k = 0; k < 4; ++k) {
        const Point& a = device[k];
        // The modulo closes the outline: the last side runs from corner 3 back to corner 0.
        const Point& b = device[(k + 1) % 4];
        CurveSegment& s = sides[k];
        s.x0 = a.x, s.y0 = a.y, s.x1 = b.x, s.y1 = b.y;
        // The control point of a straight side is its midpoint. The sum is taken in 64 bits
        // because two large coordinates can exceed 32 bits before the halving.
        s.cx = int32_t((int64_t(a.x) + b.x) / 2), s.cy = int32_t((int64_t(a.y) + b.y) / 2);
        s.isLine = 1;
    }
}

}  // namespace

// ---- the field ----

void TextFieldEngine::UpdateTransform(const TransformMatrix& deviceMatrix) {
    // Both differences have to be taken before matrix is overwritten below. The scale result is
    // needed once more at the end, where it decides whether the view is laid out again.
    const bool scaleChanged = !SameLinearTerms(deviceMatrix, matrix, floatScale);
    const bool moved = deviceMatrix.tx != matrix.tx || deviceMatrix.ty != matrix.ty;
    if (scaleChanged || moved) {
        if (scaleChanged) InvalidateLayoutCaches();
        matrix = deviceMatrix;
        if (floatScale) {
            matrix.ToFloatMode();
        } else {
            matrix.ToFixedMode();
        }
        // The inverse has to follow every change of matrix, since PrepareLineMarks uses it to turn
        // one pixel into field units for the caret.
        TransformMatrix::Invert(matrix, &inverseMatrix, nullptr);
        PrepareAdvancedText();
    }
    // The view stays in field twips, so device fonts, which lay out in pixels, lay out again whenever
    // the scale changes; so does advanced text whose advances are fitted to the pixel grid.
    SetViewRect(FrameView(autoSizeRect), scaleChanged && (!(flags & kFieldEmbedFonts) || AdvanceFitScale() > 0));
}

void TextFieldEngine::UpdateTransform() {
    if (!instance) return;
    TransformMatrix device;
    instance->GetDeviceMatrix(&device);
    UpdateTransform(device);
}

Rect TextFieldEngine::FrameView(const Rect& frame) {
    Rect inset = frame;
    // An empty frame passes through unchanged, so callers can still recognise it as empty.
    // Otherwise each side moves in by 40 twips: a frame from 0 to 2000 gives a view from 40 to
    // 1960.
    if (!inset.IsEmpty()) {
        inset.xmin += kViewInset;
        inset.xmax -= kViewInset;
        inset.ymin += kViewInset;
        inset.ymax -= kViewInset;
    }
    return inset;
}

void TextFieldEngine::SetFrame(const Rect& frame) {
    autoSizeRect = frame;
    SetViewRect(FrameView(frame));
}

// Compares the new view with the old one and chooses between doing nothing, moving the view and
// laying out all lines again. The result is true only when the lines were laid out again; a plain
// move from version 8 on returns false although the view did change.
bool TextFieldEngine::SetViewRect(const Rect& rect, bool relayout) {
    const bool wrap = (flags & kFieldWordWrap) != 0;
    const bool sameSize = rect.Width() == view.Width() && rect.Height() == view.Height();
    const bool samePlace = rect.xmin == view.xmin && rect.ymin == view.ymin;
    if (sameSize && samePlace && wrap == lastWordWrap && !relayout) return false;
    view = rect;
    // A new size or wrap setting always costs a layout. A new place alone does so only before
    // version 8; from then on the lines are kept and just the scroll limits and images below are
    // brought up to date.
    bool again = relayout || !sameSize || wrap != lastWordWrap || (Version() < 8 && !samePlace);
    lastWordWrap = wrap;
    if (again) {
        InvalidateLayoutCaches();
        ResetImageMargins();
        for (TextImage* image = images; image; image = image->next) image->y = 0;
        RelayoutLines(0, 0);
    }
    // The limit is asked for after the layout, since a different number or height of lines changes
    // how far the field can scroll. The inner max keeps the upper bound from dropping below 0,
    // which std::clamp does not allow.
    scroll = std::clamp(scroll, 0, std::max(0, GetMaxScroll()));
    // A wrapping or unselectable field scrolls sideways only when a script set it.
    if (hscroll > 0) hscroll = std::min(hscroll, GetMaxHScroll());
    if (hscroll < 0 || ((wrap || (flags & kFieldNoSelect)) && !(flags & kFieldHScrollSet))) hscroll = 0;
    // The images follow the new view, and each sized one is cut to the field's new frame.
    for (TextImage* image = images; image; image = image->next) {
        PositionImageClipX(image);
        PositionImageClipY(image, 0);
        if (image->width && image->height && image->clip) CreateImageMask(image);
    }
    return again;
}

bool TextFieldEngine::HasGlyphLists() const {
    // Slot 0 receives the frame's background and border, slot 1 the glyphs. One non-empty list in
    // either slot is enough.
    return glyphEdges[0] || glyphEdges[1] || glyphFills[0] || glyphFills[1];
}

// Edges point at the fills they paint with, so the edges and fills of a slot are always dropped
// together. Pointers into these lists must not be kept across this call.
void TextFieldEngine::ReleaseGlyphLists() {
    for (int32_t k = 0; k < 2; ++k) {
        FreeEdgeList(&glyphEdges[k]);
        FreeFillList(&glyphFills[k]);
        glyphListIndex[k] = -1;
    }
    FreeEdgeList(&viewClipEdges);
    FreeFillList(&viewClipFills);
    PrepareAdvancedText();
}

// Rebuilds the drawing from nothing each time: the old lists go, the renderer is opened on the
// target, the frame is laid down first and the lines over it. Whatever path is taken, the
// renderer's Begin has to be matched by its End.
void TextFieldEngine::Draw(const FieldDrawTarget& target) {
    caretPlaced = false;
    // The instance's display update: scroll changes from here on may queue the next onScroller.
    scrollEventPending = false;
    NotifyScrollChange();
    ReleaseGlyphLists();
    renderer.Begin(&target);
    // In mode 1 the renderer paints device fonts onto a canvas in device units; in mode 2 it
    // collects outlines in field twips. The mode is read after Begin has been given the target.
    const bool device = renderer.mode == 1;
    // Device fonts are drawn upright only: not turned, skewed or mirrored.
    if (device && !matrix.IsPositiveScaleOnly()) {
        renderer.End();
        return;
    }
    // Kept on the engine because the renderer's colour functions read it from there for each run
    // and rectangle drawn below.
    colorTransform = target.colorTransform;
    // Centred and right auto-sized advanced text is placed on sub-pixels for this drawing.
    const int32_t savedGridFit = SwitchPixelGridFit(autoSizeMode == 2 || autoSizeMode == 3);
    DrawFrame(device);
    if (lineCount > 0 && !view.IsEmpty()) {
        LineMarks marks;
        PrepareLineMarks(&marks);
        // Only the rows the target will show are drawn (a bitmap cache's renderer shows its surface).
        int32_t shownTop, shownBottom;
        ShownRows(target, &shownTop, &shownBottom);
        DrawLines(&marks, shownTop, shownBottom);
    }
    // This pairs with the switch above and must come after the last line. DrawLineText makes its
    // own nested switch and restores it before returning.
    RestoreGridFit(savedGridFit);
    // The input method's windows open at the caret of the field being typed into.
    CorePlayer* owner = Player();
    // caretPlaced was cleared on entry and is set only by the line that draws the caret, so a
    // field without a visible caret leaves the input method's window where it is.
    if (caretPlaced && owner && owner->ImeGetEnabled()) owner->PlaceImeWindow(caretWindow);
    renderer.End();
}

void TextFieldEngine::DrawFrame(bool device) {
    const bool border = (flags & kFieldBorder) != 0, background = (flags & kFieldBackground) != 0;
    if ((!border && !background) || autoSizeRect.IsEmpty()) return;
    // The frame is the full rectangle and not the inset view. In device mode it is converted here,
    // as the renderer then only shifts rectangles; in outline mode it stays in twips because the
    // target's matrix is applied later.
    Rect frame = autoSizeRect;
    if (device) {
        frame = Rect{ToDeviceUnits(frame.xmin, false), ToDeviceUnits(frame.xmax, false), ToDeviceUnits(frame.ymin, true),
                     ToDeviceUnits(frame.ymax, true)};
    }
    renderer.DrawBox(frame, borderColor, backgroundColor, border, background);
}

void TextFieldEngine::DrawLines(LineMarks* marks, int32_t shownTop, int32_t shownBottom) {
    const int32_t bottom = ToDeviceUnits(view.ymax, true);
    scroll = std::clamp(scroll, 0, std::max(0, GetMaxScroll()));
    int32_t y = ToDeviceUnits(view.ymin, true);
    int32_t start = 0;
    // Lines scrolled out still count, because selection and caret are positions in the whole text.
    // With 5 and 7 entries on the first two lines and a scroll of 2, the first drawn line starts
    // at 12.
    for (int32_t i = 0; i < scroll; ++i) start += lines[i]->entryCount;
    for (int32_t i = scroll; i < lineCount; ++i) {
        LineMetrics m;
        GetLineMetrics(i, &m);
        // A partly visible first line is drawn, later ones are not.
        if (i != scroll && y + m.ascent + m.descent > bottom) break;
        if (y >= shownBottom) break;
        marks->top = y;
        marks->bottom = y + m.height;
        marks->lineStart = start;
        // A line wholly above the shown rows is still passed on, so its caret is placed and its
        // running position counted; only its glyphs are left out. A line ending at row 240 is
        // hidden when the shown rows begin at 240.
        marks->textShown = marks->bottom > shownTop;
        DrawLineText(i, y + m.ascent, marks);
        start += lines[i]->entryCount;
        y += m.height;
        if (y > bottom) break;
    }
}

void TextFieldEngine::ShownRows(const FieldDrawTarget& target, int32_t* top, int32_t* bottom) {
    *top = INT32_MIN;
    *bottom = INT32_MAX;
    if (renderer.mode == 1) {
        // Device units: the canvas's pixel rows less the field's place on it.
        if (!target.canvas) return;
        // This undoes the shift DeviceRect applies. With the canvas at 10 and the field at 50,
        // field row 0 lies on canvas row 40, so canvas row 0 is field row -40. The difference is
        // taken in 64 bits and clamped when it is stored.
        const int64_t shift = int64_t{target.canvasY} - matrix.ty;
        *top = int32_t(std::clamp<int64_t>(target.canvas->top + shift, INT32_MIN, INT32_MAX));
        *bottom = int32_t(std::clamp<int64_t>(target.canvas->bottom + shift, INT32_MIN, INT32_MAX));
        return;
    }
    // Outlines: the rasterizer's clip rows back through an upright matrix into field twips.
    const ScanlineRenderer* r = target.renderer;
    const TransformMatrix& m = target.matrix;
    // When rows cannot be mapped back simply, the unlimited range set above stays in force, so too
    // much is drawn and never too little.
    if (!r || stageScaled || m.IsRotatedOrSkewed()) return;
    const double d = m.IsFloat() ? double(m.d.real) : m.d.fixed / 65536.0;
    // A scale near zero would blow up the divisions below. Written as a negated comparison, the
    // test also turns away a scale that is not a number.
    if (!(std::abs(d) > 1e-9)) return;
    // A negative scale swaps the two ends, hence the min and max below. Rounding goes outwards so
    // that partly covered rows count: clip rows 100 to 200 at scale 3 without an offset give 33 to
    // 67.
    const double y0 = (double(r->clipYmin) - m.ty) / d, y1 = (double(r->clipYmax) - m.ty) / d;
    *top = int32_t(std::clamp(std::floor(std::min(y0, y1)), double(INT32_MIN), double(INT32_MAX)));
    *bottom = int32_t(std::clamp(std::ceil(std::max(y0, y1)), double(INT32_MIN), double(INT32_MAX)));
}

void TextFieldEngine::PrepareLineMarks(LineMarks* marks) {
    GetSelectionRange(&marks->selectionLow, &marks->selectionHigh);
    CorePlayer* player = Player();
    // While a composition is shown, the units before the caret are it: drawn selected, no caret.
    if (imeComposing && marks->selectionLow == marks->selectionHigh) {
        // With the caret at 10 and three units being composed, the range becomes 7 to 10. The max
        // stops it at the start of the text.
        marks->selectionLow = std::max(0, marks->selectionLow - int32_t{imeComposing});
    }
    const bool focused = player && instance && player->focusedTextField == instance;
    // Each condition must hold for a caret to show. The -1 used otherwise can never match a line,
    // since line starts count up from 0.
    marks->caret = focused && !(flags & kFieldNoSelect) && !IsNotEditable() && !imeComposing && player->caretShown &&
                           player->IsWindowFocused() && !(flags & kFieldNoCaret)
                       ? selectionEnd
                       : -1;
    // The caret is one pixel wide in the field's own units.
    Point pixel{1, 0}, across{0, 0};
    if (flags & kFieldEmbedFonts) inverseMatrix.TransformVector(pixel, &across);
    // Adding both components keeps a turned field's caret visible: at a quarter turn the pixel's
    // width lies wholly in y and x alone would give 0. The lower bound of 1 keeps it from
    // vanishing when the field is strongly enlarged. Device units are pixels already.
    marks->caretWidth = (flags & kFieldEmbedFonts) ? std::max(1, std::abs(across.x) + std::abs(across.y)) : 1;
}

void TextFieldEngine::DrawLineText(int32_t index, int32_t baseline, const LineMarks* marks) {
    const TextLine* l = lines[index];
    int32_t n = l->entryCount;
    // The closing line end is not drawn, but it still belongs to entryCount, which DrawLines uses
    // to find the start of the next line.
    if (n > 0 && IsLineEnd(l->entries[n - 1].code)) --n;
    const bool password = (flags & kFieldPassword) != 0;
    const ParaFormat* para = n > 0 ? GetParaFormat(l->entries[0].paraFormat) : nullptr;
    LineMetrics metrics;
    GetLineMetrics(index, &metrics);
    // A bullet marks the first line of its paragraph only.
    bool bullet = para && para->bullet && (index == 0 || lines[index - 1]->EndsParagraph());
    // Each blank of a justified line starts where the spreading puts it.
    const bool spread = para && para->align == 3 && Version() >= 8;
    const int32_t lineStart = marks->lineStart;
    // The range is half open: the low position is selected, the high one is not. Equal ends select
    // nothing, which is the plain caret case.
    auto selected = [&](int32_t k) {
        return lineStart + k >= marks->selectionLow && lineStart + k < marks->selectionHigh;
    };
    int32_t viewLeft, viewRight;
    ViewEdges(&viewLeft, &viewRight);
    uint32_t lastColor = textColor;
    // Advanced text of a paragraph aligned otherwise than left is placed on sub-pixels.
    const int32_t savedGridFit = SwitchPixelGridFit(para && para->align != 0);
    int32_t s = 0;
    // Each pass takes the longest stretch that shares format, selection state and being a tab or
    // not, then paints its box, text, bullet and underline in that order so the text lies over the
    // box.
    while (s < n) {
        const uint16_t format = l->entries[s].charFormat;
        const bool tab = l->entries[s].code == 9 && !password;
        const bool inSelection = selected(s);
        int32_t e = s + 1;
        // In a spread line a blank ends the run before it and opens the next, so "ab cd" is drawn
        // as "ab" and " cd". In other lines it stays in one run if the format and selection are
        // the same.
        while (e < n && l->entries[e].charFormat == format && (l->entries[e].code == 9 && !password) == tab &&
               !(spread && l->entries[e].code == 32) && selected(e) == inSelection) {
            ++e;
        }
        // The start of every run is taken from layout and not from where the previous run ended,
        // so drawing cannot drift away from the measured positions.
        const int32_t x = static_cast<int32_t>(GetCharX(index, s, nullptr, false)) - hscroll;
        if (inSelection) {
            // The box runs to the next character (or, at a closing line end, to the line's end) and stays in the view.
            const int32_t end = static_cast<int32_t>(GetCharX(index, e, nullptr, false)) - hscroll;
            const Rect box{std::max(x, viewLeft), std::min(end, viewRight), marks->top, marks->bottom};
            // Clipping may leave nothing of a box that is scrolled out sideways, which the
            // comparison catches. The box is black because selected text is drawn in white below.
            if (box.xmin < box.xmax) renderer.FillRect(box, 0xFF000000u);
        }
        if (!tab && !marks->textShown) {
            // The colour is still followed on a hidden line, because the caret is painted in the
            // colour of the last run.
            lastColor = SelectFormat(format)->color;
        } else if (!tab) {
            const CharFormat* f = SelectFormat(format);
            const CharEntry* run = l->entries + s;
            CharEntry* stars = nullptr;
            if (password) {
                // The stars keep the formats of the entries they replace. The buffer belongs to
                // this pass and is freed after the run is drawn.
                stars = static_cast<CharEntry*>(AllocateMemory(sizeof(CharEntry) * size_t(e - s)));
                if (stars) {
                    for (int32_t k = 0; k < e - s; ++k) stars[k] = CharEntry{'*', run[k].charFormat, run[k].paraFormat};
                }
            }
            lastColor = f->color;
            // If the star buffer could not be had, the run is not drawn at all, so the typed
            // characters never appear in its place.
            if (!password || stars) renderer.DrawRun(stars ? stars : run, e - s, x, baseline, inSelection ? 0xFFFFFFFFu : f->color);
            FreeMemory(stars);
            if (bullet) {
                const int32_t version = Version();
                // Both values are the bullet character: U+2022 in Unicode and 0x95 in the Western
                // Windows code page. Older versions hold code page bytes, which DeviceCode
                // converts on the device path. It hangs 360 twips, or 18 unscaled pixels, left of
                // the run.
                const CharEntry mark{static_cast<uint16_t>(version >= 6 ? 0x2022 : 0x95), format, run[0].paraFormat};
                renderer.DrawRun(&mark, 1, x - ToDeviceUnits(360, false), baseline,
                                 version >= 8 ? f->color : 0xFF000000u);
                bullet = false;
            }
            if (f->style & kStyleUnderline) DrawUnderline(index, x, e, baseline + metrics.descent / 2, f->color);
        }
        s = e;
    }
    RestoreGridFit(savedGridFit);
    // The caret: on its line, between the characters it stands between, clamped to the view.
    const int32_t caret = marks->caret;
    // Both ends are included, as the caret may stand after the last character. A position on the
    // border of two lines can therefore pass for both, and FindLine settles which one draws it.
    if (caret >= lineStart && caret <= lineStart + n) {
        int32_t caretLine, caretOffset;
        FindLine(caret, &caretLine, &caretOffset);
        // A caret after a closing line end stands at the start of the next line.
        if (caretLine == index || (caretLine >= lineCount && index == lineCount - 1 && !l->EndsParagraph())) {
            int32_t x = static_cast<int32_t>(GetCharX(index, caret - lineStart, nullptr, false)) - hscroll;
            // The caret's full width has to fit inside the right edge. The inner max keeps the
            // bounds in order when the view is narrower than the caret.
            x = std::clamp(x, viewLeft, std::max(viewLeft, viewRight - marks->caretWidth));
            renderer.FillRect(Rect{x, x + marks->caretWidth, marks->top, marks->bottom}, lastColor);
            const Point top = FieldPointToWindow(Point{x, marks->top});
            const Point bottom = FieldPointToWindow(Point{x, marks->bottom});
            caretWindow = Rect{top.x, top.x + 1, top.y, std::max(top.y + 1, bottom.y)};
            caretPlaced = true;
        }
    }
}

void TextFieldEngine::DrawUnderline(int32_t index, int32_t x, int32_t end, int32_t y, uint32_t color) {
    // The end comes from layout, so the line also covers letter spacing or spreading that belongs
    // to the run. The left end x is used as given; only the right end is cut to the view.
    int32_t right = static_cast<int32_t>(GetCharX(index, end, nullptr, false)) - hscroll;
    int32_t viewLeft, viewRight;
    ViewEdges(&viewLeft, &viewRight);
    right = std::min(right, viewRight);
    if (right <= x) return;
    // One pixel high at the field's scale.
    const int32_t thickness = std::max(1, ToDeviceUnits(20, true));
    renderer.FillRect(Rect{x, right, y, y + thickness}, color);
}

// Returns the fill the text is to be clipped by: a new mask shaped like the view, or the clipFill
// passed in when no mask is needed or one cannot be made. The glyphs must be built beforehand,
// because an empty text list ends the call early.
FillRecord* TextFieldEngine::ClipToView(ScanlineRenderer* r, const TransformMatrix& m, FillRecord* clipFill) {
    FreeEdgeList(&viewClipEdges);
    FreeFillList(&viewClipFills);
    // Text that cannot scroll sideways stays inside the view by layout.
    if (!r || !instance || view.IsEmpty() || !glyphEdges[1] || GetMaxHScroll() <= 0) return clipFill;
    FillRecord* mask = CreateMaskFill(r, &viewClipFills);
    if (!mask) return clipFill;
    CurveSegment sides[4];
    TransformedSides(m, view, sides);
    EdgeBuilder edges(Version(), &viewClipEdges);
    edges.fill0 = mask;
    edges.edgeKind = kEdgeRuleOneFill;
    for (const CurveSegment& side : sides) edges.FlattenQuadCurve(side);
    // A mask without edges covers nothing and would hide the text entirely, so the original clip
    // is kept.
    if (!viewClipEdges) return clipFill;
    // The mask is itself cut by the clip the field is drawn under.
    r->AddShape(viewClipEdges, viewClipFills, clipFill ? clipFill : FillRecord::ClipChainEnd(), nullptr);
    return mask;
}

// ---- the renderer's drawing ----

uint32_t FieldTextRenderer::DeviceCode(uint16_t code) {
    // From version 6 on the codes are passed through as Unicode. Below 0x80 a code is the same in
    // either form and needs no conversion.
    if (currentVersion >= 6 || code < 0x80) return code;
    if (code <= 0xFF) {
        // The table for single bytes is built on the first need and kept, so later characters cost
        // one lookup. Without memory for it the code is returned unconverted, and the next call
        // tries again.
        if (!codePageMap_) {
            codePageMap_ = static_cast<uint16_t*>(AllocateMemory(256 * sizeof(uint16_t)));
            if (!codePageMap_) return code;
            char bytes[256];
            for (int32_t b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
            // Lead bytes of double-byte pages stand alone here; they convert one at a time.
            for (int32_t b = 0; b < 256; ++b) {
                uint16_t unit = 0;
                // A byte that does not convert to exactly one unit, such as a lead byte by itself,
                // maps to its own value.
                codePageMap_[b] = CodePageToUtf16(SystemAnsiCodePage(), bytes + b, 1, &unit, 1) == 1 ? unit
                                                                                                     : uint16_t(b);
            }
        }
        return codePageMap_[code];
    }
    // The code is split back into the order the code page expects: 0x82A0 becomes 0x82, 0xA0.
    // Unless that gives exactly one unit, the code itself is returned.
    const char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    uint16_t units[2] = {0, 0};
    return CodePageToUtf16(SystemAnsiCodePage(), pair, 2, units, 2) == 1 ? units[0] : code;
}

bool FieldTextRenderer::CanUseNarrowText(const CharEntry* entries, int32_t count) const {
    // Up to version 5 every code is one or two code page bytes, so bytes can carry it. Later codes
    // are Unicode, and only those below 0x80 can be sent as single bytes without loss.
    if (currentVersion <= 5) return true;
    for (int32_t i = 0; i < count; ++i) {
        if (entries[i].code >= 0x80) return false;
    }
    return true;
}

char* FieldTextRenderer::MakeNarrowText(const CharEntry* entries, int32_t count, int32_t* length) {
    int32_t bytes = 0;
    // The first pass must use the same test as the writing pass, or the buffer would not fit. The
    // codes 0x41 and 0x82A0 need three bytes, plus one for the terminator. The length handed back
    // counts bytes, not entries, and the caller frees the text.
    for (int32_t i = 0; i < count; ++i) bytes += entries[i].code > 0xFF ? 2 : 1;
    auto* text = static_cast<char*>(AllocateMemory(size_t(bytes) + 1));
    if (!text) return nullptr;
    int32_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t code = entries[i].code;
        if (code > 0xFF) text[at++] = static_cast<char>(code >> 8);
        text[at++] = static_cast<char>(code & 0xFF);
    }
    text[at] = 0;
    if (length) *length = at;
    return text;
}

uint16_t* FieldTextRenderer::MakeWideText(const CharEntry* entries, int32_t count) {
    auto* text = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t) * (size_t(count) + 1)));
    if (!text) return nullptr;
    for (int32_t i = 0; i < count; ++i) text[i] = entries[i].code;
    text[count] = 0;
    return text;
}

void FieldTextRenderer::DrawRun(const CharEntry* entries, int32_t count, int32_t x, int32_t y, uint32_t color) {
    // The branches below use target and current without testing them again, so nothing may be
    // drawn before a target and a format are set.
    if (!target || !current || count <= 0) return;
    // A mask takes the outlines themselves, never the glyph cache's images.
    if (mode == 2 && engine->advancedText && !target->maskFill) {
        DrawAdvancedRun(entries, count, x, y, color);
    } else if (mode == 2) {
        DrawOutlineRun(entries, count, x, y, color);
    } else if (target->maskFill) {
        DrawDeviceOutlineRun(entries, count, x, y);
    } else {
        DrawDeviceRun(entries, count, x, y, color);
    }
}

// Only shifts: the rectangle must already be in device units, as ToDeviceUnits gives them. With
// the field at 50 and the canvas origin at 10, row 0 lands on canvas row 40.
Rect FieldTextRenderer::DeviceRect(const Rect& rect) const {
    const TransformMatrix& m = engine->matrix;
    const int32_t dx = m.tx - (target ? target->canvasX : 0), dy = m.ty - (target ? target->canvasY : 0);
    return Rect{rect.xmin + dx, rect.xmax + dx, rect.ymin + dy, rect.ymax + dy};
}

uint32_t FieldTextRenderer::DeviceColor(uint32_t color) const {
    // The transform works on 16-bit channels and may leave one above 255. Each is capped before
    // packing, since an overflow would run into the neighbouring channel.
    ColorWords c = UnpackRgba(color);
    if (engine->colorTransform.flags) engine->colorTransform.ApplyToColorWords(&c, 1);
    return uint32_t(std::min<uint16_t>(c.alpha, 255)) << 24 | uint32_t(std::min<uint16_t>(c.red, 255)) << 16 |
           uint32_t(std::min<uint16_t>(c.green, 255)) << 8 | std::min<uint16_t>(c.blue, 255);
}

int32_t FieldTextRenderer::DeviceRunCodes(DeviceFace* face, const CharEntry* entries, int32_t count,
                                          uint32_t* codes, int32_t* advances) {
    // The device takes 8-bit text where it can; old movies' bytes are the system code page's.
    bool done = false;
    if (CanUseNarrowText(entries, count)) {
        int32_t length = 0;
        if (char* narrow = MakeNarrowText(entries, count, &length)) {
            if (currentVersion <= 5) {
                auto* units = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t) * (size_t(length) + 1)));
                // The whole-string conversion is used only if it yields one unit per entry: two
                // single bytes and one double-byte code are four bytes and must give three units.
                // Otherwise done stays false and the loop below converts entry by entry.
                if (units && CodePageToUtf16(SystemAnsiCodePage(), narrow, length, units, length + 1) == count) {
                    for (int32_t i = 0; i < count; ++i) codes[i] = units[i];
                    done = true;
                }
                FreeMemory(units);
            } else {
                for (int32_t i = 0; i < count; ++i) codes[i] = static_cast<uint8_t>(narrow[i]);
                done = true;
            }
            FreeMemory(narrow);
        }
    }
    // Advances as measured, so that the run lands where layout put it; a pair is one glyph.
    const int32_t spacing = currentVersion >= 8 ? engine->ToDeviceUnits(current->letterSpacing, false) : 0;
    // i walks entries and n walks glyphs, so four entries holding one pair give three glyphs. The
    // result never exceeds count, which is why buffers of count elements are enough.
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i, ++n) {
        const uint32_t pair = PairAt(entries, i, count);
        const uint32_t code = pair ? pair : DeviceCode(entries[i].code);
        if (!done) codes[n] = code;
        advances[n] = DeviceAdvance(face, code) + spacing;
        if (pair) ++i;
    }
    return n;
}

void FieldTextRenderer::DrawDeviceRun(const CharEntry* entries, int32_t count, int32_t x, int32_t y, uint32_t color) {
    DeviceFace* face = CurrentDeviceFace();
    // A height of 0 must not get past here, because the width is divided by it when the run is
    // drawn.
    if (!face || !face->font || !target->canvas || face->height <= 0) return;
    auto* codes = static_cast<uint32_t*>(AllocateMemory(sizeof(uint32_t) * size_t(count)));
    auto* advances = static_cast<int32_t*>(AllocateMemory(sizeof(int32_t) * size_t(count)));
    // If either buffer is missing, n is 0 and drawing is skipped, while control still reaches the
    // two frees at the end.
    const int32_t n = codes && advances ? DeviceRunCodes(face, entries, count, codes, advances) : 0;
    if (n > 0) {
        // Glyphs stay inside the view.
        DeviceTextCanvas clip = *target->canvas;
        int32_t viewLeft, viewRight;
        viewLeft = engine->view.IsEmpty() ? -0x3FFFFFFF : engine->ToDeviceUnits(engine->view.xmin, false);
        viewRight = engine->view.IsEmpty() ? 0x3FFFFFFF : engine->ToDeviceUnits(engine->view.xmax, false);
        if (!engine->view.IsEmpty()) {
            const Rect v = DeviceRect(Rect{viewLeft, viewRight, engine->ToDeviceUnits(engine->view.ymin, true),
                                           engine->ToDeviceUnits(engine->view.ymax, true)});
            clip.left = std::max(clip.left, v.xmin);
            clip.right = std::min(clip.right, v.xmax);
            clip.top = std::max(clip.top, v.ymin);
            clip.bottom = std::min(clip.bottom, v.ymax);
        }
        const Rect origin = DeviceRect(Rect{x, x, y, y});
        // The position is the baseline start, moved onto the canvas as an empty rectangle. Only
        // the colour's lower 24 bits are passed on, so its alpha has no effect on device text.
        face->font->DrawRun(clip, origin.xmin, origin.ymin, face->height, double(face->width) / face->height,
                            DeviceColor(color) & 0xFFFFFF, codes, n, advances);
    }
    FreeMemory(codes);
    FreeMemory(advances);
}

void FieldTextRenderer::DrawOutlineRun(const CharEntry* entries, int32_t count, int32_t x, int32_t y, uint32_t color) {
    const CharacterRecord* font = currentFont;
    const uint16_t* map = font ? GlyphMap(font) : nullptr;
    if (!map || !target->renderer) return;
    FillRecord* fill = GetTextColorFill(color, &engine->glyphFills[1]);
    if (!fill) return;
    const int32_t em = EmSquare(font);
    const int32_t size = current->size < 0 ? -current->size : current->size;
    // Small text sits on whole pixels from version 7 on: start and baseline round to 20 twips.
    const bool snap = currentVersion >= 7 && (font->type.font.fontFlags & FontData::kSmallText);
    auto round20 = [](int32_t v) {
        // The double modulo gives a remainder from 0 to 19 for negative values too. So 29 goes to
        // 20, 30 to 40 and -5 to 0.
        const int32_t r = ((v % 20) + 20) % 20;
        return r >= 10 ? v - r + 20 : v - r;
    };
    if (snap) {
        x = round20(x);
        y = round20(y);
    }
    TransformMatrix scale;
    if (engine->floatScale) {
        scale.SetScaleFloat(float(size) * (1.0f / float(em)), float(size) * (1.0f / float(em)));
    } else {
        // Fixed point with 16 fraction bits: an em of 1024 and a size of 240 twips give 64 * 240 =
        // 15360, which is 0.234375. Dividing first keeps the intermediate value small.
        scale.SetScale((65536 / em) * size, (65536 / em) * size);
    }
    const int32_t grid = target->renderer->scale;
    const OutlineAdvances advance = AdvancesFor(font, map);
    int32_t pen = x;
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t glyph = map[entries[i].code];
        // A code without a glyph is skipped without advancing.
        if (glyph == kNoGlyph) continue;
        // The glyph is first scaled and moved to the pen within the field, then taken through the
        // field's matrix. Turning the field thus turns the whole row and not each glyph about its
        // own origin.
        TransformMatrix placed = scale, field = target->matrix, m;
        placed.tx = pen;
        placed.ty = y;
        TransformMatrix::Concat(&placed, &field, &m);
        if (snap && grid > 1) {
            // Rounds to the nearest multiple of the grid, with floor so that negative positions
            // behave alike: on a grid of 4, 5 goes to 4, 6 to 8 and -6 to -4.
            auto toGrid = [grid](int32_t v) { return int32_t(std::floor((double(v) + grid / 2.0) / grid)) * grid; };
            m.tx = toGrid(m.tx);
            m.ty = toGrid(m.ty);
        }
        BuildGlyphShape(font, glyph, m, fill, 1);
        // The pen moves on in field units and does not take over the snapped position, so rounding
        // does not add up along the run.
        pen += advance(entries, i, count);
    }
}

bool FieldTextRenderer::BuildGlyphShape(const CharacterRecord* font, uint16_t glyph, const TransformMatrix& m,
                                        FillRecord* fill, int32_t list) {
    const uint8_t* outline = nullptr;
    int32_t length = 0;
    if (FindGlyphOutline(font, glyph, &outline, &length) != GlyphOutlineKind::kOutline) return false;
    // The list head is noted before the builder adds edges, as TurnMaskPiece is given it
    // afterwards together with the list.
    const RasterEdge* before = engine->glyphEdges[list];
    ShapeBuilder builder(font->ownerMovie, outline, 0, length, m);
    builder.renderer = target ? target->renderer : nullptr;
    builder.edgeList = &engine->glyphEdges[list];
    builder.fillList = &engine->glyphFills[list];
    builder.fillStyles[1] = fill;
    builder.fillStyleCount = 1;
    builder.glyph = true;
    builder.BuildShapeGeometry(false, false);
    TurnMaskPiece(list, before);
    return true;
}

FillRecord* FieldTextRenderer::GetTextColorFill(uint32_t color, FillRecord** list) {
    // While a mask is being drawn only the shape matters, so every colour yields the mask's own
    // fill and nothing is added to the list.
    if (target && target->maskFill) return target->maskFill;
    ColorWords c = UnpackRgba(color);
    if (engine->colorTransform.flags) engine->colorTransform.ApplyToColorWords(&c, 1);
    // Colours that premultiply alike paint alike: one fill serves them.
    FillRecord probe;
    PremultiplyColor(&probe, c);
    uint32_t highest = 0;
    for (FillRecord* f = *list; f; f = f->next) {
        if (f->kind == kFillSolid && f->color == probe.color) return f;
        highest = std::max(highest, f->sortKey & 0xFFFF);
    }
    ScanlineRenderer* r = target ? target->renderer : nullptr;
    if (!r) return nullptr;
    FillRecord* f = NewFillOnList(r, list);
    if (!f) return nullptr;
    f->SetKind(kFillSolid);
    // A new fill's key is one above the highest low 16 bits found in the list: keys 1, 2 and 5
    // lead to 6. A fill that is reused keeps the key it got first.
    f->sortKey = (highest + 1) & 0xFFFF;
    f->transparent = PremultiplyColor(f, c) ? 1 : 0;
    if (r->target) f->Prepare();
    return f;
}

void FieldTextRenderer::MakeBorderStroke(uint32_t color, LineStyle* out) {
    *out = LineStyle();
    out->fill = GetTextColorFill(color, &engine->glyphFills[0]);
    // The width is the renderer's scale, the same step small text is snapped to, and not a length
    // in twips that the field's matrix would enlarge.
    out->width = uint16_t(target && target->renderer ? target->renderer->scale : 1);
}

void FieldTextRenderer::AddOutlineRect(const Rect& rect, FillRecord* fill, int32_t list) {
    const RasterEdge* before = engine->glyphEdges[list];
    CurveSegment sides[4];
    TransformedSides(target->matrix, rect, sides);
    EdgeBuilder edges(currentVersion, &engine->glyphEdges[list]);
    edges.fill0 = fill;
    edges.edgeKind = kEdgeRuleOneFill;
    for (const CurveSegment& side : sides) edges.FlattenQuadCurve(side);
    TurnMaskPiece(list, before);
}

void FieldTextRenderer::FillRect(const Rect& rect, uint32_t color) {
    if (!target || rect.IsEmpty()) return;
    // In device mode a mask takes the rectangle as a shape and ignores its colour. This has to be
    // tested before the canvas path, which would paint it instead.
    if (mode == 1 && target->maskFill) {
        AddDeviceMaskRect(DeviceRect(rect));
        return;
    }
    if (mode == 1) {
        if (!target->canvas) return;
        const Rect d = DeviceRect(rect);
        FillCanvasRect(*target->canvas, d.xmin, d.ymin, d.xmax, d.ymax, DeviceColor(color));
        return;
    }
    // activeList decides whether the rectangle joins the frame's shapes or the text's. A fill that
    // could not be made drops the rectangle.
    if (FillRecord* fill = GetTextColorFill(color, &engine->glyphFills[activeList])) AddOutlineRect(rect, fill, activeList);
}

void FieldTextRenderer::DrawBox(const Rect& rect, uint32_t borderColor, uint32_t backgroundColor, bool drawBorder,
                                bool drawBackground) {
    if (!target || rect.IsEmpty()) return;
    // FillRect writes to the active list, so slot 0 is selected for the frame and the former
    // choice is put back at the end. The background goes first and the border over it.
    const int32_t saved = activeList;
    activeList = 0;
    if (drawBackground) FillRect(rect, backgroundColor);
    if (drawBorder && mode == 1) {
        // Four one-pixel lines along the edges, the right and bottom ones on the last column and row.
        FillRect(Rect{rect.xmin, rect.xmax + 1, rect.ymin, rect.ymin + 1}, borderColor);
        FillRect(Rect{rect.xmin, rect.xmax + 1, rect.ymax, rect.ymax + 1}, borderColor);
        FillRect(Rect{rect.xmin, rect.xmin + 1, rect.ymin + 1, rect.ymax}, borderColor);
        FillRect(Rect{rect.xmax, rect.xmax + 1, rect.ymin + 1, rect.ymax}, borderColor);
    } else if (drawBorder && target->renderer) {
        LineStyle stroke;
        MakeBorderStroke(borderColor, &stroke);
        if (stroke.fill) {
            CurveSegment sides[4];
            // The sides are transformed before they are stroked, so the border keeps its width
            // however the field is scaled. The stroker takes them in order around the box, and
            // FinishPath must follow the last one.
            TransformedSides(target->matrix, rect, sides);
            const RasterEdge* before = engine->glyphEdges[0];
            StrokeBuilder stroker(currentVersion, &engine->glyphEdges[0], target->renderer->scale, stroke.flags,
                                  stroke.miterLimit);
            stroker.SetWidth(stroke.width, stroke.fill);
            for (const CurveSegment& side : sides) stroker.StrokeSegment(side);
            stroker.FinishPath();
            TurnMaskPiece(0, before);
        }
    }
    activeList = saved;
}

}  // namespace tvx
