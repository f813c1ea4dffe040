// Embedded fonts on the advanced text path: a font tag (the second or third font tag) with an arbitrary
// body after its id is read by the movie, and glyphs of it go through the outline reader, the distance-
// field construction and the image renderer at a size, rotation, grid fit and sub-pixel mode the input
// chooses. Checks: a field's header is sound and its samples finite, an image is as large as its layout
// says, and per-channel skip counts never reach past their row.
//
// Input: byte 0 bit 0 picks the third font tag, bits 1-2 the level (3, 4, 7, 7), bit 3 sub-pixel images,
// bits 4-5 the grid fit; byte 1 the size in half pixels; byte 2 the rotation in 256ths of a turn; byte 3
// a character code; the rest is the font's body after its id.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "KeptPlayer.h"
#include "MovieBuilder.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "render/GlyphRunFill.h"
#include "text/DistanceField.h"
#include "text/GlyphCache.h"

namespace {

// The largest image rendered: enough for 127 pixels at any rotation, and quick.
constexpr int32_t kMostPixels = 1 << 18;
// Building a player costs far more than a glyph; one serves this many inputs (see KeptPlayer.h).
constexpr int kInputsPerPlayer = 1000;

void Exercise(tvx::CharacterRecord* font, uint32_t code, const uint8_t* options) {
    tvx::GlyphOutline* outline = tvx::GlyphOutlineSource::Build(font, code);
    if (!outline) return;
    FUZZ_CHECK(outline->segmentCount >= 2);
    static const int32_t kLevels[4] = {3, 4, 7, 7};
    tvx::FieldBuildSettings settings;
    settings.level = kLevels[(options[0] >> 1) & 3];
    uint8_t* field = tvx::DistanceFieldRenderer::BuildField(tvx::DistanceFieldRenderer::kMagic, outline, settings);
    tvx::GlyphOutline::Destroy(outline);
    if (!field) return;
    const uint32_t size = tvx::DistanceFieldRenderer::FieldSize(0, field);
    FUZZ_CHECK(tvx::DistanceFieldRenderer::IsField(field, size));
    for (int i = 0; i <= 8; ++i) {
        const float d = tvx::DistanceFieldRenderer::SampleField(field, float(i) / 8.0f, float(8 - i) / 8.0f);
        FUZZ_CHECK(std::isfinite(d));
    }
    tvx::GlyphRenderParams p;
    p.size = float(options[1]) * 0.5f;
    // A quarter of the inputs unrotated: those images are filled leaf by leaf.
    p.rotation = options[2] < 64 ? 0.0f : float(options[2]) * (6.2831853f / 256.0f);
    p.x = p.x2 = 3.25f, p.y = p.y2 = -7.5f;
    p.lcd = (options[0] & 8) ? 1 : 0;
    p.gridFit = (options[0] >> 4) & 3;
    tvx::GlyphLayout layout;
    if (tvx::DistanceFieldRenderer::Layout(0, field, p, &layout) && layout.width * layout.height <= kMostPixels) {
        FUZZ_CHECK(layout.width <= 65535 && layout.height <= 65535);
        tvx::GlyphImage* image =
            tvx::GlyphImage::Create(int16_t(p.lcd), uint16_t(layout.width), uint16_t(layout.height), 11);
        if (image) {
            tvx::DistanceFieldRenderer::RenderImage(0, field, layout, image);
            if (!p.lcd) {
                // The leaf walk of grey images must give the plain walk's bytes.
                tvx::GlyphImage* plain =
                    tvx::GlyphImage::Create(0, uint16_t(layout.width), uint16_t(layout.height), 0);
                if (plain) {
                    tvx::DistanceFieldRenderer::RenderImagePlain(0, field, layout, plain);
                    FUZZ_CHECK(std::memcmp(plain->pixels, image->pixels, size_t(image->width) * image->height) == 0);
                    plain->AddRef();
                    plain->Release();
                }
            }
            if (p.lcd) {
                for (int32_t r = 0; r < image->height; ++r) {
                    for (int32_t c = 0; c < image->width; ++c) {
                        uint32_t w;
                        std::memcpy(&w, image->pixels + 4 * (size_t(r) * image->width + c), 4);
                        const uint32_t skip = w >> 24;
                        // A skip count stands for empty pixels that all lie in the row (one more at its end).
                        FUZZ_CHECK(skip == 0xFF || int32_t(c + skip) <= image->width);
                    }
                }
            }
            image->AddRef();
            image->Release();
        }
    }
    tvx::DistanceFieldRenderer::FreeIfNotNull(0, field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int code = (data[0] & 1) ? tvx::kTagFont3 : tvx::kTagFont2;
    tvx::builder::MovieBuilder movie;
    movie.SetVersion(8);
    std::vector<uint8_t> body = {1, 0};
    body.insert(body.end(), data + 4, data + size);
    movie.AddTag(code, body);
    movie.ShowFrame();
    const std::vector<uint8_t> bytes = movie.Build();
    tvx::CorePlayer& player = fuzzing::KeptPlayer<tvx::CorePlayer>(kInputsPerPlayer);
    player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player.rootLevel->Finish();
    tvx::CharacterRecord* font = player.rootLevel->dictionary.Find(1);
    if (!font || font->kind != tvx::kCharFont) return 0;
    tvx::FontOutlineHash(font);
    Exercise(font, data[3], data);
    // The font's own first codes, wherever its tables lead.
    const tvx::FontData& f = font->type.font;
    for (uint32_t g = 0; g < f.glyphCount && g < 3; ++g) Exercise(font, f.GlyphCode(font->DefinitionBytes(), g), data);
    return 0;
}
