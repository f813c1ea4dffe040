// A movie of VP6-style video for the tests that watch the player draw it (headless and in a window):
// the writer's streams, the movie that places them, and what each pixel must show.
#pragma once
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "MovieBuilder.h"
#include "ScreenVideoEncoder.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "player/TagTable.h"
#include "support/Vp6Writer.h"
#include "video/YuvConverter.h"

namespace tvx::testing::vp6movie {

// Random coded coefficients for every block (a DC and a few AC values).
inline Vp6WriterFrame RandomFrameFor(std::mt19937& rng, bool key, int rows, int cols, int density) {
    Vp6WriterFrame f;
    f.key = key;
    f.mbRows = rows;
    f.mbCols = cols;
    f.macroblocks.resize(static_cast<size_t>(rows) * cols);
    std::uniform_int_distribution<int> pick(0, 99), mag(1, 40), dc(-12, 12);
    for (auto& mb : f.macroblocks)
        for (auto& block : mb.coefficients) {
            block.fill(0);
            block[0] = static_cast<int16_t>(dc(rng));
            for (int k = 1; k < 64; ++k)
                if (pick(rng) < density * (k < 12 ? 3 : 1)) block[k] = static_cast<int16_t>(pick(rng) < 50 ? mag(rng) : -mag(rng));
        }
    return f;
}

using builder::MatrixDesc;
using builder::PlaceDesc;

constexpr int kW = 400, kH = 260;
constexpr int kVideoW = 64, kVideoH = 48, kAlphaW = 32, kAlphaH = 32;
constexpr uint16_t kStream = 5, kAlphaStream = 6, kBox = 7;
constexpr uint8_t kShowDecoded = 1 << 1;  // deblocking setting 1: the decoded picture, unfiltered
constexpr uint32_t kStageColour = 0x2878c8, kBoxColour = 0xd02010;

inline MatrixDesc At(int x, int y) { return MatrixDesc::Translate(x * 20, y * 20); }

// A quarter turn clockwise: picture (px, py) lands at (x - 1 - py, y + px).
inline MatrixDesc Turned(int x, int y) {
    MatrixDesc m = MatrixDesc::Translate(x * 20, y * 20);
    m.hasScale = true;
    m.scaleX = m.scaleY = 0;
    m.hasRotate = true;
    m.rotateSkew0 = 0x10000;
    m.rotateSkew1 = -0x10000;
    return m;
}

struct Streams {
    std::vector<std::vector<uint8_t>> frames;  // codec 4: key, inter, inter, a refused key
    std::vector<Vp6Picture> pictures;
    std::vector<uint8_t> alphaPacket;
    Vp6Picture alphaColour, alphaMask;
    Streams() {
        std::mt19937 rng(91);
        Vp6StreamWriter writer;
        for (int i = 0; i < 3; ++i) {
            Vp6WriterFrame f = RandomFrameFor(rng, i == 0, kVideoH / 16, kVideoW / 16, i == 0 ? 6 : 2);
            f.profile = 3;
            f.filterMode = 1;
            for (size_t k = 0; k < f.macroblocks.size(); ++k) {
                f.macroblocks[k].mode = static_cast<int>((k + i) % 10);
                f.macroblocks[k].delta = {5, -7};
            }
            frames.push_back(writer.WriteFrame(f));
            pictures.push_back(writer.Expected());
        }
        std::vector<uint8_t> refused = Vp6StreamWriter().WriteFrame(RandomFrameFor(rng, true, 3, 4, 4));
        refused[1] = static_cast<uint8_t>((9 << 3) | (refused[1] & 7));
        frames.push_back(refused);
        Vp6StreamWriter colour, alpha;
        std::vector<uint8_t> c = colour.WriteFrame(RandomFrameFor(rng, true, 2, 2, 6));
        // The alpha picture: large DC steps from block to block, so that it reaches fully transparent and
        // fully opaque, with levels between at the smoothed block edges.
        Vp6WriterFrame a = RandomFrameFor(rng, true, 2, 2, 0);
        const int16_t steps[5] = {-40, 80, -30, 45, -60};
        int n = 0;
        for (auto& mb : a.macroblocks)
            for (auto& block : mb.coefficients) {
                block[0] = steps[n++ % 5];
                block[1] = 6;  // a ramp inside the block
            }
        std::vector<uint8_t> m = alpha.WriteFrame(a);
        alphaPacket = {static_cast<uint8_t>(c.size() >> 16), static_cast<uint8_t>(c.size() >> 8), static_cast<uint8_t>(c.size())};
        alphaPacket.insert(alphaPacket.end(), c.begin(), c.end());
        alphaPacket.insert(alphaPacket.end(), m.begin(), m.end());
        alphaColour = colour.Expected();
        alphaMask = alpha.Expected();
    }
};

// frameByFrame: depth 1 moves to ratios 1, 2 and 3 in the movie's frames 2 to 4.
inline std::vector<uint8_t> BuildMovie(const Streams& s, bool frameByFrame = false) {
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetStageSize(kW, kH).SetFrameRate(0x0C00);
    movie.AddTag(kTagBackgroundColor, builder::TagWriter().Rgb(kStageColour >> 16, (kStageColour >> 8) & 0xff, kStageColour & 0xff));
    builder::ShapeDesc box;
    box.styles.fills = {builder::FillStyleDesc::Solid({kBoxColour >> 16, (kBoxColour >> 8) & 0xff, kBoxColour & 0xff, 255})};
    box.records = builder::PolygonRecords({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, 1);
    movie.AddTag(22, builder::ShapeBody(22, kBox, {0, 1000, 0, 1000}, box));
    builder::AddVideoStream(movie, {.id = kStream, .frames = 4, .width = kVideoW, .height = kVideoH, .flags = kShowDecoded, .codec = 4});
    for (size_t i = 0; i < s.frames.size(); ++i)
        movie.AddTag(kTagVideoFrame, builder::VideoFrameBody(kStream, uint16_t(i), s.frames[i]));
    builder::AddVideoStream(movie, {.id = kAlphaStream, .frames = 1, .width = kAlphaW, .height = kAlphaH, .flags = kShowDecoded, .codec = 5});
    movie.AddTag(kTagVideoFrame, builder::VideoFrameBody(kAlphaStream, 0, s.alphaPacket));
    builder::AddPlace(movie, PlaceDesc{.depth = 1, .character = kStream, .matrix = At(0, 0), .ratio = 0});
    builder::AddPlace(movie, PlaceDesc{.depth = 2, .character = kStream, .matrix = At(80, 0), .ratio = 1});
    builder::AddPlace(movie, PlaceDesc{.depth = 3, .character = kStream, .matrix = At(160, 0), .ratio = 2});
    builder::AddPlace(movie, PlaceDesc{.depth = 4, .character = kStream, .matrix = Turned(330, 10), .ratio = 1});
    builder::AddPlace(movie, PlaceDesc{.depth = 5, .character = kBox, .matrix = At(0, 100)});
    builder::AddPlace(movie, PlaceDesc{.depth = 6, .character = kAlphaStream, .matrix = At(10, 110), .ratio = 0});
    builder::AddPlace(movie, PlaceDesc{.depth = 7, .character = kAlphaStream, .matrix = At(100, 110), .ratio = 0});
    movie.ShowFrame();
    if (frameByFrame)
        for (uint16_t r = 1; r <= 3; ++r) {
            builder::AddPlace(movie, PlaceDesc{.move = true, .depth = 1, .ratio = r});
            movie.ShowFrame();
        }
    return movie.Build();
}

inline int ChannelDistance(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return worst;
}

struct Converter {
    YuvConverter* c = YuvConverter::Create();
    ~Converter() { YuvConverter::Destroy(c); }
    uint32_t Of(const Vp6Picture& p, int x, int y) const {
        return c->PixelFromTables(p.At(0, x, y), p.At(1, x / 2, y / 2), p.At(2, x / 2, y / 2)) & 0xffffff;
    }
};


// The composite of the codec-5 picture's pixel (x, y) over the colour below it: premultiplied, each
// channel limited to the alpha, the colour below showing through the rest.
inline uint32_t AlphaComposite(const Converter& conv, const Streams& s, int x, int y, uint32_t below) {
    uint32_t colour = conv.Of(s.alphaColour, x, y);
    uint32_t a = s.alphaMask.At(0, x, y);
    uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
        uint32_t c = std::min((colour >> shift) & 0xff, a);
        uint32_t b = (below >> shift) & 0xff;
        out |= std::min<uint32_t>(255, c + b * (255 - a) / 255) << shift;
    }
    return out;
}

// The colour under a codec-5 instance at stage (sx, sy): the box or the stage.
inline uint32_t ColourBelow(int sx, int sy) { return (sx < 50 && sy >= 100 && sy < 150) ? kBoxColour : kStageColour; }

}  // namespace tvx::testing::vp6movie
