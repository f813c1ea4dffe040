// TextField.StyleSheet through script as movies use it: the CSS grammar and its limits, the translation of
// declarations into TextFormat objects, and the helpers parseColor and parseCSSFontFamily.
#include <gtest/gtest.h>

#include <string>

#include "GlobalsFixture.h"

namespace tvx {
namespace {

// Runs the style sheet object through script tables: a row executes its first string, then
// compares the value of the second with the third, and a row with an empty first string reads what
// earlier rows left behind. Row order therefore matters. Parse supplies the usual setup, a new
// sheet in s and the parse result in ok. A sheet is checked from two sides: getStyle and _css give
// the declarations as written, _styles gives the format values translated from them.
class StyleSheetTest : public GlobalsFixture {};

// A new sheet in s and the result of parseCSS(css) in ok; css is in script words ('~' for a blank).
std::string Parse(const std::string& css) {
    // The names 's' and 'ok' wait on the stack while new and call use up the words above them;
    // setvar then takes the name and the result.
    return "'s' 0 $TextField 'StyleSheet' new setvar 'ok' '" + css + "' 1 $s 'parseCSS' call setvar";
}

TEST_F(StyleSheetTest, GrammarTable) {
    Boot(8);
    std::string seventeen, sixteen;
    // Each step appends one letter, giving "a", then "a,b" and so on. The copy into sixteen stops
    // at 'p', so only seventeen also holds 'q', and the two lists lie on either side of the
    // selector limit.
    for (char c = 'a'; c < 'a' + 17; ++c) {
        seventeen += std::string(seventeen.empty() ? "" : ",") + c;
        if (c < 'a' + 16) sixteen = seventeen;
    }
    // The text #FF0000 becomes 255 * 65536 = 16711680 in _styles, and 12px becomes 12. In a--b the
    // first dash goes and the second, being the character after it, stays, which gives a-b; the
    // dash of c- has nothing after it and stays too. Too many selectors make parseCSS false but
    // parseCSSInternal null.
    CheckWords({
        {Parse("p{color:#FF0000}"), "$ok", "bool:true"},
        {"", "'p' 1 $s 'getStyle' call .color", "string:#FF0000"},
        {"", "$s ._styles .p .color", "number:16711680"},
        // Three selectors share the declarations.
        {Parse("h1,~h2~,~.x~{~font-size:~12px;~}"), "0 $s 'getStyleNames' call .length", "number:3"},
        {"", "'.x' 1 $s 'getStyle' call .fontSize", "string:12px"},
        {"", "$s ._styles .h2 .size", "number:12"},
        {Parse(sixteen + "{color:red}"), "$ok", "bool:true"},
        {Parse(seventeen + "{color:red}"), "$ok", "bool:false"},
        {"", "'" + seventeen + "{color:red}' 1 $s 'parseCSSInternal' call", "null"},
        // A value needs its terminator; a declaration ended by ';' at the end of the text is kept.
        {Parse("p~{~color:~red"), "$ok", "bool:false"},
        {Parse("p~{~color:~red;"), "'p' 1 $s 'getStyle' call .color", "string:red"},
        // Trailing blanks stay in the value.
        {Parse("p~{~color~:~red~}"), "'p' 1 $s 'getStyle' call .color", "string:red "},
        {Parse("p~{~/*~c~*/~color:~red~}"), "$ok", "bool:true"},
        {Parse("/*~lead~*/p~{~}"), "$ok", "bool:true"},
        {Parse("p~{}"), "$ok", "bool:true"},
        {Parse("a:hover{text-decoration:underline}"), "'a:hover' 1 $s 'getStyle' call .textDecoration",
         "string:underline"},
        {Parse(""), "0 $s 'getStyleNames' call .length", "number:0"},
        {Parse("p{x}"), "$ok", "bool:false"},
        {Parse("p~q{color:red}"), "$ok", "bool:false"},
        {Parse("p,"), "$ok", "bool:true"},
        // Dashes with a character after them go, and that character is upper-cased.
        {Parse("p{margin-left:4;-x:1;a--b:2;c-:3}"), "'p' 1 $s 'getStyle' call .X", "string:1"},
        {"", "$s ._css .p 'a-b' getMember", "string:2"},
        {"", "$s ._css .p 'c-' getMember", "string:3"},
        {"", "$s ._styles .p .leftMargin", "number:4"},
        // A selector declared again replaces its declarations entirely.
        {Parse("p{color:red}p{font-size:3}"), "'p' 1 $s 'getStyle' call .color", "undefined"},
        {"", "$s ._styles .p .size", "number:3"},
    });
}

TEST_F(StyleSheetTest, CommentsAndEmptyRulesNeedVersion8) {
    // The first two texts parse in version 8. In version 7 a comment inside the braces fails, and
    // so does a lone blank there, while truly empty braces and blanks around a real declaration
    // still pass.
    Boot(7);
    CheckWords({
        {Parse("p~{~/*~c~*/~color:~red~}"), "$ok", "bool:false"},
        {Parse("p~{~}"), "$ok", "bool:false"},
        {Parse("p~{}"), "$ok", "bool:true"},
        {Parse("p~{~color:red}"), "$ok", "bool:true"},
    });
}

TEST_F(StyleSheetTest, TransformTakesExactValues) {
    Boot(8);
    // Values that don't fit become null, not a default: size 0, size abc, the colour name red,
    // Bold with a capital, and underline because of the blank kept before its semicolon. Alignment
    // does ignore case, so CENTER gives center. Numbers lose their fraction, 2.5 to 2, and kerning
    // accepts true or a number such as 2. A property left out, like kerning beside #00ff00, also
    // reads null.
    CheckWords({
        {Parse("p{font-size:0;kerning:true;text-decoration:underline~;font-weight:bold;font-style:normal;"
               "text-align:CENTER;text-indent:-3;leading:2;margin-right:7;letter-spacing:2.5;"
               "font-family:\"Times~New~Roman\",~serif,~Mono}"),
         "$s ._styles .p .size null ==", "bool:true"},
        {"", "$s ._styles .p .kerning", "bool:true"},
        {"", "$s ._styles .p .underline null ==", "bool:true"},
        {"", "$s ._styles .p .bold", "bool:true"},
        {"", "$s ._styles .p .italic", "bool:false"},
        {"", "$s ._styles .p .align", "string:center"},
        {"", "$s ._styles .p .indent", "number:-3"},
        {"", "$s ._styles .p .leading", "number:2"},
        {"", "$s ._styles .p .rightMargin", "number:7"},
        {"", "$s ._styles .p .letterSpacing", "number:2"},
        {"", "$s ._styles .p .font", "string:Times New Roman,_serif,_typewriter"},
        {Parse("p{font-size:abc;kerning:false;font-weight:Bold;color:red}"), "$s ._styles .p .kerning", "bool:false"},
        {"", "$s ._styles .p .size null ==", "bool:true"},
        {"", "$s ._styles .p .bold null ==", "bool:true"},
        {"", "$s ._styles .p .color null ==", "bool:true"},
        {Parse("p{kerning:2}"), "$s ._styles .p .kerning", "bool:true"},
        {Parse("p{color:#00ff00}"), "$s ._styles .p .kerning null ==", "bool:true"},
        {"", "$s ._styles .p .color", "number:65280"},
    });
}

TEST_F(StyleSheetTest, StylesSetClearedAndNamed) {
    Boot(8);
    // The arguments stand in reverse, so the first call is setStyle('p', 'red'); a string is no
    // style object and the old declarations stay. Null does replace them. The style object is
    // copied when set: turning $st to normal afterwards leaves q bold.
    CheckWords({
        {Parse("p{color:#000001}"), "'red' 'p' 2 $s 'setStyle' call pop 'p' 1 $s 'getStyle' call .color",
         "string:#000001"},
        {"null 'p' 2 $s 'setStyle' call pop", "$s ._styles .p", "null"},
        {"", "'p' 1 $s 'getStyle' call", "null"},
        {"'st' 0 makeObject setvar $st 'fontWeight' 'bold' set $st 'q' 2 $s 'setStyle' call pop "
         "$st 'fontWeight' 'normal' set",
         "$s ._styles .q .bold", "bool:true"},
        {"", "'q' 1 $s 'getStyle' call .fontWeight", "string:bold"},
        {"0 $s 'update' call pop 0 $s 'clear' call pop", "0 $s 'getStyleNames' call .length", "number:0"},
        // The loader's callback parses what arrived; nothing arrived is a failed load.
        {"'p{color:#000002}' 1 $s 'onData' call pop", "$s .loaded", "bool:true"},
        {"", "$s ._styles .p .color", "number:2"},
        {"undefined 1 $s 'onData' call pop", "$s .loaded", "bool:true"},
        // A failed parse changes nothing; an unclosed rule without declarations is an empty style.
        {"'p{x' 1 $s 'parse' call pop", "$s ._styles .p .color", "number:2"},
        {"'p{' 1 $s 'parse' call pop", "$s ._styles .p .color", "null"},
    });
}

TEST_F(StyleSheetTest, ColorsAndFontLists) {
    Boot(8);
    const std::string sheet = "'s' 0 $TextField 'StyleSheet' new setvar";
    // A colour must be '#' and exactly six hex digits in either case: #ABCDEF is 171 * 65536 + 205
    // * 256 + 239 = 11259375, while a trailing blank gives null. In font lists generic names match
    // in any case, empty entries drop out, and blanks are skipped before a name but kept after it.
    // Text after a closing quote empties the whole result; an unclosed quote runs to the end.
    CheckWords({
        {sheet, "'#fff' 1 $s 'parseColor' call", "null"},
        {"", "'#ffffff~' 1 $s 'parseColor' call", "null"},
        {"", "'#00ff00' 1 $s 'parseColor' call", "number:65280"},
        {"", "'#ABCDEF' 1 $s 'parseColor' call", "number:11259375"},
        {"", "'00ff00' 1 $s 'parseColor' call", "null"},
        {"", "0 $s 'parseColor' call", "null"},
        {"", "'\"Times~New~Roman\",~serif,~Mono' 1 $s 'parseCSSFontFamily' call",
         "string:Times New Roman,_serif,_typewriter"},
        {"", "'SANS-SERIF,,~Arial~' 1 $s 'parseCSSFontFamily' call", "string:_sans,Arial "},
        {"", "'\"a\"~b,c' 1 $s 'parseCSSFontFamily' call", "string:"},
        {"", "'x,\"y' 1 $s 'parseCSSFontFamily' call", "string:x,y"},
        {"", "0 $s 'parseCSSFontFamily' call", "null"},
    });
}

}  // namespace
}  // namespace tvx
