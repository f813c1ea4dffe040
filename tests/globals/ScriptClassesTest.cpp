// The classes the class-definition movie writes as script: errors, Color on a clip, the capabilities,
// the MovieClip load methods, the XML and LoadVars handlers, context menus and the stream helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GlobalsFixture.h"
#include "ScriptWords.h"
#include "host/PlatformContext.h"
#include "player/DisplayObject.h"
#include "script/NativeBinding.h"

namespace tvx {
namespace {

using builder::EmitFunction;
using builder::EmitWords;

// Runs small stack programs, written as words, in a booted player and compares the results as text
// such as number:1. In a CheckWords case the first string is setup, the second is evaluated and
// the third is the expected value. Variables and objects from one case stay for later ones, so
// case order matters. Arguments are pushed last first, then their count, then the receiver and
// name. Programs that define functions or must run before the checks are built in an
// ActionAssembler and passed to Run. The administrator switch test instead makes its own player
// and calls the native directly.
class ScriptClassesTest : public GlobalsFixture {
public:
    // Sets the member name of the object the words push to a function of the parameters and body.
    static void SetFunction(ActionAssembler& a, const std::string& object, const std::string& name,
                            const std::vector<std::string>& params, const std::string& body) {
        // The object and the member name must be on the stack before the function, because
        // setMember takes all three. For $lv and onLoad the words are $lv 'onLoad'. The object
        // text may be several words, but it has to leave exactly one value.
        EmitWords(a, object + " '" + name + "'");
        EmitFunction(a, params, body);
        a.Op("setMember");
    }
    // Keeps empty pieces: an empty string gives one empty piece, and a trailing separator gives an
    // empty last one. The result therefore has one piece more than there are separators, and a
    // stray separator shows up in a comparison.
    std::vector<std::string> Split(const std::string& s, char sep) {
        std::vector<std::string> out;
        size_t start = 0;
        for (;;) {
            size_t at = s.find(sep, start);
            out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos) return out;
            start = at + 1;
        }
    }
};

TEST_F(ScriptClassesTest, ErrorsAreThrownCaughtAndNamed) {
    Boot(8);
    ActionAssembler tryBody, catchBody, a;
    EmitWords(tryBody, "'bad' 1 'TypeError' newf throw");
    // The catch block copies e to a variable of its own, which the checks below read after the try
    // has finished.
    EmitWords(catchBody, "'caught' $e setvar");
    a.Try(tryBody, &catchBody, nullptr, "e");
    Run(a);
    // The two instanceOf checks that hold show that TypeError inherits from Error, and the
    // SyntaxError one shows that sibling classes stay apart. The last case proves that the default
    // message is inherited: message reads as ReferenceError although the instance has no such
    // member itself.
    CheckWords({
        {"", "$caught .message", "string:bad"},
        {"", "$caught .name", "string:TypeError"},
        {"", "0 $caught 'toString' call", "string:bad"},
        {"", "$caught $TypeError instanceOf", "bool:true"},
        {"", "$caught $Error instanceOf", "bool:true"},
        {"", "$caught $SyntaxError instanceOf", "bool:false"},
        // Without a message an error reports its class's.
        {"", "0 0 'Error' newf 'toString' call", "string:Error"},
        {"", "0 0 'URIError' newf 'toString' call", "string:URIError"},
        {"", "0 'x' 1 'Error' newf 'toString' call", "string:x"},
        {"", "0 'EvalError' newf .name", "string:EvalError"},
        {"", "0 'ReferenceError' newf .message", "string:ReferenceError"},
        {"", "'message' 1 0 'ReferenceError' newf 'hasOwnProperty' call", "bool:false"},
    });
}

TEST_F(ScriptClassesTest, ColorSetsAndReadsTheClipsTransform) {
    Boot(8);
    DisplayObject* clip = ClipA()->owner;
    // Stops the test here, since the clip is dereferenced further down.
    ASSERT_NE(clip, nullptr);
    // A half-transparent clip keeps its alpha through setRGB.
    CheckWords({
        {"$a '_alpha' 50 set 'c' 'a' 1 'Color' newf setvar 3368601 1 $c 'setRGB' call pop", "0 $c 'getRGB' call",
         "number:3368601"},
    });
    // This is a reference, not a copy, so the expectations after the later setTransform calls see
    // the new values. The colour 3368601 is 0x336699, which gives the adders 0x33, 0x66 and 0x99
    // with the colour multipliers at 0. An alpha of 50 percent is 50 * 256 / 100 = 128.
    const ColorTransformRecord& cx = clip->props->colorTransform;
    EXPECT_EQ(cx.redMultiplier, 0);
    EXPECT_EQ(cx.greenMultiplier, 0);
    EXPECT_EQ(cx.blueMultiplier, 0);
    EXPECT_EQ(cx.redAdder, 0x33);
    EXPECT_EQ(cx.greenAdder, 0x66);
    EXPECT_EQ(cx.blueAdder, 0x99);
    EXPECT_EQ(cx.alphaMultiplier, 128);
    EXPECT_NE(cx.flags & ColorTransformRecord::kHasAdd, 0u);
    // setRGB must also mark the clip as transformed by script, besides changing the record.
    EXPECT_NE(clip->flags & DisplayObject::kTransformByScript, 0u);

    // Only the members given change; getTransform reports percentages.
    CheckWords({
        {"'t' 'ra' 50 'ab' -20 2 makeObject setvar $t 1 $c 'setTransform' call pop 'g' 0 $c 'getTransform' call "
         "setvar",
         "$g .ra", "number:50"},
        {"", "$g .ab", "number:-20"},
        {"", "$g .rb", "number:51"},
        {"", "$g .ga", "number:0"},
        {"", "$g .aa", "number:50"},
        {"", "0 $c .target 1 'Color' newf 'getRGB' call", "number:3368601"},
        // A missing clip or a missing target does nothing.
        {"1 1 'nosuch' 1 'Color' newf 'setRGB' call pop", "0 'nosuch' 1 'Color' newf 'getRGB' call", "undefined"},
        {"", "0 makeObject 1 $Color .prototype .getRGB 'call' call", "undefined"},
        {"", "'target' $c deleteMember", "bool:false"},
    });
    // An ra of 50 becomes 50 * 256 / 100 = 128, while ab is stored as given. The red adder was not
    // among the members of t, so it still holds the 0x33 from setRGB.
    EXPECT_EQ(cx.redMultiplier, 128);
    EXPECT_EQ(cx.alphaAdder, -20);
    EXPECT_EQ(cx.redAdder, 0x33);
    // Multipliers are 16-bit words: 20000 % of 256 wraps.
    CheckWords({{"'t' 'ra' 20000 1 makeObject setvar $t 1 $c 'setTransform' call pop", "1", "number:1"}});
    // 20000 * 256 / 100 is 51200, which is above the 16-bit maximum of 32767 and is stored as
    // 51200 - 65536 = -14336.
    EXPECT_EQ(cx.redMultiplier, static_cast<int16_t>(51200));
    ActionAssembler a;
    // A Color shows nothing to for-in, not even the target member that the cases above read and
    // failed to delete.
    CountForIn(a, "c", "n");
    Run(a);
    EXPECT_EQ(Var("n"), "number:0");
}

TEST_F(ScriptClassesTest, CapabilitiesDescribeThisPlayer) {
    Boot(8);
    CheckWords({
        {"'k' $System .capabilities setvar", "$k .version", "string:WIN 8,0,22,0"},
        {"", "$k .playerType", "string:StandAlone"},
        {"", "$k .manufacturer", "string:Brambletun Windows"},
        // Query replaced the literal's defaults and then went away.
        {"", "$k .hasAccessibility", "bool:false"},
        {"", "$k .hasAudio", "bool:true"},
        {"", "$k .screenDPI", "number:72"},
        {"", "$k .avHardwareDisable", "bool:false"},
        {"", "$k .Query typeOf", "string:undefined"},
        {"", "$k .serverString", "string:" + std::string(player.CapabilitiesString())},
    });
    std::string text = player.CapabilitiesString();
    // The values are escaped, so the commas of the version appear as %2C and the space in the
    // manufacturer as %20. The object's members hold the same texts unescaped.
    const std::string head =
        "A=t&SA=t&SV=t&EV=t&MP3=t&AE=t&VE=t&ACC=f&PR=t&SP=t&SB=f&DEB=f&V=WIN%208%2C0%2C22%2C0"
        "&M=Brambletun%20Windows&R=";
    // Head and tail are compared separately because the screen values between them are not fixed
    // by this test.
    const std::string tail = "&PT=StandAlone&AVD=f&LFD=f&WD=f";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // Without this check a text shorter than the tail would make the unsigned subtraction below
    // wrap, and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    // The screen size of the string is the object's.
    std::string size = text.substr(head.size(), text.find('&', head.size()) - head.size());
    ScriptObject* k = At("System.capabilities");
    // Member returns a described value, and substr(7) drops the seven characters of "number:".
    // With number:800 and number:600 the string must carry 800x600.
    std::string x = Member(k, "screenResolutionX").substr(7), y = Member(k, "screenResolutionY").substr(7);
    EXPECT_EQ(size, x + "x" + y);
}

// The administrator's switches: the string reports the first two only when set to exactly 1, the object
// whenever set.
TEST(CapabilitiesTest, AdministratorSwitchesInTheStringAndOnTheObject) {
    PlatformContext host;
    // The switches are set before the string is built below. The values 2, 1 and 3 separate
    // "exactly 1" from "not zero": AVD stays f for 2 while the object says true, and WD is t for
    // 3.
    host.admin.avHardwareDisable = 2;
    host.admin.localFileReadDisable = 1;
    host.admin.windowlessDisable = 3;
    CorePlayer player(&host);
    player.UpdateCapabilitiesString();
    std::string text = player.CapabilitiesString();
    EXPECT_NE(text.find("&PT=StandAlone&AVD=f&LFD=t&WD=t"), std::string::npos) << text;

    ScriptObject* object = player.CreateScriptObject(0);
    // Registers the local pointer as a root, so that the collector does not free the object while
    // only this function refers to it. It has to stay in scope for as long as the object is used.
    CollectorRoot keep(player.GetCollector(), &object, sizeof object);
    NativeCall call{&player, nullptr, 0, nullptr, 0, ScriptValue(), ScriptValue::Pointer(object, ScriptValue::kTagObject), 0};
    // Called directly with the object as receiver, the native fills in the members on it, and they
    // are read back below.
    NativeCapabilities(&call);
    // An absent member comes back as "missing", so the expectation fails with a readable text
    // instead of a null dereference.
    auto member = [&](const char* name) {
        ScriptProperty* p = object->GetMemberByName(name);
        return p != nullptr ? DescribeValue(p->value.Resolved()) : std::string("missing");
    };
    EXPECT_EQ(member("avHardwareDisable"), "bool:true");
    EXPECT_EQ(member("localFileReadDisable"), "bool:true");
    EXPECT_EQ(member("windowlessDisable"), "bool:true");
    EXPECT_EQ(member("serverString"), "string:" + text);
    // A receiver that is no object gets nothing.
    NativeCall onNumber{&player, nullptr, 0, nullptr, 0, ScriptValue(), ScriptValue(5u << 3), 0};
    NativeCapabilities(&onNumber);
    EXPECT_TRUE(onNumber.result.IsUndefined());
}

// Joins the script fixture with a version parameter, so one test body can boot several versions.
class MovieClipMethodsTest : public ScriptClassesTest, public ::testing::WithParamInterface<int> {};

TEST_P(MovieClipMethodsTest, ScriptMethodsAreSeenFromTheirVersionOn) {
    int version = GetParam();
    Boot(version);
    const char* const everyVersion[] = {"getURL", "loadMovie", "loadVariables", "unloadMovie", "meth"};
    std::vector<WordCase> cases;
    for (const char* m : everyVersion)
        cases.push_back({"", std::string("$MovieClip .prototype .") + m + " typeOf", "string:function"});
    // Versions 5 and 6 lie on either side of this limit: in 5 the member reads as undefined, from
    // 6 on as a function.
    cases.push_back({"", "$MovieClip .prototype .getTextSnapshot typeOf",
                     version >= 6 ? "string:function" : "string:undefined"});
    CheckWords(cases);
    ActionAssembler a;
    // The methods are found by name above but must stay hidden from for-in in each version tested.
    CountForIn(a, "MovieClip.prototype", "n");
    Run(a);
    EXPECT_EQ(Var("n"), "number:0");
}

INSTANTIATE_TEST_SUITE_P(Versions, MovieClipMethodsTest, ::testing::Values(5, 6, 7, 8));

TEST_F(ScriptClassesTest, MethodNamesGiveTheRequestMethod) {
    Boot(8);
    // GET gives 1 and POST gives 2, with Post showing that case does not matter. An unknown name
    // and a missing argument both give 0.
    CheckWords({
        {"", "'GET' 1 $a 'meth' call", "number:1"},
        {"", "'Post' 1 $a 'meth' call", "number:2"},
        {"", "'put' 1 $a 'meth' call", "number:0"},
        {"", "0 $a 'meth' call", "number:0"},
    });
}

TEST_F(ScriptClassesTest, LoadVarsAndXmlHandlers) {
    Boot(8);
    ActionAssembler a;
    // The text is taken before onLoad is set, because toString lists the enumerable members and
    // the handler would add a pair. The ~ stands for a space, as the x%20y below shows.
    EmitWords(a, "'lv' 0 'LoadVars' newf setvar $lv 'first' 'x~y' set $lv 'second' '&=' set "
                 "'text' 0 $lv 'toString' call setvar");
    SetFunction(a, "$lv", "onLoad", {"ok"}, "^got $ok set");
    EmitWords(a, "'x' 0 'XML' newf setvar");
    SetFunction(a, "$x", "onLoad", {"ok"}, "^got $ok set");
    EmitWords(a, "'sock' 0 'XMLSocket' newf setvar");
    SetFunction(a, "$sock", "onXML", {"doc"}, "^got $doc $XML instanceOf set");
    Run(a);
    // Undefined data calls onLoad with false and leaves loaded unset, so that case must come
    // before the one with real data. For the socket, onData parses the text and hands onXML an XML
    // object. Headers collect in one flat array: K,V from the pair, nothing from the call whose
    // name is the number 5, then A,1,B,2 from the array.
    CheckWords({
        {"undefined 1 $lv 'onData' call pop", "$lv .got", "bool:false"},
        {"", "$lv .loaded", "undefined"},
        {"'a=1' 1 $lv 'onData' call pop", "$lv .got", "bool:true"},
        {"", "$lv .loaded", "bool:true"},
        {"'<a/>' 1 $x 'onData' call pop", "$x .got", "bool:true"},
        {"'<a/>' 1 $sock 'onData' call pop", "$sock .got", "bool:true"},
        {"$lv '_bytesLoaded' 7 set", "0 $lv 'getBytesLoaded' call", "number:7"},
        {"'V' 'K' 2 $lv 'addRequestHeader' call pop 'x' 5 2 $lv 'addRequestHeader' call pop "
         "'2' 'B' '1' 'A' 4 makeArray 1 $lv 'addRequestHeader' call pop",
         "',' 1 $lv ._customHeaders 'join' call", "string:K,V,A,1,B,2"},
        {"", "'_customHeaders' 1 $lv 'isPropertyEnumerable' call", "bool:false"},
        {"", "$LoadVars .prototype .contentType", "string:application/x-www-form-urlencoded"},
    });
    // Every enumerable member, escaped, in whatever order for-in gives.
    std::string text = Var("text");
    // rfind with position 0 matches only at the start, which makes the substr(7) below cut off
    // exactly "string:".
    ASSERT_EQ(text.rfind("string:", 0), 0u) << text;
    // The split is reliable because the & inside the second value is escaped as %26, leaving a
    // single separator between the two pairs.
    std::vector<std::string> pairs = Split(text.substr(7), '&');
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::string>{"first=x%20y", "second=%26%3D"}));
}

