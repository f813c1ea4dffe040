// Key, Mouse, Selection and System.IME as scripts see them, run in a player: the codes after real key
// records, the selection indexes of the focused field, setFocus with null and without an argument, the
// version rules of setFocus, getFocus paths, the IME's boolean-only setEnabled and Mouse.hide's answer.
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "PlayerRig.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "player/DisplayObject.h"
#include "player/KeyEvent.h"
#include "player/TagTable.h"
#include "script/ClipObject.h"
#include "net/SecurityContext.h"
#include "script/NativeBinding.h"
#include "script/NativeCall.h"
#include "text/TextFieldEngine.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx::testing {
namespace {

using builder::ActionAssembler;
using builder::AddPlace;
using builder::AddShape;
using builder::AddSprite;
using builder::EmitFunction;
using builder::EmitWords;
using builder::MatrixDesc;
using builder::MovieBuilder;

// Answers the IME hooks the window would, counting the calls that reach it.
class ImePlayer : public RecordingPlayer {
public:
    bool ImeSetEnabled(bool enabled) override {
        ++setCalls;
        enabledNow = enabled;
        return true;
    }
    bool ImeGetEnabled() override { return enabledNow; }
    int setCalls = 0;
    bool enabledNow = false;
};

// A clip "a" (a 40-pixel square), an input field "field" (variable "v") and the frame's script; the
// script defines functions the test calls by name.
std::vector<uint8_t> ProbeMovie(uint8_t version, const ActionAssembler& script) {
    MovieBuilder movie;
    movie.SetVersion(version).SetFrameRate(0x0C00);
    AddShape(movie, 2, 1, {0, 800, 0, 800});
    MovieBuilder sprite;
    AddPlace(sprite, {.depth = 1, .character = 1});
    sprite.ShowFrame();
    AddSprite(movie, 2, sprite);
    builder::EditTextFields field;
    field.id = 3;
    field.bounds = {0, 2000, 0, 400};
    field.variable = "v";
    field.text = "abcdefgh";
    movie.AddTag(kTagEditText, builder::EditTextBody(field));
    AddPlace(movie, {.depth = 1, .character = 2, .matrix = MatrixDesc::Translate(2000, 2000), .name = "a"});
    AddPlace(movie, {.depth = 2, .character = 3, .name = "field"});
    movie.AddTag(kTagActions, script.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    return movie.Build();
}

// function name() { _root.out = <words>; }
void Probe(ActionAssembler& a, const std::string& name, const std::string& words) {
    EmitWords(a, "'" + name + "'");
    EmitFunction(a, {}, "$_root 'out' " + words + " set");
    EmitWords(a, "setvar");
}

class KeyObjects : public ::testing::Test {
protected:
    // A field's link under the pointer takes the sheet's hover and active styles, the sheet naming them
    // with the letter a in the given case.
    void CheckLinkStyles(const char* a) {
        ActionAssembler script;
        EmitWords(script, std::string("'s' 0 $TextField 'StyleSheet' new setvar '") + a + ":hover{color:#FF0000}~" + a +
                              ":active{color:#0000FF}' 1 $s 'parseCSS' call pop "
                              "$field 'variable' null set $field 'html' true set $field 'styleSheet' $s set "
                              "$field 'htmlText' '<a~href=\"x\">HERE</a>' set");
        Play(8, script);
        DisplayObject* field = Child("field");
        ASSERT_NE(field, nullptr);
        TextFieldEngine* engine = field->props->textField;
        ASSERT_NE(engine, nullptr);
        ASSERT_NE(engine->styleSheet, nullptr);
        auto colorAt = [&](int32_t p) {
            CharEntry entry;
            EXPECT_TRUE(engine->GetCharEntry(p, &entry));
            return engine->GetCharFormat(entry.charFormat)->color & 0xFFFFFF;
        };
        const uint32_t own = colorAt(0);
        player.OnMouseMove(4, 10, false);
        EXPECT_EQ(engine->linkState, 1);
        EXPECT_EQ(colorAt(0), 0x0000FFu) << "red, kept with red in the low byte";
        player.OnMouseDown(4, 10);
        EXPECT_EQ(engine->linkState, 2);
        EXPECT_EQ(colorAt(3), 0xFF0000u);
        // Released away from the link, which therefore is not followed.
        player.OnMouseUp(300, 300);
        EXPECT_EQ(engine->linkState, 0);
        EXPECT_EQ(colorAt(0), own);
    }
    void Play(uint8_t version, const ActionAssembler& script) {
        Load(player, ProbeMovie(version, script));
        Tick(clock, player, 84);
    }
    std::string Call(const char* function) {
        ClipObject* root = player.rootLevel->GetRootObject();
        ScriptValue name;
        player.InternName(&name, function);
        player.CallMethodAndRun(root, player.rootLevel, name, 0, 0, nullptr, 0, 0);
        player.DropValue();
        return Member(player, root, "out");
    }
    DisplayObject* Child(const char* name) {
        for (DisplayObject* c = player.rootLevel->owner->firstChild; c; c = c->nextSibling) {
            const char* text = player.NameText(c->name);
            if (text && std::string(text) == name) return c;
        }
        return nullptr;
    }

    ManualClock clock;
    ImePlayer player;
};

// A press away from the focused field takes its focus: the caret and selection go, its onKillFocus runs
// with null, and no field or focus object is left. A press in the field keeps it.
TEST_F(KeyObjects, APressAwayFromTheFocusedFieldTakesItsFocus) {
    ActionAssembler a;
    EmitWords(a, "$_root 'log' '' set $field 'onKillFocus'");
    EmitFunction(a, {"n"}, "$_root 'log' $_root .log 'kill(' + $n + '),' + set");
    EmitWords(a, "set");
    Play(8, a);
    DisplayObject* field = Child("field");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(field->props->textField, nullptr);
    player.SetFocusedTextField(field);
    field->props->textField->SetSelection(2, 5);
    ASSERT_EQ(player.focusObject, field);
    // In the field (its box is 100 x 20 pixels at the origin).
    player.OnMouseDown(10, 10);
    player.OnMouseUp(10, 10);
    EXPECT_EQ(player.focusedTextField, field);
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "log"), "");
    // On empty stage.
    player.OnMouseDown(300, 300);
    player.OnMouseUp(300, 300);
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "log"), "kill(null),");
    EXPECT_EQ(player.focusedTextField, nullptr);
    EXPECT_EQ(player.focusObject, nullptr);
    EXPECT_EQ(field->props->textField->selectionBegin, field->props->textField->selectionEnd);
    // Nothing has the focus now: another press changes nothing.
    player.OnMouseDown(300, 300);
    player.OnMouseUp(300, 300);
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "log"), "kill(null),");
}

