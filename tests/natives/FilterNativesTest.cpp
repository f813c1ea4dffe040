// The filter classes as scripts see them: constructor defaults, the conversions and clamps of the
// accessors, kinds, clones, the filters property of clips and blend-mode names.
#include <cmath>
#include <string>
#include <vector>

#include "NativesFixture.h"
#include "bitmap/BitmapCacheView.h"
#include "bitmap/FilterList.h"
#include "player/DisplayObject.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

// Drives the native filter classes through their dispatchers, as a script call would, and compares
// the results as described text or through the C++ filter behind the script object. New builds a
// filter, Write and Read go through its accessors, and FilterOfValue reaches the fields that no
// accessor shows exactly. The later tests hand such filters to a clip and read them back, checking
// that each side holds its own copy, and then test how blend modes are parsed and named. Many
// steps write to an object that earlier steps have changed, so their order matters.
class FilterNativesTest : public NativesFixture {
public:
    void SetUp() override { Boot(8); }

    // A new object built by the class's constructor with the arguments.
    ScriptValue New(NativeDispatcher native, std::vector<ScriptValue> args = {}, int32_t index = 0) {
        // The constructor fills in a plain object, and the final true is the construct flag;
        // without it the object would stay plain, as KindsCloneAndEquality checks. The index picks
        // the constructor where one dispatcher serves two classes.
        ScriptValue self = Object();
        return Call(native, index, self, std::move(args), true);
    }
    // The k-th accessor's value, described.
    std::string Read(NativeDispatcher native, ScriptValue self, int32_t k) {
        // Index 0 is the constructor, so accessor k has its getter at 1 + 2k and its setter at 2 +
        // 2k. For k = 3 these are 7 and 8. Direct calls in the tests use the same numbering: index
        // 5 is the getter of accessor 2.
        return DescribeValue(Call(native, 1 + 2 * k, self, {}));
    }
    void Write(NativeDispatcher native, ScriptValue self, int32_t k, ScriptValue v) { Call(native, 2 + 2 * k, self, {v}); }
    std::string ReadAll(NativeDispatcher native, ScriptValue self, int32_t count) {
        std::string out;
        for (int32_t k = 0; k < count; ++k) out += (k ? " " : "") + Read(native, self, k);
        return out;
    }
    ScriptValue Bool(bool b) {
        ScriptValue v;
        v.SetBool(b);
        return v;
    }
};

TEST_F(FilterNativesTest, ConstructorDefaults) {
    struct Case {
        NativeDispatcher native;
        int32_t index;
        int32_t count;
        const char* expected;
    };
    // Each row gives the dispatcher, the constructor index, the number of accessors and their
    // values in accessor order. The comparison is on exact text, so a change in how the default
    // angle is rounded fails here, even though it differs from 45 only in the eighth decimal.
    const Case cases[] = {
        {NativeDropShadowFilter, 0, 11,
         "number:4 number:44.999999977227887 number:0 number:1 number:1 bool:false bool:false number:4 number:4 "
         "number:1 bool:false"},
        {NativeBlurFilter, 0, 3, "number:4 number:4 number:1"},
        {NativeGlowFilter, 0, 8, "number:16711680 number:1 number:1 bool:false bool:false number:6 number:6 number:2"},
        {NativeBevelFilter, 0, 12,
         "number:4 number:44.999999977227887 number:16777215 number:1 number:0 number:1 number:1 number:1 "
         "bool:false number:4 number:4 string:inner"},
        {NativeGradientFilter, 0, 11,
         "number:4 number:44.999999977227887 object object object number:4 number:4 number:1 number:1 bool:false "
         "string:inner"},
        {NativeConvolutionFilter, 0, 9,
         "number:0 number:0 object number:1 number:0 bool:true bool:true number:0 number:0"},
        {NativeColorMatrixFilter, 0, 1, "object"},
        {NativeDisplacementMapFilter, 0, 9,
         "undefined object number:0 number:0 number:0 number:0 string:wrap number:0 number:0"},
    };
    for (const Case& c : cases) {
        ScriptValue f = New(c.native, {}, c.index);
        EXPECT_EQ(ReadAll(c.native, f, c.count), c.expected) << c.expected;
    }
    // The table above can only say "object" for an array, so the default matrix is read element by
    // element. It is the identity in rows of five: the ones stand at 0, 6, 12 and 18, which is row
    // * 5 + row.
    ScriptValue m = New(NativeColorMatrixFilter);
    EXPECT_EQ(Elements(Call(NativeColorMatrixFilter, 1, m, {})),
              "number:1,number:0,number:0,number:0,number:0,number:0,number:1,number:0,number:0,number:0,"
              "number:0,number:0,number:1,number:0,number:0,number:0,number:0,number:0,number:1,number:0");
    // The gradient bevel's constructor is index 1000 and gives the bevel class.
    ScriptValue gb = New(NativeGradientFilter, {}, 1000);
    EXPECT_EQ(player.ValueToObject(gb)->nativeKind, kNativeKindGradientBevelFilter);
    EXPECT_EQ(FilterOfValue(&player, gb)->GetTypeNumber(), kFilterGradientBevel);
}

