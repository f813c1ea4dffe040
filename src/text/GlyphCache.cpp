// The glyph cache: hashes and keys, the budgeted tables, glyph outlines from embedded fonts, the
// built-in tuning tables, and the rendering of queued glyphs.
#include "text/GlyphCache.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "core/FloatMath.h"
#include "core/HashTable.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"
#include "player/Timeline.h"
#include "render/EdgeBuilder.h"
#include "render/FillRecord.h"
#include "render/GlyphRunFill.h"
#include "render/PixelLanes.h"
#include "sys/DeviceFonts.h"
#include "render/RasterEdge.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"

namespace tvx {

// ---- hashes and keys ----

uint32_t SuperFastHash(const uint8_t* data, size_t length) {
    // Null or empty input hashes to 0. FontOutlineHash reads 0 as "no outlines", which is why it
    // replaces a zero result with 1 for a font that was read successfully.
    if (!data || length == 0) return 0;
    // The length seeds the state, so inputs that differ only by trailing zero bytes start from
    // different values. Halves are put together byte by byte, low byte first, so the data needs no
    // alignment.
    uint32_t h = uint32_t(length);
    auto half = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; };
    size_t groups = length >> 2;
    for (; groups > 0; --groups, data += 4) {
        h += half(data);
        const uint32_t tmp = (half(data + 2) << 11) ^ h;
        h = (h << 16) ^ tmp;
        h += h >> 11;
    }
    // The loop has moved data past the whole groups, so it now points at the 0 to 3 bytes left
    // over. With 7 bytes, one group is hashed above and case 3 takes the rest: a half word and
    // then the last byte.
    switch (length & 3) {
        case 3:
            h += half(data);
            h ^= h << 16;
            h ^= uint32_t(data[2]) << 18;
            h += h >> 11;
            break;
        case 2:
            h += half(data);
            h ^= h << 11;
            h += h >> 17;
            break;
        case 1:
            h += data[0];
            h ^= h << 10;
            h += h >> 1;
            break;
    }
    // These last shifts spread the final bytes over the whole word. Without them a change in the
    // tail would reach few of the bits.
    h ^= h << 3;
    h += h >> 5;
    h ^= h << 2;
    h += h >> 15;
    h ^= h << 10;
    return h;
}

namespace {

// One mixing round over three words, modulo 2^32. Each statement uses the result of the one before
// it, so the order is part of the hash. Every subtraction and xor-shift can be undone, so the
// round itself loses no information about its three inputs.
inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= b, a -= c, a ^= c >> 13;
    b -= c, b -= a, b ^= a << 8;
    c -= a, c -= b, c ^= b >> 13;
    a -= b, a -= c, a ^= c >> 12;
    b -= c, b -= a, b ^= a << 16;
    c -= a, c -= b, c ^= b >> 5;
    a -= b, a -= c, a ^= c >> 3;
    b -= c, b -= a, b ^= a << 10;
    c -= a, c -= b, c ^= b >> 15;
}

}  // namespace

// Hashes count whole words, three per round, starting from initial. The tables call it with
// exactly three words: one round in the loop, then the count is added, the switch adds nothing and
// a final round finishes. All users of one table must pass the same initial value, or they look in
// different buckets.
uint32_t HashWords(const uint32_t* k, size_t count, uint32_t initial) {
    uint32_t a = 0x9E3779B9u, b = 0x9E3779B9u, c = initial;
    size_t len = count;
    while (len >= 3) {
        a += k[0], b += k[1], c += k[2];
        Mix(a, b, c);
        k += 3, len -= 3;
    }
    // The full word count goes in, not the remainder, so a key and the same key extended by zero
    // words do not hash alike merely because the added words are zero.
    c += uint32_t(count);
    switch (len) {
        case 2:
            b += k[1];
            [[fallthrough]];
        case 1:
            a += k[0];
            break;
    }
    Mix(a, b, c);
    return c;
}

// Stores v as 16.16 fixed point, so floats that round to the same 1/65536 give the same key word.
// For example 1.5 becomes 98304, or 0x18000.
void GlyphKey::PushFixed(float v) { PushWord(uint32_t(RoundDoubleToInt(double(v) * 65536.0))); }

// Keeps only the part of v below one whole unit, which lets glyphs at different whole-pixel
// positions share an image. 10.25 becomes 0xA4000 and is masked to 0x4000, the same word as for
// 37.25. A negative value wraps upward: -0.25 gives 0xC000, the word for 0.75.
void GlyphKey::PushFraction(float v) { PushWord(uint32_t(RoundDoubleToInt(double(v) * 65536.0)) & 0xffff); }

// Packs the used words into a byte buffer of kCapacity words, so count must not exceed kCapacity.
// An empty key hashes to 0. Words are copied in the machine's own byte order, so the result is
// meant for use within the running process, not for storing.
uint32_t GlyphKey::GetHash() const {
    uint8_t bytes[4 * kCapacity];
    for (int32_t i = 0; i < count; ++i) std::memcpy(bytes + 4 * i, &words[i], 4);
    return SuperFastHash(bytes, size_t(count) * 4);
}

// ---- tables ----

struct GlyphImageTable::Node {
    // A node sits in two lists at once: its bucket's chain, through next and link, and the order
    // of use across the whole table, through older and newer. Code that removes a node must repair
    // both.
    Node* next;
    // Points either at the bucket head or at the previous node's next field. Evict can therefore
    // unlink a node by writing through it, without hashing the key again or walking the chain.
    Node** link;  // the slot that points at this node
    Node* older;
    Node* newer;
    // Owned by the table once Insert has returned 0. The table's kind decides whether it is a
    // distance field or a reference to a GlyphImage, and so how it is measured and freed.
    void* value;
    // The full key is kept and compared, because different keys can land in the same bucket.
    uint32_t key[3];
};

namespace {

// Lookup, Insert and Remove must all start the hash from this one value, otherwise entries could
// not be found again.
constexpr uint32_t kBucketSeed = 0x12311998;
// Works as a remainder only because the bucket count is a power of two: the mask keeps the low
// kLog2Buckets bits of the hash.
constexpr uint32_t kBucketMask = (1u << GlyphImageTable::kLog2Buckets) - 1;

}  // namespace

// Makes a table for distance fields (kind 0) or glyph images (kind 1), with a limit in bytes.
// Other kinds, a zero budget and failed allocations all give null, and callers test for that.
GlyphImageTable* GlyphImageTable::Create(int32_t kind, size_t budget) {
    if ((kind != 0 && kind != 1) || budget == 0) return nullptr;
    auto* t = new (std::nothrow) GlyphImageTable();
    if (!t) return nullptr;
    t->buckets_ = static_cast<Node**>(AllocateMemory(sizeof(Node*) << kLog2Buckets));
    if (!t->buckets_) {
        delete t;
        return nullptr;
    }
    // Lookup, Insert and Remove walk a chain until they meet a null pointer, so each bucket has to
    // start as null.
    std::memset(t->buckets_, 0, sizeof(Node*) << kLog2Buckets);
    t->kind = kind;
    t->budget = budget;
    return t;
}

// Clear must run before the buckets are freed, because evicting a node writes through its link,
// which may point into the bucket array. A null table is accepted, since GlyphCache creates its
// tables only on first use.
void GlyphImageTable::Destroy(GlyphImageTable* table) {
    if (!table) return;
    table->Clear();
    FreeMemory(table->buckets_);
    delete table;
}

