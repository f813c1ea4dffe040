// The CSS of style sheets, the natives of TextField.StyleSheet, and how fields find and apply their styles.
#include "text/StyleSheet.h"

#include <atomic>
#include <cstring>

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "script/ScriptObject.h"
#include "text/TextFieldEngine.h"
#include "text/TextFormatRecord.h"

namespace tvx {

namespace {

bool IsCssWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// White space and comments; an unterminated comment runs to the end.
const char* SkipCssSpace(const char* p) {
    // Loops because a comment may be followed by more blanks or another comment; it stops at the
    // first character that starts neither, which may be the terminator.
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
        // A dash that ends the name has nothing to upper-case and is copied as it is. Of two
        // dashes the first goes and the second is kept, so "--a" becomes "-a".
        if (*p == '-' && p + 1 < end) {
            ++p;
            out->AppendChar(*p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 32) : *p);
        } else {
            out->AppendChar(*p);
        }
    }
}

// The pointer returned is the one in the holder, so callers keep the holder filled while they use
// the object. It is null when no object could be made.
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
    // The terminator gives -1 too, which is what stops ParseCssColor at the end of a short string.
    return -1;
}

}  // namespace

// Fills the result as it reads, one rule per turn of the outer loop, so a false return can leave
// earlier rules in it. NativeStyleSheet drops such an object and hands the script null.
bool ParseCss(CorePlayer* player, const char* text, ScriptObject* result) {
    const int32_t version = player->CurrentVersion();
    const char* p = text;
    // The objects of the current rule's selectors. They are kept together so that each declaration
    // can be written to every one: "h1, h2 { color: red }" sets color on both.
    ScriptValue selectors[kMaxCssSelectors];
    int32_t count = 0;
    // Empties the slots in use and resets the count. It runs before each rule and before every
    // return, so no slot still holds an object when the parse ends.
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
                // Running out of text is success only where no selector had begun: after the last
                // rule, in empty text, or after a comma and blanks. A lone "h1" fails.
                return p == begin;
            }
            // Tested before the slot is written, since count is the index of the next free one; a
            // rule with more selectors than the array holds fails the whole parse.
            if (count == kMaxCssSelectors) {
                release();
                return false;
            }
            CharBuffer name;
            name.SetTextPrefix(begin, static_cast<int32_t>(p - begin));
            ScriptObject* selector = NewPlainObject(player, &selectors[count]);
            if (selector) {
                // The object joins the result while still empty, so a selector without
                // declarations is listed too; later declarations reach it through the slot.
                result->SetMemberByName(name.Data() ? name.Data() : "", selectors[count], 0);
                ++count;
            }
            p = SkipCssSpace(p);
            if (*p == '{') {
                ++p;
                break;
            }
            // After a name and blanks only a comma or an opening brace may follow, so a descendant
            // selector such as "p a {" fails the parse.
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
        // Each turn reads one declaration. Text ending between declarations leaves the loop with
        // closed still false, as in "a{color:red;", while "a{color:red" fails inside it.
        while (*p) {
            if (*p == '}') {
                ++p;
                closed = true;
                break;
            }
            // Before version 8 only white space is skipped here, so a comment ahead of the first
            // declaration is read as part of a name, and "a{ }" fails because the brace is taken
            // for a name. "a{}" passes in every version through the test above.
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
            // Blanks and comments may stand between the name and its colon, but anything else
            // there fails the parse.
            if (*p != ':') {
                release();
                return false;
            }
            p = SkipCssSpace(p + 1);
            if (!*p) {
                release();
                return false;
            }
            // A line end closes a value just as a semicolon does, so "a{b:c\nd:e}" holds two
            // declarations. Blanks before the closing character stay in the value: "red }" gives
            // "red ".
            const char* valueBegin = p;
            while (*p && *p != '}' && *p != ';' && *p != '\n' && *p != '\r') ++p;
            if (!*p) {
                release();
                return false;
            }
            CharBuffer value;
            value.SetTextPrefix(valueBegin, static_cast<int32_t>(p - valueBegin));
            // Only the semicolon is consumed; a closing brace is left for the top of the loop,
            // which ends the rule on it.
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

// Turns a CSS font list into names joined by bare commas: "Times New Roman", sans-serif with the
// first name quoted becomes Times New Roman,_sans. The caller frees the returned text with
// FreeMemory.
char* ParseCssFontFamily(const char* text) {
    CharBuffer out;
    out.SetText("");
    const char* p = text;
    for (;;) {
        while (IsCssWhite(*p)) ++p;
        if (!*p) break;
        const char* begin;
        const char* end;
        // A quoted name may contain commas. If the closing quote is missing, the name runs to the
        // end of the text and is still kept.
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
        // Empty entries, from doubled commas or empty quotes, are left out, so the list never gets
        // an empty name.
        if (end == begin) continue;
        CharBuffer name;
        name.SetTextPrefix(begin, static_cast<int32_t>(end - begin));
        const char* mapped = name.Data();
        // The generic CSS families become the player's device font names. Case does not matter,
        // and a quoted generic name is mapped as well.
        if (EqualsIgnoreCase(mapped, "sans-serif")) mapped = "_sans";
        else if (EqualsIgnoreCase(mapped, "serif")) mapped = "_serif";
        else if (EqualsIgnoreCase(mapped, "mono")) mapped = "_typewriter";
        if (out.Length()) out.AppendChar(',');
        out.AppendText(mapped);
    }
    return DuplicateString(out.Data() ? out.Data() : "");
}

// Accepts only a hash and exactly six hex digits: "#FF8000" gives 0xFF8000, which is 16744448. The
// output is written only on success.
bool ParseCssColor(const char* text, int32_t* rgb) {
    if (!text || text[0] != '#') return false;
    int32_t value = 0;
    for (int32_t i = 1; i <= 6; ++i) {
        int32_t digit = HexDigit(text[i]);
        if (digit < 0) return false;
        value = value << 4 | digit;
    }
    // The loop has proved that the six characters before this one are digits, so reading here
    // stays within the string; any seventh character refuses the colour.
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
            // This mark is what FindStyle tests before it looks for styles, and it is set only
            // when the function runs as a constructor.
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
            // Holds the new object during the parse and is cleared only after the object has been
            // put in the call's result.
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
            // Null is set first, so a missing argument, a failed conversion and a malformed colour
            // all give null without further code.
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
        // The next node is chosen before this node's field is parsed again. For a root with
        // children A (child A1) and B the order is A1, A, B, root.
        DisplayObject* next = nullptr;
        // The root's own siblings and parent are never followed, which keeps the walk inside the
        // given subtree.
        if (node != root) {
            next = node->nextSibling;
            if (next) {
                while (next->firstChild) next = next->firstChild;
            } else {
                next = node->parent;
            }
        }
        TextFieldEngine* field = node->props ? node->props->textField : nullptr;
        // Compares object identity, so fields using another sheet with equal styles are left
        // alone.
        if (field && field->styleSheet && field->styleSheet->Sheet() == sheet) {
            field->ReapplyStyleSheet();
            node->Invalidate();
        }
        if (node == root || !next) return;
        node = next;
    }
}

