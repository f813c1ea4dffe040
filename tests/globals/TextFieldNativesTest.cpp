// TextField and TextFormat as scripts use them: createTextField by movie version, the properties' value
// rules, the format methods and their argument counts, TextFormat's setters by version, merging, and
// getTextExtent; hostile values never crash or hang.
#include <gtest/gtest.h>

#include <string>

#include "ClipFixture.h"
#include "ExampleMovies.h"
#include "host/OffscreenBuffer.h"
#include "player/FrameRender.h"
#include "text/TextFieldEngine.h"

namespace tvx {
namespace {

// Drives text fields and formats through script words and checks them both by their script
// properties and on the engine behind the field. MakeField boots the player and leaves the field
// in the script variable t; Engine reaches the same field through the display list, for selections
// and bounds that are set or read directly. Tests that need no field boot without it. Arguments
// are written last to first before their count, and the rows of a table share one script state, so
// moving a row can change what later rows see.
class TextFieldNatives : public ClipFixture {
public:
    // A field "t" at script depth 5, 100 x 30 pixels at (10, 20), made on the level.
    void MakeField(int version) {
        BootClips(version);
        // k keeps only the type of the call's result, which differs by version. The variable t is
        // read from the clip by name, because version 7 returns nothing that could be stored.
        Words("'k' 30 100 20 10 5 't' 6 $this 'createTextField' call typeOf setvar 't' $this .t setvar");
    }
    DisplayObject* Field() { return Child(LevelInstance(), "t"); }
    // Gives null when the level has no child named t, so tests assert the pointer before they use
    // it.
    TextFieldEngine* Engine() {
        DisplayObject* d = Field();
        return d ? d->props->textField : nullptr;
    }
};

// createTextField('t', 5, 10, 20, 100, 30): depth 16384 + 5, bounds 0..2000 by 0..600 twips at (200, 400),
// read-only; the field itself as the result from version 8 only.
void CheckCreatedField(TextFieldNatives* t, int version) {
    t->MakeField(version);
    DisplayObject* d = t->Field();
    // ASSERT_NE leaves only this helper, and it stops the lines below from reading through a null
    // field.
    ASSERT_NE(d, nullptr);
    // The display list holds script depths with 16384 added; getDepth takes that off again and
    // reports 5 below.
    EXPECT_EQ(d->depth, 16384 + 5);
    // A pixel is 20 twips: x 10 gives 200 and y 20 gives 400. The position lives in the matrix,
    // while the field's own rectangle starts at 0 and carries only the size, 100 * 20 by 30 * 20.
    EXPECT_EQ(d->matrix.tx, 200);
    EXPECT_EQ(d->matrix.ty, 400);
    const Rect& r = t->Engine()->autoSizeRect;
    EXPECT_EQ(r.xmin, 0);
    EXPECT_EQ(r.xmax, 2000);
    EXPECT_EQ(r.ymin, 0);
    EXPECT_EQ(r.ymax, 600);
    t->CheckWords({{"", "$_root .t .type", "string:dynamic"},
                   {"", "0 $_root .t 'getDepth' call", "number:5"},
                   {"", "$k", version >= 8 ? "string:object" : "string:undefined"}});
}

TEST_F(TextFieldNatives, CreateTextFieldInVersion7) { CheckCreatedField(this, 7); }
TEST_F(TextFieldNatives, CreateTextFieldInVersion8) { CheckCreatedField(this, 8); }

TEST_F(TextFieldNatives, CreateTextFieldRefusesBadArgumentsAndDepths) {
    BootClips(8);
    // The last two depths are the ends of the 32-bit range; adding 16384 to 2147483647 would
    // overflow it.
    Words("'a' 30 100 20 10 5 5 $this 'createTextField' call setvar "      // five arguments
          "'b' 30 100 20 10 5 7 6 $this 'createTextField' call setvar "    // a number as the name
          "'c' 30 100 20 10 2147483647 'c' 6 $this 'createTextField' call setvar "
          "'d' 30 100 20 10 -2147483648 'd' 6 $this 'createTextField' call setvar");
    // Refused depths are looked for in the display list, where a name is followed by '@'. For a
    // and b the result is enough, since a version 8 success returns an object.
    EXPECT_EQ(Children(LevelInstance()).find("c@"), std::string::npos);
    EXPECT_EQ(Children(LevelInstance()).find("d@"), std::string::npos);
    EXPECT_EQ(Var("a"), "undefined");
    EXPECT_EQ(Var("b"), "undefined");
}

TEST_F(TextFieldNatives, PropertyValueRules) {
    MakeField(8);
    // Bad values follow a rule of their own per property: an unknown autoSize falls back to none,
    // an unknown type keeps the one before it, and maxChars 0 means no limit and reads null.
    // textColor keeps the low 24 bits, so 2147483647 reads 16777215. scroll counts from 1, which
    // lifts 0 to 1, while hscroll counts from 0. A styleSheet that is no object, like 5, removes
    // the sheet.
    CheckWords({
        {"$t 'autoSize' true set", "$t .autoSize", "string:left"},
        {"$t 'autoSize' 'CENTER' set", "$t .autoSize", "string:center"},
        {"$t 'autoSize' 'middle' set", "$t .autoSize", "string:none"},
        {"$t 'type' 'INPUT' set", "$t .type", "string:input"},
        {"$t 'type' 'x' set", "$t .type", "string:input"},
        {"$t 'maxChars' 0 set", "$t .maxChars", "null"},
        {"$t 'maxChars' 7 set $t 'maxChars' null set", "$t .maxChars", "null"},
        {"$t 'tabIndex' 3 set", "$t .tabIndex", "number:3"},
        {"$t 'tabIndex' undefined set", "$t .tabIndex", "undefined"},
        {"$t 'textColor' 2147483647 set", "$t .textColor", "number:16777215"},
        {"$t 'scroll' 0 set", "$t .scroll", "number:1"},
        {"$t 'text' 'Hello' set", "$t .length", "number:5"},
        {"", "$t .text", "string:Hello"},
        {"$t 'selectable' false set", "$t .selectable", "bool:false"},
        {"$t 'restrict' 'a-z' set", "$t .restrict", "string:a-z"},
        {"$t 'restrict' null set", "$t .restrict", "null"},
        {"$t 'variable' 'v' set", "$t .variable", "string:v"},
        {"$t 'variable' null set", "$t .variable", "null"},
        // Any object is kept as the sheet, and a field with one refuses script edits.
        {"$t 'text' 'Hello' set 'o' 0 'Object' newf setvar $t 'styleSheet' $o set", "$t .styleSheet $o ==",
         "bool:true"},
        {"'Q' 1 $t 'replaceSel' call pop", "$t .text", "string:Hello"},
        {"$t 'styleSheet' 5 set", "$t .styleSheet", "undefined"},
        {"$t 'wordWrap' true set", "$t .wordWrap", "bool:true"},
        {"", "$t .hscroll", "number:0"},
    });
}

TEST_F(TextFieldNatives, ReplaceTextAndReplaceSel) {
    MakeField(8);
    // In call order these are replaceText(5, 2, 'x'), replaceText(-1, 2, 'x') and replaceText(1,
    // 3, 'XY'). An end before the begin and a negative begin change nothing. The end is exclusive:
    // 1 to 3 covers b and c, so abcdef becomes aXYdef.
    CheckWords({
        {"$t 'type' 'input' set $t 'text' 'abcdef' set 'x' 2 5 3 $t 'replaceText' call pop", "$t .text",
         "string:abcdef"},
        {"'x' 2 -1 3 $t 'replaceText' call pop", "$t .text", "string:abcdef"},
        {"'XY' 3 1 3 $t 'replaceText' call pop", "$t .text", "string:aXYdef"},
    });
    TextFieldEngine* f = Engine();
    ASSERT_NE(f, nullptr);
    // The range 1 to 3 of aXYdef holds XY, so Q gives aQdef; the next selection, 0 to 2, holds aQ
    // and leaves def.
    f->SetSelection(1, 3, true);
    Words("'Q' 1 $t 'replaceSel' call pop");
    CheckWords({{"", "$t .text", "string:aQdef"}});
    // Version 8: an empty replacement still deletes the selection.
    f->SetSelection(0, 2, true);
    Words("'' 1 $t 'replaceSel' call pop");
    CheckWords({{"", "$t .text", "string:def"}});
}

TEST_F(TextFieldNatives, EmptyReplaceSelKeepsTheSelectionBeforeVersion8) {
    MakeField(7);
    Words("$t 'text' 'abcdef' set");
    TextFieldEngine* f = Engine();
    ASSERT_NE(f, nullptr);
    // The selection and the empty replacement are the same as in the version 8 test, so the movie
    // version alone makes the difference.
    f->SetSelection(0, 2, true);
    Words("'' 1 $t 'replaceSel' call pop");
    CheckWords({{"", "$t .text", "string:abcdef"}});
}

TEST_F(TextFieldNatives, FormatMethodsByArgumentCount) {
    MakeField(8);
    // The arguments, not the method's name, decide what changes: setNewTextFormat with a range
    // formats existing characters, and setTextFormat from -1 to -1 sets the format for text still
    // to come.
    Words("$t 'text' 'abcdefgh' set "
          "'f' 0 'TextFormat' newf setvar $f 'bold' true set "
          "$f 3 2 $t 'setTextFormat' call pop "          // character 3 only
          "'g' 0 'TextFormat' newf setvar $g 'italic' true set "
          "$g 5 0 3 $t 'setNewTextFormat' call pop "     // a range: characters 0..4
          "'h' 0 'TextFormat' newf setvar $h 'underline' true set "
          "$h -1 -1 3 $t 'setTextFormat' call pop");   // the new-text format
    // A property that differs within the range reads null: characters 2 and 3 are plain and bold,
    // so the range 2 to 4 has no single bold value. Range ends are exclusive, hence character 4 is
    // italic and 5 is not. The underline shows only in the new-text format, as no existing
    // character got it.
    CheckWords({
        {"", "3 1 $t 'getTextFormat' call .bold", "bool:true"},
        {"", "2 1 $t 'getTextFormat' call .bold", "bool:false"},
        {"", "4 2 2 $t 'getTextFormat' call .bold", "null"},
        {"", "4 1 $t 'getTextFormat' call .italic", "bool:true"},
        {"", "5 1 $t 'getTextFormat' call .italic", "bool:false"},
        {"", "0 $t 'getNewTextFormat' call .underline", "bool:true"},
        {"", "0 $t 'getTextFormat' call .underline", "bool:false"},
        {"", "0 $t 'getTextFormat' call .font", "string:Times New Roman"},
    });
}

// Runs the same table once per movie version; GetParam supplies the version.
class TextFormatSetters : public TextFieldNatives, public ::testing::WithParamInterface<int> {};

TEST_P(TextFormatSetters, ByVersion) {
    struct Case {
        const char* setup;
        const char* expression;
        const char* v7;
        const char* v8;
    };
    // The rows share one format, so a refused value shows up as the value set before it: middle
    // and null leave align at center. Version 7 cuts a size's fraction, while version 8 takes 12.5
    // to 12 but 13.5 to 14, halves going to the even number. An empty tabStops array reads null on
    // a fresh format, but an empty array once stops had been set. Unlike a field's textColor, the
    // format's color is not cut to 24 bits.
    const Case cases[] = {
        {"$f 'leading' -5 set", "$f .leading", "number:0", "number:-5"},
        {"$f 'leftMargin' -5 set", "$f .leftMargin", "number:0", "number:0"},
        {"$f 'size' 12.5 set", "$f .size", "number:12", "number:12"},
        {"$f 'size' 13.5 set", "$f .size", "number:13", "number:14"},
        {"$f 'align' 'CENTER' set", "$f .align", "string:center", "string:center"},
        {"$f 'align' 'middle' set", "$f .align", "string:center", "string:center"},
        {"$f 'align' null set", "$f .align", "string:center", "string:center"},
        {"", "$f .display", "string:block", "string:block"},
        {"$f 'display' 'Inline' set", "$f .display", "string:block", "string:block"},
        {"$f 'tabStops' 0 'Array' newf set", "$f .tabStops", "null", "null"},
        {"$f 'tabStops' 20 10 2 'Array' newf set $f 'tabStops' 0 'Array' newf set", "$f .tabStops .length",
         "number:0", "number:0"},
        {"", "$f .kerning", "undefined", "null"},
        {"$f 'size' null set", "$f .size", "null", "null"},
        {"$f 'color' 305419896 set", "$f .color", "number:305419896", "number:305419896"},
    };
    const int version = GetParam();
    BootClips(version);
    std::vector<WordCase> words;
    // This row creates f before any table row uses it; its expression is the constant 1, because
    // only the setup matters.
    words.push_back({"'f' 0 'TextFormat' newf setvar", "1", "number:1"});
    for (const Case& c : cases) words.push_back({c.setup, c.expression, version >= 8 ? c.v8 : c.v7});
    CheckWords(words);
}

// Without this line the parameterized test has no versions to run with.
INSTANTIATE_TEST_SUITE_P(Versions, TextFormatSetters, ::testing::Values(7, 8));

TEST_F(TextFieldNatives, ConstructorArgumentsAndMerge) {
    MakeField(7);
    // The words before the count 15 are read backwards: font Arial, size 200, eleven nulls, then
    // 2.5 and true as the 14th and 15th arguments. The format itself keeps size 200, but the field
    // caps it at 127. Applying g changes only what g sets: characters 0 and 1 turn to color 255
    // while Arial stays. Over the whole text the color is then mixed and reads null.
    CheckWords({
        // The 14th and 15th arguments set letterSpacing and kerning before version 8 too.
        {"'f' true 2.5 null null null null null null null null null null null 200 'Arial' 15 'TextFormat' newf "
         "setvar",
         "$f .size", "number:200"},
        {"", "$f .font", "string:Arial"},
        {"$t 'text' 'abcd' set $f 1 $t 'setTextFormat' call pop", "0 $t 'getTextFormat' call .size", "number:127"},
        {"'g' 0 'TextFormat' newf setvar $g 'color' 255 set $g 2 0 3 $t 'setTextFormat' call pop",
         "0 $t 'getTextFormat' call .color", "null"},
        {"", "0 $t 'getTextFormat' call .font", "string:Arial"},
        {"", "2 0 2 $t 'getTextFormat' call .color", "number:255"},
    });
}

TEST_F(TextFieldNatives, GetTextExtent) {
    BootClips(8);
    // Null gives no result object, and an empty string gives zeros, even for textFieldWidth.
    // Otherwise textFieldWidth is the text's width plus 4, unless a width is passed as the second
    // argument: then it is that width, and the text wraps to it and grows taller.
    CheckWords({
        {"'f' 0 'TextFormat' newf setvar", "null 1 $f 'getTextExtent' call", "undefined"},
        {"'e' '' 1 $f 'getTextExtent' call setvar", "$e .width", "number:0"},
        {"", "$e .textFieldWidth", "number:0"},
        {"", "$e .ascent", "number:0"},
        {"'w' 'Hello~world~again' 1 $f 'getTextExtent' call setvar", "$w .width 0 >", "bool:true"},
        {"", "$w .textFieldWidth $w .width 4 + ==", "bool:true"},
        {"'n' 40 'Hello~world~again' 2 $f 'getTextExtent' call setvar", "$n .textFieldWidth", "number:40"},
        {"", "$n .height $w .height >", "bool:true"},
    });
}

// filters reads back copies of what was set; an empty list takes them away.
TEST_F(TextFieldNatives, FiltersAreKeptAsCopies) {
    MakeField(8);
    // new leaves the filter on the stack, where it becomes the single argument of push. The
    // constructor's arguments in call order are 6, 4 and 1, so blurY, the second, is 4.
    CheckWords({
        {"'a' 0 'Array' newf setvar 1 4 6 3 $tavro .filters 'BlurFilter' new 1 $a 'push' call pop $t 'filters' $a set",
         "$t .filters .length", "number:1"},
        {"", "0 $t .filters 'pop' call .blurY", "number:4"},
        {"", "$t .filters $a ==", "bool:false"},
        {"$t 'filters' 0 'Array' newf set", "$t .filters .length", "number:0"},
    });
}

TEST_F(TextFieldNatives, HostileValuesStayBounded) {
    MakeField(8);
    const char* values[] = {"NaN",   "0 0 /", "1 0 /", "-1 0 /", "300 10 2 $Math 'pow' call", "'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'",
                            "0 'Object' newf"};
    const char* fieldProps[] = {"scroll", "hscroll", "maxChars", "textColor", "borderColor", "tabIndex", "autoSize",
                                "text",   "type",    "htmlText", "variable",  "wordWrap",    "restrict", "styleSheet"};
    const char* formatProps[] = {"size",  "color",      "leftMargin", "rightMargin", "indent",   "leading",
                                 "blockIndent", "letterSpacing", "tabStops", "align", "font", "url"};
    std::string words = "'f' 0 'TextFormat' newf setvar ";
    for (const char* v : values) {
        // The bare word is passed over; not-a-number still gets in through 0 divided by 0, which
        // leaves six values to run.
        if (std::string(v) == "NaN") continue;
        for (const char* p : fieldProps) words += std::string("$t '") + p + "' " + v + " set ";
        for (const char* p : formatProps) words += std::string("$f '") + p + "' " + v + " set ";
        // Laying out text and applying f after each value makes the field work with the extreme
        // settings, not merely store them.
        words += "$t 'text' 'abc~def' set $f 1 $t 'setTextFormat' call pop ";
    }
    // The sheet must go first, as a field with one refuses script edits; the closing text and
    // format would otherwise not be taken. The size checked at the end is 1, although f's size was
    // last set from an object.
    words += "$t 'variable' null set $t 'styleSheet' null set $t 'text' 'abc' set $f 1 $t 'setTextFormat' call pop";
    Words(words);
    TextFieldEngine* f = Engine();
    ASSERT_NE(f, nullptr);
    // However the settings ended up, the selection must lie within the text.
    EXPECT_GE(f->selectionBegin, 0);
    EXPECT_LE(f->selectionEnd, f->textLength);
    CheckWords({{"", "0 $t 'getTextFormat' call .size", "number:1"}});
}

// textWidth and textHeight measure at the scale the field has when they are read: after a scale change,
// before the next drawing, they read what that drawing lays out (device fonts lay out in device pixels,
// hinted at their size), and a scaled field measures about what it did unscaled.
TEST_F(TextFieldNatives, TextWidthAndHeightFollowTheFieldsScale) {
    MakeField(8);
    OffscreenBuffer target(nullptr, 320, 240, SurfaceFormat::Rgb32, nullptr, 4);
    // Stores the two sizes in script variables, such as aw and ah, and returns them joined, so
    // that one comparison covers both. Calls that ignore the result are made for the variables,
    // which are read again further down.
    auto measure = [&](const char* name) {
        Words(std::string("'") + name + "w' $t .textWidth setvar '" + name + "h' $t .textHeight setvar");
        return Var((std::string(name) + "w").c_str()) + " " + Var((std::string(name) + "h").c_str());
    };
    Words("$t 'text' 'Hello~World~Wide' set");
    ASSERT_TRUE(RenderMovieFrame(&player, -1, &target, 4));
    measure("a");
    // The order is the point here: c is measured after the scale change but before a drawing, d
    // after the drawing, and the two must agree exactly.
    Words("$t '_xscale' 200 set $t '_yscale' 300 set");
    const std::string scaled = measure("c");
    ASSERT_TRUE(RenderMovieFrame(&player, -1, &target, 4));
    EXPECT_EQ(measure("d"), scaled) << "at 200 % by 300 %, before and after drawing";
    // substr(7) skips the prefix "number:" in front of the digits.
    const double w0 = std::stod(Var("aw").substr(7)), h0 = std::stod(Var("ah").substr(7));
    const double w1 = std::stod(Var("cw").substr(7)), h1 = std::stod(Var("ch").substr(7));
    // A real width is required first; with 0 the tolerance of a tenth below would be 0 too, and
    // two empty measurements would pass.
    EXPECT_GT(w0, 40);
    EXPECT_NEAR(w1, w0, w0 * 0.1);
    EXPECT_NEAR(h1, h0, 2);
}

// getTextExtent measures in a field placed on the calling clip and taken away again: a font the movie
// exports is measured by its own outlines (block glyphs 6 dots of 128 em units wide: 13.5 pixels at 18),
// wrapping at the width asked for (the first line keeps its closing space); version 7 truncates to whole
// pixels.
void CheckExportedFontExtent(TextFieldNatives* t, int version) {
    builder::MovieBuilder movie;
    movie.SetVersion(static_cast<uint8_t>(version));
    testing::AddClipTree(movie, [](builder::MovieBuilder& m) {
        // The font is character 60, and the export gives it the name Block, which the format below
        // asks for.
        m.AddTag(48, builder::FontBody(builder::BlockFont(60)));
        m.AddTag(kTagExport, ClipFixture::ExportBody({{60, "Block"}}));
    });
    movie.ShowFrame();
    // The movie must be loaded before the boot, because the script context is taken from the level
    // it fills.
    t->stage.Load(movie.Build());
    t->BootContext(t->stage.level.GetSecurityContext());
    t->player.movieStarted = true;
    t->Words("'f' 18 'Block' 2 'TextFormat' newf setvar 'e' 'HELLO' 1 $f 'getTextExtent' call setvar "
             "'w' 80 'HELLO~HELLO' 2 $f 'getTextExtent' call setvar");
    // Five glyphs of 13.5 make 67.5, which version 7 cuts to 67. At width 80 the first line is
    // HELLO and its space, 6 * 13.5 = 81, so the measured width may exceed the field's 80. The
    // second HELLO makes the height two lines.
    t->CheckWords({
        {"", "$e .width", version >= 8 ? "number:67.5" : "number:67"},
        {"", "$w .width", "number:81"},
        {"", "$w .height $e .height 2 * ==", "bool:true"},
        {"", "$w .textFieldWidth", "number:80"},
    });
    EXPECT_EQ(t->Children(t->LevelInstance()).find("tempMetrics"), std::string::npos) << "the field is gone";
}

TEST_F(TextFieldNatives, GetTextExtentMeasuresTheMoviesExportedFontInVersion7) { CheckExportedFontExtent(this, 7); }
TEST_F(TextFieldNatives, GetTextExtentMeasuresTheMoviesExportedFontInVersion8) { CheckExportedFontExtent(this, 8); }

}  // namespace
}  // namespace tvx
