// The formatting records of text fields: one stored character, the format of a run of characters, the
// format of a paragraph, and the character set a field's restrict value allows.
#pragma once
#include <cstdint>

#include "core/CharBuffer.h"

namespace tvx {

class FieldTextRenderer;

// Appends text as the value of a double-quoted markup attribute that reads back as the same text: a
// double quote and "<" are written as references, and so is an "&" that a ";", a quote or a "<" follows
// (it could read as one); any other "&" stays as it is, so that common URLs are written unchanged.
void AppendMarkupValue(CharBuffer* out, const char* value);

// One character of a field. Arrays of them handed between operations end with an all-zero entry.
struct CharEntry {
    uint16_t code;
    uint16_t charFormat;
    uint16_t paraFormat;
};

enum : uint32_t {
    kStyleBold = 0x1,
    kStyleItalic = 0x2,
    kStyleUnderline = 0x8,
    kStyleDoubleByte = 0x40,
    kStyleKerning = 0x100,
    kStyleMetricsResolved = 0x4000,
};

class CharFormat {
public:
    static constexpr int32_t kMaxNameLength = 128;

    CharFormat();
    CharFormat(const CharFormat& other);
    CharFormat& operator=(const CharFormat& other) {
        Assign(other);
        return *this;
    }
    virtual ~CharFormat() = default;

    virtual void SetFontName(const char* name, int32_t version);
    // The base variant has no renderer to ask.
    virtual int32_t ResolveFont(FieldTextRenderer* renderer, int32_t version);

    void Set(const char* faceName, int32_t newSize, uint32_t newStyle, uint32_t newColor, int32_t version);
    void SetUrl(const char* text, bool keepLong);
    void SetTarget(const char* text);
    void SetSize(int32_t newSize);
    void SetLetterSpacing(int32_t spacing);
    void CopyFrom(const CharFormat& other);
    void Assign(const CharFormat& other) { CopyFrom(other); }
    bool Equals(const CharFormat& other) const;
    void ResetFontRefs();
    void ResolveFontOnce(FieldTextRenderer* renderer, int32_t version);
    // The face that governs a movie of this version.
    const CharBuffer& FaceFor(int32_t version) const { return version < 6 ? oldFace : face; }

    CharBuffer oldFace;
    CharBuffer face;
    char target[32];
    CharBuffer url;
    CharBuffer imageMarkup;
    uint32_t style = 0;
    uint32_t color = 0xFF000000u;
    int32_t size = -240;
    int32_t letterSpacing = 0;
    int32_t ascent = -1;
    int32_t descent = -1;
    int32_t averageWidth = -1;
};

// The variant every field uses: resolving goes through the field's renderer. The cached device font is
// never copied with the format.
class FieldCharFormat : public CharFormat {
public:
    FieldCharFormat() = default;
    FieldCharFormat(const CharFormat& other) : CharFormat(other) {}
    FieldCharFormat(const FieldCharFormat& other) : CharFormat(other) {}
    FieldCharFormat& operator=(const CharFormat& other) {
        CopyFrom(other);
        cachedFont = nullptr;
        return *this;
    }
    FieldCharFormat& operator=(const FieldCharFormat& other) { return *this = static_cast<const CharFormat&>(other); }
    int32_t ResolveFont(FieldTextRenderer* renderer, int32_t version) override;

    void* cachedFont = nullptr;
};

class ParaFormat {
public:
    ParaFormat() { Reset(); }
    ParaFormat(const ParaFormat& other) : ParaFormat() { Assign(other); }
    ParaFormat& operator=(const ParaFormat& other) {
        Assign(other);
        return *this;
    }
    ~ParaFormat();

    void Reset();
    bool Equals(const ParaFormat& other) const;
    // Copies everything; on allocation failure the image margins become one zero entry each.
    void Assign(const ParaFormat& other);
    bool IsPlain() const;
    void SetTabStops(const int32_t* values, int32_t count);
    void ParseTabStops(const char* text);
    void WriteTabStops(CharBuffer* buffer) const;
    void SetLeftImageMargin(uint16_t value, int32_t line);
    void SetRightImageMargin(uint16_t value, int32_t line);
    bool GrowImageMargins(int32_t line);
    void ResetImageMargins();
    // A display line's margin; lines past the arrays have none.
    uint16_t LeftImageMargin(int32_t line) const;
    uint16_t RightImageMargin(int32_t line) const;

    int32_t* tabStops = nullptr;
    int32_t tabStopCount = 0;
    int32_t align = 0;  // 0 left, 1 right, 2 center, 3 justify
    uint32_t imageMarginCount = 0;
    uint16_t* leftImageMargins = nullptr;
    uint16_t* rightImageMargins = nullptr;
    int32_t leftMargin = 0;
    int32_t rightMargin = 0;
    int32_t indent = 0;
    int32_t leading = 0;
    int32_t blockIndent = 0;
    int32_t bullet = 0;

private:
    void FreeArrays();
};

// The characters a restrict value lets typing insert.
class RestrictSet {
public:
    RestrictSet() = default;
    RestrictSet(const RestrictSet&) = delete;
    RestrictSet& operator=(const RestrictSet&) = delete;
    ~RestrictSet();
    // text is UTF-8; isSet false allows everything. False when the set's memory cannot be had.
    bool Build(const char* text, bool isSet);
    bool Allows(uint16_t code) const;

private:
    bool unrestricted_ = true;
    uint32_t* bits_ = nullptr;  // 65536 bits, null when the set is empty
};

}  // namespace tvx