namespace {
// Players on other threads (tests run several) make and drop holders too.
std::atomic<int32_t> gFieldsWithStyleSheets{0};
}  // namespace

// Relaxed order is enough for a plain count, but a reader may not conclude from it that other data
// written by another thread is visible.
int32_t FieldsWithStyleSheets() { return gFieldsWithStyleSheets.load(std::memory_order_relaxed); }

// The count goes up here and down in the destructor, so it follows the holders' lifetimes and not
// whether a sheet is set.
StyleSheetHolder::StyleSheetHolder(GarbageCollector* collector, ScriptObject* sheet) : CollectorRoot(collector) {
    gFieldsWithStyleSheets.fetch_add(1, std::memory_order_relaxed);
    SetSheet(sheet);
}

StyleSheetHolder::~StyleSheetHolder() {
    sheet_.Clear();
    gFieldsWithStyleSheets.fetch_sub(1, std::memory_order_relaxed);
}

// Null empties the holder without deleting it, and it goes on being counted.
void StyleSheetHolder::SetSheet(ScriptObject* sheet) {
    if (sheet) {
        sheet_.ReplaceWithObject(sheet);
    } else {
        sheet_.Clear();
    }
}

// Looks the selector up in the sheet's _styles object on each call, so changes a script makes
// there are seen by the next lookup. Null means there is no such style.
TextFormatRecord* StyleSheetHolder::FindStyle(const char* selector) const {
    ScriptObject* sheet = Sheet();
    if (!sheet || sheet->nativeKind != kNativeKindStyleSheet) return nullptr;
    CorePlayer* player = sheet->Player();
    if (!player) return nullptr;
    ScriptValue styles, style;
    if (!player->GetMemberByName(sheet, "_styles", &styles, 0, nullptr) || !styles.IsObject()) return nullptr;
    ScriptObject* table = styles.GetObjectPointer();
    // Only a TextFormat with its record is a style; anything else put there formats nothing.
    TextFormatRecord* found = player->GetMemberByName(table, selector, &style, 0, nullptr)
                                  ? TextFormatRecordOf(player, style)
                                  : nullptr;
    // The link states are asked for as "A:link", "A:hover" and "A:active"; a sheet in CSS's usual lower
    // case names them "a:...", which the names of a version-7 movie on would never match.
    if (!found && std::strncmp(selector, "A:", 2) == 0) {
        // Only the first letter changes: for "A:hover" the rest, ":hover", is appended to "a",
        // giving "a:hover". The exact name was tried first and wins when both exist.
        CharBuffer lower;
        lower.SetText("a");
        lower.AppendText(selector + 1);
        if (player->GetMemberByName(table, lower.Data(), &style, 0, nullptr)) found = TextFormatRecordOf(player, style);
    }
    return found;
}

