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
