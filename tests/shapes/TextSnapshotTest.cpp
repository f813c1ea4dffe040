// Text snapshots of a clip's static text through script (MovieClip.getTextSnapshot and the TextSnapshot
// methods) and the static-text walks below them; positions worked by hand from the glyph boxes.
//
// The movie: a font of square glyphs (the left half of the em, 1024 units tall) for 'a' to 'd', and two
// static texts of one record each at x 200, y 2000 twips, height 400, advances 600: "ab" at depth 1 and
// "cd" at depth 2 moved down 2000 twips, with tab indexes 2 and 1. A glyph box is 200 twips wide and 400
// tall: 'a' covers x 10..20 px and y 80..100 px, 'b' x 40..50 px, 'c' and 'd' the same 100 px lower.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstring>
#include <string>
#include <vector>

#include "../core_player/PlayerRig.h"
#include "ScriptWords.h"
#include "ShapeScene.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "player/DisplayObject.h"
#include "player/FrameRender.h"
#include "script/ClipObject.h"
#include "text/StaticText.h"
#include "text/TextSnapshot.h"

namespace tvx::testing {
namespace {

std::vector<uint8_t> SquareGlyph(int32_t width = 512) {
    std::vector<uint8_t> bytes = {0x10};
    const std::vector<uint8_t> records =
        builder::ShapeRecordBytes(11, testing::Records(testing::Rectangle(0, -1024, width, 0)), 1, 0);
    bytes.insert(bytes.end(), records.begin(), records.end());
    return bytes;
}

// A DefineFont2 font "Sq" (id 1, wide codes) of square glyphs for the codes.
builder::FontDesc SquareFont(std::vector<uint16_t> codes) {
    builder::FontDesc font;
    font.id = 1;
    font.flags = 0x04;
    font.name = "Sq";
    font.glyphShapes.assign(codes.size(), SquareGlyph());
    font.codes = std::move(codes);
    return font;
}

builder::StaticTextDesc Text(uint16_t id, uint32_t first) {
    builder::StaticTextDesc t;
    t.id = id;
    t.bounds = {0, 8000, 0, 4000};
    builder::StaticTextRecord r;
    r.font = 1;
    r.height = 400;
    r.color = builder::Rgba{10, 20, 30, 255};
    r.x = 200;
    r.y = 2000;
    r.glyphs = {{first, 600}, {first + 1, 600}};
    t.records = {r};
    return t;
}

// The script runs in the first frame; its results are the root's variables. The font is of the second
// form, or of the first (no count field: its glyph count comes from its offset table; its codes from a
// font info tag).
// With narrowing glyphs, glyph i is (512 - 128 i) units wide instead of 512.
std::vector<uint8_t> SnapshotMovie(const std::string& words, bool firstFormFont = false, bool narrowing = false) {
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetStageSize(240, 240);
    std::vector<std::vector<uint8_t>> glyphs;
    for (int32_t i = 0; i < 4; ++i) glyphs.push_back(SquareGlyph(narrowing ? 512 - 128 * i : 512));
    if (firstFormFont) {
        movie.AddTag(kTagFont, builder::FirstFontBody(1, glyphs));
        builder::FontInfoDesc info;
        info.fontId = 1;
        info.name = "Sq";
        info.flags = 0x01;
        info.codes = {'a', 'b', 'c', 'd'};
        movie.AddTag(kTagFontInfo, builder::FontInfoBody(info));
    } else {
        builder::FontDesc font = SquareFont({'a', 'b', 'c', 'd'});
        font.glyphShapes = glyphs;
        movie.AddTag(kTagFont2, builder::FontBody(font));
    }
    movie.AddTag(kTagStaticText, builder::StaticTextBody(Text(3, 0)));
    movie.AddTag(kTagStaticText, builder::StaticTextBody(Text(4, 2)));
    builder::AddPlace(movie, {.depth = 1, .character = 3, .matrix = builder::MatrixDesc()});
    builder::AddPlace(movie, {.depth = 2, .character = 4, .matrix = builder::MatrixDesc::Translate(0, 2000)});
    for (auto [depth, index] : {std::pair<int, int>{1, 2}, {2, 1}}) {
        movie.AddTag(kTagTabIndex, {uint8_t(depth), 0, uint8_t(index), 0});
    }
    builder::ActionAssembler a;
    builder::EmitWords(a, "'s' 0 $this 'getTextSnapshot' call setvar " + words);
    movie.AddTag(kTagActions, a.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    return movie.Build();
}

class TextSnapshotTest : public ::testing::Test {
protected:
    void Play(const std::string& words, bool firstFormFont = false, bool narrowing = false) {
        Load(player, SnapshotMovie(words, firstFormFont, narrowing));
        Tick(clock, player, 84);
    }
    std::string Var(const char* name) { return Member(player, player.rootLevel->GetRootObject(), name); }
    DisplayObject* AtDepth(int depth) {
        for (DisplayObject* d = player.rootLevel->owner->firstChild; d; d = d->nextSibling) {
            if (d->depth == depth) return d;
        }
        return nullptr;
    }

    ManualClock clock;
    RecordingPlayer player;
};

TEST_F(TextSnapshotTest, TextInDisplayOrderRangesInTabOrder) {
    Play("'n' 0 $s 'getCount' call setvar 't' 4 0 2 $s 'getText' call setvar "
         "'empty' 0 0 2 $s 'getText' call setvar 'back' 1 3 2 $s 'getText' call setvar "
         "'one' 1 0 2 $s 'getText' call setvar "
         // The first character in tab order is 'c'.
         "true 1 0 3 $s 'setSelected' call pop 'c' 1 0 2 $s 'getSelected' call setvar "
         "'ab' 4 2 2 $s 'getSelected' call setvar 'sel' true 1 $s 'getSelectedText' call setvar "
         "true 100 -5 3 $s 'setSelected' call pop 'all' 4 3 2 $s 'getSelected' call setvar "
         "'none' 3 3 2 $s 'getSelected' call setvar "
         "'f1' false 'B' 0 3 $s 'findText' call setvar 'f2' true 'B' 0 3 $s 'findText' call setvar "
         "'f3' true 'a' 4 3 $s 'findText' call setvar 'f4' true 'cd' 1 3 $s 'findText' call setvar");
    EXPECT_EQ(Var("n"), "4");
    EXPECT_EQ(Var("t"), "abcd");
    EXPECT_EQ(Var("empty"), "") << "end at begin is an empty range";
    EXPECT_EQ(Var("back"), "") << "an end before the begin is not raised to it";
    EXPECT_EQ(Var("one"), "a");
    EXPECT_EQ(Var("c"), "true");
    EXPECT_EQ(Var("ab"), "false");
    EXPECT_EQ(Var("sel"), "c");
    EXPECT_EQ(Var("all"), "true");
    EXPECT_EQ(Var("none"), "false") << "an empty range holds nothing selected";
    EXPECT_EQ(Var("f1"), "1");
    EXPECT_EQ(Var("f2"), "-1");
    EXPECT_EQ(Var("f3"), "-1") << "a start at the total";
    EXPECT_EQ(Var("f4"), "2");
    // Every character is marked in its instance.
    for (int depth : {1, 2}) {
        const TextSelection* s = AtDepth(depth)->props->textSelection;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->selectedCount, 2u);
        EXPECT_EQ(s->color, TextSelection::kDefaultColor);
    }
}

TEST_F(TextSnapshotTest, HitTestNearAPoint) {
    Play("'in' 0 90 15 3 $s 'hitTestTextNearPos' call setvar 'gap' 0 90 30 3 $s 'hitTestTextNearPos' call setvar "
         "'two' 90 30 2 $s 'hitTestTextNearPos' call setvar "
         "'near' 10 90 25 3 $s 'hitTestTextNearPos' call setvar 'far' 10 90 26 3 $s 'hitTestTextNearPos' call setvar "
         "'capped' 5000 90 1000 3 $s 'hitTestTextNearPos' call setvar "
         "'beyond' 5000 90 2000 3 $s 'hitTestTextNearPos' call setvar "
         "'nan' 0 'x' 15 3 $s 'hitTestTextNearPos' call setvar");
    // 'a' is the third character in tab order ('c', 'd', 'a', 'b').
    EXPECT_EQ(Var("in"), "2");
    EXPECT_EQ(Var("gap"), "-1");
    EXPECT_EQ(Var("two"), "-1");
    // The centre of 'a' is (15, 90): 10 pixels from (25, 90), 11 from (26, 90); 'b' is 20 and 19 away.
    EXPECT_EQ(Var("near"), "2");
    EXPECT_EQ(Var("far"), "-1");
    // Capped at 32767 twips: 'b' at 955 pixels (19100 twips) is the nearest; at 1955 pixels none counts.
    EXPECT_EQ(Var("capped"), "3");
    EXPECT_EQ(Var("beyond"), "-1");
    EXPECT_EQ(Var("nan"), "-1") << "y NaN counts as 0, above every glyph";
}

TEST_F(TextSnapshotTest, RunInfoOfAGlyphWorkedByHand) {
    Play("'r' 2 2 2 $s 'getTextRunInfo' call setvar 'len' $r .length setvar 'o' $r 0 getMember setvar "
         "'bad' 5 5 5 3 $s 'getTextRunInfo' call setvar");
    EXPECT_EQ(Var("len"), "1");
    ScriptObject* root = player.rootLevel->GetRootObject();
    ScriptProperty* o = root->GetMemberByName("o");
    ASSERT_TRUE(o && o->value.Resolved().IsObject());
    ScriptObject* info = o->value.Resolved().GetObjectPointer();
    const std::pair<const char*, const char*> expected[] = {
        {"font", "Sq"},        {"color", "4278850590"}, {"indexInRun", "0"},   {"height", "20"},
        {"matrix_a", "1"},     {"matrix_b", "0"},       {"matrix_c", "0"},     {"matrix_d", "1"},
        {"matrix_tx", "10"},   {"matrix_ty", "100"},    {"selected", "false"}, {"corner0x", "10"},
        {"corner0y", "100"},   {"corner1x", "20"},      {"corner1y", "100"},   {"corner2x", "20"},
        {"corner2y", "80"},    {"corner3x", "10"},      {"corner3y", "80"},
    };
    for (auto [name, value] : expected) EXPECT_EQ(Member(player, info, name), value) << name;
    EXPECT_EQ(Var("bad"), "undefined") << "three arguments leave the result undefined";
}

// A first-form font's glyphs have boxes too (its glyph count comes from its offset table, not a count
// field), as the second form's have (RunInfoOfAGlyphWorkedByHand).
// A first-form font's codes come from its info record, counted by its offset table: the snapshot reads
// the text as with the second form.
TEST_F(TextSnapshotTest, TextOfAFirstFormFont) {
    Play("'n' 0 $s 'getCount' call setvar 't' 4 0 2 $s 'getText' call setvar", true);
    EXPECT_EQ(Var("n"), "4");
    EXPECT_EQ(Var("t"), "abcd");
}

TEST_F(TextSnapshotTest, GlyphsOfAFirstFormFontHaveTheirBoxes) {
    Play("", true);
    DisplayObject* text = AtDepth(1);
    ASSERT_NE(text, nullptr);
    std::vector<std::pair<const CharacterRecord*, uint32_t>> glyphs;
    StaticText::ForEachGlyph(text, nullptr, [](const StaticGlyph& g, void* out) {
        static_cast<decltype(glyphs)*>(out)->push_back({g.font, g.glyphIndex});
        return true;
    }, &glyphs);
    ASSERT_EQ(glyphs.size(), 2u);
    ASSERT_EQ(glyphs[0].first->tag, kTagFont);
    for (auto [font, index] : glyphs) {
        Rect box;
        ASSERT_TRUE(StaticText::GlyphBox(font, index, &box)) << "glyph " << index;
        EXPECT_LT(box.xmin, box.xmax);
        EXPECT_LT(box.ymin, box.ymax);
    }
    Rect none;
    EXPECT_FALSE(StaticText::GlyphBox(glyphs[0].first, 4, &none)) << "past the last glyph";
}

// Each glyph's box is the extent of its outline, (0, -1024)..(512 - 128 i, 0) in em units for glyph i, for
// either font form; asking again (boxes are measured once and kept with the font) gives the same box, and a
// glyph past the font's last stays without one.
void ExpectNarrowingGlyphBoxes(DisplayObject* text, uint16_t fontTag) {
    ASSERT_NE(text, nullptr);
    const CharacterRecord* font = nullptr;
    StaticText::ForEachGlyph(text, nullptr, [](const StaticGlyph& g, void* out) {
        *static_cast<const CharacterRecord**>(out) = g.font;
        return false;
    }, &font);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->tag, fontTag);
    for (int round = 0; round < 2; ++round) {
        for (uint32_t glyph : {3u, 0u, 1u, 2u}) {
            Rect box{};
            ASSERT_TRUE(StaticText::GlyphBox(font, glyph, &box)) << "glyph " << glyph;
            EXPECT_EQ(box.xmin, 0);
            EXPECT_EQ(box.xmax, 512 - 128 * int32_t(glyph));
            EXPECT_EQ(box.ymin, -1024);
            EXPECT_EQ(box.ymax, 0);
        }
        Rect none;
        EXPECT_FALSE(StaticText::GlyphBox(font, 4, &none)) << "round " << round;
    }
}

TEST_F(TextSnapshotTest, GlyphBoxesOfTheFirstFormAreTheOutlinesExtentEveryTime) {
    Play("", true, true);
    ExpectNarrowingGlyphBoxes(AtDepth(1), kTagFont);
}

TEST_F(TextSnapshotTest, GlyphBoxesOfTheSecondFormAreTheOutlinesExtentEveryTime) {
    Play("", false, true);
    ExpectNarrowingGlyphBoxes(AtDepth(1), kTagFont2);
}

TEST_F(TextSnapshotTest, SelectColorFirstAndPlainObjectsFromPaths) {
    Play("65280 1 $s 'setSelectColor' call pop 'p' '_root' 1 'TextSnapshot' newf setvar "
         "'pc' 0 $p 'getCount' call setvar 'pt' 1 0 2 $p 'getText' call setvar");
    for (int depth : {1, 2}) {
        const TextSelection* s = AtDepth(depth)->props->textSelection;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->color, 0xFF00FF00u) << "green, alpha 255";
        EXPECT_EQ(s->selectedCount, 0u);
    }
    EXPECT_EQ(Var("pc"), "undefined");
    EXPECT_EQ(Var("pt"), "undefined");
}

}  // namespace
}  // namespace tvx::testing

