// The script's view of character and paragraph formatting: every property in script units (pixels,
// booleans, names) with a presence mask, so that a property can be "not set". Filled from a field's
// formats, merged across runs (differing properties become not set) and applied back onto runs.
// A record is the native data of one TextFormat object and is never shared.
#pragma once
#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class CharFormat;
class CorePlayer;
class ScriptObject;
class ParaFormat;
class TextFieldEngine;

class TextFormatRecord {
public:
    enum : uint32_t {
        kFont = 0x1,
        kSize = 0x2,
        kColor = 0x4,
        kBold = 0x8,
        kItalic = 0x10,
        kUnderline = 0x20,
        kUrl = 0x40,
        kTarget = 0x80,
        kAlign = 0x100,
        kLeftMargin = 0x200,
        kRightMargin = 0x400,
        kIndent = 0x800,
        kLeading = 0x1000,
        kBlockIndent = 0x2000,
        kTabStops = 0x4000,
        kBullet = 0x8000,
        kKerning = 0x20000,
        kLetterSpacing = 0x40000,
        kCharBits = 0x600ff,
        kParaBits = 0xff00,
    };

    explicit TextFormatRecord(CorePlayer* owner) : player(owner) {}
    ~TextFormatRecord();
    TextFormatRecord(const TextFormatRecord&) = delete;
    TextFormatRecord& operator=(const TextFormatRecord&) = delete;
    // A record from the program's heap (its address fits an object's native data); null without memory.
    static TextFormatRecord* Create(CorePlayer* player);
    static void Destroy(TextFormatRecord* record);

    // Texts are copied (null clears); each sets its bit.
    void SetFont(const char* text);
    void SetUrl(const char* text);
    void SetTarget(const char* text);
    void SetTabStops(const int32_t* values, int32_t count);
    // "left", "center", "right", "justify" (ASCII case ignored); anything else changes nothing.
    void SetAlignByName(const char* text);

    void ApplyToCharFormat(CharFormat* format, int32_t version) const;
    void ApplyToParaFormat(ParaFormat* format) const;
    void FillFromCharFormat(const CharFormat& format, int32_t version);
    void FillFromParaFormat(const ParaFormat& format);
    void MergeCharFormat(const CharFormat& format, uint32_t* mixed, int32_t version);
    void MergeParaFormat(const ParaFormat& format, uint32_t* mixed);
    void MergeRange(TextFieldEngine* field, int32_t begin, int32_t end);
    void FillFromField(TextFieldEngine* field);
    void ApplyToRange(TextFieldEngine* field, int32_t begin, int32_t end) const;
    void ApplyToNewTextFormat(TextFieldEngine* field);

    int32_t* tabStops = nullptr;
    int32_t tabStopCount = 0;
    CorePlayer* player;
    // UTF-8 from version 6, else the code page; owned, null when empty.
    char* font = nullptr;
    int32_t size = 0;
    uint32_t color = 0;
    char* url = nullptr;
    char* target = nullptr;
    int32_t bold = 0;
    int32_t italic = 0;
    int32_t underline = 0;
    int32_t align = 0;  // 0 left, 1 right, 2 center, 3 justify
    int32_t leftMargin = 0;
    int32_t rightMargin = 0;
    int32_t indent = 0;
    int32_t blockIndent = 0;
    int32_t leading = 0;
    int32_t bullet = 0;
    uint32_t mask = 0;
    int32_t display = 0;  // 0 block, 1 inline, 2 none
    int32_t kerning = 0;
    double letterSpacing = 0.0;
};

// The script side of records: TextFormat objects carry one as native data.
struct TextFormat {
    // Native kind, accessors (kerning and letterSpacing from version 8) and getTextExtent on the object.
    static void InitObject(ScriptObject* object, CorePlayer* player);
};
// Gives the object the record (destroying one it held) and the finalizer that destroys it.
void AttachTextFormatRecord(ScriptObject* object, TextFormatRecord* record);
// The record of a TextFormat value; null for anything else.
TextFormatRecord* TextFormatRecordOf(CorePlayer* player, ScriptValue value);

// Pixels to twips, saturated to what a 32-bit field holds.
int32_t FormatPixelsToTwips(int32_t pixels);

}  // namespace tvx
