/*
 * Draws static text by handing runs of character codes to the system's fonts instead of filling
 * glyph outlines. DrawDeviceText first settles whether the text qualifies: ProbeDeviceText walks
 * the text's records once without drawing and keeps the answer in the text and font records, so
 * later draws skip that walk. The reader is then rewound and the same records are walked again,
 * with font, colour and pen position carried from one record to the next. FontInfoView turns glyph
 * indexes into code bytes, while DeviceRunLength and DeviceAdvances bound and space each run. The
 * refusals come before the renderer is flushed, so a false result leaves the canvas untouched.
 */
#include "render/DeviceText.h"

#include <algorithm>
#include <cmath>

#include <cstring>

#include "core/FixedMath.h"
#include "core/FloatMath.h"
#include "core/TransformMatrix.h"
#include "host/OffscreenBuffer.h"
#include "sys/DeviceFonts.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"
#include "render/PixelFormat.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"

namespace tvx {

int32_t DeviceRunLength(int32_t glyphsLeft, bool wideCodes) {
    // A negative count gives 0. For a positive count the result is at least 1, which the run loop
    // in DrawDeviceText relies on to make progress.
    return std::max(0, std::min(glyphsLeft, wideCodes ? kDeviceRunBytes / 2 : kDeviceRunBytes));
}

void DeviceAdvances(const int32_t* advances, int32_t count, const TransformMatrix& m, bool floatPlayer, int32_t* out) {
    int64_t total = 0;
    int32_t previous = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Each position is scaled from the whole running total and the output is the difference of
        // neighbouring positions. With advances 3, 3, 3 and a scale of 0.5, float players get
        // positions 1, 3, 4 and advances 1, 2, 1; truncating each advance alone would give 1, 1, 1
        // and lose a unit.
        total += advances[i];
        int32_t position;
        if (floatPlayer) {
            const double p = double(total) * (m.IsFloat() ? double(m.a.real) : m.a.fixed / 65536.0);
            // Converting a double outside the int32 range is undefined in C++, so the value is
            // clamped before the cast.
            position = int32_t(std::clamp(std::trunc(p), -2147483648.0, 2147483647.0));
        } else {
            const int64_t a = m.IsFloat() ? int64_t(std::lround(double(m.a.real) * 65536)) : m.a.fixed;
            const int64_t product = total * a;
            // Adding bit 15 rounds a half upward. With the same 3, 3, 3 at 0.5 the positions are
            // 2, 3, 5 and the advances 2, 1, 2.
            position = int32_t((product >> 16) + ((product >> 15) & 1));
        }
        out[i] = position - previous;
        previous = position;
    }
}

void FillCanvasRect(const DeviceTextCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                    uint32_t argb) {
    const DevicePixels& target = canvas.pixels;
    // With a sink the rectangle is passed on whole, cut to the clip alone; the pixel size plays no
    // part and empty rectangles are dropped.
    if (canvas.sink != nullptr) {
        const int32_t x0 = std::max(left, canvas.left), x1 = std::min(right, canvas.right);
        const int32_t y0 = std::max(top, canvas.top), y1 = std::min(bottom, canvas.bottom);
        if (x0 < x1 && y0 < y1) canvas.sink->Rect(x0, y0, x1, y1, argb);
        return;
    }
    if (!target.firstRow) return;
    // The clip may reach beyond the pixels, so the bounds are also held to 0 and the target's size
    // before any address is formed.
    const int32_t x0 = std::max({left, canvas.left, 0}), x1 = std::min({right, canvas.right, target.width});
    const int32_t y0 = std::max({top, canvas.top, 0}), y1 = std::min({bottom, canvas.bottom, target.height});
    const uint32_t k = argb >> 24, keep = 255 - k;
    if (k == 0) return;
    const uint32_t red = (argb >> 16) & 0xff, green = (argb >> 8) & 0xff, blue = argb & 0xff;
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* p = target.Row(y) + 4 * int64_t(x0);
        for (int32_t x = x0; x < x1; ++x, p += 4) {
            // A weighted mean of new and old with rounding: at alpha 128, 255 over 0 gives (32640
            // + 127) / 255 = 128. Alpha 255 replaces the pixel outright. Bytes lie in the order
            // blue, green, red, alpha.
            p[0] = uint8_t((blue * k + p[0] * keep + 127) / 255);
            p[1] = uint8_t((green * k + p[1] * keep + 127) / 255);
            p[2] = uint8_t((red * k + p[2] * keep + 127) / 255);
            // The source counts as 255 here, so alpha can only build up: alpha 128 laid over an
            // empty pixel leaves 128.
            p[3] = uint8_t((255 * k + p[3] * keep + 127) / 255);
        }
    }
}