// The pointer over a link of a style-sheet field gives it the hover style, with the button down the
// active one; away from it the link has its own format back. The field asks for "A:hover" and
// "A:active"; a sheet written in CSS's usual lower case ("a:hover") serves it as well, though a
// version-8 movie's names are case-sensitive.
TEST_F(KeyObjects, ThePointerMovesLinkStylesOfStyleSheetFields) { CheckLinkStyles("A"); }
TEST_F(KeyObjects, LinkStylesNamedInLowerCaseServeToo) { CheckLinkStyles("a"); }

TEST_F(KeyObjects, KeyCodesAfterKeyRecords) {
    ActionAssembler a;
    Probe(a, "codes", "0 $Key 'getCode' call '/' + 0 $Key 'getAscii' call +");
    Probe(a, "down", "65 1 $Key 'isDown' call");
    Play(8, a);
    // Without the window's keyboard nothing is down.
    EXPECT_EQ(Call("down"), "false");
    struct Row {
        KeyEvent key;
        const char* expected;
    };
    const Row rows[] = {
        {KeyEventFromMovieCode(kKeyDelete, true), "46/127"},
        {KeyEventFromMovieCode(kKeyEscape, true), "27/27"},
        {KeyEventFromMovieCode(kKeyLeft, true), "37/0"},
        {KeyEventFromMovieCode(kKeyF1 + 4, true), "116/0"},
        {KeyEventFromMovieCode(kKeyShift, true, true, false, false, false, true, kLocationLeft), "16/0"},
        {KeyEventFromMovieCode('a', false), "65/97"},
        {KeyEventFromMovieCode('A', false, true), "65/65"},
        {KeyEventFromMovieCode('5', false, false, false, true, false, true, kLocationNumpad), "101/53"},
        {KeyEventFromMovieCode(kKeyClear, true), "12/0"},
    };
    for (const Row& row : rows) {
        player.OnKeyDown(row.key);
        EXPECT_EQ(Call("codes"), row.expected) << row.key.code;
    }
}

TEST_F(KeyObjects, SelectionIndexesAndSetSelection) {
    ActionAssembler a;
    Probe(a, "indexes",
          "0 $Selection 'getBeginIndex' call ',' + 0 $Selection 'getEndIndex' call + ',' + "
          "0 $Selection 'getCaretIndex' call +");
    // Arguments are pushed last first: setSelection(5, 2).
    Probe(a, "select52", "2 5 2 $Selection 'setSelection' call");
    Probe(a, "selectOne", "1 1 $Selection 'setSelection' call");
    // The field shows its variable.
    EmitWords(a, "'v' 'abcdefgh' setvar");
    Play(8, a);
    Tick(clock, player, 84);
    EXPECT_EQ(Call("indexes"), "-1,-1,-1");
    player.SetFocus(Child("field"));
    // A field taking the focus has all of its text selected.
    EXPECT_EQ(Call("indexes"), "0,8,8");
    Call("select52");
    EXPECT_EQ(Call("indexes"), "2,5,2");
    Call("selectOne");
    EXPECT_EQ(Call("indexes"), "2,5,2") << "one argument does nothing";
}

