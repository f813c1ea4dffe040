// Bitmaps that clips show: attachBitmap and beginBitmapFill draw the BitmapData's pixels and follow its
// changes; dispose leaves them drawing nothing; a bitmap whose script object is collected lives on while a
// clip shows it.
#include <gtest/gtest.h>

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
    ScriptValue Root() { return ScriptValue::Pointer(player.rootLevel->EnsureRootObject(), ScriptValue::kTagObject); }
};

TEST(AttachedBitmap, ShownFollowedAndDisposed) {
    Stage s;
    ScriptObject* object = s.player.CreateScriptObject(0);
    object->AddRef();
    const ScriptValue self = ScriptValue::Pointer(object, ScriptValue::kTagObject);
    s.Call(NativeBitmapData, 0, self, {s.Number(20), s.Number(10), ScriptValue(), s.Number(double(0xFFFF0000u))}, true);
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

}  // namespace
}  // namespace tvx
