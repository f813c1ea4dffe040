/*
 * Measures runs of text and reports font metrics for the selected format. The outermost Begin
 * fixes the mode from the engine's flags, SetFormat then selects a format and looks up its
 * embedded font, and MeasureChars and GetFontMetrics branch on the mode. Mode 2 maps codes to
 * glyphs, reads their advances from the font record and scales them to twips. The device path
 * picks a face for the format's name, style and size and adds up advances cached per code. Faces
 * stay on one list until the renderer dies, while the glyph map is a single buffer rebuilt when
 * the font changes.
 */
#include "text/FieldTextRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/HashTable.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "player/CharacterRecord.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "sys/DeviceFonts.h"
#include "text/GlyphCache.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Ascent and descent of a font's layout block, in em units; 0 past the font's data.
void LayoutMetrics(const CharacterRecord* font, int32_t* ascent, int32_t* descent) {
    const FontData& f = font->type.font;
    const uint8_t* table = font->DefinitionBytes();
    uint32_t codeBytes = (f.fontFlags & FontData::kWideCodes) ? 2 : 1;
    // The offset entry one past the last glyph gives the start of the code table, and the layout
    // block follows the codes. With codes at 1000 and 50 two-byte codes, the ascent is at 1100 and
    // the descent at 1102. The 64-bit sum can't wrap before the range check.
    uint64_t at = uint64_t{f.OffsetEntry(table, f.glyphCount)} + uint64_t{f.glyphCount} * codeBytes;
    *ascent = *descent = 0;
    if (!table || at + 4 > f.dataLength) return;
    *ascent = static_cast<int16_t>(table[at] | (table[at + 1] << 8));
    *descent = static_cast<int16_t>(table[at + 2] | (table[at + 3] << 8));
}

}  // namespace

FieldTextRenderer::~FieldTextRenderer() {
    delete glyphRun;
    FreeMemory(glyphMap_);
    FreeMemory(codePageMap_);
    while (DeviceFace* face = deviceFaces_) {
        // The list head moves on first, because the face that holds the link is freed at the end
        // of this pass.
        deviceFaces_ = face->next;
        for (int16_t* page : face->pages) FreeMemory(page);
        // Sizes of one name and style share a font, so only the face that opened it destroys it.
        // New faces go to the front of the list, which means the sharers are gone before their
        // owner is reached.
        if (face->ownsFont && face->font) {
            face->font->~DeviceFont();
            FreeMemory(face->font);
        }
        FreeMemory(face);
    }
}

// Returns the face that matches in name, language, style and size, or makes one. A match in all
// but size lends its font, so a font is opened once however many sizes are in use.
FieldTextRenderer::DeviceFace* FieldTextRenderer::FindDeviceFace(const char* name, const char* language, bool bold,
                                                                 bool italic, int32_t width, int32_t height) {
    DeviceFace* sameFont = nullptr;
    for (DeviceFace* face = deviceFaces_; face; face = face->next) {
        if (face->bold != bold || face->italic != italic || std::strcmp(face->name, name) != 0 ||
            std::strcmp(face->language, language) != 0)
            continue;
        if (face->width == width && face->height == height) return face;
        sameFont = face;
    }
    size_t length = std::strlen(name);
    auto* face = static_cast<DeviceFace*>(AllocateMemory(sizeof(DeviceFace)));
    // The lengths must be strictly below the array sizes to leave room for the terminating zero. A
    // name that doesn't fit gives null, and its text then measures 0.
    if (!face || length >= sizeof(face->name) || std::strlen(language) >= sizeof(face->language)) {
        FreeMemory(face);
        return nullptr;
    }
    // Zeroing also marks all 256 advance pages as not allocated and leaves the metrics at 0 for a
    // face whose font doesn't open.
    std::memset(face, 0, sizeof(DeviceFace));
    std::memcpy(face->name, name, length + 1);
    std::memcpy(face->language, language, std::strlen(language) + 1);
    face->bold = bold;
    face->italic = italic;
    face->width = width;
    face->height = height;
    // A null font is shared like a real one, so a family that failed to open isn't tried again at
    // other sizes.
    face->font = sameFont ? sameFont->font : DeviceFont::Open(name, bold, italic, language);
    face->ownsFont = !sameFont;
    // The height is the divisor of the stretch passed on: 10 wide by 20 high gives 0.5.
    if (face->font && height > 0) {
        face->font->GetMetrics(height, double(width) / height, &face->ascent, &face->descent, &face->averageWidth);
    }
    // The face is linked even without a font; later look-ups find it and measure 0 instead of
    // opening it again.
    face->next = deviceFaces_;
    deviceFaces_ = face;
    return face;
}

