// Button, PrintJob and ExternalInterface: the button's depth and version-8 accessors through MovieClip's
// code, the versions that see each class's members, a print dialog that answers cancelled, and the
// ExternalInterface natives and the script side of its exchange format.
#include <string>
#include <vector>

#include "ButtonTags.h"
#include "NativesFixture.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "script/ExternalInterface.h"

namespace tvx {
namespace {

// Runs natives against a booted player in two ways: directly, through a dispatcher and an index,
// and from script, where Words or an assembled action list stores results in variables that Var
// reads back as described text. The player, its security context and the stage are shared by the
// steps of a test, so booting has to come first. Callbacks go the other way, from
// ExternalCallbackList::Invoke into a script function, with the answer returned as text. What a
// test hangs on the player, such as the current context or a container, it takes off again at its
// end.
class HostClasses : public NativesFixture {
public:
    // A movie of the version with an empty button named "btn" at depth 5, _global booted.
    void BootWithButton(int version) {
        // The first frame just defines character 20; the second places it, and it takes the Tick
        // below to get there.
        builder::MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version));
        movie.AddTag(34, builder::Button2Body(20, false, {}, {}));
        movie.ShowFrame();
        // Placed once _global is booted, so that the instance gets its Button class.
        builder::AddPlace(movie, {.depth = 5, .character = 20, .name = "btn"});
        movie.ShowFrame();
        LoadAndBoot(movie.Build());
        // A failed assertion inside LoadAndBoot returns from that helper alone, so it has to be
        // checked here before the stage is used.
        if (HasFatalFailure()) return;
        // Tick and RunActions are called from the test and not from a script, so the context is
        // lent for their duration and then put back.
        SecurityContext* saved = player.currentContext;
        player.currentContext = &context;
        stage.Tick();
        player.RunActions(1);
        player.currentContext = saved;
    }
};

// Through the dispatcher on the button's own object: the depth and the accessors MovieClip's code serves.
TEST_F(HostClasses, ButtonDepthAndAccessors) {
    BootWithButton(8);
    DisplayObject* button = stage.ChildAt(5);
    // Fatal checks, since the lines below read through both pointers.
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->timeline, nullptr);
    ScriptValue self = Keep(ScriptValue::Pointer(button->timeline->GetRootObject(), ScriptValue::kTagObject));
    EXPECT_EQ(DescribeValue(Call(NativeButton, 3, self, {})), "number:-16379") << "stored depth 5 less 16384";
    // Index 11 stores the text that 10 reads back, and 9 stores the flag that 8 reads. The flag is
    // read before as well, so that true afterwards shows the store took effect.
    Call(NativeButton, 11, self, {Str("multiply")});
    EXPECT_EQ(DescribeValue(Call(NativeButton, 10, self, {})), "string:multiply");
    EXPECT_EQ(DescribeValue(Call(NativeButton, 8, self, {})), "bool:false");
    Call(NativeButton, 9, self, {ScriptValue::FromWord(ScriptValue::kTrue)});
    EXPECT_EQ(DescribeValue(Call(NativeButton, 8, self, {})), "bool:true");
    EXPECT_EQ(Elements(Call(NativeButton, 6, self, {})), "");
    EXPECT_EQ(DescribeValue(Call(NativeButton, 4, self, {})), "undefined") << "no scaling grid";
    // Not a button: a clip, a plain object.
    ScriptValue clip = Keep(ScriptValue::Pointer(stage.level.GetRootObject(), ScriptValue::kTagObject));
    // The level's root belongs to the stage just as the button does, so refusing it shows that the
    // kind of display object is checked.
    EXPECT_EQ(DescribeValue(Call(NativeButton, 3, clip, {})), "undefined");
    EXPECT_EQ(DescribeValue(Call(NativeButton, 3, Object(), {})), "undefined");
}

TEST_F(HostClasses, PrintJobDialogAnswersCancelled) {
    BootWithButton(8);
    // Words run in postfix order: arguments come first, then their count, the object and the
    // method name, and call leaves the result for setvar to store under the name pushed before.
    // typeOf turns an undefined result into a text.
    Words("'pj' 0 'PrintJob' newf setvar 'started' 0 $pj 'start' call setvar "
          "'added' $btn 1 $pj 'addPage' call setvar 'sent' 0 $pj 'send' call typeOf setvar "
          "'w' $pj .paperWidth typeOf setvar");
    EXPECT_EQ(Var("started"), "bool:false");
    // start was refused, so addPage refuses too, even though it is given a real button.
    EXPECT_EQ(Var("added"), "bool:false");
    EXPECT_EQ(Var("sent"), "string:undefined");
    EXPECT_EQ(Var("w"), "string:undefined") << "sizes are given only once a job starts";
    EXPECT_EQ(player.printJob, nullptr);
}