// Measures a value by the table's kind. Insert adds this size to used and Evict works it out again
// to subtract it, so a stored value must not change its size while the table holds it, or the
// budget count drifts.
size_t GlyphImageTable::EntrySize(const void* value) const {
    if (!value) return 0;
    if (kind == 0) return DistanceFieldRenderer::FieldSize(0, static_cast<const uint8_t*>(value));
    return static_cast<const GlyphImage*>(value)->BlockSize();
}

// Finds a key by walking its bucket. With touch set, a hit also moves the entry to the newest end
// and the counters change. Without it the call leaves no trace, which is what HasField wants from
// a mere question. The returned value still belongs to the table and may go with a later
// insertion, removal or clear.
void* GlyphImageTable::Lookup(const uint32_t key[3], bool touch, bool* found) {
    *found = false;
    Node* n = buckets_[HashWords(key, 3, kBucketSeed) & kBucketMask];
    for (; n; n = n->next)
        if (n->key[0] == key[0] && n->key[1] == key[1] && n->key[2] == key[2]) break;
    if (!n) {
        if (touch) ++misses;
        return nullptr;
    }
    *found = true;
    if (touch) {
        ++hits;
        if (newest_ != n) {
            // Unlink from the use list and make newest.
            if (n->older) n->older->newer = n->newer;
            else oldest_ = n->newer;
            // n->newer cannot be null here, because n is not the newest entry. The neighbours are
            // joined first, while n still holds its old links; only then may those links be
            // overwritten.
            n->newer->older = n->older;
            n->older = newest_;
            n->newer = nullptr;
            // The previous newest entry must be linked to n before newest_ moves on, or the entry
            // would be lost from the order of use.
            newest_->newer = n;
            newest_ = n;
        }
    }
    return n->value;
}

// Returns 0 when the table has taken the value and 1 when it refused, in which case the value
// still belongs to the caller. It does not look for an equal key: a duplicate would go to the end
// of the chain, behind the entry Lookup finds first. GlyphCache therefore inserts only after a
// failed lookup.
int32_t GlyphImageTable::Insert(const uint32_t key[3], void* value) {
    if (!value) return 1;
    const size_t size = EntrySize(value);
    // An entry that would have to evict itself is refused like one larger than the budget.
    if (size > budget || size + kNodeBytes > budget) return 1;
    auto* n = static_cast<Node*>(AllocateMemory(sizeof(Node)));
    if (!n) return 1;
    // Walks to the null slot at the end of the chain. The address of that slot is needed
    // afterwards as the node's link.
    Node** slot = &buckets_[HashWords(key, 3, kBucketSeed) & kBucketMask];
    while (*slot) slot = &(*slot)->next;
    *slot = n;
    n->next = nullptr;
    n->link = slot;
    n->older = newest_;
    n->newer = nullptr;
    n->value = value;
    std::memcpy(n->key, key, sizeof(n->key));
    if (newest_) newest_->newer = n;
    else oldest_ = n;
    newest_ = n;
    // Taken before the count goes up. A table already at kEntryLimit reaches one more for a moment
    // and then drops its oldest entry, so it settles back at the limit.
    const bool full = entries >= kEntryLimit;
    used += kNodeBytes + size;
    ++entries;
    // Eviction comes last, when the new node is fully linked and counted. With a budget of 1000
    // and 900 used, an entry costing 200 brings used to 1100, and the oldest entries go until it
    // is 1000 or less. The new entry is left out of this, as the caller goes on using its value.
    if (full) Evict(oldest_);
    while (used > budget && oldest_ && oldest_ != n) Evict(oldest_);
    return 0;
}

// Unlinks n from the order of use and from its bucket, takes its cost off the budget and gives up
// its value. A field is freed at once, while an image only loses the table's reference and lives
// on while queued glyphs still hold it.
void GlyphImageTable::Evict(Node* n) {
    if (n->older) n->older->newer = n->newer;
    else oldest_ = n->newer;
    if (n->newer) n->newer->older = n->older;
    else newest_ = n->older;
    *n->link = n->next;
    if (n->next) n->next->link = n->link;
    // The size has to be read before the value is released below.
    used -= kNodeBytes + EntrySize(n->value);
    --entries;
    if (kind == 0) DistanceFieldRenderer::FreeIfNotNull(0, n->value);
    else static_cast<GlyphImage*>(n->value)->Release();
    FreeMemory(n);
}

// Drops one entry by key and reports whether there was one. Any pointer to its value obtained from
// Lookup must no longer be used if the value is a field.
bool GlyphImageTable::Remove(const uint32_t key[3]) {
    Node* n = buckets_[HashWords(key, 3, kBucketSeed) & kBucketMask];
    for (; n; n = n->next)
        if (n->key[0] == key[0] && n->key[1] == key[1] && n->key[2] == key[2]) break;
    if (!n) return false;
    Evict(n);
    return true;
}

// Empties the table but keeps its buckets and its hit and miss counters. The bucket heads become
// null on their own, as each eviction writes the following node into the slot it leaves.
void GlyphImageTable::Clear() {
    while (oldest_) Evict(oldest_);
    used = 0;
    entries = 0;
}

// ---- outlines ----

namespace {

// The font's glyph shapes and code table, when its offsets are sound: each glyph's bytes lie after the
// offset table, in order, inside the tag, and the code table follows them within the tag.
struct FontTables {
    // Offsets and lengths in this record are in bytes from the start of table. codeTable is where
    // the glyph shapes end and the character codes begin.
    const uint8_t* table = nullptr;
    uint32_t glyphs = 0, entryBytes = 2, codeBytes = 1, codeTable = 0, length = 0;
};

// Fills t and returns true only when all the checks pass; after a false result t may be half
// filled and must not be used. Build and FontOutlineHash rely on these checks when they index the
// font's bytes directly.
bool ReadFontTables(const CharacterRecord* font, FontTables* t) {
    if (!font || font->kind != kCharFont || (font->tag != kTagFont2 && font->tag != kTagFont3)) return false;
    const FontData& f = font->type.font;
    t->table = font->DefinitionBytes();
    t->glyphs = f.glyphCount;
    t->length = f.dataLength;
    t->entryBytes = (f.fontFlags & FontData::kWideOffsets) ? 4 : 2;
    t->codeBytes = (f.fontFlags & FontData::kWideCodes) ? 2 : 1;
    if (!t->table || t->glyphs == 0) return false;
    // The table has one entry more than there are glyphs, the last one being the offset of the
    // code table. Three glyphs with 2-byte offsets need 4 * 2 = 8 bytes, so no shape may start
    // before byte 8. The sum is done in 64 bits so that it is compared before it could be cut
    // short.
    const uint64_t tableBytes = uint64_t(t->glyphs + 1) * t->entryBytes;
    if (tableBytes > t->length) return false;
    uint32_t previous = uint32_t(tableBytes);
    for (uint32_t i = 0; i <= t->glyphs; ++i) {
        const uint32_t at = f.OffsetEntry(t->table, i);
        // Equal neighbours are allowed and stand for a glyph with no bytes, which Build turns away
        // later.
        if (at < previous || at > t->length) return false;
        previous = at;
    }
    t->codeTable = previous;
    return uint64_t(t->codeTable) + uint64_t(t->glyphs) * t->codeBytes <= t->length;
}

}  // namespace