FieldTextRenderer::DeviceFace* FieldTextRenderer::CurrentDeviceFace() {
    if (!current) return nullptr;
    // A format keeps its face while its metrics stay resolved: any change of face, style or size drops them.
    if (current->cachedFont && (current->style & kStyleMetricsResolved)) {
        // Only pointers are compared, so a cachedFont that isn't on this renderer's list is not
        // dereferenced and leads to a new look-up.
        for (DeviceFace* face = deviceFaces_; face; face = face->next) {
            if (face == current->cachedFont) return face;
        }
    }
    int32_t size = Abs(current->size);
    const char* name = current->FaceFor(currentVersion).Data();
    // The fallback when no listed face is installed follows the field's script; older movies only
    // know the Japanese flag of the format.
    const int32_t language =
        currentVersion >= 6 ? engine->GetFontLanguage() : (current->style & kStyleDoubleByte) ? 2 : 1;
    const DeviceFaceChoice choice = ChooseDeviceFace(name && *name ? name : "_sans", language);
    // Width and height are converted separately because the field's horizontal and vertical scales
    // may differ.
    int32_t width = engine->ToDeviceUnits(size, false), height = engine->ToDeviceUnits(size, true);
    // Newer movies keep text that rounds to nothing visible as the smallest font there is.
    if (currentVersion >= 8 && height == 0) height = 1;
    if (currentVersion >= 8 && width == 0) width = 1;
    DeviceFace* face = FindDeviceFace(choice.family, choice.language, (current->style & kStyleBold) != 0,
                                      (current->style & kStyleItalic) != 0, width, height);
    // The resolved flag isn't set here. Until it is, each call goes through the choice of face
    // again, though FindDeviceFace then returns the existing one.
    current->cachedFont = face;
    return face;
}

// Advances are measured on first use and kept in pages of 256. Code 0x0141 lives in page 1, slot
// 0x41.
int32_t FieldTextRenderer::DeviceAdvance(DeviceFace* face, uint32_t code) {
    if (code > 0xFFFF) {
        // Rare enough that the font's own table of advances serves.
        int32_t advance = 0;
        if (!face->font || face->height <= 0 ||
            !face->font->GetAdvances(face->height, double(face->width) / face->height, &code, 1, &advance)) {
            return 0;
        }
        return std::clamp(advance, 0, 0x7FFF);
    }
    // A reference, so that the page allocated below is stored in the face itself. If memory runs
    // out the entry stays null and the next call tries again.
    int16_t*& page = face->pages[code >> 8];
    if (!page) {
        page = static_cast<int16_t*>(AllocateMemory(256 * sizeof(int16_t)));
        if (!page) return 0;
        // Bytes of 0xFF make each 16-bit slot -1, the mark for not measured yet.
        std::memset(page, 0xFF, 256 * sizeof(int16_t));
    }
    int16_t& slot = page[code & 0xFF];
    if (slot < 0) {
        uint32_t wide = code;
        int32_t advance = 0;
        if (!face->font || face->height <= 0 ||
            !face->font->GetAdvances(face->height, double(face->width) / face->height, &wide, 1, &advance)) {
            // A failed measurement is stored as 0 and so isn't repeated for this code.
            advance = 0;
        }
        // The clamp keeps negative advances out of the cache, where they would read as not
        // measured: -3 is stored as 0, and 40000 as 32767.
        slot = static_cast<int16_t>(std::clamp(advance, 0, 0x7FFF));
    }
    return slot;
}

double FieldTextRenderer::MeasureDeviceChars(const CharEntry* entries, int32_t count) {
    DeviceFace* face = CurrentDeviceFace();
    if (!face) return 0.0;
    int64_t total = 0;
    // Counts what letter spacing applies to. A surrogate pair is one character, so five entries
    // with one pair get four spacings.
    int32_t characters = count;
    // Codes of version-6 movies on are the device's own: the code-page look-up stays out of the loop.
    if (currentVersion >= 6) {
        for (int32_t i = 0; i < count; ++i) {
            if (const uint32_t pair = PairAt(entries, i, count)) {
                total += DeviceAdvance(face, pair);
                ++i;
                --characters;
            } else {
                total += DeviceAdvance(face, entries[i].code);
            }
        }
    } else {
        for (int32_t i = 0; i < count; ++i) total += DeviceAdvance(face, DeviceCode(entries[i].code));
    }
    // Letter spacing came with the newer movies: the device adds it after every character.
    if (currentVersion >= 8 && current->letterSpacing) {
        // The spacing is rounded to device units once and then multiplied, as each character moves
        // by the same whole amount.
        total += int64_t{engine->ToDeviceUnits(current->letterSpacing, false)} * characters;
    }
    return static_cast<double>(total);
}

