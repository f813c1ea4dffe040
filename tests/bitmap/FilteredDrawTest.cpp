// Instances placed with filters are drawn with them: the rendered stage against the reference shadow.
#include <gtest/gtest.h>

#include "ShadowMovie.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"

namespace tvx {
namespace {

using namespace filtertest;

// The stage RenderMovieFrame draws, as 0xRRGGBB.
std::vector<uint32_t> RenderStage(const std::vector<uint8_t>& bytes, int32_t scale) {
    // The target is Rgb32, so the top byte is masked off below and only colour is compared.
    CorePlayer player;
    player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player.rootLevel->Finish();
    OffscreenBuffer target(nullptr, kShadowStageWidth, kShadowStageHeight, SurfaceFormat::Rgb32, nullptr, 4);
    std::vector<uint32_t> out;
    // A frame that fails to render gives an empty vector, which the caller's size check reports.
    if (!RenderMovieFrame(&player, 0, &target, scale)) return out;
    for (int y = 0; y < kShadowStageHeight; ++y)
        for (int x = 0; x < kShadowStageWidth; ++x) out.push_back(Px(target, x, y) & 0xFFFFFF);
    return out;
}

// The largest difference over blue, green and red, not their sum: 0xFF0000 against 0xFE0003 gives
// 3. The top byte is ignored.
int32_t ChannelDistance(uint32_t a, uint32_t b) {
    int32_t worst = 0;
    for (int k = 0; k < 24; k += 8) worst = std::max(worst, std::abs(int32_t((a >> k) & 255) - int32_t((b >> k) & 255)));
    return worst;
}

TEST(FilteredDrawing, APlacedDropShadowShowsTheReferenceShadow) {
    const std::vector<uint32_t> expected = ExpectedShadowStage();
    // The reference itself: the square unchanged, the shadow below and to the right of it.
    EXPECT_EQ(expected[size_t(60) * kShadowStageWidth + 70], 0xFF0000u);
    // Pixel (101, 91), rows first in the index. Its blue must have dropped below 0xF0, so a
    // reference without any shadow there can't pass.
    EXPECT_LT(expected[size_t(91) * kShadowStageWidth + 101] & 0xFF, 0xF0u);
    EXPECT_EQ(expected[size_t(20) * kShadowStageWidth + 20], kShadowBackground);
    for (int32_t scale : {1, 4}) {
        const std::vector<uint32_t> stage = RenderStage(ShadowMovie(), scale);
        // This has to be an ASSERT: the loop below indexes expected with positions taken from
        // stage.
        ASSERT_EQ(stage.size(), expected.size());
        int32_t worst = 0, at = -1;
        for (size_t i = 0; i < stage.size(); ++i) {
            const int32_t d = ChannelDistance(stage[i], expected[i]);
            // The strict comparison keeps the first of equally bad pixels, and at stays -1 when
            // nothing differs.
            if (d > worst) worst = d, at = int32_t(i);
        }
        // One step per channel is tolerated for rounding; the message turns the flat index back
        // into x and y.
        EXPECT_LE(worst, 1) << "scale " << scale << " at (" << at % kShadowStageWidth << ", " << at / kShadowStageWidth
                            << "): " << std::hex << stage[size_t(at < 0 ? 0 : at)] << " expected "
                            << expected[size_t(at < 0 ? 0 : at)];
    }
}

}  // namespace
}  // namespace tvx
