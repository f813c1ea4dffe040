// Everything done with a finished distance field: sampling, the layout of a glyph image for a size,
// scale, rotation and grid fit, rendering coverage, and the grid-fitted image origin.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>


#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "render/GlyphRunFill.h"
#include "text/DistanceField.h"

namespace tvx {

namespace {

uint32_t Word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

float FloatAt(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

int16_t Int16At(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The biquadratic in two steps: the three columns folded at v, then the row at u. The image
// renderer's row kernels repeat exactly these operations, so both give the same bits.
inline void ColumnsAt(const float s[9], float v, float c[3]) {
    const float l0 = 2 * (v - 1) * (v - 0.5f), l1 = -4 * v * (v - 1), l2 = 2 * v * (v - 0.5f);
    for (int i = 0; i < 3; ++i) c[i] = l0 * s[i] + l1 * s[3 + i] + l2 * s[6 + i];
}

inline float RowValue(const float c[3], float u) {
    const float l0 = 2 * (u - 1) * (u - 0.5f), l1 = -4 * u * (u - 1), l2 = 2 * u * (u - 0.5f);
    return l0 * c[0] + l1 * c[1] + l2 * c[2];
}

inline uint8_t Coverage(const CoverageState& state, float d) {
    if (!(d > state.outside)) return 0;  // NaN counts as outside
    if (d >= state.inside) return 255;
    // By the reciprocal of the band, as the vector kernel computes it.
    float t = (d - state.outside) * (1.0f / (state.inside - state.outside));
    if (state.rampExponent != 1.0f) t = std::pow(t, state.rampExponent);
    if (!(t > 0)) return 0;
    if (t >= 1) return 255;
    return uint8_t(std::nearbyint(255.0f * t));
}

constexpr float kSampleUnit = 1.0f / 32768.0f;
constexpr float kDirectionUnit = 1.0f / 16384.0f;

// Bytes of leaf data by type.
uint32_t LeafBytes(uint32_t type) { return type == 1 ? 18 : type == 2 ? 36 : (type == 3 || type == 4) ? 48 : 0; }

void ReadGrid(const uint8_t* data, float out[9]) {
#if defined(__SSE2__)
    // Eight samples at once (conversion and the power-of-two scale are exact), the ninth alone.
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128 unit = _mm_set1_ps(kSampleUnit);
    _mm_storeu_ps(out, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16)), unit));
    _mm_storeu_ps(out + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16)), unit));
    out[8] = float(Int16At(data + 16)) * kSampleUnit;
#else
    for (int i = 0; i < 9; ++i) out[i] = float(Int16At(data + 2 * i)) * kSampleUnit;
#endif
}

// The corner of a corner leaf: its point in field units and the unit directions of its two edges.
struct CornerData {
    float x, y, d1x, d1y, d2x, d2y;
    bool negative;
};

CornerData Corner(const uint8_t* data, uint32_t type) {
    return CornerData{float(Int16At(data + 36)) * kSampleUnit, float(Int16At(data + 38)) * kSampleUnit,
                      float(Int16At(data + 40)) * kDirectionUnit, float(Int16At(data + 42)) * kDirectionUnit,
                      float(Int16At(data + 44)) * kDirectionUnit, float(Int16At(data + 46)) * kDirectionUnit,
                      type == 4};
}

// A corner leaf at local (u, v), its two grids' columns folded at v: the corner distance where the
// point lies behind both edges, the grid of the edge it lies along, else the nearer of the two.
inline float CornerValue(const CornerData& k, const float ca[3], const float cb[3], float u, float v, float side,
                         float cellX, float cellY) {
    const float px = u - (k.x - cellX) / side, py = v - (k.y - cellY) / side;
    const float dot1 = k.d1x * px + k.d1y * py, dot2 = k.d2x * px + k.d2y * py;
    if (dot1 <= 0 && dot2 <= 0) {
        const float corner = std::sqrt(px * px + py * py) * side;
        return k.negative ? -corner : corner;
    }
    if (dot1 <= 0) return RowValue(cb, u);
    if (dot2 <= 0) return RowValue(ca, u);
    const float da = RowValue(ca, u), db = RowValue(cb, u);
    return da * da < db * db ? da : db;
}

// Distance of a leaf at local (u, v) of a cell of the given side.
float EvaluateLeaf(uint32_t type, const uint8_t* data, float u, float v, float side, float cellX, float cellY) {
    float a[9], b[9];
    switch (type) {
        case 1:
            ReadGrid(data, a);
            return DistanceFieldRenderer::BiquadraticCell(a, u, v);
        case 2: {
            ReadGrid(data, a);
            ReadGrid(data + 18, b);
            const float da = DistanceFieldRenderer::BiquadraticCell(a, u, v);
            const float db = DistanceFieldRenderer::BiquadraticCell(b, u, v);
            return std::fabs(da) < std::fabs(db) ? da : db;
        }
        case 3:
        case 4: {
            ReadGrid(data, a);
            ReadGrid(data + 18, b);
            float ca[3], cb[3];
            ColumnsAt(a, v, ca);
            ColumnsAt(b, v, cb);
            return CornerValue(Corner(data, type), ca, cb, u, v, side, cellX, cellY);
        }
        default:
            return -1.0f;
    }
}

