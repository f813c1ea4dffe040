/*
 * Turns filter records from movie tags into filter objects, and copies, compares and prepares
 * those objects for rendering. The ConstructFromMovieData functions read fields strictly in stream
 * order, since each read moves the shared TagReader on. Data derived from the parameters is built
 * at the end of loading: RebuildRamp turns gradient stops into a ramp, and PrepareMatrix chooses
 * the path a colour matrix can take. Clone carries the derived ramp and matrix data along, while
 * Equals looks at the parameters they come from. Convolution kernels are owned buffers and
 * displacement maps are reference-counted, so their copies and destructors have ownership work to
 * do.
 */
#include "bitmap/BitmapFilter.h"

#include <cstdint>
#include <cstring>

#include "bitmap/BitmapData.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "player/TagReader.h"

namespace tvx {

bool filterMmxAvailable = true;
#if defined(__x86_64__) && defined(__GNUC__)
// The lambda runs during static initialization, when the compiler's CPU feature data may not be
// filled in yet, so __builtin_cpu_init has to come before the query.
bool filterAvx2Available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#else
bool filterAvx2Available = false;
#endif

// Qualities 0 to 10 come from the table; others use integer halving, so 15 gives 7. The range test
// also keeps negative values from indexing the table.
float BlurQualityFactor(int32_t quality) {
    static const float kFactors[11] = {0.0f, 1.0f, 2.1f, 2.7f, 3.1f, 3.5f, 3.8f, 4.0f, 4.2f, 4.4f, 4.6f};
    if (quality >= 0 && quality <= 10) return kFactors[quality];
    return static_cast<float>(quality / 2);
}

void TrimInProportion(const Rect& reference, const Rect& moved, Rect* target) {
    // Scales an edge movement to the target's size. If the reference is 200 wide and its left edge
    // moved by 10, a target 100 wide moves by 10 * 100 / 200 = 5. Division truncates toward zero,
    // an empty reference divides by 1 instead of 0, and the quotient is clamped before it is
    // narrowed to 32 bits.
    auto delta = [](int32_t change, int32_t size, int32_t whole) {
        const int64_t d = int64_t(change) * size / (whole != 0 ? whole : 1);
        return static_cast<int32_t>(d < INT32_MIN ? INT32_MIN : (d > INT32_MAX ? INT32_MAX : d));
    };
    // The sizes are taken before any edge moves; reading them later would scale the second edge by
    // an already altered width or height.
    const int32_t w = target->Width(), h = target->Height();
    const int32_t rw = reference.Width(), rh = reference.Height();
    target->xmin += delta(moved.xmin - reference.xmin, w, rw);
    target->xmax += delta(moved.xmax - reference.xmax, w, rw);
    target->ymin += delta(moved.ymin - reference.ymin, h, rh);
    target->ymax += delta(moved.ymax - reference.ymax, h, rh);
}

// ---- the base: nothing to do ----

void BitmapFilter::GrowBounds(const Rect&, const Rect&, Rect*, int32_t, const FilterScale&) {}

bool BitmapFilter::Apply(OffscreenBuffer*, const Rect&, OffscreenBuffer*, const Rect&, const Rect&,
                         const FilterScale&) {
    return false;
}

bool BitmapFilter::Equals(const BitmapFilter&) const { return false; }

// ---- movie data ----

namespace {

// Four bytes R, G, B, A as an ARGB word.
uint32_t ReadFilterColor(TagReader* r) {
    // Declarators in one declaration are evaluated left to right, so the bytes are consumed in
    // stream order. Moving these reads into a single expression or an argument list would lose
    // that guarantee.
    uint32_t red = r->ReadU8(), green = r->ReadU8(), blue = r->ReadU8(), alpha = r->ReadU8();
    return alpha << 24 | red << 16 | green << 8 | blue;
}

// The low 16 bits are the fraction: 0x00018000 reads as 1.5.
double ReadUnsigned1616(TagReader* r) { return r->ReadU32() / 65536.0; }
// The cast must come before the division so that the top bit counts as the sign: 0xFFFF8000 is
// -32768, which gives -0.5.
double ReadSigned1616(TagReader* r) { return static_cast<int32_t>(r->ReadU32()) / 65536.0; }

// A float read only when four bytes remain before the tag's end; else 0 and nothing consumed.
float ReadBoundedFloat(TagReader* r) {
    if (r->TagBytesLeft() < 4) return 0.0f;
    uint32_t bits = r->ReadU32();
    float f;
    // Copying the bits reinterprets them without breaking the aliasing rules, as a pointer cast
    // would.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

float ReadFloat(TagReader* r) {
    uint32_t bits = r->ReadU32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Strength (8.8) then the flag byte of the shadow family; the quality takes the low qualityBits bits.
void ReadShadowTail(TagReader* r, DropShadowFilter* f, bool hasOnTop) {
    f->strength = static_cast<int32_t>(r->ReadU16());
    uint32_t flags = r->ReadU8();
    f->inner = (flags & 0x80) != 0;
    f->knockout = (flags & 0x40) != 0;
    f->compositeSource = (flags & 0x20) != 0;
    // Bit 0x10 is either the on-top flag or the highest quality bit, depending on the filter kind.
    // A flag byte of 0xB3 gives onTop with quality 3 when hasOnTop is set, and quality 19
    // otherwise.
    if (hasOnTop) {
        f->onTop = (flags & 0x10) != 0;
        f->quality = static_cast<int32_t>(flags & 0x0F);
    } else {
        f->onTop = false;
        f->quality = static_cast<int32_t>(flags & 0x1F);
    }
}

}  // namespace

DropShadowFilter* DropShadowFilter::ConstructFromMovieData(TagReader* r) {
    auto* f = new DropShadowFilter();
    if (!f) return nullptr;
    f->color = ReadFilterColor(r);
    f->blurX = ReadUnsigned1616(r);
    f->blurY = ReadUnsigned1616(r);
    f->angle = ReadSigned1616(r);
    f->distance = ReadSigned1616(r);
    ReadShadowTail(r, f, false);
    // The record holds a single colour and no bevel flag, so these two are set here rather than
    // read.
    f->shadowColor = 0xFF000000;
    f->bevel = false;
    return f;
}

BlurFilter* BlurFilter::ConstructFromMovieData(TagReader* r) {
    auto* f = new BlurFilter();
    if (!f) return nullptr;
    f->blurX = ReadUnsigned1616(r);
    f->blurY = ReadUnsigned1616(r);
    // The quality sits in the upper five bits, so a byte of 0x18 gives 3 and the largest value is
    // 31.
    f->quality = static_cast<int32_t>(r->ReadU8() >> 3);
    return f;
}

GlowFilter* GlowFilter::ConstructFromMovieData(TagReader* r) {
    auto* f = new GlowFilter();
    if (!f) return nullptr;
    f->color = ReadFilterColor(r);
    f->blurX = ReadUnsigned1616(r);
    f->blurY = ReadUnsigned1616(r);
    // A glow record stores neither angle nor distance; the strength and flags follow the blur pair
    // directly.
    f->angle = 0;
    f->distance = 0;
    ReadShadowTail(r, f, false);
    f->shadowColor = 0xFF000000;
    f->bevel = false;
    return f;
}

BevelFilter* BevelFilter::ConstructFromMovieData(TagReader* r) {
    auto* f = new BevelFilter();
    if (!f) return nullptr;
    // Two colours are stored back to back: the first goes to color, the second to shadowColor.
    f->color = ReadFilterColor(r);
    f->shadowColor = ReadFilterColor(r);
    f->blurX = ReadUnsigned1616(r);
    f->blurY = ReadUnsigned1616(r);
    f->angle = ReadSigned1616(r);
    f->distance = ReadSigned1616(r);
    ReadShadowTail(r, f, true);
    f->bevel = true;
    return f;
}

// The caller supplies isBevel, as nothing read here tells the two gradient kinds apart. The record
// holds all the colours first and then all the ratios, not pairs.
GradientGlowFilter* GradientGlowFilter::ConstructFromMovieData(TagReader* r, bool isBevel) {
    auto* f = new GradientGlowFilter(isBevel);
    if (!f) return nullptr;
    int32_t n = static_cast<int32_t>(r->ReadU8());
    int32_t kept = n < GradientRecord::kMaxStops ? n : GradientRecord::kMaxStops;
    f->stops.stopCount = static_cast<uint8_t>(kept);
    // Both loops run over the stored count n, not kept: surplus stops are read and dropped so that
    // the blur fields after them are read from the right position.
    for (int32_t i = 0; i < n; ++i) {
        uint8_t rgba[4];
        for (uint8_t& b : rgba) b = static_cast<uint8_t>(r->ReadU8());
        if (i < kept) std::memcpy(f->stops.colors[i], rgba, 4);
    }
    for (int32_t i = 0; i < n; ++i) {
        uint8_t ratio = static_cast<uint8_t>(r->ReadU8());
        if (i < kept) f->stops.ratios[i] = ratio;
    }
    f->blurX = ReadUnsigned1616(r);
    f->blurY = ReadUnsigned1616(r);
    f->angle = ReadSigned1616(r);
    f->distance = ReadSigned1616(r);
    ReadShadowTail(r, f, true);
    f->color = 0xFF000000;
    f->shadowColor = 0xFF000000;
    // The ramp is computed from the stops, so this must follow both loops.
    f->RebuildRamp();
    return f;
}

ConvolutionFilter* ConvolutionFilter::ConstructFromMovieData(TagReader* r) {
    auto* f = new ConvolutionFilter();
    if (!f) return nullptr;
    int32_t columns = static_cast<int32_t>(r->ReadU8());
    int32_t rows = static_cast<int32_t>(r->ReadU8());
    f->divisor = ReadFloat(r);
    f->bias = ReadFloat(r);
    // Every stored entry is consumed, but only the top-left 15 x 15 is kept: a larger kernel would cost
    // minutes per frame on a large cache.
    int32_t keptX = columns < kMaxMatrixSide ? columns : kMaxMatrixSide;
    int32_t keptY = rows < kMaxMatrixSide ? rows : kMaxMatrixSide;
    // The size is set before the entries are read because this call allocates the buffer they go
    // into. On failure the filter is deleted and the rest of the record stays unread.
    if (!f->SetMatrixSize(keptX, keptY)) {
        delete f;
        return nullptr;
    }
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
            float v = ReadBoundedFloat(r);
            // Rows are packed at the kept width. With 20 stored columns keptX is 15, so the entry
            // at x = 2, y = 1 lands at index 17, while columns 15 to 19 are consumed and dropped.
            if (x < keptX && y < keptY) f->matrix[y * keptX + x] = v;
        }
    }
    f->color = ReadFilterColor(r);
    uint32_t flags = r->ReadU8();
    f->clamp = (flags & 2) != 0;
    f->preserveAlpha = (flags & 1) != 0;
    return f;
}

ColorMatrixFilter* ColorMatrixFilter::ConstructFromMovieData(TagReader* r) {
    auto* f = new ColorMatrixFilter();
    if (!f) return nullptr;
    for (float& t : f->matrix) t = ReadBoundedFloat(r);
    // The flags and fixed-point terms reflect the matrix only as of the last call, so any later
    // change to the matrix needs another one.
    f->PrepareMatrix();
    return f;
}

// ---- copies and comparisons ----

void DropShadowFilter::CopyShadowFields(DropShadowFilter* to) const {
    // A field added to the shadow family must be added here and in DropShadowFilter::Equals. The
    // next and previous links are left out, so a clone starts unlinked.
    to->color = color;
    to->shadowColor = shadowColor;
    to->blurX = blurX;
    to->blurY = blurY;
    to->quality = quality;
    to->strength = strength;
    to->angle = angle;
    to->distance = distance;
    to->inner = inner;
    to->knockout = knockout;
    to->compositeSource = compositeSource;
    to->bevel = bevel;
    to->onTop = onTop;
}

BitmapFilter* DropShadowFilter::Clone() const {
    auto* f = new DropShadowFilter();
    if (f) CopyShadowFields(f);
    return f;
}

BitmapFilter* GlowFilter::Clone() const {
    auto* f = new GlowFilter();
    if (f) CopyShadowFields(f);
    return f;
}

BitmapFilter* BevelFilter::Clone() const {
    auto* f = new BevelFilter();
    if (f) CopyShadowFields(f);
    return f;
}

BitmapFilter* GradientGlowFilter::Clone() const {
    // Passing bevel to the constructor gives the clone the right kind, since GetTypeNumber and
    // GetClassName both depend on it.
    auto* f = new GradientGlowFilter(bevel);
    if (!f) return nullptr;
    CopyShadowFields(f);
    f->stops = stops;
    f->ramp = ramp;
    return f;
}

bool DropShadowFilter::Equals(const BitmapFilter& other) const {
    // This check makes the cast below valid and also separates the classes that inherit this
    // method: a glow and a drop shadow with identical fields are still unequal.
    if (other.GetTypeNumber() != GetTypeNumber()) return false;
    const auto& o = static_cast<const DropShadowFilter&>(other);
    return color == o.color && shadowColor == o.shadowColor && blurX == o.blurX && blurY == o.blurY &&
           quality == o.quality && strength == o.strength && angle == o.angle && distance == o.distance &&
           inner == o.inner && knockout == o.knockout && compositeSource == o.compositeSource && bevel == o.bevel &&
           onTop == o.onTop;
}

bool GradientGlowFilter::Equals(const BitmapFilter& other) const {
    if (!DropShadowFilter::Equals(other)) return false;
    const auto& o = static_cast<const GradientGlowFilter&>(other);
    if (stops.stopCount != o.stops.stopCount) return false;
    // Only the stops in use are compared; leftovers beyond stopCount don't matter. The ramp is
    // skipped because it follows from the stops.
    for (int i = 0; i < stops.stopCount; ++i) {
        if (std::memcmp(stops.colors[i], o.stops.colors[i], 4) != 0 || stops.ratios[i] != o.stops.ratios[i])
            return false;
    }
    return true;
}

void GradientGlowFilter::RebuildRamp() { BuildGradientRamp(&ramp, stops, 0); }

BitmapFilter* BlurFilter::Clone() const {
    auto* f = new BlurFilter();
    if (!f) return nullptr;
    f->blurX = blurX;
    f->blurY = blurY;
    f->quality = quality;
    return f;
}

bool BlurFilter::Equals(const BitmapFilter& other) const {
    if (other.GetTypeNumber() != GetTypeNumber()) return false;
    const auto& o = static_cast<const BlurFilter&>(other);
    return blurX == o.blurX && blurY == o.blurY && quality == o.quality;
}

ConvolutionFilter::~ConvolutionFilter() { FreeMemory(matrix); }

// matrixCount is the allocated length, not columns * rows. Going from 3 x 3 to 2 x 2 keeps the
// buffer and a count of 9. Growing keeps flat positions rather than rows: from 2 x 2 to 3 x 3, the
// entry at index 2 moves from the start of row 1 to the end of row 0.
bool ConvolutionFilter::SetMatrixSize(int32_t columns, int32_t rows) {
    int32_t product = columns * rows;
    if (product > matrixCount) {
        auto* grown = static_cast<float*>(AllocateMemory(sizeof(float) * static_cast<size_t>(product)));
        // The old buffer and both dimensions are still untouched here, so a failed allocation
        // leaves a usable filter.
        if (!grown) return false;
        for (int32_t i = 0; i < product; ++i) grown[i] = i < matrixCount ? matrix[i] : 0.0f;
        FreeMemory(matrix);
        matrix = grown;
        matrixCount = product;
    }
    matrixX = columns;
    matrixY = rows;
    return true;
}

BitmapFilter* ConvolutionFilter::Clone() const {
    auto* f = new ConvolutionFilter();
    if (!f) return nullptr;
    // The whole allocated length is copied, not just matrixX * matrixY entries, so that the copied
    // matrixCount is true of the new buffer. An empty filter keeps its null matrix.
    if (matrixCount > 0) {
        f->matrix = static_cast<float*>(AllocateMemory(sizeof(float) * static_cast<size_t>(matrixCount)));
        if (!f->matrix) {
            delete f;
            return nullptr;
        }
        std::memcpy(f->matrix, matrix, sizeof(float) * static_cast<size_t>(matrixCount));
    }
    f->matrixX = matrixX;
    f->matrixY = matrixY;
    f->matrixCount = matrixCount;
    f->divisor = divisor;
    f->bias = bias;
    f->preserveAlpha = preserveAlpha;
    f->clamp = clamp;
    f->color = color;
    return f;
}

bool ConvolutionFilter::Equals(const BitmapFilter& other) const {
    if (other.GetTypeNumber() != GetTypeNumber()) return false;
    const auto& o = static_cast<const ConvolutionFilter&>(other);
    if (matrixX != o.matrixX || matrixY != o.matrixY || matrixCount != o.matrixCount || !(divisor == o.divisor) ||
        !(bias == o.bias) || preserveAlpha != o.preserveAlpha || clamp != o.clamp || color != o.color)
        return false;
    for (int32_t i = 0; i < matrixCount; ++i)
        if (!(matrix[i] == o.matrix[i])) return false;
    return true;
}

BitmapFilter* ColorMatrixFilter::Clone() const {
    auto* f = new ColorMatrixFilter();
    if (!f) return nullptr;
    std::memcpy(f->matrix, matrix, sizeof matrix);
    // The prepared state is copied along with the matrix, so the clone needs no PrepareMatrix
    // call.
    f->fixedReady = fixedReady;
    f->alphaOnly = alphaOnly;
    std::memcpy(f->fixedCoefficients, fixedCoefficients, sizeof fixedCoefficients);
    std::memcpy(f->fixedOffsets, fixedOffsets, sizeof fixedOffsets);
    return f;
}

bool ColorMatrixFilter::Equals(const BitmapFilter& other) const {
    if (other.GetTypeNumber() != GetTypeNumber()) return false;
    const auto& o = static_cast<const ColorMatrixFilter&>(other);
    for (int i = 0; i < 20; ++i)
        if (!(matrix[i] == o.matrix[i])) return false;
    return true;
}

// Sorts the matrix into one of three cases: alphaOnly, fixedReady, or neither flag, which leaves
// the float path. Both flags are cleared first, so each early return below ends in a consistent
// state.
void ColorMatrixFilter::PrepareMatrix() {
    fixedReady = false;
    alphaOnly = false;
    bool identityButAlpha = true;
    for (int i = 0; i < 20 && identityButAlpha; ++i) {
        // Index 18 is alpha's own factor (row 3, column 3) and may differ from the identity. With
        // 0.5 there and an identity elsewhere the filter is alphaOnly; with 1.5 it goes on to the
        // fixed-point checks.
        if (i == 18) continue;
        float want = (i == 0 || i == 6 || i == 12) ? 1.0f : 0.0f;
        if (!(matrix[i] == want)) identityButAlpha = false;
    }
    if (identityButAlpha && matrix[18] >= 0.0f && matrix[18] <= 1.0f) {
        alphaOnly = true;
        return;
    }
    // A NaN term fails these comparisons and keeps the filter on the float path.
    for (int r = 0; r < 4; ++r) {
        for (int j = 0; j < 4; ++j) {
            // Coefficients get 11 fraction bits, so 1.0 becomes 2048. The 16-bit limit admits
            // magnitudes just below 16: 16.0 would be 32768 and is refused.
            double t = static_cast<double>(matrix[r * 5 + j]) * 2048.0;
            if (!(t >= -32767.0 && t <= 32767.0)) return;
        }
        double offset = matrix[r * 5 + 4];
        if (!(offset >= -8000.0 && offset <= 8000.0)) return;
    }
    for (int j = 0; j < 4; ++j) {
        // Column j, one input channel, becomes a group of four holding its share of blue, green,
        // red and alpha, from rows 2, 1, 0 and 3. That is the byte order of an ARGB word in
        // little-endian memory. For an identity matrix, group 0 is 0, 0, 2048, 0.
        fixedCoefficients[j * 4 + 0] = static_cast<int16_t>(RoundDoubleToInt(double(matrix[10 + j]) * 2048.0));
        fixedCoefficients[j * 4 + 1] = static_cast<int16_t>(RoundDoubleToInt(double(matrix[5 + j]) * 2048.0));
        fixedCoefficients[j * 4 + 2] = static_cast<int16_t>(RoundDoubleToInt(double(matrix[j]) * 2048.0));
        fixedCoefficients[j * 4 + 3] = static_cast<int16_t>(RoundDoubleToInt(double(matrix[15 + j]) * 2048.0));
    }
    // The offsets use the same blue, green, red, alpha order but stay in whole units, without the
    // 2048 scale.
    fixedOffsets[0] = static_cast<int16_t>(RoundDoubleToInt(matrix[14]));
    fixedOffsets[1] = static_cast<int16_t>(RoundDoubleToInt(matrix[9]));
    fixedOffsets[2] = static_cast<int16_t>(RoundDoubleToInt(matrix[4]));
    fixedOffsets[3] = static_cast<int16_t>(RoundDoubleToInt(matrix[19]));
    fixedReady = true;
}

DisplacementMapFilter::~DisplacementMapFilter() { SetMapBitmap(nullptr); }

void DisplacementMapFilter::SetMapBitmap(BitmapData* map) {
    // The new count is taken before the old one is released; setting the map already held could
    // otherwise drop its last reference.
    if (map) map->AddRef();
    if (mapBitmap) mapBitmap->Release();
    mapBitmap = map;
    mapReachValid = false;
}

BitmapFilter* DisplacementMapFilter::Clone() const {
    auto* f = new DisplacementMapFilter();
    if (!f) return nullptr;
    // Going through the setter gives the clone its own count on the map, which its destructor
    // releases.
    f->SetMapBitmap(mapBitmap);
    f->mapPointX = mapPointX;
    f->mapPointY = mapPointY;
    f->componentX = componentX;
    f->componentY = componentY;
    f->scaleX = scaleX;
    f->scaleY = scaleY;
    f->mode = mode;
    f->color = color;
    f->premultipliedColor = premultipliedColor;
    f->mapReachX = mapReachX;
    f->mapReachY = mapReachY;
    f->mapReachValid = false;
    return f;
}

bool DisplacementMapFilter::Equals(const BitmapFilter& other) const {
    if (other.GetTypeNumber() != GetTypeNumber()) return false;
    const auto& o = static_cast<const DisplacementMapFilter&>(other);
    // Maps are compared by identity, so two bitmaps with the same pixels make the filters unequal.
    // The cached reach and premultipliedColor are not compared.
    return mapBitmap == o.mapBitmap && mapPointX == o.mapPointX && mapPointY == o.mapPointY &&
           componentX == o.componentX && componentY == o.componentY && scaleX == o.scaleX && scaleY == o.scaleY &&
           mode == o.mode && color == o.color;
}

const char* DisplacementModeName(int32_t mode) {
    // The order must match the values of DisplacementMapFilter::Mode, which index this table.
    static const char* const kNames[] = {"wrap", "clamp", "ignore", "color"};
    return mode >= 0 && mode < 4 ? kNames[mode] : "unknown";
}

int32_t ParseDisplacementMode(const char* text) {
    // Room for seven characters and the terminator, one more than the longest name, "ignore". An
    // eight-character text such as "clampxyz" stops the loop at n = 7 with text left over, so it
    // can't pass as a shortened match. The text must not be null.
    char lower[8];
    size_t n = 0;
    for (; text[n] && n < sizeof lower - 1; ++n) {
        char c = text[n];
        lower[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    lower[n] = 0;
    // A longer text than any name is none of them.
    if (text[n]) return DisplacementMapFilter::kWrap;
    if (std::strcmp(lower, "clamp") == 0) return DisplacementMapFilter::kClamp;
    if (std::strcmp(lower, "color") == 0) return DisplacementMapFilter::kColor;
    if (std::strcmp(lower, "ignore") == 0) return DisplacementMapFilter::kIgnore;
    return DisplacementMapFilter::kWrap;
}

}  // namespace tvx
