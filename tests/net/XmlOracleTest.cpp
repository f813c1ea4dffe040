// The XML parser and writer against libxml2: generated well-formed documents (attributes, named and
// numeric references up to U+FFFF, CDATA, comments; no internal subset, no white space in attribute
// values that XML would normalise) give the same tree in both, and our toString parses in libxml2 to that
// same tree again. Trees are compared as element names, attributes in order and the text between
// elements (adjacent texts and CDATA joined, comments left out).
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "core/TextEncoding.h"
#include "core/WideBuffer.h"
#include "net/XmlNode.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

// Encodes one code point in one to three bytes, so c must stay below 0x10000; CodePoint never goes
// above 0xFFFD. For example 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
std::string Utf8(uint32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Utf16ToUtf8 is given no length, so the units are copied and a terminating zero added first. The
// buffer it returns is released here with FreeMemory once the std::string holds its own copy.
std::string FromUnits(const uint16_t* u, int32_t n) {
    std::vector<uint16_t> copy(u, u + n);
    copy.push_back(0);
    char* text = Utf16ToUtf8(copy.data(), false);
    std::string s = text != nullptr ? text : "";
    FreeMemory(text);
    return s;
}

// A missing string and one without wide text both read as empty, so the tree walk needs no null
// checks of its own.
std::string Text(ScriptString* s) {
    if (s == nullptr) return "";
    const uint16_t* u = s->GetWideText();
    return u != nullptr ? FromUnits(u, s->length) : "";
}

class Generator {
public:
    // The seed alone decides the document, so a failing seed from the trace can be replayed by
    // itself.
    explicit Generator(uint32_t seed) : rng_(seed) {}
    std::string Document() {
        // The declaration has to come before everything else, even the comment, or the document is
        // not well formed.
        std::string d = Below(2) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : "";
        if (Below(3) == 0) d += "<!-- head -->";
        return d + Element(0);
    }

private:
    // Gives 0 to n - 1; n must be positive. The plain remainder keeps the sequence the same with
    // each standard library, which std::uniform_int_distribution does not promise.
    int Below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
    std::string Name() {
        std::string n;
        int length = 1 + Below(6);
        for (int i = 0; i < length; ++i) n += static_cast<char>('a' + Below(26));
        if (Below(5) == 0) n = "p:" + n;
        return n;
    }
    // A character XML allows, as a literal or as a reference.
    uint32_t CodePoint() {
        switch (Below(4)) {
            case 0: return 0x20 + static_cast<uint32_t>(Below(0x5F));
            case 1: return 0xA0 + static_cast<uint32_t>(Below(0x700));
            // The highest value is 0xE000 + 0x1FFD = 0xFFFD, which leaves out 0xFFFE and 0xFFFF,
            // as XML forbids both.
            case 2: return 0xE000 + static_cast<uint32_t>(Below(0x1FFE));
            default: {
                // The range ends at 0x800 + 0xCFFF = 0xD7FF, just below the surrogates, which may
                // appear neither as literals nor as references.
                uint32_t c = 0x800 + static_cast<uint32_t>(Below(0xD000));
                return c;
            }
        }
    }
    std::string Piece(char quote) {
        static const char* const kNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
        switch (Below(6)) {
            case 0: return kNamed[Below(5)];
            case 1: return "&#" + std::to_string(CodePoint()) + ";";
            case 2: {
                char hex[16];
                std::snprintf(hex, sizeof hex, "&#x%X;", CodePoint());
                return hex;
            }
            default: {
                uint32_t c = CodePoint();
                // A literal '<', '&' or the enclosing quote would break the markup, and '>' could
                // complete a "]]>" in text or end a CDATA section early. These characters still
                // get into the documents through references such as &#60;.
                if (c == '<' || c == '&' || c == static_cast<uint32_t>(quote) || c == '>') return "x";
                return Utf8(c);
            }
        }
    }
    std::string Chars(char quote, int most) {
        std::string s;
        int n = Below(most + 1);
        for (int i = 0; i < n; ++i) s += Piece(quote);
        return s;
    }
    std::string Element(int depth) {
        std::string name = Name();
        std::string e = "<" + name;
        std::vector<std::string> used;
        // A skipped duplicate still uses up its turn, so an element has zero to three attributes.
        for (int a = Below(4); a > 0; --a) {
            std::string attribute = Name();
            bool seen = false;
            for (const std::string& u : used) seen = seen || u == attribute;
            // Repeated attribute names make a document ill-formed, and libxml2 would then return
            // no tree.
            if (seen) continue;
            used.push_back(attribute);
            char quote = Below(2) ? '"' : '\'';
            e += " " + attribute + "=" + quote + Chars(quote, 5) + quote;
        }
        // The root goes on to have children, deeper elements stop here one time in four, and at
        // depth 6 all of them stop, which bounds the recursion. Both spellings of an empty element
        // are produced.
        if (depth > 5 || (depth > 0 && Below(4) == 0)) return e + (Below(2) ? "/>" : "></" + name + ">");
        e += ">";
        for (int c = depth == 0 ? 4 + Below(6) : Below(5); c > 0; --c) {
            switch (Below(5)) {
                // References are not decoded inside CDATA, so a drawn "&amp;" must come out as
                // those five characters in both trees. The fixed "<&>" makes sure each section
                // holds raw markup characters.
                case 0: e += "<![CDATA[" + Chars('"', 4) + "<&>]]>"; break;
                // Text on both sides of the comment must join: a<!--note -->b flattens to T(ab).
                case 1: e += "<!--" + std::string("note ") + "-->"; break;
                case 2:
                case 3: e += Chars('"', 6); break;
                default: e += Element(depth + 1); break;
            }
        }
        return e + "</" + name + ">";
    }
    std::mt19937 rng_;
};

// E(name)[a=v]... children / and T(text), texts joined; both trees are walked without recursion.
std::string FlattenOurs(XmlNode* root) {
    std::string out, text;
    // Each entry holds a node and the index of its next child. The document itself also closes
    // with a "/", so <a>x</a> becomes E(a)T(x)//, and FlattenLibxml2 has to do the same.
    std::vector<std::pair<XmlNode*, int32_t>> stack{{root, 0}};
    // Text is held back until an element starts or ends, which is what joins neighbouring pieces;
    // an empty run leaves no T().
    auto flush = [&] {
        if (!text.empty()) out += "T(" + text + ")";
        text.clear();
    };
    while (!stack.empty()) {
        // These are references into the vector, so they must not be used after the emplace_back
        // below, which may move its storage.
        auto& [node, next] = stack.back();
        if (next >= node->childCount) {
            flush();
            out += "/";
            stack.pop_back();
            continue;
        }
        XmlNode* child = node->ChildAt(next++);
        if (child->nodeType != kXmlElementNode) {
            text += Text(child->Value());
            continue;
        }
        flush();
        out += "E(" + Text(child->Name()) + ")";
        if (ScriptObject* attrs = child->attributes) {
            PropertyIterator it;
            it.Start(attrs, true);
            while (ScriptProperty* p = it.Next()) {
                if (p->GetFlags() & kDontEnum) continue;
                out += "[" + Text(p->NameString()) + "=" + Text(p->value.Resolved().GetStringPointer()) + "]";
            }
        }
        stack.emplace_back(child, 0);
    }
    return out;
}

std::string FlattenLibxml2(xmlDocPtr doc) {
    std::string out, text;
    auto flush = [&] {
        if (!text.empty()) out += "T(" + text + ")";
        text.clear();
    };
    std::vector<xmlNodePtr> stack{reinterpret_cast<xmlNodePtr>(doc)};
    // Runs in step with stack: its last entry is the next child to visit of the last node there,
    // and null means that node is finished.
    std::vector<xmlNodePtr> next{doc->children};
    while (!stack.empty()) {
        xmlNodePtr child = next.back();
        if (child == nullptr) {
            flush();
            out += "/";
            stack.pop_back();
            next.pop_back();
            continue;
        }
        // The step to the sibling has to come before the push below, after which next.back()
        // belongs to the child.
        next.back() = child->next;
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            text += reinterpret_cast<const char*>(child->content);
            continue;
        }
        // Comments are passed over without a flush, so the text around them stays one run.
        if (child->type != XML_ELEMENT_NODE) continue;
        flush();
        std::string name = reinterpret_cast<const char*>(child->name);
        if (child->ns != nullptr && child->ns->prefix != nullptr)
            name = std::string(reinterpret_cast<const char*>(child->ns->prefix)) + ":" + name;
        out += "E(" + name + ")";
        for (xmlAttrPtr a = child->properties; a != nullptr; a = a->next) {
            // The returned string belongs to the caller, hence the xmlFree; a null result counts
            // as an empty value.
            xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
            std::string an = reinterpret_cast<const char*>(a->name);
            if (a->ns != nullptr && a->ns->prefix != nullptr)
                an = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":" + an;
            out += "[" + an + "=" + (v != nullptr ? reinterpret_cast<const char*>(v) : "") + "]";
            xmlFree(v);
        }
        stack.push_back(child);
        next.push_back(child->children);
    }
    return out;
}

