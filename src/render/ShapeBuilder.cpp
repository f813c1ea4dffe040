/*
 * Decodes the bytes of a shape, static or morphing, into fill records, line styles and transformed
 * edges for the scanline renderer. Each style read becomes a FillRecord owned by a linked list and
 * reached through tables whose index 0 means no style; with a renderer set, gradient and bitmap
 * matrices are inverted for the device as soon as they are read. ReadShapeRecords is then called
 * repeatedly and gives one style change or one edge per call until kEndRecord. One bit reader
 * serves all of this, so fields must be consumed in data order even when a value goes unused.
 */
#include "render/ShapeBuilder.h"

#include "render/ScalingGrid.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitmap/BitmapCharacter.h"
#include "core/Interpolation.h"
#include "core/MemoryHeap.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/Timeline.h"
#include "render/FillRecord.h"
#include "render/InvertFillMatrix.h"
#include "render/RasterEdge.h"
#include "render/ScanlineRenderer.h"
#include "render/StrokeBuilder.h"

namespace tvx {

namespace {

constexpr PixelLanes kOpaqueRed = MakePixelLanes(0, 0, 255, 255);

// Red lands in the lowest byte. Channels are not masked, so a value above 255 would spill into the
// next one.
uint32_t PackRgba(const ColorWords& c) {
    return uint32_t(c.red) | uint32_t(c.green) << 8 | uint32_t(c.blue) << 16 | uint32_t(c.alpha) << 24;
}

// Saturates instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464, and a
// negative width becomes 0.
uint16_t ClampWidth(int32_t w) {
    return uint16_t(std::clamp(w, 0, 0xffff));
}

// The radial gradient with a spread mode goes to the focal painter with focal point 0.
void FinishGradientType(GradientFillData* g) {
    // The spread mode is bits 2 and 3 of spreadAndInterpolation: a value of 4 gives mode 1, so
    // type 0x12 becomes 0x13 with the focal point just set to 0.
    if (g->type != 0x13) {
        g->focalPoint = 0;
        if (g->type == 0x12 && ((g->spreadAndInterpolation >> 2) & 3) != 0) g->type = 0x13;
    }
}

}  // namespace

// Codes not listed keep the default options. Line style modes 1 and 2 both select the extended
// line record; they differ in the size of its flags, one byte or two.
ShapeTagOptions ShapeTagOptions::ForTag(int code) {
    ShapeTagOptions o;
    switch (code) {
        case 32: o.colorsHaveAlpha = true; break;
        case 67: o.colorsHaveAlpha = true, o.lineStyleMode = 1; break;
        case 80:
        case 83: o.colorsHaveAlpha = true, o.lineStyleMode = 2; break;
        case 46: o.colorsHaveAlpha = true, o.morph = true; break;
        case 68: o.colorsHaveAlpha = true, o.morph = true, o.lineStyleMode = 1; break;
        case 81:
        case 84: o.colorsHaveAlpha = true, o.morph = true, o.lineStyleMode = 2; break;
        default: break;
    }
    return o;
}

// Returns whether the colour is see-through, which callers store in fill->transparent. Multiplying
// by a + 1 lets a shift replace the division by 255: red 255 at alpha 128 gives 255 * 129 >> 8 =
// 128, and alpha 0 gives 0.
bool PremultiplyColor(FillRecord* fill, const ColorWords& c) {
    const uint32_t a = std::min<uint32_t>(c.alpha, 255);
    uint32_t r = std::min<uint32_t>(c.red, 255), g = std::min<uint32_t>(c.green, 255),
             b = std::min<uint32_t>(c.blue, 255);
    if (a < 255) {
        r = (r * (a + 1)) >> 8;
        g = (g * (a + 1)) >> 8;
        b = (b * (a + 1)) >> 8;
    }
    fill->color = MakePixelLanes(b, g, r, a);
    return a < 255;
}

// The link is read before the record is freed, and the head is cleared at the end so that a second
// call finds an empty list.
void FreeFillList(FillRecord** head) {
    for (FillRecord* f = *head; f;) {
        FillRecord* next = f->next;
        f->Release();
        FreeMemory(f);
        f = next;
    }
    *head = nullptr;
}

// The list owns the new record, so callers keep only a borrowed pointer. Records are pushed at the
// head and therefore stand in reverse order of creation. When memory runs out the list is
// unchanged and the result is null.
FillRecord* NewFillOnList(ScanlineRenderer* renderer, FillRecord** list) {
    void* block = AllocateMemory(sizeof(FillRecord));
    if (!block) return nullptr;
    FillRecord* f = new (block) FillRecord();
    f->Init(renderer);
    f->next = *list;
    *list = f;
    return f;
}

FillRecord* CreateMaskFill(ScanlineRenderer* renderer, FillRecord** list) {
    FillRecord* f = NewFillOnList(renderer, list);
    if (!f) return nullptr;
    f->SetKind(kFillMask);
    if (renderer && renderer->target) f->Prepare();
    return f;
}

// The pen starts at the shape's origin, mapped through the matrix, so an edge that comes before
// any move still has a start point. New fills go to the builder's own list for as long as fillList
// points at it.
ShapeBuilder::ShapeBuilder(Timeline* definingTimeline, const uint8_t* data, int32_t position, int32_t end,
                           const TransformMatrix& instanceMatrix)
    : timeline(definingTimeline), fillList(&fillListHead), matrix(instanceMatrix), end_(std::max(end, 0)) {
    version = timeline ? timeline->GetVersion() : 8;
    reader.Init(data, position, version, 0x7FFFFFFF, end_);
    displayRoot = timeline ? timeline->displayRoot : nullptr;
    colorTransform.SetIdentity();
    fillStyles = inlineFills_;
    lineStyles = inlineLines_;
    fillStyles[0] = nullptr;
    lineStyles[0] = LineStyle();
    matrix.TransformPoint(Point{0, 0}, &transformedPen);
}

// The tables hold only pointers to fills; the records themselves go with the list. The inline
// tables are part of this object and must not reach FreeMemory.
ShapeBuilder::~ShapeBuilder() {
    if (fillStyles != inlineFills_) FreeMemory(fillStyles);
    if (lineStyles != inlineLines_) FreeMemory(lineStyles);
    FreeFillList(&fillListHead);
}

// Counts in bits: the bytes fetched less the bits still buffered. With position 10 and 3 bits
// left, 77 bits are used, so an end of 10 is not yet reached. The 64-bit arithmetic keeps position
// * 8 from overflowing.
bool ShapeBuilder::Exhausted() const {
    return int64_t(reader.position) * 8 - reader.bitCount >= int64_t(end_) * 8;
}

// Strictly past the end, unlike Exhausted: a record that finishes on the very last bit is still
// whole.
bool ShapeBuilder::Overran() const {
    return int64_t(reader.position) * 8 - reader.bitCount > int64_t(end_) * 8;
}

FillRecord* ShapeBuilder::NewFill() { return NewFillOnList(renderer, fillList); }

// Styles count from 1, hence count + 1 slots. The new table is allocated before the old one is
// freed, so a failure leaves the old one in use. Earlier entries are not carried over, but their
// fills live on in the list. Slots past 0 stay unset until the caller fills them.
bool ShapeBuilder::EnsureFillTable(int32_t count, bool extended) {
    if (extended) {
        auto* table = static_cast<FillRecord**>(AllocateMemory(sizeof(FillRecord*) * size_t(count + 1)));
        if (!table) return false;
        if (fillStyles != inlineFills_) FreeMemory(fillStyles);
        fillStyles = table;
    } else if (fillStyles != inlineFills_) {
        FreeMemory(fillStyles);
        fillStyles = inlineFills_;
    }
    fillStyles[0] = nullptr;
    return true;
}

// As count is the highest index used, a count equal to kInlineLines already needs the heap. Heap
// slots past 0 are raw memory, which is why the readers assign a fresh LineStyle before setting
// fields.
bool ShapeBuilder::EnsureLineTable(int32_t count, bool extended) {
    if (extended || count >= kInlineLines) {
        auto* table = static_cast<LineStyle*>(AllocateMemory(sizeof(LineStyle) * size_t(count + 1)));
        if (!table) return false;
        if (lineStyles != inlineLines_) FreeMemory(lineStyles);
        lineStyles = table;
    } else if (lineStyles != inlineLines_) {
        FreeMemory(lineStyles);
        lineStyles = inlineLines_;
    }
    lineStyles[0] = LineStyle();
    return true;
}

void ShapeBuilder::ReadColor(ColorWords* out, bool withAlpha) {
    reader.ReadRgb(out, withAlpha);
}

// The colour transform must see the plain colour, so it runs before the channels are multiplied by
// alpha.
void ShapeBuilder::FinishLineColor(FillRecord* fill, ColorWords c) {
    colorTransform.ApplyToColorWords(&c, 1);
    fill->transparent = PremultiplyColor(fill, c);
}

// Without a no-scale flag the width follows the matrix as a distance. With one flag, only the
// other axis's share of the transformed vector counts; with both, the matrix is left out.
uint16_t ShapeBuilder::ScaleWidth(int32_t width, uint16_t flags, bool extended, bool morph) {
    const uint16_t noScale = flags & (LineStyle::kNoVerticalScale | LineStyle::kNoHorizontalScale);
    if (!extended || !noScale) return ClampWidth(matrix.TransformDistance(width));
    Point v;
    matrix.TransformVector(Point{width, width}, &v);
    int32_t w;
    if (noScale == LineStyle::kNoVerticalScale) {
        w = std::abs(v.x);
    } else if (noScale == LineStyle::kNoHorizontalScale) {
        w = std::abs(v.y);
    } else {
        const int32_t scale = renderer ? renderer->scale : 1;
        // Only the anti-aliasing scale applies here: a static width of 40 at scale 4 gives 40 * 4
        // / 20 = 8 sub-pixels.
        w = width * scale / (morph ? 16 : 20);
    }
    w = std::max(w, 1);
    // Tested after the minimum of 1, so that a morph line whose matrix flattens either axis can
    // still drop to width 0.
    if (morph) {
        Point probe;
        matrix.TransformVector(Point{100, 100}, &probe);
        if (probe.x == 0 || probe.y == 0) w = 0;
    }
    return ClampWidth(w);
}

uint16_t ShapeBuilder::ReadLineFlags() {
    if (lineStyleMode == 2) return uint16_t(reader.ReadU16());
    // The one-byte form has no end cap of its own: it copies the start cap.
    const uint32_t b = reader.ReadU8();
    // Bits 6 and 7 are repeated in bits 8 and 9: 0x40 becomes 0x140.
    return uint16_t(b | ((b & 0xc0) << 2));
}

// ---- static styles ----

bool ShapeBuilder::ReadStyleArrays() {
    // Style arrays start on a byte boundary, but a style change record arrives here in the middle
    // of a bit stream. Whole bytes still buffered go back to the reader before the leftover bits
    // are dropped; otherwise they would be skipped.
    reader.UnreadWholeBytes();
    reader.ResetBits();
    int32_t count = int32_t(reader.ReadU8());
    bool extended = false;
    // A count byte of 255 is an escape for a 16-bit count, so exactly 255 styles also need the
    // long form.
    if (count == 0xff) count = int32_t(reader.ReadU16()), extended = true;
    if (!EnsureFillTable(count, extended)) return false;
    // Both counts restart at 0 and rise only once a style is complete, so after an early exit they
    // cover only slots that were set.
    fillStyleCount = 0;
    lineStyleCount = 0;
    for (int32_t k = 1; k <= count; ++k) {
        // A count larger than the data: the styles that are there are kept.
        if (Exhausted()) break;
        FillRecord* f = NewFill();
        if (!f) return false;
        fillStyles[k] = f;
        // Keys run on from fills to lines: with a base of 10, three fills get 11 to 13 and the
        // first line gets 14. Only the low 16 bits are kept.
        f->sortKey = uint32_t(fillNumberBase + k) & 0xffff;
        ReadFillStyle(f);
        SetupFill(f, true, nullptr, false);
        fillStyleCount = k;
    }

    count = int32_t(reader.ReadU8());
    extended = false;
    if (count == 0xff) count = int32_t(reader.ReadU16()), extended = true;
    if (!EnsureLineTable(count, extended)) return false;
    for (int32_t k = 1; k <= count; ++k) {
        if (Exhausted()) break;
        FillRecord* f = NewFill();
        if (!f) return false;
        LineStyle& ls = lineStyles[k];
        ls = LineStyle();
        ls.fill = f;
        const int32_t width = int32_t(reader.ReadU16());
        f->sortKey = uint32_t(fillNumberBase + fillStyleCount + k) & 0xffff;
        // This is 3.0 in 8.8 fixed point, and it stands unless a miter join brings its own limit.
        ls.miterLimit = 0x300;
        if (lineStyleMode == 0) {
            ls.width = ScaleWidth(width, 0, false, false);
            ColorWords c;
            ReadColor(&c, colorsHaveAlpha);
            FinishLineColor(f, c);
        } else {
            ls.flags = ReadLineFlags();
            // The data holds a miter limit only for miter joins, so the flags decide whether these
            // two bytes exist. Limits below 1.0 are raised to 0x100.
            if ((ls.flags & LineStyle::kJoinMask) == LineStyle::kMiterJoin)
                ls.miterLimit = uint16_t(std::max<uint32_t>(reader.ReadU16(), 0x100));
            ls.width = ScaleWidth(width, ls.flags, true, false);
            // A full fill style replaces the colour in the data. It is read into the line's own
            // fill record.
            if (ls.flags & LineStyle::kHasFill) {
                ReadFillStyle(f);
            } else {
                ColorWords c;
                ReadColor(&c, colorsHaveAlpha);
                FinishLineColor(f, c);
            }
        }
        SetupFill(f, true, nullptr, false);
        lineStyleCount = k;
    }

    // One byte gives the bit widths of the style indexes in the records that follow: 0x21 means 2
    // bits per fill index and 1 per line index.
    const uint32_t widths = reader.ReadU8();
    fillBits = int32_t(widths >> 4);
    lineBits = int32_t(widths & 0xf);
    reader.ResetBits();
    return true;
}

void ShapeBuilder::ReadGradient(FillRecord* fill, uint8_t type, bool morph) {
    TransformMatrix start, end;
    reader.ReadMatrix(&start);
    if (morph) reader.ReadMatrix(&end);
    const uint32_t header = reader.ReadU8();
    fill->color = kOpaqueRed;
    fill->SetKind(kFillGradient);
    auto* g = static_cast<GradientFillData*>(AllocateMemory(sizeof(GradientFillData)));
    if (g) new (g) GradientFillData();
    fill->payload = g;
    // If the payload cannot be allocated, the gradient is still parsed into scratch so that the
    // reader ends at the next style. The null payload makes SetupFill skip the matrix work.
    GradientFillData scratch;
    GradientFillData& d = g ? *g : scratch;
    d.type = type;
    if (morph) {
        CorePlayer* player = displayRoot ? displayRoot->player : nullptr;
        TransformMatrix::Lerp(&start, &end, morphRatio, &d.gradientMatrix, player);
    } else {
        d.gradientMatrix = start;
    }
    // The low nibble limits a gradient to 15 stops, which fits the 16 slots of the record built
    // below.
    d.stopCount = uint8_t(header & 0x0f);
    d.spreadAndInterpolation = uint8_t(header >> 4);
    bool transparent = false;
    for (int i = 0; i < d.stopCount; ++i) {
        ColorWords c;
        if (morph) {
            const uint32_t r0 = reader.ReadU8();
            ColorWords c0;
            ReadColor(&c0, true);
            const uint32_t r1 = reader.ReadU8();
            ColorWords c1;
            ReadColor(&c1, true);
            d.ratios[i] = uint8_t(LerpField32(int32_t(r0), int32_t(r1), morphRatio));
            c = UnpackRgba(LerpRgba(PackRgba(c0), PackRgba(c1), morphRatio));
            // Either end of the morph being see-through is enough, whatever the mixed colour turns
            // out to be.
            transparent = transparent || c0.alpha < 255 || c1.alpha < 255;
        } else {
            d.ratios[i] = uint8_t(reader.ReadU8());
            ReadColor(&c, colorsHaveAlpha);
            transparent = transparent || c.alpha < 255;
        }
        d.colors[i] = PackRgba(c);
    }
    if (colorTransform.flags) {
        // The layout is the stop count, 16 ratio bytes, then four bytes per stop starting at 17 +
        // 4 * i. Only the colours are copied back.
        uint8_t record[1 + 16 + 64] = {};
        record[0] = d.stopCount;
        std::memcpy(record + 1, d.ratios, 16);
        for (int i = 0; i < d.stopCount; ++i) {
            const ColorWords c = UnpackRgba(d.colors[i]);
            uint8_t* p = record + 17 + 4 * i;
            p[0] = uint8_t(c.red), p[1] = uint8_t(c.green), p[2] = uint8_t(c.blue), p[3] = uint8_t(c.alpha);
        }
        colorTransform.ApplyToGradient(record);
        for (int i = 0; i < d.stopCount; ++i) {
            const uint8_t* p = record + 17 + 4 * i;
            d.colors[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
        // A multiplier of 256 leaves alpha whole, so anything lower, or a negative adder, can make
        // opaque stops see-through.
        if (colorTransform.alphaMultiplier < 256 || colorTransform.alphaAdder < 0) transparent = true;
    }
    // Tests the type from the data, since only 0x13 stores a focal point. FinishGradientType has
    // to wait until after this, as it can turn 0x12 into 0x13 when no such field follows.
    if (type == 0x13) {
        if (morph) {
            const int32_t f0 = reader.ReadS16(), f1 = reader.ReadS16();
            d.focalPoint = int16_t(LerpField32(f0, f1, morphRatio));
        } else {
            d.focalPoint = int16_t(reader.ReadS16());
        }
    }
    FinishGradientType(&d);
    // The first stop's colour is what the fill shows while no ramp can be had; a gradient
    // without stops draws nothing.
    if (d.stopCount > 0) transparent = PremultiplyColor(fill, UnpackRgba(d.colors[0])) || transparent;
    else fill->color = 0, transparent = true;
    fill->transparent = transparent;
}

void ShapeBuilder::ReadBitmap(FillRecord* fill, uint8_t type, bool morph) {
    // The id and matrices are read before the character is looked up, so the reader passes the
    // whole style even when the bitmap is missing.
    const uint16_t id = uint16_t(reader.ReadU16());
    TransformMatrix start, end;
    reader.ReadMatrix(&start);
    if (morph) reader.ReadMatrix(&end);
    fill->color = kOpaqueRed;
    CharacterRecord* bitmap = timeline ? timeline->FindCharacter(id) : nullptr;
    // A missing character, or one that is no bitmap, leaves an opaque red solid fill.
    if (!bitmap || bitmap->kind != kCharBitmap) return;
    fill->SetKind(kFillBitmap);
    auto* b = static_cast<BitmapFillData*>(AllocateMemory(sizeof(BitmapFillData)));
    if (b) {
        new (b) BitmapFillData();
        b->type = type;
        b->bitmap = bitmap;
        if (morph) {
            CorePlayer* player = displayRoot ? displayRoot->player : nullptr;
            // Below player version 8 the ratio is forced to 0, so the bitmap keeps its start
            // matrix throughout the morph.
            const bool follows = player && player->CurrentVersion() >= 8;
            TransformMatrix::Lerp(&start, &end, follows ? morphRatio : 0, &b->bitmapMatrix, player);
        } else {
            b->bitmapMatrix = start;
        }
        b->colorTransform = colorTransform;
        // Decoding waits until a fill needs the bitmap; if the bits are already present, it is
        // skipped.
        if (bitmap->type.bitmap.format != BitmapFormat::External && !bitmap->type.bitmap.bits)
            DecodeBitmapCharacter(timeline, bitmap);
        // Points into the character record, which must therefore outlive this fill.
        b->pixels = &bitmap->type.bitmap;
    }
    fill->payload = b;
    // What the fill shows while its pixels cannot be had: nothing.
    fill->color = 0;
    // Provisional: for a fill with a payload, SetupFill replaces this with the bitmap's real alpha
    // state.
    fill->transparent = 1;
}

void ShapeBuilder::ReadFillStyle(FillRecord* fill) {
    // The gradient bit is tested first, and any type with neither bit set, not just 0, is read as
    // a solid colour.
    const uint32_t type = reader.ReadU8();
    if (type & 0x10) {
        ReadGradient(fill, uint8_t(type), false);
    } else if (type & 0x40) {
        ReadBitmap(fill, uint8_t(type), false);
    } else {
        ColorWords c;
        ReadColor(&c, colorsHaveAlpha);
        colorTransform.ApplyToColorWords(&c, 1);
        fill->SetKind(kFillSolid);
        fill->transparent = PremultiplyColor(fill, c);
    }
}

// ---- morph styles ----

bool ShapeBuilder::ReadMorphStyleArrays() {
    // Unlike ReadStyleArrays, this neither realigns the reader nor reads the index widths after
    // the lines.
    int32_t count = int32_t(reader.ReadU8());
    bool extended = false;
    if (count == 0xff) count = int32_t(reader.ReadU16()), extended = true;
    if (!EnsureFillTable(count, extended)) return false;
    fillStyleCount = 0;
    lineStyleCount = 0;
    for (int32_t k = 1; k <= count; ++k) {
        if (Exhausted()) break;
        FillRecord* f = NewFill();
        if (!f) return false;
        fillStyles[k] = f;
        f->sortKey = uint32_t(fillNumberBase + k) & 0xffff;
        ReadMorphFillStyle(f);
        SetupFill(f, true, nullptr, false);
        fillStyleCount = k;
    }

    count = int32_t(reader.ReadU8());
    extended = false;
    if (count == 0xff) count = int32_t(reader.ReadU16()), extended = true;
    if (!EnsureLineTable(count, extended)) return false;
    for (int32_t k = 1; k <= count; ++k) {
        if (Exhausted()) break;
        FillRecord* f = NewFill();
        if (!f) return false;
        LineStyle& ls = lineStyles[k];
        ls = LineStyle();
        ls.fill = f;
        // Start and end widths sit side by side, and both precede the flags. The mix is made
        // before scaling, so the minimum width applies to the result.
        const int32_t w0 = int32_t(reader.ReadU16()), w1 = int32_t(reader.ReadU16());
        const int32_t width = LerpField32(w0, w1, morphRatio);
        f->sortKey = uint32_t(fillNumberBase + fillStyleCount + k) & 0xffff;
        ls.miterLimit = 0x300;
        bool readColors = true;
        if (lineStyleMode == 0) {
            ls.width = ScaleWidth(width, 0, false, true);
        } else {
            ls.flags = ReadLineFlags();
            if ((ls.flags & LineStyle::kJoinMask) == LineStyle::kMiterJoin)
                ls.miterLimit = uint16_t(std::max<uint32_t>(reader.ReadU16(), 0x100));
            ls.width = ScaleWidth(width, ls.flags, true, true);
            if (ls.flags & LineStyle::kHasFill) {
                ReadMorphFillStyle(f);
                readColors = false;
            }
        }
        if (readColors) {
            ColorWords c0, c1;
            ReadColor(&c0, true);
            ReadColor(&c1, true);
            ColorWords c;
            // The address of blue stands for the whole colour, so this depends on how the channels
            // are laid out in ColorWords.
            LerpColorWords(&c0.blue, &c1.blue, morphRatio, &c.blue);
            FinishLineColor(f, c);
        }
        SetupFill(f, true, nullptr, false);
        lineStyleCount = k;
    }
    return true;
}

void ShapeBuilder::ReadMorphFillStyle(FillRecord* fill) {
    const uint32_t type = reader.ReadU8();
    if (type & 0x10) {
        ReadGradient(fill, uint8_t(type), true);
    } else if (type & 0x40) {
        ReadBitmap(fill, uint8_t(type), true);
    } else {
        ColorWords c0, c1, c;
        // Morph colours always carry alpha, so colorsHaveAlpha is not consulted.
        ReadColor(&c0, true);
        ReadColor(&c1, true);
        LerpColorWords(&c0.blue, &c1.blue, morphRatio, &c.blue);
        colorTransform.ApplyToColorWords(&c, 1);
        fill->SetKind(kFillSolid);
        fill->transparent = PremultiplyColor(fill, c);
    }
}

// ---- fill set-up ----

void ShapeBuilder::SetupFill(FillRecord* fill, bool prepare, const TransformMatrix* extra, bool extraAfter) {
    // Works out the matrix that leads from device positions back to gradient or bitmap space. The
    // matrix read from the data is only copied, never changed, so a later call with another extra
    // matrix starts from the same point. Without a renderer nothing happens, not even Prepare.
    if (!renderer) return;
    CorePlayer* player = displayRoot ? displayRoot->player : nullptr;
    if (fill->kind == kFillGradient && fill->payload) {
        auto* g = static_cast<GradientFillData*>(fill->payload);
        TransformMatrix m = g->gradientMatrix, v = matrix, product;
        // An extra matrix that does not come after acts between the fill's own matrix and the
        // object's. The copies keep Concat's inputs apart from its output.
        if (extra && !extraAfter) {
            TransformMatrix e = *extra, first = m;
            TransformMatrix::Concat(&first, &e, &m);
        }
        // The device scale enters exactly once: here in the object matrix for version 6 and below
        // or without a timeline, otherwise in the finished product further down.
        if (!timeline || version <= 6) {
            const TransformMatrix in = v;
            renderer->ToDeviceMatrix(in, &v);
        }
        // Reflected and repeated gradients scale their own translation by 255, not 256.
        const int32_t k = ((g->spreadAndInterpolation >> 2) & 3) ? 255 : 256;
        // Translations gain eight fractional bits before the inversion, so 3 becomes 768, while
        // the linear parts stay as they are.
        v.tx *= 256, v.ty *= 256;
        m.tx *= k, m.ty *= k;
        TransformMatrix::Concat(&m, &v, &product);
        if (extra && extraAfter) {
            TransformMatrix e = *extra, first = product;
            e.tx *= k, e.ty *= k;
            TransformMatrix::Concat(&first, &e, &product);
        }
        if (timeline && version >= 7) {
            const TransformMatrix in = product;
            renderer->ToDeviceMatrix(in, &product);
        }
        TransformMatrix::Invert(product, &g->inverseDeviceMatrix, player);
        // The stored inverse is in fixed mode even when the matrices that led to it were float.
        if (g->inverseDeviceMatrix.IsFloat()) g->inverseDeviceMatrix.ToFixedMode();
        g->inverseDeviceMatrix.mode = 2;
    } else if (fill->kind == kFillBitmap && fill->payload) {
        auto* b = static_cast<BitmapFillData*>(fill->payload);
        TransformMatrix f = b->bitmapMatrix;
        if (extra && !extraAfter) {
            TransformMatrix e = *extra, first = f;
            TransformMatrix::Concat(&first, &e, &f);
        }
        TransformMatrix object = matrix;
        if (extra && extraAfter) {
            TransformMatrix e = *extra, first = matrix;
            TransformMatrix::Concat(&e, &first, &object);
        }
        InvertFillMatrix(object, f, renderer->scale, &b->inverseDeviceMatrix, player);
        const auto* character = static_cast<const CharacterRecord*>(b->bitmap);
        fill->transparent = (character && character->type.bitmap.hasAlpha) ||
                            (colorTransform.flags && (colorTransform.alphaMultiplier < 256 || colorTransform.alphaAdder < 0));
    }
    // Prepare comes last, once the inverse matrix and transparency are settled.
    if (prepare) fill->Prepare();
}

// ---- records ----

void ShapeBuilder::MapPen(Point p, Point* out) const {
    // With a grid set, the grid does the whole mapping and the matrix is not applied here.
    if (grid) {
        grid->MapPoint(p, out);
    } else {
        matrix.TransformPoint(p, out);
    }
}

// Returns 0 for an edge, the nonzero flags for a style change, or kEndRecord. Once the end is
// reached, ended_ makes every later call return it too. The edge is meaningful only when the
// result is 0.
int32_t ShapeBuilder::ReadShapeRecords(CurveSegment* edge) {
    if (ended_ || Exhausted()) return ended_ = true, kEndRecord;
    if (!reader.ReadBit()) {
        const int32_t flags = int32_t(reader.ReadUBits(5));
        if (flags == 0) return ended_ = true, kEndRecord;
        if (flags & 0x01) {
            const int n = int(reader.ReadUBits(5));
            // A move sets the pen to an absolute position in the shape, whereas edges add to it.
            pen.x = reader.ReadSBits(n);
            pen.y = reader.ReadSBits(n);
            MapPen(pen, &transformedPen);
        }
        // Indexes are read with the current widths, although new style arrays in the same record
        // follow them and are what they refer to.
        if (flags & 0x02) fillStyle0 = int32_t(reader.ReadUBits(fillBits));
        if (flags & 0x04) fillStyle1 = int32_t(reader.ReadUBits(fillBits));
        if (flags & 0x08) lineStyle = int32_t(reader.ReadUBits(lineBits));
        if (flags & 0x10) {
            // The base moves past the old styles before ReadStyleArrays resets the counts, so
            // later styles get higher sort keys.
            fillNumberBase += fillStyleCount + lineStyleCount;
            ReadStyleArrays();
        }
        // Checked after any new arrays, so an index of 2 is measured against the new table. This
        // also catches an index kept from an earlier record that a shorter table no longer covers.
        if (fillStyle0 < 0 || fillStyle0 > fillStyleCount) fillStyle0 = 0;
        if (fillStyle1 < 0 || fillStyle1 > fillStyleCount) fillStyle1 = 0;
        if (lineStyle < 0 || lineStyle > lineStyleCount) lineStyle = 0;
        // A record cut off by the end of the data is the end of the shape.
        if (Overran()) return ended_ = true, kEndRecord;
        return flags;
    }
    // The start is the previous end as already mapped, so neighbouring edges meet exactly, with no
    // rounding gap.
    edge->x0 = transformedPen.x;
    edge->y0 = transformedPen.y;
    const bool straight = reader.ReadBit();
    edge->isLine = straight ? 1 : 0;
    // The stored width is two less than the real one: 0 means 2 bits and 15 means 17.
    const int n = int(reader.ReadUBits(4)) + 2;
    Point end;
    if (straight) {
        // The first bit marks a line with both deltas; without it, a second bit chooses vertical
        // or horizontal and only one delta is stored.
        if (reader.ReadBit()) {
            pen.x += reader.ReadSBits(n);
            pen.y += reader.ReadSBits(n);
        } else if (reader.ReadBit()) {
            pen.y += reader.ReadSBits(n);
        } else {
            pen.x += reader.ReadSBits(n);
        }
        MapPen(pen, &end);
        // A line gets its midpoint as control point, so the segment also holds as a curve.
        edge->cx = (edge->x0 + end.x) >> 1;
        edge->cy = (edge->y0 + end.y) >> 1;
    } else {
        // The end is relative to the control point, so the pen stops there first: from (100, 100),
        // deltas (50, 0) and (0, 50) end at (150, 150).
        pen.x += reader.ReadSBits(n);
        pen.y += reader.ReadSBits(n);
        Point control;
        MapPen(pen, &control);
        edge->cx = control.x;
        edge->cy = control.y;
        pen.x += reader.ReadSBits(n);
        pen.y += reader.ReadSBits(n);
        MapPen(pen, &end);
    }
    edge->x1 = end.x;
    edge->y1 = end.y;
    transformedPen = end;
    // An edge cut off by the end of the data is dropped, although its fields have been written.
    if (Overran()) return ended_ = true, kEndRecord;
    return 0;
}

}  // namespace tvx
