// The CSS of style sheets, the natives of TextField.StyleSheet, and how fields find and apply their styles.
#include "text/StyleSheet.h"

#include <cstring>

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "script/ScriptObject.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

bool IsCssWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// White space and comments; an unterminated comment runs to the end.
const char* SkipCssSpace(const char* p) {
    for (;;) {
        while (IsCssWhite(*p)) ++p;
        if (p[0] != '/' || p[1] != '*') return p;
        const char* end = std::strstr(p + 2, "*/");
        p = end ? end + 2 : p + std::strlen(p);
    }
}

// 'font-size' -> "fontSize": a dash with a character after it goes, and that character is upper-cased.
void CamelCase(const char* begin, const char* end, CharBuffer* out) {
    for (const char* p = begin; p < end; ++p) {
        if (*p == '-' && p + 1 < end) {
            ++p;
            out->AppendChar(*p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 32) : *p);
        } else {
            out->AppendChar(*p);
        }
    }
}

ScriptObject* NewPlainObject(CorePlayer* player, ScriptValue* holder) {
    holder->ReplaceWithNewObject(player);
    ScriptObject* object = holder->GetObjectPointer();
    if (object) player->InheritFromClass(object, "Object", 0);
    return object;
}

int32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseCss(CorePlayer* player, const char* text, ScriptObject* result) {
    const int32_t version = player->CurrentVersion();
    const char* p = text;
    ScriptValue selectors[kMaxCssSelectors];
    int32_t count = 0;
    auto release = [&] {
        for (int32_t i = 0; i < count; ++i) selectors[i].Clear();
        count = 0;
    };
    for (;;) {
        // The selector list of a rule.
        release();
        for (;;) {
            p = SkipCssSpace(p);
            const char* begin = p;
            while (*p && !IsCssWhite(*p) && *p != '{' && *p != ',') ++p;
            if (!*p) {
                release();
                return p == begin;
            }
            if (count == kMaxCssSelectors) {
                release();
                return false;
            }
            CharBuffer name;
            name.SetTextPrefix(begin, static_cast<int32_t>(p - begin));
            ScriptObject* selector = NewPlainObject(player, &selectors[count]);
            if (selector) {
                result->SetMemberByName(name.Data() ? name.Data() : "", selectors[count], 0);
                ++count;
            }
            p = SkipCssSpace(p);
            if (*p == '{') {
                ++p;
                break;
            }
            if (*p != ',') {
                release();
                return false;
            }
            ++p;
            if (!*p) {
                release();
                return true;
            }
        }
        // Its declarations.
        bool closed = false;
        while (*p) {
            if (*p == '}') {
                ++p;
                closed = true;
                break;
            }
            if (version >= 8) {
                p = SkipCssSpace(p);
                if (*p == '}') {
                    ++p;
                    closed = true;
                    break;
                }
            } else {
                while (IsCssWhite(*p)) ++p;
            }
            if (!*p) {
                release();
                return false;
            }
            const char* nameBegin = p;
            while (*p && !IsCssWhite(*p) && *p != ':') ++p;
            const char* nameEnd = p;
            p = SkipCssSpace(p);
            if (*p != ':') {
                release();
                return false;
            }
            p = SkipCssSpace(p + 1);
            if (!*p) {
                release();
                return false;
            }
            const char* valueBegin = p;
            while (*p && *p != '}' && *p != ';' && *p != '\n' && *p != '\r') ++p;
            if (!*p) {
                release();
                return false;
            }
            CharBuffer value;
            value.SetTextPrefix(valueBegin, static_cast<int32_t>(p - valueBegin));
            if (*p == ';') ++p;
            p = SkipCssSpace(p);
            CharBuffer name;
            CamelCase(nameBegin, nameEnd, &name);
            ScriptValue string;
            string.SetString(player, value.Data() ? value.Data() : "", 7);
            for (int32_t i = 0; i < count; ++i) {
                if (ScriptObject* selector = selectors[i].GetObjectPointer()) {
                    selector->SetMemberByName(name.Data() ? name.Data() : "", string, 0);
                }
            }
            string.Clear();
        }
        // Declarations that run to the end of the text after a complete one are kept.
        if (!closed) {
            release();
            return true;
        }
    }
}