// Hashes the bytes of all glyph shapes, without the offset and code tables, and keeps the result
// in the font. Fonts with equal shape bytes get the same hash and so share cache entries. Returns
// 0 when the font has no usable outlines.
uint32_t FontOutlineHash(CharacterRecord* font) {
    FontData& f = font->type.font;
    if (f.outlineState == 0) {
        FontTables t;
        // State 0 is "not tried", 1 is "hash ready" and 2 is "no outlines". Setting 2 before the
        // attempt means a font that fails is not read again for each glyph drawn.
        f.outlineState = 2;
        if (ReadFontTables(font, &t)) {
            const uint32_t first = (t.glyphs + 1) * t.entryBytes;
            f.outlineHash = SuperFastHash(t.table + first, t.codeTable - first);
            // A font whose shapes hash to 0 still has outlines: 0 stands for "none" here.
            if (f.outlineHash == 0) f.outlineHash = 1;
            f.outlineState = 1;
        }
    }
    return f.outlineState == 1 ? f.outlineHash : 0;
}

// Decodes the shape of one character into move, line and curve segments. The caller owns the
// outline and must destroy it. Null means that the font is unusable, the code is not in it, the
// shape is malformed or there is nothing to draw, as with a space.
GlyphOutline* GlyphOutlineSource::Build(const CharacterRecord* font, uint32_t code) {
    FontTables t;
    if (!ReadFontTables(font, &t)) return nullptr;
    const FontData& f = font->type.font;
    // The glyph count serves as "not found", since valid indices stop one below it. The search is
    // linear and the first match wins if a code occurs twice.
    uint32_t glyph = t.glyphs;
    for (uint32_t i = 0; i < t.glyphs; ++i) {
        const uint8_t* c = t.table + t.codeTable + i * t.codeBytes;
        const uint32_t v = t.codeBytes == 2 ? uint32_t(c[0]) | uint32_t(c[1]) << 8 : c[0];
        if (v == code) {
            glyph = i;
            break;
        }
    }
    if (glyph == t.glyphs) return nullptr;
    const uint32_t start = f.OffsetEntry(t.table, glyph);
    const uint32_t end = glyph + 1 < t.glyphs ? f.OffsetEntry(t.table, glyph + 1) : t.codeTable;
    if (end <= start) return nullptr;
    // Shapes in a DefineFont3 tag use units 20 times finer than those in DefineFont2. The scale
    // brings both to the same units: a coordinate of 20480 becomes 1024.
    const float scale = font->tag == kTagFont3 ? 1.0f / 20.0f : 1.0f;
    TagReader r;
    r.Init(t.table + start, 0, 8, int32_t(end - start), int32_t(end - start));
    const uint32_t bits = r.ReadU8();
    const int fillBits = int(bits >> 4), lineBits = int(bits & 15);
    // Each record takes at least 6 bits: the byte count bounds the segments.
    const int32_t capacity = int32_t((end - start) * 8 / 6) + 2;
    // A shape of 30 bytes gets room for 30 * 8 / 6 + 2 = 42 segments. The two extra leave room for
    // the starting move that is added when a shape draws before it moves.
    GlyphOutline* o = GlyphOutline::Create(capacity);
    if (!o) return nullptr;
    o->code = code;
    // The box starts inside out, so the first point passed to grow sets all four sides.
    o->xmin = o->ymin = 1e30f, o->xmax = o->ymax = -1e30f;
    auto grow = [o](float x, float y) {
        o->xmin = std::fmin(o->xmin, x), o->xmax = std::fmax(o->xmax, x);
        o->ymin = std::fmin(o->ymin, y), o->ymax = std::fmax(o->ymax, y);
    };
    // Appends one segment: kind 0 is a move, 1 a line and 2 a curve with a control point. It
    // returns false when the outline is full. Both y values change sign, because shape data has y
    // pointing down and the outline has it pointing up.
    auto add = [&](int32_t kind, int32_t x, int32_t y, int32_t cx, int32_t cy) {
        if (o->segmentCount >= capacity) return false;
        OutlineSegment s{kind, float(x) * scale, -float(y) * scale, float(cx) * scale, -float(cy) * scale};
        o->segments[o->segmentCount++] = s;
        grow(s.x, s.y);
        // A curve stays within the triangle of its end points and control point, so including the
        // control point gives a box that surely holds it, though sometimes a larger one than
        // needed.
        if (kind == 2) grow(s.cx, s.cy);
        return true;
    };
    int32_t x = 0, y = 0;
    bool moved = false, haveRef = false;
    int32_t refX = 0, refY = 0;
    bool ok = true;
    for (;;) {
        // Damaged data may have no end record, and this test is what ends the loop then. Such a
        // shape is rejected as a whole, not drawn in part.
        if (r.PastTagEnd()) {
            ok = false;
            break;
        }
        if (!r.ReadBit()) {
            const uint32_t flags = r.ReadUBits(5);
            if (flags == 0) break;
            if (flags & 0x10) {  // new styles never belong to a glyph
                ok = false;
                break;
            }
            if (flags & 0x01) {
                const int n = int(r.ReadUBits(5));
                // A move gives an absolute position in shape units, while the edges below give
                // distances from the current point.
                x = r.ReadSBits(n);
                y = r.ReadSBits(n);
                // A move back onto the first recorded move's point closes nothing new: it is not kept.
                if (haveRef && x == refX && y == refY) {
                    haveRef = false;
                } else {
                    if (!add(0, x, y, 0, 0)) ok = false;
                    ++o->contourCount;
                    moved = true;
                    if (!haveRef) haveRef = true, refX = x, refY = y;
                }
            }
            // Style numbers have no use in a glyph but must still be read, since skipping them
            // would leave the reader at the wrong bit for the next record.
            if (flags & 0x02) r.ReadUBits(fillBits);
            if (flags & 0x04) r.ReadUBits(fillBits);
            if (flags & 0x08) r.ReadUBits(lineBits);
            if (!ok) break;
            continue;
        }
        // An edge before any move starts at the origin, so a move to the current point is added to
        // open the contour.
        if (!moved) {
            if (!add(0, x, y, 0, 0)) break;
            ++o->contourCount;
            moved = true;
        }
        const bool straight = r.ReadBit();
        // The stored width is two less than the real one: a field of 3 means 5-bit distances.
        const int n = int(r.ReadUBits(4)) + 2;
        if (straight) {
            int32_t dx = 0, dy = 0;
            if (r.ReadBit()) {
                dx = r.ReadSBits(n), dy = r.ReadSBits(n);
            } else if (r.ReadBit()) {
                dy = r.ReadSBits(n);
            } else {
                dx = r.ReadSBits(n);
            }
            x += dx, y += dy;
            if (!add(1, x, y, 0, 0)) ok = false;
        } else {
            // The control point is relative to the current point and the end point is relative to
            // the control point. The reads must stay in this order, x before y and control before
            // end, as it is the order of the bits.
            const int32_t cx = x + r.ReadSBits(n), cy = y + r.ReadSBits(n);
            x = cx + r.ReadSBits(n), y = cy + r.ReadSBits(n);
            if (!add(2, x, y, cx, cy)) ok = false;
        }
        if (!ok) break;
    }
    int32_t drawn = 0;
    // Moves alone leave nothing to fill, so at least one line or curve is required.
    for (int32_t i = 0; i < o->segmentCount; ++i) drawn += o->segments[i].kind != 0;
    if (!ok || o->segmentCount < 2 || drawn == 0) {
        GlyphOutline::Destroy(o);
        return nullptr;
    }
    return o;
}

namespace {

// Copies the font's alignment zones for this character into the outline. The fields are cleared
// first, so a font or a character without zones leaves zeros behind. It must run before
// BuildField, which receives the outline.
void ApplyAlignmentZones(const CharacterRecord* font, GlyphOutline* o) {
    o->zones[0] = o->zones[1] = o->zoneMask = 0;
    HashTable* zones = font->type.font.alignZones;
    HashTable::Value v;
    if (!zones || !zones->Lookup(o->code, &v)) return;
    const auto* z = reinterpret_cast<const AlignZoneRecord*>(v);
    o->zones[0] = z->zone[0];
    o->zones[1] = z->zone[1];
    o->zoneMask = z->mask;
}

// Increases whenever a cache goes, so that fonts drop table choices that pointed into it.
uint32_t gCacheGeneration = 1;

}  // namespace

