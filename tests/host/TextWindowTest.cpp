// Text fields as a person uses them: tvxplayer plays a movie under the X server with an input field, a
// password field, a dynamic field bound to the input's variable, a field limited to five lower-case
// letters and a scrolled field; xdotool clicks, drags and types, xclip is the other program on the
// clipboard. Each field shows what the renderer draws for the same text, selection and caret, and probe
// rectangles count the onChanged and onScroller calls.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "ExampleMovies.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "host/MenuView.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "text/TextFieldEngine.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"
#include "InputMethodBus.h"

using namespace windowrig;
using namespace tvx::builder;

namespace {

constexpr int kW = 320, kH = 200;
constexpr int kCounts = 16;

struct Box {
    int x, y, w, h;
};
// The fields (pixels on the stage) and the two probes.
constexpr Box kIn{10, 10, 150, 25}, kPassword{10, 45, 150, 25}, kOut{10, 80, 150, 25}, kLimited{10, 115, 150, 25};
constexpr Box kBig{170, 10, 140, 60};
constexpr int kProbeY = 150, kChangesX = 170, kScrollsX = 220;

uint32_t CountColor(int k) {
    return uint32_t((40 + k * 53) & 0xFF) << 16 | uint32_t((200 + k * 97) & 0xFF) << 8 | uint32_t((90 + k * 31) & 0xFF);
}

void AddBox(MovieBuilder& movie, uint16_t id, int w, int h, uint32_t color) {
    ShapeDesc s;
    s.styles.fills = {FillStyleDesc::Solid(Rgba{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 255})};
    s.records = PolygonRecords({{0, 0}, {w * 20, 0}, {w * 20, h * 20}, {0, h * 20}}, 1);
    movie.AddTag(32, ShapeBody(32, id, RectDesc{0, w * 20, 0, h * 20}, s));
}

// The block font with lower-case letters (the capitals' shapes) and "*" (the X's) added, in code order.
FontDesc EditFont(uint16_t id) {
    FontDesc font = BlockFont(id);
    struct Glyph {
        uint16_t code;
        std::vector<uint8_t> shape;
        int16_t advance;
        RectDesc bounds;
    };
    std::vector<Glyph> glyphs;
    for (size_t i = 0; i < font.codes.size(); ++i) {
        glyphs.push_back({font.codes[i], font.glyphShapes[i], font.advances[i], font.bounds[i]});
        const uint16_t c = font.codes[i];
        if (c >= 'A' && c <= 'Z') glyphs.push_back({uint16_t(c + 32), font.glyphShapes[i], font.advances[i], font.bounds[i]});
        if (c == 'X') glyphs.push_back({'*', font.glyphShapes[i], font.advances[i], font.bounds[i]});
    }
    std::sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) { return a.code < b.code; });
    font.codes.clear();
    font.glyphShapes.clear();
    font.advances.clear();
    font.bounds.clear();
    for (const Glyph& g : glyphs) {
        font.codes.push_back(g.code);
        font.glyphShapes.push_back(g.shape);
        font.advances.push_back(g.advance);
        font.bounds.push_back(g.bounds);
    }
    return font;
}

void AddField(MovieBuilder& movie, uint16_t id, const Box& box, uint16_t flags, const std::string& variable,
              uint16_t maxLength = 0) {
    EditTextFields f;
    f.id = id;
    f.bounds = RectDesc{0, box.w * 20, 0, box.h * 20};
    // Font, embedded outlines, border (with its background).
    f.flags = uint16_t(0x0001 | 0x0100 | 0x0800 | flags | (maxLength ? 0x0002 : 0));
    f.fontId = 1;
    f.height = 360;
    f.red = 0x20, f.green = 0x30, f.blue = 0x90;
    f.maxLength = maxLength;
    f.variable = variable;
    movie.AddTag(tvx::kTagEditText, EditTextBody(f));
}

// On the event: counter + 1, and the probe shows frame counter + 1 (its colour).
ActionAssembler CountingHandler(const std::string& counter, const std::string& probe) {
    ActionAssembler a;
    a.PushString("_root:" + counter).PushString("_root:" + counter).Op("getVariable").PushInt(1).Op("add").Op("setVariable");
    a.PushString("/" + probe + ":").PushString("_root:" + counter).Op("getVariable").PushInt(1).Op("add").Op("add");
    a.GotoFrameExpression(0);
    return a;
}

