// Small hostile files, built in code: a stage of millions of pixels each way, a compressed body that
// inflates to a gigabyte of zeros, video files whose tags cannot be read. The program's tests run them;
// the fuzz targets of the movie stream and the video file keep them among their regression inputs.
#pragma once
#include <cstdint>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScreenVideoEncoder.h"
#include "ScriptWords.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "TvvWriter.h"

namespace tvx::testing {

using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;
using tvx::builder::TagWriter;

constexpr uint32_t kHalvesBackground = 0xC03020, kHalvesFill = 0x2050E0;

// A movie of the given stage (in twips) whose right half is filled on its first frames and its left half
// on the third, which stops; its first frame traces the stage size its scripts see. By default half a frame
// a second, as the window tests' movies, so that each picture stays long enough to be seen.
inline std::vector<uint8_t> HalvesMovie(int32_t widthTwips, int32_t heightTwips, size_t padding = 0, uint16_t rate88 = 0x0080) {
    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetFrameRect({0, widthTwips, 0, heightTwips}).SetFrameRate(rate88);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(kHalvesBackground >> 16, (kHalvesBackground >> 8) & 0xFF, kHalvesBackground & 0xFF));
    // Tags of no meaning to the player bring the file to the size of the files first seen.
    if (padding > 0) movie.AddTag(300, std::vector<uint8_t>(padding, 7));
    const int32_t half = widthTwips / 2;
    // A square as large as one straight edge can be, stretched over the half by its placement: no edge can
    // span millions of pixels.
    constexpr int32_t kSide = 65535;
    ShapeDesc shape;
    shape.styles.fills = {FillStyleDesc::Solid({kHalvesFill >> 16, (kHalvesFill >> 8) & 0xFF, kHalvesFill & 0xFF})};
    shape.records = PolygonRecords({{0, 0}, {kSide, 0}, {kSide, kSide}, {0, kSide}}, 1);
    movie.AddTag(32, ShapeBody(32, 1, {0, kSide, 0, kSide}, shape));
    auto stretched = [&](int32_t x) {
        MatrixDesc m;
        m.hasScale = true;
        m.scaleX = int32_t((int64_t(widthTwips - half) * 65536 + kSide / 2) / kSide);
        m.scaleY = int32_t((int64_t(heightTwips) * 65536 + kSide / 2) / kSide);
        m.tx = x;
        return m;
    };
    PlaceDesc place;
    place.depth = 1;
    place.character = 1;
    place.matrix = stretched(half);
    AddPlace(movie, place);
    ActionAssembler trace;
    EmitWords(trace, "$Stage .width 1 'trace' callf pop $Stage .height 1 'trace' callf pop");
    movie.AddTag(tvx::kTagActions, trace.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    PlaceDesc move;
    move.move = true;
    move.depth = 1;
    move.matrix = stretched(0);
    AddPlace(movie, move);
    movie.AddTag(tvx::kTagActions, ActionAssembler().Op("stop").Build());
    movie.ShowFrame();
    return movie.Build();
}

// The stage 0x3FFFFFFF twips each way (53687091 pixels), in a file of some 4.8 KB; 24 frames a second.
inline std::vector<uint8_t> HugeStageMovie() { return HalvesMovie(0x3FFFFFFF, 0x3FFFFFFF, 4600, 0x1800); }

// 4.8 KB of tags, then a gigabyte of zeros, compressed into about a megabyte.
inline std::vector<uint8_t> ZeroBombMovie() {
    return tvx::builder::ZeroPaddedCompressedMovie(HalvesMovie(320 * 20, 240 * 20, 4600), 1ull << 30);
}

// Video files whose tags cannot be read: each starts as a good file of four screen pictures, then
// its damage is written in.
enum class VideoDamage { kEveryTagSizeAll, kEveryVideoTagEmpty, kHeaderSizeAll, kFirstTagClaims5005For5 };

inline std::vector<uint8_t> DamagedVideoFile(VideoDamage damage) {
    tvx::builder::ScreenVideoEncoder encoder(1, 32, 32);
    tvx::builder::TvvWriter file(1);
    for (int f = 0; f < 4; ++f) {
        tvx::builder::ScreenPicture picture{64, 48, std::vector<uint32_t>(64 * 48, kHalvesBackground + uint32_t(f))};
        std::vector<uint8_t> payload = encoder.Encode(picture, f == 0);
        if (damage == VideoDamage::kEveryVideoTagEmpty) payload.clear();
        // Only the picture's header, its size, in the first.
        if (damage == VideoDamage::kFirstTagClaims5005For5 && f == 0) payload.resize(5);
        file.Video(uint32_t(100 * f), payload);
    }
    std::vector<uint8_t> bytes = file.Bytes();
    auto put = [&](size_t at, uint32_t value, int n) {
        for (int i = 0; i < n; ++i) bytes[at + i] = uint8_t(value >> (8 * (n - 1 - i)));
    };
    const size_t firstTag = 9 + 4;
    switch (damage) {
        case VideoDamage::kEveryTagSizeAll:
            for (size_t at = firstTag, k = 0; k < file.Tags().size(); ++k) {
                put(at + 1, 0xFFFFFF, 3);
                at += 11 + file.Tags()[k].payload.size() + 4;
            }
            break;
        case VideoDamage::kHeaderSizeAll:
            put(5, 0xFFFFFFFF, 4);
            break;
        case VideoDamage::kFirstTagClaims5005For5:
            put(firstTag + 1, 5005, 3);
            break;
        case VideoDamage::kEveryVideoTagEmpty:
            break;
    }
    return bytes;
}

}  // namespace tvx::testing
