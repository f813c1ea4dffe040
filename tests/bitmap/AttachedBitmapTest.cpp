// Bitmaps that clips show: attachBitmap and beginBitmapFill draw the BitmapData's pixels and follow its
// changes; dispose leaves them drawing nothing; a bitmap whose script object is collected lives on while a
// clip shows it.
#include <gtest/gtest.h>
#include <pixman.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "MovieBuilder.h"
#include "TagWriter.h"
#include "bitmap/BitmapData.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "render/RenderView.h"
#include "script/ClipObject.h"
#include "script/MovieClipNatives.h"
#include "script/NativeBinding.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

constexpr int kW = 160, kH = 120;

struct Stage {
    CorePlayer player;
    OffscreenBuffer target{nullptr, kW, kH, SurfaceFormat::Rgb32, nullptr, 4};

    Stage() {
        builder::MovieBuilder movie;
        movie.SetVersion(8);
        movie.SetStageSize(kW, kH).SetFrameRate(0x0C00);
        movie.AddTag(kTagBackgroundColor, builder::TagWriter().Rgb(255, 255, 255));
        movie.ShowFrame();
        const std::vector<uint8_t> bytes = movie.Build();
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
        RenderMovieFrame(&player, 0, &target, 4);
    }
    void Redraw() {
        player.display->DrawInvalidRects();
        player.display->ClearScreenRects();
    }
    uint32_t Pixel(int x, int y) const { return reinterpret_cast<const uint32_t*>(target.Row(y))[x] & 0xFFFFFF; }
    ScriptValue Number(double x) {
        ScriptValue v;
        v.SetNumber(x, &player);
        return v;
    }
    ScriptValue Call(NativeDispatcher native, int32_t index, ScriptValue self, std::vector<ScriptValue> args,
                     bool construct = false) {
        NativeCall call{&player, player.rootLevel, static_cast<int32_t>(args.size()), args.data(), construct ? 1 : 0,
                        ScriptValue(), self, index};
        native(&call);
        return construct ? call.thisValue : call.result;
    }
    // A script object made a BitmapData by the constructor with these arguments (the object is held).
    ScriptValue NewBitmap(std::vector<ScriptValue> args, ScriptObject** object) {
        *object = player.CreateScriptObject(0);
        (*object)->AddRef();
        const ScriptValue self = ScriptValue::Pointer(*object, ScriptValue::kTagObject);
        Call(NativeBitmapData, 0, self, std::move(args), true);
        return self;
    }
    ScriptValue Root() { return ScriptValue::Pointer(player.rootLevel->EnsureRootObject(), ScriptValue::kTagObject); }
};