namespace {

// The parts of a font's information that device drawing reads, bounded by its tag.
struct FontInfoView {
    // The pointers lead into the font's own tag bytes and own nothing, so a view is good only
    // while the font record keeps them. The name is not terminated; use nameLength.
    const uint8_t* name = nullptr;
    int32_t nameLength = 0;
    uint8_t flags = 0;
    const uint8_t* codes = nullptr;
    uint32_t codeBytes = 0;  // bytes of the code table inside the tag
    uint32_t glyphCount = 0;

    // False when the font has no information to read.
    bool Read(const CharacterRecord* font, int32_t version) {
        const FontData& f = font->type.font;
        if (!f.info || f.infoLength < 2) return false;
        nameLength = f.info[0];
        // The length byte, the name and the flags byte must all fit. With a 5-byte name in 20
        // bytes the flags are at offset 6 and the codes start at 7, leaving 13 bytes of codes.
        if (uint32_t(nameLength) + 2 > f.infoLength) return false;
        name = f.info + 1;
        flags = f.info[1 + nameLength];
        uint32_t at = uint32_t(nameLength) + 2;
        if (version >= 6 && f.infoTag == kTagFontInfo2) ++at;  // the language byte
        // Skipping the extra byte can step past the end of a short tag; clamping keeps codeBytes
        // from wrapping below zero.
        at = std::min(at, f.infoLength);
        codes = f.info + at;
        codeBytes = f.infoLength - at;
        // The first font form has no count: its offset table is as long as its first entry says.
        const uint8_t* table = font->DefinitionBytes();
        // Table entries of this form take two bytes and the first one points just past the table,
        // so a first entry of 20 means 10 glyphs.
        glyphCount = font->tag == kTagFont ? f.OffsetEntry(table, 0) / 2 : f.glyphCount;
        return true;
    }
    bool Wide() const { return flags & 0x01; }
    // Copies glyph `index`'s code bytes; false for a glyph the font or its table lacks.
    bool Code(uint32_t index, uint8_t* out) const {
        const uint32_t width = Wide() ? 2 : 1;
        // The glyph count is tested first, which also keeps index + 1 from wrapping. The second
        // test covers a code table shorter than the glyph count promises.
        if (index >= glyphCount || uint64_t(index + 1) * width > codeBytes) return false;
        std::memcpy(out, codes + uint64_t(index) * width, width);
        return true;
    }
};

const CharacterRecord* FindFont(MovieStream* movie, uint16_t id) {
    const CharacterRecord* font = movie ? movie->FindCharacter(id) : nullptr;
    return font && font->kind == kCharFont ? font : nullptr;
}

void RestartRecords(TagReader* r, int32_t start) {
    // Moving the position alone would leave bits of the old place in the reader, so both are reset
    // together.
    r->position = start;
    r->ResetBits();
}

// Decides once per text: every font it names must lack an installed family of its name and be
// marked (high nibble 0x1) for drawing by the system.
bool ProbeDeviceText(CharacterRecord* text, TagReader* r, MovieStream* movie, int32_t version, int32_t glyphBits,
                     int32_t advanceBits) {
    uint32_t& state = text->type.text.deviceTextState;
    const int32_t limit = int32_t(text->definitionLength);
    for (;;) {
        // The previous record's glyph entries are bit fields that may end inside a byte; the next
        // flags byte starts on a byte boundary.
        r->UnreadWholeBytes();
        r->ResetBits();
        const uint32_t flags = r->position < limit ? r->ReadU8() : 0;
        if (flags == 0) break;
        if (flags & 0x08) {
            // The font is not const here because the verdict is stored in its record, sparing the
            // system lookup for other texts that use the same font.
            CharacterRecord* font = const_cast<CharacterRecord*>(FindFont(movie, uint16_t(r->ReadU16())));
            FontInfoView info;
            if (!font || !info.Read(font, version)) {
                state = TextData::kDeviceUnusable;
                return false;
            }
            uint8_t& fontState = font->type.font.deviceFontState;
            if (fontState == TextData::kDeviceUndecided) {
                DeviceFontRequest request;
                const bool installed = request.Build(24, reinterpret_cast<const char*>(info.name), info.nameLength,
                                                  info.flags, true);
                // Flags 0x11 pass the mark test, 0x31 do not. An installed family rules the font
                // out whatever its mark.
                fontState = installed || (info.flags & 0xf0) != 0x10 ? TextData::kDeviceUnusable
                                                                     : TextData::kDeviceUsable;
            }
            if (fontState == TextData::kDeviceUnusable) {
                state = TextData::kDeviceUnusable;
                return false;
            }
        }
        // Skips follow the record's field order: colour (3 bytes), x and y offsets (2 each), then
        // the text height (2), which comes last although it shares bit 0x08 with the font id.
        if (flags & 0x04) r->position += 3;
        if (flags & 0x01) r->position += 2;
        if (flags & 0x02) r->position += 2;
        if (flags & 0x08) r->position += 2;
        const uint32_t count = r->ReadU8();
        r->ResetBits();
        // Glyph entries have no byte length of their own, so they must be read through to find the
        // next record.
        for (uint32_t i = 0; i < count; ++i) {
            r->ReadUBits(glyphBits);
            r->ReadSBits(advanceBits);
        }
        if (r->position > limit) break;
    }
    state = TextData::kDeviceUsable;
    return true;
}

}  // namespace

