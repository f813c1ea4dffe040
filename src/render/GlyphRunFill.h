// Glyph-coverage fills: text drawn from pre-rendered glyph images. The fill keeps the glyphs of a
// text instance, activates on each pixel row the glyphs that cross it, and blends their coverage
// rows into the spans being composited: grey coverage (kind 4) or per-channel coverage that
// changes the colour below (kind 3).
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/PixelLanes.h"

namespace tvx {

class DisplayObject;
struct FillRecord;

// A glyph's coverage, one block: bottom row first. Grey images (kind 0) hold one byte per pixel;
// per-channel images (kind 1) one word per pixel, red in bits 16-23, green 8-15, blue 0-7 and a skip
// count k in bits 24-31 (a word with k > 0 stands for k + 1 pixels left untouched). The extra words
// carry whatever their maker keeps with the image (the glyph cache: its placement). Counted: every
// holder takes a reference; the image goes with the last one.
struct GlyphImage {
    int16_t kind = 0;
    uint16_t width = 0, height = 0;
    uint16_t extraCount = 0;
    uint32_t* extra = nullptr;
    uint8_t* pixels = nullptr;
    int32_t refCount = 0;

    // A cleared image with no reference yet; null without memory.
    static GlyphImage* Create(int16_t kind, uint16_t width, uint16_t height, uint16_t extraCount);
    // The bytes the image stands for in a budget: a 20-byte head, the extra words and the pixels.
    size_t BlockSize() const { return 20 + 4 * size_t(extraCount) + size_t(width) * height * (kind ? 4 : 1); }
    bool PerChannel() const { return kind == 1; }
    void AddRef() { ++refCount; }
    void Release();
};

struct GlyphEntry {
    int16_t left = 0, right = 0;  // device pixels, right excluded
    int16_t top = 0, bottom = 0;  // rows, bottom excluded
    uint32_t color = 0;           // alpha << 24 | red << 16 | green << 8 | blue, premultiplied
    GlyphImage* image = nullptr;
    uint16_t parameterIndex = 0;
    // What the image is rendered from when it is missing (the glyph cache's record).
    const void* font = nullptr;
    uint16_t code = 0;
    uint8_t renderTried = 0;
    uint8_t gridFit = 1;  // the fitting the glyph was placed with (aligned text of a field may differ)
    uint32_t fontHash = 0;
    float x = 0, y = 0;  // device pixels, y up
    int16_t size = 0;    // quarter pixels
};

struct GlyphRunState {
    static constexpr int32_t kNoRow = 0x7fff;

    DisplayObject* owner = nullptr;
    // The run the glyphs were queued for, and who renders their missing images (the glyph cache):
    // it sets the entry's image (one reference taken for the entry) and rectangle, or leaves no image.
    float rotation = 0, scaleX = 1, scaleY = 1;
    uint8_t lcd = 0, gridFit = 1;
    void (*renderMissing)(GlyphRunState* run, GlyphEntry* glyph) = nullptr;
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
