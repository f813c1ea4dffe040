// The field's records: set-up from edit-text tags, format equality and interning, paragraph formats,
// the restrict set, and the guarded reads and cuts of the model.
#include <gtest/gtest.h>

#include <cstring>

#include "FieldRig.h"
#include "core/MemoryHeap.h"
#include "player/DisplayObject.h"

namespace tvx {
namespace {

using testing::FieldRig;

// Three ways to build an engine are checked: straight from a dictionary record whose font id is 0,
// through the rig with a font that is found (versions 8 and 5), and from a bare format with no
// movie behind it.
TEST(FieldSetup, FromEditTextRecords) {
    // Font id 0 names the default serif face at 12 points with the record's colour.
    builder::MovieBuilder movie;
    builder::EditTextFields zero;
    zero.id = 3;
    zero.bounds = builder::RectDesc{0, 2000, 0, 400};
    zero.flags = 0x0001 | 0x0004 | 0x0800 | 0x0002 | 0x2000 | 0x0080;
    zero.fontId = 0;
    zero.red = 0x11, zero.green = 0x22, zero.blue = 0x33, zero.alpha = 0x44;
    zero.maxLength = 7;
    zero.align = 2, zero.leftMargin = 40, zero.rightMargin = 60, zero.indent = -20, zero.leading = 80;
    zero.variable = "v";
    zero.text = "hello";
    movie.AddTag(kTagEditText, builder::EditTextBody(zero));
    movie.ShowFrame();
    testing::Stage stage;
    stage.Load(movie.Build());
    // The engine is built directly on the record, with no placed instance. It is declared after
    // the stage that holds the record and its dictionary, so it is destroyed before them.
    TextFieldEngine engine(stage.level.dictionary.Find(3), &stage.level);
    EXPECT_STREQ(engine.currentFormat.face.Data(), "Times New Roman");
    // The size is kept negative and in twips: 12 points at 20 twips each make 240, stored as -240.
    // The record height of 300 further down arrives as -300 in the same way.
    EXPECT_EQ(engine.currentFormat.size, -240);
    // Red sits in the lowest byte and alpha in the highest, so red 0x11, green 0x22, blue 0x33 and
    // alpha 0x44 pack to 0x44332211.
    EXPECT_EQ(engine.currentFormat.color, 0x44332211u);
    EXPECT_TRUE(engine.flags & kFieldBackground) << "a border turns the background on";
    EXPECT_EQ(engine.maxChars, 7);
    EXPECT_EQ(engine.defaultPara.align, 2);
    EXPECT_EQ(engine.defaultPara.leftMargin, 40);
    EXPECT_EQ(engine.defaultPara.rightMargin, 60);
    EXPECT_EQ(engine.defaultPara.indent, -20);
    EXPECT_EQ(engine.defaultPara.leading, 80);
    EXPECT_STREQ(engine.variableName, "v");
    EXPECT_STREQ(engine.initialText, "hello");
    EXPECT_EQ(engine.view.xmax, 2000);
    EXPECT_EQ(engine.lineCount, 1);

    // A found font gives its name and the record's height.
    FieldRig rig(8, 1000, 0, 48, 300);
    EXPECT_STREQ(rig.engine->currentFormat.face.Data(), "Mono");
    EXPECT_EQ(rig.engine->currentFormat.size, -300);
    // Version 5 keeps the name in the old face.
    FieldRig old(5, 1000, 0, 48, 300);
    EXPECT_STREQ(old.engine->currentFormat.oldFace.Data(), "Mono");
    EXPECT_EQ(old.engine->currentFormat.face.Data(), nullptr);

    // A measuring engine without movie or player reports version 8.
    TextFieldEngine measuring(nullptr, CharFormat());
    EXPECT_EQ(measuring.GetMovieVersion(), 8);
}

// The same record is cut one byte shorter on each pass. Cut 0 drops the text's terminator, cut 4
// has dropped all of "text" as well, and later cuts eat into what is stored before it.
TEST(FieldSetup, ShortRecordsReadNothingPastTheirTag) {
    for (size_t cut = 0; cut < 14; ++cut) {
        builder::EditTextFields edit;
        edit.id = 3;
        edit.flags = 0x0001 | 0x0004 | 0x0002 | 0x2000 | 0x0080;
        edit.text = "text";
        std::vector<uint8_t> body = builder::EditTextBody(edit).Data();
        body.resize(body.size() - 1 - cut);  // no terminator for the text, then less and less
        builder::MovieBuilder movie;
        movie.AddTag(kTagEditText, body);
        movie.ShowFrame();
        testing::Stage stage;
        stage.Load(movie.Build());
        CharacterRecord* record = stage.level.dictionary.Find(3);
        // A record too short to be registered is an accepted outcome, so the pass ends here. What
        // counts is that a record which does get through can be turned into an engine.
        if (!record) continue;
        TextFieldEngine engine(record, &stage.level);
        if (engine.initialText) {
            // "text" has four characters, so a longer string could only come from bytes beyond the
            // end of the tag.
            EXPECT_LE(std::strlen(engine.initialText), 4u);
        }
    }
}

// Interning gives equal formats one index, so whatever Equals ignores must not produce a second
// entry either. The test therefore makes b differ from a just in metrics, the resolved bit and the
// case of the target, then expects the same index for both.
TEST(CharFormats, EqualityAndInterning) {
    TextFieldEngine engine(nullptr, CharFormat());
    CharFormat a;
    a.Set("Mono", -240, kStyleBold, 0xFF000000u, 8);
    a.SetTarget("_Blank");
    CharFormat b(a);
    b.ascent = 99, b.descent = 9, b.averageWidth = 3;
    b.style |= kStyleMetricsResolved;
    b.SetTarget("_blank");
    b.ascent = 99;
    EXPECT_TRUE(a.Equals(b)) << "metrics and target case take no part";
    FieldCharFormat cached(a);
    // The font pointer belongs to the field's own format type and takes no part in interning: with
    // it set, the format still lands on a's index.
    cached.cachedFont = &engine;
    int32_t first = engine.InternCharFormat(a);
    EXPECT_EQ(engine.InternCharFormat(b), first);
    EXPECT_EQ(engine.InternCharFormat(cached), first);
    CharFormat c(a);
    c.SetLetterSpacing(20);
    // Letter spacing does count as a difference, so c is added as the next entry. The index after
    // it, like a negative one, is out of range and reads as null.
    EXPECT_EQ(engine.InternCharFormat(c), first + 1);
    EXPECT_EQ(engine.GetCharFormat(first + 2), nullptr);
    EXPECT_EQ(engine.GetCharFormat(-1), nullptr);
    // Setters that touch the font put the metrics back.
    b.SetSize(-300);
    // An ascent of -1 marks metrics not yet measured. It has to go back together with the resolved
    // bit, or the old size's metrics would pass for those of the new one.
    EXPECT_EQ(b.ascent, -1);
    EXPECT_FALSE(b.style & kStyleMetricsResolved);

    std::string longTarget(40, 't'), longUrl(200, 'u');
    a.SetTarget(longTarget.c_str());
    // Targets are cut to 31 characters whatever the input length. For URLs the second argument
    // decides: false cuts the 200 characters to 128, true keeps them all.
    EXPECT_EQ(std::strlen(a.target), 31u);
    a.SetUrl(longUrl.c_str(), false);
    EXPECT_EQ(a.url.Length(), 128);
    a.SetUrl(longUrl.c_str(), true);
    EXPECT_EQ(a.url.Length(), 200);
}

TEST(ParaFormats, TabStopsMarginsAndEquality) {
    ParaFormat p;
    // Nothing between two commas still makes a stop, with value 0, and a character that is not a
    // digit is skipped without ending the number, so "3x0" reads as 30. Writing the stops back
    // gives this cleaned form, not the original text.
    p.ParseTabStops("10,,3x0");
    ASSERT_EQ(p.tabStopCount, 3);
    EXPECT_EQ(p.tabStops[0], 10);
    EXPECT_EQ(p.tabStops[1], 0);
    EXPECT_EQ(p.tabStops[2], 30);
    CharBuffer written;
    p.WriteTabStops(&written);
    EXPECT_STREQ(written.Data(), "10,0,30");
    p.ParseTabStops("");
    EXPECT_EQ(p.tabStopCount, 0);
    EXPECT_TRUE(p.IsPlain());

    ParaFormat grown;
    grown.SetLeftImageMargin(0, 4);
    EXPECT_EQ(grown.imageMarginCount, 15u) << "grown by the shortfall plus 10";
    ParaFormat one;
    // Comparison walks the first record's margins only and never reads past the other's array.
    EXPECT_TRUE(one.Equals(grown));
    // Equals therefore depends on which side it is called on: the single margin of one matches
    // grown's first, while grown has 14 more with no counterpart in one.
    EXPECT_FALSE(grown.Equals(one));
    // Margins by display line past the array read 0.
    EXPECT_EQ(one.LeftImageMargin(7), 0);
    EXPECT_EQ(one.RightImageMargin(-1), 0);
    grown.SetRightImageMargin(300, 20);
    EXPECT_EQ(grown.RightImageMargin(20), 300);
    EXPECT_FALSE(grown.IsPlain());
    ParaFormat copy(grown);
    EXPECT_TRUE(copy.Equals(grown));
    copy.ResetImageMargins();
    EXPECT_EQ(copy.imageMarginCount, 1u);
}

TEST(RestrictSets, RangesCaretsAndEscapes) {
    // A leading caret starts from every character and removes what follows, while a later one
    // removes from what was added before it: "a-z^m" is a to z without m. A dash with nothing
    // before it ranges from the bottom, so "-c" admits code 1. That code is written as a separate
    // literal because the hex escape would otherwise swallow the "bc" after it.
    struct Case {
        const char* text;
        bool isSet;
        const char* allowed;
        const char* refused;
    } cases[] = {
        {"abc", false, "xyz", ""},
        {"", true, "", "a0"},
        {"a-c", true, "abc", "d-"},
        {"^a-c", true, "dxz", "abc"},
        {"a-z^m", true, "alz", "mA"},
        {"\\-\\^", true, "-^", "a"},
        {"z-a", true, "z", "am"},  // a reversed range adds nothing past its start
        {"-c", true, "\x01" "bc", "d"},
    };
    for (const Case& c : cases) {
        RestrictSet set;
        // With isSet false the text is ignored and everything passes, whereas an empty text with
        // isSet true refuses everything. The flag is what tells "no restriction" from "nothing
        // allowed".
        ASSERT_TRUE(set.Build(c.text, c.isSet));
        for (const char* p = c.allowed; *p; ++p) EXPECT_TRUE(set.Allows(static_cast<uint8_t>(*p))) << c.text << " " << *p;
        for (const char* p = c.refused; *p; ++p) EXPECT_FALSE(set.Allows(static_cast<uint8_t>(*p))) << c.text << " " << *p;
    }
    RestrictSet cjk;
    // The bounds are decoded from UTF-8 to whole character codes before the range is built;
    // ranging over single bytes would not admit U+4E05.
    ASSERT_TRUE(cjk.Build("\xE4\xB8\x80-\xE4\xB8\x8C", true));  // U+4E00 to U+4E0C
    EXPECT_TRUE(cjk.Allows(0x4E05));
    EXPECT_FALSE(cjk.Allows(0x4E0D));

    TextFieldEngine engine(nullptr, CharFormat());
    engine.SetRestrictText("a-z");
    EXPECT_TRUE(engine.restrictSet);
    // Null drops the text but not the flag, so restrictSet alone does not tell whether a restrict
    // text is present.
    engine.SetRestrictText(nullptr);
    EXPECT_TRUE(engine.restrictSet) << "clearing keeps the flag";
    EXPECT_EQ(engine.restrictText.Data(), nullptr);
}

TEST(FieldText, TypedTextIsCutToTheMaximumAndNeverBelowNothing) {
    builder::EditTextFields edit;
    edit.flags = 0x0002;
    edit.maxLength = 3;
    FieldRig rig(8, 5000, 0x0040, 48, 1024, edit);
    rig.Insert(u"abcde");  // untyped text passes the limit
    EXPECT_EQ(rig.engine->textLength, 5);
    rig.engine->SetSelection(5, 5);
    rig.Insert(u"xy", true);
    // The room left is 3 - 5 = -2 here and must count as none, not as a length to insert.
    EXPECT_EQ(rig.engine->textLength, 5) << "a field past its limit takes no typed text";
    EXPECT_EQ(rig.Lines(), (std::vector<std::u16string>{u"abcde"}));
    rig.engine->DeleteRange(1, 5);
    rig.engine->SetSelection(1, 1);
    // Deleting 1 to 5 left "a", so there is room for 3 - 1 = 2 typed characters: "xy" goes in and
    // "z" is dropped.
    rig.Insert(u"xyz", true);
    EXPECT_EQ(rig.Lines(), (std::vector<std::u16string>{u"axy"}));
}

TEST(FieldText, PositionsLinesAndEntries) {
    FieldRig rig(8, 5000, 0x0040);
    // Each CR takes a position of its own: a0 b1 CR2 c3 d4 CR5. The lines start at 0, 3 and 6, the
    // last one empty because the text ends in a CR.
    rig.Insert(u"ab\rcd\r");
    int32_t line = -1, offset = -1;
    rig.engine->FindLine(4, &line, &offset);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(offset, 1);
    rig.engine->FindLine(99, &line, &offset);
    EXPECT_EQ(line, 2) << "past a closing line end: the next line";
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(rig.engine->LineOffsetToPosition(1, 9), 5) << "clamped before the CR";
    EXPECT_EQ(rig.engine->LineOffsetToPosition(-1, 3), 0);
    EXPECT_EQ(rig.engine->GetCharCode(3), u'c');
    EXPECT_EQ(rig.engine->GetCharCode(6), 0);
    // The end is exclusive: positions 1 to 4 are copied, followed by an entry with code 0. The
    // copy belongs to the caller, who must release it with FreeMemory; changes to it reach the
    // field through WriteEntries.
    CharEntry* copy = rig.engine->CopyEntries(1, 5);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0].code, u'b');
    EXPECT_EQ(copy[3].code, u'd');
    EXPECT_EQ(copy[4].code, 0);
    copy[0].code = u'B';
    copy[3].code = u'D';
    rig.engine->WriteEntries(1, copy);
    FreeMemory(copy);
    // An empty range gives null instead of an empty copy, so there is nothing to free.
    EXPECT_EQ(rig.engine->CopyEntries(3, 3), nullptr);
    int32_t length = 0;
    uint16_t* plain = rig.engine->GetPlainText(&length);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(plain), static_cast<size_t>(length)), u"aB\rcD\r");
    FreeMemory(plain);
}

