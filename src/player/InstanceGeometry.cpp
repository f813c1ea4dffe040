// Bounds of an instance and its children, and the setter that rebuilds an instance's matrix from its
// kept scales and rotation.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/FixedMath.h"
#include "bitmap/BitmapCacheView.h"
#include "core/FloatMath.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "render/DrawnShape.h"
#include "render/ScanlineRenderer.h"
#include "text/StaticText.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// A 16.16 scale times a 16.16 sine or cosine, rounded up at the half.
int32_t ScaleTerm(int32_t scale, int32_t trig) {
    // The product has 32 fraction bits, and bit 15 is the half lost by the shift. A product of
    // 0x8000 gives 0 + 1 = 1, while -0x8000 shifts to -1 and becomes 0, so halves go towards
    // positive infinity.
    int64_t product = static_cast<int64_t>(scale) * trig;
    int32_t term = static_cast<int32_t>(product >> 16);
    return (product & 0x8000) ? term + 1 : term;
}

}  // namespace

// Joins the boxes of the instance and its descendants, depth first, in the space that the given
// matrix leads to. Each child receives the combined matrix and adds its own. For the root, both
// its own matrix and the given one are ignored.
void DisplayObject::AccumulateBounds(const TransformMatrix& given, Rect* out, bool isRoot, bool contentRect) const {
    TransformMatrix m;
    if (isRoot) {
        m.SetIdentity(GetPlayer());
    } else {
        TransformMatrix first = matrix, second = given;
        TransformMatrix::Concat(&first, &second, &m);
    }
    // A scroll window bounds its instance, whatever the content holds.
    const BitmapCacheView* cache = props->bitmapCache;
    if (cache && HasBitmapCache() && (cache->appliedFlags & BitmapCacheView::kScrollRect)) {
        out->SetEmpty();
        // A window without width or height leaves the result empty, and the return below still
        // skips the content and the children.
        if (cache->scrollWidth > 0 && cache->scrollHeight > 0) m.TransformRect(Rect{0, cache->scrollWidth, 0, cache->scrollHeight}, out);
        return;
    }
    GetOwnBounds(m, out, contentRect);
    for (const DisplayObject* child = firstChild; child != nullptr; child = child->nextSibling) {
        Rect part;
        child->AccumulateBounds(m, &part, false, contentRect);
        // Empty parts stay out of the union, so a child without content cannot pull the box
        // towards its coordinates.
        if (part.IsEmpty()) continue;
        if (out->IsEmpty()) {
            *out = part;
        } else {
            Rect joined;
            Rect::Union(*out, part, &joined);
            *out = joined;
        }
    }
}

// The first matching source wins: the content rectangle when asked for, then a text field's frame,
// then a drawing, then the character's bounds. An empty source leaves the result empty and is not
// transformed.
void DisplayObject::GetOwnBounds(const TransformMatrix& m, Rect* out, bool contentRect) const {
    out->SetEmpty();
    if (contentRect) {
        Rect local;
        GetContentRect(false, &local);
        if (!local.IsEmpty()) m.TransformRect(local, out);
    } else if (character != nullptr && character->kind == kCharEditText) {
        Rect field;
        GetFieldBounds(&field);
        if (!field.IsEmpty()) m.TransformRect(field, out);
    } else if (const DrawnShape* drawn = DrawnContent()) {
        const Rect& local = drawn->strokeBounds;
        if (!local.IsEmpty()) m.TransformRect(local, out);
    } else if (character != nullptr) {
        Rect local = character->bounds;
        if (character->kind == kCharMorphShape) Rect::Lerp(character->bounds, character->type.morph.endBounds, props->ratio, &local);
        if (!local.IsEmpty()) m.TransformRect(local, out);
    }
}

