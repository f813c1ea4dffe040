// Embedded screen video as a person sees it: tvxplayer plays a builder-made movie under the X server and
// the window's pixels equal the encoder's input pictures, for instances at different ratios, scaled,
// turned and masked, one advanced frame by frame by the timeline; clear() shows the stage behind.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VideoScene.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "OwnFoldersWindow.h"

using namespace windowrig;
using namespace tvx::videoscene;

namespace {

class VideoWindow : public OwnFoldersWindow {
protected:
    // Waits until the window shows the expected stage; the count of differing pixels of the last look.
    int Differing(Window window, const std::vector<ScreenPicture>& pictures, const int (&ratios)[9],
                  const std::vector<std::pair<int, int>>& blankAreaOrigins = {}) {
        int differing = -1;
        Screenshot shot;
        WaitForPicture(display_, window, kPatienceMs, &shot, [&](const Screenshot& s) {
            if (s.width < kW || s.height < kH) return false;
            differing = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    uint32_t want = ExpectedStagePixel(pictures, ratios, x, y);
                    for (auto [bx, by] : blankAreaOrigins)
                        if (x >= bx && x < bx + kVideoW && y >= by && y < by + kVideoH) want = 0xffffff;
                    differing += s.At(x, y) != want;
                }
            return differing == 0;
        });
        return differing;
    }
};

TEST_F(VideoWindow, FramesShowTheEncodersPictures) {
    const std::vector<ScreenPicture> pictures = Pictures();
    Layout layout;
    layout.advance = 5;  // frame 5 has no data: frame 4 stays
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", dir_.Write("video.tvx", layout.Build(pictures))}, HermeticEnv()));
    const Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player_.Errors();
    EXPECT_EQ(Differing(window, pictures, {0, 5, 1, 2, 0, 0, 0, 0, 1}), 0) << player_.Errors();
}

TEST_F(VideoWindow, ClearShowsTheStageBehind) {
    const std::vector<ScreenPicture> pictures = Pictures();
    Layout layout;
    layout.advance = 2;
    layout.clearAtEnd = true;
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", dir_.Write("clear.tvx", layout.Build(pictures))}, HermeticEnv()));
    const Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player_.Errors();
    EXPECT_EQ(Differing(window, pictures, {0, 2, 1, 2, 0, 0, 0, 0, 1}, {{0, 0}}), 0) << player_.Errors();
}

}  // namespace
