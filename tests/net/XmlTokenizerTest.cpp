// The two XML tokenizers: one grammar over 8-bit and UTF-16 text, entity decoding and result codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "net/XmlTokenizer.h"

namespace tvx {
namespace {

std::string Shown(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        uint8_t c = static_cast<uint8_t>(*p);
        if (c >= 0x80) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string Shown(const uint16_t* text) {
    std::string out;
    for (const uint16_t* p = text; *p; ++p) {
        if (*p >= 0x80) {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\u%04X", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

// Every token up to the first non-zero code, written as: <name a=1 b=2/> for elements (attributes in
// list order), T:text, X:declaration, D:doctype, C:cdata, then #code.
template <typename Token>
std::string Describe(Token& token, int32_t code) {
    if (code != 0) return "#" + std::to_string(code);
    std::string s;
    switch (token.type) {
        case kXmlTokenElement:
            s = "<" + Shown(token.text);
            for (auto* a = token.attributes; a; a = a->next) s += " " + Shown(a->name) + "=" + Shown(a->value);
            s += token.emptyElement ? "/>" : ">";
            return s;
        case kXmlTokenText: return "T:" + Shown(token.text);
        case kXmlTokenDeclaration: return "X:" + Shown(token.text);
        case kXmlTokenDoctype: return "D:" + Shown(token.text);
        case kXmlTokenCdata: return "C:" + Shown(token.text);
        default: return "?";
    }
}

std::string Tokens8(const char* text, int version = 8, bool ignoreWhite = false, bool codepage = false) {
    XmlTokenizer8 t;
    t.Init(text, version, codepage, true, ignoreWhite);
    XmlToken token;
    std::string out;
    for (int i = 0; i < 100; ++i) {
        int32_t code = t.NextToken(&token, XmlEntityTable::Standard());
        out += (out.empty() ? "" : "|") + Describe(token, code);
        if (code != 0) break;
    }
    return out;
}

std::string Tokens16(const char* utf8, int version = 8, bool ignoreWhite = false, bool codepage = false) {
    uint16_t* units = Utf8ToUtf16(utf8);
    XmlTokenizer16 t;
    t.Init(units, version, codepage, ignoreWhite);
    XmlToken16 token;
    std::string out;
    for (int i = 0; i < 100; ++i) {
        int32_t code = t.NextToken(&token);
        out += (out.empty() ? "" : "|") + Describe(token, code);
        if (code != 0) break;
    }
    token.Clear();
    FreeMemory(units);
    return out;
}

struct GrammarCase {
    const char* text;
    const char* tokens;
};

// Cases where both tokenizers agree (ASCII text, version 8, no ignoreWhite).
TEST(XmlTokenizerTest, GrammarTableForBothTokenizers) {
    const GrammarCase cases[] = {
        {"<a b='1' c=\"2\"/>", "<a c=2 b=1/>|#-1"},
        {"</a>", "</a>|#-1"},
        {"<a>x</a>", "<a>|T:x|</a>|#-1"},
        {"<a b=1>", "#-6"},
        {"<a b='x<y'>", "#-8"},
        {"<a b='xy", "#-8"},
        {"<>", "#-6"},
        {"< a>", "#-6"},
        {"<a", "#-6"},
        {"<a b>", "#-6"},
        {"<a b='1'", "#-6"},
        {"<a =\"1\">", "#-6"},
        {"<a  b = '1' >", "<a b=1>|#-1"},
        {"t&lt;&#65;&#x42;&unknown;&", "T:t<AB&unknown;&|#-1"},
        // A reference to NUL would end the text there: it is dropped and the rest kept.
        {"a&#0;b&#x0;c", "T:abc|#-1"},
        {"<e v='a&#0;b'/>", "<e v=ab/>|#-1"},
        {"<!-- c --><e/>", "<e/>|#-1"},
        {"<!-- c", "#-5"},
        {"<!DOCTYPE r [<!ELEMENT r (#PCDATA)>]><r/>", "D:<!DOCTYPE r [<!ELEMENT r (#PCDATA)>]>|<r/>|#-1"},
        {"<!DOCTYPE r [<!ELEMENT r>", "#-4"},
        {"<![CDATA[a&lt;b]]>", "C:a&lt;b|#-1"},
        {"<![CDATA[a", "#-2"},
        {"<?XML version=\"1.0\"?><a/>", "X:<?XML version=\"1.0\"?>|<a/>|#-1"},
        {"<?xml version='1.0'", "#-3"},
        // From version 6 the character after "encoding=" is stepped over, even a '?' of "?>".
        {"<?xml encoding=?>?>", "X:<?xml encoding=?>?>|#-1"},
        {"<!foo>", "<!foo>|#-1"},
        {"<a&amp;b c&lt;='&quot;'/>", "<a&b c<=\"/>|#-1"},
        {"<a/ b>", "#-6"},
        {"", "#-1"},
    };
    for (const GrammarCase& c : cases) {
        EXPECT_EQ(Tokens8(c.text), c.tokens) << c.text;
        EXPECT_EQ(Tokens16(c.text), c.tokens) << c.text;
    }
}

TEST(XmlTokenizerTest, TheTokenizersDifferInEntitiesAndWideReferences) {
    // Named entities: any case in 8-bit text, lowercase only in UTF-16.
    EXPECT_EQ(Tokens8("&LT;&Amp;"), "T:<&|#-1");
    EXPECT_EQ(Tokens16("&LT;&Amp;"), "T:&LT;&Amp;|#-1");
    // A code point beyond 16 bits: dropped from 8-bit text, its low 16 bits in UTF-16.
    EXPECT_EQ(Tokens16("&#x1F600;"), "T:\\uF600|#-1");
    // nbsp is the byte 0xA0 in 8-bit text of every version, U+00A0 in UTF-16.
    EXPECT_EQ(Tokens8("a&nbsp;b"), "T:a\\xA0b|#-1");
    EXPECT_EQ(Tokens8("a&nbsp;b", 5), "T:a\\xA0b|#-1");
    EXPECT_EQ(Tokens16("a&nbsp;b"), "T:a\\u00A0b|#-1");
    // Numeric references: UTF-8 from version 6, raw bytes before (two above 255, high first).
    EXPECT_EQ(Tokens8("&#233;&#x263A;"), "T:\\xC3\\xA9\\xE2\\x98\\xBA|#-1");
    EXPECT_EQ(Tokens8("&#233;&#x263A;", 5), "T:\\xE9&:|#-1");
    EXPECT_EQ(Tokens16("&#233;&#x263A;"), "T:\\u00E9\\u263A|#-1");
    // strtol's reading: leading blanks and a sign, digits up to the first that is not one.
    EXPECT_EQ(Tokens8("&# 65;&#66x;&#;&#x;"), "T:AB&#;&#x;|#-1");
    EXPECT_EQ(Tokens8("<?xml encoding=?>?>", 5), "X:<?xml encoding=?>|T:?>|#-1");
    // Where the reference's value would hold a NUL unit or byte, it is dropped: in UTF-16 its low 16 bits, in
    // 8-bit text of old movies the trail byte of a value above 255.
    EXPECT_EQ(Tokens16("a&#x10000;b"), "T:ab|#-1");
    EXPECT_EQ(Tokens8("a&#256;b&#x10041;c", 5), "T:abc|#-1");
    EXPECT_EQ(Tokens8("a&#256;b"), "T:a\\xC4\\x80b|#-1");
    // Uppercase X is no hexadecimal mark.
    EXPECT_EQ(Tokens8("&#X41;"), "T:&#X41;|#-1");
}

TEST(XmlTokenizerTest, LineBreaksInValuesAndIgnoreWhiteFollowTheVersion) {
    for (auto* tokens : {&Tokens8, &Tokens16}) {
        EXPECT_EQ((*tokens)("<a b='1\n2'/>", 6, false, false), "#-8");
        EXPECT_EQ((*tokens)("<a b='1\r2'/>", 6, false, false), "#-8");
        EXPECT_EQ((*tokens)("<a b='1\n2'/>", 7, false, false), "<a b=1\n2/>|#-1");
        EXPECT_EQ((*tokens)("  <e/>  ", 8, true, false), "<e/>|#-1");
        EXPECT_EQ((*tokens)("  <e/>  ", 5, true, false), "<e/>|T:|#-1");
        EXPECT_EQ((*tokens)("  <e/>  ", 8, false, false), "T:  |<e/>|T:  |#-1");
        // White space before text stays with the text.
        EXPECT_EQ((*tokens)("<a>  x </a>", 8, true, false), "<a>|T:  x |</a>|#-1");
    }
}

TEST(XmlTokenizerTest, TokenBuffersSpillToTheHeapPastTheirInlineRoom) {
    std::string longName(40, 'n');
    std::string longText(300, 't');
    std::string doc = "<" + longName + " " + longName + "='v'>" + longText + "&amp;</" + longName + ">";
    EXPECT_EQ(Tokens8(doc.c_str()),
              "<" + longName + " " + longName + "=v>|T:" + longText + "&|</" + longName + ">|#-1");
    EXPECT_EQ(Tokens16(doc.c_str()),
              "<" + longName + " " + longName + "=v>|T:" + longText + "&|</" + longName + ">|#-1");
    XmlToken token;
    std::string exact31(31, 'x'), exact32(32, 'x');
    ASSERT_TRUE(token.SetText(exact31.c_str(), 31));
    EXPECT_EQ(token.text, token.inlineText);
    ASSERT_TRUE(token.SetText(exact32.c_str(), 32));
    EXPECT_NE(token.text, token.inlineText);
    EXPECT_EQ(std::string(token.text), exact32);
}

TEST(XmlTokenizerTest, AttributeLookupsTakeTheDocumentsLastDuplicate) {
    XmlTokenizer8 t;
    t.Init("<f size=' -12px' SIZE='+7' w='2.5e1x' bad='x'/>", 8, false, false, 0);
    XmlToken token;
    ASSERT_EQ(t.NextToken(&token, nullptr), 0);
    EXPECT_STREQ(token.FindAttribute("size"), "+7");
    EXPECT_EQ(token.FindAttribute("none"), nullptr);
    int32_t n = 0;
    EXPECT_TRUE(token.GetAttributeNumber("Size", &n));
    EXPECT_EQ(n, 7);
    double d = 0;
    EXPECT_TRUE(token.GetAttributeFloat("w", &d));
    EXPECT_DOUBLE_EQ(d, 25.0);
    EXPECT_FALSE(token.GetAttributeNumber("bad", &n));
    EXPECT_FALSE(token.GetAttributeFloat("bad", &d));
    EXPECT_FALSE(token.GetAttributeNumber("none", &n));
}

TEST(XmlTokenizerTest, CondenseWhiteJoinsRunsBeforeDecoding) {
    XmlTokenizer8 t;
    t.Init("a \t\r\n b&#32;&#32;c", 8, false, false, 0);
    t.condenseWhite = 1;
    XmlToken token;
    ASSERT_EQ(t.NextToken(&token, nullptr), 0);
    // Spaces made by references come after the condensing and stay.
    EXPECT_STREQ(token.text, "a b  c");
    uint16_t wide[] = {'x', ' ', ' ', '\t', 'y', 0};
    CondenseWhite16(wide);
    EXPECT_EQ(Shown(wide), "x y");
}

// A reference run with no ';' at all stays linear: the scan for ';' is not repeated per '&'.
TEST(XmlTokenizerTest, AmpersandsWithoutSemicolonsAreKeptAsTheyStand) {
    std::string text(200000, '&');
    std::string tokens = Tokens8(text.c_str());
    EXPECT_EQ(tokens, "T:" + text + "|#-1");
}

}  // namespace
}  // namespace tvx
