/*
 * Cuts XML text into tokens and decodes the references in it. ScanToken holds the grammar as a
 * template for both unit sizes; XmlTokenizer8 and XmlTokenizer16 supply TakeText and TakeString,
 * which copy and decode what it finds. A NextToken call clears the token, reads from the cursor
 * and moves the cursor past what it took; on an error the cursor stays at the markup that failed.
 * Decoding works in place, so a replacement may not be longer than its reference. A token owns its
 * text and attributes until it is cleared.
 */
#include "net/XmlTokenizer.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "core/NumberText.h"
#include "core/TextEncoding.h"

namespace tvx {

namespace {

// The table of every 8-bit tokenizer; nbsp is the code-page byte, whatever the text's encoding.
constexpr char kStandardEntityBytes[] =
    "\x26" "amp\0"
    "\x22" "quot\0"
    "\x27" "apos\0"
    "\x3C" "lt\0"
    "\x3E" "gt\0"
    "\xA0" "nbsp\0";

// Each entry is one replacement byte followed by a zero-ended name. A zero where a replacement
// byte is due ends the table; here that is the string literal's own terminator.
const XmlEntityTable kStandardEntities = {kStandardEntityBytes};

template <typename Unit>
inline bool IsWhite(Unit c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

template <typename Unit>
inline Unit AsciiLower(Unit c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Unit>(c + ('a' - 'A')) : c;
}

// Whether text starts with the ASCII pattern, letters compared without case.
template <typename Unit>
bool StartsNoCase(const Unit* text, const char* pattern) {
    for (; *pattern != 0; ++pattern, ++text) {
        // The zero test comes first, so a text shorter than the pattern fails at its end and is
        // not read further.
        if (*text == 0 || AsciiLower(*text) != static_cast<Unit>(AsciiLower(*pattern))) return false;
    }
    return true;
}

// The first occurrence of the ASCII pattern at or after p, null when the text ends first.
template <typename Unit>
const Unit* FindPattern(const Unit* p, const char* pattern) {
    for (; *p != 0; ++p) {
        if (*p != static_cast<Unit>(static_cast<uint8_t>(pattern[0]))) continue;
        // p[i] is compared with a pattern character that is not zero, so the match stops at the
        // end of the text. After a failed match the search goes on one unit later, so "]]]>" still
        // finds "]]>" at index 1.
        int i = 1;
        while (pattern[i] != 0 && p[i] == static_cast<Unit>(static_cast<uint8_t>(pattern[i]))) ++i;
        if (pattern[i] == 0) return p;
    }
    return nullptr;
}

template <typename Unit>
bool Contains(const Unit* p, const Unit* end, Unit c) {
    for (; p < end; ++p)
        if (*p == c) return true;
    return false;
}

template <typename Unit>
int32_t UnitLength(const Unit* text) {
    int32_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

template <typename Unit>
int DigitValue(Unit c, int base) {
    // Letters count on from 10: "f" is 15 in base 16, and -1 in base 10.
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
    return v >= 0 && v < base ? v : -1;
}

// Reads [p, end) as an integer as strtol would: leading white space and a sign, digits up to the first
// that is not one; saturates at the 32-bit limits. False when no digit was read.
template <typename Unit>
bool ReadInteger(const Unit* p, const Unit* end, int base, int32_t* out) {
    while (p < end && (IsWhite(*p) || *p == '\v' || *p == '\f')) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int64_t value = 0;
    bool any = false;
    for (; p < end; ++p) {
        int d = DigitValue(*p, base);
        if (d < 0) break;
        any = true;
        // Once the value is above INT32_MAX further digits are read but not added, so the 64-bit
        // sum cannot overflow however many there are.
        if (value <= INT32_MAX) value = value * base + d;
    }
    if (!any) return false;
    // The magnitude is cut to 2147483647, or to 2147483648 before a minus sign, which gives
    // INT32_MIN.
    if (value > INT32_MAX) value = negative ? int64_t(INT32_MAX) + 1 : INT32_MAX;
    *out = static_cast<int32_t>(negative ? -value : value);
    return true;
}

// The numeric value of a reference name after "#": decimal, else hexadecimal after a lowercase "x".
template <typename Unit>
bool ReadReference(const Unit* name, const Unit* end, int32_t* out) {
    // name points at the "#". For "#x41" the decimal attempt meets the x, reads no digit and
    // fails; the hexadecimal one starts after it and gives 65. The length test asks for at least
    // one unit after the x.
    if (ReadInteger(name + 1, end, 10, out)) return true;
    return end - name > 2 && name[1] == 'x' && ReadInteger(name + 2, end, 16, out);
}

// The walk both decoders share. decode(name, nameEnd, out, room) writes the replacement of a reference
// at out, at most room units, and returns how many, or -1 when the reference is not decoded.
template <typename Unit, typename Decode>
int32_t DecodeReferences(Unit* text, Decode decode) {
    // Both cursors walk the same buffer. out never passes in, because a replacement takes at most
    // the room of its reference.
    Unit* in = text;
    Unit* out = text;
    // The next ';' at or after the cursor, remembered so that a run of '&' without one stays linear.
    Unit* semicolon = nullptr;
    bool noMoreSemicolons = false;
    while (*in != 0) {
        if (*in != '&') {
            *out++ = *in++;
            continue;
        }
        // One semicolon serves each "&" before it. In "a&b&amp;c" the first "&" tries the name
        // "b&amp" and fails, and the second uses the same position without a new search.
        if (!noMoreSemicolons && (semicolon == nullptr || semicolon < in)) {
            semicolon = in + 1;
            while (*semicolon != 0 && *semicolon != ';') ++semicolon;
            if (*semicolon == 0) noMoreSemicolons = true;
        }
        if (noMoreSemicolons) {
            *out++ = *in++;
            continue;
        }
        // The replacement goes where the reference begins; the span it may fill is the reference itself.
        int32_t written = decode(in + 1, semicolon, out, static_cast<int32_t>(semicolon + 1 - in));
        // An unknown reference stays as written: the "&" is copied here and the rest follows as
        // plain text. A result of 0, in contrast, drops the reference.
        if (written < 0) {
            *out++ = *in++;
            continue;
        }
        // What was written is not read again, so "&amp;lt;" becomes "&lt;" and stays that way.
        out += written;
        in = semicolon + 1;
    }
    *out = 0;
    return static_cast<int32_t>(out - text);
}

// Bytes read as system code page text, converted to UTF-8 into out when they fit in room.
int32_t CodePageBytesToUtf8(const char* bytes, char* out, int32_t room) {
    char* converted = ConvertToUtf8(bytes, kEncodingSystemCodePage);
    if (converted == nullptr) return -1;
    int32_t n = static_cast<int32_t>(std::strlen(converted));
    // UTF-8 can be longer than the code page bytes. A result that does not fit gives -1, and the
    // reference is then left in the text.
    if (n > room) n = -1;
    else std::memcpy(out, converted, static_cast<size_t>(n));
    FreeMemory(converted);
    return n;
}

// The one- or two-byte form of a reference's value: high byte first when above 255.
int32_t ReferenceBytes(int32_t value, char* bytes) {
    // 33088 is 0x8140 and gives the bytes 0x81 and 0x40; 233 gives the single byte 0xE9. The
    // closing zero is not counted, so bytes needs room for three.
    if (value > 255) {
        bytes[0] = static_cast<char>(static_cast<uint32_t>(value) >> 8);
        bytes[1] = static_cast<char>(value);
        bytes[2] = 0;
        return 2;
    }
    bytes[0] = static_cast<char>(value);
    bytes[1] = 0;
    return 1;
}

// Copies count units and adds a zero; the caller owns the result and frees it with FreeMemory.
template <typename Unit>
Unit* NewUnits(const Unit* start, int32_t count) {
    Unit* s = static_cast<Unit*>(AllocateMemory(static_cast<size_t>(count + 1) * sizeof(Unit)));
    if (s == nullptr) return nullptr;
    if (count > 0) std::memcpy(s, start, static_cast<size_t>(count) * sizeof(Unit));
    s[count] = 0;
    return s;
}

// The grammar, once for both tokenizers. The tokenizer supplies TakeText (run into the token's text:
// copied, decoded and converted, -1 when memory ran out) and TakeString (the same into a new string).
template <typename Unit, typename Tokenizer, typename Token>
int32_t ScanToken(Tokenizer& t, Token* token, const Unit*& cursor) {
    // Frees the strings of the last token, so pointers into it are good only until the next call.
    token->Clear();
    // Only a comment takes another turn, as it gives no token; the other paths return.
    for (;;) {
        if (cursor == nullptr || *cursor == 0) return kXmlEndOfText;
        if (t.ignoreWhite) {
            // White space is skipped only when it reaches up to markup or the end. In front of
            // other text it stays part of that text.
            const Unit* p = cursor;
            while (IsWhite(*p)) ++p;
            if (*p == '<' || *p == 0) cursor = p;
            // Older movies go on: trailing white space gives one last, empty text token.
            if (t.version >= 6 && *cursor == 0) return kXmlEndOfText;
        }
        const Unit* start = cursor;
        if (*start != '<') {
            const Unit* end = start;
            while (*end != 0 && *end != '<') ++end;
            if (t.TakeText(token, start, end, t.condenseWhite != 0) < 0) return kXmlOutOfMemory;
            token->type = kXmlTokenText;
            cursor = end;
            return kXmlTokenReady;
        }
        if (StartsNoCase(start, "<?xml")) {
            const Unit* p = start + 5;
            for (;;) {
                if (*p == 0) return kXmlUnterminatedDeclaration;
                if (p[0] == '?' && p[1] == '>') break;
                if (t.version >= 6 && StartsNoCase(p, "encoding=")) {
                    p += 9;
                    if (*p != 0) ++p;
                    if (StartsNoCase(p, "ISO-8859-1")) p += 10;
                    else if (StartsNoCase(p, "Shift-JIS")) p += 9;
                    continue;
                }
                ++p;
            }
            // The declaration is kept whole, brackets included, which lets WriteXml put it back
            // unchanged.
            if (!token->SetText(start, static_cast<int32_t>(p + 2 - start))) return kXmlOutOfMemory;
            token->type = kXmlTokenDeclaration;
            cursor = p + 2;
            return kXmlTokenReady;
        }
        if (StartsNoCase(start, "<!DOCTYPE")) {
            // An internal subset has markup of its own: the declaration ends at the '>' of level 0.
            const Unit* p = start + 9;
            // level counts the "<" still open. With one inner declaration, its "<" raises level to
            // 1, its ">" finds 1 and lowers it to 0, and the outer ">" finds 0 and ends the loop
            // with p on it.
            for (int32_t level = 0;; ++p) {
                if (*p == 0) return kXmlUnterminatedDoctype;
                if (*p == '<') ++level;
                else if (*p == '>' && level-- == 0) break;
            }
            if (!token->SetText(start, static_cast<int32_t>(p + 1 - start))) return kXmlOutOfMemory;
            token->type = kXmlTokenDoctype;
            cursor = p + 1;
            return kXmlTokenReady;
        }
        if (StartsNoCase(start, "<![CDATA[")) {
            const Unit* end = FindPattern(start + 9, "]]>");
            if (end == nullptr) return kXmlUnterminatedCdata;
            // Goes through SetText and not TakeText, so references stay as written and white space
            // is not condensed.
            if (!token->SetText(start + 9, static_cast<int32_t>(end - (start + 9)))) return kXmlOutOfMemory;
            token->type = kXmlTokenCdata;
            cursor = end + 3;
            return kXmlTokenReady;
        }
        if (start[1] == '!' && start[2] == '-' && start[3] == '-') {
            // The search starts behind the four opening characters, so their dashes cannot end the
            // comment.
            const Unit* end = FindPattern(start + 4, "-->");
            if (end == nullptr) return kXmlUnterminatedComment;
            cursor = end + 3;
            token->Clear();
            continue;
        }
        // An element: start, end or empty-element tag.
        const Unit* nameStart = start + 1;
        // The slash of an end tag stays in the name, as "/b", and XmlParser tells end tags by it.
        // Within a name only a slash right before ">" stops the scan, so "a/b" is one name.
        const Unit* p = nameStart;
        while (*p != 0 && !IsWhite(*p) && *p != '>' && !(p[0] == '/' && p[1] == '>')) ++p;
        // Refuses an empty name, that is a "<" followed at once by white space, ">" or "/>".
        if (*p == 0 || p == nameStart) return kXmlMalformedElement;
        if (t.TakeText(token, nameStart, p, false) < 0) return kXmlOutOfMemory;
        token->type = kXmlTokenElement;
        // Each turn reads one attribute or ends the tag. No white space is demanded between two
        // attributes.
        for (;;) {
            while (IsWhite(*p)) ++p;
            if (*p == 0) return kXmlMalformedElement;
            if (*p == '>') {
                ++p;
                break;
            }
            if (p[0] == '/' && p[1] == '>') {
                token->emptyElement = true;
                p += 2;
                break;
            }
            const Unit* attributeName = p;
            while (*p != 0 && !IsWhite(*p) && *p != '=' && *p != '>') ++p;
            if (*p == 0 || p == attributeName) return kXmlMalformedElement;
            const Unit* attributeNameEnd = p;
            while (IsWhite(*p)) ++p;
            if (*p != '=') return kXmlMalformedElement;
            ++p;
            while (IsWhite(*p)) ++p;
            Unit quote = *p;
            if (quote != '"' && quote != '\'') return kXmlMalformedElement;
            const Unit* value = ++p;
            // The value ends at the kind of quote that opened it, so the other kind may stand
            // inside. A ">" may too, while "<" is refused.
            for (; *p != quote; ++p) {
                if (*p == 0 || *p == '<') return kXmlMalformedAttribute;
                // Versions up to 6 refuse a line break inside a value; from 7 on it stays in the
                // value.
                if (t.version <= 6 && (*p == '\r' || *p == '\n')) return kXmlMalformedAttribute;
            }
            const Unit* valueEnd = p++;
            Unit* name = t.TakeString(attributeName, attributeNameEnd);
            Unit* text = name != nullptr ? t.TakeString(value, valueEnd) : nullptr;
            // Covers both failures, since text is null as well when the name could not be made.
            // The strings do not belong to the token yet, so the name has to be freed here.
            if (text == nullptr) {
                FreeMemory(name);
                return kXmlOutOfMemory;
            }
            token->AddAttribute(name, text);
        }
        // Moved only when the whole tag has been read.
        cursor = p;
        return kXmlTokenReady;
    }
}

}  // namespace

const XmlEntityTable* XmlEntityTable::Standard() { return &kStandardEntities; }

// ---- tokens ----

template <typename Unit, int kInlineUnits>
void XmlTokenCore<Unit, kInlineUnits>::Init() {
    // Nothing is freed here: calling this on a filled token would lose its text and attributes,
    // which is why Clear frees them first.
    text = nullptr;
    type = kXmlTokenNone;
    emptyElement = false;
    attributes = nullptr;
}

template <typename Unit, int kInlineUnits>
void XmlTokenCore<Unit, kInlineUnits>::Clear() {
    // Short text lives in inlineText inside the token and must not be given to FreeMemory.
    if (text != nullptr && text != inlineText) FreeMemory(text);
    while (attributes != nullptr) {
        Attribute* a = attributes;
        attributes = a->next;
        FreeMemory(a->name);
        FreeMemory(a->value);
        FreeMemory(a);
    }
    Init();
}

template <typename Unit, int kInlineUnits>
bool XmlTokenCore<Unit, kInlineUnits>::SetText(const Unit* units, int32_t count) {
    // The old text goes first, so units must not point into it.
    if (text != nullptr && text != inlineText) FreeMemory(text);
    text = nullptr;
    Unit* target = inlineText;
    // The zero needs a place too: with 32 inline units, a text of 31 stays in the token and one of
    // 32 goes to the heap.
    if (count >= kInlineUnits) {
        target = static_cast<Unit*>(AllocateMemory(static_cast<size_t>(count + 1) * sizeof(Unit)));
        if (target == nullptr) return false;
    }
    if (count > 0) std::memcpy(target, units, static_cast<size_t>(count) * sizeof(Unit));
    target[count] = 0;
    text = target;
    return true;
}

// Takes over name and value in either case: if no list entry can be made, both are freed and the
// tag goes on without that attribute.
template <typename Unit, int kInlineUnits>
void XmlTokenCore<Unit, kInlineUnits>::AddAttribute(Unit* name, Unit* value) {
    Attribute* a = static_cast<Attribute*>(AllocateMemory(sizeof(Attribute)));
    if (a == nullptr) {
        FreeMemory(name);
        FreeMemory(value);
        return;
    }
    a->name = name;
    a->value = value;
    // Added at the front, so the list runs from the last attribute of the tag to the first.
    a->next = attributes;
    attributes = a;
}

template <typename Unit, int kInlineUnits>
int32_t XmlTokenCore<Unit, kInlineUnits>::TextLength() const {
    return text != nullptr ? UnitLength(text) : 0;
}

// Template members defined in a .cpp file can be linked from others only if they are instantiated
// explicitly, as in these two lines.
template class XmlTokenCore<char, 32>;
template class XmlTokenCore<uint16_t, 256>;

// Letters are compared without case. As the newest attribute comes first, the later of two with
// the same name is found. The value belongs to the token and goes when that is cleared.
const char* XmlToken::FindAttribute(const char* name) const {
    for (const Attribute* a = attributes; a != nullptr; a = a->next) {
        const char* p = a->name;
        const char* q = name;
        while (*p != 0 && AsciiLower(*p) == AsciiLower(*q)) ++p, ++q;
        if (*p == 0 && *q == 0) return a->value;
    }
    return nullptr;
}

// Text after the digits is ignored, so "12px" gives 12. When the attribute is missing or holds no
// number, out is not written.
bool XmlToken::GetAttributeNumber(const char* name, int32_t* out) const {
    const char* value = FindAttribute(name);
    return value != nullptr && ReadInteger(value, value + std::strlen(value), 10, out);
}

bool XmlToken::GetAttributeFloat(const char* name, double* out) const {
    const char* value = FindAttribute(name);
    if (value == nullptr) return false;
    const char* p = value;
    while (IsWhite(*p)) ++p;
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    // ParseFloat is reached only with a digit present: "-3", ".5" and "5." go on, while a lone
    // sign, a lone dot or "abc" return false.
    bool digits = false;
    while (*q >= '0' && *q <= '9') ++q, digits = true;
    if (*q == '.') {
        ++q;
        while (*q >= '0' && *q <= '9') ++q, digits = true;
    }
    if (!digits) return false;
    // Trailing text is allowed: the lenient parse stops where the number does.
    return ParseFloat(p, out, false);
}

template <typename Unit>
static void CondenseWhiteIn(Unit* text) {
    // A run of any length becomes one space, so out never gets ahead of in. A tab followed by a
    // line break gives one space, and a run at either end leaves one as well.
    Unit* out = text;
    for (Unit* in = text; *in != 0;) {
        if (IsWhite(*in)) {
            while (IsWhite(*in)) ++in;
            *out++ = ' ';
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
}

void CondenseWhite(char* text) { CondenseWhiteIn(text); }
void CondenseWhite16(uint16_t* text) { CondenseWhiteIn(text); }

// ---- 8-bit tokenizer ----

XmlTokenizer8::~XmlTokenizer8() { FreeMemory(ownedText_); }

// Starts over on a new text, which must not lie in the earlier copy, as that is freed first.
// Without copy the caller has to keep the text alive while tokens are read. False means that the
// copy could not be allocated; a null text gives true.
bool XmlTokenizer8::Init(const char* text, int32_t movieVersion, bool codepage, bool copy, int32_t ignore) {
    FreeMemory(ownedText_);
    ownedText_ = nullptr;
    text_ = text;
    if (copy && text != nullptr) {
        ownedText_ = NewUnits(text, static_cast<int32_t>(std::strlen(text)));
        text_ = ownedText_;
    }
    cursor_ = text_;
    ignoreWhite = ignore;
    version = movieVersion;
    sourceEncoding = movieVersion <= 5 ? kEncodingSystemCodePage : kEncodingUtf8;
    useCodepage = movieVersion >= 6 && codepage;
    return text == nullptr || text_ != nullptr;
}

int32_t XmlTokenizer8::NextToken(XmlToken* token, const XmlEntityTable* entities) {
    // Set before the scan, because TakeText and TakeString take the table from entities_.
    entities_ = entities != nullptr ? entities : XmlEntityTable::Standard();
    return ScanToken<char>(*this, token, cursor_);
}

int32_t XmlTokenizer8::DecodeXmlEntities(char* text, const XmlEntityTable* entities) const {
    if (entities == nullptr) entities = XmlEntityTable::Standard();
    return DecodeReferences(text, [&](char* name, char* end, char* out, int32_t room) -> int32_t {
        if (*name == '#') {
            int32_t value = 0;
            if (!ReadReference(name, end, &value)) return -1;
            char bytes[3];
            int32_t n = ReferenceBytes(value, bytes);
            // Up to version 5 the number becomes one or two raw bytes. 256 would give the bytes 1
            // and 0, so it is dropped whole.
            if (version <= 5) {
                // A NUL would end the decoded text there and lose the rest of it: such a reference is dropped.
                if (std::memchr(bytes, 0, static_cast<size_t>(n)) != nullptr) return 0;
                std::memcpy(out, bytes, static_cast<size_t>(n));
                return n;
            }
            if (useCodepage) return CodePageBytesToUtf8(bytes, out, room);
            // Code points that need four bytes are dropped, the reference with them, and so is a NUL.
            if (value == 0 || static_cast<uint32_t>(value) > 0xFFFF) return 0;
            // A value up to 0xFFFF takes at most three bytes and the shortest numeric reference,
            // such as "&#1;", spans four, so the result fits.
            return EncodeUtf8Char(static_cast<uint16_t>(value), out, out + room);
        }
        for (const char* e = entities->entries; *e != 0;) {
            const char* entry = e + 1;
            size_t length = std::strlen(entry);
            // Comparing lengths first keeps a name from matching the start of a longer one. Case
            // is ignored, so "&LT;" is decoded here.
            if (static_cast<size_t>(end - name) == length) {
                size_t i = 0;
                while (i < length && AsciiLower(name[i]) == AsciiLower(entry[i])) ++i;
                if (i == length) {
                    *out = *e;
                    return 1;
                }
            }
            e = entry + length + 1;
        }
        return -1;
    });
}

int32_t XmlTokenizer8::TakeText(XmlToken* token, const char* start, const char* end, bool condense) {
    if (!token->SetText(start, static_cast<int32_t>(end - start))) return -1;
    // Condensing comes before decoding, so spaces written as references, such as two "&#32;" in a
    // row, are both kept.
    if (condense) CondenseWhite(token->text);
    int32_t length = static_cast<int32_t>(end - start);
    if (Contains(start, end, '&')) length = DecodeXmlEntities(token->text, entities_);
    if (version >= 6 && sourceEncoding != kEncodingUtf8) {
        char* converted = ConvertToUtf8(token->text, sourceEncoding);
        if (converted == nullptr) return -1;
        bool ok = token->SetText(converted, static_cast<int32_t>(std::strlen(converted)));
        FreeMemory(converted);
        if (!ok) return -1;
    }
    // ScanToken looks only at the sign of this result.
    return length;
}

char* XmlTokenizer8::TakeString(const char* start, const char* end) {
    char* s = NewUnits(start, static_cast<int32_t>(end - start));
    if (s == nullptr) return nullptr;
    if (Contains(start, end, '&')) DecodeXmlEntities(s, entities_);
    if (version >= 6 && sourceEncoding != kEncodingUtf8) {
        char* converted = ConvertToUtf8(s, sourceEncoding);
        // The first copy is freed whether or not the conversion worked; a null result makes
        // ScanToken report kXmlOutOfMemory.
        FreeMemory(s);
        return converted;
    }
    return s;
}

// ---- UTF-16 tokenizer ----

void XmlTokenizer16::Init(const uint16_t* text, int32_t movieVersion, bool codepage, int32_t ignore) {
    // Only the pointer is kept, so the caller's units have to stay in place while tokens are read.
    text_ = text;
    cursor_ = text;
    ignoreWhite = ignore;
    version = movieVersion;
    sourceEncoding = movieVersion <= 5 ? kEncodingSystemCodePage : kEncodingUtf8;
    useCodepage = movieVersion >= 6 && codepage;
}

int32_t XmlTokenizer16::NextToken(XmlToken16* token) { return ScanToken<uint16_t>(*this, token, cursor_); }

int32_t XmlTokenizer16::DecodeXmlEntities16(uint16_t* text) const {
    static const struct {
        const char* name;
        uint16_t unit;
    } kNamed[] = {{"amp", 0x26}, {"apos", 0x27}, {"gt", 0x3E}, {"lt", 0x3C}, {"nbsp", 0xA0}, {"quot", 0x22}};
    return DecodeReferences(text, [&](uint16_t* name, uint16_t* end, uint16_t* out, int32_t room) -> int32_t {
        if (*name == '#') {
            int32_t value = 0;
            if (!ReadReference(name, end, &value)) return -1;
            // Without the code page the number is itself the unit: "&#233;" gives unit 233.
            if (!useCodepage) {
                // As in 8-bit text: a NUL unit would end the text, so the reference is dropped.
                if (static_cast<uint16_t>(value) == 0) return 0;
                *out = static_cast<uint16_t>(value);
                return 1;
            }
            // With the code page the number stands for one or two bytes, which reach UTF-16 by way
            // of UTF-8. Both buffers are freed before the result is returned.
            char bytes[3];
            ReferenceBytes(value, bytes);
            char* utf8 = ConvertToUtf8(bytes, kEncodingSystemCodePage);
            uint16_t* units = utf8 != nullptr ? Utf8ToUtf16(utf8) : nullptr;
            FreeMemory(utf8);
            if (units == nullptr) return -1;
            int32_t n = UnitLength(units);
            if (n > room) n = -1;
            else std::memcpy(out, units, static_cast<size_t>(n) * sizeof(uint16_t));
            FreeMemory(units);
            return n;
        }
        // Unlike the 8-bit table, these names are compared with their case, so "&LT;" stays as
        // written.
        for (const auto& e : kNamed) {
            int32_t i = 0;
            while (e.name[i] != 0 && name + i < end && name[i] == static_cast<uint16_t>(e.name[i])) ++i;
            // Name and entry have to end together: "am" and "ampx" both fail against "amp".
            if (e.name[i] == 0 && name + i == end) {
                *out = e.unit;
                return 1;
            }
        }
        return -1;
    });
}

int32_t XmlTokenizer16::TakeText(XmlToken16* token, const uint16_t* start, const uint16_t* end, bool condense) {
    if (!token->SetText(start, static_cast<int32_t>(end - start))) return -1;
    if (condense) CondenseWhite16(token->text);
    if (Contains(start, end, uint16_t('&'))) return DecodeXmlEntities16(token->text);
    return static_cast<int32_t>(end - start);
}

// The caller owns the result, which is null when memory ran out. Decoding may leave it shorter
// than its allocation.
uint16_t* XmlTokenizer16::TakeString(const uint16_t* start, const uint16_t* end) {
    uint16_t* s = NewUnits(start, static_cast<int32_t>(end - start));
    if (s != nullptr && Contains(start, end, uint16_t('&'))) DecodeXmlEntities16(s);
    return s;
}

}  // namespace tvx