// The leaf that holds a point, remembered between samples of one image: neighbouring pixels mostly
// fall in the same cell.
struct LeafCursor {
    const uint8_t* field = nullptr;
    uint32_t size = 0;
    uint32_t type = 0;
    const uint8_t* data = nullptr;
    float cellX = 0, cellY = 0, side = 0;

    bool Holds(float x, float y) const {
        return data && x >= cellX && y >= cellY && x < cellX + side && y < cellY + side;
    }

    // Finds the leaf of (x, y); false when the block leads nowhere sound.
    bool Find(float x, float y) {
        data = nullptr;
        float cx = 0, cy = 0, s = 1;
        uint32_t at = DistanceFieldRenderer::kRootOffset;
        for (int depth = 0; depth < 24; ++depth) {
            if (at > size - 4) return false;
            const uint32_t word = Word(field + at);
            const uint32_t t = word >> 24, offset = word & 0xffffff;
            if (t != 0) {
                const uint32_t bytes = LeafBytes(t);
                if (bytes == 0 || offset > size || size - offset < bytes) {
                    // An unknown leaf reads as outside.
                    type = 0xff;
                    data = field;
                } else {
                    type = t;
                    data = field + offset;
                }
                cellX = cx, cellY = cy, side = s;
                return true;
            }
            if (offset > size - 16 || offset < DistanceFieldRenderer::kRootOffset) return false;
            s *= 0.5f;
            const float mx = cx + s, my = cy + s;
            int child = 0;
            if (x >= mx) child |= 1, cx = mx;
            if (y >= my) child |= 2, cy = my;
            at = offset + 4 * uint32_t(child);
        }
        return false;
    }

    float Sample(float x, float y) {
        if (!Holds(x, y) && !Find(x, y)) return -1.0f;
        if (type == 0xff) return -1.0f;
        return EvaluateLeaf(type, data, (x - cellX) / side, (y - cellY) / side, side, cellX, cellY);
    }
};

struct FieldHeader {
    float scale, emScale, xOffset, yOffset;
    float bounds[4];  // xmin, ymin, xmax, ymax in field units
    float zones[4];   // x position, y position, x extent, y extent in outline units
    uint32_t mask;
};

void ReadHeader(const uint8_t* field, FieldHeader* h) {
    h->scale = FloatAt(field + 20);
    h->emScale = FloatAt(field + 24);
    h->xOffset = FloatAt(field + 28);
    h->yOffset = FloatAt(field + 32);
    for (int i = 0; i < 4; ++i) h->bounds[i] = FloatAt(field + 36 + 4 * i);
    for (int i = 0; i < 4; ++i) h->zones[i] = FloatAt(field + 52 + 4 * i);
    h->mask = Word(field + 68);
}

void ZonesOfOutline(const GlyphOutline& outline, float zones[4], uint32_t* mask) {
    *mask = outline.zoneMask & 3;
    zones[0] = zones[1] = zones[2] = zones[3] = 0;
    if (*mask & 1) {
        zones[0] = DistanceFieldRenderer::DecodeZoneValue(outline.zones[0] & 0xffff);
        zones[2] = DistanceFieldRenderer::DecodeZoneValue(outline.zones[1] & 0xffff);
    }
    if (*mask & 2) {
        zones[1] = DistanceFieldRenderer::DecodeZoneValue(outline.zones[0] >> 16);
        zones[3] = DistanceFieldRenderer::DecodeZoneValue(outline.zones[1] >> 16);
    }
}

bool Finite(float v) { return std::isfinite(v); }