// ---- the cache ----

GlyphCache* GlyphCache::ForPlayer(CorePlayer* player) {
    // Without a player there is no host to hold the cache, so callers must be ready for null.
    if (!player) return nullptr;
    PlatformContext* host = player->Host();
    std::lock_guard<std::recursive_mutex> hold(host->fontLock);
    if (!host->glyphCache) {
        const int32_t version = player->rootLevel ? player->rootLevel->GetOwnVersion() : 8;
        host->glyphCache = new (std::nothrow) GlyphCache(host, version);
    }
    return host->glyphCache;
}

void GlyphCache::DestroyForHost(PlatformContext* host) {
    // The generation goes up in the same locked step that deletes the cache. Otherwise a font
    // could go on using a pointer into the built-in tables that are deleted with it.
    std::lock_guard<std::recursive_mutex> hold(host->fontLock);
    delete host->glyphCache;
    host->glyphCache = nullptr;
    ++gCacheGeneration;
}

GlyphCache::GlyphCache(PlatformContext* owner, int32_t) : context(DistanceFieldRenderer::CreateContext()), host(owner) {
    // Sub-pixel glyph images only where the desktop's font configuration asks for them.
    lcdOption = IsClearTypeEnabled() ? 1 : 0;
    LoadBuiltInTables();
}

GlyphCache::~GlyphCache() {
    // The tables are made on demand, so either may still be null here; Destroy accepts that.
    GlyphImageTable::Destroy(fieldTable);
    GlyphImageTable::Destroy(imageTable);
}

// Makes the three-word key of a distance field: font hash, character code and a hash of the build
// settings. A setting that changes the built field has to be pushed here as well, or fields built
// under the old value would be returned. k is only scratch space and loses its former content.
void GlyphCache::FieldKey(GlyphKey* k, uint32_t fontHash, uint32_t code, int32_t level, uint32_t out[3]) const {
    k->Clear();
    k->PushFixed(secondFieldTolerance);
    k->PushWord(uint32_t(level));
    k->PushFixed(fieldTolerance);
    out[0] = fontHash, out[1] = code, out[2] = k->GetHash();
}

// Asks whether a field exists without building it, creating the table or changing the order of
// use.
bool GlyphCache::HasField(uint32_t fontHash, uint32_t code, int32_t level) {
    if (!fieldTable) return false;
    GlyphKey k;
    uint32_t words[3];
    FieldKey(&k, fontHash, code, level, words);
    bool found;
    fieldTable->Lookup(words, false, &found);
    return found;
}

// Returns the field for a glyph, building and storing it when needed. The table keeps ownership,
// so callers hold the font lock while they use the pointer and do not keep it. Null means there is
// no table, no outline, or no field that could be built and stored.
const uint8_t* GlyphCache::FindField(CharacterRecord* font, uint32_t fontHash, uint32_t code, int32_t level,
                                     int32_t movieLevel, GlyphKey* k) {
    if (!fieldTable) fieldTable = GlyphImageTable::Create(0, fieldBudget);
    if (!fieldTable) return nullptr;
    uint32_t words[3];
    FieldKey(k, fontHash, code, level, words);
    bool found;
    void* field = fieldTable->Lookup(words, true, &found);
    if (found) return static_cast<const uint8_t*>(field);
    uint32_t other[3];
    if (level == 7) {
        // A large glyph's fine field replaces the movie level's coarse one.
        FieldKey(k, fontHash, code, movieLevel, other);
        if (movieLevel != 7) fieldTable->Remove(other);
    } else {
        // A glyph that asks for a coarser level is served from the level 7 field if one exists, so
        // the glyph does not need two fields.
        FieldKey(k, fontHash, code, 7, other);
        field = fieldTable->Lookup(other, true, &found);
        if (found) return static_cast<const uint8_t*>(field);
    }
    GlyphOutline* outline = GlyphOutlineSource::Build(font, code);
    if (!outline) return nullptr;
    // The zones have to be in place before the field is built from the outline.
    ApplyAlignmentZones(font, outline);
    FieldBuildSettings settings;
    settings.level = level;
    settings.tolerance = fieldTolerance;
    settings.secondTolerance = secondFieldTolerance;
    uint8_t* built = DistanceFieldRenderer::BuildField(context, outline, settings);
    GlyphOutline::Destroy(outline);
    if (!built) return nullptr;
    ++fieldsBuilt;
    // A refused field still belongs to this method, so it is freed here.
    if (fieldTable->Insert(words, built) != 0) {
        DistanceFieldRenderer::FreeIfNotNull(context, built);
        return nullptr;
    }
    return built;
}

void GlyphCache::SetMaxLevel(CorePlayer* player, int32_t value, MovieStream* movie) {
    // Only 3, 4 and 7 are accepted. An unchanged value returns early too, which avoids emptying
    // both tables for nothing.
    if (!movie || value == movie->glyphMaxLevel || (value != 3 && value != 4 && value != 7)) return;
    movie->glyphMaxLevel = value;
    // Drops what the movie has already rendered and marks it for redrawing, so that the new level
    // shows.
    if (movie->owner) {
        movie->owner->ReleaseRenderCacheTree();
        movie->owner->Invalidate();
    }
    GlyphCache* cache = ForPlayer(player);
    if (!cache) return;
    std::lock_guard<std::recursive_mutex> hold(player->Host()->fontLock);
    // Both tables must go. The key of an image does not contain the level, so an image made from a
    // field of the old level would still be found. The tables belong to the host, so other movies
    // there lose their entries as well and build them again.
    if (cache->fieldTable) cache->fieldTable->Clear();
    if (cache->imageTable) cache->imageTable->Clear();
}

namespace {

// Returns the name inside the font's own data, with its length given separately because it need
// not end in a zero. Null sends ResolveFontTable straight to its fallback by thickness.
const char* FontName(const CharacterRecord* font, size_t* length) {
    const FontData& f = font->type.font;
    *length = 0;
    if (!f.fontData || f.nameSpan < 3) return nullptr;
    // flags, language, name length, name
    const uint8_t* p = font->type.font.fontData;
    size_t n = p[2];
    const char* name = reinterpret_cast<const char*>(p + 3);
    while (n > 0 && name[n - 1] == 0) --n;  // a terminating zero is not part of the name
    *length = n;
    return name;
}

}  // namespace