TEST_F(HostClasses, ExternalInterfaceTextNatives) {
    Boot(8);
    struct Case {
        int index;
        const char* in;
        const char* out;
    };
    // Index 5 turns the five XML characters into entities, 6 turns them back and 7 puts a
    // backslash before quotes. Decoding is a single pass: &amp;lt; becomes &lt; and is not read
    // again. Entity names are case-sensitive, and an ampersand that starts no entity stays. An
    // empty text gives null, not an empty string.
    const Case cases[] = {
        {5, "a&b<c", "string:a&amp;b&lt;c"},
        {5, "'\">", "string:&apos;&quot;&gt;"},
        {5, "", "null"},
        {6, "&AMP;", "string:&AMP;"},
        {6, "&amp;lt;", "string:&lt;"},
        {6, "&quot;&apos;&gt;&", "string:\"'>&"},
        {6, "", "null"},
        {7, "say \"hi\" \\ there", "string:say \\\"hi\\\" \\ there"},
        {7, "", "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeValue(Call(NativeExternalInterface, c.index, ScriptValue(), {Str(c.in)})), c.out)
            << c.index << " " << c.in;
    // A missing argument gives the same null as an empty text, but an unknown index gives false.
    EXPECT_EQ(DescribeValue(Call(NativeExternalInterface, 5, ScriptValue(), {})), "null");
    EXPECT_EQ(DescribeValue(Call(NativeExternalInterface, 100, ScriptValue(), {})), "bool:false");
}

TEST_F(HostClasses, ExternalInterfaceCallbacks) {
    Boot(8);
    // The natives are called from the test and not from a running script, so the context is set by
    // hand and stays until the last line clears it.
    player.currentContext = &context;
    // Two arguments and a non-empty name are needed.
    auto add = [&](std::vector<ScriptValue> args) {
        return DescribeValue(Call(NativeExternalInterface, 2, ScriptValue(), std::move(args)));
    };
    // The name goes on the stack before the function, and setVariable takes both, so the emit
    // order matters. The two functions differ in prefix and return value, which tells which of
    // them ran.
    builder::ActionAssembler a;
    builder::EmitWords(a, "'first'");
    builder::EmitFunction(a, {"req"}, "'got' 'one:' $req + setvar 1 ret");
    a.Op("setVariable");
    builder::EmitWords(a, "'second'");
    builder::EmitFunction(a, {"req"}, "'got' 'two:' $req + setvar 2 ret");
    a.Op("setVariable");
    Run(a);
    ScriptValue first = Get(Level(), "first"), second = Get(Level(), "second");
    EXPECT_EQ(add({Str("")}), "bool:false");
    EXPECT_EQ(add({Str("f")}), "bool:false");
    EXPECT_EQ(add({Str(""), first}), "bool:false");
    // The refused registration must leave no entry under the empty name.
    EXPECT_EQ(ExternalCallbackList::Find(&player, "", nullptr), nullptr);
    EXPECT_EQ(add({Str("f"), first}), "bool:true");
    // The request x is not an invoke element, so the function receives it as plain text, and its
    // number 1 comes back as the text 1. The reply is the caller's to release with FreeMemory.
    char* reply = ExternalCallbackList::Invoke(&player, "f", "x");
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, "1");
    FreeMemory(reply);
    EXPECT_EQ(Var("got"), "string:one:x");
    // The same name from the same domain replaces the function.
    EXPECT_EQ(add({Str("f"), second}), "bool:true");
    reply = ExternalCallbackList::Invoke(&player, "f", "y");
    EXPECT_STREQ(reply, "2");
    FreeMemory(reply);
    EXPECT_EQ(Var("got"), "string:two:y");
    EXPECT_EQ(ExternalCallbackList::Invoke(&player, "F", "y"), nullptr) << "names keep their case";
    player.currentContext = nullptr;
}

// A callback the container calls once the recursion limit has stopped every script runs nothing: its
// answer is an undefined result, not the request handed back, and the stack is left as it was found.
TEST_F(HostClasses, AnExternalCallbackUnderTheAbortAnswersUndefined) {
    Boot(8);
    player.currentContext = &context;
    builder::ActionAssembler a;
    builder::EmitWords(a, "'first'");
    builder::EmitFunction(a, {"req"}, "'got' $req setvar 1 ret");
    // The leading setvar completes the assignment to first. deep is then bound to a function that
    // calls itself without end, which is what hits the recursion limit below.
    builder::EmitWords(a, "setvar 'deep'");
    builder::EmitFunction(a, {}, "0 'deep' callf pop");
    a.Op("setVariable");
    Run(a);
    ScriptValue first = Get(Level(), "first");
    // Registered while scripts still run, so that the Invoke below finds an entry; an unknown name
    // would give null instead of an answer.
    EXPECT_EQ(DescribeValue(Call(NativeExternalInterface, 2, ScriptValue(), {Str("f"), first})), "bool:true");
    builder::ActionAssembler deep;
    builder::EmitWords(deep, "0 'deep' callf pop");
    Run(deep);
    // Fatal, because without the abort the callback would simply run and the checks below would
    // prove nothing.
    ASSERT_TRUE(player.scriptAbort);
    // A marker beneath whatever Invoke pushes: if Invoke left a value behind or took one too many,
    // the count or the value checked at the end would differ.
    ASSERT_TRUE(player.PushValue(Str("held")));
    char* reply = ExternalCallbackList::Invoke(&player, "f", "request");
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, "undefined");
    FreeMemory(reply);
    // Var answers missing for a variable that was not set, so not even the body's first assignment
    // ran.
    EXPECT_EQ(Var("got"), "missing");
    ASSERT_EQ(player.OperandCount(), 1);
    EXPECT_EQ(DescribeValue(player.OperandStack()->Data()[0]), "string:held");
    player.DropValue();
    player.currentContext = nullptr;
}

