// Everything done with a finished distance field: sampling, the layout of a glyph image for a size,
// scale, rotation and grid fit, rendering coverage, and the grid-fitted image origin.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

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

constexpr float kSampleUnit = 1.0f / 32768.0f;
constexpr float kDirectionUnit = 1.0f / 16384.0f;

// Bytes of leaf data by type.
uint32_t LeafBytes(uint32_t type) { return type == 1 ? 18 : type == 2 ? 36 : (type == 3 || type == 4) ? 48 : 0; }

void ReadGrid(const uint8_t* data, float out[9]) {
    for (int i = 0; i < 9; ++i) out[i] = float(Int16At(data + 2 * i)) * kSampleUnit;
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
            const float cornerX = float(Int16At(data + 36)) * kSampleUnit, cornerY = float(Int16At(data + 38)) * kSampleUnit;
            const float d1x = float(Int16At(data + 40)) * kDirectionUnit, d1y = float(Int16At(data + 42)) * kDirectionUnit;
            const float d2x = float(Int16At(data + 44)) * kDirectionUnit, d2y = float(Int16At(data + 46)) * kDirectionUnit;
            const float px = u - (cornerX - cellX) / side, py = v - (cornerY - cellY) / side;
            const float dot1 = d1x * px + d1y * py, dot2 = d2x * px + d2y * py;
            if (dot1 <= 0 && dot2 <= 0) {
                const float corner = std::sqrt(px * px + py * py) * side;
                return type == 4 ? -corner : corner;
            }
            if (dot1 <= 0) {
                ReadGrid(data + 18, b);
                return DistanceFieldRenderer::BiquadraticCell(b, u, v);
            }
            ReadGrid(data, a);
            if (dot2 <= 0) return DistanceFieldRenderer::BiquadraticCell(a, u, v);
            ReadGrid(data + 18, b);
            const float da = DistanceFieldRenderer::BiquadraticCell(a, u, v);
            const float db = DistanceFieldRenderer::BiquadraticCell(b, u, v);
            return da * da < db * db ? da : db;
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
    const float lu[3] = {2 * (u - 1) * (u - 0.5f), -4 * u * (u - 1), 2 * u * (u - 0.5f)};
    const float lv[3] = {2 * (v - 1) * (v - 0.5f), -4 * v * (v - 1), 2 * v * (v - 0.5f)};
    float sum = 0;
    for (int j = 0; j < 3; ++j) sum += lv[j] * (lu[0] * s[3 * j] + lu[1] * s[3 * j + 1] + lu[2] * s[3 * j + 2]);
    return sum;
}

float DistanceFieldRenderer::SampleField(const uint8_t* field, float x, float y) {
    if (!field || !std::isfinite(x) || !std::isfinite(y)) return -1.0f;
    LeafCursor cursor;
    cursor.field = field;
    cursor.size = Word(field + 4);
    if (cursor.size < kRootOffset + 4) return -1.0f;
    return cursor.Sample(x, y);
}

uint8_t DistanceFieldRenderer::CoverageOf(const CoverageState& state, float d) {
    if (!(d > state.outside)) return 0;  // NaN counts as outside
    if (d >= state.inside) return 255;
    float t = (d - state.outside) / (state.inside - state.outside);
    if (state.rampExponent != 1.0f) t = std::pow(t, state.rampExponent);
    if (!(t > 0)) return 0;
    if (t >= 1) return 255;
    return uint8_t(std::nearbyint(255.0f * t));
}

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

void DistanceFieldRenderer::RenderImage(uint32_t, const uint8_t* field, const GlyphLayout& layout, GlyphImage* image) {
    if (!image || !field) return;
    const int32_t w = std::min<int32_t>(layout.width, image->width), h = std::min<int32_t>(layout.height, image->height);
    FieldHeader hd;
    ReadHeader(field, &hd);
    const CoverageState& cs = layout.coverage;
    // Ink bounds: the outline's box grown by the outside cutoff, within the unit square.
    const float grow = -cs.outside;
    const float bx0 = std::max(0.0f, hd.bounds[0] - grow), by0 = std::max(0.0f, hd.bounds[1] - grow);
    const float bx1 = std::min(1.0f, hd.bounds[2] + grow), by1 = std::min(1.0f, hd.bounds[3] + grow);
    LeafCursor cursor;
    cursor.field = field;
    cursor.size = Word(field + 4);
    if (cursor.size < kRootOffset + 4) return;
    auto inInk = [&](float x, float y) { return x >= bx0 && x <= bx1 && y >= by0 && y <= by1; };
    auto coverage = [&](float x, float y) -> uint8_t { return inInk(x, y) ? CoverageOf(cs, cursor.Sample(x, y)) : 0; };
    const bool axisAligned = layout.stepXy == 0 && layout.stepYx == 0;
    if (!image->PerChannel()) {
        for (int32_t j = 0; j < h; ++j) {
            uint8_t* row = image->pixels + size_t(j) * image->width;
            float x = layout.fieldX0 + float(j) * layout.stepYx, y = layout.fieldY0 + float(j) * layout.stepYy;
            if (axisAligned && (y < by0 || y > by1)) {
                std::memset(row, 0, size_t(w));
                continue;
            }
            for (int32_t i = 0; i < w; ++i) {
                row[i] = coverage(x, y);
                x += layout.stepXx, y += layout.stepXy;
            }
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
        float x = layout.fieldX0 + float(j) * layout.stepYx, y = layout.fieldY0 + float(j) * layout.stepYy;
        if (axisAligned && cs.lcd <= 2 && (y < by0 || y > by1)) {
            for (int32_t i = 0; i < w; ++i) row[i] = 0xFF000000u;
            continue;
        }
        for (int32_t i = 0; i < w; ++i) {
            const uint32_t r = coverage(x - ox, y - oy), g = coverage(x, y), b = coverage(x + ox, y + oy);
            row[i] = r << 16 | g << 8 | b;
            x += layout.stepXx, y += layout.stepXy;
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

}  // namespace tvx