std::vector<uint8_t> TextMovie() {
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0xF0, 0xF0, 0xE0));
    movie.AddTag(48, FontBody(EditFont(1)));
    AddField(movie, 20, kIn, 0, "v");
    AddField(movie, 21, kPassword, 0x0010, "");
    AddField(movie, 22, kOut, 0x0008, "v");
    AddField(movie, 23, kLimited, 0, "", 5);
    AddField(movie, 24, kBig, 0x0008 | 0x0020, "");
    for (int k = 0; k < kCounts; ++k) AddBox(movie, uint16_t(100 + k), 30, 30, CountColor(k));
    MovieBuilder probe;
    probe.AddTag(tvx::kTagActions, ActionAssembler().Op("stop").Build());
    for (int k = 0; k < kCounts; ++k) {
        AddPlace(probe, {.move = k > 0, .depth = 1, .character = uint16_t(100 + k)});
        probe.ShowFrame();
    }
    AddSprite(movie, 13, probe);
    const struct {
        uint16_t id;
        Box box;
        const char* name;
    } fields[] = {{20, kIn, "in"}, {21, kPassword, "pw"}, {22, kOut, "out"}, {23, kLimited, "lim"}, {24, kBig, "big"}};
    uint16_t depth = 1;
    for (const auto& f : fields) {
        AddPlace(movie, {.depth = depth++, .character = f.id, .matrix = MatrixDesc::Translate(f.box.x * 20, f.box.y * 20),
                         .name = f.name});
    }
    AddPlace(movie, {.depth = depth++, .character = 13, .matrix = MatrixDesc::Translate(kChangesX * 20, kProbeY * 20),
                     .name = "pc"});
    AddPlace(movie, {.depth = depth++, .character = 13, .matrix = MatrixDesc::Translate(kScrollsX * 20, kProbeY * 20),
                     .name = "ps"});
    // changes = scrolls = 0; in.onChanged and big.onScroller count; lim.restrict = "a-z";
    // big.text = nine lines; big.scroll = 2; big.scroll = 3 (one display update between none of them).
    ActionAssembler a;
    a.PushString("changes").PushInt(0).Op("setVariable");
    a.PushString("scrolls").PushInt(0).Op("setVariable");
    a.PushString("in").Op("getVariable").PushString("onChanged");
    a.DefineFunction("", {}, CountingHandler("changes", "pc")).Op("setMember");
    a.PushString("big").Op("getVariable").PushString("onScroller");
    a.DefineFunction("", {}, CountingHandler("scrolls", "ps")).Op("setMember");
    a.PushString("lim").Op("getVariable").PushString("restrict").PushString("a-z").Op("setMember");
    a.PushString("big").Op("getVariable").PushString("text").PushString("1\r2\r3\r4\r5\r6\r7\r8\r9").Op("setMember");
    a.PushString("big").Op("getVariable").PushString("scroll").PushInt(2).Op("setMember");
    a.PushString("big").Op("getVariable").PushString("scroll").PushInt(3).Op("setMember");
    a.Op("stop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// A read-only HTML field under a style sheet whose links turn red under the pointer: a link, then the same
// word as plain text.
constexpr Box kLinked{10, 10, 180, 30};

std::vector<uint8_t> HoverMovie() {
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0xF0, 0xF0, 0xE0));
    movie.AddTag(48, FontBody(EditFont(1)));
    EditTextFields f;
    f.id = 30;
    f.bounds = RectDesc{0, kLinked.w * 20, 0, kLinked.h * 20};
    f.flags = uint16_t(0x0001 | 0x0100 | 0x0008 | 0x0200);  // font, embedded outlines, read-only, HTML
    f.fontId = 1;
    f.height = 360;
    movie.AddTag(tvx::kTagEditText, EditTextBody(f));
    AddPlace(movie, {.depth = 1, .character = 30, .matrix = MatrixDesc::Translate(kLinked.x * 20, kLinked.y * 20),
                     .name = "f"});
    ActionAssembler a;
    EmitWords(a, "'s' 0 $TextField 'StyleSheet' new setvar 'A:hover{color:#FF0000}' 1 $s 'parseCSS' call pop "
                 "$f 'styleSheet' $s set $f 'htmlText' '<a~href=\"x\">HERE</a>~HERE' set stop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// A read-only HTML field: a link to a page in another window, then a plain word.
std::vector<uint8_t> LinkMovie() {
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0xF0, 0xF0, 0xE0));
    movie.AddTag(48, FontBody(EditFont(1)));
    EditTextFields f;
    f.id = 30;
    f.bounds = RectDesc{0, kLinked.w * 20, 0, kLinked.h * 20};
    f.flags = uint16_t(0x0001 | 0x0080 | 0x0100 | 0x0008 | 0x0200);  // font, text, outlines, read-only, HTML
    f.fontId = 1;
    f.height = 360;
    f.text = R"(<a href="http://example.test/page" target="side">HERE</a> ALSO)";
    movie.AddTag(tvx::kTagEditText, EditTextBody(f));
    AddPlace(movie, {.depth = 1, .character = 30, .matrix = MatrixDesc::Translate(kLinked.x * 20, kLinked.y * 20),
                     .name = "f"});
    movie.AddTag(tvx::kTagActions, ActionAssembler().Op("stop").Build());
    movie.ShowFrame();
    return movie.Build();
}

// An editable HTML field with an embedded image (a red box exported as "box") after its first two letters:
// the box floats at the left below the first line and the words flow to its right.
constexpr Box kImaged{10, 10, 200, 120};
constexpr uint32_t kBoxRed = 0xC81E1E;