TEST_F(KeyObjects, SetFocusNullAgainstNoArgumentAndGetFocus) {
    ActionAssembler a;
    Probe(a, "focusA", "'a' 1 $Selection 'setFocus' call");
    Probe(a, "focusNull", "null 1 $Selection 'setFocus' call");
    Probe(a, "focusNone", "0 $Selection 'setFocus' call");
    Probe(a, "focusField", "'field' 1 $Selection 'setFocus' call");
    Probe(a, "get", "0 $Selection 'getFocus' call");
    Probe(a, "enableA", "$a 'focusEnabled' true set");
    Play(8, a);
    // A plain clip of a version-8 movie is refused until it has focusEnabled (or mouse handlers).
    EXPECT_EQ(Call("focusA"), "false");
    EXPECT_EQ(player.focusObject, nullptr);
    Call("enableA");
    // Accepted; the answer is whether the window has the keyboard, which a test player has not.
    EXPECT_EQ(Call("focusA"), "false");
    EXPECT_EQ(player.focusObject, Child("a"));
    EXPECT_EQ(Call("get"), "_level0.a");
    EXPECT_EQ(Call("focusNone"), "false");
    EXPECT_EQ(player.focusObject, Child("a")) << "setFocus() leaves the focus";
    EXPECT_EQ(Call("focusNull"), "true");
    EXPECT_EQ(player.focusObject, nullptr);
    EXPECT_EQ(Call("get"), "null");
    Call("focusField");
    EXPECT_EQ(player.focusObject, Child("field"));
    EXPECT_EQ(player.focusedTextField, Child("field"));
    EXPECT_EQ(Call("get"), "_level0.field");
}

TEST_F(KeyObjects, VersionFiveSetFocusTakesFieldsAndTheirVariablePaths) {
    ActionAssembler a;
    Probe(a, "focusA", "'a' 1 $Selection 'setFocus' call");
    Probe(a, "focusVariable", "'v' 1 $Selection 'setFocus' call");
    Probe(a, "get", "0 $Selection 'getFocus' call");
    Play(5, a);
    // A version-5 clip without a button inside gives nothing to focus.
    Call("focusA");
    EXPECT_EQ(player.focusObject, nullptr);
    // A field of a version-5 movie is found by its variable and reported by it.
    Call("focusVariable");
    EXPECT_EQ(player.focusedTextField, Child("field"));
    EXPECT_EQ(Call("get"), "_level0.v");
}

TEST_F(KeyObjects, ImeSetEnabledTakesOnlyBooleansAndMouseHideAnswersTheOldVisibility) {
    ActionAssembler a;
    Probe(a, "imeOne", "1 1 $System .IME 'setEnabled' call");
    Probe(a, "imeTrue", "true 1 $System .IME 'setEnabled' call");
    Probe(a, "imeGet", "0 $System .IME 'getEnabled' call");
    Probe(a, "imeMode", "0 $System .IME 'getConversionMode' call");
    Probe(a, "imeCompose", "'x' 1 $System .IME 'setCompositionString' call");
    Probe(a, "hide", "0 $Mouse 'hide' call");
    Probe(a, "show", "0 $Mouse 'show' call");
    Play(8, a);
    EXPECT_EQ(Call("imeOne"), "false");
    EXPECT_EQ(player.setCalls, 0);
    EXPECT_EQ(Call("imeTrue"), "true");
    EXPECT_EQ(player.setCalls, 1);
    EXPECT_EQ(Call("imeGet"), "true");
    EXPECT_EQ(Call("imeMode"), "UNKNOWN");
    EXPECT_EQ(Call("imeCompose"), "false");
    EXPECT_EQ(Call("hide"), "1");
    EXPECT_EQ(Call("hide"), "0");
    EXPECT_EQ(player.CursorKind(), 0);
    EXPECT_EQ(Call("show"), "0");
    EXPECT_EQ(Call("show"), "1");
}

TEST_F(KeyObjects, KeysAreReadOnlyByTheDomainThatReceivedThem) {
    ActionAssembler a;
    Play(8, a);
    ParsedUrl mine, theirs;
    mine.SetText("http://www.example.com/field.tvx");
    theirs.SetText("http://other.example.net/reader.tvx");
    SecurityContext* owner = player.securityManager.ContextForUrlAndType(mine, 8, 1);
    SecurityContext* reader = player.securityManager.ContextForUrlAndType(theirs, 8, 1);
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(reader, nullptr);
    player.OnKeyDown(KeyEventFromMovieCode('a', false));
    // The key went to a field of the owner's domain.
    player.keyRecord.fieldContext = owner;
    auto key = [&](SecurityContext* running, int32_t index) {
        SecurityContext* saved = player.currentContext;
        player.currentContext = running;
        NativeCall call{};
        call.player = &player;
        call.methodIndex = index;
        NativeKey(&call);
        player.currentContext = saved;
        std::string text = Text(player, call.result);
        call.result.Clear();
        return text;
    };
    EXPECT_EQ(key(owner, 1), "65");
    EXPECT_EQ(key(owner, 0), "97");
    EXPECT_EQ(key(owner, 4), "true");
    EXPECT_EQ(key(reader, 1), "0");
    EXPECT_EQ(key(reader, 0), "0");
    EXPECT_EQ(key(reader, 4), "false");
    EXPECT_EQ(key(nullptr, 1), "0") << "code that runs in no sandbox may not read them either";
}

}  // namespace
}  // namespace tvx::testing