TEST_F(FilterNativesTest, ConversionsAndClamps) {
    ScriptValue d = New(NativeDropShadowFilter);
    struct Case {
        int32_t k;
        double in;
        const char* out;
    };
    // Every case writes to the same object and reads the value straight back. NaN is not treated
    // alike: alpha and strength turn it into 0, while blurX keeps it. An alpha of 0.5 is 127.5 of
    // 255 and is cut to 127, not rounded up.
    const Case cases[] = {
        {3, 0.5, "number:0.49803921568627452"},  // alpha: 127 / 255
        {3, 2, "number:1"},
        {3, -1, "number:0"},
        {3, std::nan(""), "number:0"},
        {9, 300, "number:255"},  // strength
        {9, -1, "number:0"},
        {9, 0.001, "number:0"},
        {9, std::nan(""), "number:0"},
        {4, 99, "number:15"},  // quality
        {7, 1000, "number:255"},  // blurX
        {7, std::nan(""), "number:nan"},
        {1, 405, "number:45"},  // angle, reduced by 360 keeping the sign
        {1, -30, "number:-29.999999999999996"},
        {0, 1e9, "number:1000000000"},  // distance is not clamped
    };
    for (const Case& c : cases) {
        Write(NativeDropShadowFilter, d, c.k, Num(c.in));
        EXPECT_EQ(Read(NativeDropShadowFilter, d, c.k), c.out) << c.k << " " << c.in;
    }
    // Colour keeps its alpha; hideObject is the negated composite flag.
    Write(NativeDropShadowFilter, d, 3, Num(0.5));
    // The top byte 0x12 of the written number is dropped. The alpha set just before, 0.5 stored as
    // 0x7F, stays in its place and gives 0x7F345678.
    Write(NativeDropShadowFilter, d, 2, Num(0x12345678));
    EXPECT_EQ(static_cast<DropShadowFilter*>(FilterOfValue(&player, d))->color, 0x7F345678u);
    Write(NativeDropShadowFilter, d, 10, Bool(true));
    EXPECT_FALSE(static_cast<DropShadowFilter*>(FilterOfValue(&player, d))->compositeSource);

    ScriptValue b = New(NativeBevelFilter);
    // Type names are case-sensitive here, and an unknown one selects full instead of leaving the
    // value alone: "Inner" turns the default inner into full.
    for (auto [text, expected] : {std::pair{"Inner", "string:full"}, {"outer", "string:outer"}, {"inner", "string:inner"},
                                  {"full", "string:full"}}) {
        Write(NativeBevelFilter, b, 11, Str(text));
        EXPECT_EQ(Read(NativeBevelFilter, b, 11), expected) << text;
    }
    ScriptValue m = New(NativeDisplacementMapFilter);
    // Unlike the bevel type, the mode ignores case. An unknown name resets it to wrap, which shows
    // because the mode was clamp just before.
    Write(NativeDisplacementMapFilter, m, 6, Str("CLAMP"));
    EXPECT_EQ(Read(NativeDisplacementMapFilter, m, 6), "string:clamp");
    Write(NativeDisplacementMapFilter, m, 6, Str("bogus"));
    EXPECT_EQ(Read(NativeDisplacementMapFilter, m, 6), "string:wrap");
    Write(NativeDisplacementMapFilter, m, 4, Num(1e6));
    EXPECT_EQ(Read(NativeDisplacementMapFilter, m, 4), "number:65535");
    ScriptObject* point = player.ValueToObject(Object());
    // Both coordinates are cut toward zero: 3.9 gives 3 and -2.5 gives -2, where rounding down
    // would give -3.
    Set(point, "x", Num(3.9));
    Set(point, "y", Num(-2.5));
    Write(NativeDisplacementMapFilter, m, 1, ScriptValue::Pointer(point, ScriptValue::kTagObject));
    auto* dm = static_cast<DisplacementMapFilter*>(FilterOfValue(&player, m));
    EXPECT_EQ(dm->mapPointX, 3);
    EXPECT_EQ(dm->mapPointY, -2);
}

