// The player's window showing embedded VP6-style video: instances at ratios 0, 1 and 2, one turned, one
// that the timeline moves frame by frame (past a refused key frame), and codec-5 video over the stage
// and over a shape. The window's pixels equal the writer's model through the table conversion within 3
// per channel, the alpha composites within 4.
#include "WindowRig.h"
#include "support/Vp6Movie.h"

namespace {

using namespace windowrig;
using namespace tvx::testing::vp6movie;

class Vp6Window : public PlayerWindow {};

// The worst channel difference of a region of the window from an expectation.
template <typename Expect>
int WorstIn(const Screenshot& shot, int left, int top, int width, int height, Expect expect) {
    if (shot.width < left + width || shot.height < top + height) return 1000;
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) worst = std::max(worst, ChannelDistance(shot.At(left + x, top + y), expect(x, y)));
    return worst;
}

TEST_F(Vp6Window, ShowsTheModelsPictures) {
    Streams streams;
    Converter conv;
    std::string movie = dir_.Write("vp6.tvx", BuildMovie(streams, true));
    std::vector<std::string> env = Env();
    for (const char* v : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR="})
        env.push_back(v + dir_.path);
    Child player;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, movie}, env));
    Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player.Errors();
    auto picture = [&](int index) {
        return [&, index](int x, int y) { return conv.Of(streams.pictures[index], x, y); };
    };
    auto fixedParts = [&](const Screenshot& s) {
        return WorstIn(s, 80, 0, kVideoW, kVideoH, picture(1)) <= 3 && WorstIn(s, 160, 0, kVideoW, kVideoH, picture(2)) <= 3 &&
               WorstIn(s, 330 - kVideoH, 10, kVideoH, kVideoW, [&](int x, int y) { return conv.Of(streams.pictures[1], y, kVideoH - 1 - x); }) <= 3 &&
               WorstIn(s, 10, 110, kAlphaW, kAlphaH, [&](int x, int y) { return AlphaComposite(conv, streams, x, y, ColourBelow(10 + x, 110 + y)); }) <= 4 &&
               WorstIn(s, 100, 110, kAlphaW, kAlphaH, [&](int x, int y) { return AlphaComposite(conv, streams, x, y, ColourBelow(100 + x, 110 + y)); }) <= 4;
    };
    // The timeline moves the first instance through frames 0, 1 and 2, then to the refused key frame 3,
    // which leaves frame 2's picture; the movie loops, so each picture comes round again.
    for (int frame : {0, 1, 2}) {
        Screenshot shot;
        EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, [&](const Screenshot& s) {
            return fixedParts(s) && WorstIn(s, 0, 0, kVideoW, kVideoH, picture(frame)) <= 3;
        })) << "frame " << frame << ": worst " << WorstIn(shot, 0, 0, kVideoW, kVideoH, picture(frame));
    }
    EXPECT_EQ(player.Errors(), "");
}

}  // namespace