char* ParseCssFontFamily(const char* text) {
    CharBuffer out;
    out.SetText("");
    const char* p = text;
    for (;;) {
        while (IsCssWhite(*p)) ++p;
        if (!*p) break;
        const char* begin;
        const char* end;
        if (*p == '"') {
            begin = ++p;
            while (*p && *p != '"') ++p;
            end = p;
            if (*p) ++p;
            while (IsCssWhite(*p)) ++p;
            if (*p == ',') {
                ++p;
            } else if (*p) {
                // Anything else after a quoted name ends the list without it.
                break;
            }
        } else {
            begin = p;
            while (*p && *p != ',') ++p;
            end = p;
            if (*p) ++p;
        }
        if (end == begin) continue;
        CharBuffer name;
        name.SetTextPrefix(begin, static_cast<int32_t>(end - begin));
        const char* mapped = name.Data();
        if (EqualsIgnoreCase(mapped, "sans-serif")) mapped = "_sans";
        else if (EqualsIgnoreCase(mapped, "serif")) mapped = "_serif";
        else if (EqualsIgnoreCase(mapped, "mono")) mapped = "_typewriter";
        if (out.Length()) out.AppendChar(',');
        out.AppendText(mapped);
    }
    return DuplicateString(out.Data() ? out.Data() : "");
}

bool ParseCssColor(const char* text, int32_t* rgb) {
    if (!text || text[0] != '#') return false;
    int32_t value = 0;
    for (int32_t i = 1; i <= 6; ++i) {
        int32_t digit = HexDigit(text[i]);
        if (digit < 0) return false;
        value = value << 4 | digit;
    }
    if (text[7]) return false;
    *rgb = value;
    return true;
}

// ---- natives ----

namespace {

constexpr int32_t kUpdate = 100, kParseCssInternal = 101, kParseCssFontFamily = 102, kParseColor = 103;

}  // namespace

void NativeStyleSheet(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (!self) return;
    switch (call->methodIndex) {
        case 0:
            if (call->construct) self->nativeKind = kNativeKindStyleSheet;
            return;
        case kUpdate:
            if (player->display) StyleSheet::RefreshFields(player->display->rootInstance, self);
            return;
        case kParseCssInternal: {
            if (call->argc < 1) {
                call->result.ReplaceWithNull();
                return;
            }
            char* text = player->ValueToString(call->args[0]);
            if (!text) return;
            ScriptValue holder;
            ScriptObject* result = NewPlainObject(player, &holder);
            if (result && ParseCss(player, text, result)) {
                call->result.ReplaceWithObject(result);
            } else {
                call->result.ReplaceWithNull();
            }
            holder.Clear();
            FreeMemory(text);
            return;
        }
        case kParseCssFontFamily: {
            if (call->argc < 1) {
                call->result.ReplaceWithNull();
                return;
            }
            char* text = player->ValueToString(call->args[0]);
            char* list = text ? ParseCssFontFamily(text) : nullptr;
            if (list) call->result.ReplaceWithString(player, list, player->CurrentVersion());
            FreeMemory(list);
            FreeMemory(text);
            return;
        }
        case kParseColor: {
            call->result.ReplaceWithNull();
            if (call->argc < 1) return;
            char* text = player->ValueToString(call->args[0]);
            int32_t rgb;
            if (text && ParseCssColor(text, &rgb)) call->result.ReplaceWithNumber(rgb, player);
            FreeMemory(text);
            return;
        }
        default:
            return;
    }
}

// ---- fields and their sheets ----

