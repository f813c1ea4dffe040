// The XML and XMLNode classes: parsing with its status codes, the tree methods and properties, the writer,
// namespaces and id maps, through script as movies use them.
#include <gtest/gtest.h>

#include <string>

#include "GlobalsFixture.h"
#include "core/ScriptString.h"

namespace tvx {
namespace {

class XmlObjectTest : public GlobalsFixture {
public:
    // Sets a level variable to a string made natively (for texts the words cannot spell).
    void SetText(const char* name, const std::string& text) {
        ScriptValue v;
        v.SetString(&player, text.c_str(), 8);
        Level()->SetMember(Name(name), v, 0);
    }
    void CheckIgnoreWhite(int version);
};

TEST_F(XmlObjectTest, ParseStatusCodes) {
    Boot(8);
    struct Case {
        const char* text;
        int status;
    } cases[] = {
        {"<a><b>x</b></a>", 0},  {"<a><![CDATA[x</a>", -2}, {"<?xml~version=\"1.0\"", -3},
        {"<!DOCTYPE~a~[", -4},   {"<a><!--~x</a>", -5},     {"<a~b=1/>", -6},
        {"<a~b=\"x", -8},        {"<a><b></a>", -9},        {"<a></a></b>", -10},
        {"<a>", -9},             {"", 0},                   {"text~only", 0},
    };
    std::vector<WordCase> words;
    for (const Case& c : cases)
        words.push_back({std::string("'x' '") + c.text + "' 1 'XML' newf setvar", "$x .status",
                         "number:" + std::to_string(c.status)});
    CheckWords(words);
}

TEST_F(XmlObjectTest, TreesAttributesAndWriting) {
    Boot(8);
    CheckWords({
        // Attributes are written in document order; an element without children closes with " />".
        {"'x' '<a~b=\"1\"~c=\"2\"><e/>t</a>' 1 'XML' newf setvar", "0 $x 'toString' call",
         "string:<a b=\"1\" c=\"2\"><e />t</a>"},
        {"", "$x .firstChild .nodeName", "string:a"},
        {"", "$x .firstChild .childNodes .length", "number:2"},
        {"", "$x .firstChild .lastChild .nodeValue", "string:t"},
        {"", "$x .firstChild .lastChild .nodeType", "number:3"},
        {"", "$x .firstChild .firstChild .nextSibling .nodeValue", "string:t"},
        {"", "$x .firstChild .lastChild .previousSibling .nodeName", "string:e"},
        {"", "$x .firstChild .parentNode .nodeName", "null"},
        {"", "$x .firstChild .attributes .c", "string:2"},
        // New attributes x then y on an empty attributes object are written y first.
        {"'n' 'n' 1 $x 'createElement' call setvar $n .attributes 'x' '1' set $n .attributes 'y' '2' set",
         "0 $n 'toString' call", "string:<n y=\"2\" x=\"1\" />"},
        // A CDATA section becomes plain text, escaped on the way out.
        {"'c' '<p><![CDATA[a<b&c]]></p>' 1 'XML' newf setvar", "0 $c 'toString' call",
         "string:<p>a&lt;b&amp;c</p>"},
        {"", "$c .firstChild .firstChild .nodeValue", "string:a<b&c"},
        // Declarations are kept as they stand; a document with no content writes only them.
        {"'d' '<?xml~version=\"1.0\"?><!DOCTYPE~r>' 1 'XML' newf setvar", "0 $d 'toString' call",
         "string:<?xml version=\"1.0\"?><!DOCTYPE r>"},
        {"", "$d .xmlDecl", "string:<?xml version=\"1.0\"?>"},
        {"", "$d .docTypeDecl", "string:<!DOCTYPE r>"},
        {"'empty' '' 1 'XML' newf setvar", "$empty .status", "number:0"},
        {"", "0 $empty 'hasChildNodes' call", "bool:false"},
        {"", "$empty .xmlDecl", "undefined"},
        // Attribute values and text are escaped, quotes and apostrophes too.
        {"'q' 'q' 1 $x 'createElement' call setvar $q .attributes 'v' 'a\"b<' set "
         "'tn' 'it~is' 1 $x 'createTextNode' call setvar $tn 1 $q 'appendChild' call pop",
         "0 $q 'toString' call", "string:<q v=\"a&quot;b&lt;\">it is</q>"},
    });
}

TEST_F(XmlObjectTest, TreeEditsKeepTheTreeSound) {
    Boot(8);
    CheckWords({
        {"'x' '<r><a/><b/><c/></r>' 1 'XML' newf setvar 'r' $x .firstChild setvar", "0 $x 'toString' call",
         "string:<r><a /><b /><c /></r>"},
        // The last child appended again, or a child appended to its own parent: nothing moves.
        {"$r .lastChild 1 $r 'appendChild' call pop", "0 $r 'toString' call", "string:<r><a /><b /><c /></r>"},
        {"$r .firstChild 1 $r 'appendChild' call pop", "0 $r 'toString' call", "string:<r><a /><b /><c /></r>"},
        // A node cannot become its own descendant.
        {"$r 1 $r .firstChild 'appendChild' call pop $r 1 $r 'appendChild' call pop", "0 $x 'toString' call",
         "string:<r><a /><b /><c /></r>"},
        // A node that is already a child is not inserted again.
        {"$r .firstChild $r .lastChild 2 $r 'insertBefore' call pop", "0 $r 'toString' call",
         "string:<r><a /><b /><c /></r>"},
        {"'y' 'y' 1 $x 'createElement' call setvar $r .firstChild $y 2 $r 'insertBefore' call pop",
         "0 $r 'toString' call", "string:<r><y /><a /><b /><c /></r>"},
        {"", "$r .firstChild .nextSibling .nodeName", "string:a"},
        {"", "$r .childNodes .length", "number:4"},
        {"'kept' $r .childNodes setvar 0 $r .firstChild 'removeNode' call pop", "$kept .length", "number:3"},
        {"", "$r .firstChild .previousSibling", "null"},
        {"", "$r .firstChild .nodeName", "string:a"},
        {"", "$y .parentNode", "null"},
        // insertBefore with null as the reference does nothing; with a non-node it appends.
        {"0 $r .lastChild 'removeNode' call pop 'z' 'z' 1 $x 'createElement' call setvar null $z 2 $r 'insertBefore' call pop",
         "$r .childNodes .length", "number:2"},
        {"5 $z 2 $r 'insertBefore' call pop", "$r .lastChild .nodeName", "string:z"},
        {"'copy' true 1 $r 'cloneNode' call setvar", "0 $copy 'toString' call", "string:<r><a /><b /><z /></r>"},
        {"", "$copy .parentNode", "null"},
        {"'shallow' false 1 $r 'cloneNode' call setvar", "0 $shallow 'toString' call", "string:<r />"},
        {"", "0 $r 'hasChildNodes' call", "bool:true"},
        // parseXML starts from an empty tree.
        {"'<n/>' 1 $x 'parseXML' call pop", "0 $x 'toString' call", "string:<n />"},
    });
}

void XmlObjectTest::CheckIgnoreWhite(int version) {
    Boot(version);
    CheckWords({
        {"'x' 0 'XML' newf setvar $x 'ignoreWhite' true set '<a>~<b/>~</a>~~' 1 $x 'parseXML' call pop",
         "$x .firstChild .childNodes .length", "number:1"},
        // Version 5 keeps one empty text node for the trailing white space.
        {"", "$x .childNodes .length", version == 5 ? "number:2" : "number:1"},
        {"", "$x .lastChild .nodeValue", version == 5 ? "string:" : "null"},
        {"'y' '<a>~<b/>~</a>' 1 'XML' newf setvar", "$y .firstChild .childNodes .length", "number:3"},
        {"", "$y .ignoreWhite", "bool:false"},
    });
}

TEST_F(XmlObjectTest, IgnoreWhiteInVersion5) { CheckIgnoreWhite(5); }
TEST_F(XmlObjectTest, IgnoreWhiteInVersion8) { CheckIgnoreWhite(8); }

TEST_F(XmlObjectTest, IdsAreMembersBeforeVersion8) {
    Boot(7);
    CheckWords({
        {"'x' '<r><a~id=\"one\"/><b~id=\"\"/></r>' 1 'XML' newf setvar", "$x .one .nodeName", "string:a"},
        {"", "$x .idMap", "undefined"},
    });
}

TEST_F(XmlObjectTest, IdsAreInIdMapFromVersion8) {
    Boot(8);
    CheckWords({
        {"'x' '<r><a~id=\"one\"/><b~ID=\"two\"/></r>' 1 'XML' newf setvar", "$x .idMap .one .nodeName",
         "string:a"},
        {"", "$x .one", "undefined"},
        // Version 8 compares names with case: ID is no id.
        {"", "$x .idMap .two", "undefined"},
    });
}

TEST_F(XmlObjectTest, NamespacesAndNameParts) {
    Boot(8);
    CheckWords({
        {"'x' '<r~xmlns=\"d\"~xmlns:p=\"u\"><p:e~xmlns:=\"colon\"><q:f/></p:e></r>' 1 'XML' newf setvar "
         "'e' $x .firstChild .firstChild setvar 'f' $e .firstChild setvar",
         "$e .prefix", "string:p"},
        {"", "$e .localName", "string:e"},
        {"", "$e .namespaceURI", "string:u"},
        // "xmlns:" alone declares the default namespace; the nearest declaration wins.
        {"", "'' 1 $f 'getNamespaceForPrefix' call", "string:colon"},
        {"", "'' 1 $x .firstChild 'getNamespaceForPrefix' call", "string:d"},
        {"", "'u' 1 $f 'getPrefixForNamespace' call", "string:p"},
        {"", "'d' 1 $x .firstChild 'getPrefixForNamespace' call", "string:"},
        {"", "'none' 1 $f 'getPrefixForNamespace' call", "null"},
        {"", "$f .namespaceURI", "string:"},
        {"", "'xml' 1 $f 'getNamespaceForPrefix' call", "null"},
        {"'plain' '<plain~xml=\"a\"/>' 1 'XML' newf setvar", "'' 1 $plain .firstChild 'getNamespaceForPrefix' call",
         "null"},
        {"", "$plain .firstChild .prefix", "string:"},
        {"'t' 'x' 1 $plain 'createTextNode' call setvar", "$t .prefix", "null"},
        // A changed name clears the cached parts.
        {"$e 'nodeName' 'a:b' set", "$e .localName", "string:b"},
    });
}

TEST_F(XmlObjectTest, NoBreakSpaceArrivesAsU00A0) {
    Boot(8);
    CheckWords({
        {"'x' '<a~v=\"&nbsp;\">&nbsp;&#160;</a>' 1 'XML' newf setvar", "$x .firstChild .firstChild .nodeValue .length",
         "number:2"},
        {"", "0 1 $x .firstChild .firstChild .nodeValue 'charCodeAt' call", "number:160"},
        {"", "1 1 $x .firstChild .firstChild .nodeValue 'charCodeAt' call", "number:160"},
        {"", "0 1 $x .firstChild .attributes .v 'charCodeAt' call", "number:160"},
    });
}

TEST_F(XmlObjectTest, PropertiesOfTheDocument) {
    Boot(8);
    CheckWords({
        {"'x' 0 'XML' newf setvar", "$x .contentType", "string:application/x-www-form-urlencoded"},
        {"$x 'contentType' 'text/xml' set", "$x .contentType", "string:text/xml"},
        {"", "$x .loaded", "undefined"},
        {"$x 'loaded' 1 set", "$x .loaded", "bool:true"},
        {"$x 'status' 3.7 set", "$x .status", "number:3"},
        {"$x 'status' undefined set", "$x .status", "number:3"},
        {"$x 'xmlDecl' '<?xml?>' set", "0 $x 'toString' call", "string:<?xml?>"},
        {"", "$x .nodeType", "number:1"},
        {"'n' 'v' 3 2 'XMLNode' newf setvar", "$n .nodeValue", "string:v"},
        {"", "$n .nodeType", "number:3"},
        {"'bad' 1 1 'XMLNode' newf setvar", "$bad .nodeType", "undefined"},
    });
}

// A document nested far deeper than any native stack parses, prints, clones and is collected.
TEST_F(XmlObjectTest, DeepDocumentsNeedNoRecursion) {
    Boot(8);
    const int depth = 200000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += "x";
    for (int i = 0; i < depth; ++i) text += "</a>";
    SetText("src", text);
    CheckWords({
        {"'x' $src 1 'XML' newf setvar", "$x .status", "number:0"},
        {"'s' 0 $x 'toString' call setvar", "$s .length", "number:" + std::to_string(text.size())},
        {"", "$s $src ==", "bool:true"},
        {"'c' true 1 $x .firstChild 'cloneNode' call setvar", "0 $c 'toString' call .length",
         "number:" + std::to_string(text.size())},
        {"'x' null setvar 'c' null setvar 's' null setvar 'src' null setvar", "1", "number:1"},
    });
    player.GetCollector()->Collect();
}

}  // namespace
}  // namespace tvx
