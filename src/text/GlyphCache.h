// The glyph cache of the advanced anti-aliasing path: distance fields per font outline, character and
// level, and coverage images per field, sub-pixel phase, size, scale, mode and cutoffs, both in hash
// tables with byte budgets and least-recently-used eviction; and the run renderer that queues a text
// run's glyphs into a glyph-coverage fill whose missing images the cache renders as the rasterizer
// reaches them.
//
// Contracts:
// - One cache per host record, made on first use, guarded by the host's font lock (re-entrant): every
//   entry point below that touches the tables takes it.
// - The budget arithmetic counts a node as 32 bytes and an image as 20 + 4 x extra words + pixels on
//   every platform, so what is evicted, and when, does not depend on pointer size.
// - A table never evicts the entry it is inserting: an entry that alone (with its node) exceeds the
//   budget is refused and stays the caller's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/TransformMatrix.h"
#include "text/DistanceField.h"
#include "text/TextRenderSettings.h"

namespace tvx {

class CorePlayer;
class DisplayObject;
class MovieStream;
class PlatformContext;
class ScanlineRenderer;
struct CharacterRecord;
struct FillRecord;
struct GlyphEntry;
struct GlyphImage;
struct GlyphRunState;
struct RasterEdge;

uint32_t SuperFastHash(const uint8_t* data, size_t length);
uint32_t HashWords(const uint32_t* words, size_t count, uint32_t initial);

class GlyphKey {
public:
    static constexpr int32_t kCapacity = 16;
    virtual ~GlyphKey() = default;
    void Clear() { count = 0; }
    void PushWord(uint32_t word) {
        if (count < kCapacity) words[count++] = word;
    }
    // round(v x 65536), and its low 16 bits; NaN and values beyond 32 bits push 0x80000000.
    void PushFixed(float v);
    void PushFraction(float v);
    uint32_t GetHash() const;

    uint32_t words[kCapacity] = {};
    int32_t count = 0;
};

class GlyphImageTable {
public:
    static constexpr uint32_t kNodeBytes = 32;  // 20 + 4 x 3 key words
    static constexpr uint32_t kEntryLimit = 0x1000000;
    static constexpr int32_t kLog2Buckets = 16;

    // Kind 0 holds fields, kind 1 images; null for another kind or a zero budget.
    static GlyphImageTable* Create(int32_t kind, size_t budget);
    static void Destroy(GlyphImageTable* table);

    // The value under a key; with touch the lookup counts and makes the entry newest.
    void* Lookup(const uint32_t key[3], bool touch, bool* found);
    // 0 done, 1 refused (the value stays the caller's).
    int32_t Insert(const uint32_t key[3], void* value);
    bool Remove(const uint32_t key[3]);
    void Clear();
    size_t EntrySize(const void* value) const;

    size_t budget = 0;
    size_t used = 0;
    uint32_t entries = 0;
    uint32_t hits = 0, misses = 0;
    int32_t kind = 0;

private:
    struct Node;
    void Evict(Node* node);
    Node** buckets_ = nullptr;
    Node* newest_ = nullptr;
    Node* oldest_ = nullptr;
};

struct GlyphOutlineSource {
    // The outline of a character code of an embedded font (y up, em 1024); null when the code is not in
    // the font, the font's tables are unsound or the shape cannot be read.
    static GlyphOutline* Build(const CharacterRecord* font, uint32_t code);
};

// The hash of a font's glyph shapes (0 when its offset and code tables are unsound: such a font has no
// outlines for this path), computed once and kept in the font record.
uint32_t FontOutlineHash(CharacterRecord* font);

class GlyphCache {
public:
    static constexpr size_t kFieldBudget = 0x300000;
    static constexpr size_t kImageBudget = 10480000;
    static constexpr float kFieldTolerance = 0.0002f;

    static GlyphCache* ForPlayer(CorePlayer* player);
    static void DestroyForHost(PlatformContext* host);

    GlyphCache(PlatformContext* host, int32_t version);
    virtual ~GlyphCache();
    GlyphCache(const GlyphCache&) = delete;
    GlyphCache& operator=(const GlyphCache&) = delete;

