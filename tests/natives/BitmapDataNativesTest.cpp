// tavro.display.BitmapData as scripts call it: construction limits, premultiplied round trips, the result
// codes, the pixel methods (copies checked byte for byte against pixman compositing the same premultiplied
// surfaces) and noise. The argument orders chosen for the methods whose order is open are those listed at
// the top of src/script/BitmapDataNatives.cpp.
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "NativesFixture.h"
#include "bitmap/BitmapData.h"
#include "host/OffscreenBuffer.h"
#include "render/PixelFormat.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

// Drives the bitmap natives through the script call path and then checks the raw words of the
// surface behind the script value. Tests build a bitmap with New or NewWith, invoke a method by
// its numeric index through Run or Call, and compare both the returned code and the stored pixels.
// Run sees what a script sees, with colours divided by alpha, while Stored and Store bypass that
// and work on the premultiplied words, so one can check the other. Two independent yardsticks
// stand beside the fixture: pixman composites over the same memory, and a reference turbulence
// generator recomputes Perlin noise pixel by pixel.
class BitmapDataNativesTest : public NativesFixture {
public:
    void SetUp() override { Boot(8); }

    // The fill travels as a double because a colour with its top alpha bit set does not fit a
    // signed 32-bit integer. Index 0 is the constructor, and the constructor calls here pass the
    // trailing true, which ordinary method calls leave out.
    ScriptValue New(int32_t w, int32_t h, bool transparent = true, uint32_t fill = 0xFFFFFFFFu) {
        return Call(NativeBitmapData, 0, Object(), {Num(w), Num(h), Bool(transparent), Num(double(fill))}, true);
    }
    // Passes the argument list through as it is, so a test can leave arguments out or give sizes
    // the constructor refuses.
    ScriptValue NewWith(std::vector<ScriptValue> args) { return Call(NativeBitmapData, 0, Object(), std::move(args), true); }
    ScriptValue Bool(bool b) {
        ScriptValue v;
        v.SetBool(b);
        return v;
    }
    ScriptValue RectObject(double x, double y, double w, double h) {
        ScriptValue o = Object();
        ScriptObject* r = player.ValueToObject(o);
        Set(r, "x", Num(x)), Set(r, "y", Num(y)), Set(r, "width", Num(w)), Set(r, "height", Num(h));
        return o;
    }
    ScriptValue PointObject(double x, double y) {
        ScriptValue o = Object();
        ScriptObject* p = player.ValueToObject(o);
        Set(p, "x", Num(x)), Set(p, "y", Num(y));
        return o;
    }
    // The method's result as a number (NaN for anything else).
    double Run(ScriptValue self, int32_t index, std::vector<ScriptValue> args) {
        ScriptValue r = Call(NativeBitmapData, index, self, std::move(args));
        // NaN compares unequal to everything, itself included, so a method that returns undefined
        // or an object fails an EXPECT_EQ on any expected number instead of passing by accident.
        return r.IsNumber() ? ScriptValue::ToNumber(r, 0, &player) : std::nan("");
    }
    BitmapData* Native(ScriptValue v) { return GetBitmapSource(&player, v); }
    // Reads the word as it lies in memory, so the colour bytes are already multiplied by alpha: a
    // pixel set to 0x80FF0000 reads here as 0x80800000. Neither the pointer nor the coordinates
    // are checked, so callers need a live bitmap and a position inside it.
    uint32_t Stored(ScriptValue v, int32_t x, int32_t y) {
        BitmapData* b = Native(v);
        return reinterpret_cast<const uint32_t*>(b->surface->Row(y))[x];
    }
    // Writes the word unchanged, with no premultiplication. The caller must keep each colour byte
    // at or below alpha, and alpha at 255 on an opaque bitmap, or the surface holds a state the
    // natives would not produce.
    void Store(ScriptValue v, int32_t x, int32_t y, uint32_t word) {
        reinterpret_cast<uint32_t*>(Native(v)->surface->Row(y))[x] = word;
    }
    // Random premultiplied words (each colour byte at most its alpha), some fully clear and some opaque.
    void FillRandom(ScriptValue v, uint32_t seed) {
        // The standard fixes the output of mt19937 for a given seed, so a failing pixel can be
        // reproduced on the next run.
        std::mt19937 random(seed);
        BitmapData* b = Native(v);
        for (int32_t y = 0; y < b->Height(); ++y) {
            for (int32_t x = 0; x < b->Width(); ++x) {
                // About a quarter of the pixels come out opaque, a fifth of the rest clear, and
                // the remainder take a random alpha byte. This reaches the two extremes far more
                // often than a uniform byte would.
                uint32_t a = random() % 4 == 0 ? 255 : (random() % 5 == 0 ? 0 : random() & 255);
                if (!b->Transparent()) a = 255;
                uint32_t w = a << 24;
                // The remainder by a + 1 lies in 0..a, which keeps the word premultiplied: with a
                // = 3 a colour byte is 0, 1, 2 or 3. Alpha 0 forces all three colour bytes to 0.
                for (int s = 0; s < 24; s += 8) w |= (a ? random() % (a + 1) : 0) << s;
                Store(v, x, y, w);
            }
        }
    }
};

// pixman's view of a premultiplied 32-bit surface (same memory).
pixman_image_t* PixmanOf(OffscreenBuffer* s) {
    // Wraps the surface's own memory, so compositing into the image changes the bitmap directly.
    // The caller must unref the image; that frees the wrapper and not the pixels, which pixman did
    // not allocate. Any format other than Argb32 is presented as x8r8g8b8, whose top byte pixman
    // ignores when reading.
    return pixman_image_create_bits(s->format == SurfaceFormat::Argb32 ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, s->width,
                                    s->height, reinterpret_cast<uint32_t*>(s->Row(0)), s->rowStride);
}

TEST_F(BitmapDataNativesTest, SizesAndFillColours) {
    // A refused size makes the constructor call give undefined rather than an object. Both sides
    // are probed just past the limit of 2880, and a call with the height missing is refused as
    // well.
    EXPECT_TRUE(NewWith({Num(0), Num(10)}).IsUndefined());
    EXPECT_TRUE(NewWith({Num(2881), Num(10)}).IsUndefined());
    EXPECT_TRUE(NewWith({Num(10), Num(2881)}).IsUndefined());
    EXPECT_TRUE(NewWith({Num(-3), Num(10)}).IsUndefined());
    EXPECT_TRUE(NewWith({Num(10)}).IsUndefined());
    ScriptValue big = NewWith({Num(2880), Num(2880)});
    ASSERT_TRUE(big.IsObject());
    EXPECT_EQ(Run(big, 100, {}), 2880);
    // getPixel32 returns a signed number, so 0xFFFFFFFF reads as -1. That is also the code for an
    // unusable receiver, which is why the object and its width are checked first.
    EXPECT_EQ(Run(big, 0 + 10, {Num(2879), Num(2879)}), -1);  // opaque white by default
    // An opaque bitmap's fill colour keeps no alpha of its own.
    ScriptValue opaque = New(4, 4, false, 0x00FF0000u);
    // 0xFFFF0000 read as a signed 32-bit integer is -0x10000, that is -65536: the alpha 0 in the
    // requested fill was replaced by 255.
    EXPECT_EQ(Run(opaque, 10, {Num(1), Num(1)}), -65536);
    EXPECT_EQ(Stored(opaque, 3, 3), 0xFFFF0000u);
    // Comparing the described value checks the type as well as the truth value; a number 0 would
    // not pass for false.
    EXPECT_EQ(DescribeValue(Call(NativeBitmapData, 106, opaque, {})), "bool:false");
    EXPECT_EQ(DescribeValue(Call(NativeBitmapData, 106, New(1, 1), {})), "bool:true");
}

