/*
 * Stores the text of an edit field as an array of lines, each an array of character entries that
 * refer to shared character and paragraph formats by index. Setup reads the character's definition
 * record, or takes a given format, and leaves one empty line to fill. Positions count entries
 * across all lines; FindLine and LineOffsetToPosition convert between them and line offsets. The
 * lines add to and subtract from the engine's textLength themselves, so entries must be inserted
 * and removed through their methods. Edits drop the cached metrics and then have the affected
 * lines laid out again.
 */
#include "text/TextFieldEngine.h"

#include <cstring>
#include <memory>

#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "player/DisplayObject.h"
#include "text/DoubleByteText.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/VariableBindings.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

namespace tvx {

namespace {

// Little-endian reads over the definition record that stop at its end (reads past it give 0).
struct RecordReader {
    const uint8_t* data;
    uint32_t length;
    uint32_t at = 0;

    // Advances even past the end, so that once a record has run out a later String gives null
    // instead of an empty text.
    uint32_t U8() { return at < length ? data[at++] : (at++, 0u); }
    uint32_t U16() {
        // The low byte is read in a statement of its own, because the operands of | have no fixed
        // order of evaluation. Bytes 34 12 (hexadecimal) give 0x1234.
        uint32_t lo = U8();
        return lo | (U8() << 8);
    }
    int32_t S16() { return static_cast<int16_t>(U16()); }
    // A NUL-terminated string inside the record, copied (AllocateMemory); null past the end.
    char* String() {
        // A string without a NUL ends with the record. The position moves on even if the copy
        // fails, so the field after it is still read from its right place.
        if (at >= length) return nullptr;
        uint32_t end = at;
        while (end < length && data[end]) ++end;
        auto* copy = static_cast<char*>(AllocateMemory(end - at + 1));
        if (copy) {
            std::memcpy(copy, data + at, end - at);
            copy[end - at] = 0;
        }
        at = end + 1;
        return copy;
    }
};

// Null data tells Setup and InitFormatFromDefinition that there is no definition.
RecordReader ReaderOf(const CharacterRecord* character) {
    if (!character || !character->definition) return RecordReader{nullptr, 0};
    return RecordReader{character->DefinitionBytes(), character->definitionLength};
}

}  // namespace

// ---- TextLine ----

TextLine::~TextLine() {
    // Takes the line's entries off the engine's total, so whoever deletes a line must not subtract
    // them again.
    if (owner) owner->textLength -= entryCount;
    FreeMemory(base);
    FreeMemory(runs);
}

void TextLine::Invalidate() {
    metricsValid = false;
    FreeMemory(runs);
    runs = nullptr;
    runCount = 0;
}

bool TextLine::EndsParagraph() const { return entryCount > 0 && IsLineEnd(entries[entryCount - 1].code); }

// Inserts or overwrites entries, with position clamped to the line. Overwriting in "abc" plus line
// end at position 1 with three entries has room for 2, so the line grows by 1 and the line end
// moves from 3 to 4. False means no memory, with the line unchanged. newEntries must not point
// into this line, whose buffer may be freed before they are copied.
bool TextLine::InsertEntries(int32_t position, const CharEntry* newEntries, int32_t count, bool overwrite) {
    if (count <= 0) return true;
    if (position < 0) position = 0;
    if (position > entryCount) position = entryCount;
    // At the end of the line or on its line end there is nothing to replace, so the entries are
    // inserted and the paragraph end survives.
    if (position == entryCount || IsLineEnd(entries[position].code)) overwrite = false;
    int32_t grow = count;
    if (overwrite) {
        // Overwriting stops short of a closing line end; only what passes the old end grows the line.
        int32_t room = entryCount - position;
        if (room > 0 && IsLineEnd(entries[entryCount - 1].code)) --room;
        grow = count > room ? count - room : 0;
    }
    int32_t needed = entryCount + grow;
    if (needed > capacity) {
        // Half again of the old count on top, so that a long line joined piece by piece grows in O(n).
        int32_t newCapacity = needed + (entryCount / 2 > 64 ? entryCount / 2 : 64);
        auto* bigger = static_cast<CharEntry*>(AllocateMemory(sizeof(CharEntry) * static_cast<size_t>(newCapacity)));
        if (!bigger) return false;
        if (entryCount) std::memcpy(bigger, entries, sizeof(CharEntry) * static_cast<size_t>(entryCount));
        FreeMemory(base);
        base = entries = bigger;
        capacity = newCapacity;
    }
    if (overwrite) {
        int32_t kept = count - grow;
        if (grow) {
            std::memmove(entries + position + count, entries + position + kept,
                         sizeof(CharEntry) * static_cast<size_t>(entryCount - position - kept));
        }
    } else {
        std::memmove(entries + position + count, entries + position,
                     sizeof(CharEntry) * static_cast<size_t>(entryCount - position));
    }
    std::memcpy(entries + position, newEntries, sizeof(CharEntry) * static_cast<size_t>(count));
    entryCount += grow;
    if (owner) owner->textLength += grow;
    Invalidate();
    return true;
}

void TextLine::RemoveEntries(int32_t position, int32_t count) {
    if (position < 0 || position >= entryCount || count <= 0) return;
    if (count > entryCount - position) count = entryCount - position;
    int32_t oldCount = entryCount;
    std::memmove(entries + position, entries + position + count,
                 sizeof(CharEntry) * static_cast<size_t>(entryCount - position - count));
    entryCount -= count;
    if (owner) owner->textLength -= count;
    // Shrinks only after a large removal: going from 400 entries to 100 passes, as 164 < 200, and
    // leaves room for 164. If the smaller block can't be had, the old one stays in use.
    if (entryCount + 64 < oldCount / 2) {
        int32_t newCapacity = entryCount + 64;
        auto* smaller = static_cast<CharEntry*>(AllocateMemory(sizeof(CharEntry) * static_cast<size_t>(newCapacity)));
        if (smaller) {
            std::memcpy(smaller, entries, sizeof(CharEntry) * static_cast<size_t>(entryCount));
            FreeMemory(base);
            base = entries = smaller;
            capacity = newCapacity;
        }
    }
    Invalidate();
}

// ---- construction ----

TextFieldEngine::TextFieldEngine(const CharacterRecord* defined, MovieStream* owner)
    : character(defined), movie(owner) {
    Setup(nullptr);
}

TextFieldEngine::TextFieldEngine(MovieStream* owner, const CharFormat& format) : character(nullptr), movie(owner) {
    Setup(&format);
}

// Unbinding comes first, while the path and instance it needs are still there. Lines, formats and
// images were built in place in AllocateMemory blocks, so each is destroyed explicitly before its
// block is freed. The instance's pointer to this engine is cleared as well.
TextFieldEngine::~TextFieldEngine() {
    Unbind();
    ReleaseGlyphLists();
    ReleaseOffscreen();
    SetStyleSheet(nullptr);
    for (int32_t i = 0; i < lineCount; ++i) {
        lines[i]->~TextLine();
        FreeMemory(lines[i]);
    }
    FreeMemory(lines);
    for (int32_t i = 0; i < charFormatCount; ++i) {
        std::destroy_at(charFormats[i]);
        FreeMemory(charFormats[i]);
    }
    FreeMemory(charFormats);
    for (int32_t i = 0; i < paraFormatCount; ++i) {
        std::destroy_at(paraFormats[i]);
        FreeMemory(paraFormats[i]);
    }
    FreeMemory(paraFormats);
    FreeMemory(initialText);
    FreeMemory(variableName);
    if (instance) instance->SetTextField(nullptr);
    while (TextImage* image = images) {
        images = image->next;
        image->~TextImage();
        FreeMemory(image);
    }
}

TextFieldEngine* TextFieldEngine::CreateForInstance(DisplayObject* instance) {
    const CharacterRecord* defined = instance ? instance->character : nullptr;
    if (!defined || defined->kind != kCharEditText) return nullptr;
    void* memory = AllocateMemory(sizeof(TextFieldEngine));
    if (!memory) return nullptr;
    auto* engine = new (memory) TextFieldEngine(defined, defined->ownerMovie);
    // The instance must be set before RebindVariable, which asks it for the timeline that the
    // variable name is relative to.
    engine->instance = instance;
    instance->SetTextField(engine);
    engine->PrepareAdvancedText();
    engine->RebindVariable();
    return engine;
}

// Differs from CreateForInstance in that the character is given by the caller and no variable is
// bound. It also checks that the instance really took the engine, and destroys the engine if not.
TextFieldEngine* TextFieldEngine::CreateForCharacter(const CharacterRecord* character, DisplayObject* instance) {
    if (!character || character->kind != kCharEditText || !instance) return nullptr;
    void* memory = AllocateMemory(sizeof(TextFieldEngine));
    if (!memory) return nullptr;
    auto* engine = new (memory) TextFieldEngine(character, character->ownerMovie);
    engine->instance = instance;
    instance->SetTextField(engine);
    if (instance->props->textField != engine) {
        engine->~TextFieldEngine();
        FreeMemory(memory);
        return nullptr;
    }
    engine->PrepareAdvancedText();
    return engine;
}

void TextFieldEngine::DestroyForInstance(DisplayObject* instance) {
    TextFieldEngine* engine = instance ? instance->props->textField : nullptr;
    if (!engine) return;
    engine->~TextFieldEngine();
    FreeMemory(engine);
}

// Stores the version it returns in movieVersion; 8 stands in when there is no movie or its version
// is not positive.
int32_t TextFieldEngine::GetMovieVersion() {
    movieVersion = 8;
    if (movie) {
        int32_t version = movie->GetOwnVersion();
        if (version > 0) movieVersion = version;
    }
    return movieVersion;
}

void TextFieldEngine::Setup(const CharFormat* format) {
    movieVersion = 0;
    // Binding tables compare paths by the case rule of the movie that governs lookups now.
    if (CorePlayer* player = Player(); player && player->variableBindings) {
        player->variableBindings->SetCaseSensitive(player->NameLookupCaseSensitive());
    }
    if (format && movie && format->FaceFor(Version()).Data()) {
        // A measuring engine whose named font has outlines lays out in twips like an embedded field.
        if (renderer.FindFont(*format, nullptr)) flags = kFieldEmbedFonts;
    }
    floatScale = Version() >= 8;
    // Twips to pixels until a drawing brings the instance's own matrix.
    if (floatScale) {
        matrix.SetScaleFloat(0.05f, 0.05f);
        inverseMatrix.SetScaleFloat(20.0f, 20.0f);
    } else {
        // The same factors as above in 16.16 fixed point: 0xCCC / 65536 is just under 1/20, and
        // 0x140000 / 65536 is 20.
        matrix.SetScale(0xCCC, 0xCCC);
        inverseMatrix.SetScale(0x140000, 0x140000);
    }
    view.SetEmpty();
    autoSizeMode = 0;
    RecordReader r = ReaderOf(character);
    if (r.data) {
        flags = r.U16();
        if (flags & kFieldBorder) flags |= kFieldBackground;
        if (flags & kFieldAutoSize) autoSizeMode = 1;
        // Steps over the font id and size, and below over the four colour bytes.
        // InitFormatFromDefinition reads them later, but they must be skipped here for the fields
        // behind them to line up.
        if (flags & kFieldHasFont) r.at += 4;
        if (flags & kFieldHasTextColor) r.at += 4;
        if (flags & kFieldHasMaxLength) maxChars = static_cast<uint16_t>(r.U16());
        if (flags & kFieldHasLayout) {
            int32_t align = static_cast<int32_t>(r.U8());
            // The alignment byte is read in either case to keep the reader in step; an HTML field
            // just doesn't take it as its default.
            if (!(flags & kFieldHtml)) defaultPara.align = align;
            defaultPara.leftMargin = static_cast<int32_t>(r.U16());
            defaultPara.rightMargin = static_cast<int32_t>(r.U16());
            defaultPara.indent = r.S16();
            defaultPara.leading = r.S16();
        }
        variableName = r.String();
        if (flags & kFieldHasText) initialText = r.String();
    }
    lastWordWrap = (flags & kFieldWordWrap) != 0;
    selectionBegin = selectionEnd = scroll = hscroll = 0;
    if (character) {
        view = character->bounds;
        autoSizeRect = view;
    }
    if (character) {
        InitFormatFromDefinition(&currentFormat, nullptr);
    } else if (format) {
        currentFormat = *format;
    }
    textColor = currentFormat.color;
    // The field starts with one empty line, so that there is a line to take the first text.
    InsertLine(0);
}

// Fills format from the definition record and the font it names, and para as well if it is given,
// the record has a layout and the version is 8 or later. Without a character or movie only the
// target, size and colour are set, because the font has to be looked up in the movie's dictionary.
void TextFieldEngine::InitFormatFromDefinition(CharFormat* format, ParaFormat* para) {
    format->url.Clear();
    format->SetTarget(nullptr);
    uint32_t color = 0xFF000000u;
    uint32_t fontId = 0;
    RecordReader r = ReaderOf(character);
    uint32_t recordFlags = 0;
    if (r.data) {
        recordFlags = r.U16();
        if (recordFlags & kFieldHasFont) {
            fontId = r.U16();
            // Sizes from the definition are stored negative, like the -240 of the default font
            // below.
            format->SetSize(-static_cast<int32_t>(r.U16()));
        }
        if (recordFlags & kFieldHasTextColor) {
            // The four reads run from left to right, as the record stores them. Red FF, green 80,
            // blue 00 and alpha FF give 0xFF0080FF; the default colour above is opaque black in
            // the same layout.
            uint32_t red = r.U8(), green = r.U8(), blue = r.U8(), alpha = r.U8();
            color = red | (green << 8) | (blue << 16) | (alpha << 24);
        }
        if (Version() >= 8) {
            if (flags & kFieldHasMaxLength) r.at += 2;
            if (para && (recordFlags & kFieldHasLayout)) {
                para->align = static_cast<int32_t>(r.U8());
                para->leftMargin = static_cast<int32_t>(r.U16());
                para->rightMargin = static_cast<int32_t>(r.U16());
                para->indent = r.S16();
                para->leading = r.S16();
            }
        }
    }
    format->color = color;
    if (!character || !movie) return;
    int32_t version = Version();
    // No font id gives the default font, whereas an id that the dictionary doesn't hold, or holds
    // as something other than a font, gives an empty font name.
    if (fontId == 0) {
        format->Set("Times New Roman", -240, 0, color, version);
        return;
    }
    CharacterRecord* font = movie->dictionary.Find(static_cast<uint16_t>(fontId));
    if (!font || font->kind != kCharFont) {
        format->SetFontName("", version);
        return;
    }
    const FontData& f = font->type.font;
    bool html = (flags & kFieldHtml) != 0;
    char name[256];
    name[0] = 0;
    uint32_t style = 0;
    if ((font->tag == kTagFont2 || font->tag == kTagFont3) && f.fontData) {
        // Flags, language, then the name's length and bytes; the name was bounded by its tag when read.
        uint32_t length = f.nameSpan >= 3 ? f.nameSpan - 3 : 0;
        std::memcpy(name, f.fontData + 3, length);
        name[length] = 0;
        // In an HTML field bold and italic are not taken from the font; only the double-byte flag
        // is. The branch for fonts with an info record does the same.
        style = (html ? 0 : f.fontFlags & (kStyleBold | kStyleItalic)) | (f.fontFlags & kStyleDoubleByte);
    } else if (f.info) {
        uint32_t length = f.info[0];
        std::memcpy(name, f.info + 1, length);
        name[length] = 0;
        uint32_t infoFlags = f.info[1 + length];
        if (!html) style = ((infoFlags & 0x02) ? kStyleBold : 0u) | ((infoFlags & 0x04) ? kStyleItalic : 0u);
        if ((infoFlags & 0xF0) == 0x20) style |= kStyleDoubleByte;
    }
    format->SetFontName(name, version);
    format->style = style;
}

// ---- format tables ----

namespace {

// Returns the index of an equal format, or appends a copy and returns its index; -1 means a full
// table or no memory. The table holds pointers, so formats already handed out stay at their
// address when it grows, and appending changes no earlier index. Capacity goes 1, 2, 4, 8 and so
// on.
template <typename Format>
int32_t Intern(Format**& table, int32_t& count, int32_t& capacity, const Format& format) {
    for (int32_t i = 0; i < count; ++i) {
        if (table[i]->Equals(format)) return i;
    }
    if (count >= 0xFFFF) return -1;  // indexes are stored in 16 bits
    if (count == capacity) {
        int32_t newCapacity = capacity ? capacity * 2 : 1;
        auto** bigger = static_cast<Format**>(AllocateMemory(sizeof(Format*) * static_cast<size_t>(newCapacity)));
        if (!bigger) return -1;
        if (count) std::memcpy(bigger, table, sizeof(Format*) * static_cast<size_t>(count));
        FreeMemory(table);
        table = bigger;
        capacity = newCapacity;
    }
    void* memory = AllocateMemory(sizeof(Format));
    if (!memory) return -1;
    table[count] = new (memory) Format(format);
    return count++;
}

}  // namespace

int32_t TextFieldEngine::InternCharFormat(const CharFormat& format) {
    // Searched first with the plain format, so that a format already in the table is found without
    // building a FieldCharFormat.
    for (int32_t i = 0; i < charFormatCount; ++i) {
        if (charFormats[i]->Equals(format)) return i;
    }
    return Intern(charFormats, charFormatCount, charFormatCapacity, FieldCharFormat(format));
}

int32_t TextFieldEngine::InternParaFormat(const ParaFormat& format) {
    return Intern(paraFormats, paraFormatCount, paraFormatCapacity, format);
}

CharFormat* TextFieldEngine::GetCharFormat(int32_t index) const {
    return index >= 0 && index < charFormatCount ? charFormats[index] : nullptr;
}

ParaFormat* TextFieldEngine::GetParaFormat(int32_t index) const {
    return index >= 0 && index < paraFormatCount ? paraFormats[index] : nullptr;
}

// Recolours the formats in place: the entries keep their indexes and the whole text changes colour
// without being touched. Formats that differed only in colour become equal, and Intern then
// returns the first of them. currentFormat keeps its colour.
void TextFieldEngine::SetTextColor(uint32_t color) {
    textColor = color;
    for (int32_t i = 0; i < charFormatCount; ++i) charFormats[i]->color = color;
}

// For changes that affect the layout of the whole field: the font references and the metrics and
// runs of every line are dropped, and the cached sizes go to -1.
void TextFieldEngine::InvalidateLayoutCaches() {
    for (int32_t i = 0; i < charFormatCount; ++i) charFormats[i]->ResetFontRefs();
    currentFormat.ResetFontRefs();
    for (int32_t i = 0; i < lineCount; ++i) lines[i]->Invalidate();
    layoutFlag = false;
    textWidthCache = lineHeightCache = -1;
}

void TextFieldEngine::SetAutoSize(int32_t mode) {
    autoSizeMode = mode;
    InvalidateLayoutCaches();
}

void TextFieldEngine::ResetImageMargins() {
    for (int32_t i = 0; i < paraFormatCount; ++i) paraFormats[i]->ResetImageMargins();
}

void TextFieldEngine::SetRestrictText(const char* value) {
    if (!value) {
        if (restrictSet) restrictText.Clear();
        return;
    }
    restrictText.SetText(value);
    restrictSet = true;
}

// ---- text access ----

void TextFieldEngine::FindLine(int32_t position, int32_t* line, int32_t* offset) const {
    *line = *offset = 0;
    if (lineCount == 0) return;
    int32_t at = 0;
    for (int32_t i = 0; i < lineCount; ++i) {
        int32_t n = lines[i]->entryCount;
        if (position < at + n) {
            *line = i;
            *offset = position < at ? 0 : position - at;
            return;
        }
        at += n;
    }
    TextLine* last = lines[lineCount - 1];
    // At or past the end of the text, a last line without a line end gives its own end. After a
    // closing line end the result is line lineCount, which has no TextLine yet, so callers must
    // compare the line with lineCount before using it.
    if (last->EndsParagraph()) {
        *line = lineCount;
        *offset = 0;
    } else {
        *line = lineCount - 1;
        *offset = last->entryCount;
    }
}

int32_t TextFieldEngine::LineOffsetToPosition(int32_t line, int32_t offset) const {
    if (line < 0) return 0;
    int32_t at = 0;
    for (int32_t i = 0; i < line && i < lineCount; ++i) at += lines[i]->entryCount;
    if (line >= lineCount) return at;
    TextLine* l = lines[line];
    // The offset stops before a closing line end, as the place after it belongs to the next line:
    // in "abc" plus line end, offset 4 is cut to 3.
    int32_t limit = l->EndsParagraph() ? l->entryCount - 1 : l->entryCount;
    if (offset > limit) offset = limit;
    if (offset < 0) offset = 0;
    return at + offset;
}

bool TextFieldEngine::GetCharEntry(int32_t position, CharEntry* out) const {
    if (position < 0 || position >= textLength) return false;
    int32_t line, offset;
    FindLine(position, &line, &offset);
    if (line >= lineCount || offset >= lines[line]->entryCount) return false;
    *out = lines[line]->entries[offset];
    return true;
}

uint16_t TextFieldEngine::GetCharCode(int32_t position) const {
    CharEntry e;
    return GetCharEntry(position, &e) ? e.code : 0;
}

// Clamps the range to the text and returns a block the caller frees, closed by an all-zero entry.
// An empty range gives null, just as a lack of memory does.
CharEntry* TextFieldEngine::CopyEntries(int32_t begin, int32_t end) const {
    if (begin < 0) begin = 0;
    if (end > textLength) end = textLength;
    if (begin >= end) return nullptr;
    auto* out = static_cast<CharEntry*>(AllocateMemory(sizeof(CharEntry) * static_cast<size_t>(end - begin + 1)));
    if (!out) return nullptr;
    int32_t line, offset;
    FindLine(begin, &line, &offset);
    int32_t n = 0;
    for (; line < lineCount && n < end - begin; ++line, offset = 0) {
        TextLine* l = lines[line];
        int32_t take = l->entryCount - offset;
        if (take > end - begin - n) take = end - begin - n;
        std::memcpy(out + n, l->entries + offset, sizeof(CharEntry) * static_cast<size_t>(take));
        n += take;
    }
    out[n] = CharEntry{0, 0, 0};
    return out;
}

// Overwrites existing entries from position on, up to the all-zero entry that CopyEntries appends.
// No counts change, and entries that would go past the end of the text are dropped. Each line
// written to loses its metrics and runs, since a new format can change its width.
void TextFieldEngine::WriteEntries(int32_t position, const CharEntry* newEntries) {
    if (!newEntries) return;
    int32_t line, offset;
    FindLine(position, &line, &offset);
    for (const CharEntry* e = newEntries; e->code || e->charFormat || e->paraFormat; ++e) {
        while (line < lineCount && offset >= lines[line]->entryCount) ++line, offset = 0;
        if (line >= lineCount) return;
        lines[line]->entries[offset++] = *e;
        lines[line]->Invalidate();
    }
}

uint16_t* TextFieldEngine::GetPlainText(int32_t* length) const {
    auto* out = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t) * static_cast<size_t>(textLength + 1)));
    if (!out) return nullptr;
    int32_t n = 0;
    for (int32_t i = 0; i < lineCount; ++i) {
        // The test against textLength keeps the copy within the buffer, which was sized from that
        // total and not from the lines.
        for (int32_t k = 0; k < lines[i]->entryCount && n < textLength; ++k) {
            uint16_t c = lines[i]->entries[k].code;
            out[n++] = IsLineEnd(c) ? 13 : c;
        }
    }
    out[n] = 0;
    if (length) *length = n;
    return out;
}