TEST_F(HostClasses, ExternalInterfaceScriptSide) {
    Boot(8);
    // Arguments and elements are pushed last first, so arr is [null, 2, true, "x"] and n is [arr,
    // 1], the nested order that xml1 and js1 show.
    Words("'ei' $tavro .external .ExternalInterface setvar "
          "'o' 0 makeObject setvar $o 'k' 'a<b' set "
          "'arr' 'x' true 2 null 4 'Array' newf setvar "
          "'n' 1 $arr 2 'Array' newf setvar "
          "'xml1' $n 1 $ei '_toXML' call setvar "
          "'xml2' $o 1 $ei '_toXML' call setvar "
          "'xml3' undefined 1 $ei '_toXML' call setvar "
          "'args' 1 $arr 2 $ei '_argumentsToXML' call setvar "
          "'js1' $n 1 $ei '_toJS' call setvar "
          "'js2' $o 1 $ei '_toJS' call setvar "
          "'js3' 'say~\"&amp;\"' 1 $ei '_toJS' call setvar "
          "'call' 'x' 'f' 2 $ei 'call' call setvar "
          "'cb' 'm' $o 'f' 3 $ei 'addCallback' call setvar "
          "'avail' $ei .available setvar");
    EXPECT_EQ(Var("xml1"),
              "string:<array><property id=\"0\"><array><property id=\"0\"><null/></property>"
              "<property id=\"1\"><number>2</number></property><property id=\"2\"><true/></property>"
              "<property id=\"3\"><string>x</string></property></array></property>"
              "<property id=\"1\"><number>1</number></property></array>");
    EXPECT_EQ(Var("xml2"), "string:<object><property id=\"k\"><string>a&lt;b</string></property></object>");
    EXPECT_EQ(Var("xml3"), "string:<undefined/>");
    // The second argument, 1, is where the elements start: null at position 0 is left out, and 2,
    // true and x are written.
    EXPECT_EQ(Var("args"), "string:<arguments><number>2</number><true/><string>x</string></arguments>");
    EXPECT_EQ(Var("js1"), "string:[[null,2,true,\"x\"],1]");
    // The value a<b is escaped in the XML form but stays raw in the script literal, where quotes
    // are what needs a backslash, as js3 shows.
    EXPECT_EQ(Var("js2"), "string:({k:\"a<b\"})");
    EXPECT_EQ(Var("js3"), "string:\"say \\\"&\\\"\"");
    // With no container set, call gives null while addCallback and available give false, and the
    // script carries on past them.
    EXPECT_EQ(Var("call"), "null");
    EXPECT_EQ(Var("cb"), "bool:false");
    EXPECT_EQ(Var("avail"), "bool:false");
}

// A container that records what it is sent and answers with set replies.
class RecordingContainer : public ExternalContainer {
public:
    // The code is recorded before the reply is looked at, so requests that are turned down count
    // too. A null evalReply makes this return false, which is how a test sends call on to CallOut.
    bool Evaluate(const char* code, CharBuffer* reply) override {
        evaluated.push_back(code);
        if (evalReply == nullptr) return false;
        reply->SetText(evalReply);
        return true;
    }
    bool CallOut(const char* request, CharBuffer* reply) override {
        calledOut.push_back(request);
        if (callReply == nullptr) return false;
        reply->SetText(callReply);
        return true;
    }
    const char* ObjectId() override { return id; }
    std::vector<std::string> evaluated, calledOut;
    // Borrowed pointers: the test gives them string literals, which outlive the container. Null
    // means no answer or, for id, no object id.
    const char* evalReply = nullptr;
    const char* callReply = nullptr;
    const char* id = nullptr;
};