TEST(FormatStacks, PopsTheNewestFirstAndAnswersFalseWhenEmpty) {
    HtmlFormatStack stack;
    CharFormat outer, inner, out;
    outer.Set("Outer", -240, kStyleBold, 0xFF0000FFu, 8);
    inner.Set("Inner", -480, kStyleItalic, 0xFF00FF00u, 8);
    inner.SetUrl("http://example.invalid/", false);
    ParaFormat outerPara, innerPara, outPara;
    innerPara.align = 2;
    innerPara.ParseTabStops("5,10");
    ASSERT_TRUE(stack.Push("font", outer, outerPara));
    ASSERT_TRUE(stack.Push(nullptr, inner, innerPara));
    ASSERT_TRUE(stack.Pop(&out, &outPara));
    EXPECT_TRUE(out.Equals(inner));
    EXPECT_TRUE(outPara.Equals(innerPara));
    // The outputs still hold the inner formats, so this pop must also replace the inner URL,
    // alignment and tab stops for the comparisons with the outer ones to succeed.
    ASSERT_TRUE(stack.Pop(&out, &outPara));
    EXPECT_TRUE(out.Equals(outer));
    EXPECT_TRUE(outPara.Equals(outerPara));
    EXPECT_FALSE(stack.Pop(&out, &outPara));
    EXPECT_TRUE(out.Equals(outer)) << "an empty stack leaves the outputs alone";
    // Entries left on the stack go with it (the leak checker would see them otherwise).
    stack.Push("p", inner, innerPara);
    stack.Push("b", outer, outerPara);
    stack.Clear();
    EXPECT_TRUE(stack.IsEmpty());
    // Clear leaves the stack usable, and this last entry is left for the destructor to release.
    stack.Push("li", inner, innerPara);
}