std::vector<uint8_t> ImageMovie() {
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0xF0, 0xF0, 0xE0));
    movie.AddTag(48, FontBody(EditFont(1)));
    AddBox(movie, 40, 40, 30, kBoxRed);
    MovieBuilder box;
    AddPlace(box, {.depth = 1, .character = 40});
    box.ShowFrame();
    AddSprite(movie, 41, box);
    movie.AddTag(tvx::kTagExport, TagWriter().U16(1).U16(41).String("box"));
    // Font, HTML, multiline, word wrap, embedded outlines, border.
    AddField(movie, 30, kImaged, 0x0200 | 0x0020 | 0x0040, "");
    AddPlace(movie, {.depth = 1, .character = 30, .matrix = MatrixDesc::Translate(kImaged.x * 20, kImaged.y * 20),
                     .name = "f"});
    std::string words;
    for (int i = 0; i < 6; ++i) words += "ACE~HIKE~MILK~";
    ActionAssembler a;
    EmitWords(a, "$f 'htmlText' 'AC~<img~src=\"box\"~width=\"40\"~height=\"30\">" + words + "' set stop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// The reference: a player whose window has the keyboard.
class FocusedPlayer : public tvx::CorePlayer {
public:
    bool IsWindowFocused() override { return true; }
};

tvx::DisplayObject* FieldNamed(tvx::CorePlayer& player, const char* name) {
    for (tvx::DisplayObject* d = player.rootLevel->owner->firstChild; d; d = d->nextSibling) {
        const char* text = player.NameText(d->name);
        if (text && std::string(text) == name) return d;
    }
    return nullptr;
}

// What a field shows: its text (plain), selection and, when focused, the caret in one of its phases.
struct FieldState {
    const char* name;
    const char* text;
    int32_t begin, end;
    bool focused;
};

Screenshot RenderState(const std::vector<uint8_t>& bytes, const std::vector<FieldState>& fields, bool caretShown) {
    FocusedPlayer player;
    player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player.rootLevel->Finish();
    tvx::OffscreenBuffer target(nullptr, kW, kH, tvx::SurfaceFormat::Rgb32, nullptr, 4);
    tvx::RenderMovieFrame(&player, 0, &target, 4);
    player.RunActions(0);
    for (const FieldState& f : fields) {
        tvx::DisplayObject* d = FieldNamed(player, f.name);
        if (!d || !d->props->textField) continue;
        tvx::TextFieldEngine* e = d->props->textField;
        e->SetText(f.text, false);
        e->UpdateVariable();
        e->SetSelection(f.begin, f.end);
        if (f.focused) player.focusedTextField = d;
        d->Invalidate();
    }
    player.FlushVariableUpdates();
    player.caretShown = caretShown;
    Screenshot out;
    if (!tvx::RenderMovieFrame(&player, -1, &target, 4)) return out;
    out.width = kW;
    out.height = kH;
    for (int y = 0; y < kH; ++y) {
        const uint8_t* row = target.Row(y);
        for (int x = 0; x < kW; ++x) out.pixels.push_back(uint32_t(row[4 * x + 2]) << 16 | uint32_t(row[4 * x + 1]) << 8 | row[4 * x]);
    }
    return out;
}

int DifferingIn(const Screenshot& a, const Screenshot& b, const Box& r) {
    if (a.width < r.x + r.w || b.width < r.x + r.w || a.height < r.y + r.h || b.height < r.y + r.h) return -1;
    int n = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) n += a.At(x, y) != b.At(x, y);
    }
    return n;
}

bool XdoTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child tool;
    if (!tool.Start(argv, {"DISPLAY=" + XServer::Get().name})) return false;
    return tool.Wait() == 0;
}