// The layout shared by fields and outlines; false (an empty image) when the numbers are unusable.
bool LayoutCore(float scale, float emScale, float xOffset, float yOffset, const float zones[4], uint32_t mask,
                const GlyphRenderParams& p, GlyphLayout* out) {
    *out = GlyphLayout();
    if (!(emScale > 0) || !Finite(scale) || !Finite(p.size) || !Finite(p.scaleX) || !Finite(p.scaleY) ||
        !Finite(p.rotation) || !Finite(p.x) || !Finite(p.y))
        return false;
    const float ppem = p.size * float(p.dpi) * (1.0f / 72.0f);
    const float base = ppem / emScale;
    float hs = base * p.scaleX, vs = base * p.scaleY;
    const bool rotated = p.rotation != 0.0f;
    const bool fitting = !rotated && p.gridFit != 0;
    const bool thirdsX = fitting && p.gridFit == 2 && (p.lcd == 1 || p.lcd == 2);
    const bool thirdsY = fitting && p.gridFit == 2 && (p.lcd == 3 || p.lcd == 4);
    GlyphPlacement& pl = out->placement;
    pl.flags = (fitting ? GlyphPlacement::kFitting : 0) | (thirdsX || thirdsY ? GlyphPlacement::kThirds : 0) |
               (p.lcd ? GlyphPlacement::kLcd : 0);
    if (fitting) {
        // Zone extents become whole pixels (or thirds) by scaling their axis.
        auto fit = [&](float extent, bool thirds, float bias, float* axisScale) {
            const float s = extent * scale * *axisScale;
            if (!(s > 0) || !Finite(s) || s > 1e6f) return;
            const int32_t n = thirds ? TruncateDoubleToInt(3.0 * s + 0.5) : TruncateDoubleToInt(double(s) + bias);
            if (n == 0) return;
            const float fitted = thirds ? float(n) / 3.0f : float(n);
            *axisScale *= fitted / s;
        };
        if (mask & 1) {
            pl.flags |= GlyphPlacement::kZoneX;
            fit(zones[2], thirdsX, 0.5f, &hs);
        }
        if (mask & 2) {
            pl.flags |= GlyphPlacement::kZoneY;
            fit(zones[3], thirdsY, 0.8f, &vs);
        }
    }
    // Linear part: pixels per field unit, y up.
    float ma = hs, mb = 0, mc = 0, md = vs;  // x' = ma x + mc y, y' = mb x + md y
    if (rotated) {
        const float c = std::cos(p.rotation), s = std::sin(p.rotation);
        ma = hs * c, mb = hs * s, mc = -vs * s, md = vs * c;
    }
    float tx = -(ma * xOffset + mc * yOffset), ty = -(mb * xOffset + md * yOffset);
    pl.scaleX = hs, pl.scaleY = vs;
    pl.translateX = tx, pl.translateY = ty;
    // Zone positions from the glyph origin (fitting happens only without rotation).
    pl.zoneX = zones[0] * scale * hs;
    pl.zoneY = zones[1] * scale * vs;
    pl.lowX = std::min({0.0f, ma, mc, ma + mc});
    pl.lowY = std::min({0.0f, mb, md, mb + md});
    const float highX = std::max({0.0f, ma, mc, ma + mc}), highY = std::max({0.0f, mb, md, mb + md});
    const float spanX = highX - pl.lowX + (thirdsX ? 5.0f / 3.0f : 1.0f);
    const float spanY = highY - pl.lowY + (thirdsY ? 5.0f / 3.0f : 1.0f);
    if (!Finite(spanX) || !Finite(spanY) || spanX > 65535.0f || spanY > 65535.0f) return false;
    out->width = RoundFloatToInt(spanX);
    out->height = RoundFloatToInt(spanY);
    int32_t phase = 0;
    DistanceFieldRenderer::GridFitOrigin(DistanceFieldRenderer::kMagic, p, pl, &pl.originX, &pl.originY, &phase);
    // The field origin of this position, shifts included, relative to the image's low corner.
    float shiftX = 0, shiftY = 0;
    if (pl.flags & GlyphPlacement::kFitting) {
        if (pl.flags & GlyphPlacement::kZoneX) shiftX = DistanceFieldRenderer::ZoneShift(p.x + pl.zoneX, thirdsX, &phase);
        if (pl.flags & GlyphPlacement::kZoneY) shiftY = DistanceFieldRenderer::ZoneShift(p.y + pl.zoneY, thirdsY, &phase);
    }
    // Device position of field point f: (p.x + tx + shiftX, p.y + ty + shiftY) + M f.
    const double det = double(ma) * md - double(mb) * mc;
    double ia = 1, ib = 0, ic = 0, id = 1;
    if (det != 0 && std::isfinite(det)) ia = md / det, ib = -mb / det, ic = -mc / det, id = ma / det;
    const double ox = double(pl.originX) + 0.5 - (double(p.x) + tx + shiftX);
    const double oy = double(pl.originY) + 0.5 - (double(p.y) + ty + shiftY);
    out->fieldX0 = float(ia * ox + ic * oy);
    out->fieldY0 = float(ib * ox + id * oy);
    out->stepXx = float(ia), out->stepXy = float(ib);
    out->stepYx = float(ic), out->stepYy = float(id);
    const float sum = hs + vs;
    const float toField = sum != 0 ? 2.0f / sum : 0.0f;
    out->coverage.inside = p.insideCutoff * toField;
    out->coverage.outside = p.outsideCutoff * toField;
    out->coverage.rampExponent = p.rampExponent;
    out->coverage.lcd = p.lcd;
    if (!Finite(out->fieldX0) || !Finite(out->fieldY0) || !Finite(out->coverage.inside) || !Finite(out->coverage.outside)) {
        out->width = out->height = 0;
        return false;
    }
    return out->width > 0 && out->height > 0;
}

}  // namespace

