// Bitmap filters: pixel effects drawn from a cached bitmap or applied to a BitmapData.
//
// Contract between a filter and its callers:
// - GrowBounds(clip, source, out, unitsPerPixel, scale) writes the rectangle the output covers when the
//   input covers the source rectangle. Units per pixel scales the growth (1 for pixels, the renderer's
//   sub-pixel factor for sub-pixel rectangles); the scale pair converts the filter's pixels to device pixels.
// - Apply(source, sourceRect, destination, destinationRect, clip, scale) renders the effect; the
//   destination surface is normally made for the grown bounds. The clip gives the extent of valid source
//   pixels, counted from the source origin. False when a surface has the wrong format or memory ran out.
// - Filters are copied with Clone, never shared: a filter belongs to one FilterList, one script object or
//   one caller. Clone answers null when memory runs out.
// - Parameters that scripts may leave NaN (blur, distance, angle) are made harmless where pixels are
//   computed; Equals treats a NaN parameter as equal to nothing.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "render/GradientRamp.h"

namespace tvx {

class BitmapData;
class OffscreenBuffer;
struct TagReader;

// Filter pixels to device pixels.
struct FilterScale {
    double x = 1.0;
    double y = 1.0;
};

enum FilterType : int32_t {
    kFilterDropShadow = 0,
    kFilterBlur = 1,
    kFilterGlow = 2,
    kFilterBevel = 3,
    kFilterGradientGlow = 4,
    kFilterConvolution = 5,
    kFilterColorMatrix = 6,
    kFilterGradientBevel = 7,
    kFilterDisplacementMap = 8,
};

// The process-wide MMX flag: set on x86-64, where every processor has MMX. It lets prepared colour
// matrices take their fixed-point path (which rounds differently from the float path) and kernels the
// integer 3x3 path (which gives the general path's bytes); tests clear it to run the plain paths.
extern bool filterMmxAvailable;
// Set where the processor runs AVX2: the vector box blur then takes four rows at a time (the same bytes);
// tests clear it to run the two-row form.
extern bool filterAvx2Available;

// The spread of quality box-blur passes relative to one pass.
float BlurQualityFactor(int32_t quality);

class BitmapFilter {
public:
    BitmapFilter() = default;
    virtual ~BitmapFilter() = default;
    BitmapFilter(const BitmapFilter&) = delete;
    BitmapFilter& operator=(const BitmapFilter&) = delete;

    virtual int32_t GetTypeNumber() const { return -1; }
    virtual void GrowBounds(const Rect& clip, const Rect& source, Rect* out, int32_t unitsPerPixel,
                            const FilterScale& scale);
    virtual bool Apply(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
                       const Rect& destinationRect, const Rect& clip, const FilterScale& scale);
    virtual const char* GetClassName() const { return nullptr; }
    virtual BitmapFilter* Clone() const { return nullptr; }
    virtual bool Equals(const BitmapFilter& other) const;

    BitmapFilter* next = nullptr;
    BitmapFilter* previous = nullptr;
};

class BlurFilter : public BitmapFilter {
public:
    int32_t GetTypeNumber() const override { return kFilterBlur; }
    void GrowBounds(const Rect& clip, const Rect& source, Rect* out, int32_t unitsPerPixel,
                    const FilterScale& scale) override;
    bool Apply(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
               const Rect& destinationRect, const Rect& clip, const FilterScale& scale) override;
    const char* GetClassName() const override { return "tavro.filters.BlurFilter"; }
    BitmapFilter* Clone() const override;
    bool Equals(const BitmapFilter& other) const override;

    static BlurFilter* ConstructFromMovieData(TagReader* reader);
    // Blurs the source rectangle into the destination at the point (the same surface may be both).
    void BlurRect(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination, const Point& at,
                  const FilterScale& scale);

    double blurX = 4.0;
    double blurY = 4.0;
    int32_t quality = 1;
};

// The shadow family shares its fields, GrowBounds and Apply.
class DropShadowFilter : public BitmapFilter {
public:
    int32_t GetTypeNumber() const override { return kFilterDropShadow; }
    void GrowBounds(const Rect& clip, const Rect& source, Rect* out, int32_t unitsPerPixel,
                    const FilterScale& scale) override;
    bool Apply(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
               const Rect& destinationRect, const Rect& clip, const FilterScale& scale) override;
    const char* GetClassName() const override { return "tavro.filters.DropShadowFilter"; }
    BitmapFilter* Clone() const override;
    bool Equals(const BitmapFilter& other) const override;