TEST_F(BitmapDataNativesTest, PremultipliedRoundTrips) {
    ScriptValue b = New(4, 4, true, 0x80FF0000u);
    // Full red under alpha 0x80 is stored as 0xFF * 0x80 / 255 = 0x80, so the red byte equals the
    // alpha byte.
    EXPECT_EQ(Stored(b, 0, 0), 0x80800000u);
    // Reading divides by alpha again and restores red 0xFF. The top bit is set, so the signed
    // result is -2130771968.
    EXPECT_EQ(Run(b, 10, {Num(0), Num(0)}), double(int32_t(0x80FF0000u)));
    EXPECT_LT(Run(b, 10, {Num(0), Num(0)}), 0);
    EXPECT_EQ(Run(b, 1, {Num(0), Num(0)}), 0xFF0000);
    // setPixel keeps the pixel's alpha: on a clear pixel the colour is lost.
    EXPECT_EQ(Run(b, 11, {Num(1), Num(1), Num(0)}), 0);
    EXPECT_EQ(Run(b, 2, {Num(1), Num(1), Num(0x00FF00)}), 0);
    EXPECT_EQ(Stored(b, 1, 1), 0u);
    // This pixel still has the constructor's alpha 0x80, so pure blue is stored as 0x80 in the
    // blue byte and the alpha does not change.
    EXPECT_EQ(Run(b, 2, {Num(2), Num(2), Num(0x0000FF)}), 0);
    EXPECT_EQ(Stored(b, 2, 2), 0x80000080u);
    // Alpha 0 through setPixel32 multiplies the colour away, so 0x123456 cannot be read back
    // afterwards.
    EXPECT_EQ(Run(b, 11, {Num(3), Num(3), Num(double(0x00123456))}), 0);
    EXPECT_EQ(Stored(b, 3, 3), 0u);
    // Outside: getters 0, setters nothing.
    EXPECT_EQ(Run(b, 10, {Num(4), Num(0)}), 0);
    EXPECT_EQ(Run(b, 1, {Num(-1), Num(0)}), 0);
    EXPECT_EQ(Run(b, 11, {Num(-1), Num(9), Num(0)}), 0);
}

// A colour transform works on the colour as scripts read it and stores it premultiplied by the new alpha.
TEST_F(BitmapDataNativesTest, ColorTransformKeepsTheStoredForm) {
    ScriptValue b = New(4, 4, true, 0x80FF0000u);
    ColorTransformRecord ct;
    ct.alphaMultiplier = 128;
    ct.redAdder = 10;
    ct.UpdateFlags();
    // The stored pixel is first read as red 255, alpha 128. Red plus 10 saturates at 255, and
    // alpha becomes 128 * 128 / 256 = 64. Premultiplying by the new alpha then gives 0x40 for red.
    // Adding 10 to the stored byte 0x80 instead would leave a different colour.
    Native(b)->ColorTransform(Rect{0, 4, 0, 4}, ct);
    EXPECT_EQ(Stored(b, 1, 1), 0x40400000u);
    // Alpha 0x40 leaves the top bit clear, so this expected value is positive and needs no signed
    // conversion.
    EXPECT_EQ(Run(b, 10, {Num(1), Num(1)}), double(0x40FF0000));
}

TEST_F(BitmapDataNativesTest, ResultCodes) {
    ScriptValue b = New(8, 8);
    ScriptValue src = New(8, 8);
    ScriptValue gone = New(8, 8);
    // Index 22 disposes of the bitmap while the script value stays usable as an object. The same
    // value then serves as a failing receiver, which gives -1, and as a failing source, which
    // gives -3.
    Call(NativeBitmapData, 22, gone, {});
    ScriptValue whole = RectObject(0, 0, 8, 8), origin = PointObject(0, 0);
    // Has x, y and width but no height, to show that one missing member makes the whole rectangle
    // unreadable.
    ScriptValue noHeight = Object();
    Set(player.ValueToObject(noHeight), "x", Num(0)), Set(player.ValueToObject(noHeight), "y", Num(0));
    Set(player.ValueToObject(noHeight), "width", Num(3));
    ScriptValue shadow = Call(NativeDropShadowFilter, 0, Object(), {}, true);
    // Serves as the destination for the filter failure: the same source, rectangle, point and
    // filter succeed with 0 on the transparent bitmap b.
    ScriptValue opaque = New(8, 8, false);
    struct Case {
        const char* what;
        ScriptValue self;
        int32_t index;
        std::vector<ScriptValue> args;
        double expected;
    };
    // The failing rows each spoil one thing and keep the other arguments valid, so the code can be
    // traced to a single cause. Rows share b and src and do write to them, but only the return
    // codes are compared, so pixels left by an earlier row do not matter.
    const Case cases[] = {
        {"disposed receiver", gone, 1, {Num(0), Num(0)}, -1},
        {"plain object receiver", Object(), 10, {Num(0), Num(0)}, -1},
        {"too few arguments", b, 3, {whole}, -1},
        {"rectangle without height", b, 3, {noHeight, Num(0)}, -1},
        {"fillRect", b, 3, {whole, Num(0)}, 0},
        {"source not a bitmap", b, 4, {Object(), whole, origin}, -2},
        {"string naming no clip", b, 5, {Str("nowhere"), whole, origin, shadow}, -2},
        {"disposed source", b, 4, {gone, whole, origin}, -3},
        {"unreadable source rectangle", b, 4, {src, Num(3), origin}, -4},
        {"filter is a plain object", b, 5, {src, whole, origin, Object()}, -5},
        {"filter fails on an opaque destination", opaque, 5, {src, whole, origin, shadow}, -6},
        {"applyFilter", b, 5, {src, whole, origin, shadow}, 0},
        {"copyPixels", b, 4, {src, whole, origin}, 0},
        {"methods on the disposed bitmap", gone, 6, {Num(1), Num(0)}, -1},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ does not stop the loop, so the row's description is attached to each failure
        // to tell the rows apart.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.self, c.index, c.args), c.expected);
    }
    // An unknown export name gives undefined rather than a negative code, and the call is made on
    // a plain object instead of a bitmap.
    EXPECT_TRUE(Call(NativeBitmapData, 40, Object(), {Str("notExported")}).IsUndefined());
}