void GlyphPlacement::ToWords(uint32_t words[kWords]) const {
    const float f[8] = {scaleX, scaleY, zoneX, zoneY, lowX, lowY, translateX, translateY};
    words[0] = flags;
    std::memcpy(words + 1, f, sizeof(f));
    words[9] = uint32_t(originX);
    words[10] = uint32_t(originY);
}

void GlyphPlacement::FromWords(const uint32_t words[kWords]) {
    float f[8];
    flags = words[0];
    std::memcpy(f, words + 1, sizeof(f));
    scaleX = f[0], scaleY = f[1], zoneX = f[2], zoneY = f[3], lowX = f[4], lowY = f[5], translateX = f[6], translateY = f[7];
    originX = int32_t(words[9]);
    originY = int32_t(words[10]);
}

GlyphOutline* GlyphOutline::Create(int32_t capacity) {
    if (capacity < 0 || capacity > (1 << 24)) return nullptr;
    void* block = AllocateMemory(sizeof(GlyphOutline));
    if (!block) return nullptr;
    auto* o = new (block) GlyphOutline();
    o->segments = static_cast<OutlineSegment*>(AllocateMemory(sizeof(OutlineSegment) * size_t(capacity ? capacity : 1)));
    if (!o->segments) {
        FreeMemory(o);
        return nullptr;
    }
    return o;
}

void GlyphOutline::Destroy(GlyphOutline* outline) {
    if (!outline) return;
    FreeMemory(outline->segments);
    FreeMemory(outline);
}

uint32_t DistanceFieldRenderer::FieldSize(uint32_t, const uint8_t* field) { return field ? Word(field + 4) : 0; }

void DistanceFieldRenderer::FreeIfNotNull(uint32_t, void* block) {
    if (block) FreeMemory(block);
}

bool DistanceFieldRenderer::IsField(const uint8_t* field, size_t bytes) {
    return field && bytes >= kRootOffset + 4 && Word(field) == kMagic && Word(field + 4) <= bytes &&
           Word(field + 4) >= kRootOffset + 4 && Word(field + 8) == kRootOffset;
}

float DistanceFieldRenderer::DecodeZoneValue(uint32_t bits) {
    const float mantissa = float(bits & 0x3ff) * (1.0f / 1024.0f);
    const int32_t exponent = int32_t((bits >> 10) & 0x1f) - 16;
    const float value = std::ldexp(mantissa, exponent);
    return (bits & 0x8000) ? -value : value;
}

void DistanceFieldRenderer::NormalizeOutline(float xmin, float ymin, float xmax, float ymax, float* scale,
                                             float* xOffset, float* yOffset) {
    const float w = xmax - xmin, h = ymax - ymin;
    float side = std::max(w, h);
    if (side == 0) side = 1;
    side *= 1.4f;
    *scale = 1.0f / side;
    *xOffset = *scale * ((side - w) * 0.5f - xmin);
    *yOffset = *scale * ((side - h) * 0.5f - ymin);
}

float DistanceFieldRenderer::BiquadraticCell(const float s[9], float u, float v) {
    // Columns first: a row of pixels shares v, so the image renderer folds the columns once per row.
    float c[3];
    ColumnsAt(s, v, c);
    return RowValue(c, u);
}

float DistanceFieldRenderer::SampleField(const uint8_t* field, float x, float y) {
    if (!field || !std::isfinite(x) || !std::isfinite(y)) return -1.0f;
    LeafCursor cursor;
    cursor.field = field;
    cursor.size = Word(field + 4);
    if (cursor.size < kRootOffset + 4) return -1.0f;
    return cursor.Sample(x, y);
}

uint8_t DistanceFieldRenderer::CoverageOf(const CoverageState& state, float d) { return Coverage(state, d); }

float DistanceFieldRenderer::ZoneShift(float p, bool thirds, int32_t* phase) {
    const float f = p - std::floor(p);
    float shift = 0.495f - f;
    if (shift <= -0.5f) shift += 1.0f;
    else if (shift > 0.5f) shift -= 1.0f;
    int32_t ph = 1;
    if (thirds) {
        if (shift < -1.0f / 6.0f) shift += 1.0f / 3.0f, ph = 2;
        else if (shift >= 1.0f / 6.0f) shift -= 1.0f / 3.0f, ph = 0;
    }
    if (phase) *phase = ph;
    return shift;
}