void StyleSheet::RefreshFields(DisplayObject* root, ScriptObject* sheet) {
    if (!root || !sheet) return;
    // Depth first without recursion: children before their parent.
    DisplayObject* node = root;
    while (node->firstChild) node = node->firstChild;
    for (;;) {
        DisplayObject* next = nullptr;
        if (node != root) {
            next = node->nextSibling;
            if (next) {
                while (next->firstChild) next = next->firstChild;
            } else {
                next = node->parent;
            }
        }
        TextFieldEngine* field = node->props ? node->props->textField : nullptr;
        if (field && field->styleSheet && field->styleSheet->Sheet() == sheet) {
            field->ReapplyStyleSheet();
            node->Invalidate();
        }
        if (node == root || !next) return;
        node = next;
    }
}

StyleSheetHolder::StyleSheetHolder(GarbageCollector* collector, ScriptObject* sheet) : CollectorRoot(collector) {
    SetSheet(sheet);
}

StyleSheetHolder::~StyleSheetHolder() { sheet_.Clear(); }

void StyleSheetHolder::SetSheet(ScriptObject* sheet) {
    if (sheet) {
        sheet_.ReplaceWithObject(sheet);
    } else {
        sheet_.Clear();
    }
}

ScriptObject* StyleSheetHolder::FindStyle(const char* selector) const {
    ScriptObject* sheet = Sheet();
    if (!sheet || sheet->nativeKind != kNativeKindStyleSheet) return nullptr;
    CorePlayer* player = sheet->Player();
    if (!player) return nullptr;
    ScriptValue styles, style;
    ScriptObject* found = nullptr;
    if (player->GetMemberByName(sheet, "_styles", &styles, 0, nullptr) && styles.IsObject()) {
        // Stand-in: a style is any object here; requiring a TextFormat (native kind 18 with its record)
        // comes with the TextFormat class.
        if (player->GetMemberByName(styles.GetObjectPointer(), selector, &style, 0, nullptr) && style.IsObject()) {
            found = style.GetObjectPointer();
        }
    }
    return found;
}


namespace {

// A member of a style that is set: not undefined, not null.
bool StyleMember(CorePlayer* player, ScriptObject* style, const char* name, ScriptValue* out) {
    return player->GetMemberByName(style, name, out, 0, nullptr) && !out->IsNullOrUndefined();
}

bool StyleNumber(CorePlayer* player, ScriptObject* style, const char* name, double* out) {
    ScriptValue v;
    if (!StyleMember(player, style, name, &v)) return false;
    *out = player->ValueToNumber(v, 0);
    return !IsNaN(*out);
}

int32_t PixelsToTwips(double pixels) {
    double twips = pixels * 20;
    if (twips > 2147483647.0) return 2147483647;
    if (twips < -2147483648.0) return -2147483647 - 1;
    return TruncateDoubleToInt(twips);
}

}  // namespace