TEST_F(ScriptClassesTest, ContextMenusAndTheirCopies) {
    Boot(8);
    ActionAssembler a;
    // The copy is made after the item is pushed and before the built-in entries are hidden, and
    // the checks depend on that order. For the item off, the reversed arguments give
    // separatorBefore null, enabled undefined and visible false.
    EmitWords(a, "'f' 0 makeObject setvar 'item' $f 'cap' 2 'ContextMenuItem' newf setvar "
                 "'off' false undefined null $f 'cap2' 5 'ContextMenuItem' newf setvar "
                 "'menu' $f 1 'ContextMenu' newf setvar $item 1 $menu .customItems 'push' call pop "
                 "'copy' 0 $menu 'copy' call setvar 0 $menu 'hideBuiltInItems' call pop");
    Run(a);
    // The copy is deep for its items, which are new objects with the same caption, but it shares
    // the onSelect function object. A null separatorBefore is kept as null and not replaced by the
    // default.
    CheckWords({
        {"", "$item .separatorBefore", "bool:false"},
        {"", "$item .enabled", "bool:true"},
        {"", "$item .visible", "bool:true"},
        // Only undefined takes the default.
        {"", "$off .enabled", "bool:true"},
        {"", "$off .visible", "bool:false"},
        {"", "$off .separatorBefore", "null"},
        {"", "$copy .customItems .length", "number:1"},
        {"", "$copy .customItems 0 getMember $item strictEquals", "bool:false"},
        {"", "$copy .customItems 0 getMember .caption", "string:cap"},
        {"", "$copy .onSelect $f strictEquals", "bool:true"},
        // The copy kept the built-in entries the menu had before hiding them.
        {"", "$menu .builtInItems .print", "bool:false"},
        {"", "$copy .builtInItems .print", "bool:true"},
        {"", "$copy .builtInItems .forward_back", "bool:true"},
    });
}