xmlDocPtr ReadWithLibxml2(const std::string& text) {
    // Prefixes are declared nowhere in the generated documents: libxml2 keeps such names as they stand.
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), "oracle.xml", "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

TEST(XmlOracleTest, GeneratedDocumentsGiveLibxml2sTreesBothWays) {
    CorePlayer player;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::string document = Generator(seed).Document();
        xmlDocPtr theirs = ReadWithLibxml2(document);
        ASSERT_NE(theirs, nullptr) << document;
        // Flattening to a string first lets the tree be freed before the later assertions, which
        // leave the test at once when they fail.
        std::string expected = FlattenLibxml2(theirs);
        xmlFreeDoc(theirs);

        ScriptStringRef source(&player, document.c_str(), 8);
        XmlDocument* ours = XmlDocument::Create(&player, nullptr, nullptr);
        XmlParser(ours, source.string);
        ASSERT_EQ(ours->status, 0) << document;
        EXPECT_EQ(FlattenOurs(ours), expected) << document;

        WideBuffer printed(128);
        ours->WriteXml(&printed);
        std::string text = FromUnits(printed.data, printed.length);
        xmlDocPtr again = ReadWithLibxml2(text);
        ASSERT_NE(again, nullptr) << text;
        // The printed text may differ from the source in quoting or escaping, so it is its tree
        // that is compared, with the one libxml2 read from the original.
        EXPECT_EQ(FlattenLibxml2(again), expected) << text;
        xmlFreeDoc(again);
        // Collects six times over the run, after the last use of this round's document.
        if (seed % 50 == 0) player.GetCollector()->Collect();
    }
}

}  // namespace
}  // namespace tvx