    static DropShadowFilter* ConstructFromMovieData(TagReader* reader);

    uint32_t color = 0xFF000000;
    uint32_t shadowColor = 0xFF000000;
    double blurX = 4.0;
    double blurY = 4.0;
    int32_t quality = 1;
    int32_t strength = 0x100;
    double angle = 0.785398163;
    double distance = 4.0;
    bool inner = false;
    bool knockout = false;
    bool compositeSource = true;
    bool bevel = false;
    bool onTop = false;

protected:
    void CopyShadowFields(DropShadowFilter* to) const;
};

class GlowFilter : public DropShadowFilter {
public:
    GlowFilter() {
        color = 0xFFFF0000;
        blurX = blurY = 6.0;
        strength = 0x200;
        angle = 0;
        distance = 0;
    }
    int32_t GetTypeNumber() const override { return kFilterGlow; }
    const char* GetClassName() const override { return "tavro.filters.GlowFilter"; }
    BitmapFilter* Clone() const override;
    static GlowFilter* ConstructFromMovieData(TagReader* reader);
};

class BevelFilter : public DropShadowFilter {
public:
    BevelFilter() {
        color = 0xFFFFFFFF;
        bevel = true;
        inner = true;
    }
    int32_t GetTypeNumber() const override { return kFilterBevel; }
    const char* GetClassName() const override { return "tavro.filters.BevelFilter"; }
    BitmapFilter* Clone() const override;
    static BevelFilter* ConstructFromMovieData(TagReader* reader);
};

// Serves both gradient classes: bevel set makes it a gradient bevel.
class GradientGlowFilter : public DropShadowFilter {
public:
    explicit GradientGlowFilter(bool isBevel = false) {
        bevel = isBevel;
        inner = true;
        for (auto& e : ramp.entries) e[0] = e[1] = e[2] = e[3] = 0;
    }
    int32_t GetTypeNumber() const override { return bevel ? kFilterGradientBevel : kFilterGradientGlow; }
    const char* GetClassName() const override {
        return bevel ? "tavro.filters.GradientBevelFilter" : "tavro.filters.GradientGlowFilter";
    }
    BitmapFilter* Clone() const override;
    bool Equals(const BitmapFilter& other) const override;
    static GradientGlowFilter* ConstructFromMovieData(TagReader* reader, bool isBevel);
    void RebuildRamp();
    // The ramp entry k as a pixel word (premultiplied).
    uint32_t RampColor(int32_t k) const {
        const uint8_t* e = ramp.entries[k];
        return uint32_t(e[3]) << 24 | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
    }

    GradientRecord stops;
    GradientRamp ramp;
};

class ConvolutionFilter : public BitmapFilter {
public:
    // Movie data may hold up to 255 x 255; larger kernels than scripts may set cost a hang per frame.
    static constexpr int32_t kMaxMatrixSide = 15;

    ~ConvolutionFilter() override;
    int32_t GetTypeNumber() const override { return kFilterConvolution; }
    void GrowBounds(const Rect& clip, const Rect& source, Rect* out, int32_t unitsPerPixel,
                    const FilterScale& scale) override;
    bool Apply(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
               const Rect& destinationRect, const Rect& clip, const FilterScale& scale) override;
    const char* GetClassName() const override { return "tavro.filters.ConvolutionFilter"; }
    BitmapFilter* Clone() const override;
    bool Equals(const BitmapFilter& other) const override;

    static ConvolutionFilter* ConstructFromMovieData(TagReader* reader);
    // Sets the size; a larger product grows the matrix keeping entries by flat index, new ones 0. False
    // without memory (nothing changed).
    bool SetMatrixSize(int32_t columns, int32_t rows);
    bool CanUseFast3x3() const;
    // The per-pixel worker over the work rectangle (destination coordinates); srcLeft, srcTop the source
    // position of its first pixel; w, h the clip size.
    bool ApplyGeneral(const OffscreenBuffer& source, OffscreenBuffer* destination, const Rect& work, int32_t srcLeft,
                      int32_t srcTop, int32_t w, int32_t h) const;
    bool ApplyFast3x3(const OffscreenBuffer& source, OffscreenBuffer* destination, const Rect& work, int32_t srcLeft,
                      int32_t srcTop, int32_t w, int32_t h) const;