// Stand-in: a style is applied through the TextFormat object's properties, read by name; the TextFormat
// record (ApplyToCharFormat and ApplyToParaFormat) replaces this when the TextFormat class is built.
// The rules are the record's: sizes and lengths in pixels, colour 0xRRGGBB, unset properties untouched.
void ApplyStyleObject(CorePlayer* player, ScriptObject* style, CharFormat* format, ParaFormat* para,
                      int32_t version, int32_t* display) {
    ScriptValue v;
    double n;
    if (StyleMember(player, style, "font", &v)) {
        char* face = player->ValueToString(v);
        if (face && *face) format->SetFontName(face, version);
        FreeMemory(face);
    }
    if (StyleNumber(player, style, "size", &n)) {
        int32_t twips = PixelsToTwips(n);
        format->SetSize(-(twips < 20 ? 20 : twips > 2540 ? 2540 : twips));
    }
    const struct {
        const char* name;
        uint32_t bit;
    } styles[] = {{"bold", kStyleBold}, {"italic", kStyleItalic}, {"underline", kStyleUnderline},
                  {"kerning", kStyleKerning}};
    for (const auto& s : styles) {
        if (!StyleMember(player, style, s.name, &v)) continue;
        format->style = player->ValueToBoolean(v) ? format->style | s.bit : format->style & ~s.bit;
        format->ResetFontRefs();
    }
    if (StyleNumber(player, style, "letterSpacing", &n)) format->SetLetterSpacing(RoundDoubleToInt(n * 20));
    if (StyleNumber(player, style, "color", &n)) {
        auto rgb = static_cast<uint32_t>(TruncateDoubleToInt(n));
        format->color = 0xFF000000u | ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
        format->ResetFontRefs();
    }
    if (StyleMember(player, style, "url", &v)) {
        char* url = player->ValueToString(v);
        if (url && (*url || version >= 7)) format->SetUrl(url, version >= 8);
        FreeMemory(url);
    }
    if (StyleMember(player, style, "target", &v)) {
        char* target = player->ValueToString(v);
        if (target && (*target || version >= 7)) format->SetTarget(target);
        FreeMemory(target);
    }
    if (StyleMember(player, style, "align", &v)) {
        char* align = player->ValueToString(v);
        static const char* const kAligns[] = {"left", "right", "center", "justify"};
        for (int32_t i = 0; align && i < 4; ++i) {
            if (EqualsIgnoreCase(align, kAligns[i])) para->align = i;
        }
        FreeMemory(align);
    }
    const struct {
        const char* name;
        int32_t* field;
    } lengths[] = {{"leftMargin", &para->leftMargin}, {"rightMargin", &para->rightMargin},
                   {"indent", &para->indent},         {"leading", &para->leading},
                   {"blockIndent", &para->blockIndent}};
    for (const auto& l : lengths) {
        if (StyleNumber(player, style, l.name, &n)) *l.field = PixelsToTwips(n);
    }
    if (StyleMember(player, style, "bullet", &v)) para->bullet = player->ValueToBoolean(v) ? 1 : 0;
    *display = 0;
    if (StyleMember(player, style, "display", &v)) {
        char* text = player->ValueToString(v);
        if (text && std::strcmp(text, "inline") == 0) *display = 1;
        if (text && std::strcmp(text, "none") == 0) *display = 2;
        FreeMemory(text);
    }
}

bool TextFieldEngine::ApplyStyleSheetStyle(const char* name, bool isTag, FormatStack* stack) {
    if (!styleSheet || !name) return false;
    CharBuffer selector;
    selector.SetText(isTag ? "" : ".");
    selector.AppendText(name);
    ScriptObject* style = styleSheet->FindStyle(selector.Data());
    CorePlayer* player = style ? style->Player() : nullptr;
    if (!player) return false;
    int32_t display = 0;
    ApplyStyleObject(player, style, &currentFormat, &defaultPara, Version(), &display);
    if (stack && !stack->IsEmpty()) stack->SetTopDisplay(display);
    return true;
}

void TextFieldEngine::SetStyleSheet(ScriptObject* sheet) {
    if (!sheet) {
        delete styleSheet;
        styleSheet = nullptr;
        FreeMemory(styleSheetSource);
        styleSheetSource = nullptr;
        FreeMemory(linkSavedEntries);
        linkSavedEntries = nullptr;
        linkState = 0;
        linkBegin = linkEnd = -1;
        return;
    }
    if (styleSheet) {
        styleSheet->SetSheet(sheet);
    } else {
        CorePlayer* player = sheet->Player();
        if (!player || !player->GetCollector()) return;
        styleSheet = new StyleSheetHolder(player->GetCollector(), sheet);
    }
    ReapplyStyleSheet();
}

void TextFieldEngine::ReapplyStyleSheet() {
    if (!styleSheet) return;
    char* source = styleSheetSource;
    styleSheetSource = nullptr;
    if (!source) source = WriteHtml(0, textLength);
    if (!source) return;
    SetText(source, true);
    FreeMemory(source);
}

}  // namespace tvx