TEST(AttachedBitmap, ShownFollowedAndDisposed) {
    Stage s;
    ScriptObject* object = nullptr;
    const ScriptValue self = s.NewBitmap({s.Number(20), s.Number(10), ScriptValue(), s.Number(double(0xFFFF0000u))}, &object);
    BitmapData* bitmap = GetBitmapSource(&s.player, self);
    ASSERT_NE(bitmap, nullptr);
    // Attached at depth 3, and a rectangle of the root filled with it at (100, 50).
    s.Call(NativeMovieClip, 25, s.Root(), {self, s.Number(3)});
    auto twentieths = [&](double px) { return s.Number(px); };
    s.Call(NativeMovieClipDrawing, 11, s.Root(), {self});
    s.Call(NativeMovieClipDrawing, 3, s.Root(), {twentieths(100), twentieths(50)});
    s.Call(NativeMovieClipDrawing, 4, s.Root(), {twentieths(120), twentieths(50)});
    s.Call(NativeMovieClipDrawing, 4, s.Root(), {twentieths(120), twentieths(60)});
    s.Call(NativeMovieClipDrawing, 4, s.Root(), {twentieths(100), twentieths(60)});
    s.Call(NativeMovieClipDrawing, 7, s.Root(), {});
    s.Redraw();
    EXPECT_EQ(s.Pixel(5, 5), 0xFF0000u);
    EXPECT_EQ(s.Pixel(25, 5), 0xFFFFFFu);
    EXPECT_EQ(s.Pixel(105, 55), 0xFF0000u);
    EXPECT_EQ(bitmap->linkCount, 2);

    // A pixel set is shown at the next redraw by both.
    s.Call(NativeBitmapData, 11, self, {s.Number(5), s.Number(5), s.Number(double(0xFF0000FFu))});
    s.Redraw();
    EXPECT_EQ(s.Pixel(5, 5), 0x0000FFu);
    EXPECT_EQ(s.Pixel(105, 55), 0x0000FFu);

    // The script object's reference goes, as its finaliser drops it (the conservative scan of this stack
    // could keep the object itself alive); the bitmap lives while the clips show it.
    object->nativeKind = 0;
    object->SetNativeData(0);
    bitmap->Release();
    object->Release();
    EXPECT_EQ(bitmap->referenceCount, 2);
    bitmap->SetPixel32(6, 5, 0xFF00FF00u);
    s.player.display->InvalidateStage();
    s.Redraw();
    EXPECT_EQ(s.Pixel(5, 5), 0x0000FFu);
    EXPECT_EQ(s.Pixel(6, 5), 0x00FF00u);
    EXPECT_EQ(s.Pixel(0, 0), 0xFF0000u);

    // Disposed: nothing of it is drawn, and nothing reads the freed pixels.
    bitmap->Dispose();
    s.Redraw();
    EXPECT_EQ(s.Pixel(5, 5), 0xFFFFFFu);
    EXPECT_EQ(s.Pixel(105, 55), 0xFFFFFFu);
    s.player.display->InvalidateStage();
    s.Redraw();
    EXPECT_EQ(s.Pixel(0, 0), 0xFFFFFFu);
}

// A pixel set in an attached bitmap redraws the 3 x 3 pixels around it on the stage, not the whole bitmap,
// and shows; a scaled one redraws that area scaled.
TEST(AttachedBitmap, AChangedPixelRedrawsItsNeighbourhoodOnly) {
    for (double scale : {1.0, 3.0}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale);
        Stage s;
        ScriptObject* object = nullptr;
        const ScriptValue self = s.NewBitmap({s.Number(40), s.Number(30), ScriptValue(), s.Number(double(0xFF00FF00u))}, &object);
        BitmapData* bitmap = GetBitmapSource(&s.player, self);
        ASSERT_NE(bitmap, nullptr);
        s.Call(NativeMovieClip, 25, s.Root(), {self, s.Number(3)});
        DisplayObject* shown = s.player.rootLevel->owner->firstChild;
        ASSERT_NE(shown, nullptr);
        shown->matrix.SetFloatIdentity();
        shown->matrix.a.real = shown->matrix.d.real = float(scale);
        shown->matrix.tx = 200, shown->matrix.ty = 100;
        shown->Invalidate();
        s.Redraw();
        s.Call(NativeBitmapData, 11, self, {s.Number(20), s.Number(15), s.Number(double(0xFFFF0000u))});
        DisplayRoot* display = s.player.display;
        display->UpdateInvalidRegions();
        const Rect dirty = display->stageView.invalidUnion;
        ASSERT_FALSE(dirty.IsEmpty());
        // Sub-pixels (4 a pixel): the 3 x 3 pixels scaled, grown by a pixel or two of anti-aliasing.
        const int32_t side = int32_t(4 * 3 * scale + 4 * 4);
        EXPECT_LE(dirty.Width(), side);
        EXPECT_LE(dirty.Height(), side);
        s.Redraw();
        const int x = 10 + int(20 * scale + scale / 2), y = 5 + int(15 * scale + scale / 2);
        EXPECT_EQ(s.Pixel(x, y), 0xFF0000u);
        EXPECT_EQ(s.Pixel(x + int(2 * scale), y), 0x00FF00u);
        object->Release();
    }
}

