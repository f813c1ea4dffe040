// The field's text written out: the HTML of htmlText against markup written by hand, and the plain text.
#include <gtest/gtest.h>

#include <string>

#include "FieldRig.h"
#include "core/MemoryHeap.h"

namespace tvx {
namespace {

using testing::FieldRig;

constexpr uint16_t kHtmlFlags = 0x0200 | 0x0020;
// The rig's font is "Mono" at 1024 twips with no colour in the record.
const std::string kFont = R"(<FONT FACE="Mono" SIZE="51" COLOR="#000000" LETTERSPACING="0" KERNING="0">)";
const std::string kLeft = R"(<P ALIGN="LEFT">)";

std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    FreeMemory(text);
    return s;
}

TEST(HtmlWriter, EveryParagraphOpensWithAFullFontAndEscapesMarkupCharacters) {
    FieldRig rig(8, 100000, kHtmlFlags);
    EXPECT_EQ(Take(rig.engine->GetText()), "") << "an empty field";
    rig.Insert(u"a<b&\"'>\u00A0\rc");
    EXPECT_EQ(Take(rig.engine->GetText()), kLeft + kFont + "a&lt;b&amp;&quot;&apos;&gt;\xC2\xA0</FONT></P>" +
                                               kLeft + kFont + "c</FONT></P>");
    // A range cut inside the first paragraph still closes what it opened.
    EXPECT_EQ(Take(rig.engine->WriteHtml(0, 2)), kLeft + kFont + "a&lt;</FONT></P>");
}

TEST(HtmlWriter, InnerRunsWriteOnlyWhatChangedAndReuseAnEnclosingFont) {
    FieldRig rig(8, 100000, kHtmlFlags);
    CharFormat plain = rig.engine->currentFormat;
    rig.Insert(u"x");
    rig.engine->currentFormat.color = 0xFF0000FFu;  // red, in the byte order of formats
    rig.engine->currentFormat.SetLetterSpacing(30);
    rig.Insert(u"y");
    rig.engine->currentFormat = plain;
    rig.Insert(u"z");
    rig.engine->currentFormat.SetUrl("http://a", false);
    rig.engine->currentFormat.style |= kStyleBold;
    rig.Insert(u"k");
    EXPECT_EQ(Take(rig.engine->GetText()), kLeft + kFont +
                                               R"(x<FONT COLOR="#FF0000" LETTERSPACING="1.5">y</FONT>z)"
                                               R"(<A HREF="http://a" TARGET=""><B>k</B></A></FONT></P>)");
}

TEST(HtmlWriter, ImageMarkupGoesBeforeTheLinkUntilVersion8) {
    for (int version : {7, 8}) {
        FieldRig rig(version, 100000, kHtmlFlags);
        rig.engine->currentFormat.SetUrl("u", false);
        rig.engine->currentFormat.SetTarget("_blank");
        rig.engine->currentFormat.imageMarkup.SetText("<IMG SRC=\"p\">");
        rig.Insert(u" ");
        const std::string link = R"(<A HREF="u" TARGET="_blank">)", image = R"(<IMG SRC="p">)";
        EXPECT_EQ(Take(rig.engine->GetText()),
                  kLeft + kFont + (version >= 8 ? link + image : image + link) + " </A></FONT></P>")
            << version;
    }
}

TEST(HtmlWriter, ParagraphFormatsBecomeTextFormatAndListItems) {
    struct Case {
        int version;
        bool imageMarginOnly;
        std::string expected;
    } cases[] = {
        {8, false,
         R"(<TEXTFORMAT LEFTMARGIN="2" INDENT="-1" TABSTOPS="10,20"><LI>)" + kFont +
             "q</FONT></LI></TEXTFORMAT>"},
        // Old movies know neither element: the bullet paragraph is a plain P.
        {5, false, kLeft + kFont + "q</FONT></P>"},
        {8, true, "<TEXTFORMAT>" + kLeft + kFont + "q</FONT></P></TEXTFORMAT>"},
    };
    for (const Case& c : cases) {
        FieldRig rig(c.version, 100000, kHtmlFlags);
        ParaFormat& para = rig.engine->defaultPara;
        if (c.imageMarginOnly) {
            para.SetLeftImageMargin(200, 0);
        } else {
            para.leftMargin = 40;
            para.indent = -20;
            int32_t stops[] = {10, 20};
            para.SetTabStops(stops, 2);
            para.bullet = 1;
        }
        rig.Insert(u"q");
        EXPECT_EQ(Take(rig.engine->GetText()), c.expected) << c.version;
    }
}

TEST(HtmlWriter, FontsNestedPastTheLimitAreWrittenButNotClosed) {
    FieldRig rig(8, 10000000, kHtmlFlags);
    for (uint32_t i = 0; i < 300; ++i) {
        rig.engine->currentFormat.color = 0xFF000000u | i;
        rig.Insert(u"w");
    }
    std::string html = Take(rig.engine->GetText());
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<FONT"), 300u);
    EXPECT_EQ(count("</FONT>"), 256u);
    EXPECT_EQ(html.substr(html.size() - 4), "</P>");
}

TEST(HtmlWriter, PlainTextJoinsParagraphsAndDropsCarriageReturns) {
    FieldRig rig(8, 100000, 0x0020);
    rig.Insert(u"ab\ncd\re\u00E9");
    EXPECT_EQ(Take(rig.engine->GetText()), "ab\rcde\xC3\xA9") << "htmlText of a plain field";
    EXPECT_EQ(Take(rig.engine->GetPlainText(0, rig.engine->textLength, nullptr)), "ab\r\ncde\xC3\xA9");
    FieldRig old(5, 100000, 0x0020);
    // Outline fields of old movies drop codes their font lacks; a device-font field keeps them.
    old.engine->flags &= ~kFieldEmbedFonts;
    old.Insert(u"a\u8140b");
    EXPECT_EQ(Take(old.engine->GetText()),
              "a\x81\x40"
              "b")
        << "double-byte codes as lead and trail bytes";
}

// A field can hold U+0000 (an overlong C0 80 in markup reads as one). Both writers give C text, so a NUL
// written out would end it there: the paragraph's closing tags and every later paragraph would be lost.
TEST(HtmlWriter, ANulCharacterIsLeftOutAndTheRestOfTheTextSurvives) {
    for (int version : {6, 8}) {
        FieldRig rig(version, 100000, kHtmlFlags);
        rig.Insert(std::u16string(u"a\0<b\0", 5) + u"\nc");
        EXPECT_EQ(rig.engine->textLength, 7) << "the field keeps both NULs";
        EXPECT_EQ(Take(rig.engine->GetText()), kLeft + kFont + "a&lt;b</FONT></P>" + kLeft + kFont + "c</FONT></P>")
            << version;
        EXPECT_EQ(Take(rig.engine->GetPlainText(0, rig.engine->textLength, nullptr)), "a<b\r\nc") << version;
    }
}

}  // namespace
}  // namespace tvx
