// A video file opened as the movie, as a person plays it: tvxplayer opens a TVV file made here (screen
// video of a bar that moves three pixels a picture, a key picture every fourth, and sound whose samples
// tell where in the file they lie) under the test's own X server, with SDL's disk audio driver writing what
// it plays. The person's keys act on the video as on a movie: Play stops and starts the picture and the
// sound together, Rewind shows the first picture and stops, Forward and Back step to the next and the
// previous key picture; the context menu and the Control menu offer them as for a movie of many frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ScreenVideoEncoder.h"
#include "TvvWriter.h"
#include "host/MenuBarStrip.h"
#include "host/MenuView.h"
#include "host/PopupMenu.h"
#include "support/HeardSound.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"

using namespace windowrig;

namespace {

constexpr int kW = 320, kH = 240, kPictures = 100, kPeriodMs = 100, kKeyEvery = 4, kStep = 3;
constexpr int kBarTop = 40, kBarBottom = 200, kRow = 120;
constexpr uint32_t kPaper = 0xD4D0C8, kBar = 0x000080;
constexpr int kRate = 44100, kPerPicture = kRate * kPeriodMs / 1000;
// The left channel rises by one every 16 samples from kLow, over the whole file; the right one is its
// negative. A sample's value tells where in the sound it lies.
constexpr int kLow = -13781;

int16_t LeftAt(int64_t frame) { return static_cast<int16_t>(kLow + frame / 16); }

// A sound tag and a picture for each of `tags` moments `tagMs` apart, every fourth picture a key one: the
// bar of the picture of tag t at x = 3 t * 100 / tags (3 pixels wide, 100 places), its sound the file's
// frames from t * tagMs on, raw 16-bit stereo at 44.1 kHz. Each moment's sound is written before its
// picture, or after it. By default ten seconds, picture f with its bar at x = 3f.
std::vector<uint8_t> BarVideo(bool pictureFirst = false, int tags = kPictures, int tagMs = kPeriodMs) {
    tvx::builder::ScreenVideoEncoder encoder(1, 32, 32);
    tvx::builder::TvvWriter file(5);
    const int64_t tagFrames = int64_t{kRate} * tagMs / 1000;
    for (int t = 0; t < tags; ++t) {
        std::vector<uint8_t> sound{0x3F};
        for (int64_t n = t * tagFrames; n < (t + 1) * tagFrames; ++n) {
            for (const int16_t v : {LeftAt(n), static_cast<int16_t>(-LeftAt(n))}) {
                sound.push_back(static_cast<uint8_t>(v & 0xFF));
                sound.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
            }
        }
        tvx::builder::ScreenPicture p{kW, kH, std::vector<uint32_t>(size_t(kW) * kH, kPaper)};
        const int place = t * kPictures / tags;
        for (int y = kBarTop; y < kBarBottom; ++y)
            for (int x = kStep * place; x < kStep * place + kStep; ++x) p.pixels[size_t(y) * kW + x] = kBar;
        if (!pictureFirst) file.Audio(uint32_t(t * tagMs), sound);
        file.Video(uint32_t(t * tagMs), encoder.Encode(p, t % kKeyEvery == 0));
        if (pictureFirst) file.Audio(uint32_t(t * tagMs), sound);
    }
    return file.Bytes();
}

// The picture a screenshot shows (where its bar is), -1 for none.
int Picture(const Screenshot& s) {
    if (s.width < kW || s.height <= kRow) return -1;
    for (int x = 0; x < kW; ++x)
        if (s.At(x, kRow) == kBar && (x == 0 || s.At(x - 1, kRow) != kBar)) return x % kStep == 0 ? x / kStep : -1;
    return -1;
}

// The disk driver's output: 16-bit stereo frames.
std::vector<int16_t> Samples(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path.c_str());
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

// Runs of silent frames (both channels 0) of at least `least` frames with sound on both sides, as [from, to)
// frame indexes.
std::vector<std::pair<size_t, size_t>> SilentRuns(const std::vector<int16_t>& s, size_t least) {
    std::vector<std::pair<size_t, size_t>> runs;
    const size_t frames = s.size() / 2;
    bool sounded = false;
    for (size_t f = 0; f < frames;) {
        if (s[2 * f] != 0 || s[2 * f + 1] != 0) {
            sounded = true;
            ++f;
            continue;
        }
        size_t to = f;
        while (to < frames && s[2 * to] == 0 && s[2 * to + 1] == 0) ++to;
        if (sounded && to < frames && to - f >= least) runs.push_back({f, to});
        f = to;
    }
    return runs;
}

// Where in the file's sound an output frame lies (its frame index), -1 when the frame is none of it.
int64_t SourceFrame(const std::vector<int16_t>& s, size_t frame) {
    if (2 * frame + 1 >= s.size()) return -1;
    const int left = s[2 * frame], right = s[2 * frame + 1];
    if (left != -right) return -1;
    return int64_t{left - kLow} * 16;
}

class VideoFileWindow : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    }
    // Opens the video, with the disk driver writing what is heard, and waits until its picture plays.
    void Open(const std::vector<uint8_t>& file = BarVideo()) {
        std::vector<std::string> env = Env();
        env.insert(env.end(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + Heard()});
        ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, dir_.Write("bar.tvv", file)}, env));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_.Errors();
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) { return Picture(s) >= 5; }))
            << "the video plays: picture " << Picture(shot);
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    }
    std::string Heard() const { return dir_.path + "/heard.raw"; }
    int Shown() {
        Screenshot shot;
        return TakeScreenshot(display_, window_, &shot) ? Picture(shot) : -1;
    }
    bool Key(const char* key) { return XdoTool({"key", key}); }
    // Watches the picture until one has stood for a whole second (the time the watch takes from the
    // machine's clock): that picture, or -1 when none stood within the patience.
    int StillForASecond() {
        const auto until = Clock::now() + std::chrono::milliseconds(kPatienceMs);
        int picture = -2;
        auto since = Clock::now();
        while (Clock::now() < until) {
            const int now = Shown();
            if (now != picture) {
                picture = now;
                since = Clock::now();
            } else if (now >= 0 && Clock::now() - since >= std::chrono::seconds(1)) {
                return picture;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    bool AwaitPicture(const std::function<bool(int)>& wanted) {
        Screenshot shot;
        return WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) { return wanted(Picture(s)); });
    }
    // Where in the file the sound went on after its last stop (half a second or more of silence), read
    // twice the fade's length past it, where it plays at its full level: -1 when it never stopped or never
    // went on.
    int64_t WhereTheSoundWentOn() {
        const std::vector<int16_t> heard = Samples(Heard());
        const std::vector<std::pair<size_t, size_t>> gaps = SilentRuns(heard, kRate / 2);
        if (gaps.empty() || gaps.back().second + 4096 >= heard.size() / 2) return -1;
        return SourceFrame(heard, gaps.back().second + 4096);
    }
    void Quit() {
        ASSERT_TRUE(Key("ctrl+q"));
        EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        window_ = 0;
    }
    void TearDown() override {
        if (window_ != 0) {
            RequestWindowClose(display_, window_);
            player_.Wait();
        }
    }

    Child player_;
    Window window_ = 0;
};

