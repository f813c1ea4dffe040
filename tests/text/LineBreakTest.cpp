// Line breaking of edit-text fields under the three generations of rules, worked out by hand with a
// font whose every glyph advances 100 twips.
#include <gtest/gtest.h>

#include "FieldRig.h"
#include "core/MemoryHeap.h"

namespace tvx {
namespace {

using testing::FieldRig;
using Lines = std::vector<std::u16string>;

// Types text into fields of a chosen version and width and compares the resulting lines with lists
// worked out by counting characters at 100 twips apiece. Typing goes through the rig, which lays
// the text out as it arrives, so settings that affect layout have to be in place before the first
// insertion. Later tests edit the laid-out text, ask the break rules directly about pairs of
// characters, and load the layout with huge text, zero sizes and floating images. The 0x0040 bit
// here is what turns wrapping on; the test without word wrap leaves it out.
constexpr uint16_t kWrap = 0x0040 | 0x0020;

struct BreakCase {
    const char* what;
    int version;
    // In twips. A width of 550 holds five characters and 50 spare, so the sixth is the one that
    // forces a break.
    int32_t width;
    std::u16string text;
    Lines expected;
};

// When a character overflows, the line ends at the last allowed break before it. With "x abc-d" at
// 550 the hyphen is the sixth character: version 7 may break right before it and gives "x abc",
// while version 8 may not and goes back to the space, leaving "x ". In the fullwidth percent case
// the sign overflows but cannot leave its digit, so the whole of "x12" moves down with it.
TEST(LineBreak, SplitsByVersion) {
    const BreakCase cases[] = {
        {"a space at the wrap point stays above", 8, 550, u"ab cd ef", {u"ab cd ", u"ef"}},
        {"spaces and no-break spaces stay above", 8, 350, u"abc \u00A0\u00A0x", {u"abc \u00A0\u00A0", u"x"}},
        {"version 8 breaks after a hyphen, never before", 8, 550, u"x abc-d", {u"x ", u"abc-d"}},
        {"version 7 breaks before a hyphen too", 7, 550, u"x abc-d", {u"x abc", u"-d"}},
        {"version 5 breaks only after spaces and hyphens", 5, 550, u"x abc-d", {u"x ", u"abc-d"}},
        {"a word longer than the field breaks between characters", 8, 350, u"abcdefghij",
         {u"abc", u"def", u"ghi", u"j"}},
        {"a character wider than the field keeps its own line", 8, 50, u"abc", {u"a", u"b", u"c"}},
        {"never after an opening corner bracket", 8, 350, u"ab\u300Ccd", {u"ab", u"\u300Ccd"}},
        {"never before an ideographic full stop", 8, 250, u"\u4E00\u4E8C\u3002\u4E09",
         {u"\u4E00", u"\u4E8C\u3002", u"\u4E09"}},
        {"never between a fullwidth yen sign and a digit", 8, 350, u"ab\uFFE512", {u"ab", u"\uFFE512"}},
        {"never between a digit and a fullwidth percent sign", 8, 550, u"a x12\uFF05yz",
         {u"a ", u"x12\uFF05", u"yz"}},
        {"CR and LF end lines", 8, 5000, u"ab\rcd\nef", {u"ab\r", u"cd\n", u"ef"}},
        {"text ending in CR gets an empty last line", 8, 5000, u"ab\r", {u"ab\r", u""}},
        {"version 7 splits at line ends as well", 7, 5000, u"ab\rcd\nef", {u"ab\r", u"cd\n", u"ef"}},
        {"version 6 keeps a CR inside the fitting text on its own line", 6, 550, u"ab\rcdefgh",
         {u"ab\r", u"cdefg", u"h"}},
    };
    for (const BreakCase& c : cases) {
        FieldRig rig(c.version, c.width, kWrap);
        rig.Insert(c.text);
        EXPECT_EQ(rig.Lines(), c.expected) << c.what;
        // Breaking must not add or lose characters: line ends and the spaces left at a wrap point
        // stay counted in the text.
        EXPECT_EQ(rig.engine->textLength, static_cast<int32_t>(c.text.size())) << c.what;
    }
}

TEST(LineBreak, WithoutWordWrapOnlyLineEndsSplitAndLinesJoin) {
    FieldRig rig(8, 350, 0x0020);
    rig.Insert(u"abcdefgh\ncd\ref");
    EXPECT_EQ(rig.Lines(), (Lines{u"abcdefgh\n", u"cd\r", u"ef"})) << "no text repeated";
    // Removing a paragraph end joins the two lines again.
    rig.engine->DeleteRange(8, 9);
    // Index 8 was the line feed after the eight letters; with it gone "cd" continues the first
    // line, which may run far past the width of 350.
    EXPECT_EQ(rig.Lines(), (Lines{u"abcdefghcd\r", u"ef"}));
}

TEST(LineBreak, InsertionRebreaksFromTheLineBefore) {
    FieldRig rig(8, 550, kWrap);
    rig.Insert(u"ab cd ef gh");
    ASSERT_EQ(rig.Lines(), (Lines{u"ab cd ", u"ef gh"}));
    // Moves the insertion point to the front, since text inserted without this follows what was
    // typed before.
    rig.engine->SetSelection(0, 0);
    rig.Insert(u"xyz ");
    // "xyz ab" would need 600 twips, so "xyz " stands alone and the other lines keep their text.
    EXPECT_EQ(rig.Lines(), (Lines{u"xyz ", u"ab cd ", u"ef gh"}));
    rig.engine->DeleteRange(0, 4);
    EXPECT_EQ(rig.Lines(), (Lines{u"ab cd ", u"ef gh"}));
}

TEST(LineBreak, BreakOpportunities) {
    TextFieldEngine engine(nullptr, nullptr);
    struct Pair {
        // The two versions differ in the first pair alone, a letter followed by a hyphen.
        uint16_t previous, next;
        bool v8, v7;
    } pairs[] = {
        {'a', '-', false, true}, {'-', 'a', true, true},    {'a', ' ', true, true},
        {0x4E00, 0x4E8C, true, true}, {'(', 'a', false, false}, {0x300C, 0x4E00, false, false},
        {0x4E00, 0x3002, false, false}, {0xFFE5, '1', false, false}, {'1', 0xFF05, false, false},
        {0x4E00, '1', true, true},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(engine.CanBreak(p.previous, p.next, 1, false), p.v8) << std::hex << p.previous << " " << p.next;
        // The codes are printed in hexadecimal on failure, which makes the non-ASCII pairs easy to
        // find in the table.
        EXPECT_EQ(engine.CanBreakLegacy(p.previous, p.next, 1, false), p.v7) << std::hex << p.previous << " " << p.next;
    }
    // Code-page rules: single bytes break after a space or hyphen only; double-byte pairs use the tables.
    EXPECT_TRUE(CanBreakCodePage(' ', 'a', false));
    EXPECT_FALSE(CanBreakCodePage('a', '-', false));
    // The last argument is true for double-byte codes, where two ordinary ideographs may be parted
    // without a space.
    EXPECT_TRUE(CanBreakCodePage(0x889F, 0x88A0, true));
    EXPECT_FALSE(CanBreakCodePage(0x8175, 0x889F, true)) << "opening bracket";
    EXPECT_FALSE(CanBreakCodePage(0x889F, 0x8142, true)) << "ideographic full stop, in a trail range";
    EXPECT_FALSE(CanBreakCodePage(0x818F, '1', true)) << "yen before a digit";
    EXPECT_FALSE(CanBreakCodePage('1', 0x87A0, true)) << "postfix range after a digit";
}

TEST(LineBreak, HostileFieldsStayBounded) {
    // A million characters in one paragraph, wrapped into lines of five.
    FieldRig rig(8, 550, kWrap);
    std::u16string text(1000000, u'a');
    // Makes words of seven letters and a space. Each word takes two lines, five letters and then
    // two letters with the space, because the next word's letters do not fit whole: 125000 words
    // give 250000 lines.
    for (size_t i = 7; i < text.size(); i += 8) text[i] = u' ';
    rig.Insert(text);
    EXPECT_EQ(rig.engine->textLength, 1000000);
    EXPECT_EQ(rig.engine->lines[0]->entryCount, 5);
    EXPECT_GT(rig.engine->lineCount, 200000);
    int32_t total = 0;
    for (int32_t i = 0; i < rig.engine->lineCount; ++i) total += rig.engine->lines[i]->entryCount;
    // The entries over all lines add up to the text, so no character is dropped or held by two
    // lines.
    EXPECT_EQ(total, 1000000);

    // The same text unwrapped stays one line.
    FieldRig flat(8, 550, 0);
    flat.Insert(text);
    EXPECT_EQ(flat.engine->lineCount, 1);
    // A million advances of 100 twips, the final space included, which still fits in 32 bits.
    EXPECT_EQ(flat.engine->GetTextWidth(), 100000000);

    // A zero-width field and an empty font.
    FieldRig narrow(8, 0, kWrap, 48, 0);
    // A font height of 0 scales the advances to nothing, so the text keeps its five characters but
    // measures 0.
    narrow.Insert(u"ab cd");
    EXPECT_EQ(narrow.engine->textLength, 5);
    EXPECT_EQ(narrow.engine->GetTextWidth(), 0);
}

TEST(LineBreak, FloatingImagesNarrowTheLinesBesideThem) {
    // Lines 1000 twips high; an image 20 pixels wide keeps 400 twips of a 1000-twip field free.
    struct Case {
        const char* what;
        // The anchor is an index into the text: 10 is the first "c", on the second line. That
        // image starts below its anchor's line, at 2000 twips, and so narrows the third and fourth
        // lines.
        int32_t align, anchor, heightPixels;
        Lines expected;
    } cases[] = {
        {"left image at the start, two lines high", 0, 0, 100, {u"aaaa ", u"bbbb ", u"cccc dddd ", u"eeee ffff ", u"gggg"}},
        {"right image at the start", 1, 0, 100, {u"aaaa ", u"bbbb ", u"cccc dddd ", u"eeee ffff ", u"gggg"}},
        {"an image below the line of its anchor", 0, 10, 100, {u"aaaa bbbb ", u"cccc dddd ", u"eeee ", u"ffff ", u"gggg"}},
        {"an image without height narrows only the line it starts on", 0, 0, 0,
         {u"aaaa ", u"bbbb cccc ", u"dddd eeee ", u"ffff gggg"}},
    };
    for (const Case& c : cases) {
        FieldRig rig(8, 1000, kWrap);
        auto* image = new (AllocateMemory(sizeof(TextImage))) TextImage();
        image->position = c.anchor;
        image->width = 20;
        // Pixels of 20 twips: 100 pixels are 2000 twips, the height of two lines. A narrowed line
        // holds one four-letter word and a full one holds two.
        image->height = c.heightPixels;
        image->align = c.align;
        // Has to be attached before the first insertion, which already lays out lines beside it.
        rig.engine->images = image;
        // Laid out in two steps, so that the second starts from the image cursor of a later line.
        rig.Insert(u"aaaa bbbb cccc");
        rig.Insert(u" dddd eeee ffff gggg");
        EXPECT_EQ(rig.Lines(), c.expected) << c.what;
        // The image's y is in twips although its size is in pixels.
        EXPECT_EQ(image->y, c.anchor ? 2000 : 0) << c.what;
    }
}

}  // namespace
}  // namespace tvx
