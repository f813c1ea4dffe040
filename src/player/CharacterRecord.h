// The record of one defined character: what every kind shares (id, kind, bounds, owner movie, where the
// rest of its definition starts in the buffered movie) and a small part of its own per kind.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "render/PixelBuffer.h"
#include "sound/SoundDescription.h"

namespace tvx {

class HashTable;
struct BitmapDataLink;
class MovieStream;

enum CharacterKind : uint8_t {
    kCharShape = 0x00,
    kCharBitmap = 0x01,
    kCharButton = 0x02,
    kCharFont = 0x03,
    kCharStaticText = 0x04,
    kCharSound = 0x05,
    kCharSprite = 0x06,
    kCharMorphShape = 0x07,
    kCharEditText = 0x09,
    kCharVideo = 0x0A,
    kCharAttachedBitmap = 0x0C,  // a clip attachBitmap placed: it shows a BitmapData
    kCharImportAlias = 0x60,
    kCharClipLoadTarget = 0x61,
    kCharLevelInstance = 0x62,
};

// Reserved ids of records made by the player itself.
constexpr uint16_t kIdReplacedClip = 0xFFFC;
constexpr uint16_t kIdClipLoadTarget = 0xFFFD;
constexpr uint16_t kIdLevelInstance = 0xFFFE;
constexpr uint16_t kIdScriptClip = 0xFFFF;

struct ShapeData {
    uint32_t flags;  // shape 4 flags byte
};

struct MorphShapeData {
    Rect endBounds;
    Rect endEdgeBounds;
    uint32_t flags;  // morph shape 2 flags byte
};

struct ButtonData {
    const uint8_t* sounds;          // button sounds tag contents after the id
    const uint8_t* colorTransform;  // button colour transform contents after the id
    uint32_t flags;                 // button 2 flags (bit 0: track as menu)
    // Bytes from each part to the end of its tag, so that readers of the parts never leave the tag.
    uint32_t soundsLength;
    uint32_t colorTransformLength;
    // The hit-state records' characters under their records' matrices, found once: 0 not yet, 1 found,
    // 2 unknown (a record whose character has no bounds that enclose its drawing).
    uint32_t hitBoundsState;
    int32_t hitBounds[4];  // xmin, xmax, ymin, ymax
};

using SoundData = SoundDescription;

// Static and edit text.
struct TextData {
    static constexpr uint32_t kDeviceUndecided = 0, kDeviceUsable = 1, kDeviceUnusable = 2;
    uint32_t deviceTextState;  // static text: whether it draws with device fonts, decided on first draw
    const uint8_t* renderSettings;  // text render settings contents after the id
};

struct SpriteData {
    static constexpr uint32_t kInitActionsDone = 0x1;
    static constexpr uint32_t kCacheRequestBits = 0x1E;
    uint32_t frameCount;
    uint32_t length;  // bytes of the sprite's own tag stream
    uint32_t flags;
    void* cacheOptions;  // allocated block of bitmap-cache settings, owned
};

// An attached bitmap's link to the BitmapData it shows, owned by the record.
struct AttachedBitmapData {
    BitmapDataLink* link;
};

struct VideoData {
    const uint8_t** frameData;  // frame-count entries, owned
    uint32_t* frameLengths;     // frame-count entries, owned
    uint16_t frameCount;
    // The frame every instance shows, or 0xFFFF to follow each instance's ratio.
    uint16_t fixedFrame;
    uint8_t codec;
    uint8_t flags;
};

// One glyph's alignment zones, as the font alignment zones tag stores them.
struct AlignZoneRecord {
    uint32_t zone[2];  // each: position (low 16 bits) and range (high 16 bits)
    uint32_t mask;
};

// A glyph's outline box as static text measures it: 0 not measured yet, 1 the box, 2 no outline.
struct GlyphOutlineBox {
    Rect box;
    uint8_t state;
};

struct FontData {
    static constexpr uint8_t kHasLayout = 0x80;
    static constexpr uint8_t kShiftJis = 0x40;
    static constexpr uint8_t kSmallText = 0x20;
    static constexpr uint8_t kAnsi = 0x10;
    static constexpr uint8_t kWideOffsets = 0x08;
    static constexpr uint8_t kWideCodes = 0x04;
    static constexpr uint8_t kItalic = 0x02;
    static constexpr uint8_t kBold = 0x01;

