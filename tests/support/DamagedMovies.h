// Movies whose file header and top-level tags pass every check before playing, and whose second frame is
// damaged: what a person meets in a movie cut or garbled inside. The first frame traces "bad".
#pragma once
#include <cstdint>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "TimelineTags.h"

namespace tvx::testing {

enum class Damage {
    kCutSprite,      // a sprite placed in frame 2 whose own first tag claims a negative long length
    kBadClipEvents,  // a sprite placed in frame 2 with clip events starting with a tag header they cannot hold
};

inline std::vector<uint8_t> DamagedMovie(Damage damage, uint32_t background, int width, int height) {
    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(width, height);
    movie.AddTag(9, TagWriter().Rgb(background >> 16, (background >> 8) & 0xFF, background & 0xFF));
    ActionAssembler trace;
    EmitWords(trace, "'bad' 1 'trace' callf pop");
    movie.AddTag(12, trace.Build());
    movie.ShowFrame();
    MovieBuilder sprite;
    PlaceDesc place;
    place.depth = 1;
    place.character = 99;
    if (damage == Damage::kCutSprite) {
        sprite.SetEndTag(false);
        sprite.AddRaw({0x3F, 0x03, 0xF0, 0xFF, 0xFF, 0xFF});  // show frame, 0xFFFFFFF0 bytes long
    } else {
        sprite.ShowFrame();
        place.clipActions = std::vector<uint8_t>{0x45, 0x00, 0, 0};  // code 1, 5 bytes long, in 4
    }
    AddSprite(movie, 99, sprite);
    AddPlace(movie, place);
    movie.ShowFrame();
    ActionAssembler stop;
    EmitWords(stop, "stop");
    movie.AddTag(12, stop.Build());
    movie.ShowFrame();
    return movie.Build();
}

}  // namespace tvx::testing