// Zero can stand for "no pair" because joined characters start at 0x10000; 0xD83D followed by
// 0xDE00 gives 0x1F600. A pair cut by the end of the run isn't joined, and its half is measured as
// a code of its own.
uint32_t FieldTextRenderer::PairAt(const CharEntry* entries, int32_t i, int32_t count) const {
    if (currentVersion < 6 || i + 1 >= count || !IsHighSurrogate(entries[i].code) ||
        !IsLowSurrogate(entries[i + 1].code)) {
        return 0;
    }
    return PairedCharacter(entries[i].code, entries[i + 1].code);
}

void FieldTextRenderer::Begin(const FieldDrawTarget* drawTarget) {
    if (depth++ == 0) {
        mode = (engine->flags & kFieldEmbedFonts) ? 2 : 1;
        target = drawTarget;
        // A drawing starts with fresh glyph lists: the last drawing's run went with them.
        delete glyphRun;
        glyphRun = nullptr;
    }
}

void FieldTextRenderer::End() {
    // The depth test makes an End without a Begin do nothing. The glyph run isn't deleted here: it
    // lasts until the next outermost Begin or the destructor.
    if (depth > 0 && --depth == 0) {
        target = nullptr;
        // Faces borrowed for missing characters are found again by the next drawing.
        for (DeviceFace* face = deviceFaces_; face; face = face->next) {
            // Asking only the owner releases the linked faces of a shared font once.
            if (face->ownsFont && face->font) face->font->ReleaseLinkedFaces();
        }
    }
}

void FieldTextRenderer::SetFormat(FieldCharFormat* format, int32_t version) {
    // A format whose metrics are still resolved has kept its font fields since the last look-up.
    bool same = format == current && version == currentVersion && (format->style & kStyleMetricsResolved);
    // Only the pointer is kept, so the format must outlive its selection. CurrentDeviceFace also
    // writes cachedFont through it.
    current = format;
    currentVersion = version;
    if (!same) currentFont = format ? FindFont(*format, nullptr) : nullptr;
}

// The finer grid changes only the units: an advance of 10240 on the 20480 grid is half an em, like
// 512 on the 1024 grid.
int32_t FieldTextRenderer::EmSquare(const CharacterRecord* font) { return font && font->tag == kTagFont3 ? 20480 : 1024; }

const CharacterRecord* FieldTextRenderer::FindFont(const CharFormat& format, uint32_t* codeTableOffset) const {
    MovieStream* movie = engine->movie;
    if (!movie) return nullptr;
    const char* name = format.FaceFor(engine->Version()).Data();
    if (!name || !*name) return nullptr;
    const CharacterRecord* font = movie->FindFont(name, format.style & (kStyleBold | kStyleItalic | kStyleDoubleByte));
    // A font without layout data is refused, since the advances, metrics and kerning used here
    // depend on it.
    if (!font || font->kind != kCharFont || !(font->type.font.fontFlags & FontData::kHasLayout)) return nullptr;
    // Written only on success; the caller's variable is left alone when null is returned.
    if (codeTableOffset) *codeTableOffset = font->type.font.OffsetEntry(font->DefinitionBytes(), font->type.font.glyphCount);
    return font;
}

// There is one buffer for all fonts. A call with another font overwrites what an earlier returned
// pointer shows, so finish with one font's map before asking for the next.
const uint16_t* FieldTextRenderer::GlyphMap(const CharacterRecord* font) {
    if (font == mappedFont_ && glyphMap_) return glyphMap_;
    if (!glyphMap_) glyphMap_ = static_cast<uint16_t*>(AllocateMemory(65536 * sizeof(uint16_t)));
    if (!glyphMap_) return nullptr;
    // Fills every entry with 0xFFFF, which is kNoGlyph, so codes the font doesn't list need no
    // further handling.
    std::memset(glyphMap_, 0xFF, 65536 * sizeof(uint16_t));
    const FontData& f = font->type.font;
    const uint8_t* table = font->DefinitionBytes();
    // Walked backwards so that a code listed twice maps to its first glyph; every index stored is below the
    // glyph count, and codes past the font's data read as 0.
    for (uint32_t g = f.glyphCount; g-- > 0;) glyphMap_[f.GlyphCode(table, g) & 0xFFFF] = static_cast<uint16_t>(g);
    mappedFont_ = font;
    return glyphMap_;
}