// ---- line storage ----

bool TextFieldEngine::InsertLine(int32_t index) {
    // Grows while one place is still free, because lines[lineCount] always holds a closing null: a
    // table of 8 holds 7 lines.
    if (lineCount + 1 >= lineCapacity) {
        // Doubling: growing by a fixed step makes a field of many lines quadratic to build.
        int32_t grow = lineCapacity < 8 ? 8 : lineCapacity;
        int32_t newCapacity = lineCapacity + grow;
        auto** bigger = static_cast<TextLine**>(AllocateMemory(sizeof(TextLine*) * static_cast<size_t>(newCapacity)));
        if (!bigger) return false;
        if (lineCount) std::memcpy(bigger, lines, sizeof(TextLine*) * static_cast<size_t>(lineCount));
        FreeMemory(lines);
        lines = bigger;
        lineCapacity = newCapacity;
    }
    void* memory = AllocateMemory(sizeof(TextLine));
    if (!memory) return false;
    if (index < 0) index = 0;
    if (index > lineCount) index = lineCount;
    // The lines are shifted only after both allocations have succeeded, so a failure leaves their
    // order and count as they were.
    std::memmove(lines + index + 1, lines + index, sizeof(TextLine*) * static_cast<size_t>(lineCount - index));
    lines[index] = new (memory) TextLine(this);
    ++lineCount;
    lines[lineCount] = nullptr;
    return true;
}