// Chooses the tuning table for a font and remembers it in the font until the cache generation
// changes. The movie's own tables matter only at the time of that choice, as later calls return
// the stored pointer.
const AntiAliasTable* GlyphCache::ResolveFontTable(MovieStream* movie, CharacterRecord* font) {
    FontData& f = font->type.font;
    if (f.antiAliasTableGeneration == gCacheGeneration) return static_cast<const AntiAliasTable*>(f.antiAliasTable);
    size_t length;
    const char* name = FontName(font, &length);
    const bool bold = f.fontFlags & FontData::kBold, italic = f.fontFlags & FontData::kItalic;
    // Style is 0 for plain, 1 for bold, 2 for italic and 3 for both, the same numbering as in
    // kBuiltInTables.
    const int32_t style = bold && italic ? 3 : italic ? 2 : bold ? 1 : 0;
    const AntiAliasTableList* own = movie ? movie->glyphCacheHandle : nullptr;
    const AntiAliasTable* table = nullptr;
    if (name) {
        // An exact style is preferred to a plain one, and within each the movie's table is
        // preferred to the built-in one. The built-in list has no style 3, so bold italic "Times
        // New Roman" without a movie table ends at the plain entry, while the italic one finds its
        // own.
        if (own) table = own->Find(name, length, style);
        if (!table) table = builtInTables.Find(name, length, style);
        if (!table && own) table = own->Find(name, length, 0);
        if (!table) table = builtInTables.Find(name, length, 0);
    }
    if (!table) {
        // These four names must stay in kBuiltInTables with style 0, because this lookup has
        // nothing after it to fall back on.
        const char* fallback = f.thicknessHint == 0 ? "Courier New" : f.thicknessHint == 1 ? "Arial"
                               : f.thicknessHint == 2                ? "Arial Black"
                                                                     : "default";
        table = builtInTables.Find(fallback, std::strlen(fallback), 0);
    }
    // A null result is remembered too, so a font without a table is not searched for again in this
    // generation.
    f.antiAliasTable = table;
    f.antiAliasTableGeneration = gCacheGeneration;
    return table;
}

void GlyphCache::FindBuiltInRows(const char* name, size_t length, int32_t style, float size, int32_t colorType,
                                 const AntiAliasTableRow** lower, const AntiAliasTableRow** upper) const {
    *lower = *upper = nullptr;
    if (const AntiAliasTable* t = builtInTables.Find(name, length, style)) t->FindLocalRows(size, colorType, lower, upper);
}

// ---- queued glyphs ----

namespace {

// Reads one value from the parameter row that a queued glyph refers to, or 0 when its index is out
// of range. The value of i follows the order of the parameters array in DrawGlyph.
float Row(const GlyphRunState* run, const GlyphEntry* e, int32_t i) {
    return e->parameterIndex < run->parameterCount ? run->parameters[e->parameterIndex][i] : 0.0f;
}

bool FitsInt16(int64_t v) { return v >= -32768 && v <= 32767; }

// The default of 4 for an instance without a movie must match the one in DrawGlyph, or queueing
// and rendering would ask for different fields.
int32_t MovieLevelOf(const DisplayObject* instance) {
    const MovieStream* movie = instance && instance->character ? instance->character->ownerMovie : nullptr;
    return movie ? movie->glyphMaxLevel : 4;
}

// Glyphs are drawn only for an instance that scripts can reach: through the clip whose timeline
// takes its actions, or (when queued) through its own script object.
bool ScriptReachable(const DisplayObject* instance, bool ownObject) {
    if (instance->GetActionTarget()) return true;
    return ownObject && instance->timeline && instance->timeline->GetRootObject();
}

void RenderMissingGlyph(GlyphRunState* run, GlyphEntry* glyph) {
    // This function is stored in the run as a plain callback, so it has to find the cache again
    // through the run's owner.
    CorePlayer* player = run->owner ? run->owner->GetPlayer() : nullptr;
    if (GlyphCache* cache = GlyphCache::ForPlayer(player)) cache->RenderCachedGlyph(run, glyph);
}

}  // namespace

// Gives a queued glyph its image and its left, right, top and bottom edges. The image comes from
// the image table, or is rendered from the distance field and then stored. On failure it returns
// without setting e->image, so the glyph stays without one.
void GlyphCache::RenderCachedGlyph(GlyphRunState* run, GlyphEntry* e) {
    if (!run->owner || !e->font || !ScriptReachable(run->owner, false)) return;
    std::lock_guard<std::recursive_mutex> hold(host->fontLock);
    GlyphRenderParams p;
    p.x = p.x2 = e->x;
    p.y = p.y2 = e->y;
    // The queued size is in quarter units: 48 stands for 12.0.
    p.size = float(e->size) / 4.0f;
    p.scaleX = run->scaleX, p.scaleY = run->scaleY;
    p.rotation = run->rotation;
    p.lcd = run->lcd;
    p.gridFit = e->gridFit;
    // Items 5 and 6 are the final cutoffs and item 4 is the ramp exponent, in the order in which
    // DrawGlyph fills its parameters.
    p.insideCutoff = Row(run, e, 5);
    p.outsideCutoff = Row(run, e, 6);
    p.rampExponent = Row(run, e, 4);
    // Only unrotated glyphs go through the image table. The key holds no angle, so a rotated image
    // stored there would be returned for upright text.
    const bool axisAligned = run->rotation == 0.0f;
    if (!axisAligned) p.gridFit = 0;
    uint32_t imageKey[3] = {e->fontHash, e->code, 0};
    if (axisAligned) {
        key.Clear();
        // Only the fractions of the position enter the key; the whole-pixel part is put back by
        // GridFitOrigin further down. Any new parameter that changes the pixels must be added to
        // this list.
        key.PushFraction(p.x);
        key.PushFraction(p.y);
        key.PushFixed(p.size);
        key.PushFixed(p.scaleX);
        key.PushFixed(p.scaleY);
        key.PushWord(uint32_t(p.lcd) << 8 | uint32_t(p.gridFit));
        key.PushFixed(p.insideCutoff);
        key.PushFixed(p.outsideCutoff);
        key.PushFixed(p.rampExponent);
        // The hash has to be copied out now, because FindField below uses the same key object as
        // scratch space and clears it.
        imageKey[2] = key.GetHash();
    }
    if (!imageTable) imageTable = GlyphImageTable::Create(1, imageBudget);
    if (!imageTable) return;
    bool found = false;
    auto* image = axisAligned ? static_cast<GlyphImage*>(imageTable->Lookup(imageKey, true, &found)) : nullptr;
    int32_t ox = 0, oy = 0, phase;
    if (!image) {
        const int32_t movieLevel = MovieLevelOf(run->owner);
        // Large glyphs get the finest field whatever the movie asks for. A size of 24 with a scale
        // of 1.5 makes 36, which is at least 28, so level 7 is used; with a scale of 1 the movie's
        // level stays. DrawGlyph uses the same rule, so both steps reach the same field.
        const int32_t level = p.size * p.scaleY >= 28.0f ? 7 : movieLevel;
        auto* font = const_cast<CharacterRecord*>(static_cast<const CharacterRecord*>(e->font));
        const uint8_t* field = FindField(font, e->fontHash, e->code, level, movieLevel, &key);
        if (!field) return;
        GlyphLayout layout;
        if (!DistanceFieldRenderer::Layout(context, field, p, &layout)) return;
        image = GlyphImage::Create(p.lcd ? 1 : 0, uint16_t(layout.width), uint16_t(layout.height), GlyphPlacement::kWords);
        if (!image) return;
        DistanceFieldRenderer::RenderImage(context, field, layout, image);
        ++imagesRendered;
        // The placement travels with the image, so a later hit can position it without going back
        // to the field or the layout.
        layout.placement.ToWords(image->extra);
        ox = layout.placement.originX, oy = layout.placement.originY;
        if (axisAligned) {
            // This reference is the table's own. It is taken before Insert because Evict gives
            // back one reference for each image entry.
            image->AddRef();
            if (imageTable->Insert(imageKey, image) != 0) {
                image->Release();
                return;
            }
        }
    }
    // New and stored images take the same path here: the origin comes from the saved placement and
    // this glyph's own position, since a shared image may have been rendered for another spot. A
    // rotated glyph keeps the origin from its layout.
    if (axisAligned) {
        GlyphPlacement placement;
        placement.FromWords(image->extra);
        DistanceFieldRenderer::GridFitOrigin(context, p, placement, &ox, &oy, &phase);
    }
    // The origin has y pointing up and the device has it pointing down, hence the signs. A height
    // of 12 with oy = -3 gives top = -9 and bottom = 3. The sums use 64 bits so that the range
    // test below sees the true values.
    const int64_t left = ox, right = int64_t(ox) + image->width, top = -(int64_t(image->height) + oy), bottom = -int64_t(oy);
    // A glyph whose rectangle leaves the 16-bit device range is not drawn rather than wrapped.
    if (!FitsInt16(left) || !FitsInt16(right) || !FitsInt16(top) || !FitsInt16(bottom)) {
        // A rotated image is in no table, so taking and dropping a reference is what disposes of
        // it.
        if (!axisAligned) image->AddRef(), image->Release();
        return;
    }
    e->left = int16_t(left), e->right = int16_t(right), e->top = int16_t(top), e->bottom = int16_t(bottom);
    e->image = image;
    // The queued glyph holds its own reference, so the image outlives an eviction from the table.
    image->AddRef();
}

