// Invalid rectangles of a render view: the cheapest-pair merge, the overlap split, growth and clipping to
// the extent, and the states in which nothing is recorded.
#include <gtest/gtest.h>

#include <vector>

#include "bitmap/BitmapCacheView.h"
#include "host/PlatformContext.h"
#include "render/RenderView.h"

namespace tvx {
namespace {


void ExpectRects(const InvalidRectList& list, const std::vector<Rect>& expected) {
    ASSERT_EQ(list.count, int32_t(expected.size()));
    for (int32_t i = 0; i < list.count; ++i) {
        const Rect& r = list.rects[i];
        const Rect& e = expected[size_t(i)];
        EXPECT_TRUE(r.xmin == e.xmin && r.xmax == e.xmax && r.ymin == e.ymin && r.ymax == e.ymax)
            << "rect " << i << ": " << r.xmin << "," << r.xmax << "," << r.ymin << "," << r.ymax;
        EXPECT_EQ(list.areas[i], (r.xmax - r.xmin) * (r.ymax - r.ymin)) << "area " << i;
    }
}

// A view without a surface: a 2000 x 2000 pixel extent.
struct View {
    RenderView view{&GetPlatformContext(), nullptr, nullptr};
    void Add(std::initializer_list<Rect> rects) {
        for (const Rect& r : rects) view.AddInvalidRect(r, false);
    }
};

TEST(InvalidRects, AddsMergeOnlyWhenCheaperOrWhenAFourthArrives) {
    struct Case {
        const char* what;
        std::vector<Rect> added;
        std::vector<Rect> expected;
    };
    const Case cases[] = {
        {"disjoint rectangles stay apart", {{0, 10, 0, 10}, {100, 110, 0, 10}}, {{0, 10, 0, 10}, {100, 110, 0, 10}}},
        {"a contained one merges without force", {{0, 100, 0, 100}, {10, 20, 10, 20}}, {{0, 100, 0, 100}}},
        // The fourth forces the pair that wastes least: the first and the fourth, 100 against 900 and more.
        {"a fourth forces the cheapest pair",
         {{0, 10, 0, 10}, {100, 110, 0, 10}, {500, 510, 500, 510}, {20, 30, 0, 10}},
         {{0, 30, 0, 10}, {100, 110, 0, 10}, {500, 510, 500, 510}}},
        // (0,1) and (1,2) both waste 100: the lower first index wins.
        {"a forced tie takes the first pair",
         {{0, 10, 0, 10}, {20, 30, 0, 10}, {40, 50, 0, 10}, {1000, 1010, 1000, 1010}},
         {{0, 30, 0, 10}, {40, 50, 0, 10}, {1000, 1010, 1000, 1010}}},
        {"touching the extent keeps a zero-width rectangle", {{2000, 2010, 5, 10}}, {{2000, 2000, 5, 10}}},
        {"outside the extent is dropped", {{2001, 2010, 5, 10}, Rect{}}, {}},
        {"clipped to the extent", {{-50, 20, 1990, 2500}}, {{0, 20, 1990, 2000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        View v;
        for (const Rect& r : c.added) v.view.AddInvalidRect(r, false);
        ExpectRects(v.view.invalid, c.expected);
        Rect all;
        for (const Rect& r : c.expected) Rect::Union(all, r, &all);
        EXPECT_TRUE(Rect::NearlyEquals(v.view.invalidUnion, all, 0));
    }
}

TEST(InvalidRects, OneAddMergesAtMostOnce) {
    View v;
    RenderView& view = v.view;
    v.Add({{0, 100, 0, 100}, {200, 300, 0, 100}});
    // Contains both: one merge with the first, the second stays as its own entry.
    view.AddInvalidRect(Rect{0, 300, 0, 100}, false);
    ExpectRects(view.invalid, {{0, 300, 0, 100}, {200, 300, 0, 100}});
    EXPECT_TRUE(view.invalid.MergeCheapestPair(false));
    ExpectRects(view.invalid, {{0, 300, 0, 100}});
}

TEST(InvalidRects, GrowWidensByTwoDevicePixels) {
    View v;
    RenderView& view = v.view;
    view.renderer.scale = 4;
    view.UpdateExtent();
    EXPECT_TRUE(Rect::NearlyEquals(view.extent, Rect{0, 8000, 0, 8000}, 0));
    view.AddInvalidRect(Rect{100, 101, 200, 201}, true);
    ExpectRects(view.invalid, {{92, 109, 192, 209}});
    view.ClearInvalidRects();
    view.AddInvalidRect(Rect{}, true);
    EXPECT_EQ(view.invalid.count, 0) << "an empty rectangle stays empty";
}

TEST(InvalidRects, NothingIsRecordedWhileCapturingInactiveOrWithoutACacheSurface) {
    View capturing;
    capturing.view.capturing = 1;
    capturing.Add({{0, 10, 0, 10}});
    EXPECT_EQ(capturing.view.invalid.count, 0);
    EXPECT_TRUE(capturing.view.invalidUnion.IsEmpty());
    View inactive;
    inactive.view.active = 0;
    inactive.Add({{0, 10, 0, 10}});
    EXPECT_EQ(inactive.view.invalid.count, 0);
    BitmapCacheView cache(&GetPlatformContext(), nullptr, nullptr);
    cache.AddInvalidRect(Rect{0, 10, 0, 10}, true);
    EXPECT_EQ(cache.invalid.count, 0);
}

TEST(InvalidRects, OptimizeSplitsOverlapsIntoTheCheaperArrangement) {
    struct Case {
        const char* what;
        Rect a, b;
        Rect expectedA, expectedB;
    };
    const Case cases[] = {
        // Their union wastes far more than their overlap: 2800 against 10000 for the other cut.
        {"a wide band over a tall one", {0, 100, 0, 10}, {40, 60, 5, 100}, {0, 100, 0, 10}, {40, 60, 10, 100}},
        // Both arrangements cost 350: the tie keeps the top strip apart.
        {"equal arrangements", {0, 10, 0, 10}, {5, 20, 5, 20}, {0, 10, 0, 5}, {0, 20, 5, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InvalidRectList list;
        list.Append(c.a);
        list.Append(c.b);
        list.Optimize();
        ExpectRects(list, {c.expectedA, c.expectedB});
    }
    // Touching without overlap is left alone.
    InvalidRectList touching;
    touching.Append(Rect{0, 10, 0, 10});
    touching.Append(Rect{10, 20, 0, 10});
    touching.Optimize();
    ExpectRects(touching, {{0, 10, 0, 10}, {10, 20, 0, 10}});
}

TEST(InvalidRects, AFifthScreenRectangleMergesTheCheapestPairFirst) {
    InvalidRectList screen;
    for (const Rect& r : {Rect{0, 10, 0, 10}, Rect{100, 110, 0, 10}, Rect{12, 20, 0, 10}, Rect{500, 510, 0, 10}})
        screen.Append(r);
    EXPECT_EQ(screen.count, 4) << "the screen list rests at four";
    screen.Append(Rect{900, 910, 0, 10});
    ExpectRects(screen, {{0, 20, 0, 10}, {100, 110, 0, 10}, {500, 510, 0, 10}, {900, 910, 0, 10}});
}

}  // namespace
}  // namespace tvx