// Tags are looked up by their bare name and classes with a dot in front, so the class "title"
// finds ".title". When no style is found, false is returned and the current formats stay as they
// were.
bool TextFieldEngine::ApplyStyleSheetStyle(const char* name, bool isTag, HtmlFormatStack* stack) {
    if (!styleSheet || !name) return false;
    CharBuffer selector;
    selector.SetText(isTag ? "" : ".");
    selector.AppendText(name);
    const TextFormatRecord* style = styleSheet->FindStyle(selector.Data());
    if (!style) return false;
    style->ApplyToCharFormat(&currentFormat, Version());
    style->ApplyToParaFormat(&defaultPara);
    // The display mode goes to the top entry of the stack, so there must be one; callers without a
    // stack pass null and get only the character and paragraph formats.
    if (stack && !stack->IsEmpty()) stack->SetTopDisplay(style->display);
    return true;
}

void TextFieldEngine::SetStyleSheet(ScriptObject* sheet) {
    if (!sheet) {
        // Removing the sheet also drops the saved source and the link state, which serve only a
        // styled field. The text is not parsed again, so it keeps its present formatting.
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
        // An existing holder is reused, so changing sheets leaves the count of fields as it is.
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
    // The source is taken out of the field before SetText runs, so this function owns the string
    // being parsed and can free it afterwards even if SetText stores a new source in the field.
    styleSheetSource = nullptr;
    // Without a saved source the field's present content is written out as HTML and parsed again
    // under the sheet.
    if (!source) source = WriteHtml(0, textLength);
    if (!source) return;
    SetText(source, true);
    FreeMemory(source);
}

}  // namespace tvx