// copyPixels plain, through an alpha bitmap, and merging: the same bytes pixman's SRC, SRC with an IN
// mask, and OVER give on the same premultiplied surfaces.
TEST_F(BitmapDataNativesTest, CopyPixelsMatchesPixman) {
    const int32_t w = 37, h = 23;
    for (int mode = 0; mode < 3; ++mode) {
        for (bool opaqueSource : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " opaque source " << opaqueSource);
            ScriptValue src = New(w, h, !opaqueSource), dst = New(w, h), alpha = New(w, h), expected = New(w, h);
            // Different seeds keep the three bitmaps unrelated; equal contents could hide a mix-up
            // of source, destination and alpha.
            FillRandom(src, 1), FillRandom(dst, 2), FillRandom(alpha, 3);
            // Must come before the copyPixels call: OVER reads the destination, so pixman has to
            // start from the same bytes. The copy covers whole rows by stride, which works because
            // both bitmaps have the same size and format.
            std::memcpy(Native(expected)->surface->bits, Native(dst)->surface->bits, size_t(h) * Native(dst)->surface->rowStride);
            std::vector<ScriptValue> args = {src, RectObject(0, 0, w, h), PointObject(0, 0)};
            if (mode == 1) args.insert(args.end(), {alpha, PointObject(0, 0)});
            // The number 0 stands in the alpha bitmap's place so that the merge flag after the
            // alpha point can be given without any alpha bitmap taking part.
            if (mode == 2) args.insert(args.end(), {Num(0), PointObject(0, 0), Bool(true)});
            EXPECT_EQ(Run(dst, 4, args), 0);
            pixman_image_t* s = PixmanOf(Native(src)->surface);
            pixman_image_t* m = mode == 1 ? PixmanOf(Native(alpha)->surface) : nullptr;
            pixman_image_t* e = PixmanOf(Native(expected)->surface);
            // The zeros are the source, mask and destination origins. A null mask means none; with
            // a mask, pixman first multiplies the source by the mask's alpha, which is the IN step
            // that mode 1 needs.
            pixman_image_composite32(mode == 2 ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, s, m, e, 0, 0, 0, 0, 0, 0, w, h);
            // Releases the wrappers only. The composited pixels stay in the expected bitmap and
            // are read below.
            pixman_image_unref(s), pixman_image_unref(e);
            if (m) pixman_image_unref(m);
            // Counting the mismatches gives one failure per combination of mode and source instead
            // of one for each of the 851 pixels.
            int32_t differing = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint32_t want = Stored(expected, x, y);
                    // pixman leaves x8r8g8b8 sources' top byte undefined in SRC; opaque sources give alpha 255.
                    if (opaqueSource && mode == 0) want |= 0xFF000000u;
                    differing += Stored(dst, x, y) != want;
                }
            EXPECT_EQ(differing, 0);
        }
    }
}

