// Fields bound to script variables: the variable's text reaches the field after the actions that set it,
// the field's text reaches the variable, and fields leave the bindings when they go.
#include <gtest/gtest.h>

#include <string>

#include "../paths/PathFixture.h"
#include "FieldRig.h"
#include "player/VariableBindings.h"

namespace tvx {
namespace {

using builder::PushItem;

constexpr uint16_t kFieldFlags = 0x0001 | 0x0008 | 0x0020 | 0x0100;

void AddField(MovieBuilder& movie, uint16_t id, const std::string& variable, const std::string& text,
              uint16_t extraFlags = 0) {
    builder::EditTextFields field;
    field.id = id;
    field.bounds = builder::RectDesc{0, 100000, 0, 4000};
    field.flags = static_cast<uint16_t>(kFieldFlags | extraFlags | (text.empty() ? 0 : 0x0080));
    field.fontId = 1;
    field.height = 1024;
    field.variable = variable;
    field.text = text;
    movie.AddTag(kTagEditText, builder::EditTextBody(field));
}

// Level 0: field "f" bound to v (text "start"), field bound to /clip:n, sprite "clip" holding a field bound
// to its own n; frame 1 sets x, frame 2 places a field bound to x (text "init"), frame 3 removes the sprite.
std::vector<uint8_t> BindingMovie(int version) {
    MovieBuilder movie;
    movie.SetVersion(static_cast<uint8_t>(version));
    movie.AddTag(48,
                 builder::FontBody(builder::FixedAdvanceFont(1, "Mono", testing::RigCodes(), 100, 800, 200)));
    AddField(movie, 2, "v", "start");
    AddField(movie, 3, "/clip:n", "");
    AddField(movie, 4, "n", "");
    AddField(movie, 5, "x", "init");
    MovieBuilder sprite;
    AddPlace(sprite, {.depth = 1, .character = 4});
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    AddPlace(movie, {.depth = 1, .character = 2, .name = "f"});
    AddPlace(movie, {.depth = 2, .character = 10, .name = "clip"});
    AddPlace(movie, {.depth = 4, .character = 3});
    movie.AddTag(
        kTagActions,
        ActionAssembler().Push({PushItem::String("x"), PushItem::String("pre")}).Op("setVariable").Build());
    movie.ShowFrame();
    AddPlace(movie, {.depth = 3, .character = 5});
    movie.ShowFrame();
    builder::AddRemove2(movie, 2);
    movie.ShowFrame();
    movie.ShowFrame();
    return movie.Build();
}

TextFieldEngine* FieldAt(DisplayObject* parent, int32_t depth) {
    for (DisplayObject* c = parent ? parent->firstChild : nullptr; c; c = c->nextSibling) {
        if (c->depth == depth) return c->props->textField;
    }
    return nullptr;
}

std::string TextOf(TextFieldEngine* field) {
    if (!field) return "<no field>";
    char* text = field->GetText();
    std::string s = text ? text : "<null>";
    FreeMemory(text);
    return s;
}

TEST(BoundVariables, FieldAndVariableFollowEachOtherThroughScripts) {
    for (int version : {5, 6, 8}) {
        SCOPED_TRACE(version);
        PathRig rig;
        rig.Start(BindingMovie(version));
        CorePlayer& player = rig.player;
        player.RunActions(0);
        DisplayObject* level = rig.Level()->owner;
        TextFieldEngine* f = FieldAt(level, 1);
        TextFieldEngine* outer = FieldAt(level, 4);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(outer, nullptr);
        Timeline* clip = rig.Clip("clip");
        ASSERT_NE(clip, nullptr);
        TextFieldEngine* inner = FieldAt(clip->owner, 1);
        ASSERT_NE(inner, nullptr);

        // A new variable takes the field's initial text.
        EXPECT_EQ(rig.Var("v"), "string:start");
        EXPECT_EQ(TextOf(f), "start");

        // Actions set the variable: the field shows it once they have run.
        rig.RunCode(ActionAssembler()
                        .Push({PushItem::String("v"), PushItem::String("hello\rworld")})
                        .Op("setVariable"));
        EXPECT_EQ(TextOf(f), "hello\rworld");
        EXPECT_EQ(f->lineCount, 2);

        // Two fields bound to one clip variable by different names both follow it.
        EXPECT_STREQ(inner->variablePath, "_level0/clip:n");
        EXPECT_STREQ(outer->variablePath, "_level0/clip:n");
        rig.RunCode(ActionAssembler()
                        .Push({PushItem::String("clip")})
                        .Op("getVariable")
                        .Push({PushItem::String("n"), PushItem::Int(5)})
                        .Op("setMember"));
        EXPECT_EQ(TextOf(inner), "5");
        EXPECT_EQ(TextOf(outer), "5");

        // The field's text changes: its variable follows, as the scripts read it.
        f->SetSelection(f->textLength, f->textLength);
        f->ReplaceSelection(reinterpret_cast<const uint16_t*>(u"!"), 1, true);
        f->UpdateVariable();
        rig.RunCode(ActionAssembler()
                        .Push({PushItem::String("w"), PushItem::String("v")})
                        .Op("getVariable")
                        .Push({PushItem::String("?")})
                        .Op("add")
                        .Op("setVariable"));
        EXPECT_EQ(rig.Var("w"), "string:hello\rworld!?");
        EXPECT_EQ(TextOf(f), "hello\rworld!") << "the variable's echo leaves the field as it is";

        // A field placed after its variable exists shows the variable, which keeps its value.
        player.RunFrame(false);
        EXPECT_EQ(TextOf(FieldAt(level, 3)), "pre");
        EXPECT_EQ(rig.Var("x"), "string:pre");

        // The clip and its field go: the field leaves the chain, the other stays bound.
        player.RunFrame(false);
        ASSERT_EQ(rig.Clip("clip"), nullptr);
        ASSERT_NE(player.variableBindings, nullptr);
        EXPECT_EQ(player.variableBindings->FindFirst("_level0/clip:n"), outer);
        EXPECT_EQ(outer->nextBound, nullptr);
        player.RunFrame(false);
    }
}

ActionAssembler SetClipMember(const char* clip, const char* member, PushItem value) {
    ActionAssembler a;
    a.Push({PushItem::String(clip)})
        .Op("getVariable")
        .Push({PushItem::String(member), value})
        .Op("setMember");
    return a;
}

TEST(BoundVariables, RenamedClipsBindTheirFieldsAgainAndDeletedVariablesBlankThem) {
    for (int version : {6, 8}) {
        SCOPED_TRACE(version);
        PathRig rig;
        rig.Start(BindingMovie(version));
        rig.player.RunActions(0);
        TextFieldEngine* outer = FieldAt(rig.Level()->owner, 4);
        Timeline* clip = rig.Clip("clip");
        ASSERT_NE(clip, nullptr);
        TextFieldEngine* inner = FieldAt(clip->owner, 1);
        ASSERT_NE(inner, nullptr);
        rig.RunCode(SetClipMember("clip", "n", PushItem::Int(5)));
        ASSERT_EQ(TextOf(inner), "5");

        // The field inside the renamed clip binds under the new path and keeps showing the clip's n.
        rig.RunCode(SetClipMember("clip", "_name", PushItem::String("renamed")));
        EXPECT_STREQ(inner->variablePath, "_level0/renamed:n");
        EXPECT_EQ(TextOf(inner), "5");
        // n left its old path: a change reaches the field under the new one, not the field bound to the old.
        rig.RunCode(SetClipMember("renamed", "n", PushItem::Int(7)));
        EXPECT_EQ(TextOf(inner), "7");
        EXPECT_EQ(TextOf(outer), "5");

        // Deleting the variable blanks the fields that show it.
        rig.RunCode(ActionAssembler()
                        .Push({PushItem::String("renamed")})
                        .Op("getVariable")
                        .Push({PushItem::String("n")})
                        .Op("deleteMember"));
        EXPECT_EQ(TextOf(inner), "");
    }
}

TEST(BoundVariables, ChainsOfFieldsUnderOnePath) {
    testing::FieldRig a(8, 1000, 0), b(8, 1000, 0), c(8, 1000, 0);
    VariableBindings bindings;
    ASSERT_TRUE(bindings.Add("_level0:v", a.engine.get()));
    ASSERT_TRUE(bindings.Add("_level0:v", b.engine.get()));
    ASSERT_TRUE(bindings.Add("_level0:v", c.engine.get()));
    EXPECT_EQ(bindings.FindFirst("_level0:v"), c.engine.get()) << "the newest binding heads the chain";
    bindings.Remove("_level0:v", b.engine.get());
    EXPECT_EQ(c.engine->nextBound, a.engine.get());
    bindings.Remove("_level0:v", c.engine.get());
    EXPECT_EQ(bindings.FindFirst("_level0:v"), a.engine.get());
    bindings.Remove("_level0:w", a.engine.get());
    EXPECT_EQ(bindings.FindFirst("_level0:v"), a.engine.get()) << "another path removes nothing";
    bindings.Remove("_level0:v", a.engine.get());
    EXPECT_EQ(bindings.FindFirst("_level0:v"), nullptr);
    EXPECT_EQ(bindings.EntryCount(), 0u) << "the last field takes the key with it";
    // Paths compare by the case rule of the movie that governs lookups.
    ASSERT_TRUE(bindings.Add("_level0:Name", a.engine.get()));
    EXPECT_EQ(bindings.FindFirst("_LEVEL0:name"), a.engine.get());
    bindings.SetCaseSensitive(true);
    EXPECT_EQ(bindings.FindFirst("_LEVEL0:name"), nullptr);
    bindings.Remove("_level0:Name", a.engine.get());
}

}  // namespace
}  // namespace tvx