uint16_t FieldTextRenderer::MapChar(const CharacterRecord* font, uint32_t code) {
    // The map has 65536 entries, so a larger code would index past its end.
    if (!font || code > 0xFFFF) return kNoGlyph;
    const uint16_t* map = GlyphMap(font);
    return map ? map[code] : kNoGlyph;
}

// The caller owns the returned array and frees it with FreeMemory. A count of zero or less also
// gives null.
uint16_t* FieldTextRenderer::MapGlyphs(const CharFormat& format, const uint16_t* codes, int32_t count) {
    const CharacterRecord* font = FindFont(format, nullptr);
    if (!font || count <= 0) return nullptr;
    auto* glyphs = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t) * static_cast<size_t>(count)));
    if (!glyphs) return nullptr;
    for (int32_t i = 0; i < count; ++i) glyphs[i] = MapChar(font, codes[i]);
    return glyphs;
}

const HashTable* FieldTextRenderer::GetKerningTable(const CharFormat& format) const {
    const CharacterRecord* font = FindFont(format, nullptr);
    return font ? font->type.font.kerning : nullptr;
}

// Needs a selected format. Kerning and letter spacing apply from version 8 and whole-pixel small
// text from version 7; older movies get them switched off here, so the per-glyph code has no
// version tests. As a fixedScale example, em 1024 and size 240 give 64 * 240 = 15360, and an
// advance of 512 becomes 512 * 15360 >> 16 = 120 twips.
FieldTextRenderer::OutlineAdvances FieldTextRenderer::AdvancesFor(const CharacterRecord* font,
                                                                  const uint16_t* map) const {
    const FontData& f = font->type.font;
    const bool current8 = currentVersion >= 8;
    const int32_t em = EmSquare(font);
    const int32_t size = Abs(current->size);
    return OutlineAdvances{font,
                           font->DefinitionBytes(),
                           map,
                           current8 && (current->style & kStyleKerning) ? f.kerning : nullptr,
                           size,
                           em,
                           current8 ? current->letterSpacing : 0,
                           int64_t{65536 / em} * size,
                           engine->floatScale,
                           currentVersion >= 7 && (f.fontFlags & FontData::kSmallText) != 0};
}

int32_t FieldTextRenderer::OutlineAdvances::FontUnits(const CharEntry* entries, int32_t i, int32_t count) const {
    const uint16_t glyph = map[entries[i].code];
    // A separate sentinel is needed because 0 or a negative sum can be a real advance once kerning
    // is added.
    if (glyph == kNoGlyph) return INT32_MIN;
    int32_t advance = font->type.font.GlyphAdvance(table, glyph);
    // Kerning needs the next entry inside the run. Measuring "AV" as two runs of one character
    // therefore loses the pair's adjustment.
    if (kerning && i + 1 < count) {
        HashTable::Value adjustment = 0;
        // The key holds the left code in the high half and the right code in the low half: "AV" is
        // 0x00410056. The value is a signed 16-bit amount, so 0xFFCE tightens the pair by 50
        // units.
        if (kerning->Lookup((uint32_t{entries[i].code} << 16) | entries[i + 1].code, &adjustment)) {
            advance += static_cast<int16_t>(adjustment);
        }
    }
    return advance;
}

double FieldTextRenderer::OutlineAdvances::Exact(const CharEntry* entries, int32_t i, int32_t count) const {
    // Small text keeps its whole pixels.
    if (snap) return double((*this)(entries, i, count));
    const int32_t advance = FontUnits(entries, i, count);
    if (advance == INT32_MIN) return 0.0;
    // Only the float scale keeps fractions. Advance 500 at size 250 and em 1024 gives about 122.07
    // there, while the fixed-point shift gives 122.
    const double twips = floatScale ? double(advance) * size / em : double((int64_t{advance} * fixedScale) >> 16);
    return twips + spacing;
}

