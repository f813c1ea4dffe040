// DejaVu Sans through FreeType as the tests' and benchmarks' source of real glyph outlines: the unhinted
// outlines in font units (2048 to the em), and a font of the third font tag made of them (quadratic
// contours as the movie format has them, 20480 to the em, y down).
#pragma once
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ShapeTags.h"
#include "TimelineTags.h"

namespace tvx::testing {

constexpr const char* kDejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct DejaVu {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    DejaVu() {
        FT_Init_FreeType(&library);
        if (FT_New_Face(library, kDejaVuSansPath, 0, &face)) face = nullptr;
    }
    ~DejaVu() {
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    DejaVu(const DejaVu&) = delete;
    DejaVu& operator=(const DejaVu&) = delete;

    const FT_Outline* Load(uint32_t code) {
        if (FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
            return nullptr;
        return &face->glyph->outline;
    }
    int32_t Advance(uint32_t code) {
        Load(code);
        return int32_t(face->glyph->metrics.horiAdvance);
    }
};

// FreeType's grey coverage of an outline (26.6 pixels, y up from the bitmap's bottom) into w x h bytes,
// rows from the top.
inline void RenderOutline(FT_Library library, FT_Outline* outline, uint8_t* buffer, int w, int h) {
    FT_Bitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.rows = unsigned(h), bitmap.width = unsigned(w), bitmap.pitch = w;
    bitmap.buffer = buffer;
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(library, outline, &bitmap);
}

// Walks an outline's contours as moves, lines and quadratic curves in font units, y up: implied
// on-curve points between two off-curve points are made explicit.
template <class Move, class Line, class Curve>
void WalkOutline(const FT_Outline* o, Move move, Line line, Curve curve) {
    using P = std::pair<int32_t, int32_t>;
    auto at = [o](int i) { return P{int32_t(o->points[i].x), int32_t(o->points[i].y)}; };
    auto on = [o](int i) { return FT_CURVE_TAG(o->tags[i]) == FT_CURVE_TAG_ON; };
    auto mid = [](P a, P b) { return P{(a.first + b.first) / 2, (a.second + b.second) / 2}; };
    int start = 0;
    for (int c = 0; c < o->n_contours; ++c) {
        const int end = o->contours[c], n = end - start + 1;
        int first = 0;
        while (first < n && !on(start + first)) ++first;
        P origin;
        const bool allOff = first == n;
        if (allOff) {
            origin = mid(at(start), at(start + 1));
            first = 0;
        } else {
            origin = at(start + first);
        }
        move(origin);
        P control;
        bool pending = false;
        for (int k = 1; k <= n; ++k) {
            const int i = start + (first + k) % n;
            const bool closing = k == n;
            const P p = closing && !on(i) ? origin : at(i);
            if (on(i) || closing) {
                if (pending) curve(control, p);
                else line(p);
                pending = false;
            } else if (pending) {
                curve(control, mid(control, p));
                control = p;
            } else {
                control = p, pending = true;
            }
        }
        start = end + 1;
    }
}

// The glyph's shape bytes for the third font tag: a bit-width byte, then the records.
inline std::vector<uint8_t> Font3GlyphShape(const FT_Outline* o) {
    std::vector<builder::ShapeRecord> records;
    int32_t penX = 0, penY = 0;
    // Font units times 10, y down.
    auto to = [](std::pair<int32_t, int32_t> p) { return std::pair<int32_t, int32_t>{p.first * 10, -p.second * 10}; };
    WalkOutline(
        o,
        [&](std::pair<int32_t, int32_t> p) {
            const auto q = to(p);
            builder::ShapeRecord move = builder::ShapeRecord::Move(q.first, q.second);
            if (records.empty()) move.fill0 = 1;
            records.push_back(move);
            penX = q.first, penY = q.second;
        },
        [&](std::pair<int32_t, int32_t> p) {
            const auto q = to(p);
            records.push_back(builder::ShapeRecord::Line(q.first - penX, q.second - penY));
            penX = q.first, penY = q.second;
        },
        [&](std::pair<int32_t, int32_t> c, std::pair<int32_t, int32_t> p) {
            const auto k = to(c), q = to(p);
            records.push_back(builder::ShapeRecord::Curve(k.first - penX, k.second - penY, q.first - k.first, q.second - k.second));
            penX = q.first, penY = q.second;
        });
    std::vector<uint8_t> bytes = {0x10};
    if (records.empty()) {
        bytes.push_back(0);
        return bytes;
    }
    const std::vector<uint8_t> body = builder::ShapeRecordBytes(11, records, 1, 0);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// A font of the third tag holding the distinct characters of a text, named "DejaVu Sans"; index gets
// each character's glyph index.
inline builder::FontDesc DejaVuFont3(DejaVu& ft, uint16_t id, const std::string& text, std::map<uint32_t, uint16_t>* index) {
    builder::FontDesc font;
    font.code = 75;
    font.id = id;
    font.flags = 0x80 | 0x08 | 0x04;  // layout, 32-bit offsets, 16-bit codes
    font.name = "DejaVu Sans";
    for (unsigned char ch : text) {
        const uint32_t code = ch;
        if (index->count(code)) continue;
        (*index)[code] = uint16_t(font.codes.size());
        font.codes.push_back(uint16_t(code));
        font.glyphShapes.push_back(Font3GlyphShape(ft.Load(code)));
        font.advances.push_back(int16_t(ft.Advance(code) * 10));
        font.bounds.push_back({0, 0, 0, 0});
    }
    font.ascent = 19010, font.descent = 4830;
    return font;
}

}  // namespace tvx::testing