class TextWindow : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/xclip"}) {
            if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
        }
    }
    void Open(std::vector<uint8_t> bytes = TextMovie(), const std::vector<std::string>& moreEnv = {}) {
        bytes_ = std::move(bytes);
        std::vector<std::string> env = Env();
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", dir_.Write("text.tvx", bytes_)}, env));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_.Errors();
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) { return s.width >= kW; }));
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    }
    bool Xdo(std::vector<std::string> args) { return XdoTool(args); }
    bool Click(int x, int y) {
        return Xdo({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y), "click", "1"});
    }
    // Waits until every box shows what the renderer draws for the states, in either caret phase.
    ::testing::AssertionResult Shows(const std::vector<FieldState>& fields, const std::vector<Box>& boxes) {
        const Screenshot on = RenderState(bytes_, fields, true), off = RenderState(bytes_, fields, false);
        Screenshot shot;
        auto same = [&](const Screenshot& s) {
            auto matches = [&](const Screenshot& reference) {
                for (const Box& b : boxes) {
                    if (DifferingIn(s, reference, b) != 0) return false;
                }
                return true;
            };
            return matches(on) || matches(off);
        };
        if (WaitForPicture(display_, window_, kPatienceMs, &shot, same)) return ::testing::AssertionSuccess();
        if (const char* dump = std::getenv("TVX_TEXT_DUMP")) {
            static int n = 0;
            auto write = [&](const Screenshot& s, const std::string& name) {
                std::FILE* f = std::fopen((std::string(dump) + "/" + std::to_string(n) + name + ".ppm").c_str(), "wb");
                if (!f) return;
                std::fprintf(f, "P6\n%d %d\n255\n", s.width, s.height);
                for (uint32_t p : s.pixels) {
                    const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
                    std::fwrite(rgb, 1, 3, f);
                }
                std::fclose(f);
            };
            write(shot, "window");
            write(on, "on");
            write(off, "off");
            ++n;
        }
        std::string report;
        for (const Box& b : boxes) {
            report += " box at " + std::to_string(b.x) + "," + std::to_string(b.y) + ": " +
                      std::to_string(DifferingIn(shot, on, b)) + "/" + std::to_string(DifferingIn(shot, off, b)) +
                      " pixels differ";
        }
        return ::testing::AssertionFailure() << report;
    }
    int Count(const Screenshot& s, int x) {
        const uint32_t c = s.At(x + 15, kProbeY + 15);
        for (int k = 0; k < kCounts; ++k) {
            if (CountColor(k) == c) return k;
        }
        return -1;
    }
    ::testing::AssertionResult Counts(int changes, int scrolls) {
        Screenshot shot;
        if (WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) {
                return Count(s, kChangesX) == changes && Count(s, kScrollsX) == scrolls;
            })) {
            // Still the same a moment later: no late event.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (TakeScreenshot(display_, window_, &shot) && Count(shot, kChangesX) == changes &&
                Count(shot, kScrollsX) == scrolls)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "probes show " << Count(shot, kChangesX) << " changes and "
                                             << Count(shot, kScrollsX) << " scrolls";
    }
    // The clipboard's (or the primary selection's) text as xclip reads it.
    std::string ClipboardText(const std::string& selection = "clipboard") {
        return SelectionText(dir_.path, selection);
    }
    // Waits until the selection holds the text (a copy is taken when the player next reads its events).
    ::testing::AssertionResult AwaitSelectionText(const std::string& selection, const std::string& text) {
        std::string last;
        if (tvx::testing::WaitUntil([&] { return (last = ClipboardText(selection)) == text; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << selection << " holds \"" << last << "\", not \"" << text << "\"";
    }
    // xclip owns the clipboard (or the primary selection) with the text until it is stopped.
    void Offer(Child* owner, const std::string& text, const char* selection = "CLIPBOARD") {
        const std::string name = std::string(selection) == "PRIMARY" ? "primary" : "clipboard";
        ASSERT_TRUE(OfferSelection(owner, &dir_, text, name)) << "xclip took the " << name;
    }

    std::vector<uint8_t> bytes_;
    Child player_;
    Window window_ = 0;
};

// Each character is 6 dots of 128 em units at 360 twips: 13.5 pixels; the text starts 2 pixels in.
int CharX(const Box& b, double characters) { return b.x + 2 + int(characters * 13.5); }
int MidY(const Box& b) { return b.y + b.h / 2; }

TEST_F(TextWindow, TypingSelectingDeletingCopyingAndPasting) {
    Open();
    const std::vector<Box> inAndOut = {kIn, kOut};
    EXPECT_TRUE(Counts(0, 1)) << "two scroll changes before one display update: one onScroller";
    ASSERT_TRUE(Click(CharX(kIn, 1), MidY(kIn)));
    ASSERT_TRUE(Xdo({"key", "--delay", "60", "shift+h", "e", "l", "l", "o"}));
    EXPECT_TRUE(Shows({{"in", "Hello", 5, 5, true}}, inAndOut)) << "the input and the bound field";
    EXPECT_TRUE(Counts(5, 1)) << "one onChanged per key that changed the text";
    ASSERT_TRUE(Xdo({"key", "--delay", "40", "Left", "Left", "shift+Home"}));
    EXPECT_TRUE(Shows({{"in", "Hello", 3, 0, true}}, {kIn})) << "Hel selected, white on black";
    EXPECT_TRUE(Counts(5, 1)) << "no onChanged for caret keys";
    ASSERT_TRUE(Xdo({"key", "Delete"}));
    EXPECT_TRUE(Shows({{"in", "lo", 0, 0, true}}, inAndOut));
    // A drag from the left of "l" to the right of "o" selects the word.
    ASSERT_TRUE(Xdo({"mousemove", "--window", std::to_string(window_), std::to_string(CharX(kIn, 0.1)),
                     std::to_string(MidY(kIn)), "mousedown", "1", "mousemove", "--window", std::to_string(window_),
                     std::to_string(CharX(kIn, 2.4)), std::to_string(MidY(kIn)), "mouseup", "1"}));
    EXPECT_TRUE(Shows({{"in", "lo", 0, 2, true}}, {kIn}));
    const Window before = ClipboardOwner();
    ASSERT_TRUE(Xdo({"key", "ctrl+c"}));
    EXPECT_TRUE(AwaitClipboardOwnerOtherThan(before)) << "the player took the clipboard";
    EXPECT_EQ(ClipboardText(), "lo");
    {
        Child owner;
        Offer(&owner, "abc");
        ASSERT_TRUE(Xdo({"key", "ctrl+v"}));
        EXPECT_TRUE(Shows({{"in", "abc", 3, 3, true}}, inAndOut)) << "the paste, and the bound field";
    }
    EXPECT_TRUE(Counts(7, 1)) << "Hello, Delete and the paste";
}

TEST_F(TextWindow, LimitsRestrictAndPassword) {
    Open();
    // The first frame's script has run (restrict set, the scroll event counted) before the click.
    ASSERT_TRUE(Counts(0, 1));
    ASSERT_TRUE(Click(CharX(kLimited, 1), MidY(kLimited)));
    // The block font has A C E H I K L M O P R S T V X Y (both cases here) and the digits.
    ASSERT_TRUE(Xdo({"key", "--delay", "60", "shift+a", "shift+c", "shift+e", "shift+h", "shift+i", "shift+k", "shift+l"}));
    EXPECT_TRUE(Shows({{"lim", "acehi", 5, 5, true}}, {kLimited})) << "five characters, capitals made small";
    ASSERT_TRUE(Click(CharX(kPassword, 1), MidY(kPassword)));
    ASSERT_TRUE(Xdo({"key", "--delay", "60", "a", "c", "e"}));
    EXPECT_TRUE(Shows({{"pw", "ace", 3, 3, true}}, {kPassword})) << "one star per character";
    Child owner;
    Offer(&owner, "keep");
    ASSERT_TRUE(Xdo({"key", "--delay", "40", "ctrl+a", "ctrl+c"}));
    EXPECT_TRUE(Shows({{"pw", "ace", 0, 3, true}}, {kPassword}));
    // Nothing to wait for when nothing is to happen: a grace period for a wrong copy to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ClipboardText(), "keep") << "a password field copies nothing";
    EXPECT_TRUE(Counts(0, 1));
}

// The pointer over the link turns it red; over the plain word, or away, it is black again.
TEST_F(TextWindow, ALinkTakesTheHoverStyleUnderThePointer) {
    Open(HoverMovie());
    const Box link{CharX(kLinked, 0), kLinked.y, CharX(kLinked, 4) - CharX(kLinked, 0), kLinked.h};
    const Box plain{CharX(kLinked, 5), kLinked.y, CharX(kLinked, 9) - CharX(kLinked, 5), kLinked.h};
    auto count = [](const Screenshot& s, const Box& b, bool red) {
        int n = 0;
        for (int y = b.y; y < b.y + b.h; ++y) {
            for (int x = b.x; x < b.x + b.w; ++x) {
                const uint32_t p = s.At(x, y);
                const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), bl = int(p & 0xFF);
                n += red ? (r > 200 && g < 60 && bl < 60) : (r < 60 && g < 60 && bl < 60);
            }
        }
        return n;
    };
    // Both words drawn black: the script has run.
    auto plainColors = [&](const Screenshot& s) {
        return count(s, link, false) > 40 && count(s, plain, false) > 40 && count(s, link, true) == 0;
    };
    Screenshot shot;
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, plainColors));
    auto moveTo = [&](double characters) {
        return Xdo({"mousemove", "--window", std::to_string(window_), std::to_string(CharX(kLinked, characters)),
                    std::to_string(MidY(kLinked))});
    };
    ASSERT_TRUE(moveTo(1.5));
    // The whole link red (no black left in it), the plain word still black.
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) {
        return count(s, link, true) > 40 && count(s, link, false) == 0 && count(s, plain, true) == 0 &&
               count(s, plain, false) > 40;
    })) << count(shot, link, true) << " red and " << count(shot, link, false) << " black pixels in the link, "
        << count(shot, plain, true) << " red and " << count(shot, plain, false) << " black in the plain word";
    ASSERT_TRUE(moveTo(6.5));
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, plainColors)) << "over the plain word";
    ASSERT_TRUE(moveTo(1.5));
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) { return count(s, link, true) > 0; }));
    ASSERT_TRUE(Xdo({"mousemove", "--window", std::to_string(window_), "100", "150"}));
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, plainColors)) << "away from the field";
}

