// Pull tokenizers of XML text: each NextToken yields one token (element, text, declaration, document
// type, CDATA) or a result code, and the caller builds what it wants from them. There is one grammar for
// 8-bit text (UTF-8, or the system code page for movies of version 5 and older) and for UTF-16 text.
//
// The grammar forgives: nesting, names and entity use are not checked, end tags come out as element
// tokens whose name starts with "/", comments yield nothing. Entities are decoded in place, since a
// reference never decodes to more units than it occupies. Short names and texts live in the token's
// inline buffer, so most tokens allocate nothing.
//
// A token's attribute list holds the attributes in reverse document order (each new one goes to the head).
// Tokens point into themselves: never copy or move one.
#pragma once
#include <cstdint>

namespace tvx {

// Result codes of NextToken.
enum XmlTokenResult : int32_t {
    kXmlTokenReady = 0,
    kXmlEndOfText = -1,
    kXmlUnterminatedCdata = -2,
    kXmlUnterminatedDeclaration = -3,
    kXmlUnterminatedDoctype = -4,
    kXmlUnterminatedComment = -5,
    kXmlMalformedElement = -6,
    kXmlOutOfMemory = -7,
    kXmlMalformedAttribute = -8,
};

// Token types.
enum XmlTokenType : int32_t {
    kXmlTokenNone = 0,
    kXmlTokenElement = 1,
    kXmlTokenText = 3,
    kXmlTokenDeclaration = 4,
    kXmlTokenDoctype = 5,
    kXmlTokenCdata = 6,
};

// The named entities of 8-bit text: entries of one character byte followed by the NUL-terminated name;
// an entry whose byte is 0 ends the table.
struct XmlEntityTable {
    const char* entries;
    // amp, quot, apos, lt, gt and nbsp (0xA0, written as that one byte in every mode).
    static const XmlEntityTable* Standard();
};

template <typename Unit, int kInlineUnits>
class XmlTokenCore {
public:
    struct Attribute {
        Attribute* next;
        Unit* name;
        Unit* value;
    };

    XmlTokenCore() { Init(); }
    ~XmlTokenCore() { Clear(); }
    XmlTokenCore(const XmlTokenCore&) = delete;
    XmlTokenCore& operator=(const XmlTokenCore&) = delete;

    // Empties the token without freeing (for a token whose storage is fresh).
    void Init();
    // Frees a heap text and every attribute, then empties the token.
    void Clear();
    // Copies count units, NUL-terminated, inline when they fit. False when memory ran out.
    bool SetText(const Unit* units, int32_t count);
    // Takes both strings (AllocateMemory) and links them at the head; drops them when no node can be had.
    void AddAttribute(Unit* name, Unit* value);
    // The length of the text (up to its first NUL).
    int32_t TextLength() const;

    Unit* text = nullptr;
    int32_t type = kXmlTokenNone;
    bool emptyElement = false;
    Attribute* attributes = nullptr;
    Unit inlineText[kInlineUnits];
};

class XmlToken : public XmlTokenCore<char, 32> {
public:
    // The first attribute in list order whose name equals name ignoring ASCII case (so of duplicated
    // attributes the document's last wins); null when absent.
    const char* FindAttribute(const char* name) const;
    // The value as a base-10 integer (leading white space and a sign allowed); false when absent or
    // when no digit was read.
    bool GetAttributeNumber(const char* name, int32_t* out) const;
    bool GetAttributeFloat(const char* name, double* out) const;
};

class XmlToken16 : public XmlTokenCore<uint16_t, 256> {};

// Every run of space, tab, CR and LF becomes one space, in place.
void CondenseWhite(char* text);
void CondenseWhite16(uint16_t* text);

// What both tokenizers keep besides their text.
struct XmlTokenizerOptions {
    int32_t ignoreWhite = 0;
    int32_t version = 8;
    // 6 (system code page) for movies of version 5 and older, else 0 (UTF-8).
    int32_t sourceEncoding = 0;
    // Numeric references name characters of the system code page rather than code points.
    bool useCodepage = false;
    // Not set by Init: the owner sets it (the HTML reader copies its field's condenseWhite).
    int32_t condenseWhite = 0;
};

class XmlTokenizer8 : public XmlTokenizerOptions {
public:
    XmlTokenizer8() = default;
    ~XmlTokenizer8();
    XmlTokenizer8(const XmlTokenizer8&) = delete;
    XmlTokenizer8& operator=(const XmlTokenizer8&) = delete;

    // Sets up over text (NUL-terminated), with a private copy when copy is set; a copy made before is
    // freed. Without copy the text stays the caller's and must outlive the tokenizing. False when the
    // copy cannot be made (the tokenizer then has no text).
    bool Init(const char* text, int32_t version, bool useCodepage, bool copy, int32_t ignoreWhite);
    // One token or a negative code; after a negative code the cursor stays where the scan stopped.
    int32_t NextToken(XmlToken* token, const XmlEntityTable* entities);
    // In place; returns the new length. Version and code-page choice are this tokenizer's.
    int32_t DecodeXmlEntities(char* text, const XmlEntityTable* entities) const;

    const char* Cursor() const { return cursor_; }

    // For the scanner both tokenizers share. Copies, condenses (texts only), decodes and converts a run
    // into the token's text; -1 when memory ran out.
    int32_t TakeText(XmlToken* token, const char* start, const char* end, bool condense);
    // Copies, decodes and converts a run into a new string (names and values of attributes).
    char* TakeString(const char* start, const char* end);

private:
    const XmlEntityTable* entities_ = XmlEntityTable::Standard();
    const char* text_ = nullptr;
    const char* cursor_ = nullptr;
    char* ownedText_ = nullptr;
};

class XmlTokenizer16 : public XmlTokenizerOptions {
public:
    // The text is borrowed: it must outlive the tokenizing.
    void Init(const uint16_t* text, int32_t version, bool useCodepage, int32_t ignoreWhite);
    int32_t NextToken(XmlToken16* token);
    // In place; returns the new length.
    int32_t DecodeXmlEntities16(uint16_t* text) const;

    const uint16_t* Cursor() const { return cursor_; }

    // For the shared scanner, as XmlTokenizer8's.
    int32_t TakeText(XmlToken16* token, const uint16_t* start, const uint16_t* end, bool condense);
    uint16_t* TakeString(const uint16_t* start, const uint16_t* end);

private:
    const uint16_t* text_ = nullptr;
    const uint16_t* cursor_ = nullptr;
};

}  // namespace tvx
