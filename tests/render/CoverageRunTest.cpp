#include "render/CoverageRun.h"

#include <gtest/gtest.h>

#include "EdgeListBuilder.h"
#include "host/PlatformContext.h"
#include "render/ScanlineRenderer.h"

namespace tvx {
namespace {

using testing::EdgeListBuilder;
using testing::Polygon;
using testing::TestSurface;

TEST(CoverageRunTest, PoolHandsOutBlocksOfFortyAndReusesThem) {
    RunPool pool;
    CoverageRun* first = pool.Allocate();
    ASSERT_NE(first, nullptr);
    for (int i = 1; i < 40; ++i) EXPECT_EQ(pool.Allocate(), first + i);
    EXPECT_EQ(pool.BlockCount(), 1);
    CoverageRun* second = pool.Allocate();
    EXPECT_EQ(pool.BlockCount(), 2);
    EXPECT_TRUE(second < first || second >= first + 40);
    pool.Rewind();
    EXPECT_EQ(pool.Allocate(), first);  // the blocks made are used again
    EXPECT_EQ(pool.BlockCount(), 2);
    pool.Reset();
    EXPECT_EQ(pool.BlockCount(), 0);
}

// The block index has room for 1024 blocks: past that, allocation refuses instead of
// writing beyond the index.
TEST(CoverageRunTest, PoolRefusesPastItsBlockIndex) {
    RunPool pool;
    const int capacity = RunPool::kMaxBlocks * RunPool::kRunsPerBlock;
    for (int i = 0; i < capacity; ++i) ASSERT_NE(pool.Allocate(), nullptr) << i;
    EXPECT_EQ(pool.Allocate(), nullptr);
    EXPECT_EQ(pool.Allocate(), nullptr);
    EXPECT_EQ(pool.BlockCount(), RunPool::kMaxBlocks);
    pool.Rewind();
    EXPECT_NE(pool.Allocate(), nullptr);
}

struct StackedFills {
    std::vector<FillRecord> fills;
    std::vector<PixelLanes> colors;
};

// 13 translucent fills cover one area. A version-7 movie keeps 12 per sub-row: the top 11
// and, in the last slot, the deepest one; a version-8 movie keeps all of them; scale 1 keeps
// up to 255.
TEST(CoverageRunTest, FillStackHoldsTwelveOrTwentyFourByVersion) {
    const PixelLanes background = MakePixelLanes(10, 200, 30, 255);
    std::vector<PixelLanes> colors;
    for (int i = 0; i < 13; ++i) {
        // Faint layers, so that the second deepest still shows through the eleven above it.
        const uint32_t a = 16 + 4 * i;
        const uint32_t v = i == 1 ? 255 : (37 * i) % 128;
        colors.push_back(MakePixelLanes(v * (a + 1) >> 8, v * (a + 1) >> 8, (13 * i + 100) % 256 * (a + 1) >> 8, a));
    }
    // colors[12] is the topmost (drawn last).
    auto composite = [&](const std::vector<int>& bottomToTop) {
        PixelLanes c = background;
        for (int i : bottomToTop) c = LanesOver(colors[i], c);
        return c;
    };
    std::vector<int> all, old;
    for (int i = 0; i < 13; ++i) all.push_back(i);
    old.push_back(0);  // the deepest keeps the last slot
    for (int i = 2; i < 13; ++i) old.push_back(i);

    struct Case {
        int scale;
        int version;
        const std::vector<int>* expected;
    } cases[] = {{2, 7, &old}, {2, 8, &all}, {4, 7, &old}, {4, 8, &all}, {1, 7, &all}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " version " << c.version);
        ScanlineRenderer renderer(&GetPlatformContext());
        renderer.movieVersion = c.version;
        renderer.drawn = true;
        TestSurface surface(8, 8, 8);
        surface.Fill32(PackLanesToPixel(background));
        renderer.SetTarget(&surface.buffer, nullptr, c.scale);
        renderer.ResetEdgeTable();
        std::vector<FillRecord> fills(13);
        std::vector<EdgeListBuilder> edges(13);
        const double s = c.scale;
        for (int i = 0; i < 13; ++i) {
            fills[i].Init(&renderer);
            fills[i].SetKind(kFillSolid);
            fills[i].color = colors[i];
            fills[i].transparent = 1;
            edges[i].AddContour(Polygon({{1 * s, 1 * s}, {7 * s, 1 * s}, {7 * s, 7 * s}, {1 * s, 7 * s}}), &fills[i],
                                nullptr, kEdgeRuleOneFill);
            renderer.AddShape(edges[i].head, &fills[i], nullptr, nullptr);
        }
        renderer.Flush();
        EXPECT_EQ(surface.Pixel32(3, 3), PackLanesToPixel(composite(*c.expected)));
        EXPECT_EQ(surface.Pixel32(0, 0), PackLanesToPixel(background));
        for (FillRecord& f : fills) f.Release();
    }
    // The two expectations really differ.
    EXPECT_NE(composite(old), composite(all));
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// A row that needs more runs than the pool can give is drawn with the runs it has; the rows
// after it come out exactly as with a full pool, and nothing is written out of bounds.
TEST(CoverageRunTest, RowsThatRunOutOfRunsDrawWhatTheyHave) {
    const int w = 200, h = 6, scale = 4;
    auto render = [&](int blocks) {
        ScanlineRenderer renderer(&GetPlatformContext());
        renderer.runPool.LimitBlocks(blocks);
        TestSurface surface(w, h, 8);
        renderer.SetTarget(&surface.buffer, nullptr, scale);
        renderer.ResetEdgeTable();
        FillRecord fill;
        fill.Init(&renderer);
        fill.SetKind(kFillSolid);
        fill.color = MakePixelLanes(255, 255, 255, 255);
        EdgeListBuilder edges;
        // Rows 0 and 1: a comb of 1-sub-pixel teeth (hundreds of runs); rows 3 to 5: one bar.
        for (int x = 0; x < w * scale; x += 2)
            edges.AddContour(Polygon({{double(x), 0}, {x + 1.0, 0}, {x + 1.0, 8}, {double(x), 8}}), &fill, nullptr,
                             kEdgeRuleOneFill);
        edges.AddContour(Polygon({{10, 13}, {700, 13}, {700, 24}, {10, 24}}), &fill, nullptr, kEdgeRuleOneFill);
        renderer.AddShape(edges.head, &fill, nullptr, nullptr);
        renderer.Flush();
        fill.Release();
        std::vector<uint32_t> pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels.push_back(surface.Pixel32(x, y));
        return pixels;
    };
    const auto full = render(RunPool::kMaxBlocks);
    const auto limited = render(2);  // 80 runs per row
    // The comb rows: the full pool gives every pixel half coverage; the limited one only the
    // left part, and nothing at all beyond it.
    EXPECT_EQ(full[0] >> 24, 127u);
    EXPECT_EQ(full[w - 1] >> 24, 127u);
    EXPECT_EQ(limited[0] >> 24, 127u);
    EXPECT_EQ(limited[w - 1], 0u);
    // The bar rows are the same.
    for (int i = 3 * w; i < h * w; ++i) ASSERT_EQ(limited[i], full[i]) << i;
    // Without any run nothing is drawn, safely.
    const auto none = render(0);
    for (uint32_t p : none) ASSERT_EQ(p, 0u);
}

// The winding count is not held in a byte: 300 windings in one direction stay inside.
TEST(CoverageRunTest, DeepWindingCountsStayInside) {
    ScanlineRenderer renderer(&GetPlatformContext());
    TestSurface surface(8, 2, 8);
    renderer.SetTarget(&surface.buffer, nullptr, 1);
    renderer.ResetEdgeTable();
    FillRecord fill;
    fill.Init(&renderer);
    fill.SetKind(kFillSolid);
    fill.color = MakePixelLanes(0, 0, 255, 255);
    EdgeListBuilder edges;
    for (int i = 0; i < 300; ++i)
        edges.AddContour(Polygon({{1, 0}, {7, 0}, {7, 2}, {1, 2}}), &fill, nullptr, kEdgeRuleWinding);
    renderer.AddShape(edges.head, &fill, nullptr, nullptr);
    renderer.Flush();
    for (int x = 0; x < 8; ++x) EXPECT_EQ(surface.Pixel32(x, 1), x >= 1 && x < 7 ? 0xffff0000u : 0u) << x;
    fill.Release();
}

}  // namespace
}  // namespace tvx
