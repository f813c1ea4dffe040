// Distance-field glyphs: a glyph outline becomes an adaptively sampled signed distance field (a
// quadtree over the unit square whose leaves hold 3 x 3 samples for biquadratic reconstruction, or two
// such grids where two edges meet, or two grids and a corner), and a finished field is rendered into
// coverage images at any size, scale, rotation and sub-pixel phase.
//
// Contracts:
// - A field is one block owned by its holder (the glyph cache) and freed with FreeIfNotNull. Every
//   reader checks the block's own offsets against its size, so a field never leads a sampler outside
//   its block whatever its bytes are.
// - Distances are in field units (the unit square's side), positive inside the glyph and negative
//   outside. Nothing here keeps state between calls.
// - Coordinates of the outline and of device pixels point up (y up); the glyph layer turns the image
//   rows over (an image's row 0 is its lowest).
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

struct GlyphImage;

// One segment of a glyph outline: kind 0 moves, 1 draws a line, 2 a quadratic curve through the
// control point; in units of a 1024 em, y up.
struct OutlineSegment {
    int32_t kind;
    float x, y;
    float cx, cy;
};

struct GlyphOutline {
    float xmin = 0, ymin = 0, xmax = 0, ymax = 0;  // bounds of every point, y up
    float emSize = 1024.0f;
    uint32_t code = 0;
    int32_t contourCount = 0;
    int32_t segmentCount = 0;
    OutlineSegment* segments = nullptr;  // owned
    // Alignment zones: two words of two 16-bit zone values each (x in the low halves, y in the high
    // halves; first word position, second extent) and the mask (bit 0 x, bit 1 y).
    uint32_t zones[2] = {0, 0};
    uint32_t zoneMask = 0;

    // An outline with room for `capacity` segments; null without memory.
    static GlyphOutline* Create(int32_t capacity);
    static void Destroy(GlyphOutline* outline);
};

struct FieldBuildSettings {
    int32_t level = 4;
    float tolerance = 0.0002f;
    float secondTolerance = 0.0f;
};

// What the glyph cache hands the renderer for one glyph.
struct GlyphRenderParams {
    float x = 0, y = 0;  // glyph origin in device pixels, y up
    float size = 0;      // pixels per em before the run's scales
    int32_t dpi = 72;
    float scaleX = 1, scaleY = 1;
    float x2 = 0, y2 = 0;
    float rotation = 0;  // radians, counter-clockwise with y up
    int32_t lcd = 0;     // 0 grey, 1..4 sub-pixel modes
    int32_t gridFit = 1; // 0 none, 1 pixel, 2 sub-pixel
    float insideCutoff = 0.5f, outsideCutoff = -0.5f;  // pixels
    float rampExponent = 1.0f;
};

// Where an image lies and how the renderer steps through the field (the placement words of an image).
struct GlyphPlacement {
    static constexpr uint32_t kFitting = 0x1, kThirds = 0x2, kLcd = 0x8, kZoneX = 0x10, kZoneY = 0x20;
    uint32_t flags = 0;
    float scaleX = 0, scaleY = 0;      // pixels per field unit on each axis, zones included
    float zoneX = 0, zoneY = 0;        // zone positions in pixels from the glyph origin
    float lowX = 0, lowY = 0;          // the image's low corner from the translation, pixels
    float translateX = 0, translateY = 0;  // field origin from the glyph origin, pixels (shifts included)
    int32_t originX = 0, originY = 0;  // the image's whole-pixel low corner
    static constexpr int32_t kWords = 11;
    void ToWords(uint32_t words[kWords]) const;
    void FromWords(const uint32_t words[kWords]);
};

struct CoverageState {
    float inside = 0, outside = 0;  // field units
    float rampExponent = 1.0f;
    int32_t lcd = 0;
};

struct GlyphLayout {
    int32_t width = 0, height = 0;
    GlyphPlacement placement;
    CoverageState coverage;
    // Field space per image pixel: field = origin + i * step x + j * step y at pixel centre (i, j).
    float fieldX0 = 0, fieldY0 = 0;
    float stepXx = 0, stepXy = 0, stepYx = 0, stepYy = 0;
};

class DistanceFieldRenderer {
public:
    static constexpr uint32_t kMagic = 0x41444631;
    static constexpr uint32_t kRootOffset = 72;
    static constexpr uint32_t kLargestField = 16u << 20;

    static uint32_t CreateContext() { return kMagic; }
    static uint32_t FieldSize(uint32_t context, const uint8_t* field);
    static void FreeIfNotNull(uint32_t context, void* block);
    // A block whose header is sound (magic, size, root offset); everything else is checked as read.
    static bool IsField(const uint8_t* field, size_t bytes);

    static float DecodeZoneValue(uint32_t bits);
    // Scale and offsets that centre the outline's bounds in the unit square with a margin.
    static void NormalizeOutline(float xmin, float ymin, float xmax, float ymax, float* scale, float* xOffset,
                                 float* yOffset);
    static float BiquadraticCell(const float samples[9], float u, float v);
    static float SampleField(const uint8_t* field, float x, float y);
    static uint8_t CoverageOf(const CoverageState& state, float distance);
    // The shift that puts a zone edge at pixel position p on the pixel grid; with thirds also the
    // sub-pixel phase.
    static float ZoneShift(float p, bool thirds, int32_t* phase);

    static bool Layout(uint32_t context, const uint8_t* field, const GlyphRenderParams& params, GlyphLayout* out);
    static bool LayoutOutline(uint32_t context, const GlyphOutline& outline, const GlyphRenderParams& params,
                              GlyphLayout* out);
    // Fills the image. Grey images of unrotated glyphs are filled leaf by leaf (vector arithmetic where
    // the processor has it); everything else, and the definition of every byte, is the plain walk that
    // samples the field at each pixel.
    static void RenderImage(uint32_t context, const uint8_t* field, const GlyphLayout& layout, GlyphImage* image);
    static void RenderImagePlain(uint32_t context, const uint8_t* field, const GlyphLayout& layout, GlyphImage* image);
    // The whole-pixel low corner of the image for a glyph at params' position.
    static void GridFitOrigin(uint32_t context, const GlyphRenderParams& params, const GlyphPlacement& placement,
                              int32_t* originX, int32_t* originY, int32_t* phase);

    // ---- construction ----
    static uint8_t* BuildField(uint32_t context, const GlyphOutline* outline, const FieldBuildSettings& settings);
    // Exact signed distances at field-space points (y on the sample rows' 1/65536 lattice keeps the
    // winding test off the end points), as the build computes them; false when the outline gives no
    // field.
    static bool ExactDistance(const GlyphOutline* outline, const float* xy, int32_t count, float* out);
};

}  // namespace tvx