void DistanceFieldRenderer::GridFitOrigin(uint32_t, const GlyphRenderParams& params, const GlyphPlacement& pl,
                                          int32_t* originX, int32_t* originY, int32_t* phase) {
    float tx = params.x + pl.translateX, ty = params.y + pl.translateY;
    const bool thirds = (pl.flags & GlyphPlacement::kThirds) != 0;
    const bool thirdsX = thirds && (params.lcd == 1 || params.lcd == 2);
    const bool thirdsY = thirds && (params.lcd == 3 || params.lcd == 4);
    int32_t ph = 1;
    if (pl.flags & GlyphPlacement::kFitting) {
        if (pl.flags & GlyphPlacement::kZoneX) tx += ZoneShift(params.x + pl.zoneX, thirdsX, &ph);
        if (pl.flags & GlyphPlacement::kZoneY) ty += ZoneShift(params.y + pl.zoneY, thirdsY, thirdsY ? &ph : nullptr);
    }
    const double fx = std::floor(double(pl.lowX) + tx + (thirdsX ? 1.0 / 6.0 : 0.5));
    const double fy = std::floor(double(pl.lowY) + ty + (thirdsY ? 1.0 / 6.0 : 0.5));
    *originX = TruncateDoubleToInt(fx);
    *originY = TruncateDoubleToInt(fy);
    if (phase) *phase = ph;
}

bool DistanceFieldRenderer::Layout(uint32_t, const uint8_t* field, const GlyphRenderParams& params, GlyphLayout* out) {
    if (!field) {
        *out = GlyphLayout();
        return false;
    }
    FieldHeader h;
    ReadHeader(field, &h);
    return LayoutCore(h.scale, h.emScale, h.xOffset, h.yOffset, h.zones, h.mask, params, out);
}

bool DistanceFieldRenderer::LayoutOutline(uint32_t, const GlyphOutline& outline, const GlyphRenderParams& params,
                                          GlyphLayout* out) {
    float scale, xOffset, yOffset, zones[4];
    uint32_t mask;
    NormalizeOutline(outline.xmin, outline.ymin, outline.xmax, outline.ymax, &scale, &xOffset, &yOffset);
    ZonesOfOutline(outline, zones, &mask);
    return LayoutCore(scale, scale * outline.emSize, xOffset, yOffset, zones, mask, params, out);
}

