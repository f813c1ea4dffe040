// Font definitions: the font record, its registration under style and name in the root movie's font
// table, and the per-glyph tables the text engine needs at once (bounds, kerning, alignment zones).
#include <algorithm>
#include <cstring>

#include "core/HashTable.h"
#include "core/MemoryHeap.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "player/Timeline.h"

namespace tvx {

namespace {

// Of the style bits, 0x01, 0x02 and 0x40 take part in a font's key; FindFont and RegisterFontName
// both go through this mask, so other flag bits cannot make a lookup miss.
constexpr uint32_t kStyleBits = 0x43;

// Style character followed by the name; null when memory ran out. Freed with FreeMemory.
char* MakeFontKey(const char* name, int32_t nameLength, uint32_t style) {
    // The two extra bytes hold the style character in front and the closing zero.
    char* key = static_cast<char*>(AllocateMemory(static_cast<size_t>(nameLength) + 2));
    if (!key) return nullptr;
    // Adding 0x20 keeps the first byte from being zero, which would end the key early: style 0
    // gives 0x20, and all three bits give 0x63.
    key[0] = static_cast<char>(0x20 + (style & kStyleBits));
    if (nameLength) std::memcpy(key + 1, name, static_cast<size_t>(nameLength));
    key[nameLength + 1] = 0;
    return key;
}

// Reads the id through a copy of the reader, so the caller's position does not move and the caller
// must still step over the id itself. A short tag, an unknown id and a character of another kind
// all give null.
CharacterRecord* FindFontRecord(const TagReader& r, Timeline* timeline) {
    TagReader peek = r;
    uint16_t id = static_cast<uint16_t>(peek.ReadU16());
    if (peek.PastTagEnd()) return nullptr;
    CharacterRecord* font = timeline->FindCharacter(id);
    return font && font->kind == kCharFont ? font : nullptr;
}

}  // namespace

// Builds the same key as RegisterFontName, for the length of the lookup. Null means either that no
// such font is registered or that memory for the key ran out.
CharacterRecord* MovieStream::FindFont(const char* name, uint32_t style) const {
    char* key = MakeFontKey(name, static_cast<int32_t>(std::strlen(name)), style);
    if (!key) return nullptr;
    HashTable::Value value = 0;
    bool found = fontTable.Lookup(key, &value);
    FreeMemory(key);
    return found ? reinterpret_cast<CharacterRecord*>(value) : nullptr;
}

// Expects the reader at the name's length byte and leaves it behind the name, or behind the flags
// and language for the font info tags. For other codes the style comes from the record, so
// fontFlags must be set before the call.
void Timeline::RegisterFontName(CharacterRecord* font, int code) {
    FontData& f = font->type.font;
    int32_t length = static_cast<int32_t>(reader.ReadU8());
    if (reader.PastTagEnd()) return;  // no name to register under
    // The name never reaches past the tag.
    int32_t room = TagBytesLeft();
    if (length > room) length = room;
    const char* name = reinterpret_cast<const char*>(reader.data + reader.position);
    reader.position += length;
    uint32_t style;
    if (code == kTagFontInfo || code == kTagFontInfo2) {
        uint32_t infoFlags = reader.ReadU8();
        // The info flags order their bits differently from the font flags, so each is moved to its
        // place in kStyleBits: 0x02 becomes 0x01, 0x04 becomes 0x02 and 0x20 becomes 0x40. Info
        // flags of 0x24 thus give style 0x42.
        style = ((infoFlags & 0x02) ? 0x01 : 0) | ((infoFlags & 0x04) ? 0x02 : 0) | ((infoFlags & 0x20) ? 0x40 : 0);
        if (code == kTagFontInfo2) {
            f.language = static_cast<uint8_t>(reader.ReadU8());
        } else {
            f.language = (infoFlags & 0x40) ? 2 : 1;
        }
    } else {
        style = f.fontFlags & kStyleBits;
        // Counts the length byte, the name and the two bytes of the glyph count that HandleFont2
        // reads next: a name of 5 bytes gives 8.
        f.nameSpan = static_cast<uint32_t>(1 + length + 2);
    }
    char* key = MakeFontKey(name, length, style);
    if (!key) return;
    HashTable::Value existing;
    // The first font under a key stays. The table keeps the key pointer after a successful insert,
    // so the key is freed here only when the name was taken or the insert failed.
    if (rootMovie->fontTable.Lookup(key, &existing) ||
        !rootMovie->fontTable.Insert(key, reinterpret_cast<HashTable::Value>(font))) {
        FreeMemory(key);
    }
}

// Records where the glyph data lies without copying it, so the movie's bytes must outlive the
// record. No name is registered here; that happens when HandleFontInfo meets the same id.
void Timeline::HandleFont() {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    if (reader.PastTagEnd()) return;
    CharacterRecord* r = rootMovie->dictionary.Create(id);
    if (!r) return;
    r->kind = kCharFont;
    r->tag = kTagFont;
    FontData& f = r->type.font;
    f.fontData = reader.data + reader.position;
    f.dataLength = static_cast<uint32_t>(TagBytesLeft());
    f.thicknessHint = 1;
    r->definition = f.fontData;
}

void Timeline::HandleFontInfo(int code) {
    CharacterRecord* font = FindFontRecord(reader, this);
    // Steps over the id, which FindFontRecord read from its own copy.
    reader.ReadU16();
    if (!font) return;
    FontData& f = font->type.font;
    if (!f.info) {
        // Taken before RegisterFontName moves the reader, so the info starts at the name's length
        // byte. A later info tag does not replace it.
        f.info = reader.data + reader.position;
        f.infoLength = static_cast<uint32_t>(std::max(0, TagBytesLeft()));
    }
    f.infoTag = static_cast<uint16_t>(code);
    RegisterFontName(font, code);
}

void Timeline::HandleFont2(int code) {
    // Id, flags, language and the name's length come before anything has a default.
    if (TagBytesLeft() < 5) return;
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    CharacterRecord* r = rootMovie->dictionary.Create(id);
    if (!r) return;
    r->kind = kCharFont;
    r->tag = static_cast<uint8_t>(code);
    FontData& f = r->type.font;
    f.fontData = reader.data + reader.position;
    f.fontFlags = static_cast<uint8_t>(reader.ReadU8());
    f.language = static_cast<uint8_t>(reader.ReadU8());
    // Below version 6 the language byte is read but not used; the flag decides between 2 and 1.
    if (GetRootVersion() < 6) f.language = (f.fontFlags & FontData::kShiftJis) ? 2 : 1;
    if (f.language == 0) f.language = 1;
    // Must follow the reading of the flags, which supply the style, and precede the glyph count,
    // which lies behind the name.
    RegisterFontName(r, code);
    f.glyphCount = static_cast<uint16_t>(reader.ReadU16());
    if (reader.PastTagEnd()) {
        // No glyphs, and nothing of the tag left to read.
        f.glyphCount = 0;
        reader.position = reader.tagEnd;
    }
    const uint8_t* offsetTable = reader.data + reader.position;
    r->definition = offsetTable;
    int32_t limit = TagBytesLeft();
    f.dataLength = static_cast<uint32_t>(limit);
    if (!(f.fontFlags & FontData::kHasLayout) || limit <= 0) return;

    uint32_t glyphs = f.glyphCount;
    uint32_t codeBytes = (f.fontFlags & FontData::kWideCodes) ? 2 : 1;
    // The offset entry after the last glyph's leads to the code table; behind that come 6 bytes
    // and 2 per glyph before the bounds. With 10 glyphs, wide codes and an entry of 500 this is
    // 500 + 20 + 6 + 20 = 546. The 64-bit sum lets an oversized offset be cut to the limit.
    int64_t boundsAt = static_cast<int64_t>(f.OffsetEntry(offsetTable, glyphs)) + glyphs * codeBytes + 6 + 2 * glyphs;
    if (boundsAt > limit) boundsAt = limit;
    // A reader over the font's own data: bytes past the tag read as zero.
    TagReader font;
    // Positions in this reader count from the offset table, so they compare directly with limit
    // below.
    font.Init(offsetTable, static_cast<int32_t>(boundsAt), GetRootVersion(), limit, limit);
    if (glyphs) {
        f.glyphBounds = static_cast<Rect*>(AllocateMemory(sizeof(Rect) * glyphs));
        if (f.glyphBounds) {
            // All bounds start empty because the reading loop may stop early, and the remaining
            // glyphs must not hold raw memory.
            for (uint32_t i = 0; i < glyphs; ++i) f.glyphBounds[i].SetEmpty();
            for (uint32_t i = 0; i < glyphs && font.position < limit; ++i) font.ReadRect(&f.glyphBounds[i]);
        }
    }
    if (limit - font.position < 2) return;
    uint32_t count = font.ReadU16();
    if (count == 0) return;
    f.kerning = new HashTable(count, 0);
    if (!f.kerning) return;
    // Two codes and a 2-byte adjustment: 2 + 2 + 2 or 1 + 1 + 2 bytes. The loop stops before a
    // record the tag cuts short.
    int32_t recordBytes = codeBytes == 2 ? 6 : 4;
    for (uint32_t i = 0; i < count && limit - font.position >= recordBytes; ++i) {
        uint32_t code1 = codeBytes == 2 ? font.ReadU16() : font.ReadU8();
        uint32_t code2 = codeBytes == 2 ? font.ReadU16() : font.ReadU8();
        int32_t adjustment = font.ReadS16();
        // The first code fills the upper half of the key, so the order of a pair matters: 0x41
        // then 0x56 gives 0x00410056. The adjustment is widened as a signed number, so negative
        // values survive the cast back.
        f.kerning->Insert((code1 << 16) | code2, static_cast<HashTable::Value>(static_cast<intptr_t>(adjustment)));
    }
}

void Timeline::HandleFontAlignmentZones() {
    CharacterRecord* font = FindFontRecord(reader, this);
    reader.ReadU16();
    // The top two bits give a hint from 0 to 3: 0x80 gives 2.
    uint32_t thickness = reader.ReadU8() >> 6;
    if (!font || reader.PastTagEnd()) return;
    FontData& f = font->type.font;
    f.thicknessHint = thickness;
    // A second tag for the same font still updates the hint, but the zones already read stay.
    if (f.alignZones) return;
    uint32_t glyphs = f.glyphCount;
    f.alignZones = new HashTable(glyphs ? glyphs : 1, 0);
    if (!f.alignZones) return;
    const uint8_t* offsetTable = font->DefinitionBytes();
    for (uint32_t glyph = 0; glyph < glyphs; ++glyph) {
        // Every read of a glyph's zones stays inside this tag; a short tag ends the table early.
        if (TagBytesLeft() < 2) break;
        // Zones are stored by character code, while the tag lists them by glyph index, so the
        // font's code table must already be in place.
        uint32_t code = f.GlyphCode(offsetTable, glyph);
        uint32_t zones = reader.ReadU8();
        AlignZoneRecord zone = {{0, 0}, 0};
        // Each zone takes 4 bytes and the first two are kept. With 3 zones, 8 of the 12 bytes are
        // read and 4 skipped; with fewer than 2, both stay zero and the bytes are stepped over.
        int64_t skip = static_cast<int64_t>(zones) * 4;
        if (zones >= 2 && TagBytesLeft() >= 8) {
            zone.zone[0] = reader.ReadU32();
            zone.zone[1] = reader.ReadU32();
            skip -= 8;
        }
        // The one byte held back is the mask that follows the zones.
        if (skip > TagBytesLeft() - 1) break;
        reader.position += static_cast<int32_t>(skip);
        zone.mask = reader.ReadU8();
        auto* record = static_cast<AlignZoneRecord*>(AllocateMemory(sizeof(AlignZoneRecord)));
        if (!record) break;
        *record = zone;
        HashTable::Value old;
        // A code met twice keeps its later zones.
        if (f.alignZones->Lookup(code, &old)) {
            // The table holds bare pointers, so the old record is looked up first and freed here
            // after its removal.
            f.alignZones->Remove(code);
            FreeMemory(reinterpret_cast<void*>(old));
        }
        if (!f.alignZones->Insert(code, reinterpret_cast<HashTable::Value>(record))) FreeMemory(record);
    }
}

void Timeline::HandleTextRenderSettings() {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    // The flags and both floats must be there: a shorter body is ignored.
    if (reader.PastTagEnd() || TagBytesLeft() < 9) return;
    CharacterRecord* r = FindCharacter(id);
    // Points at the flags byte inside the tag and copies nothing. The kind is checked first
    // because type.text has meaning only for text characters.
    if (r && (r->kind == kCharStaticText || r->kind == kCharEditText)) r->type.text.renderSettings = reader.data + reader.position;
}

}  // namespace tvx
