// Glyph-coverage fills: text drawn from pre-rendered glyph images. The fill keeps the glyphs of a
// text instance, activates on each pixel row the glyphs that cross it, and blends their coverage
// rows into the spans being composited: grey coverage (kind 4) or per-channel coverage that
// changes the colour below (kind 3).
#pragma once
#include <cstdint>

#include "render/PixelLanes.h"

namespace tvx {

class DisplayObject;
struct FillRecord;

// A glyph's coverage: bottom row first. Grey images hold one byte per pixel; per-channel images
// one word per pixel, red in bits 16-23, green 8-15, blue 0-7 and a skip count k in bits 24-31
// (a word with k > 0 stands for k + 1 pixels left untouched). Counted.
struct GlyphCoverageImage {
    uint16_t width = 0, height = 0;
    int32_t refCount = 1;
    uint8_t* bits = nullptr;  // owned
    bool perChannel = false;

    // An image of the size with cleared bits; null without memory.
    static GlyphCoverageImage* Create(uint16_t width, uint16_t height, bool perChannel);
    void AddRef() { ++refCount; }
    void Release();
};

struct GlyphEntry {
    int16_t left = 0, right = 0;  // device pixels, right excluded
    int16_t top = 0, bottom = 0;  // rows, bottom excluded
    uint32_t color = 0;           // alpha << 24 | red << 16 | green << 8 | blue, premultiplied
    GlyphCoverageImage* image = nullptr;
    uint16_t parameterIndex = 0;
};

struct GlyphRunState {
    static constexpr int32_t kNoRow = 0x7fff;

    DisplayObject* owner = nullptr;
    int32_t firstCandidate = 0;
    uint8_t sorted = 0;
    int32_t glyphCount = 0, glyphCapacity = 0;
    GlyphEntry* glyphs = nullptr;
    struct IndexEntry {
        int32_t top;
        int32_t glyph;
    };
    IndexEntry* index = nullptr;
    int32_t currentRow = kNoRow;
    int32_t bandTop = -kNoRow, bandBottom = -kNoRow;
    int32_t hint = 0;
    struct ActiveEntry {
        int32_t key;  // left << 16 | right
        int32_t glyph;  // -1 for the closing sentinel
    };
    int32_t activeCount = 0, activeCapacity = 0;
    ActiveEntry* active = nullptr;
    float (*parameters)[7] = nullptr;
    int32_t parameterCount = 0, parameterCapacity = 0;

    // The arrays at their first sizes; false without memory.
    bool Init();
    // Adds a glyph (taking a reference on its image) with its parameter record; a fill that was
    // already sorted starts over, so that it is filled anew before each drawing. False when
    // memory runs out (the glyph is not added).
    bool AddGlyph(const GlyphEntry& glyph, const float parameters[7]);
    void SelectRow(int32_t row);
    void Release();
};

// The payload of a kind-3 or kind-4 fill, made when the fill gets that kind.
GlyphRunState* GlyphRunOf(FillRecord* fill);
bool PrepareGlyphRunFill(FillRecord* fill);
void ReleaseGlyphRunFill(FillRecord* fill);

void GreyGlyphPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer);
void ChannelGlyphPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer);
// Kind 4 at one pixel: the glyphs over transparent black.
void SampleGreyGlyphFill(FillRecord* fill, int32_t x, PixelLanes* out);
// Kind 3 at one pixel: the colour below, changed by the glyphs' coverage.
PixelLanes TransformByChannelGlyphs(FillRecord* fill, int32_t x, PixelLanes below);

}  // namespace tvx
