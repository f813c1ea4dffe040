// Reading the markup given to an HTML field: tags change a running format that nested elements save and
// restore, text goes in through the insertion primitive, and image elements become placeholder blanks with
// their records. The reader forgives everything: what it does not understand it drops.
#include <climits>
#include <cstring>

#include "core/CString.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "net/SecurityScope.h"
#include "net/XmlTokenizer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "text/TextFieldEngine.h"

namespace tvx {

// ---- saved formats ----

struct HtmlFormatStack::HtmlFormatNode {
    // The node below, whose formats Pop hands back when this one goes. Each push owns one node, so
    // the list is as deep as the open elements.
    HtmlFormatNode* next;
    // A copy owned by the node, or null for the entry that Run pushes first. A null name matches
    // no closing tag, so that entry stays at the bottom until Clear.
    char* name;
    CharFormat charFormat;
    ParaFormat paraFormat;
    // How the element is displayed: one of the kDisplay values below, or 0 when nothing has set
    // it, which OnUnlisted handles like a block that ends its line.
    int32_t display;
};

// Saves the formats as they are before the element changes them. Both allocations are made before
// top_ is touched, so a failure returns false with the stack as it was.
bool HtmlFormatStack::Push(const char* name, const CharFormat& charFormat, const ParaFormat& paraFormat) {
    void* memory = AllocateMemory(sizeof(HtmlFormatNode));
    char* copy = nullptr;
    if (memory && name) {
        size_t length = std::strlen(name);
        copy = static_cast<char*>(AllocateMemory(length + 1));
        if (copy) std::memcpy(copy, name, length + 1);
    }
    if (!memory || (name && !copy)) {
        FreeMemory(memory);
        FreeMemory(copy);
        return false;
    }
    // The node sits in raw heap memory, so it is built in place here. Pop has to run its
    // destructor by hand before it frees the block, or the buffers inside the formats would leak.
    top_ = new (memory) HtmlFormatNode{top_, copy, CharFormat(charFormat), ParaFormat(paraFormat), 0};
    return true;
}

// Takes the top entry off and writes its formats to the given places; a null pointer skips that
// half, which is how Clear drops entries without restoring anything. The formats are copied out
// before the node is destroyed. Returns false on an empty stack and leaves both outputs alone.
bool HtmlFormatStack::Pop(CharFormat* charFormat, ParaFormat* paraFormat) {
    HtmlFormatNode* entry = top_;
    if (!entry) return false;
    if (charFormat) charFormat->Assign(entry->charFormat);
    if (paraFormat) *paraFormat = entry->paraFormat;
    top_ = entry->next;
    FreeMemory(entry->name);
    entry->~HtmlFormatNode();
    FreeMemory(entry);
    return true;
}

void HtmlFormatStack::Clear() {
    while (Pop(nullptr, nullptr)) {
    }
}

bool HtmlFormatStack::TopIs(const char* name) const {
    return top_ && top_->name && EqualsIgnoreCase(top_->name, name);
}

const char* HtmlFormatStack::TopName() const { return top_ ? top_->name : nullptr; }

int32_t HtmlFormatStack::TopDisplay() const { return top_ ? top_->display : 0; }

void HtmlFormatStack::SetTopDisplay(int32_t display) {
    if (top_) top_->display = display;
}

namespace {

// Tag ids are positions in this list.
const char* const kHtmlTagNames[] = {"p",  "/p", "br", "sbr", "a",  "font", "b",  "i",  "u",          "/b",
                                     "/i", "/a", "/u", "/font", "li", "/li", "textformat", "/textformat",
                                     "tab", "img", "span", "/span"};

// The order must match kHtmlTagNames entry for entry, because FindHtmlTag returns the position in
// that list. kTagUnknown comes last and doubles as the number of names, so a new tag goes into
// both lists at the same place.
enum HtmlTag : int32_t {
    kTagP, kTagEndP, kTagBr, kTagSbr, kTagA, kTagFont, kTagB, kTagI, kTagU, kTagEndB, kTagEndI, kTagEndA,
    kTagEndU, kTagEndFont, kTagLi, kTagEndLi, kTagTextFormat, kTagEndTextFormat, kTagTab, kTagImg, kTagSpan,
    kTagEndSpan, kTagUnknown
};

int32_t FindHtmlTag(const char* name) {
    for (int32_t i = 0; i < kTagUnknown; ++i) {
        if (EqualsIgnoreCase(name, kHtmlTagNames[i])) return i;
    }
    return kTagUnknown;
}

// Text, breaks, tabs and image blanks inside an element with this display are not inserted, though
// its tags still change and restore formats.
constexpr int32_t kDisplayHidden = 2;
constexpr int32_t kDisplayInline = 1;
constexpr int32_t kDisplayUnstyled = 3;

// Twips from pixels without wrapping: the attribute's value was already held to 32 bits.
int32_t PixelsToTwips(int32_t pixels) {
    // The product is formed in 64 bits and then held to the 32-bit range: 20 pixels give 400
    // twips, while 200000000 would give 4000000000 and is cut to INT32_MAX.
    int64_t twips = static_cast<int64_t>(pixels) * 20;
    if (twips > INT32_MAX) return INT32_MAX;
    if (twips < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(twips);
}

// "#" and hexadecimal digits up to the first other character; false without the "#".
bool ReadHtmlColor(const char* text, uint32_t* rgb) {
    // A missing attribute arrives as null and is refused like a value without "#", so the caller
    // leaves its colour alone.
    if (!text || *text != '#') return false;
    uint32_t value = 0;
    for (const char* p = text + 1;; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else break;
        // Digits beyond eight push the oldest ones out of the 32 bits, and the mask after the loop
        // keeps the last six: "#12FF8000" reads as FF8000. A bare "#" reads as black.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    *rgb = value & 0xFFFFFF;
    return true;
}

// Looks for the extension anywhere in the source, so "a.jpg?x=1" counts as a file. Just the
// all-lower and all-upper spellings listed match; a source with none of them is not marked as a
// file.
bool IsFileImageSource(const char* src) {
    for (const char* extension : {".jpg", ".tvx", ".JPG", ".TVX", ".png", ".PNG", ".gif", ".GIF"}) {
        if (std::strstr(src, extension)) return true;
    }
    return false;
}

void AppendMarkupAttribute(CharBuffer* markup, const char* name, const char* value) {
    markup->AppendChar(' ');
    markup->AppendText(name);
    markup->AppendText("=\"");
    AppendMarkupValue(markup, value);
    markup->AppendChar('"');
}

char* CopyOrNull(const char* text) { return text && *text ? DuplicateString(text) : nullptr; }

// The state of one parse of markup into a field.
class HtmlReader {
public:
    // The version is read once here and decides most of the differences in behaviour below.
    HtmlReader(TextFieldEngine* field) : field_(field), version_(field->Version()) {}

    void Run(const char* text);

private:
    void OnText(const char* text);
    void OnElement(const XmlToken& token);
    void OnUnlisted(const char* name);
    void OnImage(const XmlToken& token);

    // Movies before version 7 take line breaks whatever the field's flag says; from 7 on, a
    // single-line field drops them.
    bool Multiline() const { return version_ < 7 || (field_->flags & kFieldMultiline); }
    bool DisplayAllows() const { return stack_.TopDisplay() != kDisplayHidden; }
    // Saves the field's running formats, which the tag handlers then change in place. Push must
    // therefore come before the first change an element makes, or Pop would restore the changed
    // values.
    void Push(const char* name) { stack_.Push(name, field_->currentFormat, field_->defaultPara); }
    void Pop() { stack_.Pop(&field_->currentFormat, &field_->defaultPara); }
    // A closing tag that does not match the innermost open element is ignored. In "<b><i></b></i>"
    // the "</b>" finds "i" on top and does nothing, then "</i>" pops "i", and bold stays on.
    void PopWhenTopIs(const char* name) {
        if (stack_.TopIs(name)) Pop();
    }
    void InsertCode(uint16_t code) { field_->ReplaceSelection(&code, 1, false); }
    void LineEnd() { InsertCode('\n'); }
    bool ApplyStyle(const char* name, bool isTag) { return field_->ApplyStyleSheetStyle(name, isTag, &stack_); }
    bool ApplyClassStyle(const XmlToken& token) {
        const char* cls = token.FindAttribute("class");
        return cls && ApplyStyle(cls, false);
    }
    bool LastIsLineEnd() const {
        return field_->textLength > 0 && IsLineEnd(field_->GetCharCode(field_->textLength - 1));
    }

    TextFieldEngine* field_;
    int32_t version_;
    HtmlFormatStack stack_;
    // The format the next paragraph end is written with. Closing a font or span stores its format
    // here before it is popped, so the line end after "<font>text</font></p>" matches the text
    // before it.
    CharFormat lineEndFormat_;
    // Set when a style sheet changed the format of the open block. Its end then takes the current
    // format for the line end, not one left by an inner element.
    bool styleApplied_ = false;
    // Set while a paragraph still owes its line end; clearing it keeps a second closing tag from
    // adding another line.
    bool paragraphOpen_ = false;
    // True until the first text or image. OnImage uses it to mark an image that comes before any
    // text.
    bool atStart_ = true;
};

void HtmlReader::Run(const char* text) {
    CorePlayer* player = field_->Player();
    XmlTokenizer8 tokenizer;
    // When the tokenizer cannot start, nothing is read, and the field stays empty because SetText
    // has already deleted the old text.
    if (!tokenizer.Init(text, version_, player && player->ReadUseCodepage(), true,
                        version_ == 6 || version_ == 7 ? 1 : 0)) {
        return;
    }
    tokenizer.condenseWhite = field_->condenseWhite ? 1 : 0;
    // From version 8 on, layout is held back during the parse and done once from the first line
    // after the loop. The flag must be cleared before RelayoutLines is called.
    if (version_ >= 8) field_->deferLayout = true;
    // Declared in the body of Run so that it lives through the whole parse and the layout that
    // follows, not just the block that enters it.
    SecurityScope scope;
    if (player && field_->movie) scope.Enter(player, field_->movie->GetSecurityContext());
    // A field made by script keeps the format it was given; a placed one starts from its definition.
    if (version_ < 8 || field_->character) {
        field_->InitFormatFromDefinition(&field_->currentFormat, &field_->defaultPara);
        // Older movies drop the definition's alignment, so a paragraph without an align attribute
        // starts out left-aligned.
        if (version_ < 8) field_->defaultPara.align = 0;
    }
    // The nameless base entry. It gives the elements above it something to rest on and is never
    // matched by a closing tag.
    Push(nullptr);
    // Gives a paragraph end a usable format even when no font, span or style has set one.
    lineEndFormat_ = field_->currentFormat;
    XmlToken token;
    while (tokenizer.NextToken(&token, XmlEntityTable::Standard()) == kXmlTokenReady) {
        if (token.type == kXmlTokenText) {
            OnText(token.text);
        } else {
            OnElement(token);
        }
    }
    if (version_ >= 8) {
        field_->deferLayout = false;
        field_->RelayoutLines(0, 0);
    }
    // Images anchored in the last line float below it; the others were placed as layout passed them.
    if (field_->images) field_->PlaceTrailingImages();
    // Unclosed elements keep their formats: the stack goes without restoring them.
    stack_.Clear();
}

// Even hidden or blank text ends the start of the field, so an image after it is no longer marked
// as coming before the text.
void HtmlReader::OnText(const char* text) {
    atStart_ = false;
    if (stack_.TopDisplay() == kDisplayHidden) return;
    // Joins white space across tokens: with "a " already in the field, the next piece " b" loses
    // its leading blank and the result is "a b". An empty field counts as ending in a blank, which
    // trims the very start.
    if (version_ >= 8 && field_->condenseWhite &&
        (field_->textLength == 0 || IsWhiteSpace(field_->GetCharCode(field_->textLength - 1)))) {
        while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
    }
    field_->InsertPlainText(text, false);
}

void HtmlReader::OnElement(const XmlToken& token) {
    const char* name = token.text ? token.text : "";
    CharFormat& format = field_->currentFormat;
    ParaFormat& para = field_->defaultPara;
    int32_t number;
    switch (FindHtmlTag(name)) {
        case kTagP: {
            Push("p");
            styleApplied_ = false;
            // A style for "p" is tried first and "body" is used when there is none. The class
            // style comes after and can override either, and the align attribute below overrides
            // them all.
            if (ApplyStyle("p", true) || ApplyStyle("body", true)) styleApplied_ = true;
            if (ApplyClassStyle(token)) styleApplied_ = true;
            if (const char* align = token.FindAttribute("align")) {
                // An align value that matches none of the four names leaves the paragraph at left;
                // "CENTER" matches at index 2. Without the attribute the alignment already in
                // force stays.
                para.align = 0;
                static const char* const kAligns[] = {"left", "right", "center", "justify"};
                for (int32_t i = 0; i < 4; ++i) {
                    if (EqualsIgnoreCase(align, kAligns[i])) para.align = i;
                }
            }
            paragraphOpen_ = true;
            break;
        }
        // The line end is inserted before the pop, so that it still belongs to the closing
        // paragraph with its alignment and margins; popping first would give it the outer format.
        case kTagEndP:
            if (styleApplied_) {
                lineEndFormat_ = format;
                styleApplied_ = false;
            }
            if (paragraphOpen_) {
                format = lineEndFormat_;
                if (Multiline()) LineEnd();
                paragraphOpen_ = false;
            }
            PopWhenTopIs("p");
            break;
        case kTagBr:
            if (DisplayAllows() && Multiline()) LineEnd();
            break;
        // Inserts a carriage return where the other breaks insert a line feed, and does so in
        // single-line fields too. GetPlainText later leaves this character out.
        case kTagSbr:
            if (DisplayAllows()) InsertCode('\r');
            break;
        case kTagTab:
            if (DisplayAllows()) InsertCode('\t');
            break;
        case kTagA: {
            // The styles are applied before href and target, so the attributes written on the
            // element have the last word.
            Push("a");
            ApplyStyle("a", true);
            if (token.FindAttribute("class")) {
                ApplyClassStyle(token);
            } else {
                ApplyStyle("A:link", true);
            }
            if (const char* href = token.FindAttribute("href")) format.SetUrl(href, version_ >= 8);
            if (const char* target = token.FindAttribute("target")) format.SetTarget(target);
            break;
        }
        case kTagFont: {
            Push("font");
            if (const char* face = token.FindAttribute("face")) format.SetFontName(face, version_);
            uint32_t rgb;
            if (ReadHtmlColor(token.FindAttribute("color"), &rgb)) {
                // Formats keep red in the low byte.
                format.color = 0xFF000000u | ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
                format.ResetFontRefs();
            }
            // A signed size is relative to the current one. Sizes are stored as negative twips, so
            // with -240 in force "+2" gives 40 + 240 = 280, stored as -280. The result is held
            // between 20 and 2540 twips, which is 1 to 127 in the attribute's unit.
            if (token.GetAttributeNumber("size", &number)) {
                const char* text = token.FindAttribute("size");
                int64_t twips = static_cast<int64_t>(number) * 20;
                if (*text == '+' || *text == '-') twips += -static_cast<int64_t>(format.size);
                if (twips < 20) twips = 20;
                if (twips > 2540) twips = 2540;
                format.SetSize(-static_cast<int32_t>(twips));
            }
            if (version_ >= 8) {
                double spacing;
                if (token.GetAttributeFloat("letterspacing", &spacing)) {
                    // Kept in twentieths like the other lengths: 0.5 is stored as 10, and the
                    // writer multiplies by 0.05 to give 0.5 back.
                    format.SetLetterSpacing(RoundDoubleToInt(spacing * 20));
                }
                if (const char* kerning = token.FindAttribute("kerning")) {
                    // Accepts "true" in either case or a number, where nonzero turns kerning on. A
                    // value that is neither leaves the setting unchanged.
                    if (EqualsIgnoreCase(kerning, "true")) {
                        format.style |= kStyleKerning;
                    } else if (token.GetAttributeNumber("kerning", &number)) {
                        format.style = number ? format.style | kStyleKerning : format.style & ~kStyleKerning;
                    }
                    format.ResetFontRefs();
                }
            }
            break;
        }
        case kTagB:
        case kTagI:
        case kTagU: {
            // Pushes the name as it was written, which is enough because TopIs ignores case.
            // Setting the 0x20 bit turns the first letter to lower case, so "B" and "b" pick the
            // same style.
            Push(name);
            char letter = static_cast<char>(name[0] | 0x20);
            format.style |= letter == 'b' ? kStyleBold : letter == 'i' ? kStyleItalic : kStyleUnderline;
            format.ResetFontRefs();
            break;
        }
        case kTagEndB:
        case kTagEndI:
        case kTagEndA:
        case kTagEndU:
        case kTagEndTextFormat:
            // Skips the "/" so that the rest can be compared with the name pushed by the opening
            // tag.
            PopWhenTopIs(name + 1);
            break;
        case kTagEndFont:
        case kTagEndSpan:
            lineEndFormat_ = format;
            PopWhenTopIs(name + 1);
            break;
        case kTagLi:
            // Starts the item on a line of its own, but adds no line when the field is empty or
            // already ends in one. It runs before Push, so the line end still has the format and
            // bullet of what came before.
            if (field_->textLength > 0 && !LastIsLineEnd() && DisplayAllows() && Multiline()) LineEnd();
            Push("li");
            styleApplied_ = false;
            if (ApplyStyle("li", true)) styleApplied_ = true;
            if (ApplyClassStyle(token)) styleApplied_ = true;
            para.bullet = 1;
            break;
        case kTagEndLi:
            // As for a paragraph, the line end goes in before Pop so that it carries the item's
            // bullet. A "</li>" whose item is not innermost adds no line.
            if (styleApplied_) {
                lineEndFormat_ = format;
                styleApplied_ = false;
            }
            if (stack_.TopIs("li")) {
                if (stack_.TopDisplay() != kDisplayHidden && Multiline()) LineEnd();
                Pop();
            }
            break;
        case kTagTextFormat: {
            Push("textformat");
            const struct {
                const char* name;
                int32_t* field;
            } lengths[] = {{"leftmargin", &para.leftMargin},
                           {"rightmargin", &para.rightMargin},
                           {"indent", &para.indent},
                           {"blockindent", &para.blockIndent},
                           {"leading", &para.leading}};
            // An attribute that is missing or is not a number leaves that length at the value of
            // the enclosing element, so nested elements can change one margin and keep the others.
            for (const auto& l : lengths) {
                if (token.GetAttributeNumber(l.name, &number)) *l.field = PixelsToTwips(number);
            }
            if (const char* stops = token.FindAttribute("tabstops")) para.ParseTabStops(stops);
            break;
        }
        case kTagImg:
            if (version_ >= 7 && token.FindAttribute("src")) OnImage(token);
            break;
        case kTagSpan:
            Push("span");
            ApplyClassStyle(token);
            break;
        default:
            OnUnlisted(name);
            break;
    }
}

void HtmlReader::OnUnlisted(const char* name) {
    CharFormat& format = field_->currentFormat;
    // Handles the end of an element kept on the stack because the style sheet knows it. This
    // comparison is exact in case, unlike the one for the listed tags.
    if (name[0] == '/' && stack_.TopName() && std::strcmp(stack_.TopName(), name + 1) == 0) {
        switch (stack_.TopDisplay()) {
            case kDisplayInline:
                // An inline element ends no line; its format is just remembered for the line end
                // to come.
                lineEndFormat_ = format;
                break;
            case kDisplayUnstyled:
                break;
            default:
                if (styleApplied_) {
                    lineEndFormat_ = format;
                    styleApplied_ = false;
                }
                if (paragraphOpen_) {
                    format = lineEndFormat_;
                    LineEnd();
                    paragraphOpen_ = false;
                }
                break;
        }
        Pop();
        return;
    }
    // An opening element, or a closing one that matches nothing (which then never closes an outer one).
    if (!stack_.Push(name, format, field_->defaultPara)) return;
    // The element's entry is already on top when the style is applied, because ApplyStyle passes
    // the stack along and the display belongs to that entry. Without a style the entry is removed
    // at once, so the matching closing tag will later find nothing to close.
    if (ApplyStyle(name, true)) {
        styleApplied_ = true;
        paragraphOpen_ = true;
    } else {
        stack_.SetTopDisplay(kDisplayUnstyled);
        Pop();
    }
}

void HtmlReader::OnImage(const XmlToken& token) {
    const char* src = token.FindAttribute("src");
    void* memory = AllocateMemory(sizeof(TextImage));
    if (!memory) return;
    auto* image = new (memory) TextImage();
    // Taken before the blank is inserted, so it is the index at which the placeholder will stand.
    image->position = field_->selectionEnd;
    image->src = DuplicateString(src);
    // These margins hold unless vspace or hspace gives a readable number below.
    image->hspace = image->vspace = 8;
    if (atStart_) {
        image->beforeText = true;
        atStart_ = false;
    }
    image->isFile = IsFileImageSource(src);
    CharBuffer markup;
    markup.SetText("<IMG SRC=\"");
    AppendMarkupValue(&markup, src);
    markup.AppendChar('"');
    int32_t number;
    // The attribute's text goes into the markup as written, even when it is not a number; the
    // record's width changes just when it can be read. Height, vspace and hspace work the same
    // way.
    if (const char* width = token.FindAttribute("width")) {
        AppendMarkupAttribute(&markup, "WIDTH", width);
        if (token.GetAttributeNumber("width", &number)) image->width = number;
    }
    if (const char* height = token.FindAttribute("height")) {
        AppendMarkupAttribute(&markup, "HEIGHT", height);
        if (token.GetAttributeNumber("height", &number)) image->height = number;
    }
    if (const char* alt = token.FindAttribute("alt")) {
        AppendMarkupAttribute(&markup, "ALT", alt);
        image->alt = DuplicateString(alt);
    }
    if (const char* id = token.FindAttribute("id")) {
        AppendMarkupAttribute(&markup, "ID", id);
        image->id = DuplicateString(id);
    }
    if (const char* align = token.FindAttribute("align")) {
        // Exact comparison here, unlike a paragraph's alignment.
        image->align = std::strcmp(align, "right") == 0 ? 1 : 0;
        AppendMarkupAttribute(&markup, "ALIGN", image->align ? "right" : "left");
    }
    if (const char* vspace = token.FindAttribute("vspace")) {
        AppendMarkupAttribute(&markup, "VSPACE", vspace);
        if (token.GetAttributeNumber("vspace", &number)) image->vspace = number;
    }
    if (const char* hspace = token.FindAttribute("hspace")) {
        AppendMarkupAttribute(&markup, "HSPACE", hspace);
        if (token.GetAttributeNumber("hspace", &number)) image->hspace = number;
    }
    markup.AppendChar('>');
    CharFormat& format = field_->currentFormat;
    // An image inside a link takes over the link in force at that point, so this must run before
    // the format is changed for the blank.
    if (format.url.Length()) image->href = CopyOrNull(format.url.Data());
    image->target = CopyOrNull(format.target);
    // The placeholder blank carries the markup so that the writer gives the element back.
    Push("img");
    // Changed between Push and Pop, so the markup and the small size of 40 twips reach the blank
    // alone and the text after the image gets the earlier format back.
    format.imageMarkup.Assign(markup);
    format.SetSize(-40);
    if (DisplayAllows()) InsertCode(' ');
    Pop();
    // Walks to the end so that the records stay in the order the images appear in the markup. The
    // field owns them from here on.
    TextImage** link = &field_->images;
    while (*link) link = &(*link)->next;
    *link = image;
}

}  // namespace

void TextFieldEngine::SetText(const char* text, bool asHtml) {
    if (!text) text = "";
    // The same text again changes nothing, not even the selection. A style-sheet field whose source was
    // taken away to be read again always reads.
    if (asHtml && (!styleSheet || styleSheetSource)) {
        // GetText returns a new copy, which has to be freed on both paths before the result of the
        // comparison is used.
        char* current = GetText();
        bool same = current && std::strcmp(current, text) == 0;
        FreeMemory(current);
        if (same) return;
    }
    if (styleSheet) {
        // The source is kept because GetText returns it for a style-sheet field in place of markup
        // written from the entries. The link state is reset because it refers to positions in the
        // text about to be deleted.
        if (char* copy = DuplicateString(text)) {
            FreeMemory(styleSheetSource);
            styleSheetSource = copy;
        }
        linkState = 0;
        linkBegin = linkEnd = -1;
        FreeMemory(linkSavedEntries);
        linkSavedEntries = nullptr;
    }
    // Remembered before the deletion, which moves the selection, and put back at the end held to
    // the new length: 10 to 15 becomes 10 to 12 when the new text has 12 characters.
    int32_t begin = selectionBegin, end = selectionEnd;
    if (textLength > 0) {
        SetSelection(0, textLength);
        DeleteRange(0, textLength);
        SetSelection(0, 0);
    }
    // With a style sheet even plain text is read as markup.
    if (styleSheet || (asHtml && (flags & kFieldHtml))) {
        HtmlReader reader(this);
        reader.Run(text);
    } else {
        InsertPlainText(text, true);
    }
    auto clamp = [this](int32_t v) { return v < 0 ? 0 : (v > textLength ? textLength : v); };
    SetSelection(clamp(begin), clamp(end));
    // The new text is drawn at the next display update.
    if (instance) instance->Invalidate();
}

}  // namespace tvx
