// The mouse as a person uses it: tvxplayer plays a movie under the X server while the test moves the
// pointer, presses, releases and turns the wheel through the XTest extension. Screenshots show a button's
// over, down and up records and a click's action, each as the renderer draws that state, and probe
// rectangles whose colours count the Mouse listener calls show one call per event.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "ButtonTags.h"
#include "ExampleMovies.h"
#include "MovieBuilder.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"
#include <X11/extensions/XTest.h>

using namespace windowrig;
using namespace tvx::builder;

namespace {

constexpr int kW = 320, kH = 240;
constexpr uint32_t kBackground = 0x101010;
constexpr uint32_t kUp = 0x2040C0, kOver = 0xC03030, kDown = 0x30A040, kMark = 0xF0F0F0;
constexpr uint32_t kClipUp = 0x806020, kClipOver = 0xE0B040;
// The button at 40..120 x 30..90, the mark its click shows at 200..240 x 30..70, the button-like clip at
// 40..120 x 130..190; four probes at 160 + 40 k .. + 30 x 200..230 (move, down, up, wheel).
constexpr int kButtonX = 40, kButtonY = 30, kClipY = 130, kProbeY = 200;
constexpr int kProbes = 4, kCounts = 24;

uint32_t CountColor(int k) {
    return uint32_t((40 + k * 53) & 0xFF) << 16 | uint32_t((200 + k * 97) & 0xFF) << 8 | uint32_t((90 + k * 31) & 0xFF);
}

Rgba ToRgba(uint32_t c) { return Rgba{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255}; }

void AddBox(MovieBuilder& movie, uint16_t id, int x, int y, int w, int h, uint32_t color) {
    ShapeDesc s;
    s.styles.fills = {FillStyleDesc::Solid(ToRgba(color))};
    s.records = PolygonRecords({{x * 20, y * 20}, {(x + w) * 20, y * 20}, {(x + w) * 20, (y + h) * 20}, {x * 20, (y + h) * 20}}, 1);
    movie.AddTag(32, ShapeBody(32, id, RectDesc{x * 20, (x + w) * 20, y * 20, (y + h) * 20}, s));
}

// On event: counter = counter + 1, and the probe shows frame counter + 1 (its colour).
ActionAssembler CountingHandler(const std::string& counter, const std::string& probe) {
    ActionAssembler a;
    a.PushString("_root:" + counter).PushString("_root:" + counter).Op("getVariable").PushInt(1).Op("add").Op("setVariable");
    a.PushString("/" + probe + ":").PushString("_root:" + counter).Op("getVariable").PushInt(1).Op("add").Op("add");
    a.GotoFrameExpression(0);
    return a;
}

std::vector<uint8_t> MouseMovie() {
    MovieBuilder movie;
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    AddBox(movie, 1, 0, 0, 80, 60, kUp);
    AddBox(movie, 2, 0, 0, 80, 60, kOver);
    AddBox(movie, 3, 0, 0, 80, 60, kDown);
    AddBox(movie, 4, 0, 0, 40, 40, kMark);
    AddBox(movie, 5, 0, 0, 80, 60, kClipUp);
    AddBox(movie, 6, 0, 0, 80, 60, kClipOver);
    // The click (down to over) shows the mark.
    ActionAssembler show;
    show.PushString("mark").PushInt(7).PushInt(1).Op("setProperty");
    std::vector<uint8_t> showBytes = show.Build();
    showBytes.pop_back();
    movie.AddTag(tvx::kTagButton2, Button2Body(10, false,
                                               {{.states = 1, .character = 1, .depth = 1},
                                                {.states = 2, .character = 2, .depth = 2},
                                                {.states = 4, .character = 3, .depth = 3},
                                                {.states = 8, .character = 1, .depth = 4}},
                                               {{0x008, showBytes}}));
    MovieBuilder mark;
    AddPlace(mark, {.depth = 1, .character = 4});
    mark.ShowFrame();
    AddSprite(movie, 11, mark);
    // A clip with a press handler, whose frames "_up" and "_over" differ.
    MovieBuilder clip;
    clip.AddTag(tvx::kTagActions, ActionAssembler().Op("stop").Build());
    clip.AddTag(tvx::kTagFrameLabel, TagWriter().String("_up"));
    AddPlace(clip, {.depth = 1, .character = 5});
    clip.ShowFrame();
    clip.AddTag(tvx::kTagFrameLabel, TagWriter().String("_over"));
    AddPlace(clip, {.move = true, .depth = 1, .character = 6});
    clip.ShowFrame();
    AddSprite(movie, 12, clip);
    // Probes: frame k shows the colour of count k - 1.
    for (int k = 0; k < kCounts; ++k) AddBox(movie, uint16_t(100 + k), 0, 0, 30, 30, CountColor(k));
    MovieBuilder probe;
    probe.AddTag(tvx::kTagActions, ActionAssembler().Op("stop").Build());
    for (int k = 0; k < kCounts; ++k) {
        AddPlace(probe, {.move = k > 0, .depth = 1, .character = uint16_t(100 + k)});
        probe.ShowFrame();
    }
    AddSprite(movie, 13, probe);

    AddPlace(movie, {.depth = 1, .character = 10, .matrix = MatrixDesc::Translate(kButtonX * 20, kButtonY * 20)});
    AddPlace(movie, {.depth = 2, .character = 11, .matrix = MatrixDesc::Translate(200 * 20, kButtonY * 20), .name = "mark"});
    AddPlace(movie, {.depth = 3, .character = 12, .matrix = MatrixDesc::Translate(kButtonX * 20, kClipY * 20),
                     .clipActions = ClipActionsBytes(8, {{.events = 0x400, .actions = {0}}})});
    const char* names[kProbes] = {"pm", "pd", "pu", "pw"};
    for (int i = 0; i < kProbes; ++i) {
        AddPlace(movie, {.depth = uint16_t(4 + i), .character = 13,
                         .matrix = MatrixDesc::Translate((160 + 40 * i) * 20, kProbeY * 20), .name = names[i]});
    }
    // mark._visible = false; var l = new Object(); l.onMouseMove = ...; Mouse.addListener(l); stop();
    ActionAssembler a;
    a.PushString("mark").PushInt(7).PushInt(0).Op("setProperty");
    a.PushString("l").PushInt(0).PushString("Object").Op("new").Op("setVariable");
    const char* events[kProbes] = {"onMouseMove", "onMouseDown", "onMouseUp", "onMouseWheel"};
    const char* counters[kProbes] = {"moves", "downs", "ups", "wheels"};
    for (int i = 0; i < kProbes; ++i) {
        a.PushString(counters[i]).PushInt(0).Op("setVariable");
        a.PushString("l").Op("getVariable").PushString(events[i]);
        a.DefineFunction("", {}, CountingHandler(counters[i], names[i])).Op("setMember");
    }
    a.PushString("l").Op("getVariable").PushInt(1).PushString("Mouse").Op("getVariable").PushString("addListener");
    a.Op("callMethod").Op("pop").Op("stop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// What the renderer draws for a movie after the same pointer events, as 0xRRGGBB.
struct Event {
    char kind;  // 'm' move, 'd' press, 'u' release
    int x, y;
};

Screenshot RenderAfter(const std::vector<uint8_t>& bytes, int width, int height, const std::vector<Event>& events) {
    tvx::CorePlayer player;
    player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player.rootLevel->Finish();
    tvx::OffscreenBuffer target(nullptr, width, height, tvx::SurfaceFormat::Rgb32, nullptr, 4);
    tvx::RenderMovieFrame(&player, 0, &target, 4);
    player.RunActions(0);
    for (const Event& e : events) {
        if (e.kind == 'm') player.OnMouseMove(e.x, e.y, false);
        if (e.kind == 'd') player.OnMouseDown(e.x, e.y);
        if (e.kind == 'u') player.OnMouseUp(e.x, e.y);
    }
    Screenshot out;
    if (!tvx::RenderMovieFrame(&player, -1, &target, 4)) return out;
    out.width = width;
    out.height = height;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = target.Row(y);
        for (int x = 0; x < width; ++x) out.pixels.push_back(uint32_t(row[4 * x + 2]) << 16 | uint32_t(row[4 * x + 1]) << 8 | row[4 * x]);
    }
    return out;
}

// Pixels of a rectangle that differ between two pictures.
int DifferingIn(const Screenshot& a, const Screenshot& b, int x0, int y0, int w, int h) {
    if (a.width < x0 + w || b.width < x0 + w || a.height < y0 + h || b.height < y0 + h) return -1;
    int n = 0;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) n += a.At(x, y) != b.At(x, y);
    }
    return n;
}

