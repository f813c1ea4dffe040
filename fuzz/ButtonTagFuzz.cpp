// Button definitions as a movie gives them: a button (7) or button 2 (34) tag with an arbitrary body, and
// arbitrary button sounds (17) and button colour transform (23) tags for it, placed on the stage. The
// pointer then rolls over, presses, drags off and releases, and the button's bounds are measured, so that
// every walk over its records, condition records and sound entries runs on the bytes.
//
// Input: byte 0 picks the tag (bit 0), the movie version (bits 1-2: 5, 6, 7 or 8) and trackAsMenu (bit 3);
// bytes 1 and 2 are the shares of the rest given to the sounds and colour-transform tags; then the button
// body after its id (and flags byte), the sounds body and the colour-transform body after their ids.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // designated initialisers name only some fields

#include <cstddef>
#include <cstdint>
#include <vector>

#include "MovieBuilder.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

namespace {

constexpr int kSize = 64;

class Player : public tvx::CorePlayer {
public:
    void GetViewRect(tvx::Rect* out) override { *out = tvx::Rect{0, kSize, 0, kSize}; }
};

std::vector<uint8_t> Tag(uint16_t id, const uint8_t* body, size_t size, int extra = -1) {
    std::vector<uint8_t> tag = {uint8_t(id), uint8_t(id >> 8)};
    if (extra >= 0) tag.push_back(uint8_t(extra));
    tag.insert(tag.end(), body, body + size);
    return tag;
}

// A player and its `_global` cost a hundred inputs' time: one serves many, reset before each movie as
// when it opens the next, and is replaced every 200 inputs: under the fuzzer and the address checker
// its memory still reached the 2 GB limit within minutes at 5,000.
Player& PlayerForInput() {
    static Player* player = nullptr;
    static tvx::MovieStream* level0 = nullptr;
    static int inputs = 0;
    if (player == nullptr || ++inputs % 200 == 0) {
        delete player;
        player = new Player;
        level0 = player->rootLevel;
    }
    player->rootLevel = level0;
    player->Reset();
    return *player;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > (1 << 16)) return 0;
    const bool button2 = data[0] & 1;
    const uint8_t version = uint8_t(5 + ((data[0] >> 1) & 3));
    const size_t rest = size - 3;
    const size_t soundsSize = rest * data[1] / 255 / 2;
    const size_t colorsSize = rest * data[2] / 255 / 2;
    const size_t buttonSize = rest - soundsSize - colorsSize;
    const uint8_t* button = data + 3;
    const uint8_t* sounds = button + buttonSize;
    const uint8_t* colors = sounds + soundsSize;

    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetVersion(version).SetStageSize(kSize, kSize);
    // Characters 1 to 3 for the records to name: a square, a sprite of it and an edit text.
    ShapeDesc square;
    square.styles.fills = {FillStyleDesc::Solid({0, 0, 255, 255})};
    square.records = PolygonRecords({{0, 0}, {600, 0}, {600, 600}, {0, 600}}, 1);
    movie.AddTag(32, ShapeBody(32, 1, {0, 600, 0, 600}, square));
    MovieBuilder inner;
    AddPlace(inner, {.depth = 1, .character = 1});
    inner.ShowFrame();
    AddSprite(movie, 2, inner);
    movie.AddTag(tvx::kTagEditText, TagWriter().U16(3).Rect(RectDesc{0, 400, 0, 400}).U16(0));
    movie.AddTag(button2 ? tvx::kTagButton2 : tvx::kTagButton, Tag(9, button, buttonSize, button2 ? (data[0] >> 3) & 1 : -1),
                 true);
    movie.AddTag(tvx::kTagButtonSounds, Tag(9, sounds, soundsSize), true);
    movie.AddTag(tvx::kTagButtonColorTransform, Tag(9, colors, colorsSize), true);
    AddPlace(movie, {.depth = 1, .character = 9, .matrix = MatrixDesc::Translate(200, 200), .name = "b"});
    movie.ShowFrame();
    const std::vector<uint8_t> bytes = movie.Build();

    Player& player = PlayerForInput();
    player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player.rootLevel->Finish();
    tvx::OffscreenBuffer target(nullptr, kSize, kSize, tvx::SurfaceFormat::Argb32, nullptr, 0);
    tvx::RenderMovieFrame(&player, 0, &target, 1);
    player.RunActions(0);
    const int path[][3] = {{30, 30, 'm'}, {30, 30, 'd'}, {1, 1, 'm'}, {30, 30, 'm'}, {1, 1, 'm'}, {1, 1, 'u'},
                           {20, 20, 'm'}, {20, 20, 'd'}, {20, 20, 'u'}, {60, 60, 'm'}};
    for (const auto& step : path) {
        if (step[2] == 'm') player.OnMouseMove(step[0], step[1], false);
        if (step[2] == 'd') player.OnMouseDown(step[0], step[1]);
        if (step[2] == 'u') player.OnMouseUp(step[0], step[1]);
        tvx::RenderMovieFrame(&player, -1, &target, 1);
    }
    tvx::DisplayObject* root = player.rootLevel->owner;
    for (tvx::DisplayObject* c = root ? root->firstChild : nullptr; c; c = c->nextSibling) {
        tvx::Rect stage, local;
        c->ComputeBounds(&stage);
        c->ComputeBounds(&local, true);
    }
    // The target goes with this input; the player stays for the next.
    player.display->AttachScreenBuffer(nullptr);
    return 0;
}
