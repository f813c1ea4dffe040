// Style sheets of HTML fields (TextField.StyleSheet): the CSS parser, the helpers its script half calls,
// and the holder through which a field finds the styles of its sheet.
//
// The script half of the class (in the class-definition movie) keeps the declared CSS of each selector in
// the sheet's "_css" member and its TextFormat in "_styles"; the field only ever reads "_styles".
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/NativeCall.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class DisplayObject;
class ScriptObject;
class TextFormatRecord;

constexpr uint8_t kNativeKindStyleSheet = 23;
// At most this many selectors share one rule.
constexpr int32_t kMaxCssSelectors = 16;

// Parses CSS into result: one plain object per selector, its members the declared properties in camel
// case with string values. False on a syntax error (result may then hold part of the text).
bool ParseCss(CorePlayer* player, const char* text, ScriptObject* result);
// A font list for a TextFormat: names split at commas (double quotes allowed), the generic families
// mapped to the device font names, joined with ","; a new text (FreeMemory).
char* ParseCssFontFamily(const char* text);
// "#" and exactly six hexadecimal digits; false for anything else.
bool ParseCssColor(const char* text, int32_t* rgb);

// Native class 113: 0 the constructor, 100 update, 101 parseCSSInternal, 102 parseCSSFontFamily,
// 103 parseColor.
void NativeStyleSheet(NativeCall* call);

namespace StyleSheet {
// Every field under root (children before their parent) whose sheet is this object reads its text again.
void RefreshFields(DisplayObject* root, ScriptObject* sheet);
}  // namespace StyleSheet

// Fields that have a style sheet now, in the whole process. While there is none no field can show a link
// style, and a pointer move need not walk the display looking for one.
int32_t FieldsWithStyleSheets();

// What a field keeps of its style sheet: the sheet object, held as a root while the field has it.
class StyleSheetHolder : public CollectorRoot {
public:
    StyleSheetHolder(GarbageCollector* collector, ScriptObject* sheet);
    ~StyleSheetHolder() override;
    StyleSheetHolder(const StyleSheetHolder&) = delete;
    StyleSheetHolder& operator=(const StyleSheetHolder&) = delete;

    // The record of a selector's TextFormat ("_styles" of the sheet), or null when the sheet is no style
    // sheet or the selector holds no TextFormat.
    TextFormatRecord* FindStyle(const char* selector) const;
    ScriptObject* Sheet() const { return sheet_.GetObjectPointer(); }
    void SetSheet(ScriptObject* sheet);

private:
    ScriptValue sheet_;
};

}  // namespace tvx