// Deleting the image's placeholder character by key takes the box away, and the words flow back into the
// space it held (no empty hole where it stood).
TEST_F(TextWindow, DeletingAnImageLetsTheWordsFillItsPlace) {
    Open(ImageMovie());
    // Where the box stands: 8 pixels of space from the field's left and below the 18 pixel first line.
    const Box hole{kImaged.x + 12, kImaged.y + 30, 30, 20};
    auto count = [&](const Screenshot& s, bool red) {
        int n = 0;
        for (int y = hole.y; y < hole.y + hole.h; ++y) {
            for (int x = hole.x; x < hole.x + hole.w; ++x) {
                const uint32_t p = s.At(x, y);
                n += red ? p == kBoxRed : (int(p >> 16 & 0xFF) < 100 && int(p >> 8 & 0xFF) < 100);
            }
        }
        return n;
    };
    Screenshot shot;
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) {
        return count(s, true) == hole.w * hole.h;
    })) << count(shot, true) << " red pixels where the box stands";
    ASSERT_TRUE(Click(kImaged.x + kImaged.w - 20, kImaged.y + kImaged.h - 10));
    ASSERT_TRUE(Xdo({"key", "--delay", "40", "ctrl+Home", "Right", "Right", "Right", "Delete"}));
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) {
        return count(s, true) == 0 && count(s, false) > 20;
    })) << count(shot, true) << " red and " << count(shot, false) << " text pixels where the box stood";
}

// The menu's popup window once shown, or 0.
Window AwaitMenu(Display* display, int timeoutMs = kPatienceMs) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (Window w = FindWindowTitled(display, DefaultRootWindow(display), "tvxplayer menu")) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    return 0;
}

bool AwaitMenuGone(Display* display, int timeoutMs = kPatienceMs) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (!FindWindowTitled(display, DefaultRootWindow(display), "tvxplayer menu")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    return false;
}

