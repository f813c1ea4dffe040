// The drop-shadow movie of the drawing and window tests: a red square placed with a drop shadow in its
// place-object filter list (distance 4, angle 45 degrees, blur 4, quality 1, black) on a white stage, and
// the stage it must show: the reference shadow of the square, composited over the background with the
// square on top.
#pragma once
#include <cmath>
#include <vector>

#include "MovieBuilder.h"
#include "ShadowReference.h"
#include "ShapeTags.h"
#include "TagWriter.h"
#include "TimelineTags.h"
#include "bitmap/FilterList.h"
#include "player/TagReader.h"
#include "player/TagTable.h"

namespace tvx::filtertest {

constexpr int kShadowStageWidth = 200, kShadowStageHeight = 150;
constexpr uint32_t kShadowBackground = 0xFFFFFF;
// The square, in pixels: 40..100 across, 30..90 down.
constexpr int kSquareLeft = 40, kSquareTop = 30, kSquareSide = 60;

inline std::vector<uint8_t> ShadowFilterListBytes() {
    const uint8_t black[4] = {0, 0, 0, 255};
    const int32_t angle = int32_t(std::lround(0.785398163 * 65536));
    return builder::FilterListBytes(
        {builder::DropShadowFilterBytes(black, 4 << 16, 4 << 16, angle, 4 << 16, 0x100, 0x20 | 1)});
}

inline std::vector<uint8_t> ShadowMovie() {
    using namespace builder;
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kShadowStageWidth, kShadowStageHeight).SetFrameRate(0x0C00);
    movie.AddTag(kTagBackgroundColor, TagWriter().Rgb(255, 255, 255));
    ShapeDesc shape;
    shape.styles.fills = {FillStyleDesc::Solid({255, 0, 0})};
    const int32_t l = kSquareLeft * 20, t = kSquareTop * 20, r = (kSquareLeft + kSquareSide) * 20,
                  b = (kSquareTop + kSquareSide) * 20;
    shape.records = PolygonRecords({{l, t}, {r, t}, {r, b}, {l, b}}, 1);
    movie.AddTag(32, ShapeBody(32, 1, {l, r, t, b}, shape));
    PlaceDesc place;
    place.depth = 1;
    place.character = 1;
    place.matrix = MatrixDesc();
    place.filters = ShadowFilterListBytes();
    AddPlace(movie, place, true);
    movie.ShowFrame();
    return movie.Build();
}

// The stage as 0xRRGGBB, row by row.
inline std::vector<uint32_t> ExpectedShadowStage() {
    std::vector<uint8_t> bytes = ShadowFilterListBytes();
    TagReader reader;
    reader.Init(bytes.data(), 0, 8, TagReader::kNoLimit, int32_t(bytes.size()));
    reader.tagEnd = int32_t(bytes.size());
    FilterList list;
    list.Read(&reader);
    std::vector<uint32_t> stage(size_t(kShadowStageWidth) * kShadowStageHeight, kShadowBackground);
    if (list.count != 1) return stage;
    const auto& shadow = static_cast<const DropShadowFilter&>(*list.head);
    // The square with a transparent margin, at a known place of the stage.
    const int margin = 8, originX = kSquareLeft - margin, originY = kSquareTop - margin;
    auto source = MakeSurface(kSquareSide + 2 * margin, kSquareSide + 2 * margin);
    for (int y = 0; y < kSquareSide; ++y)
        for (int x = 0; x < kSquareSide; ++x) Px(source.get(), x + margin, y + margin) = 0xFFFF0000u;
    const Rect whole{0, source->width, 0, source->height};
    Rect grown;
    list.head->GrowBounds(whole, whole, &grown, 1, FilterScale());
    const auto filtered = ExpectedShadow(shadow, *source, 1.0);
    for (size_t gy = 0; gy < filtered.size(); ++gy) {
        for (size_t gx = 0; gx < filtered[gy].size(); ++gx) {
            const int x = originX + grown.xmin + int(gx), y = originY + grown.ymin + int(gy);
            if (x < 0 || y < 0 || x >= kShadowStageWidth || y >= kShadowStageHeight) continue;
            const uint32_t s = filtered[gy][gx], a = s >> 24;
            if (a == 0) continue;
            uint32_t& d = stage[size_t(y) * kShadowStageWidth + size_t(x)];
            uint32_t out = 0;
            for (int k = 0; k < 24; k += 8)
                out |= std::min(255u, ((s >> k) & 255) + ((((d >> k) & 255) * (256 - a)) >> 8)) << k;
            d = out;
        }
    }
    return stage;
}

}  // namespace tvx::filtertest