TEST_F(FilterNativesTest, MatricesAndStops) {
    ScriptValue m = New(NativeColorMatrixFilter);
    // A short array replaces the whole matrix: the entries it lacks become 0 and do not keep their
    // identity values.
    Write(NativeColorMatrixFilter, m, 0, Array({Num(1), Num(2), Num(3), Num(4), Num(5)}));
    EXPECT_EQ(Elements(Call(NativeColorMatrixFilter, 1, m, {})),
              "number:1,number:2,number:3,number:4,number:5,number:0,number:0,number:0,number:0,number:0,"
              "number:0,number:0,number:0,number:0,number:0,number:0,number:0,number:0,number:0,number:0");
    Write(NativeColorMatrixFilter, m, 0, Num(7));  // no array: unchanged
    EXPECT_EQ(static_cast<ColorMatrixFilter*>(FilterOfValue(&player, m))->matrix[4], 5.0f);

    // A 3 x 3 size without a matrix: nine zeros and the divisor their sum.
    ScriptValue c = New(NativeConvolutionFilter, {Num(3), Num(3)});
    EXPECT_EQ(Elements(Call(NativeConvolutionFilter, 5, c, {})),
              "number:0,number:0,number:0,number:0,number:0,number:0,number:0,number:0,number:0");
    EXPECT_EQ(Read(NativeConvolutionFilter, c, 3), "number:0");
    // The height 20 is clamped to 15, and the three given entries are followed by zeros. A NaN
    // divisor is kept as it is, not replaced by the sum. The last two arguments combine into one
    // colour: alpha 0.5 is 0x7F above 0xFF0000.
    ScriptValue c2 = New(NativeConvolutionFilter, {Num(2), Num(20), Array({Num(1), Num(2), Num(3)}), Num(std::nan("")), Num(1),
                                                   Bool(false), Bool(false), Num(0xFF0000), Num(0.5)});
    auto* conv = static_cast<ConvolutionFilter*>(FilterOfValue(&player, c2));
    EXPECT_EQ(conv->matrixY, 15);
    EXPECT_EQ(conv->matrix[2], 3.0f);
    EXPECT_EQ(conv->matrix[3], 0.0f);
    EXPECT_TRUE(std::isnan(conv->divisor));
    EXPECT_EQ(conv->color, 0x7FFF0000u);
    // The pointer conv was taken before this write and is used after it, so the setter has to
    // change the filter in place. Replacing the filter object would leave the pointer stale.
    Write(NativeConvolutionFilter, c2, 0, Num(3));  // growing keeps the entries by flat index
    EXPECT_EQ(conv->matrixX, 3);
    EXPECT_EQ(conv->matrix[2], 3.0f);

    // Three colours, two alphas and two ratios are given on purpose, to make the lengths disagree.
    // The alpha of 0.5 becomes 128 here, rounded up, while the single-colour filters cut it to
    // 127. The ratio 300 is clamped to 255.
    ScriptValue g = New(NativeGradientFilter, {Num(4), Num(45), Array({Num(0xFF0000), Num(0x0000FF), Num(0x00FF00)}),
                                               Array({Num(1), Num(0.5)}), Array({Num(0), Num(300)})});
    auto* grad = static_cast<GradientGlowFilter*>(FilterOfValue(&player, g));
    EXPECT_EQ(grad->stops.stopCount, 2);  // cut to the ratios' length
    EXPECT_EQ(grad->stops.colors[1][3], 128);
    EXPECT_EQ(grad->stops.ratios[1], 255);
    EXPECT_EQ(Elements(Call(NativeGradientFilter, 5, g, {})), "number:16711680,number:255");
    EXPECT_EQ(grad->RampColor(0), 0xFFFF0000u);  // the ramp follows the stops
    // Ramp colours are multiplied by their alpha: blue 255 at alpha 128 is stored as 0x80 in both
    // bytes. The colours getter above still gives the plain 255.
    EXPECT_EQ(grad->RampColor(255), 0x80000080u);
}