// ---- runs ----

GlyphRunRenderer::GlyphRunRenderer(GlyphCache* owner, DisplayObject* inst, const TransformMatrix& matrix,
                                   ScanlineRenderer* r, FillRecord** fills, RasterEdge** edges, int32_t movieVersion)
    : instance(inst), runMatrix(matrix), cache(owner), renderer(r), fillList(fills), edgeList(edges), version(movieVersion) {
    // The renderer may work on a grid enlarged by its scale. Dividing by it brings the matrix back
    // to real pixels, and a missing or non-positive scale counts as 1.
    const float aa = float(r && r->scale > 0 ? r->scale : 1);
    floatMatrix = FloatMatrix::FromMatrix(matrix);
    floatMatrix.a /= aa, floatMatrix.b /= aa, floatMatrix.c /= aa, floatMatrix.d /= aa;
    floatMatrix.tx /= aa, floatMatrix.ty /= aa;
    // The sign is turned because glyph space has y pointing up.
    rotation = -std::atan2(float(matrix.GetB()), float(matrix.GetA()));
    ScalesOf(matrix, int32_t(aa), &scaleX, &scaleY);
}

// The scales are the lengths of the matrix's two axes, so rotation does not affect them. The
// factor 20 is the number of twips in a pixel: a = 0.2, b = 0 and aa = 4 give 0.2 * 20 / 4 = 1.
void GlyphRunRenderer::ScalesOf(const TransformMatrix& m, int32_t aa, float* x, float* y) {
    const float a = float(m.GetA()), b = float(m.GetB()), c = float(m.GetC()), d = float(m.GetD());
    const float unit = 20.0f / float(aa > 0 ? aa : 1);
    *x = std::sqrt(a * a + b * b) * unit;
    *y = std::sqrt(c * c + d * d) * unit;
}

// Rounds an advance to whole eighths of a device pixel and returns it in twips. At scale 1, 128
// twips are 51.2 eighths, rounded to 51, which gives 127.5 twips. The negated test also catches a
// NaN scale; such input returns the advance unchanged.
double GlyphRunRenderer::GridFitAdvance(double twips, float scaleX) {
    if (!(scaleX > 0) || !std::isfinite(twips)) return twips;
    const double eighths = std::nearbyint(twips / 20.0 * scaleX * 8.0);
    return eighths / 8.0 * 20.0 / scaleX;
}

// Sets up the fill that carries one run of glyphs; it must succeed before DrawGlyph can queue
// anything, as that method returns when fill is null. On failure the list is left as it was found.
FillRecord* GlyphRunRenderer::PrepareRun(const Rect& runRect, const TransformMatrix& rectMatrix, bool lcdOff,
                                         int32_t* fillCounter) {
    if (!renderer || !instance) return nullptr;
    TextRenderSettings::Refresh(instance);
    lcd = cache->lcdOption;
    // Sub-pixel images need an opaque destination (not 32-bit with alpha) and an unrotated run.
    if (!lcdOff && (renderer->pixelFormat == SurfaceFormat::Argb32 || rotation != 0.0f)) lcd = 0;
    fill = NewFillOnList(renderer, fillList);
    if (!fill) return nullptr;
    fill->SetKind(lcd ? kFillGlyphTransform : kFillGlyph);
    GlyphRunState* run = GlyphRunOf(fill);
    // A fill without run data is of no use, so it is taken off the head of the list again before
    // it is freed. Clearing the member keeps DrawGlyph from using it.
    if (!run) {
        *fillList = fill->next;
        fill->Release();
        FreeMemory(fill);
        fill = nullptr;
        return nullptr;
    }
    fill->color = MakePixelLanes(0, 255, 0, 255);
    fill->transparent = 1;
    // The sort key takes the low 16 bits of the running counter, which goes up once per run, so
    // later runs get higher keys until it wraps at 65536.
    fill->sortKey = uint32_t(*fillCounter) & 0xffff;
    ++*fillCounter;
    // DrawGlyph only queues glyphs. This callback is the way from the run back to
    // RenderCachedGlyph, where the images are made.
    run->renderMissing = RenderMissingGlyph;
    // The run's rectangle carries the fill: the glyph layer paints wherever the rectangle reaches.
    AddRectangleEdges(rectMatrix, runRect, fill, version, edgeList);
    if (renderer->target) fill->Prepare();
    return fill;
}

// Moves the glyph origin onto a fixed grid, but only when the angle rounds to a multiple of 90
// degrees. Fewer distinct fractions also mean more shared images. With gridFit 1, x = 10.3 gives
// 82.4 + 4, rounded to 86, or 10.75. With gridFit 0, y = 20.4 becomes 20.5; otherwise it becomes
// 20.
void GlyphRunRenderer::SnapOrigin(float rotation, int32_t gridFit, float* x, float* y) {
    if (RoundDoubleToInt(double(rotation) * 57.306590257879655) % 90 != 0) return;
    *x = gridFit == 1 ? float(std::nearbyint(8.0 * *x + 4.0) / 8.0) : float(std::nearbyint(4.0 * *x + 2.0) / 4.0);
    *y = gridFit == 0 ? float(std::nearbyint(4.0 * *y) / 4.0) : float(std::nearbyint(double(*y)));
}

