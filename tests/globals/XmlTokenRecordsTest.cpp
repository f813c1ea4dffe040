// Native class 300: token records of the 8-bit XML tokenizer, reached through ASnative.
#include <gtest/gtest.h>

#include "GlobalsFixture.h"

namespace tvx {
namespace {

class XmlTokenRecordsTest : public GlobalsFixture {};

TEST_F(XmlTokenRecordsTest, RecordsCarryTypeValueEmptyAndAttributes) {
    Boot(8);
    // The document: <a b="1" c="2"/>, text with a no-break space, an end tag.
    CheckWords({
        {"'tok' 0 300 2 'ASnative' callf setvar 'o' 0 makeObject setvar "
         "'r' false $o '<a~b=\"1\"~c=\"2\"/>&nbsp;x</a>' 3 'tok' callf setvar",
         "$r", "number:0"},
        {"", "$o '0' getMember .type", "number:1"},
        {"", "$o '0' getMember .value", "string:a"},
        {"", "$o '0' getMember .empty", "bool:true"},
        {"", "$o '0' getMember .attrs .b", "string:1"},
        {"", "$o '1' getMember .type", "number:3"},
        // The no-break space reaches a version-8 string as U+00A0.
        {"", "0 1 $o '1' getMember .value 'charCodeAt' call", "number:160"},
        {"", "$o '1' getMember .value .length", "number:2"},
        {"", "$o '2' getMember .value", "string:/a"},
        {"", "$o '2' getMember .empty", "bool:false"},
        {"", "$o '3' getMember", "undefined"},
    });
}

TEST_F(XmlTokenRecordsTest, ErrorsKeepTheRecordsBeforeThemAndBadCallsDoNothing) {
    Boot(8);
    CheckWords({
        // ignoreWhite on: "a b" is one text record.
        {"'tok' 0 300 2 'ASnative' callf setvar 'o' 0 makeObject setvar 'r' true $o 'a~b' 3 'tok' callf setvar",
         "$r", "number:0"},
        {"", "$o '0' getMember .value", "string:a b"},
        {"'p' 0 makeObject setvar 'e' false $p '<x/><!--~open' 3 'tok' callf setvar", "$e", "number:-5"},
        {"", "$p '0' getMember .value", "string:x"},
        {"", "$p '1' getMember", "undefined"},
        {"'q' 0 makeObject setvar 'n' $q '<x/>' 2 'tok' callf setvar", "$n", "undefined"},
        {"", "$q '0' getMember", "undefined"},
        {"'s' false 'notAnObject' '<x/>' 3 'tok' callf setvar", "$s", "undefined"},
    });
}

}  // namespace
}  // namespace tvx
