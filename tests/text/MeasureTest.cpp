// Measurement with the same-width font: tabs, alignment, em scales, text extents and maxscroll under the
// rules of each version.
#include <gtest/gtest.h>

#include "FieldRig.h"
#include "player/CharacterRecord.h"

namespace tvx {
namespace {

using testing::FieldRig;

// Checks positions and extents by arithmetic on a font whose glyphs advance 100 twips at the rig's
// usual height of 1024. Fields are filled through the rig, or through an engine built on a loaded
// movie where the font itself has to be damaged, and are then asked for character positions, text
// width and height, or scroll limits. Paragraph defaults are set before the text goes in, so that
// the text is laid out with them. Several expectations depend on the movie version, and the last
// test covers how older versions break lines again after a deletion.
constexpr uint16_t kWrap = 0x0040 | 0x0020;

TEST(Measure, EmSquareOfEachFontTag) {
    // 100 em units advance 100 twips at a height of one em: 1024 for the second tag, 20480 for the third.
    struct Case {
        int tag;
        uint16_t height;
        // Glyphs times advance times height over em size: the third case is 3 * 100 * 1024 / 20480
        // = 15, the fourth 3 * 100 * 2048 / 1024 = 600.
        int32_t width;
    } cases[] = {{48, 1024, 300}, {75, 20480, 300}, {75, 1024, 15}, {48, 2048, 600}};
    for (const Case& c : cases) {
        FieldRig rig(8, 50000, 0, c.tag, c.height);
        rig.Insert(u"abc");
        EXPECT_EQ(rig.engine->GetTextWidth(), c.width) << c.tag << " " << c.height;
    }
}

TEST(Measure, DefaultTabsAndTabStops) {
    FieldRig rig(8, 5000, 0);
    rig.Insert(u"a\tb\tc");
    // Average width 100: default stops every 400.
    EXPECT_EQ(rig.engine->GetCharX(0, 2, nullptr, true), 400.0);
    // "b" ends at 500, so the second tab goes on to the next multiple of 400.
    EXPECT_EQ(rig.engine->GetCharX(0, 4, nullptr, true), 800.0);
    const int32_t stops[] = {30};  // pixels: 600 twips
    rig.engine->defaultPara.SetTabStops(stops, 1);
    FieldRig stopped(8, 5000, 0);
    stopped.engine->defaultPara.SetTabStops(stops, 1);
    stopped.Insert(u"a\tb\tc");
    EXPECT_EQ(stopped.engine->GetCharX(0, 2, nullptr, true), 600.0);
    // "b" runs from 600 to 700, already past the single stop at 600.
    EXPECT_EQ(stopped.engine->GetCharX(0, 4, nullptr, true), 700.0) << "no stop right of x: the tab has no width";
}

TEST(Measure, AlignmentOffsets) {
    struct Case {
        const char* what;
        int version;
        int32_t align;
        std::u16string text;
        int32_t character;
        // Right alignment gives field width less text width less one, 799 for two letters;
        // counting two trailing spaces as well makes it 599. Centring halves the free space: (1000
        // - 200) / 2 = 400.
        double x;
    } cases[] = {
        {"right alignment leaves one unit free", 8, 1, u"ab", 0, 1000 - 200 - 1},
        {"trailing spaces do not push right-aligned text", 8, 1, u"ab  ", 0, 1000 - 200 - 1},
        {"version 7 positions leave trailing spaces out too", 7, 1, u"ab  ", 0, 1000 - 200 - 1},
        {"older movies count trailing spaces", 6, 1, u"ab  ", 0, 1000 - 400 - 1},
        {"centred", 8, 2, u"ab", 0, 400},
        {"justified last line stays left", 8, 3, u"aa bb", 3, 300},
    };
    for (const Case& c : cases) {
        FieldRig rig(c.version, 1000, 0);
        rig.engine->defaultPara.align = c.align;
        rig.Insert(c.text);
        EXPECT_EQ(rig.engine->GetCharX(0, c.character, nullptr, false), c.x) << c.what;
    }
    // A justified line that is not a paragraph's last spreads its spaces.
    FieldRig rig(8, 750, kWrap);
    rig.engine->defaultPara.align = 3;
    rig.Insert(u"aa bb cc dd");
    ASSERT_EQ(rig.Lines(), (std::vector<std::u16string>{u"aa bb ", u"cc dd"}));
    // The first line uses 500 of 750 twips without its trailing space. The 250 left over go to its
    // one inner space, so "b" moves from 300 to 550.
    EXPECT_EQ(rig.engine->GetCharX(0, 3, nullptr, false), 300.0 + 250.0);
    EXPECT_EQ(rig.engine->GetCharX(1, 3, nullptr, false), 300.0);
}

TEST(Measure, TextExtentsByVersion) {
    // Ascent 800, descent 200, leading 40: lines 1040 high.
    for (int version : {8, 7, 6}) {
        builder::EditTextFields edit;
        edit.flags = 0x2000;
        edit.leading = 40;
        edit.leftMargin = 200;
        FieldRig rig(version, 5000, kWrap, 48, 1024, edit);
        rig.Insert(u"abc\rde");
        // Version 8 leaves out the leading under the last line: 2 * 1040 - 40 = 2040.
        EXPECT_EQ(rig.engine->GetTextHeight(), version >= 8 ? 2040 : 2080) << version;
        // The widest line is "abc" at 300; version 6 adds the left margin of 200.
        EXPECT_EQ(rig.engine->GetTextWidth(), version >= 7 ? 300 : 500) << version;
    }
}

TEST(Measure, MaxScrollIgnoresAnEmptyLastLineOfReadOnlyFields) {
    for (bool readOnly : {true, false}) {
        builder::EditTextFields edit;
        edit.bounds.ymax = 2000;  // two lines of 1000
        FieldRig rig(8, 5000, kWrap, 48, 1024, edit);
        if (!readOnly) rig.engine->flags &= ~kFieldReadOnly;
        rig.Insert(u"a\rb\rc\rd\r");
        ASSERT_EQ(rig.engine->lineCount, 5);
        // The final CR makes a fifth, empty line. Editable: 5 lines less 2 visible is 3; read-only
        // leaves the empty line out, 4 less 2 is 2.
        EXPECT_EQ(rig.engine->GetMaxScroll(), readOnly ? 2 : 3);
        EXPECT_EQ(rig.engine->CountVisibleLines(), 2);
    }
}

TEST(Measure, HostileFontsMeasureWithoutReadingPastTheirTag) {
    // A font whose glyph count promises far more glyphs than its tag holds.
    builder::MovieBuilder movie;
    builder::FontDesc font = builder::FixedAdvanceFont(1, "Mono", testing::RigCodes(), 100, 800, 200);
    std::vector<uint8_t> body = builder::FontBody(font).Data();
    // Skips the font id (2 bytes), flags, language and name length (1 byte each) and the name,
    // which puts the 16-bit glyph count at byte 9 for "Mono".
    size_t countAt = 2 + 1 + 1 + 1 + font.name.size();
    body[countAt] = 0xFF;
    body[countAt + 1] = 0xFF;
    movie.AddTag(kTagFont2, body);
    builder::EditTextFields field;
    field.id = 2;
    field.bounds = builder::RectDesc{0, 550, 0, 4000};
    field.flags = 0x0001 | 0x0100 | 0x0040;
    field.fontId = 1;
    field.height = 1024;
    movie.AddTag(kTagEditText, builder::EditTextBody(field));
    movie.ShowFrame();
    testing::Stage stage;
    stage.Load(movie.Build());
    TextFieldEngine engine(stage.level.dictionary.Find(2), &stage.level);
    std::u16string text(2000, u'a');
    // The length is passed explicitly, and the cast only changes the type of the 16-bit units.
    engine.ReplaceSelection(reinterpret_cast<const uint16_t*>(text.data()), 2000, false);
    EXPECT_EQ(engine.textLength, 2000);
    EXPECT_GE(engine.GetTextWidth(), 0);
    // One above the largest 16-bit code, so no entry of the code table can match it.
    EXPECT_EQ(engine.renderer.MapChar(stage.level.dictionary.Find(1), 0x10000u), FieldTextRenderer::kNoGlyph);
}

TEST(Measure, CodeTablesAreReadOnlyInsideTheFontsTag) {
    // A font whose tag ends ten codes into its code table: the bytes after the end are there in memory
    // (the rest of the table), but the codes of glyphs 10 and up are never read from them.
    FieldRig rig(8, 50000, 0);
    CharacterRecord* font = rig.stage.level.dictionary.Find(1);
    ASSERT_NE(font, nullptr);
    FontData& f = font->type.font;
    const uint8_t* table = font->DefinitionBytes();
    EXPECT_EQ(rig.engine->renderer.MapChar(font, 32 + 20), 20) << "the whole font maps glyph 20's code";
    // The offset entry after the last glyph's gives the start of the code table, and codes take
    // two bytes, so this end leaves room for glyphs 0 to 9.
    f.dataLength = f.OffsetEntry(table, f.glyphCount) + 2 * 10;
    // A second engine, created after the tag was shortened, so that nothing the rig's engine
    // looked up before can answer for it.
    TextFieldEngine cut(rig.stage.level.dictionary.Find(2), &rig.stage.level);
    EXPECT_EQ(cut.renderer.MapChar(font, 32 + 5), 5);
    EXPECT_EQ(cut.renderer.MapChar(font, 32 + 20), FieldTextRenderer::kNoGlyph);
    // "%" is code 37, glyph 5, whose code is still readable; "4" is code 52, glyph 20, whose code
    // is not.
    const std::u16string text = u"%4";
    cut.ReplaceSelection(reinterpret_cast<const uint16_t*>(text.data()), 2, false);
    EXPECT_EQ(cut.GetTextWidth(), 0) << "the advance table lies past the end too";
}

TEST(Measure, CharacterPositionsFollowTheLine) {
    FieldRig rig(8, 5000, 0);
    rig.Insert(u"ab\tcd");
    // Characters at 0, 100, the tab at 200 reaching 400, then 400 and 500; the line ends at 600.
    const int32_t xs[] = {0, 100, 200, 400, 500, 600};
    for (int32_t i = 0; i <= 5; ++i) EXPECT_EQ(rig.engine->GetCharX(0, i, nullptr, true), xs[i]) << i;
    int32_t endX = 0;
    EXPECT_EQ(rig.engine->GetCharX(0, 99, &endX, true), 600.0) << "past the line: its end";
    EXPECT_EQ(endX, 600);
    struct Hit {
        // From the middle of a letter on, the offset is that of the next character: 50 gives 1 and
        // 450 gives 4. The tab differs: 250 is only a quarter into its span from 200 to 400 and
        // already gives 3. Positions outside the line clamp to 0 and 5.
        int32_t x, offset;
    } hits[] = {{-10, 0}, {0, 0}, {50, 1}, {100, 1}, {250, 3}, {399, 3}, {400, 3}, {450, 4}, {10000, 5}};
    for (const Hit& h : hits) EXPECT_EQ(rig.engine->CharIndexAtX(0, h.x), h.offset) << h.x;
    EXPECT_EQ(rig.engine->CharIndexAtX(7, 100), 0) << "no such line";

    // Overwriting entries drops the line's run cache: a wider format moves what follows it.
    FieldCharFormat wide = *rig.engine->GetCharFormat(0);
    // The size is given as a negative number; it acts as a height of 2048, so "b" advances 200
    // instead of 100.
    wide.SetSize(-2048);
    int32_t wideIndex = rig.engine->InternCharFormat(wide);
    // The index is narrowed to 16 bits in the entry below, and 0 would not show that a separate
    // format was added.
    ASSERT_GT(wideIndex, 0);
    // No count is passed to WriteEntries; the all-zero entry closes the list.
    const CharEntry b[] = {{'b', uint16_t(wideIndex), 0}, {0, 0, 0}};
    rig.engine->WriteEntries(1, b);
    EXPECT_EQ(rig.engine->GetCharX(0, 2, nullptr, true), 300.0);
    EXPECT_EQ(rig.engine->GetCharX(0, 3, nullptr, true), 400.0) << "the tab now starts at 300 and still reaches 400";
}

TEST(Measure, OlderMoviesRebreakByPositionAfterDeletion) {
    struct Case {
        int version;
        int32_t width;
        std::u16string text;
        // The end is exclusive: 3 to 6 removes "cd " and 2 to 3 removes just the CR, which joins
        // "ab" and "cd".
        int32_t begin, end;
        std::vector<std::u16string> lines;
    } cases[] = {
        {6, 550, u"ab cd ef gh", 3, 6, {u"ab ef ", u"gh"}},
        {6, 450, u"abcdefgh ij", 0, 1, {u"bcde", u"fgh ", u"ij"}},
        {5, 550, u"ab\rcd ef gh", 2, 3, {u"abcd ", u"ef gh"}},
    };
    for (const Case& c : cases) {
        FieldRig rig(c.version, c.width, kWrap);
        rig.Insert(c.text);
        rig.engine->DeleteRange(c.begin, c.end);
        // In the second case four characters fit in 450, so losing the "a" shifts every later
        // break: "bcde" fills the first line and "fgh " takes the rest of the word.
        EXPECT_EQ(rig.Lines(), c.lines) << c.version << " " << c.width;
        EXPECT_EQ(rig.engine->textLength, int32_t(c.text.size()) - (c.end - c.begin));
    }
}

}  // namespace
}  // namespace tvx