    int32_t matrixX = 0;
    int32_t matrixY = 0;
    float* matrix = nullptr;
    int32_t matrixCount = 0;
    float divisor = 1.0f;
    float bias = 0.0f;
    bool preserveAlpha = true;
    bool clamp = true;
    uint32_t color = 0;
};

class ColorMatrixFilter : public BitmapFilter {
public:
    ColorMatrixFilter() {
        for (float& t : matrix) t = 0;
        matrix[0] = matrix[6] = matrix[12] = matrix[18] = 1.0f;
        for (int16_t& c : fixedCoefficients) c = 0;
        for (int16_t& o : fixedOffsets) o = 0;
    }
    int32_t GetTypeNumber() const override { return kFilterColorMatrix; }
    void GrowBounds(const Rect& clip, const Rect& source, Rect* out, int32_t unitsPerPixel,
                    const FilterScale& scale) override;
    bool Apply(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
               const Rect& destinationRect, const Rect& clip, const FilterScale& scale) override;
    const char* GetClassName() const override { return "tavro.filters.ColorMatrixFilter"; }
    BitmapFilter* Clone() const override;
    bool Equals(const BitmapFilter& other) const override;

    static ColorMatrixFilter* ConstructFromMovieData(TagReader* reader);
    void PrepareMatrix();
    // One pixel through each path (sourceHasAlpha: a format-8 source; destHasAlpha: a format-8 destination).
    uint32_t ApplyFixed(uint32_t pixel, bool sourceHasAlpha, bool destHasAlpha, uint32_t transparent) const;
    uint32_t ApplyFloat(uint32_t pixel, bool sourceHasAlpha, bool destHasAlpha, uint32_t transparent) const;
    uint32_t ApplyAlphaOnly(uint32_t pixel) const;
    // The colour a fully transparent source pixel becomes.
    uint32_t TransparentColor(bool destHasAlpha) const;

    float matrix[20];
    bool fixedReady = false;
    bool alphaOnly = false;
    int16_t fixedCoefficients[16];
    int16_t fixedOffsets[4];
};

class DisplacementMapFilter : public BitmapFilter {
public:
    enum Mode : int32_t { kWrap = 0, kClamp = 1, kIgnore = 2, kColor = 3 };

    ~DisplacementMapFilter() override;
    int32_t GetTypeNumber() const override { return kFilterDisplacementMap; }
    void GrowBounds(const Rect& clip, const Rect& source, Rect* out, int32_t unitsPerPixel,
                    const FilterScale& scale) override;
    bool Apply(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
               const Rect& destinationRect, const Rect& clip, const FilterScale& scale) override;
    const char* GetClassName() const override { return "tavro.filters.DisplacementMapFilter"; }
    BitmapFilter* Clone() const override;
    bool Equals(const BitmapFilter& other) const override;

    // Holds a count on the new map, releasing the old one.
    void SetMapBitmap(BitmapData* map);
    void MeasureMap();
    void FetchQuad(const uint8_t* pixels, int32_t rowStride, int32_t x, int32_t y, int32_t width, int32_t height,
                   uint32_t out[4]) const;

    BitmapData* mapBitmap = nullptr;
    int32_t mapPointX = 0;
    int32_t mapPointY = 0;
    int32_t componentX = 0;
    int32_t componentY = 0;
    float scaleX = 0;
    float scaleY = 0;
    int32_t mode = kWrap;
    uint32_t color = 0;
    uint32_t premultipliedColor = 0;
    int32_t mapReachX = 0;
    int32_t mapReachY = 0;
    bool mapReachValid = false;
};

// Moves each edge of target by (moved - reference edge) x target size / reference size, in 64 bits: the
// filters trim their read areas as their write areas are clipped, whatever offsets scripts set.
void TrimInProportion(const Rect& reference, const Rect& moved, Rect* target);

// Copies the alpha byte of every pixel of the rectangle into the plane (XOR 0xFF with invert), one plane
// row per surface row; nothing when the surface has no pixels.
void ExtractAlphaPlane(OffscreenBuffer* surface, uint8_t* plane, const Rect& rect, int32_t stride, bool invert);

// The mode names in both directions: 0 "wrap", 1 "clamp", 2 "ignore", 3 "color"; others "unknown".
const char* DisplacementModeName(int32_t mode);
// Lower-cased first; anything but "clamp", "color" and "ignore" is wrap.
int32_t ParseDisplacementMode(const char* text);

}  // namespace tvx