// With a container, call sends the script text, then the invoke request, and reads the reply back into
// values; a registered callback answers the container's requests in the format it asks for.
TEST_F(HostClasses, ExternalInterfaceWithAContainer) {
    Boot(8);
    RecordingContainer container;
    // The container is a local, so the player points into this stack frame until the last line of
    // the test clears it.
    player.GetExternalCallbacks()->container = &container;
    container.callReply =
        "<object><property id=\"n\"><number>42</number></property><property id=\"s\"><string>x&amp;lt;y</string>"
        "</property><property id=\"l\"><array><property id=\"0\"><true/></property></array></property></object>";
    // Pushed last first, this is call("f", 1, "a<b", [true]). The reply object is stored in r and
    // then taken apart member by member.
    Words("'ei' $tavro .external .ExternalInterface setvar 'avail' $ei .available setvar "
          "'r' true 1 makeArray 'a<b' 1 'f' 4 $ei 'call' call setvar "
          "'n' $r .n setvar 's' $r .s setvar 'l' $r .l 0 getMember setvar");
    EXPECT_EQ(Var("avail"), "bool:true");
    // evalReply is still null, so Evaluate turns the script text down and the same call goes out
    // again as an invoke request. The script text keeps a<b raw inside its quotes, while the
    // request escapes it.
    ASSERT_EQ(container.evaluated.size(), 1u);
    EXPECT_EQ(container.evaluated[0],
              "try { __tavro__toXML(f(1,\"a<b\",[true])) ; } catch (e) { \"<undefined/>\"; }");
    ASSERT_EQ(container.calledOut.size(), 1u);
    EXPECT_EQ(container.calledOut[0],
              "<invoke name=\"f\" returntype=\"xml\"><arguments><number>1</number><string>a&lt;b</string>"
              "<array><property id=\"0\"><true/></property></array></arguments></invoke>");
    EXPECT_EQ(Var("n"), "number:42");
    EXPECT_EQ(Var("s"), "string:x&lt;y") << "the reply's text is decoded once";
    EXPECT_EQ(Var("l"), "bool:true");

    // With an object id the script text carries it, and its reply makes the invoke request unneeded.
    container.id = "ex1";
    container.evalReply = "<string>ok</string>";
    Words("'r2' 'g' 1 $ei 'call' call setvar");
    ASSERT_EQ(container.evaluated.size(), 2u);
    // The id wraps the outcome in SetReturnValue, on the error path too, and a call without
    // arguments gives empty parentheses.
    EXPECT_EQ(container.evaluated[1],
              "try { ex1.SetReturnValue(__tavro__toXML(g()) ); } catch (e) { ex1.SetReturnValue(\"<undefined/>\"); }");
    EXPECT_EQ(container.calledOut.size(), 1u);
    EXPECT_EQ(Var("r2"), "string:ok");

    // A callback: announced to the container, then called in with arguments, answering in either format.
    builder::ActionAssembler a;
    // inst is an object with base 10, and @base reads that member from the instance given to
    // addCallback, so a wrong instance would show in the sum.
    builder::EmitWords(a, "'inst' 'base' 10 1 makeObject setvar 'fn'");
    builder::EmitFunction(a, {"x", "y"}, "@base $x + $y + ret");
    a.Op("setVariable");
    builder::EmitWords(a, "'cb' $fn $inst 'h' 3 $ei 'addCallback' call setvar");
    Run(a);
    EXPECT_EQ(Var("cb"), "bool:true");
    ASSERT_EQ(container.evaluated.size(), 3u);
    // Registering sends this line to the container as the third text, after those of the two
    // calls.
    EXPECT_EQ(container.evaluated[2], "__tavro__addCallback(ex1, \"h\");");
    // The arguments are unpacked from the request, so x is 2 and y is "b": 10 + 2 is 12 as
    // numbers, then adding the text gives 12b. The xml return type wraps it in a string element.
    char* reply = ExternalCallbackList::Invoke(
        &player, "h", "<invoke name=\"h\" returntype=\"xml\"><arguments><number>2</number><string>b</string></arguments></invoke>");
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, "<string>12b</string>");
    FreeMemory(reply);
    // Two numbers give 10 + 1 + 1 = 12, and the javascript return type yields the bare literal
    // with no element round it.
    reply = ExternalCallbackList::Invoke(
        &player, "h", "<invoke name=\"h\" returntype=\"javascript\"><arguments><number>1</number><number>1</number></arguments></invoke>");
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, "12");
    FreeMemory(reply);
    player.GetExternalCallbacks()->container = nullptr;
}

}  // namespace
}  // namespace tvx