namespace {

// Field-space point of the centre of image pixel (i, j). Both renderers take every sample point from
// here, so that the leaf walk meets the very points the plain walk does.
inline float PixelX(const GlyphLayout& l, int32_t i, int32_t j) { return l.fieldX0 + float(i) * l.stepXx + float(j) * l.stepYx; }
inline float PixelY(const GlyphLayout& l, int32_t i, int32_t j) { return l.fieldY0 + float(i) * l.stepXy + float(j) * l.stepYy; }

struct InkBounds {
    float x0, y0, x1, y1;
    bool Holds(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// The outline's box grown by the outside cutoff, within the unit square: beyond it nothing is inked.
InkBounds InkOf(const uint8_t* field, const CoverageState& cs) {
    FieldHeader hd;
    ReadHeader(field, &hd);
    const float grow = -cs.outside;
    return InkBounds{std::max(0.0f, hd.bounds[0] - grow), std::max(0.0f, hd.bounds[1] - grow),
                     std::min(1.0f, hd.bounds[2] + grow), std::min(1.0f, hd.bounds[3] + grow)};
}

// Grey images of axis-aligned glyphs, leaf by leaf: the quadtree is walked once, each leaf gets the
// pixels whose centres it holds, and a row of them is evaluated with the leaf's columns folded once.
// Leaves wholly inside or outside the cutoffs are filled without evaluation. Gives the plain walk's
// bytes: the same sample points, the same cell of each point, the same arithmetic.
class LeafWalk {
public:
    LeafWalk(const uint8_t* field, const GlyphLayout& layout, GlyphImage* image, const float* xs, const float* ys)
        : field_(field), size_(Word(field + 4)), cs_(layout.coverage), image_(image), xs_(xs), ys_(ys) {
        outsideValue_ = Coverage(cs_, -1.0f);
        invBand_ = 1.0f / (cs_.inside - cs_.outside);
    }

    void Node(uint32_t at, int32_t depth, float cx, float cy, float s, int32_t i0, int32_t i1, int32_t j0, int32_t j1) {
        // What the plain walk's descent gives up on reads as the distance -1.
        if (depth >= 24 || at > size_ - 4) return Fill(i0, i1, j0, j1, outsideValue_);
        const uint32_t word = Word(field_ + at);
        const uint32_t t = word >> 24, offset = word & 0xffffff;
        if (t != 0) {
            const uint32_t bytes = LeafBytes(t);
            if (bytes == 0 || offset > size_ || size_ - offset < bytes) return Fill(i0, i1, j0, j1, outsideValue_);
            return Leaf(t, field_ + offset, cx, cy, s, i0, i1, j0, j1);
        }
        if (offset > size_ - 16 || offset < DistanceFieldRenderer::kRootOffset) return Fill(i0, i1, j0, j1, outsideValue_);
        const float h = s * 0.5f;
        const float mx = cx + h, my = cy + h;
        // A point on the midpoint goes to the high side, as in the descent.
        const int32_t im = int32_t(std::lower_bound(xs_ + i0, xs_ + i1, mx) - xs_);
        const int32_t jm = int32_t(std::lower_bound(ys_ + j0, ys_ + j1, my) - ys_);
        if (im > i0 && jm > j0) Node(offset, depth + 1, cx, cy, h, i0, im, j0, jm);
        if (i1 > im && jm > j0) Node(offset + 4, depth + 1, mx, cy, h, im, i1, j0, jm);
        if (im > i0 && j1 > jm) Node(offset + 8, depth + 1, cx, my, h, i0, im, jm, j1);
        if (i1 > im && j1 > jm) Node(offset + 12, depth + 1, mx, my, h, im, i1, jm, j1);
    }

private:
    uint8_t* RowAt(int32_t j) { return image_->pixels + size_t(j) * image_->width; }

    void Fill(int32_t i0, int32_t i1, int32_t j0, int32_t j1, uint8_t value) {
        for (int32_t j = j0; j < j1; ++j) std::memset(RowAt(j) + i0, value, size_t(i1 - i0));
    }

    // Coverage when every value the grid can reconstruct in its cell lies beyond one cutoff, else -1.
    // The interpolant stays within 1.5625 half-ranges of the samples' middle (the basis's largest
    // absolute sum over the cell); the margin covers float rounding of the evaluation.
    int32_t ConstantOf(const float g[9]) const {
        float lo = g[0], hi = g[0];
        for (int k = 1; k < 9; ++k) lo = std::min(lo, g[k]), hi = std::max(hi, g[k]);
        const float mid = (lo + hi) * 0.5f, reach = (hi - lo) * 0.78125f + 1e-5f;
        if (mid - reach >= cs_.inside && !(cs_.outside >= cs_.inside)) return 255;
        if (mid + reach <= cs_.outside) return 0;
        return -1;
    }

    void Leaf(uint32_t type, const uint8_t* data, float cx, float cy, float side, int32_t i0, int32_t i1, int32_t j0,
              int32_t j1) {
        float a[9], b[9];
        ReadGrid(data, a);
        if (type != 1) ReadGrid(data + 18, b);
        if (type == 1 || type == 2) {
            // Small leaves near the outline are cheaper evaluated than tested.
            if ((i1 - i0) * (j1 - j0) > 4) {
                int32_t constant = ConstantOf(a);
                if (type == 2 && constant != ConstantOf(b)) constant = -1;
                if (constant >= 0) return Fill(i0, i1, j0, j1, uint8_t(constant));
            }
        }
        const bool ramp = cs_.rampExponent != 1.0f;
        const CornerData corner = type == 1 || type == 2 ? CornerData{} : Corner(data, type);
        const float invSide = 1.0f / side;  // a power of two: the same as dividing
        for (int32_t j = j0; j < j1; ++j) {
            uint8_t* row = RowAt(j);
            const float v = (ys_[j] - cy) * invSide;
            float ca[3], cb[3];
            ColumnsAt(a, v, ca);
            if (type != 1) ColumnsAt(b, v, cb);
            if (type == 1 || type == 2) {
                if (!ramp) {
                    CoverageRow(type == 2 ? cb : nullptr, ca, cx, side, invSide, i0, i1, row);
                    continue;
                }
                for (int32_t i = i0; i < i1; ++i) {
                    const float u = (xs_[i] - cx) / side;
                    float d = RowValue(ca, u);
                    if (type == 2) {
                        const float db = RowValue(cb, u);
                        d = std::fabs(d) < std::fabs(db) ? d : db;
                    }
                    row[i] = Coverage(cs_, d);
                }
                continue;
            }
            for (int32_t i = i0; i < i1; ++i)
                row[i] = Coverage(cs_, CornerValue(corner, ca, cb, (xs_[i] - cx) / side, v, side, cx, cy));
        }
    }

    // Coverage of pixels [i0, i1) of a row from the folded columns (two grids: the smaller magnitude).
    // The vector form reads up to three columns past the row's end (the coordinate array has room)
    // and stores only the row's bytes.
    void CoverageRow(const float* cb, const float ca[3], float cx, float side, float inverseSide, int32_t i, int32_t i1,
                     uint8_t* row) const {
#if defined(__SSE2__)
        (void)side;
        const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f), two = _mm_set1_ps(2.0f), minusFour = _mm_set1_ps(-4.0f);
        // Cell sides are powers of two: multiplying by the reciprocal divides exactly.
        const __m128 vcx = _mm_set1_ps(cx), invSide = _mm_set1_ps(inverseSide);
        const __m128 a0 = _mm_set1_ps(ca[0]), a1 = _mm_set1_ps(ca[1]), a2 = _mm_set1_ps(ca[2]);
        const __m128 inside = _mm_set1_ps(cs_.inside), outside = _mm_set1_ps(cs_.outside);
        const __m128 band = _mm_set1_ps(invBand_), full = _mm_set1_ps(255.0f), zero = _mm_setzero_ps();
        const __m128i full32 = _mm_set1_epi32(255);
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        for (; i < i1; i += 4) {
            const __m128 u = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(xs_ + i), vcx), invSide);
            const __m128 um1 = _mm_sub_ps(u, one), umh = _mm_sub_ps(u, half);
            const __m128 l0 = _mm_mul_ps(_mm_mul_ps(two, um1), umh);
            const __m128 l1 = _mm_mul_ps(_mm_mul_ps(minusFour, u), um1);
            const __m128 l2 = _mm_mul_ps(_mm_mul_ps(two, u), umh);
            __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(l0, a0), _mm_mul_ps(l1, a1)), _mm_mul_ps(l2, a2));
            if (cb) {
                const __m128 db = _mm_add_ps(
                    _mm_add_ps(_mm_mul_ps(l0, _mm_set1_ps(cb[0])), _mm_mul_ps(l1, _mm_set1_ps(cb[1]))),
                    _mm_mul_ps(l2, _mm_set1_ps(cb[2])));
                // |da| < |db| keeps da, else db.
                const __m128 keepA = _mm_cmplt_ps(_mm_and_ps(d, absMask), _mm_and_ps(db, absMask));
                d = _mm_or_ps(_mm_and_ps(keepA, d), _mm_andnot_ps(keepA, db));
            }
            const __m128 t = _mm_mul_ps(_mm_sub_ps(d, outside), band);
            __m128i c = _mm_cvtps_epi32(_mm_mul_ps(full, t));
            // The plain rules in reverse order of precedence: t >= 1, t not above 0, d at the inside
            // cutoff or beyond, d not above the outside cutoff (NaN included).
            const __m128i hiT = _mm_castps_si128(_mm_cmpge_ps(t, one));
            c = _mm_or_si128(_mm_and_si128(hiT, full32), _mm_andnot_si128(hiT, c));
            c = _mm_andnot_si128(_mm_castps_si128(_mm_cmpngt_ps(t, zero)), c);
            const __m128i hiD = _mm_castps_si128(_mm_cmpge_ps(d, inside));
            c = _mm_or_si128(_mm_and_si128(hiD, full32), _mm_andnot_si128(hiD, c));
            c = _mm_andnot_si128(_mm_castps_si128(_mm_cmpngt_ps(d, outside)), c);
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(c, c), _mm_setzero_si128());
            const uint32_t packed = uint32_t(_mm_cvtsi128_si32(bytes));
            if (i1 - i >= 4) {
                std::memcpy(row + i, &packed, 4);
            } else {
                for (int32_t k = 0; k < i1 - i; ++k) row[i + k] = uint8_t(packed >> (8 * k));
            }
        }