    const uint8_t* info;      // font info contents at the name
    uint32_t dataLength;      // bytes from the offset table to the end of the font's tag
    uint32_t nameSpan;        // font 2/3: 1 + name length + 2
    const uint8_t* fontData;  // font: the offset table; font 2/3: the flags byte
    Rect* glyphBounds;        // one per glyph (font 2/3 with layout), owned
    // Outline boxes of the glyphs, measured once at first use (hit tests and selections walk every glyph
    // several times); owned, `outlineBoxCount` entries. The definition never changes, so neither do they.
    mutable GlyphOutlineBox* outlineBoxes;
    mutable uint32_t outlineBoxCount;
    HashTable* kerning;       // (code1 << 16 | code2) -> signed adjustment, owned
    HashTable* alignZones;    // code -> AlignZoneRecord*, owned with its records
    uint32_t thicknessHint;
    uint16_t infoTag;
    uint16_t glyphCount;
    uint8_t fontFlags;
    uint8_t language;
    uint8_t deviceFontState;  // TextData's states: whether static text may use a device font for it
    uint32_t infoLength;      // bytes from `info` to the end of the font info tag
    // The advanced text path's view of the font: the hash of its glyph shapes (state 0 not computed,
    // 1 sound, 2 no usable outlines) and the tuning table chosen for it with the glyph cache's generation.
    uint32_t outlineHash;
    uint8_t outlineState;
    uint32_t antiAliasTableGeneration;
    const void* antiAliasTable;

    // Offset of a glyph's entry in the offset table (index glyphCount is the code-table offset); reads
    // past the font's data give 0.
    uint32_t OffsetEntry(const uint8_t* offsetTable, uint32_t index) const;
    // Character code of a glyph, 0 for an index outside the font or a code past its data.
    uint32_t GlyphCode(const uint8_t* offsetTable, uint32_t glyph) const;
    // Advance of a glyph in twips (fonts with layout), 0 for an index outside the font.
    int32_t GlyphAdvance(const uint8_t* offsetTable, uint32_t glyph) const;
};

struct CharacterRecord {
    static constexpr uint32_t kOwnedByInstance = 0x1;

    // The kind-specific part; which member is meaningful follows `kind`. All zero at creation.
    union TypeData {
        TypeData() {}
        ShapeData shape;
        MorphShapeData morph;
        ButtonData button;
        PixelBuffer bitmap;
        SoundData sound;
        TextData text;
        SpriteData sprite;
        VideoData video;
        FontData font;
        AttachedBitmapData attached;
    } type;
    Rect edgeBounds;
    Rect bounds;
    const uint8_t* scalingGrid = nullptr;  // rectangle record in the tag data
    CharacterRecord* next = nullptr;       // same dictionary bucket
    MovieStream* ownerMovie = nullptr;
    const char* exportName = nullptr;  // owned by the export table
    // Where the rest of the definition starts; for an import alias, the record it stands for.
    const void* definition = nullptr;
    // Bytes of the definition from `definition` to the end of its tag (shapes and morphs), so that
    // readers of the kept data never go past the tag.
    uint32_t definitionLength = 0;
    uint32_t flags = 0;
    uint16_t id = 0;
    uint8_t kind = kCharShape;
    uint8_t tag = 0;

    // Records are made with AllocateMemory and placement new; Init sets every field.
    CharacterRecord() { Init(nullptr, 0, kCharShape, 0); }
    void Init(MovieStream* owner, uint16_t newId, uint8_t newKind, uint8_t newTag);
    // Kind-specific decoded data goes back to the allocator; the record itself stays.
    void FreeData();
    // Makes the type data an empty pixel store (bitmap records).
    void InitBitmapData();

    const uint8_t* DefinitionBytes() const { return static_cast<const uint8_t*>(definition); }
    const CharacterRecord* AliasTarget() const { return static_cast<const CharacterRecord*>(definition); }

    // A record from the general allocator (outside any dictionary when ownedByInstance); null on no memory.
    static CharacterRecord* Allocate();
    // FreeData, then the memory.
    static void Destroy(CharacterRecord* record);
};

}  // namespace tvx