// Null tells callers to fall back on the character's own bounds, even if a drawing exists: only
// the four kinds listed here, or an instance without a character, are measured by their drawing.
const DrawnShape* DisplayObject::DrawnContent() const {
    const DrawnShape* drawn = props->drawnShape;
    if (!drawn || !character) return drawn;
    switch (character->kind) {
        case kCharShape:
        case kCharSprite:
        case kCharClipLoadTarget:
        case kCharLevelInstance: return drawn;
        default: return nullptr;
    }
}

// For a character that is neither a field nor drawn, the edge bounds are used only from version 8
// on and only when the full rectangle is not wanted.
void DisplayObject::GetContentRect(bool full, Rect* out) const {
    out->SetEmpty();
    if (character && character->kind == kCharEditText) {
        GetFieldBounds(out);
    } else if (const DrawnShape* drawn = DrawnContent()) {
        *out = drawn->GetBounds(full);
    } else if (character) {
        *out = full || GetVersion() < 8 ? character->bounds : character->edgeBounds;
    }
}

// Transforms the path box, then grows it evenly by the device size of the largest stroke overhang
// on any side. A path from 0 to 100 with strokes from -10 to 110 has an overhang of 10. Without a
// path box the stroke box is transformed directly.
void DisplayObject::InflateBoundsForStrokes(const Rect& path, const Rect& stroke, const TransformMatrix& m, Rect* out,
                                            uint32_t strokeKind) const {
    out->SetEmpty();
    if (path.IsEmpty()) {
        if (!stroke.IsEmpty()) m.TransformRect(stroke, out);
        return;
    }
    m.TransformRect(path, out);
    if (stroke.IsEmpty()) return;
    int64_t overhang = std::max({int64_t(path.xmin) - stroke.xmin, int64_t(stroke.xmax) - path.xmax,
                                 int64_t(path.ymin) - stroke.ymin, int64_t(stroke.ymax) - path.ymax, int64_t(0)});
    // 1.42 is just above the square root of 2, the most a diagonal adds: an overhang of 10 becomes
    // 14.
    if (m.IsRotatedOrSkewed()) overhang = overhang * 142 / 100;
    // Twice the overhang stands for the whole stroke width and is halved again at the end. The cap
    // keeps the value within 32 bits.
    const int32_t twice = int32_t(std::min<int64_t>(2 * overhang, 0x3fffffff));
    // Sliced instances keep their strokes' widths through the grid's regions.
    const bool sliced = !props->scalingGrid.IsEmpty() ||
                        (character && (character->kind == kCharShape || character->kind == kCharMorphShape) && parent &&
                         !parent->props->scalingGrid.IsEmpty());
    if (sliced) strokeKind = 2;
    // Kind 0 or bit 0 measures the width as a distance through the matrix. Bit 1 measures it as a
    // vector and also sets a floor of scale * twice / 20, so a width of 40 at scale 4 covers at
    // least 8. With both bits set the larger result counts.
    int64_t device = 0;
    if (strokeKind == 0 || (strokeKind & 1)) device = m.TransformDistance(twice);
    if (strokeKind & 2) {
        Point v;
        m.TransformVector(Point{twice, twice}, &v);
        const ScanlineRenderer* renderer = GetRenderer();
        const int64_t scale = renderer ? renderer->scale : 1;
        device = std::max({device, std::abs(int64_t(v.x)), std::abs(int64_t(v.y)), scale * twice / 20});
    }
    // Half the width goes on each side, rounded up so that an odd width is still covered: 7 gives
    // 4.
    out->Inflate(int32_t(std::min<int64_t>((device + 1) / 2, 0x3fffffff)));
}