// A right-click over a link opens the link menu (Open, Copy link); Copy link puts the link's URL on the
// desktop clipboard and Open hands it to the browser (a recording xdg-open first on PATH) through the URL
// queue and the movie's sandbox (here a trusted one). Over the plain word the menu is the edit menu.
TEST_F(TextWindow, TheMenuOverALinkCopiesAndOpensIt) {
    const std::string bin = dir_.path + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    const std::string opened = dir_.path + "/opened.txt";
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + opened + "\n";
    const std::string fake = dir_.Write("bin/xdg-open", std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(chmod(fake.c_str(), 0700), 0);
    // The user trusts the movie's folder: its sandbox lets it reach the network, and so a browser.
    const std::string config = dir_.path + "/config";
    for (const std::string& folder : {config, config + "/tvxplayer", config + "/tvxplayer/TavroPlayerTrust"})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string trusted = dir_.path + "\n";
    dir_.Write("config/tvxplayer/TavroPlayerTrust/tests.cfg", std::vector<uint8_t>(trusted.begin(), trusted.end()));
    const char* path = std::getenv("PATH");
    Open(LinkMovie(), {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "XDG_CONFIG_HOME=" + config});
    const std::string window = std::to_string(window_);
    const std::string linkX = std::to_string(CharX(kLinked, 1.5)), plainX = std::to_string(CharX(kLinked, 6.5));
    const std::string y = std::to_string(MidY(kLinked));
    auto menuHeight = [&](Window menu) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, menu, &attributes);
        return attributes.height;
    };
    using tvx::MenuView;
    const int frame = 2 * (MenuView::kBorder + MenuView::kPadding);
    // Over the plain word: Cut, Copy, Paste, Delete, a separator, Select All.
    ASSERT_TRUE(Xdo({"mousemove", "--window", window, plainX, y, "sleep", "0.2", "click", "3"}));
    Window menu = AwaitMenu(display_);
    ASSERT_NE(menu, 0u) << "the edit menu";
    EXPECT_EQ(menuHeight(menu), frame + 5 * MenuView::kItemHeight + MenuView::kSeparatorHeight);
    ASSERT_TRUE(Xdo({"key", "Escape"}));
    ASSERT_TRUE(AwaitMenuGone(display_));
    // Over the link: Open and Copy link. C copies the link.
    {
        Child owner;
        Offer(&owner, "before");
        ASSERT_TRUE(Xdo({"mousemove", "--window", window, linkX, y, "sleep", "0.2", "click", "3"}));
        menu = AwaitMenu(display_);
        ASSERT_NE(menu, 0u) << "the link menu";
        EXPECT_EQ(menuHeight(menu), frame + 2 * MenuView::kItemHeight);
        ASSERT_TRUE(Xdo({"key", "c"}));
        ASSERT_TRUE(AwaitMenuGone(display_));
        std::string text;
        for (auto until = Clock::now() + std::chrono::milliseconds(kPatienceMs); Clock::now() < until;) {
            if ((text = ClipboardText()) == "http://example.test/page") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(text, "http://example.test/page");
    }
    // O opens it, in a window of its own: the browser gets the URL once.
    ASSERT_TRUE(Xdo({"mousemove", "--window", window, linkX, y, "sleep", "0.2", "click", "3"}));
    ASSERT_NE(AwaitMenu(display_), 0u);
    ASSERT_TRUE(Xdo({"key", "o"}));
    ASSERT_TRUE(AwaitMenuGone(display_));
    std::string launched;
    for (auto until = Clock::now() + std::chrono::milliseconds(kPatienceMs); Clock::now() < until && launched.empty();) {
        std::vector<uint8_t> bytes = ReadFile(opened.c_str());
        launched.assign(bytes.begin(), bytes.end());
        if (launched.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(launched, "http://example.test/page\n");
}

// The menu over a field is the field's own: while it is up, and after it, the field keeps the keyboard. Closed
// with Escape, typing goes on where it was; Select All chosen from it selects the field's text, which the
// next key replaces.
TEST_F(TextWindow, TheFieldKeepsTheKeyboardThroughItsMenu) {
    Open();
    ASSERT_TRUE(Counts(0, 1));
    ASSERT_TRUE(Click(CharX(kIn, 1), MidY(kIn)));
    ASSERT_TRUE(Xdo({"key", "--delay", "60", "a", "b"}));
    EXPECT_TRUE(Shows({{"in", "ab", 2, 2, true}}, {kIn}));
    struct Case {
        const char* name;
        const char* menuKey;
        const char* typed;
        FieldState after;
    };
    const Case cases[] = {
        {"Escape", "Escape", "c", {"in", "abc", 3, 3, true}},
        {"Select All", "a", "x", {"in", "x", 1, 1, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Xdo({"mousemove", "--window", std::to_string(window_), std::to_string(CharX(kIn, 1)),
                         std::to_string(MidY(kIn)), "sleep", "0.2", "click", "3"}));
        ASSERT_NE(AwaitMenu(display_), 0u) << "the edit menu";
        ASSERT_TRUE(Xdo({"key", c.menuKey}));
        ASSERT_TRUE(AwaitMenuGone(display_));
        ASSERT_TRUE(Xdo({"key", c.typed}));
        EXPECT_TRUE(Shows({c.after}, {kIn}));
    }
}

// A right-click inside the selection keeps it, so the menu's Copy copies it; outside, the click moves the
// caret as a left click does.
TEST_F(TextWindow, ARightClickInsideTheSelectionKeepsItForTheMenu) {
    Open();
    ASSERT_TRUE(Counts(0, 1));
    ASSERT_TRUE(Click(CharX(kIn, 1), MidY(kIn)));
    ASSERT_TRUE(Xdo({"key", "--delay", "60", "h", "e", "l", "l", "o", "shift+Home"}));
    ASSERT_TRUE(Shows({{"in", "hello", 5, 0, true}}, {kIn}));
    Child owner;
    Offer(&owner, "before");
    const std::string window = std::to_string(window_), y = std::to_string(MidY(kIn));
    ASSERT_TRUE(Xdo({"mousemove", "--window", window, std::to_string(CharX(kIn, 2.5)), y, "sleep", "0.2", "click", "3"}));
    ASSERT_NE(AwaitMenu(display_), 0u) << "the edit menu";
    ASSERT_TRUE(Xdo({"key", "c"}));
    ASSERT_TRUE(AwaitMenuGone(display_)) << "Copy is there to choose";
    EXPECT_TRUE(AwaitSelectionText("clipboard", "hello")) << "Copy copied the selection";
    EXPECT_TRUE(Shows({{"in", "hello", 5, 0, true}}, {kIn})) << "the selection stays";
    // "he" selected, the click on the "l" after it: the caret goes there, as under a left click.
    ASSERT_TRUE(Xdo({"key", "--delay", "40", "Home", "shift+Right", "shift+Right"}));
    ASSERT_TRUE(Shows({{"in", "hello", 0, 2, true}}, {kIn}));
    ASSERT_TRUE(Xdo({"mousemove", "--window", window, std::to_string(CharX(kIn, 3.9)), y, "sleep", "0.2", "click", "3"}));
    ASSERT_NE(AwaitMenu(display_), 0u) << "the edit menu";
    ASSERT_TRUE(Xdo({"key", "Escape"}));
    ASSERT_TRUE(AwaitMenuGone(display_));
    EXPECT_TRUE(Shows({{"in", "hello", 4, 4, true}}, {kIn}));
}

// Under a window manager too, the key that chooses a menu's item gives the field no text: the letters of the
// field's menu (Copy keeps the selection and copies it, Select All), from the pointer's menu or the keys', and
// Alt+V's 1 (100%). Each used to put its letter in the field as well: the key's text came after the menu had
// closed, when the field had the keyboard again.
TEST_F(TextWindow, UnderAWindowManagerTheKeyThatChoosesAnItemTypesNothing) {
    if (!WindowManager::Installed()) GTEST_SKIP() << "openbox is not installed (scripts/install-deps installs it)";
    tvx::testing::PrivateHome managerHome("tvx-openbox");
    WindowManager manager;
    ASSERT_TRUE(manager.Start(managerHome)) << manager.whyNot;
    Open();
    ASSERT_TRUE(Counts(0, 1));
    ASSERT_TRUE(Click(CharX(kIn, 1), MidY(kIn)));
    ASSERT_TRUE(Xdo({"key", "--delay", "60", "h", "e", "l", "l", "o", "shift+Home"}));
    ASSERT_TRUE(Shows({{"in", "hello", 5, 0, true}}, {kIn}));
    Child owner;
    Offer(&owner, "before");
    const std::string window = std::to_string(window_);
    const std::string rightClick[] = {"mousemove", "--window", window, std::to_string(CharX(kIn, 2.5)),
                                      std::to_string(MidY(kIn)), "sleep", "0.2", "click", "3"};
    struct Case {
        const char* name;
        std::vector<std::string> opening;  // what opens the menu
        const char* letter;
        FieldState after;
    };
    const Case cases[] = {
        {"Copy", {std::begin(rightClick), std::end(rightClick)}, "c", {"in", "hello", 5, 0, true}},
        {"Select All", {std::begin(rightClick), std::end(rightClick)}, "a", {"in", "hello", 0, 5, true}},
        {"Alt+V 100%", {"key", "alt+v"}, "1", {"in", "hello", 0, 5, true}},
        {"Shift+F10 Select All", {"key", "shift+F10"}, "a", {"in", "hello", 0, 5, true}},
        {"Menu Select All", {"key", "Menu"}, "a", {"in", "hello", 0, 5, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer rests away from the top edge, where it would keep the menu bar's strip over the field.
        if (c.opening[0] == "key") {
            ASSERT_TRUE(Xdo({"mousemove", "--window", window, "120", "180"}));
        }
        ASSERT_TRUE(Xdo(c.opening));
        ASSERT_NE(AwaitMenu(display_), 0u) << "the menu";
        ASSERT_TRUE(Xdo({"key", c.letter}));
        ASSERT_TRUE(AwaitMenuGone(display_)) << "the letter chose an item";
        if (std::string(c.letter) == "c") {
            EXPECT_TRUE(AwaitSelectionText("clipboard", "hello")) << "Copy copied the selection";
        }
        EXPECT_TRUE(Shows({c.after}, {kIn}));
    }
}

// Shift+F10 and the Menu key open the focused field's menu, at the field whatever the pointer's place, and its
// commands act on the field: Delete takes the selection, Paste puts the clipboard's text in.
TEST_F(TextWindow, ShiftF10AndTheMenuKeyOpenTheFocusedFieldsMenu) {
    Open();
    ASSERT_TRUE(Counts(0, 1));
    ASSERT_TRUE(Click(CharX(kIn, 1), MidY(kIn)));
    ASSERT_TRUE(Xdo({"key", "--delay", "60", "a", "c", "e"}));
    ASSERT_TRUE(Shows({{"in", "ace", 3, 3, true}}, {kIn}));
    Child owner;
    Offer(&owner, "kit");
    // The pointer away from the field, over the empty stage.
    ASSERT_TRUE(Xdo({"mousemove", "--window", std::to_string(window_), "120", "180"}));
    int originX = 0, originY = 0;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &originX, &originY, &child);
    struct Case {
        const char* key;
        const char* select;  // keys before the menu
        const char* command;
        FieldState after;
    };
    const Case cases[] = {
        {"shift+F10", "ctrl+a", "d", {"in", "", 0, 0, true}},
        {"Menu", "End", "p", {"in", "kit", 3, 3, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(Xdo({"key", c.select}));
        ASSERT_TRUE(Xdo({"key", c.key}));
        const Window menu = AwaitMenu(display_);
        ASSERT_NE(menu, 0u) << "the field's menu";
        int menuX = 0, menuY = 0;
        XTranslateCoordinates(display_, menu, DefaultRootWindow(display_), 0, 0, &menuX, &menuY, &child);
        EXPECT_GE(menuX, originX + kIn.x);
        EXPECT_LE(menuX, originX + kIn.x + kIn.w);
        EXPECT_GE(menuY, originY + kIn.y);
        EXPECT_LE(menuY, originY + kIn.y + kIn.h + 4);
        ASSERT_TRUE(Xdo({"key", c.command}));
        ASSERT_TRUE(AwaitMenuGone(display_));
        EXPECT_TRUE(Shows({c.after}, {kIn, kOut}));
    }
}

// What is selected, with the pointer or the keys, is the primary selection other programs paste with their
// middle button; the middle button pastes the primary selection where it clicks in an editable field.
TEST_F(TextWindow, ASelectionIsThePrimarySelectionThatAMiddleClickPastes) {
    Open();
    ASSERT_TRUE(Counts(0, 1));
    ASSERT_TRUE(Click(CharX(kIn, 1), MidY(kIn)));
    ASSERT_TRUE(Xdo({"key", "--delay", "60", "h", "e", "l", "l", "o"}));
    ASSERT_TRUE(Shows({{"in", "hello", 5, 5, true}}, {kIn}));
    const std::string window = std::to_string(window_), y = std::to_string(MidY(kIn));
    ASSERT_TRUE(Xdo({"mousemove", "--window", window, std::to_string(CharX(kIn, 2.1)), y, "mousedown", "1",
                     "mousemove", "--window", window, std::to_string(CharX(kIn, 3.9)), y, "mouseup", "1"}));
    ASSERT_TRUE(Shows({{"in", "hello", 2, 4, true}}, {kIn}));
    EXPECT_TRUE(AwaitSelectionText("primary", "ll")) << "a drag";
    ASSERT_TRUE(Xdo({"key", "shift+Home"}));
    ASSERT_TRUE(Shows({{"in", "hello", 2, 0, true}}, {kIn}));
    EXPECT_TRUE(AwaitSelectionText("primary", "he")) << "Shift and a caret key";
    EXPECT_TRUE(Counts(5, 1));
    // Another program's selection, pasted by the middle button between "h" and "e"; the clipboard stays out.
    Child clipboard, primary;
    Offer(&clipboard, "kit");
    Offer(&primary, "ace", "PRIMARY");
    ASSERT_TRUE(Xdo({"mousemove", "--window", window, std::to_string(CharX(kIn, 0.9)), y, "click", "2"}));
    EXPECT_TRUE(Shows({{"in", "haceello", 4, 4, true}}, {kIn, kOut})) << "the paste, and the bound field";
    EXPECT_TRUE(Counts(6, 1)) << "one onChanged for the paste";
    // Not into a field that cannot be edited (the bound one): the next paste, after the text's end, is the
    // only change after it.
    ASSERT_TRUE(Xdo({"mousemove", "--window", window, std::to_string(CharX(kOut, 1)), std::to_string(MidY(kOut)),
                     "click", "2"}));
    ASSERT_TRUE(Xdo({"mousemove", "--window", window, std::to_string(CharX(kIn, 9)), y, "click", "2"}));
    EXPECT_TRUE(Shows({{"in", "haceelloace", 11, 11, true}}, {kIn, kOut}));
    EXPECT_TRUE(Counts(7, 1));
}

// Typing through an input method as a person does: the desktop's input-method daemon (a stand-in bus
// server the player finds the way it finds the real one) sends the composition while keys are pressed,
// then the committed text. The composition shows in the field selected and without a caret, the next one
// takes its place, and the committed text replaces it; the bound field follows the text. The input method
// is told where the caret is, so that its own windows open there.
TEST_F(TextWindow, AnInputMethodsCompositionShowsInTheFieldUntilItIsCommitted) {
    const std::string config = dir_.path + "/config";
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    if (!InputMethodBus::MachineHasId()) GTEST_SKIP() << "this machine has no id to name an input method's address by";
    InputMethodBus bus;
    ASSERT_TRUE(bus.Start(dir_.path, config, XServer::Get().name)) << bus.WhyNot();
    Open(TextMovie(), {"XDG_CONFIG_HOME=" + config, "IBUS_ADDRESS=", "XDG_SESSION_TYPE=x11", "SDL_IM_MODULE=ibus",
                       "DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
    ASSERT_TRUE(bus.AwaitFocus(kPatienceMs)) << "the player's window system connects to the input method";
    ASSERT_TRUE(Counts(0, 1));
    ASSERT_TRUE(Click(CharX(kIn, 1), MidY(kIn)));
    const std::vector<Box> inAndOut = {kIn, kOut};
    bus.Preedit("HE");
    EXPECT_TRUE(Shows({{"in", "HE", 0, 2, true}}, inAndOut)) << "the composition, selected";
    bus.Preedit("HEL");
    EXPECT_TRUE(Shows({{"in", "HEL", 0, 3, true}}, inAndOut)) << "the next composition in its place";
    bus.Commit("HELLO");
    bus.HidePreedit();
    EXPECT_TRUE(Shows({{"in", "HELLO", 5, 5, true}}, inAndOut)) << "the committed text, the caret after it";
    int originX = 0, originY = 0;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &originX, &originY, &child);
    std::vector<int> cursor;
    for (auto until = Clock::now() + std::chrono::milliseconds(kPatienceMs); Clock::now() < until;) {
        cursor = bus.CursorLocation();
        if (cursor.size() == 4 && std::abs(cursor[0] - (originX + CharX(kIn, 5))) <= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(cursor.size(), 4u) << "the input method heard of no caret";
    EXPECT_NEAR(cursor[0], originX + CharX(kIn, 5), 2) << "at the caret after HELLO";
    EXPECT_GE(cursor[1], originY + kIn.y);
    EXPECT_LE(cursor[1] + cursor[3], originY + kIn.y + kIn.h);
    EXPECT_GT(cursor[3], 10) << "as high as the line";
    // A composition given up leaves the text as it was.
    bus.Preedit("OK");
    EXPECT_TRUE(Shows({{"in", "HELLOOK", 5, 7, true}}, inAndOut));
    bus.HidePreedit();
    EXPECT_TRUE(Shows({{"in", "HELLO", 5, 5, true}}, inAndOut));
}

}  // namespace