int32_t FieldTextRenderer::OutlineAdvances::operator()(const CharEntry* entries, int32_t i,
                                                       int32_t count) const {
    const int32_t advance = FontUnits(entries, i, count);
    // A code without a glyph moves the pen by nothing, not even the letter spacing.
    if (advance == INT32_MIN) return 0;
    int32_t twips;
    // The two branches differ for negative advances: the cast truncates toward zero and the shift
    // rounds down, so -122.07 becomes -122 or -123.
    if (floatScale) {
        twips = static_cast<int32_t>(static_cast<double>(advance) * size / em);
    } else {
        // The scale the drawing uses: 16.16 fixed.
        twips = static_cast<int32_t>((int64_t{advance} * fixedScale) >> 16);
    }
    twips += spacing;
    // Rounds up to whole pixels of 20 twips after spacing is added: 120 stays 120 and 121 becomes
    // 140.
    if (snap) twips = (twips + 19) / 20 * 20;
    return twips;
}

// Flattened so that the per-glyph step is inlined into the loop, which runs for every character laid out.
[[gnu::flatten]] double FieldTextRenderer::MeasureOutlineChars(const CharacterRecord* font,
                                                               const CharEntry* entries, int32_t count) {
    // The per-glyph step indexes the map without a test, so a failed allocation has to end the
    // measurement here.
    const uint16_t* map = GlyphMap(font);
    if (!map) return 0.0;
    const OutlineAdvances advance = AdvancesFor(font, map);
    double total = 0.0;
    if (engine->advancedText) {
        // As the advanced path draws: pen moves in floats, eighths of a pixel under pixel grid fitting.
        const float fit = engine->AdvanceFitScale();
        for (int32_t i = 0; i < count; ++i) {
            const double twips = advance.Exact(entries, i, count);
            // Spaces keep their unfitted advance even when grid fitting is on.
            total += fit > 0 && entries[i].code != ' ' ? GlyphRunRenderer::GridFitAdvance(twips, fit) : twips;
        }
    } else {
        for (int32_t i = 0; i < count; ++i) total += advance(entries, i, count);
    }
    // Outline fields lay out in twips unless their lengths follow the stage scale.
    return engine->stageScaled ? engine->ToDeviceUnits(static_cast<int32_t>(total), false) : total;
}

// The last two parameters are ignored. In mode 2 a format without an embedded font measures 0 and
// doesn't fall back to a device font.
double FieldTextRenderer::MeasureChars(const CharEntry* entries, int32_t count, int32_t, double) {
    if (!current || count <= 0) return 0.0;
    if (mode == 2) {
        return currentFont ? MeasureOutlineChars(currentFont, entries, count) : 0.0;
    }
    return MeasureDeviceChars(entries, count);
}

void FieldTextRenderer::GetFontMetrics(int32_t* ascent, int32_t* descent, int32_t* averageWidth) {
    *ascent = *descent = *averageWidth = 0;
    if (!current) return;
    int32_t size = Abs(current->size);
    if (mode == 2) {
        const CharacterRecord* font = currentFont;
        if (!font) return;
        int32_t em = EmSquare(font);
        int32_t a, d;
        LayoutMetrics(font, &a, &d);
        const FontData& f = font->type.font;
        int64_t sum = 0;
        int32_t counted = 0;
        for (uint32_t g = 0; g < f.glyphCount; ++g) {
            int32_t advance = f.GlyphAdvance(font->DefinitionBytes(), g);
            // Glyphs without a positive advance are left out of the average: 500, 0 and 700
            // average 600, not 400.
            if (advance > 0) sum += advance, ++counted;
        }
        int32_t average = counted ? static_cast<int32_t>(sum / counted) : 0;
        auto scale = [&](int32_t v) {
            // Multiplying in 64 bits before dividing keeps the precision and avoids overflow: 800
            // units at size 240 and em 1024 give 187 twips.
            int32_t twips = static_cast<int32_t>(int64_t{v} * size / em);
            return engine->stageScaled ? engine->ToDeviceUnits(twips, false) : twips;
        };
        *ascent = scale(a);
        *descent = scale(d);
        *averageWidth = scale(average);
        return;
    }
    // Without a face the three results keep the zeros set at the start.
    if (DeviceFace* face = CurrentDeviceFace()) {
        *ascent = face->ascent;
        *descent = face->descent;
        *averageWidth = face->averageWidth;
    }
}

}  // namespace tvx