class MouseWindow : public PlayerWindow {
protected:
    void Start(const std::vector<uint8_t>& bytes) {
        movie_ = dir_.Write("mouse.tvx", bytes);
        ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", movie_}, Env()));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_.Errors();
        // The first frame is up once the background shows.
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) { return s.width > 0; }));
    }
    // The pointer to a point of the window's client area.
    void MoveTo(int x, int y) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
        XFlush(display_);
    }
    void Button(unsigned int button, bool down) {
        XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
        XFlush(display_);
    }
    // The count a probe shows, -1 when its colour is none of the counts'.
    static int Count(const Screenshot& s, int probe) {
        const uint32_t c = s.At(160 + 40 * probe + 15, kProbeY + 15);
        for (int k = 0; k < kCounts; ++k) {
            if (CountColor(k) == c) return k;
        }
        return -1;
    }
    // Waits until the window shows a picture the check accepts.
    bool Await(const std::function<bool(const Screenshot&)>& check, Screenshot* shot) {
        return WaitForPicture(display_, window_, kPatienceMs, shot, check);
    }
    static std::vector<int> Counts(const Screenshot& s) {
        std::vector<int> counts;
        for (int p = 0; p < kProbes; ++p) counts.push_back(Count(s, p));
        return counts;
    }
    // The probes' counts once they are the expected ones, else the last seen when the patience ran out.
    std::vector<int> CountsOnceThey(const std::vector<int>& expected, Screenshot* shot) {
        std::vector<int> last;
        WaitForPicture(display_, window_, kPatienceMs, shot, [&](const Screenshot& s) {
            last = Counts(s);
            return last == expected;
        });
        return last;
    }
    // The counts after the pointer entered the window: the first move was counted and, on a machine however
    // slow, nothing changed over a few screenshots a quarter of a second apart.
    std::vector<int> EnteredCounts(Screenshot* shot) {
        std::vector<int> last;
        int same = 0;
        WaitForPicture(display_, window_, kPatienceMs, shot, [&](const Screenshot& s) {
            std::vector<int> now = Counts(s);
            const bool entered = now[0] >= 1 && *std::min_element(now.begin(), now.end()) >= 0;
            same = entered && now == last ? same + 1 : 0;
            last = now;
            if (same < 4) std::this_thread::sleep_for(std::chrono::milliseconds(250));
            return same >= 4;
        });
        return last;
    }

    std::string movie_;
    Child player_;
    Window window_ = 0;
};

