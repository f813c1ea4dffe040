/*
 * Paints runs of glyphs by laying their coverage images over a row of pixel lanes. Glyphs are
 * queued with AddGlyph, which holds a reference to each image, and the first SelectRow after that
 * sorts them by top. SelectRow then keeps a list of the glyphs that cross the current band of
 * rows, ordered by left edge and closed by an end marker, and ForEachGlyphRow walks that list for
 * a span. Painters and samplers therefore have to select the row before they blend. Grey glyphs
 * have one coverage per pixel, channel glyphs one each for blue, green and red.
 */
#include "render/GlyphRunFill.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/MemoryHeap.h"
#include "render/FillRecord.h"
#include "render/LayerStack.h"
#include "render/PixelBlend.h"
#include "render/ScanlineRenderer.h"

namespace tvx {

namespace {

constexpr int32_t kFirstGlyphs = 32, kFirstActive = 8, kFirstParameters = 2;
constexpr float kParameterPreset[5] = {16.0f, 0.0f, 0.0f, 0.5f, -0.56f};

// Makes room for at least one element past count, by doubling: a full array of 8 becomes 16.
// Elements are moved as raw bytes. When memory runs out, the old array and its capacity stay
// valid.
template <class T>
bool Grow(T** array, int32_t* capacity, int32_t count, int32_t first) {
    if (*array && count < *capacity) return true;
    const int32_t wanted = *array ? *capacity * 2 : first;
    T* grown = static_cast<T*>(AllocateMemory(sizeof(T) * size_t(wanted)));
    if (!grown) return false;
    if (*array && count) std::memcpy(static_cast<void*>(grown), *array, sizeof(T) * size_t(count));
    FreeMemory(*array);
    *array = grown;
    *capacity = wanted;
    return true;
}

// A key holds the left edge in its high half and the right edge in its low half, both signed: left
// -3 and right 5 give 0xfffd0005. Comparing keys thus orders glyphs by left edge, then by right.
int32_t RightOf(int32_t key) { return int16_t(key & 0xffff); }
int32_t LeftOf(int32_t key) { return key >> 16; }

// Calls blend(glyph, image row, first column, count, first pixel) for each active glyph that
// crosses the current row within [x0, x1).
template <class Blend>
void ForEachGlyphRow(GlyphRunState* g, int32_t row, int32_t x0, int32_t x1, Blend&& blend) {
    if (x0 >= GlyphRunState::kNoRow || g->activeCount == 0) return;
    int32_t i = std::max(g->hint - 1, 0);
    while (i > 0 && x0 <= RightOf(g->active[i].key)) --i;
    while (g->active[i].glyph >= 0 && RightOf(g->active[i].key) <= x0) ++i;
    // The end marker's negative glyph stops the walk, so no count is checked. The list is ordered
    // by left edge, so the first glyph at or beyond x1 ends it too.
    for (; g->active[i].glyph >= 0; ++i) {
        const GlyphRunState::ActiveEntry& a = g->active[i];
        if (LeftOf(a.key) >= x1) break;
        const GlyphEntry& e = g->glyphs[a.glyph];
        if (e.top > row || !e.image || e.image->height <= row - e.top) continue;
        // Clips the image to the span: with x0 = 10, x1 = 20, left 7 and width 8, painting starts
        // at image column 3 and pixel 10 and runs for 5 pixels.
        const int32_t column = std::max(0, x0 - e.left);
        const int32_t start = std::max(x0, int32_t(e.left));
        const int32_t n = std::min(x1 - start, int32_t(e.image->width) - column);
        if (n <= 0) continue;
        // Image rows are stored bottom up: at the glyph's top row an image 12 high gives row 11.
        blend(e, e.image->height - (row - e.top) - 1, column, n, start);
    }
    g->hint = i;
}

// Lays premultiplied channel c with alpha a over d, scaled by coverage k. Over black, c = 255 at k
// = 128 gives 127. The result stays within a byte as long as c is not above a.
inline uint32_t GreyBlend(uint32_t d, uint32_t c, uint32_t a, uint32_t k) {
    return uint32_t(int32_t(d) + ((int32_t(c) - int32_t((d * a) >> 8)) * int32_t(k) >> 8));
}

void GreyRow(GlyphRunState* g, int32_t row, int32_t x0, int32_t x1, PixelLanes* span) {
    ForEachGlyphRow(g, row, x0, x1, [&](const GlyphEntry& e, int32_t imageRow, int32_t column, int32_t n, int32_t start) {
        // One byte per pixel, with rows packed at exactly the image width.
        const uint8_t* coverage = e.image->pixels + size_t(imageRow) * e.image->width + column;
        const uint32_t A = e.color >> 24, R = (e.color >> 16) & 0xff, G = (e.color >> 8) & 0xff, B = e.color & 0xff;
        PixelLanes* d = span + (start - x0);
        for (int32_t k = 0; k < n; ++k) {
            const uint32_t c = coverage[k];
            if (!c) continue;
            const PixelLanes p = d[k];
            d[k] = MakePixelLanes(GreyBlend(LaneBlue(p), B, A, c), GreyBlend(LaneGreen(p), G, A, c),
                                  GreyBlend(LaneRed(p), R, A, c), GreyBlend(LaneAlpha(p), A, A, c));
        }
    });
}

void ChannelRow(GlyphRunState* g, int32_t row, int32_t x0, int32_t x1, PixelLanes* span) {
    ForEachGlyphRow(g, row, x0, x1, [&](const GlyphEntry& e, int32_t imageRow, int32_t column, int32_t n, int32_t start) {
        // Four bytes per pixel: coverage for blue, green and red from the low byte up, then the
        // skip count.
        const uint8_t* rowBits = e.image->pixels + 4 * (size_t(imageRow) * e.image->width);
        const uint32_t A = e.color >> 24, R = (e.color >> 16) & 0xff, G = (e.color >> 8) & 0xff, B = e.color & 0xff;
        // A skip word passes over several pixels: walk from the row's start to the first column.
        int32_t col = 0;
        while (col < column + n && col < e.image->width) {
            uint32_t w;
            std::memcpy(&w, rowBits + 4 * col, 4);
            const uint32_t skip = w >> 24;
            if (skip) {
                // The count excludes the word's own pixel: a skip of 3 at column 2 leads on to
                // column 6.
                col += int32_t(skip) + 1;
                continue;
            }
            // Words left of the span are read only for their skips.
            if (col >= column) {
                PixelLanes& p = span[start - x0 + (col - column)];
                // The GreyBlend formula with a coverage for each channel, and with the result held
                // to 0 to 255.
                auto ch = [A](uint32_t d, uint32_t c, uint32_t k) {
                    return uint32_t(std::clamp(int32_t(d) + ((int32_t(c) - int32_t((d * A) >> 8)) * int32_t(k) >> 8), 0, 255));
                };
                // The alpha of the pixel below is kept: these glyphs recolour what is there and
                // add no coverage of their own.
                p = MakePixelLanes(ch(LaneBlue(p), B, w & 0xff), ch(LaneGreen(p), G, (w >> 8) & 0xff),
                                   ch(LaneRed(p), R, (w >> 16) & 0xff), LaneAlpha(p));
            }
            ++col;
        }
    });
}

}  // namespace

// Header, extra words and pixels share one block, so a single free drops them all. The header is
// rounded up to 16 bytes, and the extra words keep four-byte pixels aligned.
GlyphImage* GlyphImage::Create(int16_t kind, uint16_t width, uint16_t height, uint16_t extraCount) {
    const size_t pixelBytes = size_t(width) * height * (kind ? 4 : 1);
    const size_t head = (sizeof(GlyphImage) + 15) & ~size_t(15);
    void* block = AllocateMemory(head + 4 * size_t(extraCount) + pixelBytes);
    if (!block) return nullptr;
    auto* image = new (block) GlyphImage();
    image->kind = kind;
    image->width = width;
    image->height = height;
    image->extraCount = extraCount;
    uint8_t* after = static_cast<uint8_t*>(block) + head;
    image->extra = extraCount ? reinterpret_cast<uint32_t*>(after) : nullptr;
    image->pixels = after + 4 * size_t(extraCount);
    // Zeroed pixels are empty in both kinds: no coverage, and for channel words no skip.
    std::memset(after, 0, 4 * size_t(extraCount) + pixelBytes);
    return image;
}

// The last reference frees the block with its pixels, so a caller must not use the image after
// giving up its own.
void GlyphImage::Release() {
    if (--refCount > 0) return;
    FreeMemory(this);
}

bool GlyphRunState::Init() {
    *this = GlyphRunState();
    // glyphs and index share glyphCapacity. The second call still allocates, because a null array
    // is given its first size whatever the capacity says. A failure can leave some arrays made,
    // which Release frees.
    return Grow(&glyphs, &glyphCapacity, 0, kFirstGlyphs) && Grow(&index, &glyphCapacity, 0, kFirstGlyphs) &&
           Grow(&active, &activeCapacity, 0, kFirstActive) &&
           Grow(&parameters, &parameterCapacity, 0, kFirstParameters);
}

// On failure the glyph is not counted and no reference to its image is taken.
bool GlyphRunState::AddGlyph(const GlyphEntry& glyph, const float params[7]) {
    if (sorted) {
        // A sorted fill was drawn: the text engine fills it anew.
        for (int32_t i = 0; i < glyphCount; ++i)
            if (glyphs[i].image) glyphs[i].image->Release();
        glyphCount = 0;
        sorted = 0;
    }
    if (glyphCount == glyphCapacity) {
        // Each array grows against its own copy of the capacity, and the shared one rises only
        // when both have room. If index fails, glyphs is merely larger than recorded.
        int32_t capacity = glyphCapacity;
        if (!Grow(&glyphs, &capacity, glyphCount, kFirstGlyphs)) return false;
        int32_t indexCapacity = glyphCapacity;
        if (!Grow(&index, &indexCapacity, glyphCount, kFirstGlyphs)) return false;
        glyphCapacity = std::min(capacity, indexCapacity);
    }
    int32_t p = 0;
    while (p < parameterCount && std::memcmp(parameters[p], params, sizeof(float) * 7) != 0) ++p;
    // Glyphs with byte-identical parameters share one entry; only a new set is appended.
    if (p == parameterCount) {
        if (!Grow(&parameters, &parameterCapacity, parameterCount, kFirstParameters)) return false;
        std::memcpy(parameters[p], kParameterPreset, sizeof(kParameterPreset));
        std::memcpy(parameters[p], params, sizeof(float) * 7);
        ++parameterCount;
    }
    GlyphEntry& e = glyphs[glyphCount];
    e = glyph;
    e.parameterIndex = uint16_t(p);
    // Balanced by the Release when a drawn run is filled anew or the whole state is released.
    if (e.image) e.image->AddRef();
    index[glyphCount] = IndexEntry{glyph.top, glyphCount};
    ++glyphCount;
    return true;
}

void GlyphRunState::SelectRow(int32_t row) {
    // Ties go by glyph number, since std::sort alone would leave their order open.
    auto byTop = [](const IndexEntry& a, const IndexEntry& b) { return a.top != b.top ? a.top < b.top : a.glyph < b.glyph; };
    if (!sorted) {
        sorted = 1;
        // Tops are read again because a glyph's rows may have changed since it was queued.
        for (int32_t i = 0; i < glyphCount; ++i) index[i].top = glyphs[index[i].glyph].top;
        std::sort(index, index + glyphCount, byTop);
        bandTop = bandBottom = -kNoRow;
        firstCandidate = 0;
    }
    if (row != currentRow) {
        // A row above the current one: the pass started again.
        if (row < currentRow) bandTop = bandBottom = -kNoRow, firstCandidate = 0;
        currentRow = row;
        // The active list holds for every row from bandTop up to bandBottom (excluded), so only a
        // row outside it costs a rebuild.
        if (row < bandTop || row >= bandBottom) {
            activeCount = 0;
            while (firstCandidate < glyphCount && glyphs[index[firstCandidate].glyph].bottom <= row) ++firstCandidate;
            // Missing images are rendered as the rows reach their glyphs (the rows queued with a glyph are
            // the ones its image gets), so glyphs no pass reaches cost nothing. Rendering settles a glyph's
            // rows: the glyphs still ahead are put in order again.
            if (renderMissing) {
                bool rendered = false;
                for (int32_t k = firstCandidate; k < glyphCount; ++k) {
                    GlyphEntry& e = glyphs[index[k].glyph];
                    if (e.top > row) break;
                    if (e.image || e.renderTried) continue;
                    // Set before the call, so that a glyph whose rendering fails is not tried
                    // again on later rows.
                    e.renderTried = 1;
                    renderMissing(this, &e);
                    rendered = true;
                }
                if (rendered) {
                    for (int32_t k = firstCandidate; k < glyphCount; ++k) index[k].top = glyphs[index[k].glyph].top;
                    std::sort(index + firstCandidate, index + glyphCount, byTop);
                    while (firstCandidate < glyphCount && glyphs[index[firstCandidate].glyph].bottom <= row) ++firstCandidate;
                }
            }
            // A row between lines of text keeps the empty band until the next line starts.
            bandTop = firstCandidate < glyphCount ? std::min(row, index[firstCandidate].top) : row;
            // Open at first, then cut to the top of the next glyph and to the earliest bottom
            // among the active ones. At row 10, glyphs over rows 5 to 20, 8 to 15 and 18 to 30
            // (ends excluded) give a band that ends at 15.
            bandBottom = kNoRow;
            for (int32_t k = firstCandidate; k < glyphCount; ++k) {
                const GlyphEntry& e = glyphs[index[k].glyph];
                if (e.top > row) {
                    bandBottom = e.top;
                    break;
                }
                // A glyph whose image could not be rendered draws nothing.
                if (!e.image || e.bottom <= row) continue;
                // Asks for one slot more than the entry needs, to leave room for the end marker.
                if (!Grow(&active, &activeCapacity, activeCount + 1, kFirstActive)) break;
                active[activeCount++] = ActiveEntry{int32_t(e.left) << 16 | (uint16_t(e.right)), index[k].glyph};
            }
            // The band ends where the first active glyph ends too.
            for (int32_t k = 0; k < activeCount; ++k) bandBottom = std::min<int32_t>(bandBottom, glyphs[active[k].glyph].bottom);
            // Left to right for the walk over a span; the glyph number settles ties, so
            // overlapping glyphs blend in a fixed order.
            std::sort(active, active + activeCount, [](const ActiveEntry& a, const ActiveEntry& b) {
                return a.key != b.key ? a.key < b.key : a.glyph < b.glyph;
            });
            // The end marker has the largest left edge a key can hold and glyph -1, which no real
            // entry has.
            if (Grow(&active, &activeCapacity, activeCount + 1, kFirstActive)) active[activeCount] = ActiveEntry{0x7fff << 16, -1};
        }
    }
    // Reset at each call, even within a row, so the walk that follows starts from the leftmost
    // active glyph.
    hint = 0;
}

void GlyphRunState::Release() {
    for (int32_t i = 0; i < glyphCount; ++i)
        if (glyphs[i].image) glyphs[i].image->Release();
    FreeMemory(glyphs);
    FreeMemory(index);
    FreeMemory(active);
    FreeMemory(parameters);
    // The state can be filled again: with null arrays and zero counts, AddGlyph and SelectRow
    // allocate afresh as they need.
    glyphs = nullptr;
    index = nullptr;
    active = nullptr;
    parameters = nullptr;
    glyphCount = glyphCapacity = activeCount = activeCapacity = parameterCount = parameterCapacity = 0;
}

GlyphRunState* GlyphRunOf(FillRecord* fill) {
    // The payload of another kind has a different type and must not be read as a glyph run.
    if (fill->kind != kFillGlyph && fill->kind != kFillGlyphTransform) return nullptr;
    if (!fill->payload) {
        void* block = AllocateMemory(sizeof(GlyphRunState));
        if (!block) return nullptr;
        auto* g = new (block) GlyphRunState();
        if (!g->Init()) {
            g->Release();
            FreeMemory(g);
            return nullptr;
        }
        fill->payload = g;
    }
    return static_cast<GlyphRunState*>(fill->payload);
}

// Sets only the compositing painter; the caller has already chosen a direct painter that does
// nothing.
bool PrepareGlyphRunFill(FillRecord* fill) {
    if (!GlyphRunOf(fill)) return false;
    fill->compositingPainter = fill->kind == kFillGlyph ? GreyGlyphPainter : ChannelGlyphPainter;
    return true;
}

// Frees what the state holds but not its block, which the fill frees as its payload.
void ReleaseGlyphRunFill(FillRecord* fill) {
    if (auto* g = static_cast<GlyphRunState*>(fill->payload)) g->Release();
}

void GreyGlyphPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer) {
    GlyphRunState* g = static_cast<GlyphRunState*>(fill->payload);
    if (!g || x1 <= x0) return;
    const int32_t row = fill->renderer->pixelRow;
    g->SelectRow(row);
    if (fill->transparent < 2) {
        GreyRow(g, row, x0, x1, buffer);
        return;
    }
    // In a blend group the glyphs are laid on transparent black, transformed and blended.
    PixelLanes local[kCompositeChunk];
    // The run may not exceed kCompositeChunk pixels, the size of the local buffer; only the part
    // in use is cleared.
    std::memset(local, 0, sizeof(PixelLanes) * size_t(x1 - x0));
    GreyRow(g, row, x0, x1, local);
    BlendFillRun(fill, local, buffer, x1 - x0);
}

void ChannelGlyphPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer) {
    GlyphRunState* g = static_cast<GlyphRunState*>(fill->payload);
    if (!g || x1 <= x0) return;
    const int32_t row = fill->renderer->pixelRow;
    g->SelectRow(row);
    // Drawn straight onto the buffer in every blend state, because the result depends on the
    // colours already there.
    ChannelRow(g, row, x0, x1, buffer);
}

// A run of one pixel on transparent black, so a pixel no glyph covers comes out as 0.
void SampleGreyGlyphFill(FillRecord* fill, int32_t x, PixelLanes* out) {
    PixelLanes p = 0;
    GlyphRunState* g = static_cast<GlyphRunState*>(fill->payload);
    if (g) {
        g->SelectRow(fill->renderer->pixelRow);
        GreyRow(g, fill->renderer->pixelRow, x, x + 1, &p);
    }
    *out = p;
}

// Works on its own copy of the colour below and returns it unchanged where no glyph reaches the
// pixel.
PixelLanes TransformByChannelGlyphs(FillRecord* fill, int32_t x, PixelLanes below) {
    GlyphRunState* g = static_cast<GlyphRunState*>(fill->payload);
    if (!g) return below;
    g->SelectRow(fill->renderer->pixelRow);
    ChannelRow(g, fill->renderer->pixelRow, x, x + 1, &below);
    return below;
}

}  // namespace tvx