namespace tvx::testing {
namespace {

// Selected glyphs are drawn on boxes of the selection colour, grown by 32 em units (12.5 twips at this
// height) around the glyph: the column right of 'a' (x 20.0 to 20.6 px) shows the yellow, the glyph itself
// its own colour, and the same column beside the unselected 'b' stays white.
TEST_F(TextSnapshotTest, SelectedGlyphsStandOnTheHighlight) {
    Play("true 3 2 3 $s 'setSelected' call pop");
    OffscreenBuffer target(nullptr, 240, 240, SurfaceFormat::Argb32, nullptr, 0);
    for (int y = 0; y < 240; ++y) std::memset(target.Row(y), 0xFF, 4 * 240);
    ASSERT_TRUE(RenderMovieFrame(&player, -1, &target, 4));
    auto pixel = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, target.Row(y) + 4 * x, 4);
        return v;
    };
    const uint32_t fringe = pixel(20, 90);
    EXPECT_EQ(fringe >> 8 & 0xFFFF, 0xFFFFu) << std::hex << fringe;
    EXPECT_LT(fringe & 0xFF, 0xC0u) << std::hex << fringe;
    EXPECT_EQ(pixel(15, 90), 0xFF0A141Eu);
    EXPECT_EQ(pixel(50, 90), 0xFFFFFFFFu);
    Rect bounds;
    AtDepth(1)->GetBounds(&bounds, false, false);
    EXPECT_LE(bounds.xmin, 200 - 12);
}