// An attached bitmap at a fractional place: snapping "auto" (the default) and "always" move it to whole
// pixels, where it is copied straight into the stage and equals pixman compositing the same premultiplied
// pixels over the white stage there; "never" draws it where it is, its first column half covered. Scaled
// by 2, "always" still snaps its place: its left edge is whole, with no partly covered column.
TEST(AttachedBitmap, PixelSnappingAndTheDirectCopy) {
    struct Case {
        const char* snapping;  // null: none given
        double x;              // pixels
        double scale;
        int expectedLeft;      // the whole pixel it lands on; -1: not snapped
    };
    const Case cases[] = {{nullptr, 10.3, 1, 10}, {"auto", 10.6, 1, 11}, {"always", 10.3, 1, 10},
                          {"never", 10.4, 1, -1}, {"always", 10.3, 2, 10}, {"auto", 10.3, 2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.snapping ? c.snapping : "(none)") << " at " << c.x << " scale " << c.scale);
        Stage s;
        ScriptObject* object = nullptr;
        const ScriptValue self = s.NewBitmap({s.Number(20), s.Number(10)}, &object);
        BitmapData* bitmap = GetBitmapSource(&s.player, self);
        ASSERT_NE(bitmap, nullptr);
        // Colours of every alpha, some of them see-through, and the edge columns fully opaque.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                const uint32_t alpha = x == 0 || x == 19 ? 255 : (x * 37 + y * 91) & 255;
                bitmap->SetPixel32(x, y, alpha << 24 | uint32_t(x * 12) << 16 | uint32_t(y * 25) << 8 | 0x80);
            }
        std::vector<ScriptValue> args{self, s.Number(3)};
        ScriptValue mode;
        if (c.snapping) {
            mode.SetString(&s.player, c.snapping, 8);
            args.push_back(mode);
        }
        s.Call(NativeMovieClip, 25, s.Root(), args);
        DisplayObject* shown = s.player.rootLevel->owner->firstChild;
        ASSERT_NE(shown, nullptr);
        shown->matrix.SetFloatIdentity();
        shown->matrix.a.real = shown->matrix.d.real = float(c.scale);
        shown->matrix.tx = int32_t(std::lround(c.x * 20));
        shown->matrix.ty = 5 * 20;
        shown->Invalidate();
        s.Redraw();

        if (c.expectedLeft >= 0 && c.scale == 1) {
            std::vector<uint32_t> white(size_t(kW) * kH, 0xFFFFFFFFu);
            pixman_image_t* stage = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, white.data(), kW * 4);
            pixman_image_t* source = pixman_image_create_bits(
                PIXMAN_a8r8g8b8, 20, 10, reinterpret_cast<uint32_t*>(bitmap->surface->Row(0)), bitmap->surface->rowStride);
            pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, stage, 0, 0, 0, 0, c.expectedLeft, 5, 20, 10);
            pixman_image_unref(source), pixman_image_unref(stage);
            int worst = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const uint32_t got = s.Pixel(x, y), want = white[size_t(y) * kW + x] & 0xFFFFFF;
                    for (int k = 0; k < 24; k += 8) worst = std::max(worst, std::abs(int((got >> k) & 255) - int((want >> k) & 255)));
                }
            EXPECT_LE(worst, 1);
        }
        // The column left of the bitmap's opaque first column: untouched when snapped, partly covered
        // when drawn where it is.
        const int left = c.expectedLeft >= 0 ? c.expectedLeft : int(c.x);
        const uint32_t edge = s.Pixel(left, 7);
        const uint32_t full = s.Pixel(left + 1, 7);
        EXPECT_EQ(s.Pixel(left - 1, 7), 0xFFFFFFu);
        if (c.expectedLeft >= 0) {
            EXPECT_EQ(edge, c.scale == 1 ? uint32_t(0x003280u) : full);
        } else {
            EXPECT_NE(edge & 0xFF0000, 0u) << std::hex << edge;  // blended with the white beside it
            EXPECT_NE(edge, 0xFFFFFFu);
        }
        object->Release();
    }
}

}  // namespace
}  // namespace tvx
