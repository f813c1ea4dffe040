/*
 * Creates, resets and tears down character records, and reads offsets, codes and advances straight
 * from a font's tag bytes. A record's kind decides which member of its type union is live, and
 * FreeData relies on it to pick what to release. Allocate constructs a record through Init, and
 * Destroy runs FreeData before giving back the memory. The font readers check positions against
 * dataLength and return 0 when the entry lies outside.
 */
#include "player/CharacterRecord.h"

#include <cstring>
#include <new>

#include "bitmap/BitmapData.h"
#include "core/HashTable.h"
#include "core/MemoryHeap.h"

namespace tvx {

uint32_t FontData::OffsetEntry(const uint8_t* offsetTable, uint32_t index) const {
    uint32_t width = (fontFlags & kWideOffsets) ? 4 : 2;
    // 64-bit arithmetic keeps a large index from wrapping past the bounds check. With wide
    // offsets, index 3 reads bytes 12 to 15, low byte first.
    uint64_t at = static_cast<uint64_t>(index) * width;
    if (!offsetTable || at + width > dataLength) return 0;
    const uint8_t* p = offsetTable + at;
    uint32_t v = p[0] | (p[1] << 8);
    if (width == 4) v |= (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return v;
}

uint32_t FontData::GlyphCode(const uint8_t* offsetTable, uint32_t glyph) const {
    if (glyph >= glyphCount) return 0;
    uint32_t width = (fontFlags & kWideCodes) ? 2 : 1;
    // The entry after the last glyph's holds the start of the code table. If that is 100 and codes
    // are wide, glyph 3 is read at 106.
    uint64_t at = static_cast<uint64_t>(OffsetEntry(offsetTable, glyphCount)) + static_cast<uint64_t>(glyph) * width;
    if (at + width > dataLength) return 0;
    const uint8_t* p = offsetTable + at;
    return width == 2 ? static_cast<uint32_t>(p[0] | (p[1] << 8)) : p[0];
}

int32_t FontData::GlyphAdvance(const uint8_t* offsetTable, uint32_t glyph) const {
    if (glyph >= glyphCount || !(fontFlags & kHasLayout)) return 0;
    uint32_t codeBytes = (fontFlags & kWideCodes) ? 2 : 1;
    // Advances follow the codes and 6 more bytes: with 10 glyphs, wide codes and a code table at
    // 100, glyph 3 is at 100 + 20 + 6 + 6 = 132.
    uint64_t at = static_cast<uint64_t>(OffsetEntry(offsetTable, glyphCount)) + uint64_t{glyphCount} * codeBytes + 6 +
                  uint64_t{glyph} * 2;
    if (at + 2 > dataLength) return 0;
    // The cast keeps the sign, so bytes FF FF give -1.
    return static_cast<int16_t>(offsetTable[at] | (offsetTable[at + 1] << 8));
}

void CharacterRecord::Init(MovieStream* owner, uint16_t newId, uint8_t newKind, uint8_t newTag) {
    // Wipes owned pointers without freeing them, so a record holding data needs FreeData first.
    std::memset(static_cast<void*>(&type), 0, sizeof type);
    edgeBounds.SetEmpty();
    bounds.SetEmpty();
    scalingGrid = nullptr;
    next = nullptr;
    ownerMovie = owner;
    exportName = nullptr;
    definition = nullptr;
    definitionLength = 0;
    flags = 0;
    id = newId;
    kind = newKind;
    tag = newTag;
}

void CharacterRecord::InitBitmapData() {
    // The union's constructor starts no member, so the pixel buffer is constructed in place.
    new (&type.bitmap) PixelBuffer();
    type.bitmap.Init();
}

void CharacterRecord::FreeData() {
    switch (kind) {
        case kCharBitmap:
            type.bitmap.Release();
            break;
        case kCharFont: {
            FontData& font = type.font;
            FreeMemory(font.glyphBounds);
            font.glyphBounds = nullptr;
            FreeMemory(font.outlineBoxes);
            font.outlineBoxes = nullptr;
            font.outlineBoxCount = 0;
            delete font.kerning;
            font.kerning = nullptr;
            if (font.alignZones) {
                // The table stores its records as plain values, so they are freed before it goes.
                font.alignZones->ForEach([](HashTable::Value value, void*) {
                    FreeMemory(reinterpret_cast<AlignZoneRecord*>(value));
                }, nullptr);
                delete font.alignZones;
                font.alignZones = nullptr;
            }
            break;
        }
        case kCharSound:
            // Its dictionary stopped the sound's playing instances before freeing it.
            break;
        case kCharAttachedBitmap:
            if (BitmapDataLink* link = type.attached.link) {
                // The destructor is called by hand because the block goes back through FreeMemory,
                // not delete.
                link->~BitmapDataLink();
                FreeMemory(link);
                type.attached.link = nullptr;
            }
            break;
        case kCharSprite:
            FreeMemory(type.sprite.cacheOptions);
            type.sprite.cacheOptions = nullptr;
            break;
        case kCharVideo:
            // Only the two arrays are freed, not the frame bytes their entries point to.
            FreeMemory(type.video.frameData);
            FreeMemory(type.video.frameLengths);
            type.video.frameData = nullptr;
            type.video.frameLengths = nullptr;
            break;
        default:
            break;
    }
}

CharacterRecord* CharacterRecord::Allocate() {
    void* block = AllocateMemory(sizeof(CharacterRecord));
    return block ? new (block) CharacterRecord() : nullptr;
}

// Does not unlink the record: the dictionary takes it out of its bucket first, since next is gone
// afterwards.
void CharacterRecord::Destroy(CharacterRecord* record) {
    if (!record) return;
    record->FreeData();
    record->~CharacterRecord();
    FreeMemory(record);
}

}  // namespace tvx
