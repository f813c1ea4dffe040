// The text renderer a field measures (and later draws) through: it holds the format last selected and
// answers advances and font metrics for it, from the movie's glyph outlines (mode 2) or a device font
// (mode 1).
#pragma once
#include <cstdint>

#include "text/TextFormats.h"

namespace tvx {

struct CharacterRecord;
class DeviceFont;
class HashTable;
class TextFieldEngine;

class FieldTextRenderer {
public:
    static constexpr uint16_t kNoGlyph = 0xFFFF;

    explicit FieldTextRenderer(TextFieldEngine* owner) : engine(owner) {}
    virtual ~FieldTextRenderer();
    FieldTextRenderer(const FieldTextRenderer&) = delete;
    FieldTextRenderer& operator=(const FieldTextRenderer&) = delete;

    // Calls nest; only the outermost pair picks the mode.
    void Begin();
    void End();
    void SetFormat(FieldCharFormat* format, int32_t version);
    // Advance of count entries in the selected format from x, in the field's device units.
    double MeasureChars(const CharEntry* entries, int32_t count, int32_t flags, double x);
    // Ascent, descent and average width of the selected format's font, device units.
    void GetFontMetrics(int32_t* ascent, int32_t* descent, int32_t* averageWidth);

    // The embedded font of a format: a font character with layout information, or null.
    const CharacterRecord* FindFont(const CharFormat& format, uint32_t* codeTableOffset) const;
    // Glyph index of a code through the font's code table; kNoGlyph when the font has none.
    uint16_t MapChar(const CharacterRecord* font, uint32_t code);
    // count glyph indexes (AllocateMemory), kNoGlyph for codes without a glyph; null without a font.
    uint16_t* MapGlyphs(const CharFormat& format, const uint16_t* codes, int32_t count);
    const HashTable* GetKerningTable(const CharFormat& format) const;
    // Units per em of a font's outlines: the third font tag draws on a 20 times finer grid.
    static int32_t EmSquare(const CharacterRecord* font);

    TextFieldEngine* engine;
    int32_t mode = 0;  // 1 device fonts, 2 embedded outlines
    int32_t depth = 0;
    FieldCharFormat* current = nullptr;
    // The embedded font of the current format, looked up when a format is selected.
    const CharacterRecord* currentFont = nullptr;
    int32_t currentVersion = 8;

    // A device font at one size, with the advances measured so far.
    struct DeviceFace;

private:
    double MeasureOutlineChars(const CharacterRecord* font, const CharEntry* entries, int32_t count);
    double MeasureDeviceChars(const CharEntry* entries, int32_t count);
    // The device face of the current format (cached on the format); null when no font can be opened.
    DeviceFace* CurrentDeviceFace();
    DeviceFace* FindDeviceFace(const char* name, bool bold, bool italic, int32_t width, int32_t height);
    int32_t DeviceAdvance(DeviceFace* face, uint16_t code);
    // The code-to-glyph map of a font, built once per font; null when memory ran out.
    const uint16_t* GlyphMap(const CharacterRecord* font);

    const CharacterRecord* mappedFont_ = nullptr;
    uint16_t* glyphMap_ = nullptr;  // 65536 entries
    DeviceFace* deviceFaces_ = nullptr;
};

}  // namespace tvx