// Queues one glyph in the run made by PrepareRun. It picks the tuning rows, works out the cutoffs
// and measures the vertical extent, but renders no image. Glyphs that cannot be drawn are left out
// silently.
void GlyphRunRenderer::DrawGlyph(CharacterRecord* font, uint32_t code, uint32_t color, int32_t sizeText,
                                 float originX, float originY) {
    if (!instance || !font || !fill) return;
    GlyphRunState* run = GlyphRunOf(fill);
    CorePlayer* player = instance->GetPlayer();
    if (!run || !player || !ScriptReachable(instance, true)) return;
    std::lock_guard<std::recursive_mutex> hold(player->Host()->fontLock);
    const TextRenderSettings* settings = instance->GetTextRenderSettings();
    if (!settings) return;
    // sizeText is in twips, so 240 at a scale of 1 gives a tuning size of 12. The tables are read
    // at the size on screen, not at the nominal one.
    const float tuningSize = float(sizeText) * scaleY * 0.05f;
    // Nearly unrotated grid-fitted text is drawn unrotated.
    if (settings->gridFitType != 0 && rotation > -0.001f && rotation < 0.001f) rotation = 0;
    const int32_t gridFit = settings->GetGridFitType();
    // The layer's run record is written by the first glyph of each instance that draws into it.
    if (run->owner != instance) {
        run->owner = instance;
        run->rotation = rotation, run->scaleX = scaleX, run->scaleY = scaleY;
        run->gridFit = uint8_t(gridFit), run->lcd = uint8_t(lcd == 7 ? 0 : lcd);
    }
    MovieStream* movie = instance->character ? instance->character->ownerMovie : nullptr;
    const AntiAliasTable* table = cache->ResolveFontTable(movie, font);
    if (!table) return;
    const uint32_t fontHash = FontOutlineHash(font);
    // Without usable outlines there is nothing to draw and no key to store it under.
    if (fontHash == 0) return;
    const AntiAliasTableRow *lower, *upper;
    SelectRows(table, instance, tuningSize, ColorTypeOf(uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)),
               &lower, &upper);
    AntiAliasTableRow row;
    settings->ComputeCutoffs(tuningSize, &row, lower, upper);
    FloatPoint origin;
    floatMatrix.TransformPoint(FloatPoint{originX, originY}, &origin);
    float x = origin.x, y = origin.y;
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    SnapOrigin(rotation, gridFit, &x, &y);
    // Snapping is done in device direction; from here on y points up, as the layout and the cache
    // expect.
    y = -y;
    // Turns twips into quarter pixels: 240 * 0.2 = 48, which is 12.0. The rounded value is used
    // for the layout here and again when rendering, so both see the same size. It must be positive
    // and fit the entry's 16-bit field.
    const int32_t q = RoundDoubleToInt(double(sizeText) * 0.2);
    if (q <= 0 || q > 0x7fff) return;
    GlyphRenderParams p;
    p.x = p.x2 = x, p.y = p.y2 = y;
    p.size = float(q) / 4.0f;
    p.scaleX = scaleX, p.scaleY = scaleY;
    p.rotation = rotation;
    p.lcd = run->lcd;
    p.gridFit = gridFit;
    p.insideCutoff = row.insideCutoff, p.outsideCutoff = row.outsideCutoff, p.rampExponent = row.rampExponent;
    const int32_t movieLevel = movie ? movie->glyphMaxLevel : 4;
    const int32_t level = p.size * scaleY >= 28.0f ? 7 : movieLevel;
    const uint8_t* field = cache->FindField(font, fontHash, code, level, movieLevel, &key);
    GlyphLayout layout;
    if (field) {
        DistanceFieldRenderer::Layout(cache->context, field, p, &layout);
    } else {
        // A field its table refused is built again when the glyph is rendered.
        GlyphOutline* outline = GlyphOutlineSource::Build(font, code);
        if (!outline) return;
        DistanceFieldRenderer::LayoutOutline(cache->context, *outline, p, &layout);
        GlyphOutline::Destroy(outline);
    }
    // Only the vertical extent is needed at this stage; RenderCachedGlyph fills in left and right
    // along with the image. As there, 64-bit sums keep an extreme position from wrapping before
    // the test.
    const int64_t top = -(int64_t(layout.placement.originY) + layout.height), bottom = top + layout.height;
    if (!FitsInt16(top) || !FitsInt16(bottom)) return;
    GlyphEntry e;
    e.top = int16_t(top), e.bottom = int16_t(bottom);
    e.color = color;
    e.font = font;
    e.code = uint16_t(code);
    e.fontHash = fontHash;
    e.x = x, e.y = y;
    e.size = int16_t(q);
    e.gridFit = uint8_t(gridFit);
    // The order is fixed: Row reads items 4, 5 and 6 by number, so a change here must be made in
    // RenderCachedGlyph too.
    const float parameters[7] = {row.fontSize,         float(row.colorType),    row.insideCutoff, row.outsideCutoff,
                                 row.rampExponent,     row.finalInsideCutoff,   row.finalOutsideCutoff};
    run->AddGlyph(e, parameters);
}

// ---- built-in tuning tables ----