void DisplayObject::GetCharacterBoundsForVersion8(const TransformMatrix& m, Rect* out) const {
    out->SetEmpty();
    const DrawnShape* drawn = DrawnContent();
    if (!character && !drawn) return;
    // A drawing without a character is handled as a sprite. The reads of character->bounds below
    // stay valid because a null character implies a drawing here.
    const uint8_t kind = character ? uint8_t(character->kind) : uint8_t(kCharSprite);
    Rect path, stroke;
    if (kind == kCharMorphShape) {
        const CharacterRecord& c = *character;
        Rect::Lerp(c.edgeBounds, c.type.morph.endEdgeBounds, props->ratio, &path);
        Rect::Lerp(c.bounds, c.type.morph.endBounds, props->ratio, &stroke);
        InflateBoundsForStrokes(path, stroke, m, out, c.type.morph.flags);
        return;
    }
    GetContentRect(false, &path);
    if (kind == kCharShape) {
        stroke = drawn ? drawn->strokeBounds : character->bounds;
        InflateBoundsForStrokes(path, stroke, m, out, character->type.shape.flags);
        return;
    }
    if (kind == kCharEditText) GetFieldBounds(&stroke);
    else stroke = drawn ? drawn->strokeBounds : character->bounds;
    // When the strokes add nothing, or the matrix is nearly the identity, the stroke box can be
    // transformed as it is, with no estimate of the stroke width.
    if (Rect::NearlyEquals(path, stroke, 0) || m.IsNearlyIdentity()) {
        if (!stroke.IsEmpty()) m.TransformRect(stroke, out);
    } else {
        // A drawing reports which stroke kinds it has. Without one, 0xff sets both bits, so the
        // larger of the two measures is taken.
        const uint32_t strokeKind =
            drawn ? ((drawn->scalingFlags & DrawnShape::kSomeScaling) ? 1u : 0u) |
                        ((drawn->scalingFlags & DrawnShape::kSomeNoScale) ? 2u : 0u)
                  : 0xffu;
        InflateBoundsForStrokes(path, stroke, m, out, strokeKind);
    }
    if (props->textField && !out->IsEmpty()) {
        const ScanlineRenderer* renderer = GetRenderer();
        // A negative inset grows the box, here by the renderer's scale on each side.
        out->Inset(-(renderer ? renderer->scale : 1));
    }
    // Highlighted glyphs reach past their outlines: the highlight is redrawn whole.
    if (props->textSelection && kind == kCharStaticText) {
        const Rect selected = StaticText::SelectedBounds(const_cast<DisplayObject*>(this), m);
        if (!selected.IsEmpty()) Rect::Union(*out, selected, out);
    }
}

void DisplayObject::GetFieldBounds(Rect* out) const {
    out->SetEmpty();
    if (TextFieldEngine* field = props->textField) {
        // An auto-size field is measured as its text sizes it.
        const Rect* sized = field->ApplyAutoSize();
        *out = sized ? *sized : field->autoSizeRect;
    } else if (character != nullptr) {
        *out = character->bounds;
    }
}

// Without toStage the result is in the parent's space, since AccumulateBounds applies the
// instance's own matrix. With it, the ancestors' matrices are appended from the inside out,
// stopping before the root instance, and the screen matrix comes last.
void DisplayObject::GetBounds(Rect* out, bool toStage, bool contentRect) const {
    TransformMatrix m;
    m.SetIdentity(GetPlayer());
    if (toStage) {
        DisplayRoot* root = GetDisplayRoot();
        DisplayObject* stage = root != nullptr ? root->rootInstance : nullptr;
        for (const DisplayObject* a = parent; a != nullptr && a != stage; a = a->parent) {
            // m is both an input and the output of the product, so its old value is copied first.
            TransformMatrix first = m, second = a->matrix;
            TransformMatrix::Concat(&first, &second, &m);
        }
        if (root != nullptr) {
            TransformMatrix first = m, second;
            root->GetScreenMatrix(&second);
            TransformMatrix::Concat(&first, &second, &m);
        }
    }
    AccumulateBounds(m, out, false, contentRect);
}

