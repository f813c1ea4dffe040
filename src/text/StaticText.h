// The static text of a placed static-text character as scripts see it: its glyphs walked one by one from
// the text records, selection marks per instance, hit testing near a point, run information and the text
// itself. The renderer draws static text on its own; this is everything else.
//
// Every walk reads only inside the character's definition: bytes past it read as zero, which ends the
// records.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "core/TransformMatrix.h"

namespace tvx {

struct CharacterRecord;
class DisplayObject;
class ScriptObject;

// One glyph as the walk hands it over.
struct StaticGlyph {
    DisplayObject* instance;
    const CharacterRecord* font;  // null when the record named no usable font
    uint32_t color;               // bytes red, green, blue, alpha
    uint32_t glyphIndex;
    int32_t charIndex;      // over the whole character, from 0
    int32_t indexInRecord;  // within its text record, from 0
    int32_t height;         // twips
    int32_t advance;        // twips
    TransformMatrix matrix;  // glyph space (em units) to the caller's space
    bool selected;
};

// The selection marks of one static-text instance.
struct TextSelection {
    static constexpr uint32_t kDefaultColor = 0xFF00FFFFu;  // yellow, bytes red, green, blue, alpha
    uint32_t color = kDefaultColor;
    uint32_t count = 0;
    uint8_t* flags = nullptr;  // one per character
    uint32_t selectedCount = 0;
};

using StaticGlyphCallback = bool (*)(const StaticGlyph& glyph, void* context);

// One text record as extraction read it. Extraction hands out the records as a list in record order; the
// caller frees it with StaticText::FreeRuns.
struct StaticTextRun {
    bool wideCodes;
    bool multiByte;
    int16_t y;
    int16_t x;  // -1 for a record after the first that gives none
    uint16_t height;
    bool newLine;
    const uint8_t* codeTable;
    const uint8_t* glyphShapes;  // fonts with an offset table: the offsets and shapes before the codes
    uint32_t glyphShapesLength;
    uint8_t glyphCount;
    int32_t glyphEntries;  // where the record's glyph entries start in the definition
    uint16_t* text;        // the record's characters in the extracted range (owned)
    int32_t textLength;
    uint16_t* glyphIndexes;  // every glyph of the record (owned)
    uint16_t* advances;      // every glyph's advance, twips as 16 bits (owned)
    uint8_t language;
    uint32_t color;  // bytes red, green, blue, alpha
    const CharacterRecord* font;
    StaticTextRun* next;
};

namespace StaticText {

constexpr int32_t kSelectionMargin = 32;  // twips around a highlighted glyph

bool IsStaticText(const DisplayObject* instance);
// Calls back for every glyph in order (matrix null: the instance's own); false when the callback stopped
// the walk or the instance is not static text.
bool ForEachGlyph(DisplayObject* instance, const TransformMatrix* matrix, StaticGlyphCallback callback,
                  void* context);
// A glyph's box in em units from its font (layout bounds, else its outline's extent); false without one.
bool GlyphBox(const CharacterRecord* font, uint32_t glyph, Rect* out);
// context: SelectedBoundsContext. Grows the rectangle by the boxes of selected glyphs and their margin.
struct SelectedBoundsContext {
    Rect bounds;
};
bool AddSelectedGlyphBounds(const StaticGlyph& glyph, void* context);
// The bounds (in the matrix's space) of the selected glyphs with their margins; empty when none.
Rect SelectedBounds(DisplayObject* instance, const TransformMatrix& matrix);
// Index (plus base) of the glyph whose box holds the point (parent space, twips), else -1. With distance
// given, the nearest glyph centre within 32767 twips each way lowers it and sets nearest.
int32_t HitTest(DisplayObject* instance, int32_t x, int32_t y, int32_t base, int32_t* nearest, int64_t* distance);
// Appends one object per glyph in from..to to the array; false when the instance or array cannot serve.
bool GetTextRunInfo(DisplayObject* instance, int32_t from, int32_t to, ScriptObject* array);
// Characters from..to (clamped to the text) as UTF-16, with separator (null: none) where a record starts
// a new line. A new text (AllocateMemory, 0-terminated) and its length; false when a record has no font,
// a glyph lies outside its font, or the text is empty. With runs given, the records read (FreeRuns) on
// success.
bool ExtractText(DisplayObject* instance, int32_t from, int32_t to, const uint16_t* separator, uint16_t** out,
                 int32_t* length, bool* hadLineBreaks, StaticTextRun** runs = nullptr);
void FreeRuns(StaticTextRun* runs);

bool IsValidSelectionRange(const DisplayObject* instance, int32_t a, int32_t b);
bool AnySelected(const DisplayObject* instance, int32_t a, int32_t b);
// A selection of count characters (a selection of another count is dropped and made again, keeping its
// colour); false without memory.
bool EnsureSelection(DisplayObject* instance, int32_t count);
void SetSelectedRange(DisplayObject* instance, int32_t count, int32_t from, int32_t to, bool selected);
// Drops the instance's selection, redrawing when something was selected.
void ClearSelection(DisplayObject* instance);
// Frees it without a redraw (the instance is going).
void DropSelection(DisplayObject* instance);
// The instance changed the way it shows: redrawn, its ancestors' bounds measured again.
void Redraw(DisplayObject* instance);

}  // namespace StaticText

}  // namespace tvx