bool DrawDeviceText(DisplayObject* instance, const RenderState& state, const DeviceTextCanvas& canvas, bool toPage) {
    CharacterRecord* text = instance ? instance->character : nullptr;
    if (!text || text->kind != kCharStaticText || text->tag != kTagStaticText || !text->DefinitionBytes()) return false;
    if (text->type.text.deviceTextState == TextData::kDeviceUnusable) return false;
    MovieStream* movie = text->ownerMovie;
    const int32_t version = movie ? movie->GetVersion() : 8;
    CorePlayer* player = instance->GetPlayer();
    const bool floats = player && player->IsVersion8OrLater();
    ScanlineRenderer* renderer = toPage ? nullptr : instance->GetRenderer();
    if (!renderer && !toPage) return false;

    TagReader r;
    r.Init(text->DefinitionBytes(), 0, version, 0x7FFFFFFF, int32_t(text->definitionLength));
    TransformMatrix textMatrix, device = state.matrix, m;
    r.ReadMatrix(&textMatrix);
    // The text's own matrix acts first, then the instance's, giving text units to device units.
    TransformMatrix::Concat(&textMatrix, &device, &m);
    if (renderer) renderer->UnscaleMatrix(&m);
    // Tested before the probe, so a turned instance does not settle the state of a text that other
    // matrices could still draw.
    if (!m.IsPositiveScaleOnly()) return false;
    const int32_t glyphBits = int32_t(r.ReadU8()), advanceBits = int32_t(r.ReadU8());
    const int32_t start = r.position;
    if (text->type.text.deviceTextState == TextData::kDeviceUndecided) {
        if (!ProbeDeviceText(text, &r, movie, version, glyphBits, advanceBits)) return false;
        // The probe has consumed the records; drawing needs them again from the first flags byte.
        RestartRecords(&r, start);
    }

    // What is already rasterized lies below the text.
    if (renderer) renderer->Flush();
    // Maps glyph units to text units: its scale is the text height over 1024 and its translation
    // is the pen. It outlives each record, so a record without an offset goes on where the last
    // one stopped.
    TransformMatrix g;
    if (floats) g.SetFloatIdentity();
    DeviceFontRequest request;
    FontInfoView info;
    bool haveFont = false;
    uint32_t rgb = 0;
    const int32_t limit = int32_t(text->definitionLength);
    uint8_t bytes[kDeviceRunBytes];
    int32_t advances[kDeviceRunBytes], deviceAdvances[kDeviceRunBytes];
    for (;;) {
        r.UnreadWholeBytes();
        r.ResetBits();
        const uint32_t flags = r.position < limit ? r.ReadU8() : 0;
        if (flags == 0) break;
        if (flags & 0x08) {
            const CharacterRecord* font = FindFont(movie, uint16_t(r.ReadU16()));
            haveFont = font && info.Read(font, version);
            if (haveFont) request.Build(1024, reinterpret_cast<const char*>(info.name), info.nameLength, info.flags, false);
        }
        if (flags & 0x04) {
            const uint32_t red = r.ReadU8(), green = r.ReadU8(), blue = r.ReadU8();
            rgb = red << 16 | green << 8 | blue;
        }
        if (flags & 0x01) g.tx = r.ReadS16();
        if (flags & 0x02) g.ty = r.ReadS16();
        if (flags & 0x08) {
            const int32_t h = int32_t(r.ReadU16());
            // Both forms store h / 1024. For h = 240 the float is 0.234375 and the 16.16 value is
            // 240 * 64 = 15360.
            if (floats) g.a.real = g.d.real = float(h) / 1024.0f;
            else g.a.fixed = g.d.fixed = h * 64;
        }
        int32_t left = int32_t(r.ReadU8());
        r.ResetBits();
        while (left > 0 && r.position <= limit) {
            // Rebuilt for each run, since g.tx has moved past the glyphs of the one before.
            TransformMatrix first = g, second = m, f;
            TransformMatrix::Concat(&first, &second, &f);
            const int32_t take = DeviceRunLength(left, haveFont && info.Wide());
            int32_t length = 0, glyphs = 0, total = 0;
            for (int32_t i = 0; i < take; ++i) {
                // Both fields are read before any test, so that a glyph left out does not throw
                // the bit reader off the next one.
                const uint32_t index = r.ReadUBits(glyphBits);
                const int32_t advance = r.ReadSBits(advanceBits);
                // A glyph the font does not have is left out, advance and all.
                if (!haveFont || !info.Code(index, bytes + length)) continue;
                length += info.Wide() ? 2 : 1;
                advances[glyphs++] = advance;
                total += advance;
            }
            left -= take;
            if (haveFont && glyphs) {
                // Advances are already in text units, so they go through m; f would apply the font
                // height to them a second time.
                DeviceAdvances(advances, glyphs, m, floats, deviceAdvances);
                int32_t height, aspect;
                if (f.IsFloat()) {
                    // Undoes the division by 1024 to get the device height. A y scale of
                    // 0.01171875 (768 in 16.16) gives 12 in both branches.
                    height = TruncateDoubleToInt(double(f.d.real) * 1024);
                    // The aspect is x scale over y scale in 16.16, so 0x10000 means equal scales;
                    // it also stands in when a zero height would divide by zero.
                    aspect = f.d.real != 0 ? TruncateDoubleToInt(double(f.a.real) / double(f.d.real) * 65536) : 0x10000;
                } else {
                    height = FixedMul(f.d.fixed, 1024 << 16) >> 16;
                    aspect = FixedDiv(f.a.fixed, f.d.fixed);
                }
                // The one place where a run's codes, position and colour meet the canvas.
                MeasureDeviceFont(canvas, request, height, aspect, f.tx, f.ty, rgb, bytes, length, info.Wide(),
                                  deviceAdvances);
            }
            // The pen moves by the undivided text advances, not the device ones, so rounding in
            // one run does not shift the next.
            g.tx += total;
        }
    }
    r.UnreadWholeBytes();
    return true;
}

}  // namespace tvx