// An alpha rectangle partly off the alpha bitmap: pixels it misses take alpha 0 (cleared when copying).
TEST_F(BitmapDataNativesTest, CopyPixelsAlphaOutsideIsClear) {
    ScriptValue src = New(4, 1, true, 0xFF00FF00u), dst = New(4, 1, true, 0xFFFF0000u), alpha = New(2, 1, true, 0xFF000000u);
    // The alpha point (1, 0) pairs destination x with alpha x + 1. Pixel 0 finds the opaque alpha
    // pixel 1 and takes the green source; pixels 1 to 3 look at alpha columns 2 to 4, past the
    // width of 2. They become 0 and do not keep the old red.
    EXPECT_EQ(Run(dst, 4, {src, RectObject(0, 0, 4, 1), PointObject(0, 0), alpha, PointObject(1, 0)}), 0);
    EXPECT_EQ(Stored(dst, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(Stored(dst, 1, 0), 0u);
    EXPECT_EQ(Stored(dst, 2, 0), 0u);
    EXPECT_EQ(Stored(dst, 3, 0), 0u);
}

TEST_F(BitmapDataNativesTest, FillRectPartlyOutside) {
    ScriptValue b = New(4, 4, false, 0xFF000000u);
    // The rectangle spans x from -2 to 2 and y from 2 to 12, ends excluded, and clipping leaves
    // columns 0 and 1 of rows 2 and 3. The colour carries no alpha, yet the opaque bitmap stores
    // 255.
    EXPECT_EQ(Run(b, 3, {RectObject(-2, 2, 4, 10), Num(0xFF00FF)}), 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(Stored(b, x, y), x < 2 && y >= 2 ? 0xFFFF00FFu : 0xFF000000u) << x << "," << y;
}

TEST_F(BitmapDataNativesTest, ThresholdPerOperation) {
    // Source words 0xFF000010 .. 0xFF000050 in one row.
    struct Case {
        const char* operation;
        uint32_t passing;  // bit per pixel
    };
    // The lowest bit is the leftmost pixel. Against the threshold 0x30 the source blues are 0x10,
    // 0x20, 0x30, 0x40 and 0x50, so "<" passes pixels 0 and 1, giving 0b00011. "=" is not a known
    // operation and passes no pixel.
    const Case cases[] = {{"<", 0b00011}, {">", 0b11000}, {"==", 0b00100}, {"!=", 0b11011},
                          {"<=", 0b00111}, {">=", 0b11100}, {"=", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ScriptValue src = New(5, 1, false), dst = New(5, 1, false, 0xFF777777u);
        for (int32_t x = 0; x < 5; ++x) Store(src, x, 0, 0xFF000010u + 0x10 * x);
        // The numbers after the operation are the threshold, the replacement colour and the mask,
        // followed by copySource. Source and threshold both have alpha 0xFF, so with a full mask
        // the comparison is decided by blue.
        const double count = Run(dst, 7, {src, RectObject(0, 0, 5, 1), PointObject(0, 0), Str(c.operation),
                                            Num(double(0xFF000030u)), Num(double(0xFF0000FFu)), Num(double(0xFFFFFFFFu)),
                                            Bool(false)});
        // The return value is the number of pixels that passed, so it must equal the number of set
        // bits; for "!=" that is 4.
        EXPECT_EQ(count, __builtin_popcount(c.passing));
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Stored(dst, x, 0), (c.passing >> x) & 1 ? 0xFF0000FFu : 0xFF777777u);
    }
    // With copySource the failing pixels take the source's.
    ScriptValue src = New(2, 1, false), dst = New(2, 1, false, 0xFF777777u);
    Store(src, 0, 0, 0xFF000010u), Store(src, 1, 0, 0xFF000090u);
    // 0x10 fails against 0x50 and is copied from the source, while 0x90 passes and becomes white.
    // The count of 1 leaves out the copied pixel.
    EXPECT_EQ(Run(dst, 7, {src, RectObject(0, 0, 2, 1), PointObject(0, 0), Str(">"), Num(double(0xFF000050u)),
                           Num(double(0xFFFFFFFFu)), Num(double(0xFFFFFFFFu)), Bool(true)}), 1);
    EXPECT_EQ(Stored(dst, 0, 0), 0xFF000010u);
    EXPECT_EQ(Stored(dst, 1, 0), 0xFFFFFFFFu);
}

TEST_F(BitmapDataNativesTest, PaletteMapMergeAndCopyChannel) {
    // A red table whose entries carry into green: 0x1FF << 8 adds to the green byte.
    ScriptValue src = New(1, 1, false, 0xFF102030u), dst = New(1, 1, false, 0xFF000000u);
    std::vector<ScriptValue> reds(256, Num(0));
    reds[0x10] = Num(0x1FF00);
    // Only the red table is given, so green and blue pass through unmapped. The parts are added:
    // 0x1FF00 + 0x2000 + 0x30 = 0x21F30, which makes the pixel 0xFF021F30. Combining them with OR
    // would give 0xFF01FF30, so this pixel tells the two apart.
    EXPECT_EQ(Run(dst, 17, {src, RectObject(0, 0, 1, 1), PointObject(0, 0), ArrayOf(reds)}), 0);
    EXPECT_EQ(Stored(dst, 0, 0), 0xFF000000u + 0x1FF00u + 0x2000u + 0x30u);

    ScriptValue a = New(2, 1, true, 0x80402010u), b = New(2, 1, true, 0xFF0A0B0Cu);
    const uint32_t before = Stored(b, 0, 0);
    // With all four multipliers at 0 the destination must survive to the last bit, which is why
    // the raw stored word is compared.
    EXPECT_EQ(Run(b, 18, {a, RectObject(0, 0, 1, 1), PointObject(0, 0), Num(0), Num(0), Num(0), Num(0)}), 0);
    EXPECT_EQ(Stored(b, 0, 0), before);
    // 256 means the source in full. The green multiplier 999 is brought down to 256, so the result
    // is the source's stored word, including its lower alpha.
    EXPECT_EQ(Run(b, 18, {a, RectObject(0, 0, 1, 1), PointObject(0, 0), Num(256), Num(999), Num(256), Num(256)}), 0);
    EXPECT_EQ(Stored(b, 0, 0), Stored(a, 0, 0));

    // Alpha into blue of an opaque bitmap: blue takes the alpha, alpha stays 255.
    ScriptValue c = New(1, 1, false, 0xFF112233u);
    // Channels are named by bits: 1 red, 2 green, 4 blue, 8 alpha. Here 8 is the source channel
    // and 4 the destination channel.
    EXPECT_EQ(Run(c, 20, {New(1, 1, true, 0x7F000000u), RectObject(0, 0, 1, 1), PointObject(0, 0), Num(8), Num(4)}), 0);
    EXPECT_EQ(Stored(c, 0, 0), 0xFF11227Fu);
}

TEST_F(BitmapDataNativesTest, Scroll) {
    ScriptValue b = New(3, 2, false);
    const uint32_t A = 0xFF0000AAu, B = 0xFF0000BBu, C = 0xFF0000CCu;
    auto row = [&](int32_t y) { return std::vector<uint32_t>{Stored(b, 0, y), Stored(b, 1, y), Stored(b, 2, y)}; };
    auto reset = [&] {
        // Adding y to each word makes all six pixels distinct, so a row moved to the wrong place
        // cannot look right.
        for (int32_t y = 0; y < 2; ++y) Store(b, 0, y, A + y), Store(b, 1, y, B + y), Store(b, 2, y, C + y);
    };
    reset();
    EXPECT_EQ(Run(b, 6, {Num(1), Num(0)}), 0);
    // Columns uncovered by the scroll keep their old pixels instead of being cleared: moving A B C
    // right by one gives A A B.
    EXPECT_EQ(row(0), (std::vector<uint32_t>{A, A, B}));
    reset();
    Run(b, 6, {Num(-1), Num(0)});
    EXPECT_EQ(row(0), (std::vector<uint32_t>{B, C, C}));
    reset();
    // Moves the picture up by one, so row 0 takes row 1's pixels and row 1, with nothing below it,
    // keeps its own.
    Run(b, 6, {Num(0), Num(-1)});
    EXPECT_EQ(row(0), (std::vector<uint32_t>{A + 1, B + 1, C + 1}));
    EXPECT_EQ(row(1), (std::vector<uint32_t>{A + 1, B + 1, C + 1}));
    // A shift by the whole width 3 or height 2 leaves nothing to move, and {1, -2} shows that one
    // such axis also cancels the other. The last entry is the smallest 32-bit integer, whose
    // negation does not fit in 32 bits; it is written as a subtraction because 2147483648 is not
    // an int literal.
    for (auto [dx, dy] : std::vector<std::pair<int, int>>{{0, 0}, {3, 0}, {-3, 0}, {0, 2}, {1, -2}, {-2147483647 - 1, 0}}) {
        reset();
        Run(b, 6, {Num(dx), Num(dy)});
        EXPECT_EQ(row(0), (std::vector<uint32_t>{A, B, C})) << dx << "," << dy;
        EXPECT_EQ(row(1), (std::vector<uint32_t>{A + 1, B + 1, C + 1}));
    }
}

// Calls with the returned seed and counts adding up to w x h - 1 touch every pixel but (0, 0) once.
TEST_F(BitmapDataNativesTest, PixelDissolveCoversEachPixelOnce) {
    const int32_t w = 7, h = 5;
    ScriptValue b = New(w, h, false, 0xFF000000u);
    double seed = 0;
    // The pixel (0, 0) lies outside the counted walk, which leaves 34 pixels; the three counts 5,
    // 11 and 18 add up to exactly that.
    int32_t remaining = w * h - 1;
    std::vector<int32_t> touched(w * h, 0);
    for (int32_t n : {5, 11, 18}) {
        const int32_t count = n;
        remaining -= count;
        // Back to black before each call, so that white pixels afterwards belong to this call
        // alone.
        for (int32_t i = 0; i < w * h; ++i) Store(b, i % w, i / w, 0xFF000000u);
        // Each call's result is the seed of the next, which is what continues the walk instead of
        // restarting it. Source and destination are the same bitmap, and the touched pixels take
        // the fill colour.
        seed = Run(b, 9, {b, RectObject(0, 0, w, h), PointObject(0, 0), Num(seed), Num(n), Num(double(0xFFFFFFFFu))});
        int32_t white = 0;
        for (int32_t i = 0; i < w * h; ++i) {
            if (Stored(b, i % w, i / w) == 0xFFFFFFFFu) ++touched[i], ++white;
        }
        EXPECT_EQ(white, count + 1);  // (0, 0) every time, not counted
    }
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(touched[0], 3);
    // Counts beyond w x h - 1 are bounded: the walk ends.
    Run(b, 9, {b, RectObject(0, 0, w, h), PointObject(0, 0), Num(0), Num(1e9), Num(0)});
    for (int32_t i = 1; i < w * h; ++i) EXPECT_EQ(touched[i], 1) << i;
    // A one-pixel-high area writes nothing and gives the seed back.
    EXPECT_EQ(Run(b, 9, {b, RectObject(0, 0, w, 1), PointObject(0, 0), Num(77), Num(3), Num(0)}), 77);
}

TEST_F(BitmapDataNativesTest, FloodFill) {
    // A vertical white line of one pixel at x = 2 in black; a diagonal neighbour at (3, 5).
    const int32_t w = 5, h = 7;
    ScriptValue b = New(w, h, false, 0xFF000000u);
    for (int32_t y = 0; y < 5; ++y) Store(b, 2, y, 0xFFFFFFFFu);
    Store(b, 3, 5, 0xFFFFFFFFu);
    // The line ends at (2, 4), and (3, 5) touches it only by a corner. It must stay white, so the
    // fill spreads through sides and not diagonals.
    EXPECT_EQ(Run(b, 12, {Num(2), Num(2), Num(0xFF0000)}), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t want = x == 2 && y < 5 ? 0xFFFF0000u : (x == 3 && y == 5 ? 0xFFFFFFFFu : 0xFF000000u);
            EXPECT_EQ(Stored(b, x, y), want) << x << "," << y;
        }
    // The colour already there: nothing changes.
    Rect changed;
    // Calls the static function directly to see its return value. False is expected both when the
    // start pixel already has the fill colour and when the start lies outside, as x = 5 does in a
    // width of 5.
    EXPECT_FALSE(BitmapData::FloodFill(Native(b)->surface, 2, 2, 0xFFFF0000u, &changed));
    EXPECT_FALSE(BitmapData::FloodFill(Native(b)->surface, 5, 0, 0xFF00FF00u, &changed));
    // A serpentine of walls: every reachable pixel.
    ScriptValue s = New(9, 9, false, 0xFF000000u);
    // Walls at x = 1 and 5 cover rows 0 to 7 and leave a gap at row 8; walls at x = 3 and 7 cover
    // rows 1 to 8 and leave one at row 0. The fill has to run down, across, up and across again to
    // reach the last column.
    for (int32_t wall = 1; wall < 9; wall += 2)
        for (int32_t y = 0; y < 8; ++y) Store(s, wall, wall % 4 == 1 ? y : y + 1, 0xFFFFFFFFu);
    EXPECT_TRUE(BitmapData::FloodFill(Native(s)->surface, 0, 0, 0xFF00FF00u, &changed));
    // Walls are white and filled pixels green, so any black left over is a corridor pixel the fill
    // did not reach.
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x) EXPECT_NE(Stored(s, x, y), 0xFF000000u) << x << "," << y;
    // The maxima are exclusive: the last column and row are 8, and the changed area ends at 9.
    EXPECT_EQ(changed.xmin, 0); EXPECT_EQ(changed.xmax, 9); EXPECT_EQ(changed.ymax, 9);
}

TEST_F(BitmapDataNativesTest, GetColorBoundsRect) {
    ScriptValue b = New(6, 5, false, 0xFF000000u);
    Rect r;
    // With no matching pixel the call still returns true, and the rectangle is all zeros.
    EXPECT_TRUE(BitmapData::GetColorBoundsRect(Native(b)->surface, 0xFFFFFFFFu, 0xFFFF0000u, true, &r));
    EXPECT_EQ(r.xmin, 0); EXPECT_EQ(r.xmax, 0); EXPECT_EQ(r.ymax, 0);
    Store(b, 0, 0, 0xFFFF0000u);
    BitmapData::GetColorBoundsRect(Native(b)->surface, 0xFFFFFFFFu, 0xFFFF0000u, true, &r);
    // The maxima lie one past the last match, so a match at (0, 0) gives 0..1 and can be told from
    // the empty result.
    EXPECT_EQ(r.xmin, 0); EXPECT_EQ(r.xmax, 1); EXPECT_EQ(r.ymin, 0); EXPECT_EQ(r.ymax, 1);
    Store(b, 0, 0, 0xFF000000u), Store(b, 4, 1, 0xFFFF0000u), Store(b, 1, 3, 0xFFFF0000u), Store(b, 5, 2, 0xFFFF0000u);
    // The mask keeps only the red byte. The matches (4, 1), (1, 3) and (5, 2) span columns 1 to 5
    // and rows 1 to 3, which gives 1..6 and 1..4 with exclusive ends.
    BitmapData::GetColorBoundsRect(Native(b)->surface, 0x00FF0000u, 0x00FF0000u, true, &r);
    EXPECT_EQ(r.xmin, 1); EXPECT_EQ(r.xmax, 6); EXPECT_EQ(r.ymin, 1); EXPECT_EQ(r.ymax, 4);
    // Not the colour: everything but row 0's black is black too... the whole bitmap's black pixels.
    BitmapData::GetColorBoundsRect(Native(b)->surface, 0x00FF0000u, 0x00FF0000u, false, &r);
    EXPECT_EQ(r.xmin, 0); EXPECT_EQ(r.xmax, 6); EXPECT_EQ(r.ymin, 0); EXPECT_EQ(r.ymax, 5);
    ScriptValue rect = Call(NativeBitmapData, 13, b, {Num(0x00FF0000), Num(0x00FF0000)});
    EXPECT_TRUE(rect.IsObject());
}

TEST_F(BitmapDataNativesTest, HitTestEdgesAndThresholds) {
    ScriptValue opaque = New(4, 4, false), clear = New(4, 4, true, 0);
    Store(clear, 0, 0, 0xFFFFFFFFu), Store(clear, 1, 0, 0xFF000000u), Store(clear, 3, 3, 0x80800000u);
    auto hit = [&](ScriptValue self, std::vector<ScriptValue> args) { return DescribeValue(Call(NativeBitmapData, 16, self, args)); };
    // The right and bottom edges of the placed rectangle count for an opaque bitmap, not a transparent one.
    EXPECT_EQ(hit(opaque, {PointObject(10, 10), Num(0), PointObject(14, 14)}), "bool:true");
    EXPECT_EQ(hit(opaque, {PointObject(10, 10), Num(0), PointObject(15, 14)}), "bool:false");
    EXPECT_EQ(hit(clear, {PointObject(0, 0), Num(0), PointObject(4, 3)}), "bool:false");
    // Threshold 255: opaque white is hit, opaque black is not.
    EXPECT_EQ(hit(clear, {PointObject(0, 0), Num(255), PointObject(0, 0)}), "bool:true");
    EXPECT_EQ(hit(clear, {PointObject(0, 0), Num(255), PointObject(1, 0)}), "bool:false");
    // The rectangle from (3, 3) meets the bitmap only in its corner pixel, whose alpha is 0x80. A
    // threshold equal to that alpha is a hit, and one higher is a miss.
    EXPECT_EQ(hit(clear, {PointObject(0, 0), Num(0x80), RectObject(3, 3, 5, 5)}), "bool:true");
    EXPECT_EQ(hit(clear, {PointObject(0, 0), Num(0x81), RectObject(3, 3, 5, 5)}), "bool:false");
    // Two opaque bitmaps sharing only an edge.
    EXPECT_EQ(hit(opaque, {PointObject(0, 0), Num(0), New(2, 2, false), PointObject(4, 0)}), "bool:true");
    EXPECT_EQ(hit(opaque, {PointObject(0, 0), Num(0), New(2, 2, false), PointObject(5, 0)}), "bool:false");
    // The bitmap is tested against itself moved by (3, 3), so its corner pixel with alpha 0x80
    // lies under its own opaque white pixel (0, 0). Each side has its own threshold, 0x80 and
    // 0xFF, and both are just met.
    EXPECT_EQ(hit(clear, {PointObject(0, 0), Num(0x80), clear, PointObject(3, 3), Num(0xFF)}), "bool:true");
}

TEST_F(BitmapDataNativesTest, Noise) {
    auto pixels = [&](ScriptValue b) {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < Native(b)->Height(); ++y)
            for (int32_t x = 0; x < Native(b)->Width(); ++x) out.push_back(Stored(b, x, y));
        return out;
    };
    ScriptValue a = New(16, 8), b = New(16, 8), c = New(16, 8);
    Run(a, 19, {Num(0), Num(0), Num(255), Num(15)});
    Run(b, 19, {Num(1), Num(0), Num(255), Num(15)});
    Run(c, 19, {Num(2), Num(0), Num(255), Num(15)});
    // Seed 0 acts as seed 1, so these two must match, while seed 2 must differ.
    EXPECT_EQ(pixels(a), pixels(b));
    EXPECT_NE(pixels(a), pixels(c));
    for (uint32_t p : pixels(a)) {
        EXPECT_LE((p >> 16) & 255, p >> 24); EXPECT_LE(p & 255, p >> 24);
    }
    ScriptValue black = New(8, 8, false);
    // Channel 8 is alpha alone. An opaque bitmap has none to vary, so the pixels come out black
    // with alpha 255.
    Run(black, 19, {Num(5), Num(0), Num(255), Num(8)});
    for (uint32_t p : pixels(black)) EXPECT_EQ(p, 0xFF000000u);
    ScriptValue grey = New(8, 8, false);
    // The last argument asks for grey, where one random value is shared by red, green and blue.
    Run(grey, 19, {Num(5), Num(0), Num(255), Num(7), Bool(true)});
    std::set<uint32_t> greys;
    for (uint32_t p : pixels(grey)) {
        EXPECT_EQ((p >> 16) & 255, p & 255); EXPECT_EQ((p >> 8) & 255, p & 255);
        greys.insert(p);
    }
    EXPECT_GT(greys.size(), 10u);
    // Every range, high below low included, stays finite and never divides by 0.
    for (auto [lo, hi] : std::vector<std::pair<double, double>>{{-2147483648.0, 2147483647.0}, {10, 9}, {5, 5}}) {
        Run(grey, 19, {Num(3), Num(lo), Num(hi), Num(7)});
    }
    for (uint32_t p : pixels(grey)) EXPECT_EQ(p, 0xFF050505u);
}

TEST_F(BitmapDataNativesTest, PerlinNoise) {
    auto pixels = [&](ScriptValue b) {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < Native(b)->Height(); ++y)
            for (int32_t x = 0; x < Native(b)->Width(); ++x) out.push_back(Stored(b, x, y));
        return out;
    };
    // Keeps the base sizes at 30 and 20 so that the calls below differ only in what they test. The
    // native takes octaves before seed, the reverse of this helper's parameters.
    auto perlin = [&](ScriptValue b, double seed, double octaves, bool stitch, bool fractal, double channels) {
        return Run(b, 14, {Num(30), Num(20), Num(octaves), Num(seed), Bool(stitch), Bool(fractal), Num(channels)});
    };
    ScriptValue a = New(40, 30), b = New(40, 30), c = New(40, 30);
    EXPECT_EQ(perlin(a, 0, 3, false, true, 15), 0);
    perlin(b, 1, 3, false, true, 15);
    perlin(c, 7, 3, false, true, 15);
    EXPECT_EQ(pixels(a), pixels(b));
    EXPECT_NE(pixels(a), pixels(c));
    for (uint32_t p : pixels(c)) {
        const uint32_t alpha = p >> 24;
        EXPECT_LE((p >> 16) & 255, alpha); EXPECT_LE((p >> 8) & 255, alpha); EXPECT_LE(p & 255, alpha);
    }
    // No octaves: turbulence 0, fractal noise 127.
    ScriptValue o = New(4, 4, false);
    perlin(o, 3, 0, false, true, 7);
    // With no octaves the sum is 0. Fractal noise maps it to (0 + 255) >> 1 = 127, or 0x7F, while
    // turbulence leaves it at 0.
    for (uint32_t p : pixels(o)) EXPECT_EQ(p, 0xFF7F7F7Fu);
    perlin(o, 3, 0, false, false, 7);
    for (uint32_t p : pixels(o)) EXPECT_EQ(p, 0xFF000000u);
    // Stitched at width 100 and base 30 the noise tiles: moved one pixel left, column 99 shows what column
    // 0 showed (x = 100 wraps to x = 0), every other column its right neighbour's.
    ScriptValue s1 = New(100, 4, false), s2 = New(100, 4, false);
    // One offset point per octave; a single point is enough because these calls use one octave.
    ScriptValue offsets1 = Array({PointObject(0, 0)}), offsets2 = Array({PointObject(1, 0)});
    Run(s1, 14, {Num(30), Num(30), Num(1), Num(9), Bool(true), Bool(true), Num(1), Bool(false), offsets1});
    Run(s2, 14, {Num(30), Num(30), Num(1), Num(9), Bool(true), Bool(true), Num(1), Bool(false), offsets2});
    int32_t apart = 0;
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            const int32_t a = int32_t((Stored(s2, x, y) >> 16) & 255), b = int32_t((Stored(s1, (x + 1) % 100, y) >> 16) & 255);
            // A difference of 1 is allowed because the same noise point is reached through
            // different floating-point coordinates, which may round to neighbouring values.
            apart += std::abs(a - b) > 1;
        }
    EXPECT_EQ(apart, 0);
    // Without stitching the same offset gives other noise.
    Run(s2, 14, {Num(30), Num(30), Num(1), Num(9), Bool(false), Bool(true), Num(1), Bool(false), offsets2});
    EXPECT_NE(pixels(s1), pixels(s2));
    // Hostile bases, offsets and octave counts finish with defined pixels.
    ScriptValue h = New(8, 8);
    // The reciprocal of 1e-310 overflows to infinity, so the frequency itself is not finite. No
    // result is compared; the call only has to come back.
    Run(h, 14, {Num(1e-310), Num(-1e308), Num(1000), Num(-5), Bool(true), Bool(false), Num(15), Bool(false),
                Array({PointObject(1e300, -1e300)})});
}