    void LoadBuiltInTables();
    const AntiAliasTable* ResolveFontTable(MovieStream* movie, CharacterRecord* font);
    void FindBuiltInRows(const char* name, size_t length, int32_t style, float size, int32_t colorType,
                         const AntiAliasTableRow** lower, const AntiAliasTableRow** upper) const;
    static void SetMaxLevel(CorePlayer* player, int32_t value, MovieStream* movie);

    // The field of a glyph at a level (built and inserted when missing, the two-level rule applied);
    // null when the glyph has no outline or memory runs out.
    const uint8_t* FindField(CharacterRecord* font, uint32_t fontHash, uint32_t code, int32_t level, int32_t movieLevel,
                             GlyphKey* key);
    bool HasField(uint32_t fontHash, uint32_t code, int32_t level);
    // Renders (or finds) a queued glyph's image and places it.
    void RenderCachedGlyph(GlyphRunState* run, GlyphEntry* glyph);

    uint32_t context;
    GlyphImageTable* fieldTable = nullptr;
    GlyphImageTable* imageTable = nullptr;
    // The host record the cache belongs to, whose font lock guards it; players come and go beside it.
    PlatformContext* host;
    AntiAliasTableList builtInTables;
    GlyphKey key;
    size_t fieldBudget = kFieldBudget;
    size_t imageBudget = kImageBudget;
    int32_t lcdOption = 0;
    int32_t defaultGridFit = 999;
    float fieldTolerance = kFieldTolerance;
    float secondFieldTolerance = 0.0f;
    // How many fields were built: the tests' window on the cache's work.
    uint32_t fieldsBuilt = 0, imagesRendered = 0;

private:
    void FieldKey(GlyphKey* k, uint32_t fontHash, uint32_t code, int32_t level, uint32_t out[3]) const;
};

// One text run drawn on the advanced path: each glyph is queued into a glyph-coverage fill, which a
// rectangle of edges around the run makes the rasterizer paint.
class GlyphRunRenderer {
public:
    // runMatrix maps the run's text units to the renderer's sub-pixels; fills and edges go to the lists.
    GlyphRunRenderer(GlyphCache* cache, DisplayObject* instance, const TransformMatrix& runMatrix,
                     ScanlineRenderer* renderer, FillRecord** fillList, RasterEdge** edgeList, int32_t version);
    virtual ~GlyphRunRenderer() = default;

    // The glyph fill, with edges around the run's rectangle (mapped by rectMatrix to sub-pixels); null
    // without memory.
    FillRecord* PrepareRun(const Rect& runRect, const TransformMatrix& rectMatrix, bool lcdOff, int32_t* fillCounter);
    // A glyph of a font at sizeText (text units per em), its origin in text units; color is ARGB
    // premultiplied.
    void DrawGlyph(CharacterRecord* font, uint32_t code, uint32_t color, int32_t sizeText, float originX,
                   float originY);

    // Device pixels per pixel of text across (x) and down of a run matrix (text twips to the renderer's
    // sub-pixels, aa of them to a pixel).
    static void ScalesOf(const TransformMatrix& runMatrix, int32_t aa, float* scaleX, float* scaleY);
    // A glyph advance (text twips) as pixel grid fitting moves the pen: on the eighth-pixel grid its
    // origins snap to, so that what is measured is what is drawn; scaleX as ScalesOf gives it.
    static double GridFitAdvance(double twips, float scaleX);

    // A glyph origin (device pixels, y down) on the grid of an axis-aligned run: x to an eighth of a pixel
    // (grid fit pixel) or a quarter, y to a quarter (none) or a whole pixel. Other runs keep theirs.
    static void SnapOrigin(float rotation, int32_t gridFit, float* x, float* y);

    DisplayObject* instance;
    FillRecord* fill = nullptr;
    TransformMatrix runMatrix;
    GlyphCache* cache;
    ScanlineRenderer* renderer;
    FillRecord** fillList;
    RasterEdge** edgeList;
    int32_t version;
    int32_t lcd = 7;
    FloatMatrix floatMatrix;
    float scaleX = 1, scaleY = 1;
    float rotation = 0;
    GlyphKey key;
};

}  // namespace tvx