TEST_F(MouseWindow, AButtonShowsItsStatesAndActsOnAClickAndListenersCountEveryEvent) {
    const std::vector<uint8_t> bytes = MouseMovie();
    Start(bytes);
    if (HasFatalFailure()) return;
    const int bx = kButtonX + 40, by = kButtonY + 30;  // the button's centre
    Screenshot shot;
    MoveTo(5, 5);
    std::vector<int> before = EnteredCounts(&shot);
    ASSERT_EQ(before.size(), size_t(kProbes));
    for (int p = 0; p < kProbes; ++p) ASSERT_GE(before[p], 0) << "probe " << p << " shows a count";
    EXPECT_EQ(shot.At(bx, by), kUp);

    // Over: one move, one listener call, the over record as the renderer draws it.
    MoveTo(bx, by);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return s.At(bx, by) == kOver; }, &shot)) << std::hex << shot.At(bx, by);
    std::vector<int> counts = CountsOnceThey({before[0] + 1, before[1], before[2], before[3]}, &shot);
    EXPECT_EQ(counts, (std::vector<int>{before[0] + 1, before[1], before[2], before[3]}));
    const Screenshot over = RenderAfter(bytes, kW, kH, {{'m', 5, 5}, {'m', bx, by}});
    EXPECT_EQ(DifferingIn(shot, over, kButtonX, kButtonY, 80, 60), 0) << "the over state";

    // Down: the down record; one press.
    Button(1, true);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return s.At(bx, by) == kDown; }, &shot));
    counts = CountsOnceThey({before[0] + 1, before[1] + 1, before[2], before[3]}, &shot);
    EXPECT_EQ(counts, (std::vector<int>{before[0] + 1, before[1] + 1, before[2], before[3]}));
    const Screenshot down = RenderAfter(bytes, kW, kH, {{'m', 5, 5}, {'m', bx, by}, {'d', bx, by}});
    EXPECT_EQ(DifferingIn(shot, down, kButtonX, kButtonY, 80, 60), 0) << "the down state";

    // Dragged off while held: the over record (down outside); released outside: the up record, no click.
    MoveTo(5, 120);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return s.At(bx, by) == kOver; }, &shot));
    Button(1, false);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return s.At(bx, by) == kUp; }, &shot));
    counts = CountsOnceThey({before[0] + 2, before[1] + 1, before[2] + 1, before[3]}, &shot);
    EXPECT_EQ(counts, (std::vector<int>{before[0] + 2, before[1] + 1, before[2] + 1, before[3]}));
    EXPECT_EQ(shot.At(220, 50), kBackground) << "released outside: no click";
    const Screenshot up = RenderAfter(bytes, kW, kH, {{'m', 5, 5}, {'m', bx, by}, {'d', bx, by}, {'m', 5, 120}, {'u', 5, 120}});
    EXPECT_EQ(DifferingIn(shot, up, kButtonX, kButtonY, 80, 60), 0) << "the up state";

    // A click on the button shows the mark; a wheel notch is one call.
    MoveTo(bx, by);
    Button(1, true);
    Button(1, false);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return s.At(220, 50) == kMark; }, &shot)) << "the click's action";
    EXPECT_EQ(shot.At(bx, by), kOver);
    Button(4, true);
    Button(4, false);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return Count(s, 3) == before[3] + 1; }, &shot)) << "the wheel";
    counts = CountsOnceThey({before[0] + 3, before[1] + 2, before[2] + 2, before[3] + 1}, &shot);
    EXPECT_EQ(counts, (std::vector<int>{before[0] + 3, before[1] + 2, before[2] + 2, before[3] + 1}));
    const Screenshot clicked =
        RenderAfter(bytes, kW, kH, {{'m', 5, 5}, {'m', bx, by}, {'d', bx, by}, {'u', bx, by}});
    EXPECT_EQ(DifferingIn(shot, clicked, 200, kButtonY, 40, 40), 0) << "the mark as the renderer draws it";

    // The button-like clip shows its "_over" frame under the pointer.
    MoveTo(bx, kClipY + 30);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return s.At(bx, kClipY + 30) == kClipOver; }, &shot));
    MoveTo(5, 5);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return s.At(bx, kClipY + 30) == kClipUp; }, &shot));
}

// The showcase answers the pointer the same way: its button lights under the pointer, darkens when
// pressed, and a click lights the first lamp.
TEST_F(MouseWindow, TheShowcaseButtonAnswersHoverAndClick) {
    using L = ShowcaseLayout;
    Start(BuildShowcaseMovie());
    if (HasFatalFailure()) return;
    const int x = L::kButtonX + 10, y = L::kButtonY + 10;  // inside the button, off its label
    Screenshot shot;
    MoveTo(5, L::kHeight - 5);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return s.At(x, y) == L::kUp; }, &shot)) << std::hex << shot.At(x, y);
    EXPECT_EQ(shot.At(L::kLampX, L::kLampY), L::kLampOff);
    MoveTo(x, y);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return s.At(x, y) == L::kOver; }, &shot));
    Button(1, true);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return s.At(x, y) == L::kDown; }, &shot));
    Button(1, false);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return s.At(L::kLampX, L::kLampY) == L::kLampOn; }, &shot));
    EXPECT_EQ(shot.At(x, y), L::kOver);
    EXPECT_EQ(shot.At(L::kLampX + 40, L::kLampY), L::kLampOff) << "one click, one lamp";
}

}  // namespace