namespace {

// Rows as stored: size in points, colour type, outside cutoff, inside cutoff, ramp; ended by size 0.
struct SourceRow {
    float size;
    float colorType;
    float outside;
    float inside;
    float ramp;
};

// The macros take the inside cutoff before the outside one, while SourceRow stores them the other
// way round. DARK rows have colour type 0 and LIGHT rows 1.
#define DARK(s, i, o) {s, 0, o, i, 1.0f}
#define LIGHT(s, i, o) {s, 1, o, i, 1.0f}
// Its size of 0 stops the loop in LoadBuiltInTables, so each set must end with it.
#define END {0, 0, 0, 0, 0}

const SourceRow kSetA[] = {LIGHT(16, 0.5f, -0.56f), LIGHT(32, 0.8f, -0.8f), LIGHT(16, 0.5f, -0.56f), LIGHT(32, 0.8f, -0.8f),
                           DARK(16, 0.5f, -0.56f),  DARK(32, 0.8f, -0.8f),  DARK(16, 0.5f, -0.56f),  DARK(32, 0.8f, -0.8f),
                           END};
const SourceRow kSetB[] = {DARK(6, 0.304f, -0.405f), DARK(8, 0.373f, -0.407f), DARK(9, 0.56f, -0.42f), DARK(13, 0.56f, -0.42f),
                           DARK(20, 0.61f, -0.47f),  LIGHT(6, 0.075f, -0.675f), LIGHT(9, 0.255f, -0.595f),
                           LIGHT(12, 0.4f, -0.54f),  LIGHT(20, 0.65f, -0.55f),  END};
const SourceRow kSetC[] = {DARK(6, 0.436f, -0.44f), DARK(8, 0.494f, -0.43f), DARK(9, 0.56f, -0.42f), DARK(13, 0.56f, -0.42f),
                           DARK(20, 0.61f, -0.47f), LIGHT(6, 0.075f, -0.675f), LIGHT(9, 0.305f, -0.545f),
                           LIGHT(12, 0.44f, -0.5f), LIGHT(20, 0.65f, -0.55f), END};
const SourceRow kSetD[] = {DARK(6, 0.316f, -0.416f), DARK(12, 0.516f, -0.416f), DARK(20, 0.65f, -0.55f),
                           LIGHT(6, 0.065f, -0.685f), LIGHT(9, 0.155f, -0.695f), LIGHT(12, 0.32f, -0.62f),
                           LIGHT(20, 0.55f, -0.65f), END};
const SourceRow kSetE[] = {DARK(6, 0.56f, -0.42f),   DARK(12, 0.56f, -0.42f),   DARK(20, 0.61f, -0.47f),
                           LIGHT(6, 0.175f, -0.575f), LIGHT(9, 0.455f, -0.395f), LIGHT(12, 0.52f, -0.42f),
                           LIGHT(20, 0.65f, -0.55f), END};
const SourceRow kSetF[] = {DARK(6, 0.77f, -0.29f),    DARK(12, 0.54f, -0.44f),     DARK(20, 0.65f, -0.55f),
                           LIGHT(6, 0.393f, -0.473f), LIGHT(12, 0.498f, -0.443f), LIGHT(20, 0.695f, -0.637f), END};
const SourceRow kSetG[] = {DARK(6, 0.336f, -0.485f), DARK(12, 0.54f, -0.44f),   DARK(20, 0.65f, -0.55f),
                           LIGHT(6, 0.105f, -0.765f), LIGHT(9, 0.195f, -0.835f), LIGHT(12, 0.32f, -0.76f),
                           LIGHT(20, 0.4f, -0.8f), END};
const SourceRow kSetH[] = {DARK(6, 0.25f, -0.53f),   DARK(9, 0.2f, -0.44f),     DARK(10, 0.238f, -0.438f),
                           DARK(20, 0.4f, -0.6f),    LIGHT(6, 0.075f, -0.825f), LIGHT(9, 0.025f, -0.825f),
                           LIGHT(12, 0.12f, -0.82f), LIGHT(20, 0.34f, -0.86f), END};
const SourceRow kSetI[] = {DARK(6, 0.33f, -0.45f),    DARK(12, 0.53f, -0.43f),   DARK(20, 0.65f, -0.55f),
                           LIGHT(6, 0.035f, -0.715f), LIGHT(9, 0.115f, -0.735f), LIGHT(12, 0.29f, -0.65f),
                           LIGHT(20, 0.54f, -0.66f), END};
const SourceRow kSetJ[] = {DARK(6, 0.365f, -0.415f), DARK(12, 0.53f, -0.43f),   DARK(20, 0.65f, -0.55f),
                           LIGHT(6, 0.075f, -0.675f), LIGHT(9, 0.305f, -0.545f), LIGHT(12, 0.44f, -0.5f),
                           LIGHT(20, 0.65f, -0.55f), END};
const SourceRow kSetK[] = {DARK(6, 0.336f, -0.485f), DARK(10, 0.238f, -0.438f), DARK(20, 0.4f, -0.6f),
                           LIGHT(6, 0.01f, -0.781f), LIGHT(10, 0.059f, -0.824f), LIGHT(20, 0.34f, -0.86f), END};
const SourceRow kSetL[] = {DARK(6, 0.56f, -0.5f),     DARK(8, 0.56f, -0.5f),     DARK(9, 0.55f, -0.48f),
                           DARK(10, 0.575f, -0.475f), DARK(20, 0.65f, -0.55f),   LIGHT(6, 0.025f, -0.725f),
                           LIGHT(9, 0.155f, -0.895f), LIGHT(12, 0.235f, -0.815f), LIGHT(20, 0.41f, -0.79f), END};
const SourceRow kSetM[] = {DARK(6, 0.315f, -0.465f), DARK(12, 0.53f, -0.43f),   DARK(20, 0.65f, -0.55f),
                           LIGHT(6, 0.025f, -0.725f), LIGHT(6, 0.105f, -0.745f), LIGHT(12, 0.18f, -0.76f),
                           LIGHT(20, 0.41f, -0.79f), END};
const SourceRow kSetN[] = {DARK(6, 0.373f, -0.407f), DARK(8, 0.49f, -0.39f),    DARK(9, 0.56f, -0.42f),
                           DARK(13, 0.56f, -0.42f),  DARK(20, 0.61f, -0.47f),   LIGHT(6, 0.075f, -0.675f),
                           LIGHT(9, 0.255f, -0.595f), LIGHT(12, 0.39f, -0.55f), LIGHT(20, 0.65f, -0.55f), END};
const SourceRow kSetO[] = {DARK(6, 0.77f, -0.29f),    DARK(20, 0.77f, -0.29f),   LIGHT(6, 0.075f, -0.675f),
                           LIGHT(9, 0.45f, -0.405f),  LIGHT(12, 0.57f, -0.37f),  LIGHT(20, 0.7f, -0.5f), END};
const SourceRow kSetP[] = {DARK(6, 0.337f, -0.437f), DARK(12, 0.53f, -0.43f),   DARK(20, 0.65f, -0.55f),
                           LIGHT(6, 0.015f, -0.735f), LIGHT(9, 0.065f, -0.785f), LIGHT(12, 0.21f, -0.73f),
                           LIGHT(20, 0.32f, -0.88f), END};
const SourceRow kSetQ[] = {DARK(6, 0.42f, -0.36f),    DARK(8, 0.49f, -0.39f),    DARK(9, 0.56f, -0.42f),
                           DARK(13, 0.56f, -0.42f),   DARK(20, 0.61f, -0.47f),   LIGHT(6, 0.075f, -0.675f),
                           LIGHT(9, 0.255f, -0.595f), LIGHT(12, 0.44f, -0.5f),   LIGHT(20, 0.65f, -0.55f), END};

#undef DARK
#undef LIGHT
#undef END

struct BuiltInEntry {
    // Several names may point to the same set, so changing a row of one set retunes every font
    // that uses it.
    const SourceRow* rows;
    const char* name;
    int32_t style;
};

// The entry with a null name ends the list. Style uses the numbering from ResolveFontTable, and
// style 0 also serves the other styles of a name that have no entry of their own.
const BuiltInEntry kBuiltInTables[] = {
    {kSetA, "default", 0}, {kSetB, "Andale Mono IPA", 0}, {kSetC, "Arial", 0}, {kSetC, "Arial Italic", 0},
    {kSetD, "Arial", 2}, {kSetE, "Arial Black", 0}, {kSetB, "Bell MT", 0}, {kSetF, "Bernard MT Condensed", 0},
    {kSetG, "Bodoni MT", 0}, {kSetC, "Bookman OS", 0}, {kSetB, "Calisto MT", 0}, {kSetH, "Castellar", 0},
    {kSetG, "Centaur", 0}, {kSetI, "Century Gothic", 0}, {kSetC, "Century Schoolbook", 0}, {kSetB, "Colona MT", 0},
    {kSetJ, "Comic Sans MS", 0}, {kSetH, "Courier New", 0}, {kSetK, "Curlz MT", 0}, {kSetG, "Engravers MT", 0},
    {kSetG, "Felix Titling", 0}, {kSetG, "Footlight MT Light", 0}, {kSetE, "Forte", 0}, {kSetG, "Garamond", 0},
    {kSetL, "Georgia", 0}, {kSetM, "Georgia", 2}, {kSetC, "Gill Sans MT", 0}, {kSetN, "Helvetica", 0},
    {kSetO, "Impact", 0}, {kSetG, "Imprint MT Shadow", 0}, {kSetC, "Lucida Console", 0},
    {kSetC, "Lucida Sans Regular", 0}, {kSetE, "Matura MT Script Capitals", 0}, {kSetC, "OCR A Extended", 0},
    {kSetC, "Old English Text MT", 0}, {kSetC, "Onyx", 0}, {kSetG, "Palace Script MT", 0}, {kSetG, "Perpetua", 0},
    {kSetH, "Perpetua Titling MT Light", 0}, {kSetC, "Rockwell", 0}, {kSetE, "Script MT Bold", 0}, {kSetC, "Tahoma", 0},
    {kSetG, "Times New Roman", 0}, {kSetP, "Times New Roman", 2}, {kSetQ, "Trebuchet MS", 0}, {kSetC, "Tw Cen MT", 0},
    {kSetB, "Verdana", 0}, {kSetE, "Webdings", 0}, {kSetE, "Windgdings", 0}, {nullptr, nullptr, 0},
};

}  // namespace

void GlyphCache::LoadBuiltInTables() {
    // Tables already present make this call do nothing, so calling it again adds no duplicates.
    if (builtInTables.Count() > 0) return;
    for (const BuiltInEntry* e = kBuiltInTables; e->name; ++e) {
        AntiAliasTable* table = AntiAliasTable::Create(e->name, std::strlen(e->name), e->style);
        // When memory runs out, the tables loaded so far stay in use. A failed row only ends its
        // own table early.
        if (!table) return;
        for (const SourceRow* s = e->rows; s->size > 0; ++s) {
            auto* row = new (std::nothrow) AntiAliasTableRow();
            if (!row) break;
            // A 12-point row becomes 16 pixels, the unit in which the tuning size is compared.
            row->fontSize = s->size * 1.3333334f;  // points to pixels
            row->colorType = int32_t(s->colorType);
            row->insideCutoff = s->inside;
            row->outsideCutoff = s->outside;
            row->rampExponent = 1.0f;
            table->AppendRow(row);
        }
        builtInTables.Append(table);
    }
}

}  // namespace tvx