// Ctrl+Enter stops the picture where it is, for as long as it is left (it went on moving: a bar at
// x = 51 was at 67 a second and a half later), and the sound with it; Ctrl+Enter again starts both from
// there. The sound is silent while the picture stands and goes on from where it stopped, not from where it
// would have been.
TEST_F(VideoFileWindow, PlayStopsAndStartsThePictureAndTheSoundTogether) {
    Open();
    if (HasFatalFailure()) return;
    const int before = Shown();
    ASSERT_TRUE(Key("ctrl+Return"));
    const int still = StillForASecond();
    // The key is read within a few pictures.
    EXPECT_GE(still, before);
    EXPECT_LE(still, before + 5) << "the picture went on moving after Play";
    ASSERT_TRUE(Key("ctrl+Return"));
    // Half a second of it, the sound with it.
    EXPECT_TRUE(AwaitPicture([&](int p) { return p > still + 5; })) << "Play starts the picture again";
    Quit();
    const std::vector<int16_t> heard = Samples(Heard());
    const std::vector<std::pair<size_t, size_t>> gaps = SilentRuns(heard, kRate / 2);
    size_t longest = 0;
    for (const auto& [from, to] : gaps) {
        longest = std::max(longest, to - from);
        // Twice the fade's length on either side of the silence: the sound at its full level.
        ASSERT_GT(from, 4096u);
        ASSERT_LT(to + 4096, heard.size() / 2) << "the sound went on";
        const int64_t stopped = SourceFrame(heard, from - 4096), went = SourceFrame(heard, to + 4096);
        ASSERT_GE(stopped, 0) << "the sound before the silence at " << from << " is the file's";
        ASSERT_GE(went, 0) << "the sound after the silence at " << to << " is the file's";
        EXPECT_LT(std::abs(went - stopped), kRate * 3 / 10)
            << "the sound went on from " << went << ", having stopped at " << stopped;
    }
    EXPECT_GE(longest, size_t(kRate) * 9 / 10) << "the sound was silent while the picture stood";
}

