// The scene of the embedded-video tests: desktop-like pictures of a 100 x 70 stream (64 x 64 blocks, so
// the right column is 36 pixels wide and the top band 6 rows high) and a movie that places instances of
// it at ratios 0, 1 and 2, scaled 2x, and turned and masked; or the same pictures as lossless bitmaps.
#pragma once
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <random>
#include <vector>

#include "ActionAssembler.h"
#include "BitmapTags.h"
#include "MovieBuilder.h"
#include "ScreenVideoEncoder.h"
#include "ScriptWords.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "player/TagTable.h"

namespace tvx::videoscene {

using builder::MatrixDesc;
using builder::PlaceDesc;
using builder::ScreenPicture;

constexpr int kW = 480, kH = 320;
constexpr int kVideoW = 100, kVideoH = 70;
constexpr uint16_t kStream = 5, kStream2 = 6, kMaskShape = 7;

// Desktop-like pictures: a background, a window with a title bar, text-like speckles; each frame moves
// something so that some blocks change and others stay.
inline std::vector<ScreenPicture> Pictures() {
    std::vector<ScreenPicture> out;
    std::mt19937 rng(17);
    ScreenPicture p{kVideoW, kVideoH, std::vector<uint32_t>(kVideoW * kVideoH, 0x3a6ea5)};
    for (int frame = 0; frame < 5; ++frame) {
        const int x0 = 5 + frame * 4, y0 = 8 + frame;
        for (int y = y0; y < y0 + 30; ++y)
            for (int x = x0; x < x0 + 50; ++x) p.pixels[y * kVideoW + x] = y < y0 + 6 ? 0x000080 : 0xd4d0c8;
        for (int n = 0; n < 40; ++n) p.pixels[(y0 + 8 + rng() % 20) * kVideoW + x0 + 2 + rng() % 45] = rng() & 0xffffff;
        // The right column of blocks (x >= 64) changes only in frames 0 and 3.
        if (frame == 3) for (int y = 0; y < kVideoH; ++y) p.pixels[y * kVideoW + 80] = 0xff00ff;
        out.push_back(p);
    }
    return out;
}

inline MatrixDesc At(int x, int y, int scale = 1) {
    MatrixDesc m = MatrixDesc::Translate(x * 20, y * 20);
    if (scale != 1) {
        m.hasScale = true;
        m.scaleX = m.scaleY = scale << 16;
    }
    return m;
}

// A quarter turn clockwise on the screen: picture (px, py) lands at (x - py, y + px).
inline MatrixDesc Turned(int x, int y) {
    MatrixDesc m = MatrixDesc::Translate(x * 20, y * 20);
    m.hasScale = true;
    m.scaleX = m.scaleY = 0;
    m.hasRotate = true;
    m.rotateSkew0 = 0x10000;
    m.rotateSkew1 = -0x10000;
    return m;
}

// The instances: ratio 0, 1 and 2 side by side, an embedded second-version stream, ratio 0 scaled 2x,
// and ratio 1 turned and masked by a rectangle. As bitmaps, each is a rectangle with a bitmap fill of the
// picture its ratio selects (ids 20 + frame).
inline void AddWords(builder::MovieBuilder& movie, const char* words) {
    builder::ActionAssembler a;
    builder::EmitWords(a, words);
    movie.AddTag(kTagActions, a.Build());
}

struct Layout {
    bool asBitmaps = false;
    bool smoothing = false;
    uint16_t advance = 0;
    bool clearAtEnd = false;
    std::vector<uint8_t> Build(const std::vector<ScreenPicture>& pictures) const {
        builder::MovieBuilder movie;
        movie.SetVersion(8).SetStageSize(kW, kH).SetFrameRate(0x0C00);
        movie.AddTag(kTagBackgroundColor, builder::TagWriter().Rgb(255, 255, 255));
        builder::ShapeDesc mask;
        mask.styles.fills = {builder::FillStyleDesc::Solid({0, 0, 0, 255})};
        mask.records = builder::PolygonRecords({{5000, 2000}, {7000, 2000}, {7000, 4000}, {5000, 4000}}, 1);
        movie.AddTag(22, builder::ShapeBody(22, kMaskShape, {5000, 7000, 2000, 4000}, mask));
        auto character = [&](int ratio) -> uint16_t { return asBitmaps ? uint16_t(30 + ratio) : kStream; };
        if (asBitmaps) {
            for (int i = 0; i < int(pictures.size()); ++i) {
                builder::LosslessBitmap bmp{.id = uint16_t(20 + i), .format = 5, .width = kVideoW, .height = kVideoH};
                for (uint32_t px : pictures[i].pixels) bmp.pixels.push_back(0xff000000u | px);
                movie.AddTag(bmp.TagCode(), bmp.Body());
                builder::ShapeDesc s;
                s.styles.fills = {builder::FillStyleDesc::Bitmap(smoothing ? 0x41 : 0x43, uint16_t(20 + i),
                                                                 At(0, 0, 20))};
                s.records = builder::PolygonRecords({{0, 0}, {kVideoW * 20, 0}, {kVideoW * 20, kVideoH * 20}, {0, kVideoH * 20}}, 1);
                movie.AddTag(22, builder::ShapeBody(22, uint16_t(30 + i), {0, kVideoW * 20, 0, kVideoH * 20}, s));
            }
        } else {
            builder::ScreenVideoEncoder enc(1, 64, 64);
            builder::AddVideoStream(movie, {.id = kStream, .frames = 6, .width = kVideoW, .height = kVideoH,
                                            .flags = uint8_t(smoothing ? 1 : 0), .codec = 3});
            for (int i = 0; i < int(pictures.size()); ++i)
                movie.AddTag(kTagVideoFrame, builder::VideoFrameBody(kStream, uint16_t(i), enc.Encode(pictures[i], i == 0 || i == 3)));
            builder::ScreenVideoEncoder enc2(2, 64, 64);
            builder::AddVideoStream(movie, {.id = kStream2, .frames = 1, .width = kVideoW, .height = kVideoH, .codec = 6});
            movie.AddTag(kTagVideoFrame, builder::VideoFrameBody(kStream2, 0, enc2.Encode(pictures[0], true)));
            builder::AddPlace(movie, PlaceDesc{.depth = 4, .character = kStream2, .matrix = At(330, 0), .ratio = 0});
        }
        builder::AddPlace(movie, PlaceDesc{.depth = 1, .character = character(0), .matrix = At(0, 0), .ratio = 0, .name = "v"});
        builder::AddPlace(movie, PlaceDesc{.depth = 2, .character = character(1), .matrix = At(110, 0), .ratio = 1});
        builder::AddPlace(movie, PlaceDesc{.depth = 3, .character = character(2), .matrix = At(220, 0), .ratio = 2});
        builder::AddPlace(movie, PlaceDesc{.depth = 5, .character = character(0), .matrix = At(0, 80, 2), .ratio = 0});
        builder::AddPlace(movie, PlaceDesc{.depth = 6, .character = kMaskShape, .matrix = At(0, 0), .clipDepth = 8});
        builder::AddPlace(movie, PlaceDesc{.depth = 8, .character = character(1), .matrix = Turned(360, 90), .ratio = 1});
        movie.ShowFrame();
        // Later frames move the first instance on by one frame each, then stop; with clearAtEnd one more
        // frame clears it (the frame it shows was decoded already, so nothing new comes).
        for (uint16_t r = 1; r <= advance; ++r) {
            builder::AddPlace(movie, PlaceDesc{.move = true, .depth = 1, .ratio = r});
            if (r == advance && !clearAtEnd) AddWords(movie, "stop");
            movie.ShowFrame();
        }
        if (clearAtEnd) {
            AddWords(movie, "stop 0 $v 'clear' call pop");
            movie.ShowFrame();
        }
        return movie.Build();
    }
};

// The stage pixel (0xRRGGBB) the video layout shows when the instance at depth d shows frame ratios[d]
// (frames past the last picture show the last one): the unturned instances, the turned one inside its
// mask, white elsewhere (the second-version stream shows nothing).
inline uint32_t ExpectedStagePixel(const std::vector<ScreenPicture>& pictures, const int (&ratios)[9], int x, int y) {
    struct Placement {
        int depth, left, top, scale;
    };
    static const Placement placements[] = {{1, 0, 0, 1}, {2, 110, 0, 1}, {3, 220, 0, 1}, {5, 0, 80, 2}};
    auto picture = [&](int depth) -> const ScreenPicture& {
        return pictures[std::min<size_t>(size_t(ratios[depth]), pictures.size() - 1)];
    };
    for (const Placement& p : placements) {
        const int px = (x - p.left) / p.scale, py = (y - p.top) / p.scale;
        if (x >= p.left && y >= p.top && px < kVideoW && py < kVideoH) return picture(p.depth).At(px, py);
    }
    // Turned a quarter and masked to (250..350, 100..200): picture (px, py) at (360 - 1 - py, 90 + px).
    if (x >= 290 && x < 350 && y >= 100 && y < 190) return picture(8).At(y - 90, 359 - x);
    return 0xffffff;
}

}  // namespace tvx::videoscene
