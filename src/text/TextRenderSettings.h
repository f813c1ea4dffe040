// Whether a text instance takes the advanced anti-aliasing path, and how sharp and heavy its glyphs
// come out: the per-instance settings (from the text's settings tag, changed by the TextField
// properties), the movie-wide override and subdivision level, the per-font tuning tables (built-in and
// set by scripts) and the final cutoffs handed to the glyph renderer.
//
// Contracts:
// - Everything here runs on the player thread; the tables are touched under the host's font lock.
// - Settings are made on first use per instance and replaced when the instance shows another
//   character (Refresh runs before every renderer or grid-fit decision).
// - Tables and rows are only appended; lookups walk them in the order they were added.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/PointerArray.h"

namespace tvx {

class CorePlayer;
class DisplayObject;
class MovieStream;
struct CharacterRecord;
struct NativeCall;
class TextFieldEngine;

struct AntiAliasTableRow {
    float fontSize = 16.0f;
    int32_t colorType = 0;  // 0 dark text, 1 light text
    float insideCutoff = 0.5f;
    float outsideCutoff = -0.56f;
    float rampExponent = 1.0f;
    float finalInsideCutoff = 0;
    float finalOutsideCutoff = 0;
};

class AntiAliasTable {
public:
    AntiAliasTable() = default;
    virtual ~AntiAliasTable();
    AntiAliasTable(const AntiAliasTable&) = delete;
    AntiAliasTable& operator=(const AntiAliasTable&) = delete;

    // A table named by a copy of the bytes; null without memory.
    static AntiAliasTable* Create(const char* name, size_t length, int32_t style);
    // The row is taken over (freed with the table); false when the list cannot take it (the row is freed).
    bool AppendRow(AntiAliasTableRow* row);
    void ClearRows();
    int32_t RowCount() const { return rows ? rows->Count() : 0; }
    const AntiAliasTableRow* Row(int32_t i) const { return reinterpret_cast<const AntiAliasTableRow*>(rows->At(i)); }

    // The rows that bracket a size among those of a colour type.
    void FindLocalRows(float size, int32_t colorType, const AntiAliasTableRow** lower,
                       const AntiAliasTableRow** upper) const;
    // The rows for an instance: under a movie-wide override the built-in table of the same name and style;
    // else this table's rows, then the built-in table's when these have none.
    void FindRows(DisplayObject* instance, float size, int32_t colorType, const AntiAliasTableRow** lower,
                  const AntiAliasTableRow** upper) const;

    char* name = nullptr;
    size_t nameLength = 0;
    PointerArray* rows = nullptr;
    int32_t style = 0;  // 0 normal, 1 bold, 2 italic, 3 bold italic
};

class AntiAliasTableList {
public:
    AntiAliasTableList() = default;
    virtual ~AntiAliasTableList();
    AntiAliasTableList(const AntiAliasTableList&) = delete;
    AntiAliasTableList& operator=(const AntiAliasTableList&) = delete;

    // By name (byte for byte) and style; a style other than 0 falls back to the last bold-italic
    // table of the name.
    AntiAliasTable* Find(const char* name, size_t length, int32_t style) const;
    // Taken over; false (the table is deleted) when the list cannot take it.
    bool Append(AntiAliasTable* table);
    int32_t Count() const { return tables ? tables->Count() : 0; }

    PointerArray* tables = nullptr;
};

struct TextRenderSettings {
    static constexpr int32_t kUnsetRenderer = 3, kUnsetGridFit = 7, kUnsetLcd = 7;
    static constexpr int32_t kOverrideDefault = 999;

    int32_t antiAliasType = kUnsetRenderer;  // 0 normal, 1 advanced, 2 read as not advanced
    int32_t gridFitType = kUnsetGridFit;     // 0 none, 1 pixel, 2 subpixel
    int32_t lcdOverride = kUnsetLcd;
    float thickness = 0;
    float sharpness = 0;
    DisplayObject* owner = nullptr;
    uint32_t characterId = 0;

    virtual ~TextRenderSettings() = default;

    // From a settings tag body (flags, thickness, sharpness) or none; null without memory.
    static TextRenderSettings* Create(const uint8_t* tagBody, DisplayObject* owner, uint32_t characterId);
    // The instance's settings made again when it shows another character than they were made for.
    static void Refresh(DisplayObject* instance);
    // The renderer in effect (1 advanced): the movie's override, else the settings, else the version rule.
    int32_t GetAntiAliasType() const;
    // The grid fit in effect: an unset value reads as pixel.
    int32_t GetGridFitType() const;
    // TextField's gridFitType, antiAliasType, thickness and sharpness (getters 300 + 2k, setters 301 + 2k).
    static void FieldAccessor(NativeCall* call, DisplayObject* instance, TextFieldEngine* field);
    // The working row's final cutoffs at a size in device pixels.
    void ComputeCutoffs(float size, AntiAliasTableRow* out, const AntiAliasTableRow* lower,
                        const AntiAliasTableRow* upper) const;
};

// Refresh, then whether the effective renderer is advanced.
bool UsesAdvancedAntiAliasing(DisplayObject* instance);
// 1 light, 0 dark, by the colour's luminance.
int32_t ColorTypeOf(uint8_t red, uint8_t green, uint8_t blue);
// The bracketing rows for a glyph of a colour type, with the light-to-dark and default fallbacks.
void SelectRows(const AntiAliasTable* table, DisplayObject* instance, float size, int32_t colorType,
                const AntiAliasTableRow** lower, const AntiAliasTableRow** upper);
const AntiAliasTableRow& WorkingDefaultRow();

// tavro.text.TextRenderer's table setter and its native dispatcher (class ids 2150 and 2151).
struct TextRenderer {
    static void SetTable(CorePlayer* player, MovieStream* movie, const char* fontName, size_t nameLength, int32_t style,
                         int32_t colorType, uint32_t arrayValue);
    static void Dispatch(NativeCall* call);
};

}  // namespace tvx