// Stores one property, then rebuilds the matrix terms from both scales and the rotation. Scales
// are percentages. A number without a case, such as the 4 passed below, only rebuilds the matrix.
void DisplayObject::SetGeometryProperty(int32_t property, double value) {
    switch (property) {
        case 2:
            xScale = value;
            break;
        case 3:
            yScale = value;
            break;
        case 10:
            rotation = value;
            break;
        case 8:
        case 9: {
            if (TextFieldEngine* field = character != nullptr && character->kind == kCharEditText ? props->textField : nullptr) {
                // A field is resized, not scaled; a negative size changes nothing.
                if (value < 0) break;
                Rect bounds;
                GetFieldBounds(&bounds);
                if (bounds.IsEmpty()) break;
                Rect next = bounds;
                if (property == 8) {
                    // Sizes arrive in units of 20 coordinates: a width of 100 moves xmax to xmin +
                    // 2000.
                    next.xmax = next.xmin + TruncateDoubleToInt(value * 20.0);
                } else {
                    next.ymax = next.ymin + TruncateDoubleToInt(value * 20.0);
                }
                if (Rect::NearlyEquals(next, bounds, 0)) break;
                field->SetFrame(next);
                Invalidate();
                return;
            }
            // The size is reached by measuring at the current scales, then at 100 percent, and
            // dividing. For unrotated content of 100 by 40 at an xScale of 50, setting the width
            // to 80 gives w0 = 50 and w1 = 100, so xScale becomes 80, while yScale stays 40 / 40 *
            // 100 = 100.
            Rect before;
            GetBounds(&before, false, false);
            double w0 = before.IsEmpty() ? 0.0 : before.Width() * 0.05;
            double h0 = before.IsEmpty() ? 0.0 : before.Height() * 0.05;
            xScale = 100.0;
            yScale = 100.0;
            // The matrix must be rebuilt with the full scales before the second measurement, which
            // reads it.
            SetGeometryProperty(4, 0);
            Rect unit;
            GetBounds(&unit, false, false);
            double w1 = unit.IsEmpty() ? 0.0 : unit.Width() * 0.05;
            double h1 = unit.IsEmpty() ? 0.0 : unit.Height() * 0.05;
            double width = property == 8 ? value : w0;
            double height = property == 9 ? value : h0;
            // Content without extent along an axis gets scale 0 instead of a division by zero.
            xScale = w1 != 0.0 ? width / w1 * 100.0 : 0.0;
            yScale = h1 != 0.0 ? height / h1 * 100.0 : 0.0;
            break;
        }
        default:
            break;
    }
    // Percent becomes 16.16 fixed point: 50 gives 32768.
    int32_t sx = TruncateDoubleToInt(xScale * 0.01 * 65536.0);
    int32_t sy = TruncateDoubleToInt(yScale * 0.01 * 65536.0);
    int32_t r = TruncateDoubleToInt(rotation * 65536.0);
    // The y axis keeps its angle to the x axis, so a skew survives rotation: axes at 10 and 30
    // with a new rotation of 50 put the y axis at 70.
    int32_t r2 = r - xAxisAngle + yAxisAngle;
    int32_t a = ScaleTerm(sx, FixedCos(r, 16, 16));
    int32_t b = ScaleTerm(sx, FixedSin(r, 16, 16));
    int32_t c = -ScaleTerm(sy, FixedSin(r2, 16, 16));
    int32_t d = ScaleTerm(sy, FixedCos(r2, 16, 16));
    CorePlayer* player = GetPlayer();
    if (player != nullptr && player->IsVersion8OrLater()) {
        // The mode must match the member written. Both branches start from the same rounded 16.16
        // terms.
        matrix.mode = TransformMatrix::kFloatMode;
        matrix.a.real = static_cast<float>(a / 65536.0);
        matrix.b.real = static_cast<float>(b / 65536.0);
        matrix.c.real = static_cast<float>(c / 65536.0);
        matrix.d.real = static_cast<float>(d / 65536.0);
    } else {
        matrix.mode = TransformMatrix::kFixedMode;
        matrix.a.fixed = a;
        matrix.b.fixed = b;
        matrix.c.fixed = c;
        matrix.d.fixed = d;
    }
}

}  // namespace tvx