TEST_F(FilterNativesTest, KindsCloneAndEquality) {
    ScriptValue blur = New(NativeBlurFilter);
    // A drop-shadow getter on a blur object answers undefined and its setter changes nothing.
    EXPECT_EQ(Read(NativeDropShadowFilter, blur, 0), "undefined");
    // Accessor 0 exists in both classes, so a setter that skipped the kind check could put the 9
    // into the blur's own first field, which the next read would show.
    Write(NativeDropShadowFilter, blur, 0, Num(9));
    EXPECT_EQ(Read(NativeBlurFilter, blur, 0), "number:4");
    // Without the construct flag the constructor does nothing.
    ScriptValue plain = Object();
    Call(NativeBlurFilter, 0, plain, {});
    EXPECT_EQ(player.ValueToObject(plain)->nativeKind, 0);

    ScriptValue copy = Call(NativeBitmapFilter, 1, blur, {});
    ASSERT_NE(FilterOfValue(&player, copy), nullptr);
    EXPECT_NE(FilterOfValue(&player, copy), FilterOfValue(&player, blur));
    EXPECT_EQ(player.ValueToObject(copy)->nativeKind, kNativeKindBlurFilter);
    // The clone shares the prototype of its source as well as its kind, so scripts find the same
    // methods on it.
    EXPECT_EQ(player.ValueToObject(copy)->GetProto(), player.ValueToObject(blur)->GetProto());
    EXPECT_TRUE(FilterOfValue(&player, copy)->Equals(*FilterOfValue(&player, blur)));
    Write(NativeBlurFilter, copy, 0, Num(12));
    EXPECT_EQ(Read(NativeBlurFilter, blur, 0), "number:4");  // independent
    EXPECT_FALSE(FilterOfValue(&player, copy)->Equals(*FilterOfValue(&player, blur)));
}

