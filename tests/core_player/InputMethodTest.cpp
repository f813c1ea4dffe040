// The input method's composition in the focused field, through the window's own events: each composition
// is typed into the field (the bound variable and onChanged follow) and drawn selected without a caret;
// the next composition, or the result, takes it back first; an empty one only takes it back; losing the
// focus leaves what was shown as typed text. Read-only fields show nothing of it.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "PlayerRig.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "player/DisplayObject.h"
#include "player/FrameRender.h"
#include "script/ClipObject.h"
#include "text/TextFieldEngine.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx::testing {
namespace {

using builder::ActionAssembler;
using builder::AddPlace;
using builder::EmitFunction;
using builder::EmitWords;
using builder::MovieBuilder;

constexpr int kW = 240, kH = 80;

// An input field bound to "v" (blue text, device font) and a read-only one; the input field has the focus
// and counts its onChanged calls in "changes". More code, in words, may follow.
std::vector<uint8_t> FieldMovie(const std::function<void(ActionAssembler&)>& more = nullptr) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(0x0C00).SetStageSize(kW, kH);
    for (uint16_t id : {1, 2}) {
        builder::EditTextFields field;
        field.id = id;
        field.bounds = {0, 4000, 0, 600};
        field.flags = id == 2 ? 0x0008 : 0;
        field.blue = 0xC0;
        field.variable = id == 1 ? "v" : "";
        movie.AddTag(kTagEditText, builder::EditTextBody(field));
    }
    AddPlace(movie, {.depth = 1, .character = 1, .name = "field"});
    AddPlace(movie, {.depth = 2, .character = 2, .matrix = builder::MatrixDesc::Translate(0, 800), .name = "shown"});
    ActionAssembler a;
    EmitWords(a, "'changes' 0 setvar $field 'onChanged'");
    EmitFunction(a, {}, "'changes' $changes 1 + setvar");
    EmitWords(a, "set $field 1 $Selection 'setFocus' call pop stop");
    if (more) more(a);
    movie.AddTag(kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

class WindowFocusedPlayer : public RecordingPlayer {
public:
    bool IsWindowFocused() override { return true; }
};

class InputMethod : public ::testing::Test {
protected:
    void SetUp() override {
        Load(player, FieldMovie(more));
        Tick(clock, player, 84);
        field = Field("field");
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(player.focusedTextField, field->instance);
    }
    TextFieldEngine* Field(const char* name) {
        for (DisplayObject* d = player.rootLevel->owner->firstChild; d; d = d->nextSibling) {
            const char* text = player.NameText(d->name);
            if (text && std::strcmp(text, name) == 0) return d->props->textField;
        }
        return nullptr;
    }
    void Send(HostEvent::Kind kind, const char* text) {
        HostEvent e;
        e.kind = kind;
        std::strncpy(e.text, text, sizeof e.text - 1);
        player.HandleEvent(e);
    }
    void Compose(const char* text) { Send(HostEvent::kTextEditing, text); }
    void Commit(const char* text) { Send(HostEvent::kTextInput, text); }
    std::string Var(const char* name) { return Member(player, player.rootLevel->GetRootObject(), name); }
    std::string State() {
        return Var("v") + " " + std::to_string(field->selectionBegin) + "," + std::to_string(field->selectionEnd) +
               " composing " + std::to_string(field->imeComposing);
    }
    std::vector<uint8_t> Render() {
        OffscreenBuffer target(nullptr, kW, kH, SurfaceFormat::Rgb32, nullptr, 4);
        std::vector<uint8_t> pixels;
        if (!RenderMovieFrame(&player, -1, &target, 4)) return pixels;
        for (int y = 0; y < kH; ++y) pixels.insert(pixels.end(), target.Row(y), target.Row(y) + 4 * kW);
        return pixels;
    }
    // The composition of n units before the caret is drawn as those units selected, caret or not, and
    // differently from the same text without it.
    void ExpectDrawnSelected(int32_t n) {
        const int32_t caret = field->selectionEnd;
        player.caretShown = true;
        const std::vector<uint8_t> composing = Render();
        field->imeComposing = 0;
        player.caretShown = false;
        const std::vector<uint8_t> plain = Render();
        field->SetSelection(caret - n, caret, true);
        EXPECT_EQ(Render(), composing) << "drawn as its units selected, without a caret";
        EXPECT_NE(plain, composing);
        field->SetSelection(caret, caret, true);
        field->imeComposing = static_cast<uint8_t>(n);
    }

    ManualClock clock;
    WindowFocusedPlayer player;
    TextFieldEngine* field = nullptr;
    std::function<void(ActionAssembler&)> more;
};

// The field movie with v_changed on the root counting in "hits", its first frame ending in a recursion
// that runs into the limit: every script is stopped for good.
class InputMethodUnderTheAbort : public InputMethod {
protected:
    void SetUp() override {
        more = [](ActionAssembler& a) {
            EmitWords(a, "'v_changed'");
            EmitFunction(a, {}, "'hits' $hits 1 + setvar");
            EmitWords(a, "setvar 'deep'");
            EmitFunction(a, {}, "0 'deep' callf pop");
            EmitWords(a, "setvar 0 'deep' callf pop");
        };
        InputMethod::SetUp();
        ASSERT_TRUE(player.scriptAbort);
    }
};

TEST_F(InputMethod, CompositionsReplaceEachOtherAndTheResultReplacesThem) {
    Compose("ka");
    EXPECT_EQ(State(), "ka 2,2 composing 2");
    ExpectDrawnSelected(2);
    Compose("kan");
    EXPECT_EQ(State(), "kan 3,3 composing 3") << "the first composition was taken back";
    ExpectDrawnSelected(3);
    Commit("\xE6\xBC\xA2");  // U+6F22
    EXPECT_EQ(State(), "\xE6\xBC\xA2 1,1 composing 0");
    Compose("");
    EXPECT_EQ(State(), "\xE6\xBC\xA2 1,1 composing 0") << "an empty composition after the result changes nothing";
    Commit("x");
    EXPECT_EQ(State(), "\xE6\xBC\xA2x 2,2 composing 0");
    // A composition given up takes itself back; one over a selection replaces the selection.
    Compose("ab");
    Compose("");
    EXPECT_EQ(State(), "\xE6\xBC\xA2x 2,2 composing 0");
    field->SetSelection(0, 1);
    Compose("q");
    EXPECT_EQ(State(), "qx 1,1 composing 1");
    ExpectDrawnSelected(1);
    // Every key that changed the text ran onChanged, a composition taken back by one key:
    // 2 + (back, 3) + (back, 1) + 1 + (2, back) + 1.
    EXPECT_EQ(Var("changes"), "13");
}

// A composition is taken back by its own extent, whatever its characters: one beyond the basic plane, two
// units, is taken back whole and nothing before it goes with it; and one begun at a caret a script put
// between the halves of a pair goes in before the pair and is taken back from there. A BackSpace a unit
// took the pair with the first and the character before it with the second.
TEST_F(InputMethod, ACompositionIsTakenBackByItsExtent) {
    const std::string face = "\xF0\x9F\x98\x80", faceUnits = "\xED\xA0\xBD\xED\xB8\x80";
    Commit("a");
    Compose(face.c_str());
    EXPECT_EQ(State(), "a" + faceUnits + " 3,3 composing 2");
    Compose(("x" + face).c_str());
    EXPECT_EQ(State(), "ax" + faceUnits + " 4,4 composing 3");
    Commit("b");
    EXPECT_EQ(State(), "ab 2,2 composing 0");
    Commit(("c" + face + "d").c_str());
    field->SetSelection(4, 4);
    Compose("k");
    EXPECT_EQ(State(), "abck" + faceUnits + "d 4,4 composing 1");
    Compose("ky");
    EXPECT_EQ(State(), "abcky" + faceUnits + "d 5,5 composing 2");
    Commit("q");
    EXPECT_EQ(State(), "abcq" + faceUnits + "d 4,4 composing 0");
}

TEST_F(InputMethod, LosingTheFocusKeepsTheCompositionAsText) {
    Compose("ab");
    HostEvent lost;
    lost.kind = HostEvent::kFocusLost;
    player.HandleEvent(lost);
    EXPECT_EQ(State(), "ab 2,2 composing 0");
    EXPECT_EQ(player.focusedTextField, nullptr);
    // Without a focused field nothing is shown anywhere; the result still arrives as characters.
    Compose("zz");
    EXPECT_EQ(State(), "ab 2,2 composing 0");
}

TEST_F(InputMethod, ReadOnlyFieldsShowNoComposition) {
    TextFieldEngine* shown = Field("shown");
    ASSERT_NE(shown, nullptr);
    player.SetFocusedTextField(shown->instance);
    Compose("ab");
    EXPECT_EQ(shown->textLength, 0);
    EXPECT_EQ(shown->imeComposing, 0);
    // Moving the focus ends a composition shown in the field it leaves.
    player.SetFocusedTextField(field->instance);
    Compose("cd");
    player.SetFocusedTextField(shown->instance);
    EXPECT_EQ(State(), "cd 2,2 composing 0");
}

// Typed text still reaches the field, but its change handler runs nothing and takes nothing of the
// operand stack.
TEST_F(InputMethodUnderTheAbort, TheChangeHandlerLeavesTheStackAsItFoundIt) {
    ASSERT_TRUE(player.PushValue(ScriptValue::FromInteger(7)));
    Commit("x");
    char* text = field->GetText();
    EXPECT_STREQ(text, "x");
    FreeMemory(text);
    EXPECT_EQ(Var("hits"), "<missing>");
    std::vector<std::string> stack;
    while (player.OperandCount() > 0) {
        ScriptValue v;
        player.PopValue(&v);
        stack.insert(stack.begin(), Text(player, v));
    }
    EXPECT_EQ(stack, std::vector<std::string>{"7"});
}

}  // namespace
}  // namespace tvx::testing