#else
        (void)inverseSide;
        for (; i < i1; ++i) {
            const float u = (xs_[i] - cx) / side;
            float d = RowValue(ca, u);
            if (cb) {
                const float db = RowValue(cb, u);
                d = std::fabs(d) < std::fabs(db) ? d : db;
            }
            row[i] = Coverage(cs_, d);
        }
#endif
    }

    const uint8_t* field_;
    uint32_t size_;
    const CoverageState& cs_;
    GlyphImage* image_;
    const float* xs_;
    const float* ys_;
    uint8_t outsideValue_ = 0;
    float invBand_ = 0;
};

// The first index of [from, to) whose coordinate is at or beyond `bound` (coordinates increase).
int32_t FirstAtOrBeyond(const float* v, int32_t from, int32_t to, float bound) {
    return int32_t(std::lower_bound(v + from, v + to, bound) - v);
}

int32_t FirstBeyond(const float* v, int32_t from, int32_t to, float bound) {
    return int32_t(std::upper_bound(v + from, v + to, bound) - v);
}

}  // namespace

void DistanceFieldRenderer::RenderImagePlain(uint32_t, const uint8_t* field, const GlyphLayout& layout, GlyphImage* image) {
    if (!image || !field) return;
    const int32_t w = std::min<int32_t>(layout.width, image->width), h = std::min<int32_t>(layout.height, image->height);
    const CoverageState& cs = layout.coverage;
    const InkBounds ink = InkOf(field, cs);
    LeafCursor cursor;
    cursor.field = field;
    cursor.size = Word(field + 4);
    if (cursor.size < kRootOffset + 4) return;
    auto coverage = [&](float x, float y) -> uint8_t { return ink.Holds(x, y) ? Coverage(cs, cursor.Sample(x, y)) : 0; };
    const bool axisAligned = layout.stepXy == 0 && layout.stepYx == 0;
    if (!image->PerChannel()) {
        for (int32_t j = 0; j < h; ++j) {
            uint8_t* row = image->pixels + size_t(j) * image->width;
            if (axisAligned && !(PixelY(layout, 0, j) >= ink.y0 && PixelY(layout, 0, j) <= ink.y1)) {
                std::memset(row, 0, size_t(w));
                continue;
            }
            for (int32_t i = 0; i < w; ++i) row[i] = coverage(PixelX(layout, i, j), PixelY(layout, i, j));
        }
        return;
    }
    // Sub-pixel images: red, green and blue sampled a third of a pixel apart.
    float ox = 0, oy = 0;
    switch (cs.lcd) {
        case 2: ox = -layout.stepXx / 3, oy = -layout.stepXy / 3; break;
        case 3: ox = layout.stepYx / 3, oy = layout.stepYy / 3; break;
        case 4: ox = -layout.stepYx / 3, oy = -layout.stepYy / 3; break;
        default: ox = layout.stepXx / 3, oy = layout.stepXy / 3; break;
    }
    for (int32_t j = 0; j < h; ++j) {
        uint32_t* row = reinterpret_cast<uint32_t*>(image->pixels) + size_t(j) * image->width;
        const float rowY = PixelY(layout, 0, j);
        if (axisAligned && cs.lcd <= 2 && (rowY < ink.y0 || rowY > ink.y1)) {
            for (int32_t i = 0; i < w; ++i) row[i] = 0xFF000000u;
            continue;
        }
        for (int32_t i = 0; i < w; ++i) {
            const float x = PixelX(layout, i, j), y = PixelY(layout, i, j);
            const uint32_t r = coverage(x - ox, y - oy), g = coverage(x, y), b = coverage(x + ox, y + oy);
            row[i] = r << 16 | g << 8 | b;
        }
        // Runs of empty pixels: each gets the length of the run from it to the right, less one.
        int32_t run = 1;  // a run that reaches the row's end counts one longer
        for (int32_t i = w - 1; i >= 0; --i) {
            if (row[i] & 0xffffff) {
                run = 0;
                continue;
            }
            ++run;
            row[i] |= uint32_t(std::min(run - 1, 254)) << 24;
        }
    }
}