// Extraction hands out its records: "ab" at y 2000, "c" on the same baseline without a font or x of its
// own, "d" 500 twips lower (a new line).
TEST(StaticTextRuns, ExtractionListsEveryRecordWithItsGlyphsAndText) {
    builder::MovieBuilder movie;
    movie.SetVersion(8);
    movie.AddTag(kTagFont2, builder::FontBody(SquareFont({'a', 'b', 'c', 'd'})));
    builder::StaticTextDesc t = Text(3, 0);
    builder::StaticTextRecord c;
    c.y = 2000;
    c.glyphs = {{2, -50}};
    builder::StaticTextRecord d;
    d.y = 2500;
    d.glyphs = {{3, 700}};
    t.records.push_back(c);
    t.records.push_back(d);
    movie.AddTag(kTagStaticText, builder::StaticTextBody(t));
    builder::AddPlace(movie, {.depth = 1, .character = 3, .matrix = builder::MatrixDesc()});
    movie.ShowFrame();
    CorePlayer player;
    Load(player, movie.Build());
    OffscreenBuffer target(nullptr, 32, 32, SurfaceFormat::Argb32, nullptr, 0);
    ASSERT_TRUE(RenderMovieFrame(&player, 0, &target, 1));
    DisplayObject* instance = player.rootLevel->owner->firstChild;
    ASSERT_NE(instance, nullptr);
    const uint16_t lineFeed[] = {'\n', 0};
    uint16_t* text = nullptr;
    int32_t length = 0;
    bool breaks = false;
    StaticTextRun* runs = nullptr;
    ASSERT_TRUE(StaticText::ExtractText(instance, 1, 3, lineFeed, &text, &length, &breaks, &runs));
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text), size_t(length)), u"bc\nd");
    EXPECT_TRUE(breaks);
    FreeMemory(text);
    struct Expected {
        int16_t x, y;
        bool newLine;
        std::u16string text;
        std::vector<uint16_t> glyphs, advances;
    };
    const Expected expected[] = {{200, 2000, false, u"b", {0, 1}, {600, 600}},
                                 {-1, 2000, false, u"c", {2}, {uint16_t(-50)}},
                                 {-1, 2500, true, u"d", {3}, {700}}};
    const StaticTextRun* run = runs;
    for (const Expected& e : expected) {
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(run->x, e.x);
        EXPECT_EQ(run->y, e.y);
        EXPECT_EQ(run->height, 400) << "inherited by the records without a font";
        EXPECT_EQ(run->newLine, e.newLine);
        EXPECT_TRUE(run->wideCodes);
        EXPECT_EQ(run->color, 0xFF1E140Au);
        EXPECT_NE(run->font, nullptr);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(run->text), size_t(run->textLength)), e.text);
        EXPECT_EQ(std::vector<uint16_t>(run->glyphIndexes, run->glyphIndexes + run->glyphCount), e.glyphs);
        EXPECT_EQ(std::vector<uint16_t>(run->advances, run->advances + run->glyphCount), e.advances);
        run = run->next;
    }
    EXPECT_EQ(run, nullptr);
    StaticText::FreeRuns(runs);
}