// The turbulence function of the SVG 1.1 feTurbulence primitive, transcribed in its own shape (one noise
// value per call, the tables rebuilt per seed, the gradients divided by their length), with the player's
// changes: the lattice cell is the nearest integer to t - 0.5 (ties to even), the stitch tests come before
// the cells are reduced, each octave has its offset, the sum is scaled by 255 and rounded ties to even.
struct TurbulenceReference {
    static constexpr int kB = 0x100, kBM = 0xff, kN = 0x1000;
    // Twice 256 entries plus 2, because a lookup adds a lattice value of up to 255 to a cell
    // number of up to 255. The sum needs no second reduction.
    int lattice[kB + kB + 2];
    double gradient[4][kB + kB + 2][2];
    // Width and height count lattice cells in the tile. The wrap values are the first cells past
    // it and include the bias kN, so they can be compared directly with the biased cell numbers.
    struct Stitch {
        long long width, height, wrapX, wrapY;
    };

    static long Random(long seed) {
        // Computes 16807 * seed modulo 2147483647 without a large product, using 2147483647 =
        // 127773 * 16807 + 2836. Seed 1 gives 16807; seed 127773 gives -2836, which the next line
        // lifts to 2147480811. Valid seeds are 1 to 2147483646, since 0 lies outside the
        // generator's cycle.
        long result = 16807 * (seed % 127773) - 2836 * (seed / 127773);
        if (result <= 0) result += 2147483647;
        return result;
    }
    explicit TurbulenceReference(long seed) {
        // Brings zero and negative seeds into the valid range: 0 becomes 1, and -3 becomes 4.
        if (seed <= 0) seed = -(seed % (2147483647 - 1)) + 1;
        if (seed > 2147483647 - 1) seed = 2147483647 - 1;
        int i = 0;
        // The order of draws is part of the result: channel, then entry, then x before y, all from
        // one running seed, with the shuffle drawing afterwards. Swapping loops would give other
        // tables for the same seed.
        for (int k = 0; k < 4; k++) {
            for (i = 0; i < kB; i++) {
                lattice[i] = i;
                for (int j = 0; j < 2; j++) gradient[k][i][j] = double(((seed = Random(seed)) % (kB + kB)) - kB) / kB;
                const double s = std::sqrt(gradient[k][i][0] * gradient[k][i][0] + gradient[k][i][1] * gradient[k][i][1]);
                gradient[k][i][0] /= s;
                gradient[k][i][1] /= s;
            }
        }
        // The loops above leave i at 256, so this shuffle runs from 255 down to 1 and swaps each
        // entry with a random one. Entry 0 is not visited in its own right but can be picked as
        // the partner.
        while (--i) {
            const int k = lattice[i];
            const int j = int((seed = Random(seed)) % kB);
            lattice[i] = lattice[j];
            lattice[j] = k;
        }
        // Repeats the start of the tables after entry 255. Ascending order matters: the last two
        // passes read entries 256 and 257, which the first two passes have written.
        for (i = 0; i < kB + 2; i++) {
            lattice[kB + i] = lattice[i];
            for (int k = 0; k < 4; k++)
                for (int j = 0; j < 2; j++) gradient[k][kB + i][j] = gradient[k][i][j];
        }
    }
    // Runs from 0 to 1 with slope 0 at both ends, so the noise has no visible crease where two
    // cells meet.
    static double Curve(double t) { return t * t * (3. - 2. * t); }
    static double Lerp(double t, double a, double b) { return a + t * (b - a); }
    double Noise2(int channel, const double vec[2], const Stitch* stitch) const {
        // Adding 4096 makes moderately negative coordinates positive. As a multiple of 256, it
        // vanishes again when the cell numbers are masked.
        double t = vec[0] + kN;
        // For t = 4096.3 this rounds 4095.8 to cell 4096 and leaves rx0 = 0.3. For t = 4097 the
        // tie goes to the even 4096 and rx0 is 1, which gives the right-hand corner full weight.
        long long bx0 = std::llrint(t - 0.5), bx1 = bx0 + 1;
        const double rx0 = t - double(bx0), rx1 = rx0 - 1.0;
        t = vec[1] + kN;
        long long by0 = std::llrint(t - 0.5), by1 = by0 + 1;
        const double ry0 = t - double(by0), ry1 = ry0 - 1.0;
        // Has to precede the masking, since the wrap values are in biased cells. With 3 cells
        // across, wrapX is 4099, so a right corner of 4099 goes back to 4096 and meets the tile's
        // first column.
        if (stitch) {
            if (bx0 >= stitch->wrapX) bx0 -= stitch->width;
            if (bx1 >= stitch->wrapX) bx1 -= stitch->width;
            if (by0 >= stitch->wrapY) by0 -= stitch->height;
            if (by1 >= stitch->wrapY) by1 -= stitch->height;
        }
        bx0 &= kBM, bx1 &= kBM, by0 &= kBM, by1 &= kBM;
        const int i = lattice[bx0], j = lattice[bx1];
        // Picks a gradient for each corner by hashing x first and then adding y. The first digit
        // of each name is the x side and the second the y side.
        const int b00 = lattice[i + by0], b10 = lattice[j + by0], b01 = lattice[i + by1], b11 = lattice[j + by1];
        const double sx = Curve(rx0), sy = Curve(ry0);
        const double* q = gradient[channel][b00];
        // Each corner contributes the dot product of its gradient with the vector from that corner
        // to the point; these are blended along x and then along y.
        double u = rx0 * q[0] + ry0 * q[1];
        q = gradient[channel][b10];
        double v = rx1 * q[0] + ry0 * q[1];
        const double a = Lerp(sx, u, v);
        q = gradient[channel][b01];
        u = rx0 * q[0] + ry1 * q[1];
        q = gradient[channel][b11];
        v = rx1 * q[0] + ry1 * q[1];
        const double b = Lerp(sx, u, v);
        return Lerp(sy, a, b);
    }
    // The channel value at pixel (x, y) of a width x height tile.
    int Turbulence(int channel, int x, int y, double baseX, double baseY, int octaves, bool fractal, bool stitching,
                   int width, int height, const std::vector<std::pair<double, double>>& offsets) const {
        // A base of 0 gives frequency 0, so the noise does not vary with position on that axis.
        // The sign of a base is ignored.
        double fx = baseX != 0 ? 1 / std::fabs(baseX) : 0, fy = baseY != 0 ? 1 / std::fabs(baseY) : 0;
        Stitch stitch{};
        if (stitching) {
            if (fx != 0.0) {
                const double lo = std::floor(width * fx) / width, hi = std::ceil(width * fx) / width;
                // Chooses the whole number of cells per tile nearer in ratio. Width 100 and base
                // 30 give 3.33 cells: 0.0333 / 0.03 = 1.11 is below 0.04 / 0.0333 = 1.2, so 3
                // cells win. When less than one cell fits, lo is 0 and hi is taken, which also
                // avoids dividing by 0.
                fx = lo != 0 && fx / lo < hi / fx ? lo : hi;
            }
            if (fy != 0.0) {
                const double lo = std::floor(height * fy) / height, hi = std::ceil(height * fy) / height;
                fy = lo != 0 && fy / lo < hi / fy ? lo : hi;
            }
            stitch.width = std::llrint(width * fx);
            stitch.wrapX = kN + stitch.width;
            stitch.height = std::llrint(height * fy);
            stitch.wrapY = kN + stitch.height;
        }
        double sum = 0, amplitude = 255;
        for (int k = 0; k < octaves; k++) {
            // Octaves beyond the end of the offset list use no offset. Offsets are in pixels,
            // because they are added before the frequency is applied.
            const double ox = k < int(offsets.size()) ? offsets[size_t(k)].first : 0;
            const double oy = k < int(offsets.size()) ? offsets[size_t(k)].second : 0;
            const double vec[2] = {(x + ox) * fx, (y + oy) * fy};
            const double n = Noise2(channel, vec, stitching ? &stitch : nullptr);
            sum += (fractal ? n : std::fabs(n)) * amplitude;
            fx *= 2, fy *= 2, amplitude *= 0.5;
            if (stitching) {
                stitch.width *= 2;
                // Doubles the cell count without doubling the bias: 4099 becomes 2 * 4099 - 4096 =
                // 4102, that is 4096 plus 6 cells.
                stitch.wrapX = 2 * stitch.wrapX - kN;
                stitch.height *= 2;
                stitch.wrapY = 2 * stitch.wrapY - kN;
            }
        }
        // Fractal sums are signed, so they are shifted by 255 and halved. Turbulence adds absolute
        // values and needs no shift. The caller clamps the result.
        return fractal ? int(std::llrint(sum + 255.0)) >> 1 : int(std::llrint(sum));
    }
};