// Deletes lines first to last inclusive, clamped to the existing ones; a range with first > last
// does nothing. DeleteRange relies on that when its two lines are neighbours and none lies between
// them.
void TextFieldEngine::DeleteLines(int32_t first, int32_t last) {
    if (first < 0) first = 0;
    if (last >= lineCount) last = lineCount - 1;
    if (first > last) return;
    for (int32_t i = first; i <= last; ++i) {
        lines[i]->~TextLine();
        FreeMemory(lines[i]);
    }
    int32_t removed = last - first + 1;
    std::memmove(lines + first, lines + last + 1, sizeof(TextLine*) * static_cast<size_t>(lineCount - last - 1));
    lineCount -= removed;
    lines[lineCount] = nullptr;
}

void TextFieldEngine::DeleteRange(int32_t begin, int32_t end) {
    if (lineCount == 0 || begin >= end) return;
    // Cleared before any entry goes, since these sizes describe the text as it was.
    textWidthCache = lineHeightCache = -1;
    autoSizeValid = false;
    layoutFlag = false;
    int32_t firstLine, firstOffset, lastLine, lastOffset;
    FindLine(begin, &firstLine, &firstOffset);
    FindLine(end, &lastLine, &lastOffset);
    if (firstLine >= lineCount) return;
    // The margins an image left on the lines beside it stay until layout runs from the top again: with an
    // image gone, every line is laid out afresh (lines above the range may border a later image too).
    const bool imageRemoved = images && RemoveImagesInRange(begin, end);
    // The end may lie behind a closing line end, where FindLine gives a line that doesn't exist;
    // the end of the last real line is meant.
    if (lastLine >= lineCount) lastLine = lineCount - 1, lastOffset = lines[lastLine]->entryCount;
    if (firstLine == lastLine) {
        lines[firstLine]->RemoveEntries(firstOffset, lastOffset - firstOffset);
    } else {
        TextLine* first = lines[firstLine];
        // With lines "ab", "cd" (both with a line end) and "ef", deleting 1 to 7 leaves "a" and
        // "f" and deletes the line between. The end of the first line and the start of the last
        // are cut before DeleteLines shifts the table, while lastLine is still a valid index.
        first->RemoveEntries(firstOffset, first->entryCount - firstOffset);
        lines[lastLine]->RemoveEntries(0, lastOffset);
        DeleteLines(firstLine + 1, lastLine - 1);
    }
    if (imageRemoved) {
        ResetImageMargins();
        for (TextImage* image = images; image; image = image->next) image->y = 0;
        RelayoutLines(0, 0);
    } else if (Version() >= 7) {
        // Starts one line above the cut, because the first word of the shortened line may now fit
        // at the end of the line before it. The branch for older versions takes in that line for
        // the same reason.
        RelayoutLines(firstLine > 0 ? firstLine - 1 : 0, 0);
    } else {
        if (firstLine > 0) RebreakLineOld(firstLine - 1);
        RebreakLineOld(firstLine);
    }
}

}  // namespace tvx