TEST(FieldInstances, APlacedFieldOwnsAnEngineUntilItIsRemoved) {
    for (int version : {8, 5}) {
        builder::MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version));
        movie.AddTag(48, builder::FontBody(builder::FixedAdvanceFont(1, "Mono", testing::RigCodes(), 100, 800, 200)));
        builder::EditTextFields field;
        field.id = 2;
        field.bounds = builder::RectDesc{0, 650, 0, 4000};
        field.flags = 0x0001 | 0x0008 | 0x0100 | 0x0040 | 0x0020 | 0x0080;
        field.fontId = 1;
        field.height = 1024;
        field.text = "ab cd ef";
        movie.AddTag(kTagEditText, builder::EditTextBody(field));
        builder::PlaceDesc place;
        place.depth = 1;
        place.character = 2;
        builder::AddPlace(movie, place);
        movie.ShowFrame();
        // The removal belongs to the second frame, so the field is there after loading and goes
        // with the next tick.
        builder::AddRemove2(movie, 1);
        movie.ShowFrame();
        testing::Stage stage;
        stage.Load(movie.Build());
        DisplayObject* instance = stage.ChildAt(1);
        ASSERT_NE(instance, nullptr) << version;
        TextFieldEngine* engine = instance->props->textField;
        ASSERT_NE(engine, nullptr) << version;
        EXPECT_EQ(engine->instance, instance);
        EXPECT_EQ(engine->Version(), version);
        // The record's text, wrapped in the field's 650 twips.
        ASSERT_EQ(engine->lineCount, 2) << version;
        // The space at the break stays on the first line: "ab cd " makes six entries and "ef" the
        // other two of the eight.
        EXPECT_EQ(engine->lines[0]->entryCount, 6);
        EXPECT_EQ(engine->textLength, 8);
        // Removing the instance frees its engine (the leak checker sees any engine left behind).
        stage.Tick();
        // The instance and engine pointers taken before the tick are stale by now, so the check
        // asks the stage again by depth instead of reading through them.
        EXPECT_EQ(stage.ChildAt(1), nullptr) << version;
    }
}

}  // namespace
}  // namespace tvx