// Ctrl+R shows the first picture and stops there (it left the video playing); Ctrl+Right and Ctrl+Left then
// step to the next and the previous key picture; Ctrl+Enter plays from the picture shown, its sound from
// the same place.
TEST_F(VideoFileWindow, RewindShowsTheFirstPictureAndForwardAndBackStep) {
    Open();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Key("ctrl+r"));
    EXPECT_TRUE(AwaitPicture([](int p) { return p == 0; })) << "Rewind shows the first picture: " << Shown();
    EXPECT_EQ(StillForASecond(), 0) << "and stops there";
    const std::pair<const char*, int> steps[] = {{"ctrl+Right", kKeyEvery}, {"ctrl+Right", 2 * kKeyEvery},
                                                 {"ctrl+Left", kKeyEvery}};
    for (const auto& step : steps) {
        const char* key = step.first;
        const int picture = step.second;  // a plain local: clang before 16 cannot capture a structured binding
        ASSERT_TRUE(Key(key));
        EXPECT_TRUE(AwaitPicture([&](int p) { return p == picture; })) << key << ": picture " << Shown();
    }
    EXPECT_EQ(StillForASecond(), kKeyEvery);
    ASSERT_TRUE(Key("ctrl+Return"));
    EXPECT_TRUE(AwaitPicture([](int p) { return p > kKeyEvery + 5; })) << "Play plays from there";
    Quit();
    const int64_t went = WhereTheSoundWentOn();
    ASSERT_GE(went, 0) << "the sound stopped with the picture and went on";
    EXPECT_NEAR(double(went), double(kKeyEvery * kPerPicture), kRate * 0.3) << "the sound plays from the picture shown";
}

// Ctrl+R shows the first picture, whether each moment's sound was written before its picture or after it
// (after it, Rewind showed the second picture: the seek went forward from the first picture's sound to the
// next key picture), with the video playing or stopped; Play then plays the sound from the file's start.
class VideoFileRewind : public VideoFileWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(VideoFileRewind, ShowsTheFirstPicturePlayingOrStopped) {
    Open(BarVideo(GetParam()));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Key("ctrl+r"));
    EXPECT_EQ(StillForASecond(), 0) << "Rewind while playing shows the first picture";
    ASSERT_TRUE(Key("ctrl+Return"));
    ASSERT_TRUE(AwaitPicture([](int p) { return p > 5; })) << "Play plays from there";
    ASSERT_TRUE(Key("ctrl+Return"));
    ASSERT_GT(StillForASecond(), 5);
    ASSERT_TRUE(Key("ctrl+r"));
    EXPECT_EQ(StillForASecond(), 0) << "Rewind while stopped shows the first picture";
    ASSERT_TRUE(Key("ctrl+Return"));
    ASSERT_TRUE(AwaitPicture([](int p) { return p > 5; })) << "Play plays from there";
    Quit();
    const int64_t went = WhereTheSoundWentOn();
    ASSERT_GE(went, 0) << "the sound stopped with the picture and went on";
    EXPECT_NEAR(double(went), 4096.0, kRate * 0.05) << "the sound plays from the start";
}

INSTANTIATE_TEST_SUITE_P(Order, VideoFileRewind, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "PictureFirst" : "SoundFirst");
                         });

// The sound of a video whose every sound tag has a picture beside it plays whole, without a hole: the
// sound's queue was refilled only while all the messages queued, pictures too, spanned no more than the
// buffer time, and the next picture held that span at the stream's clock, behind the sound the mixer had
// taken already. Short tags, which the mixer takes several at a time, then always ran dry within the first
// second or two: the mixer played silence of a tag in their place. The silence of a device left without
// buffers by a late mixer (the machine's) is passed over; a tag's silence is not.
TEST_F(VideoFileWindow, TheSoundPlaysWholeBesideAPictureForEachSoundTag) {
    // Four seconds of 20-ms tags.
    constexpr int kTags = 200, kTagMs = 20, kTagFrames = kRate * kTagMs / 1000;
    Open(BarVideo(false, kTags, kTagMs));
    if (HasFatalFailure()) return;
    // The device writes from the sound's start on, silence once it ended: two seconds more than the sound
    // hold it all, whatever silences a busy machine put in.
    const long whole = (long{kTags} * kTagFrames + 2L * kRate) * 4;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return tvx::testing::FileSize(Heard()) >= whole; }))
        << "the sound is heard: " << tvx::testing::FileSize(Heard()) << " bytes";
    Quit();
    tvx::testing::StreamBlocks source;
    for (int64_t n = 0; n < int64_t{kTags} * kTagFrames; ++n)
        for (const int v : {int(LeftAt(n)), -int(LeftAt(n))}) source.samples.push_back(v);
    source.frames.assign(kTags, kTagFrames);
    const tvx::testing::Heard heard =
        tvx::testing::CompareHeard(Samples(Heard()), source, &tvx::testing::FadedIn, tvx::testing::HeardLimits{});
    ASSERT_TRUE(heard.aligned) << "the sound was heard";
    std::string silences;
    for (const tvx::testing::HeardSilence& s : heard.silences)
        silences += " " + std::to_string((s.to - s.from) / 2) + " frames at " + std::to_string(s.from / 2) +
                    (s.starved ? " (tags)" : " (device)");
    EXPECT_EQ(heard.starvedBlocks, 0u) << "the mixer ran out of the stream's sound:" << silences;
    EXPECT_EQ(heard.differing, 0u) << "first at sample " << heard.firstDiffering;
    EXPECT_EQ(heard.compared, heard.expected) << "the whole sound was heard:" << silences;
}