// perlinNoise against the transcribed reference, pixel by pixel, for fractal noise and turbulence, with
// and without stitching, per-octave offsets, grey, alpha and opaque bitmaps. The gradients are divided
// here and multiplied by the inverse length in the player, so a last-bit difference may move a value by
// one, and rarely.
TEST_F(BitmapDataNativesTest, PerlinNoiseFollowsTheTurbulenceReference) {
    struct Case {
        double baseX, baseY;
        int octaves, seed;
        bool stitch, fractal;
        uint32_t channels;
        bool grey, transparent;
        std::vector<std::pair<double, double>> offsets;
    };
    // Between them the rows cover a negative seed, a base of 0, offset lists shorter than the
    // octave count, partial channel sets, and grey combined with alpha.
    const Case cases[] = {
        {30, 20, 3, 7, false, true, 15, false, true, {}},
        {12.5, 40, 5, -3, true, false, 7, false, false, {{3, -2}, {0.5, 7}, {-11, 0}}},
        {8, 8, 4, 12345, true, true, 9, false, true, {{1, 1}}},
        {0, 16, 2, 99, false, false, 8, true, true, {{5, 0}, {2, 3}}},
        {64, 64, 8, 1, false, true, 15, false, true, {}},
    };
    int differing = 0, total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "base " << c.baseX << "," << c.baseY << " octaves " << c.octaves);
        const int w = 37, h = 23;
        ScriptValue b = New(w, h, c.transparent);
        std::vector<ScriptValue> points;
        for (auto [x, y] : c.offsets) points.push_back(PointObject(x, y));
        ASSERT_EQ(Run(b, 14, {Num(c.baseX), Num(c.baseY), Num(c.octaves), Num(c.seed), Bool(c.stitch), Bool(c.fractal),
                              Num(c.channels), Bool(c.grey), ArrayOf(points)}),
                  0);
        const TurbulenceReference reference(c.seed);
        // The alpha channel takes noise only if it is requested and the bitmap can hold it;
        // otherwise it stays at 255.
        const bool alpha = c.transparent && (c.channels & 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Noise channels are handed out in the order they are used, not by colour. With
                // channels 9, red takes table 0 and alpha takes table 1, so the calls below must
                // keep the order red, green, blue, alpha.
                int slot = 0;
                int red = 0, green = 0, blue = 0, a = 255;
                auto next = [&] {
                    return reference.Turbulence(slot++, x, y, c.baseX, c.baseY, c.octaves, c.fractal, c.stitch, w, h,
                                                c.offsets);
                };
                if (c.grey) {
                    red = green = blue = next();
                } else {
                    if (c.channels & 1) red = next();
                    if (c.channels & 2) green = next();
                    if (c.channels & 4) blue = next();
                }
                if (alpha) a = next();
                // Alpha is settled first because it is the upper bound for the colours. They are
                // cut off at alpha rather than multiplied by it: red 200 under alpha 120 is stored
                // as 120.
                a = std::clamp(a, 0, 255);
                const uint32_t want = uint32_t(a) << 24 | uint32_t(std::clamp(red, 0, a)) << 16 |
                                      uint32_t(std::clamp(green, 0, a)) << 8 | uint32_t(std::clamp(blue, 0, a));
                const uint32_t got = Stored(b, x, y);
                int worst = 0;
                // Compares byte by byte, since a difference of one in a high byte would look huge
                // if whole words were subtracted.
                for (int k = 0; k < 32; k += 8) worst = std::max(worst, std::abs(int((got >> k) & 255) - int((want >> k) & 255)));
                ASSERT_LE(worst, 1) << x << "," << y << std::hex << " got " << got << " want " << want;
                differing += worst > 0;
                ++total;
            }
    }
    // Five cases of 37 x 23 pixels make 4255 in total, so fewer than 42 pixels may be off by one.
    EXPECT_LT(differing, total / 100);
}

TEST_F(BitmapDataNativesTest, DrawOfABitmapCloneAndDispose) {
    ScriptValue src = New(5, 4, true, 0);
    FillRandom(src, 9);
    ScriptValue dst = New(5, 4, true, 0);
    EXPECT_EQ(Run(dst, 8, {src}), 0);
    // Drawing unscaled onto a clear bitmap copies the words.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Stored(dst, x, y), Stored(src, x, y)) << x << "," << y;
    ScriptValue copy = Call(NativeBitmapData, 21, src, {});
    ASSERT_TRUE(copy.IsObject());
    // Separate native objects are needed for what follows: the source is disposed of, and the copy
    // must go on working.
    EXPECT_NE(Native(copy), Native(src));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Stored(copy, x, y), Stored(src, x, y));
    Call(NativeBitmapData, 22, src, {});
    // The -1 here is the result code of a disposed receiver and not a white pixel; the width query
    // on the next line gives the same code, while the clone still reports its width of 5.
    EXPECT_EQ(Run(src, 10, {Num(0), Num(0)}), -1);
    EXPECT_EQ(Run(src, 100, {}), -1);
    EXPECT_EQ(Run(copy, 100, {}), 5);
}

}  // namespace
}  // namespace tvx