void DistanceFieldRenderer::RenderImage(uint32_t context, const uint8_t* field, const GlyphLayout& layout, GlyphImage* image) {
    if (!image || !field) return;
    const bool walkable = !image->PerChannel() && layout.stepXy == 0 && layout.stepYx == 0 && layout.stepXx > 0 &&
                          layout.stepYy > 0 && Word(field + 4) >= kRootOffset + 4;
    if (!walkable) return RenderImagePlain(context, field, layout, image);
    const int32_t w = std::min<int32_t>(layout.width, image->width), h = std::min<int32_t>(layout.height, image->height);
    if (w <= 0 || h <= 0) return;
    // Sample coordinates of the columns and rows, the same floats the plain walk computes.
    // The columns get three more for the vector kernel's last group.
    constexpr int32_t kOnStack = 512;
    float onStack[2 * kOnStack + 4];
    float* xs = onStack;
    float* heap = nullptr;
    if (w > kOnStack || h > kOnStack) {
        heap = static_cast<float*>(AllocateMemory(sizeof(float) * (size_t(w) + 4 + size_t(h))));
        if (!heap) return RenderImagePlain(context, field, layout, image);
        xs = heap;
    }
    float* ys = xs + (heap ? w + 4 : kOnStack + 4);
    for (int32_t i = 0; i < w + 4; ++i) xs[i] = PixelX(layout, i, 0);
    for (int32_t j = 0; j < h; ++j) ys[j] = PixelY(layout, 0, j);
    for (int32_t j = 0; j < h; ++j) std::memset(image->pixels + size_t(j) * image->width, 0, size_t(w));
    const InkBounds ink = InkOf(field, layout.coverage);
    const int32_t i0 = FirstAtOrBeyond(xs, 0, w, ink.x0), i1 = FirstBeyond(xs, i0, w, ink.x1);
    const int32_t j0 = FirstAtOrBeyond(ys, 0, h, ink.y0), j1 = FirstBeyond(ys, j0, h, ink.y1);
    if (i1 > i0 && j1 > j0) {
        LeafWalk walk(field, layout, image, xs, ys);
        walk.Node(kRootOffset, 0, 0.0f, 0.0f, 1.0f, i0, i1, j0, j1);
    }
    FreeMemory(heap);
}

}  // namespace tvx