// The context menu of a video offers Play (checked while it plays), Loop, Rewind, Forward and Back, as for a
// movie of many frames (it offered none of them), and the Control menu has Play, Rewind, Step Forward and
// Step Back enabled once the video is past its first picture (they were grayed). Read from the menus as
// drawn.
TEST_F(VideoFileWindow, TheMenusOfferThePlayerCommands) {
    Open();
    if (HasFatalFailure()) return;
    auto near = [](uint32_t a, uint32_t b, int tolerance) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
        return true;
    };
    auto menuWindow = [this] { return FindWindowTitled(display_, DefaultRootWindow(display_), "tvxplayer menu"); };
    // Text drawn in a row: dark for an enabled item, gray for a grayed one; the tick of a checked one.
    auto rowState = [&](const Screenshot& s, int top, int* dark, int* gray, int* tick) {
        *dark = *gray = *tick = 0;
        for (int y = top; y < top + tvx::MenuView::kItemHeight && y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const bool text = near(s.At(x, y), tvx::MenuView::kText, 40);
                *dark += text;
                *gray += near(s.At(x, y), tvx::MenuView::kGrayedText, 12);
                *tick += text && x < tvx::MenuView::kCheckColumn;
            }
    };

    // The context menu: the stage's menu without "Movie not loaded...".
    tvx::PopupMenu stage;
    ASSERT_TRUE(stage.Load(604));
    for (int i = 0; i < stage.Count(); ++i)
        if (stage.At(i)->id == 20045) stage.Delete(i);
    tvx::MenuView view;
    view.Layout(&stage, nullptr);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), kW / 2, kH / 2, &rx, &ry, &child);
    ASSERT_TRUE(XdoTool({"mousemove", std::to_string(rx), std::to_string(ry), "click", "3"}));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return menuWindow() != 0; })) << "a right click opens the menu";
    Screenshot shot;
    auto drawn = [](const Screenshot& s) { return s.width > 0 && s.At(0, 0) == tvx::MenuView::kFrame; };
    ASSERT_TRUE(WaitForPicture(display_, menuWindow(), kPatienceMs, &shot, drawn));
    ASSERT_EQ(shot.height, view.Height()) << "every item of a movie of many frames is there";
    for (int i = 0; i < stage.Count(); ++i) {
        const int id = stage.At(i)->id;
        if (id != 20039 && id != 20043 && id != 20025 && id != 20040 && id != 20041) continue;
        SCOPED_TRACE(stage.At(i)->caption);
        int dark, gray, tick;
        rowState(shot, view.ItemTop(i), &dark, &gray, &tick);
        // Loop is offered grayed: a video does not loop.
        if (id == 20043) {
            EXPECT_GT(gray, 10);
            EXPECT_LE(dark, 10);
        } else {
            EXPECT_GT(dark, 10) << "enabled";
        }
        if (id == 20039) {
            EXPECT_GT(tick, 8) << "Play is checked while the video plays";
        }
    }
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return menuWindow() == 0; }));

    // The Control menu of the bar.
    tvx::PopupMenu bar;
    ASSERT_TRUE(bar.Load(602));
    tvx::PopupMenu* control = bar.At(2)->submenu;
    tvx::MenuView controlView;
    controlView.Layout(control, nullptr);
    ASSERT_TRUE(Key("alt+c"));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return menuWindow() != 0; })) << "Alt+C opens Control";
    ASSERT_TRUE(WaitForPicture(display_, menuWindow(), kPatienceMs, &shot, drawn));
    ASSERT_EQ(shot.height, controlView.Height());
    for (int i = 0; i < control->Count(); ++i) {
        const int id = control->At(i)->id;
        if (id == 0 || id == 20043) continue;
        SCOPED_TRACE(control->At(i)->caption);
        int dark, gray, tick;
        rowState(shot, controlView.ItemTop(i), &dark, &gray, &tick);
        // Opened from the keyboard, the menu lights its first item that is not grayed.
        int lit = 0;
        for (int x = 0; x < shot.width; ++x)
            lit += shot.At(x, controlView.ItemTop(i) + tvx::MenuView::kItemHeight / 2) == tvx::MenuView::kHighlight;
        EXPECT_TRUE(dark > 10 || lit > shot.width / 2) << "enabled";
    }
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return menuWindow() == 0; }));
    Quit();
}

}  // namespace