// A chain of sprites, each holding the next at depth 1, the innermost holding a static text.
TEST(TextSnapshotDepth, AClipThirtyThreeLevelsDownCannotBeSnapshotted) {
    builder::MovieBuilder movie;
    movie.SetVersion(8);
    builder::FontDesc font;
    font.id = 1;
    font.name = "Sq";
    font.codes = {'a', 'b'};
    font.glyphShapes = {SquareGlyph(), SquareGlyph()};
    movie.AddTag(kTagFont2, builder::FontBody(font));
    movie.AddTag(kTagStaticText, builder::StaticTextBody(Text(3, 0)));
    uint16_t inner = 3;
    for (uint16_t id = 10; id < 10 + 33; ++id) {
        builder::MovieBuilder sprite;
        builder::AddPlace(sprite, {.depth = 1, .character = inner, .matrix = builder::MatrixDesc()});
        sprite.ShowFrame();
        builder::AddSprite(movie, id, sprite);
        inner = id;
    }
    builder::AddPlace(movie, {.depth = 1, .character = inner, .matrix = builder::MatrixDesc()});
    movie.ShowFrame();
    CorePlayer player;
    Load(player, movie.Build());
    OffscreenBuffer target(nullptr, 32, 32, SurfaceFormat::Argb32, nullptr, 0);
    ASSERT_TRUE(RenderMovieFrame(&player, 0, &target, 1));
    // Sprite k (1 the outermost) lies k + 1 levels below the root: the level, then k sprites.
    std::vector<DisplayObject*> chain;
    for (DisplayObject* d = player.rootLevel->owner->firstChild; d && d->character->kind == kCharSprite;
         d = d->firstChild) {
        chain.push_back(d);
    }
    ASSERT_EQ(chain.size(), 33u);
    TextSnapshot* ok = TextSnapshot::Create(&player, chain[30]);
    ASSERT_NE(ok, nullptr) << "32 depths";
    ok->Destroy(&player);
    EXPECT_EQ(TextSnapshot::Create(&player, chain[31]), nullptr) << "33 depths";
}

}  // namespace
}  // namespace tvx::testing
