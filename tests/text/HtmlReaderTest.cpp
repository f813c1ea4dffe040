// Markup read into HTML fields, checked through what the field gives back: htmlText (the writer's upper-case
// form, itself checked against hand-written markup) and the plain text.
#include <gtest/gtest.h>

#include <string>

#include "FieldRig.h"
#include "core/MemoryHeap.h"
#include "script/ScriptObject.h"
#include "text/TextFormatRecord.h"

namespace tvx {
namespace {

using testing::FieldRig;

constexpr uint16_t kHtml = 0x0200, kMultiline = 0x0020;

std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    FreeMemory(text);
    return s;
}

// The rig's font at 12 points, black: what every paragraph opens with.
std::string Font(const std::string& size = "12") {
    return R"(<FONT FACE="Mono" SIZE=")" + size + R"(" COLOR="#000000" LETTERSPACING="0" KERNING="0">)";
}
std::string Para(const std::string& body, const std::string& align = "LEFT") {
    return R"(<P ALIGN=")" + align + R"(">)" + Font() + body + "</FONT></P>";
}

struct Field {
    FieldRig rig;
    Field(int version, uint16_t flags) : rig(version, 100000, flags, 48, 240) {}
    std::string Html() { return Take(rig.engine->GetText()); }
    std::string Text() { return Take(rig.engine->GetPlainText(0, rig.engine->textLength, "\r")); }
    void Set(const std::string& html) { rig.engine->SetText(html.c_str(), true); }
};

TEST(HtmlReader, RoundTripTable) {
    const std::string img = R"(<FONT SIZE="2"><IMG SRC="pic" WIDTH="10" HEIGHT="12" ALIGN="left"> </FONT>)";
    struct Case {
        int version;
        uint16_t flags;
        std::string in, html, text;
    } cases[] = {
        // Nesting: a mismatched closing tag never closes an outer element.
        {8, kMultiline, "<b>x", Para("<B>x</B>"), "x"},
        {8, kMultiline, "<b><i>x</b>y</i>z", Para("<B><I>xy</I></B><B>z</B>"), "xyz"},
        // Line ends: single-line fields of version 7 on take only "sbr" (a CR, dropped from the text).
        {7, 0, "a<br>b</p>c</li>d<sbr>e", Para("abcd") + Para("e"), "abcde"},
        {7, kMultiline, "a<br>b</p>c</li>d<sbr>e", Para("a") + Para("bcd") + Para("e"), "a\rbcde"},
        {6, 0, "a<br>b", Para("a") + Para("b"), "a\rb"},
        // Opening a paragraph never ends the one before.
        {8, kMultiline, "<p>a<p>b", Para("ab"), "ab"},
        {8, kMultiline, "<p>a</p><p>b</p>", Para("a") + Para("b"), "a\rb\r"},
        {8, kMultiline, R"(<font size="+2">a</font><font size="200">b</font><font size="0">c</font>)",
         R"(<P ALIGN="LEFT">)" + Font("14") + R"(a<FONT SIZE="127">b<FONT SIZE="1">c</FONT></FONT></FONT></P>)",
         "abc"},
        {8, kMultiline, R"(<font size="-99999999999">s</font>)", R"(<P ALIGN="LEFT">)" + Font("1") + "s</FONT></P>",
         "s"},
        // "false" is neither "true" nor a number: kerning stays; 0 clears it again.
        {8, kMultiline, R"(<font kerning="false">a</font><font kerning="1">b<font kerning="0">c</font></font>)",
         Para(R"(a<FONT KERNING="1">b</FONT>c)"), "abc"},
        {7, kMultiline, R"(<font kerning="1" letterspacing="3">a</font>)", Para("a"), "a"},
        {8, kMultiline, R"(<font letterspacing="1.26">a</font>)",
         R"(<P ALIGN="LEFT"><FONT FACE="Mono" SIZE="12" COLOR="#000000" LETTERSPACING="1.25" KERNING="0">a</FONT></P>)",
         "a"},
        // Three hexadecimal digits are the low digits of the number; no "#", no colour.
        {8, kMultiline, R"(<font color="#F00">a</font><font color="FF0000">b</font>)",
         R"(<P ALIGN="LEFT"><FONT FACE="Mono" SIZE="12" COLOR="#000F00" LETTERSPACING="0" KERNING="0">a)"
         R"(<FONT COLOR="#000000">b</FONT></FONT></P>)",
         "ab"},
        {8, kMultiline, R"(<font face="Other" color="#12aB3c">q</font>)",
         R"(<P ALIGN="LEFT"><FONT FACE="Other" SIZE="12" COLOR="#12AB3C" LETTERSPACING="0" KERNING="0">q</FONT></P>)",
         "q"},
        // Images: none before version 7; from 7 a 2-point blank whose run carries the markup ("Right" is left).
        {6, kMultiline, R"(a<img src="pic" width="10" height="12" align="Right">b)", Para("ab"), "ab"},
        {7, kMultiline, R"(a<img src="pic" width="10" height="12" align="Right">b)", Para("a" + img + "b"), "a b"},
        {7, kMultiline, R"(a<img width="10">b)", Para("ab"), "ab"},
        {8, kMultiline, R"(<p align="Right">r</p><p align="centre">c</p><p align="JUSTIFY">j)",
         Para("r", "RIGHT") + Para("c") + Para("j", "JUSTIFY"), "r\rc\rj"},
        {8, kMultiline, "&lt;b&gt;&amp;&quot;&apos;&nbsp;&bogus;",
         Para("&lt;b&gt;&amp;&quot;&apos;\xC2\xA0&amp;bogus;"), "<b>&\"'\xC2\xA0&bogus;"},
        {8, kMultiline, R"(<a href="u">l</a><a href="v" target="_top">m</a>)",
         Para(R"(<A HREF="u" TARGET="">l</A><A HREF="v" TARGET="_top">m</A>)"), "lm"},
        {8, kMultiline, "<u>under</u><tab>t", Para("<U>under</U>\tt"), "under\tt"},
        // Lists: an item starts its own line; the bullet goes with the item.
        {8, kMultiline, "a<li>b</li>c",
         Para("a") + "<LI>" + Font() + "b</FONT></LI>" + Para("c"), "a\rb\rc"},
        {5, kMultiline, "<li>b</li>", Para("b"), "b\r"},
        // Decimal values hold at the 32-bit limit: margins are its twentieth, tab stops the limit itself.
        {8, kMultiline, R"(<textformat leftmargin="99999999999" indent="-2" tabstops="1,,99999999999">t</textformat>)",
         R"(<TEXTFORMAT LEFTMARGIN="107374182" INDENT="-2" TABSTOPS="1,0,2147483647">)" + Para("t") + "</TEXTFORMAT>",
         "t"},
        // Unknown elements, declarations and comments leave no trace; broken markup ends the reading.
        {8, kMultiline, "<?xml version=\"1.0\"?><!-- c --><q>x</q><![CDATA[y]]>z", Para("xz"), "xz"},
        {8, kMultiline, "a<b>b<i", Para("a<B>b</B>"), "ab"},
        {8, kMultiline, "", "", ""},
        // Attribute values the writer gives back must read back as they were: a quote or "<" in a link, a
        // face or an image's values is written as a reference, and so is an "&" that would read as one; an
        // "&" that would not stays as it is. Nothing after such a value may be lost.
        {8, kMultiline, R"(<a href="/?q=&quot;x&quot;&amp;r=&lt;3>" target="t&apos;&quot;">l</a>m)",
         Para(R"(<A HREF="/?q=&quot;x&quot;&amp;r=&lt;3>" TARGET="t'&quot;">l</A>m)"), "lm"},
        {8, kMultiline, R"(<a href="/?a=1&b=2&amp;lt;">l</a>m)",
         Para(R"(<A HREF="/?a=1&amp;b=2&amp;lt;" TARGET="">l</A>m)"), "lm"},
        {8, kMultiline, R"(<a href="/?a=1&b=2">l</a>m)", Para(R"(<A HREF="/?a=1&b=2" TARGET="">l</A>m)"), "lm"},
        {8, kMultiline, R"(<a href="&amp;#12&quot;">l</a>m)", Para(R"(<A HREF="&amp;#12&quot;" TARGET="">l</A>m)"), "lm"},
        {8, kMultiline, R"(<font face="A&quot;&lt;B">f</font>g)",
         R"(<P ALIGN="LEFT"><FONT FACE="A&quot;&lt;B" SIZE="12" COLOR="#000000" LETTERSPACING="0" KERNING="0">f)"
         R"(<FONT FACE="Mono">g</FONT></FONT></P>)",
         "fg"},
        {7, kMultiline, R"(a<img src="p&quot;q" alt="&lt;x&gt;" width="10" height="12">b)",
         Para(R"(a<FONT SIZE="2"><IMG SRC="p&quot;q" WIDTH="10" HEIGHT="12" ALT="&lt;x>"> </FONT>b)"),
         "a b"},
        // A NUL, from the overlong form C0 80 or a character reference, never cuts the text or the markup
        // written back; it is not kept where it would cut.
        {8, kMultiline, "a\xC0\x80z<b>b</b>c", Para("az<B>b</B>c"), "azbc"},
        {8, kMultiline, "<p>a&#0;b</p><p>&#x0;c</p>", Para("ab") + Para("c"), "ab\rc\r"},
    };
    for (const Case& c : cases) {
        Field field(c.version, kHtml | c.flags);
        field.Set(c.in);
        std::string html = field.Html();
        EXPECT_EQ(html, c.html) << c.version << " " << c.in;
        EXPECT_EQ(field.Text(), c.text) << c.version << " " << c.in;
        // What the writer gives a multiline field, the reader takes back unchanged, in a fresh field.
        if (!(c.flags & kMultiline)) continue;
        Field again(c.version, kHtml | c.flags);
        again.Set(html);
        EXPECT_EQ(again.Html(), html) << "round trip " << c.version << " " << c.in;
    }
}

TEST(HtmlReader, UnclosedElementsKeepTheirFormatForLaterText) {
    Field field(8, kHtml | kMultiline);
    field.Set("<b>x");
    field.rig.engine->SetSelection(1, 1);
    field.rig.Insert(u"y");
    EXPECT_EQ(field.Html(), Para("<B>xy</B>"));
    // A plain field takes markup literally.
    Field plain(8, kMultiline);
    plain.Set("<b>x</b>");
    EXPECT_EQ(plain.Text(), "<b>x</b>");
}

TEST(HtmlReader, CondenseWhiteSkipsBlanksThatFollowALineEndInVersion8) {
    for (int version : {7, 8}) {
        Field field(version, kHtml | kMultiline);
        field.rig.engine->condenseWhite = true;
        field.Set("a<br>   b \n c");
        EXPECT_EQ(field.Text(), version >= 8 ? "a\rb c" : "a\r b c") << version;
    }
}

TEST(HtmlReader, ImageRecordsTakeTheirAttributes) {
    Field field(8, kHtml | kMultiline);
    field.Set(R"(<img src="a.png" id="one" alt="x&amp;y" vspace="3"><a href="h" target="t">t<img src="sym" align="right" width="4" height="5"></a>)");
    TextImage* first = field.rig.engine->images;
    ASSERT_TRUE(first && first->next);
    TextImage* second = first->next;
    EXPECT_EQ(first->position, 0);
    EXPECT_TRUE(first->beforeText);
    EXPECT_TRUE(first->isFile);
    EXPECT_STREQ(first->id, "one");
    EXPECT_STREQ(first->alt, "x&y");
    EXPECT_EQ(first->vspace, 3);
    EXPECT_EQ(first->hspace, 8) << "the default space";
    EXPECT_EQ(first->href, nullptr);
    EXPECT_EQ(second->position, 2);
    EXPECT_FALSE(second->beforeText);
    EXPECT_FALSE(second->isFile);
    EXPECT_EQ(second->align, 1);
    EXPECT_EQ(second->width, 4);
    EXPECT_EQ(second->height, 5);
    EXPECT_STREQ(second->href, "h");
    EXPECT_STREQ(second->target, "t");
    // The paragraph opens with the first image's 2-point run, and the margin its image makes is an empty
    // TEXTFORMAT.
    EXPECT_EQ(field.Html(),
              R"(<TEXTFORMAT><P ALIGN="LEFT">)" + Font("2") + R"(<IMG SRC="a.png" ALT="x&y" ID="one" VSPACE="3"> )"
              R"(<FONT SIZE="12"><A HREF="h" TARGET="t">t</A>)"
              R"(<FONT SIZE="2"><A HREF="h" TARGET="t"><IMG SRC="sym" WIDTH="4" HEIGHT="5" ALIGN="right"> </A>)"
              "</FONT></FONT></FONT></P></TEXTFORMAT>");
}

TEST(HtmlReader, ThreeHundredNestedFontsReadAndWriteBack) {
    Field field(8, kHtml | kMultiline);
    std::string html;
    for (int i = 1; i <= 300; ++i) {
        char color[16];
        std::snprintf(color, sizeof color, "#%06X", i);
        html += std::string("<font color=\"") + color + "\">w";
    }
    field.Set(html);
    EXPECT_EQ(field.rig.engine->textLength, 300);
    std::string out = field.Html();
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<FONT"), 300u);
    EXPECT_EQ(count("</FONT>"), 256u);
    // The last letter is the 300th colour, 0x00012C, red first.
    EXPECT_NE(out.find(R"(<FONT COLOR="#00012C">w</FONT></FONT>)"), std::string::npos) << out.substr(out.size() - 200);
}

TEST(HtmlReader, SettingWhatItReturnsKeepsSelectionAndScroll) {
    Field field(8, kHtml | kMultiline);
    std::string html;
    for (int i = 0; i < 30; ++i) html += "<p>line</p>";
    field.Set(html);
    TextFieldEngine& e = *field.rig.engine;
    e.SetSelection(3, 9);
    e.scroll = 5;
    std::string same = field.Html();
    field.Set(same);
    EXPECT_EQ(e.selectionBegin, 3);
    EXPECT_EQ(e.selectionEnd, 9);
    EXPECT_EQ(e.scroll, 5);
    // Other text replaces it, the selection clamped to the new length.
    field.Set("ab");
    EXPECT_EQ(e.selectionBegin, 2);
    EXPECT_EQ(e.selectionEnd, 2);
}

TEST(HtmlReader, Version8LaysOutOnceAtTheEnd) {
    Field field(8, kHtml | kMultiline);
    field.Set("a<br>b<br>c");
    EXPECT_FALSE(field.rig.engine->deferLayout);
    EXPECT_EQ(field.rig.Lines(), (std::vector<std::u16string>{u"a\n", u"b\n", u"c"}));
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// A style sheet made natively: its "_styles" hold one TextFormat per selector, set through its record.
class SheetRig {
public:
    explicit SheetRig(CorePlayer* player) : player_(player) {
        sheet = NewObject(&sheetHolder_);
        sheet->nativeKind = 23;
        styles_ = NewObject(&stylesHolder_);
        sheet->SetMemberByName("_styles", stylesHolder_, 0);
    }
    ~SheetRig() {
        for (ScriptValue& v : held_) v.Clear();
        stylesHolder_.Clear();
        sheetHolder_.Clear();
    }
    TextFormatRecord* Style(const char* selector) {
        held_.emplace_back();
        ScriptObject* style = NewObject(&held_.back());
        TextFormatRecord* record = TextFormatRecord::Create(player_);
        AttachTextFormatRecord(style, record);
        styles_->SetMemberByName(selector, held_.back(), 0);
        return record;
    }
    ScriptObject* sheet;

private:
    ScriptObject* NewObject(ScriptValue* holder) {
        holder->ReplaceWithNewObject(player_);
        return holder->GetObjectPointer();
    }
    CorePlayer* player_;
    ScriptValue sheetHolder_, stylesHolder_;
    ScriptObject* styles_;
    std::vector<ScriptValue> held_;
};

TEST(HtmlReaderStyles, ElementsTakeTheirSheetStyles) {
    Field field(8, kHtml | kMultiline);
    TextFieldEngine& e = *field.rig.engine;
    SheetRig sheet(e.Player());
    TextFormatRecord* p = sheet.Style("p");
    p->color = 0xFF0000;
    p->mask |= TextFormatRecord::kColor;
    TextFormatRecord* k = sheet.Style(".k");
    k->bold = 1;
    k->mask |= TextFormatRecord::kBold;
    sheet.Style("hide")->display = 2;
    TextFormatRecord* inlineStyle = sheet.Style("em");
    inlineStyle->display = 1;
    inlineStyle->italic = 1;
    inlineStyle->mask |= TextFormatRecord::kItalic;
    TextFormatRecord* link = sheet.Style("A:link");
    link->underline = 1;
    link->mask |= TextFormatRecord::kUnderline;
    e.SetStyleSheet(sheet.sheet);
    const std::string source =
        R"(<p>a</p><hide>x</p>y</hide>z<em>i</em>j<span class="k">b</span><a href="u">l</a>)";
    field.Set(source);
    // Hidden text shows nowhere, but a closing paragraph inside it still ends a line.
    EXPECT_EQ(field.Text(), "a\r\rzijbl");
    EXPECT_EQ(field.Html(), source) << "a style-sheet field answers with what it was given";
    const std::string red = R"(<P ALIGN="LEFT"><FONT FACE="Mono" SIZE="12" COLOR="#FF0000" LETTERSPACING="0" KERNING="0">)";
    EXPECT_EQ(Take(e.WriteHtml(0, e.textLength)),
              red + "a</FONT></P>" + Para("") + Para(R"(z<I>i</I>j<B>b</B><A HREF="u" TARGET=""><U>l</U></A>)"));
    // A changed style reaches the field when it reads its source again; plain text is markup here too.
    p->color = 0x00FF00;
    e.ReapplyStyleSheet();
    EXPECT_EQ(field.Html(), source);
    EXPECT_NE(Take(e.WriteHtml(0, 2)).find(R"(COLOR="#00FF00")"), std::string::npos);
    e.SetText("<p>q</p>", false);
    EXPECT_EQ(field.Text(), "q\r");
    // Detaching the sheet changes no text; the field then answers with its own HTML.
    e.SetStyleSheet(nullptr);
    EXPECT_EQ(field.Text(), "q\r");
    EXPECT_EQ(field.Html().substr(0, 20), R"(<P ALIGN="LEFT"><FON)");
}


// The link under the pointer takes the sheet's hover style; moving to the next link restores the first, and
// leaving restores everything. The rig's glyphs are 100 twips wide and its lines 1000 tall.
TEST(HtmlReaderStyles, LinksTakeTheHoverStyleUnderThePointer) {
    FieldRig rig(8, 100000, kHtml | kMultiline);
    TextFieldEngine& e = *rig.engine;
    SheetRig sheet(e.Player());
    TextFormatRecord* hover = sheet.Style("A:hover");
    hover->color = 0x00FF00;
    hover->mask |= TextFormatRecord::kColor;
    TextFormatRecord* active = sheet.Style("A:active");
    active->color = 0x0000FF;
    active->mask |= TextFormatRecord::kColor;
    e.SetStyleSheet(sheet.sheet);
    e.SetText(R"(<a href="u1">one</a> <a href="u2">two</a>)", true);
    auto colorAt = [&](int32_t p) {
        CharEntry entry;
        EXPECT_TRUE(e.GetCharEntry(p, &entry));
        return e.GetCharFormat(entry.charFormat)->color & 0xFFFFFF;
    };
    const uint32_t black = 0, green = 0x00FF00, blue = 0xFF0000;  // formats keep red in the low byte
    e.UpdateLinkStyles(150, 500, false);
    EXPECT_EQ(e.linkState, 1);
    EXPECT_EQ(e.linkBegin, 0);
    EXPECT_EQ(e.linkEnd, 3);
    EXPECT_EQ(colorAt(0), green);
    EXPECT_EQ(colorAt(2), green);
    EXPECT_EQ(colorAt(3), black);
    e.UpdateLinkStyles(450, 500, true);
    EXPECT_EQ(e.linkState, 2);
    EXPECT_EQ(colorAt(0), black) << "the first link has its characters back";
    EXPECT_EQ(colorAt(4), blue);
    EXPECT_EQ(colorAt(6), blue);
    e.UpdateLinkStyles(350, 500, false);
    EXPECT_EQ(e.linkState, 0) << "the blank between the links is no link";
    for (int32_t p = 0; p < 7; ++p) EXPECT_EQ(colorAt(p), black) << p;
    e.UpdateLinkStyles(150, 1500, false);
    EXPECT_EQ(e.linkState, 0) << "below the text";
}

}  // namespace
}  // namespace tvx