TEST_F(FilterNativesTest, FiltersPropertyOfAClip) {
    DisplayObject* clip = stage.ChildAt(1);
    ScriptValue none;
    clip->GetFilters(&none, &player);
    EXPECT_TRUE(none.IsUndefined());  // no cache yet

    ScriptValue glow = New(NativeGlowFilter, {Num(0x00FF00)});
    ScriptValue blur = New(NativeBlurFilter, {Num(2)});
    ScriptValue list = Array({glow, Num(3), Object(), blur});
    std::vector<ScriptValue> args = {list};
    // The call holds only a pointer to the arguments, so the vector has to outlive SetFilters. The
    // count of 1 is the one array argument, not the number of filters in it.
    NativeCall call{&player, &stage.level, 1, args.data(), 0, ScriptValue(), ScriptValue(), 0};
    clip->SetFilters(&call);
    BitmapCacheView* cache = clip->props->bitmapCache;
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->filters.count, 2);  // the number and the plain object are skipped
    EXPECT_TRUE(cache->requestedFlags & BitmapCacheView::kFilters);
    EXPECT_TRUE(cache->changeFlags & BitmapCacheView::kFiltersChanged);
    EXPECT_NE(cache->filters.head, FilterOfValue(&player, glow));  // a copy

    ScriptValue got;
    // As from a script of the level, which finds the classes.
    player.lookupMovie = &stage.level;
    clip->GetFilters(&got, &player);
    Keep(got);
    ScriptObject* array = player.ValueToObject(got);
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->GetLength(), 2);
    ScriptValue element;
    array->GetElement(0, &element);
    ScriptValue first = Keep(element);
    element.Clear();
    ASSERT_TRUE(first.IsObject()) << DescribeValue(first);
    EXPECT_EQ(player.ValueToObject(first)->nativeKind, kNativeKindGlowFilter);
    EXPECT_EQ(Read(NativeGlowFilter, first, 0), "number:65280");
    // Reading copies as well: the script object does not refer to the filter at the head of the
    // clip's list.
    EXPECT_NE(FilterOfValue(&player, first), cache->filters.head);

    std::vector<ScriptValue> empty = {Array({})};
    NativeCall clear{&player, &stage.level, 1, empty.data(), 0, ScriptValue(), ScriptValue(), 0};
    // An empty array clears the list and takes back the filter request. The cache object itself
    // stays, since the pointer fetched earlier is still read below.
    clip->SetFilters(&clear);
    EXPECT_EQ(cache->filters.count, 0);
    EXPECT_FALSE(cache->requestedFlags & BitmapCacheView::kFilters);
}

TEST_F(FilterNativesTest, BlendModes) {
    struct Case {
        ScriptValue in;
        bool ok;
        int32_t mode;
    };
    ScriptValue null;
    null.SetNull();
    // The value -7 is what mode holds before each call, so it marks the inputs that fail and must
    // leave the output alone. Numbers are cut toward zero with no range check (-2.5 gives -2),
    // null and undefined give 1, and names are case-sensitive.
    const Case cases[] = {{Str("Multiply"), false, -7}, {Str("multiply"), true, 3}, {Num(3.9), true, 3},
                          {null, true, 1},             {ScriptValue(), true, 1},   {Bool(true), false, -7},
                          {Num(-2.5), true, -2}};
    for (const Case& c : cases) {
        int32_t mode = -7;
        EXPECT_EQ(ParseBlendMode(&player, c.in, &mode), c.ok) << DescribeValue(c.in);
        EXPECT_EQ(mode, c.mode) << DescribeValue(c.in);
    }
    DisplayObject* clip = stage.ChildAt(1);
    auto readBack = [&](ScriptValue v) {
        clip->SetBlendModeValue(v);
        ScriptValue name;
        clip->GetBlendModeName(&name);
        return DescribeValue(name);
    };
    // 259 is 256 + 3, and its low byte 3 is multiply. 20 and 0 have no name and read back as
    // undefined. The clip keeps its mode between calls, so the last check depends on the hardlight
    // set just before it.
    EXPECT_EQ(readBack(Num(259)), "string:multiply");  // the low byte
    EXPECT_EQ(readBack(Num(20)), "undefined");
    EXPECT_EQ(readBack(Num(0)), "undefined");
    EXPECT_EQ(readBack(Str("hardlight")), "string:hardlight");
    EXPECT_EQ(readBack(Str("Screen")), "string:hardlight");  // no such name: unchanged
}

}  // namespace
}  // namespace tvx