TEST_F(ScriptClassesTest, StreamsConnectionsAndProducts) {
    Boot(8);
    ActionAssembler a;
    EmitWords(a, "'conn' 0 makeObject setvar");
    // A plain object plays the connection. Its call function must exist before the NetStream is
    // constructed, since the constructor is what sends createStream, and it records the command
    // and the result object for later use.
    SetFunction(a, "$conn", "call", {"command", "result"}, "^asked $command set ^result $result set");
    EmitWords(a, "'ns' $conn 1 'NetStream' newf setvar");
    SetFunction(a, "$ns", "onStatus", {"info"}, "^got $info .code set");
    // The connection's answer reaches the stream through the result object.
    EmitWords(a, "'code' 'X' 1 makeObject 1 $conn .result 'onStatus' call pop");
    EmitWords(a, "'nc' 0 'NetConnection' newf setvar 'p' 'tool' 1 $System 'Product' new setvar");
    // The members of both objects must stay hidden from for-in, although isConnected and name can
    // be read directly.
    CountForIn(a, "nc", "ncMembers");
    CountForIn(a, "p", "productMembers");
    Run(a);
    // For Camera and security only the presence of the member is tested, so its value is not read.
    CheckWords({
        {"", "$conn .asked", "string:createStream"},
        {"", "$ns .got", "string:X"},
        {"", "$nc .isConnected", "bool:false"},
        {"", "$ncMembers", "number:0"},
        {"", "$p .name", "string:tool"},
        {"", "$productMembers", "number:0"},
        {"", "$p .isRunning typeOf", "string:function"},
        {"", "'names' 1 $Camera 'hasOwnProperty' call", "bool:true"},
        {"", "'sandboxType' 1 $System .security 'hasOwnProperty' call", "bool:true"},
        {"", "0 $RemoteLSOUsage 'getURLPageSupport' call", "undefined"},
    });
}

}  // namespace
}  // namespace tvx
