#include "render/CoverageRun.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "EdgeListBuilder.h"
#include "host/PlatformContext.h"
#include "render/ScanlineRenderer.h"

namespace tvx {
namespace {

using testing::EdgeListBuilder;
using testing::Polygon;
using testing::TestSurface;

// Stacks are stored end to end in blocks; a rewind hands the same blocks out again.
TEST(CoverageRunTest, PoolStoresStacksInBlocksAndReusesThem) {
    RunPool pool;
    SpanStack* first = pool.StackSpace();
    ASSERT_NE(first, nullptr);
    first->count = 1;
    pool.StoreStack(first);
    SpanStack* second = pool.StackSpace();
    EXPECT_EQ(reinterpret_cast<uint8_t*>(second), reinterpret_cast<uint8_t*>(first) + SpanStack::StoredSize(1));
    second->count = kRunStackDepth;
    pool.StoreStack(second);
    // Deep stacks until a second block is needed.
    while (pool.BlockCount() < 2) {
        SpanStack* s = pool.StackSpace();
        ASSERT_NE(s, nullptr);
        s->count = kRunStackDepth;
        pool.StoreStack(s);
    }
    EXPECT_TRUE(pool.RewindStacks());
    EXPECT_EQ(pool.StackSpace(), first);  // the blocks made are used again
    EXPECT_EQ(pool.BlockCount(), 2);
    pool.Reset();
    EXPECT_EQ(pool.BlockCount(), 0);
}

// The block index is bounded: past it (or past a lowered limit) the pool refuses instead of
// writing beyond the index, and says so at the next rewind.
TEST(CoverageRunTest, PoolRefusesPastItsBlockIndex) {
    for (int32_t limit : {3, int32_t(RunPool::kMaxBlocks)}) {
        RunPool pool;
        pool.LimitBlocks(limit);
        int stored = 0;
        while (SpanStack* s = pool.StackSpace()) {
            s->count = kRunStackDepth;
            pool.StoreStack(s);
            ++stored;
        }
        EXPECT_EQ(pool.BlockCount(), limit);
        EXPECT_GE(stored, limit * (RunPool::kBlockBytes / int(sizeof(SpanStack))));
        EXPECT_EQ(pool.StackSpace(), nullptr);
        EXPECT_FALSE(pool.Intact());
        EXPECT_FALSE(pool.RewindStacks());
        EXPECT_NE(pool.StackSpace(), nullptr);
        EXPECT_TRUE(pool.Intact());
    }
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

// A row that needs more stacks than the pool can give is drawn with what it recorded; the
// rows after it come out exactly as with a full pool, and nothing is written out of bounds.
TEST(CoverageRunTest, RowsThatRunOutOfStacksDrawWhatTheyHave) {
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
        // Rows 0 and 1: a comb of 1-sub-pixel teeth (hundreds of spans), whose tops are
        // staggered so that no sub-row repeats the one above; rows 3 to 5: one bar.
        for (int x = 0; x < w * scale; x += 2) {
            const double top = (x / 2) % 4;
            edges.AddContour(Polygon({{double(x), top}, {x + 1.0, top}, {x + 1.0, 8}, {double(x), 8}}), &fill, nullptr,
                             kEdgeRuleOneFill);
        }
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
    const auto limited = render(1);  // room for the teeth of little more than one sub-row
    // The comb rows: the full pool covers every pixel; the limited one some of it at the
    // left, never more than the full pool, and less somewhere.
    EXPECT_EQ(full[0] >> 24, 111u);  // teeth of 4 and 3 sub-rows: 7 of 16 samples
    EXPECT_EQ(full[w + w - 1] >> 24, 127u);
    EXPECT_GT(limited[0] >> 24, 0u);
    bool less = false;
    for (int i = 0; i < 2 * w; ++i) {
        ASSERT_LE(limited[i] >> 24, full[i] >> 24) << i;
        less = less || (limited[i] >> 24) < (full[i] >> 24);
    }
    EXPECT_TRUE(less);
    // The bar rows are the same.
    for (int i = 3 * w; i < h * w; ++i) ASSERT_EQ(limited[i], full[i]) << i;
    // Without any block nothing is drawn, safely.
    const auto none = render(0);
    for (uint32_t p : none) ASSERT_EQ(p, 0u);
}

// Stacks shared by the sets of fills they were collected from draw exactly what stacks collected
// at every span draw, over two frames with the same fills: 300 translucent shapes (more fills than
// the set has bits) stacked past the 24 a stack holds, a shape whose two fills have the same order
// (their places in the list depend on which edge came first), and fills seen through a mask.
TEST(CoverageRunTest, SharedStacksDrawWhatCollectedStacksDraw) {
    const int w = 96, h = 48, scale = 4;
    auto render = [&](bool share) {
        ScanlineRenderer renderer(&GetPlatformContext());
        renderer.shareStacks = share;
        TestSurface surface(w, h, 8);
        renderer.SetTarget(&surface.buffer, nullptr, scale);
        std::mt19937 rng(17);
        // The random shapes keep to the right of x = 140, the two-fill shape to its left.
        std::uniform_real_distribution<double> ux(200, w * scale + 8), uy(-8, h * scale + 8), size(12, 60);
        std::uniform_int_distribution<int> channel(0, 255), alpha(20, 120);
        std::deque<FillRecord> fills(303);
        std::deque<EdgeListBuilder> edges(302);
        auto solid = [&](FillRecord& f, uint8_t kind) {
            f.Init(&renderer);
            f.SetKind(kind);
            const uint32_t a = uint32_t(alpha(rng));
            f.color = MakePixelLanes(uint32_t(channel(rng)) * a >> 8, uint32_t(channel(rng)) * a >> 8,
                                     uint32_t(channel(rng)) * a >> 8, a);
            f.transparent = 1;
        };
        for (int i = 0; i < 300; ++i) {
            solid(fills[i], kFillSolid);
            const double x = ux(rng), y = uy(rng), rx = size(rng), ry = size(rng);
            edges[i].AddContour(Polygon({{x, y - ry}, {x + rx, y}, {x, y + ry}, {x - rx, y}}), &fills[i], nullptr,
                                kEdgeRuleOneFill);
        }
        // Two fills of one shape, both of order 0, whose left sides cross: above the crossing one is
        // entered first, below it the other, so the same two fills lie in either order.
        solid(fills[300], kFillSolid);
        solid(fills[301], kFillSolid);
        fills[300].color = MakePixelLanes(0, 0, 200, 200);
        fills[301].color = MakePixelLanes(0, 200, 0, 200);
        fills[300].next = &fills[301];
        edges[300].AddContour(Polygon({{20, 20}, {130, 20}, {130, 180}, {120, 180}}), &fills[300], nullptr,
                              kEdgeRuleOneFill);
        edges[300].AddContour(Polygon({{120, 20}, {130, 20}, {130, 180}, {20, 180}}), &fills[301], nullptr,
                              kEdgeRuleOneFill);
        // A mask band, and translucent content seen through it.
        solid(fills[302], kFillMask);
        edges[301].AddContour(Polygon({{0, 60}, {double(w * scale), 70}, {double(w * scale), 110}, {0, 100}}), &fills[302],
                              nullptr, kEdgeRuleOneFill);
        FillRecord content;
        solid(content, kFillSolid);
        EdgeListBuilder contentEdges;
        contentEdges.AddContour(Polygon({{10, 10}, {250, 30}, {120, 190}}), &content, nullptr, kEdgeRuleOneFill);
        std::vector<uint32_t> pixels;
        // The first frame has fewer fills than the set has bits, the second more.
        for (int frame = 0; frame < 2; ++frame) {
            renderer.ResetEdgeTable();
            for (int i = 0; i < 100; ++i) renderer.AddShape(edges[i].head, &fills[i], nullptr, nullptr);
            renderer.AddShape(edges[301].head, &fills[302], FillRecord::ClipChainEnd(), nullptr);
            renderer.AddShape(contentEdges.head, &content, &fills[302], nullptr);
            renderer.AddShape(edges[300].head, &fills[300], nullptr, nullptr);
            for (int i = 100; i < (frame ? 300 : 200); ++i) renderer.AddShape(edges[i].head, &fills[i], nullptr, nullptr);
            renderer.Flush();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) pixels.push_back(surface.Pixel32(x, y));
        }
        fills[300].next = nullptr;
        for (FillRecord& f : fills) f.Release();
        content.Release();
        return pixels;
    };
    const std::vector<uint32_t> shared = render(true), collected = render(false);
    ASSERT_EQ(shared.size(), collected.size());
    int painted = 0;
    for (size_t i = 0; i < shared.size(); ++i) {
        ASSERT_EQ(shared[i], collected[i]) << "frame " << i / (w * h) << " pixel " << i % (w * h);
        painted += shared[i] != 0;
    }
    EXPECT_GT(painted, int(shared.size()) * 2 / 3);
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
