// Static-text records as a movie gives them: a static text (tag 11 or 33) with an arbitrary body after its
// id and bounds, over a font of four square glyphs (DefineFont2, or DefineFont with a font-info record),
// placed and then walked every way scripts reach it: extraction with and without line breaks, hit tests
// near points, run information, selection marks (drawn as highlights) and a text snapshot of the level.
//
// Input: byte 0 picks the text tag (bit 0), the font kind (bit 1), wide codes (bit 2) and version 7 or 8
// (bit 3); the rest is the text's body from its matrix on.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "KeptPlayer.h"
#include "MovieBuilder.h"
#include "TimelineTags.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "script/ScriptObject.h"
#include "text/StaticText.h"
#include "text/TextSnapshot.h"

namespace {

constexpr int kSize = 64;
constexpr int kInputsPerPlayer = 1000;

class Player : public tvx::CorePlayer {
public:
    void GetViewRect(tvx::Rect* out) override { *out = tvx::Rect{0, kSize, 0, kSize}; }
};

// A square on the left half of the em, as shape records: one fill bit, no line bits.
std::vector<uint8_t> SquareGlyph() {
    tvx::builder::TagWriter w;
    w.U8(0x10);
    {
        tvx::builder::BitWriter bits = w.Bits();
        // Style change: move to (0, -1024) and fill style 1 on the left.
        bits.WriteUBits(0, 1);
        bits.WriteUBits(0x05, 5);
        bits.WriteUBits(12, 5);
        bits.WriteSBits(0, 12);
        bits.WriteSBits(-1024, 12);
        bits.WriteUBits(1, 1);
        const int32_t steps[4][2] = {{512, 0}, {0, 1024}, {-512, 0}, {0, -1024}};
        for (const auto& s : steps) {
            bits.WriteUBits(1, 1);  // edge
            bits.WriteUBits(1, 1);  // straight
            bits.WriteUBits(10, 4);  // 12 bits
            const bool vertical = s[0] == 0;
            bits.WriteUBits(0, 1);  // not general
            bits.WriteUBits(vertical ? 1 : 0, 1);
            bits.WriteSBits(vertical ? s[1] : s[0], 12);
        }
        bits.WriteUBits(0, 6);  // end
    }
    return w.Data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 16)) return 0;
    const bool text2 = data[0] & 1, firstFont = data[0] & 2, wide = data[0] & 4;
    const uint8_t version = data[0] & 8 ? 8 : 7;

    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetVersion(version).SetStageSize(kSize, kSize);
    const std::vector<uint16_t> codes = {'a', 'b', 0x3042, 0x8140};
    if (firstFont) {
        movie.AddTag(10, FirstFontBody(1, {SquareGlyph(), SquareGlyph(), SquareGlyph(), SquareGlyph()}));
        FontInfoDesc info;
        info.fontId = 1;
        info.name = "Sq";
        info.flags = wide ? 0x01 : 0x20;
        info.codes = codes;
        movie.AddTag(info.code, FontInfoBody(info));
    } else {
        FontDesc font;
        font.id = 1;
        font.flags = uint8_t(wide ? 0x04 : 0x40);
        font.name = "Sq";
        font.codes = codes;
        font.glyphShapes = {SquareGlyph(), SquareGlyph(), SquareGlyph(), SquareGlyph()};
        movie.AddTag(tvx::kTagFont2, FontBody(font));
    }
    TagWriter text;
    text.U16(3).Rect({0, 1200, 0, 1200});
    std::vector<uint8_t> body = text.Data();
    body.insert(body.end(), data + 1, data + size);
    movie.AddTag(text2 ? tvx::kTagStaticText2 : tvx::kTagStaticText, body);
    AddPlace(movie, {.depth = 1, .character = 3, .matrix = MatrixDesc()});
    movie.ShowFrame();
    const std::vector<uint8_t> bytes = movie.Build();

    Player& player = fuzzing::KeptPlayer<Player>(kInputsPerPlayer);
    player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player.rootLevel->Finish();
    tvx::OffscreenBuffer target(nullptr, kSize, kSize, tvx::SurfaceFormat::Argb32, nullptr, 0);
    tvx::RenderMovieFrame(&player, 0, &target, 1);
    tvx::DisplayObject* level = player.rootLevel->owner;
    tvx::DisplayObject* instance = level ? level->firstChild : nullptr;
    if (!instance || !tvx::StaticText::IsStaticText(instance)) {
        fuzzing::ReleaseTarget(player);
        return 0;
    }

    const uint16_t lineFeed[] = {10, 0};
    uint16_t* out = nullptr;
    int32_t length = 0;
    bool breaks = false;
    int32_t total = 0;
    if (tvx::StaticText::ExtractText(instance, 0, 0x7FFFFFFF, nullptr, &out, &length, &breaks)) {
        FUZZ_CHECK(out && length > 0 && !breaks);
        total = length;
        tvx::FreeMemory(out);
    }
    if (tvx::StaticText::ExtractText(instance, 1, 3, lineFeed, &out, &length, &breaks)) {
        FUZZ_CHECK(out && length >= 1);
        tvx::FreeMemory(out);
    }
    for (int32_t p : {0, 300, 700, 1000, -20000}) {
        int32_t nearest = -1;
        int64_t best = 0x7FFFFFFF;
        const int32_t hit = tvx::StaticText::HitTest(instance, p, p, 5, &nearest, &best);
        FUZZ_CHECK(hit == -1 || hit >= 5);
        FUZZ_CHECK(nearest == -1 || nearest >= 5);
    }
    tvx::ScriptValue array;
    array.ReplaceWithNewArray(&player);
    if (tvx::ScriptObject* a = array.GetObjectPointer()) tvx::StaticText::GetTextRunInfo(instance, 0, 5, a);
    array.Clear();
    const int32_t count = total > 0 ? total : 3;
    tvx::StaticText::SetSelectedRange(instance, count, 0, count - 1, true);
    FUZZ_CHECK(tvx::StaticText::AnySelected(instance, 0, count - 1));
    tvx::RenderMovieFrame(&player, -1, &target, 1);
    tvx::Rect bounds;
    instance->GetBounds(&bounds, true, false);
    if (tvx::TextSnapshot* snapshot = tvx::TextSnapshot::Create(&player, level)) {
        FUZZ_CHECK(snapshot->GetCount() == total);
        snapshot->SetSelected(&player, -5, 100, false);
        tvx::FreeMemory(snapshot->GetText(&player, 0, 100, true, &length));
        tvx::FreeMemory(snapshot->GetSelectedText(&player, true, &length));
        snapshot->HitTestTextNearPos(&player, 10, 10, 5000);
        snapshot->Destroy(&player);
    }
    fuzzing::ReleaseTarget(player);
    return 0;
}
