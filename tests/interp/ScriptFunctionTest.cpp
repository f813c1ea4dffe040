// Script function records: their own copy of the definition and the locals-object test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../player/TimelineFixture.h"
#include "ActionAssembler.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "script/ScriptFunction.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::FunctionParam;

// The stored definition of a DefineFunction2 record: from the parameter count to the body's end.
std::vector<uint8_t> StoredDefinition(const std::vector<uint8_t>& record) {
    size_t nameEnd = 3;
    while (record[nameEnd] != 0) ++nameEnd;
    return std::vector<uint8_t>(record.begin() + static_cast<long>(nameEnd) + 1, record.end());
}

class ScriptFunctionTest : public ::testing::Test {
protected:
    CorePlayer player;

    bool NeedsLocals(uint16_t flags, std::vector<FunctionParam> params, const ActionAssembler& body) {
        std::vector<uint8_t> record =
            ActionAssembler().DefineFunction2("f", 4, flags, params, body).Build(false);
        std::vector<uint8_t> definition = StoredDefinition(record);
        ScriptFunction* f = player.CreateFunctionObject();
        EXPECT_NE(f, nullptr);
        EXPECT_TRUE(f->SetDefinition(definition.data(), static_cast<int32_t>(definition.size()), 0, nullptr,
                                     nullptr, true));
        return f->needsActivation != 0;
    }
};

TEST_F(ScriptFunctionTest, LocalsObjectOnlyWhenTheCodeCanNeedIt) {
    ActionAssembler plain;
    plain.PushInt(1).Op("return");
    ActionAssembler defines;
    defines.PushString("x").PushInt(1).Op("defineLocal");
    // Flags with a bit of each pair 0x03, 0x0C, 0x30 set: suppressed or preloaded this/arguments/super.
    const uint16_t allHandled = 0x01 | 0x04 | 0x10;
    EXPECT_FALSE(NeedsLocals(allHandled, {{1, "a"}}, plain));
    EXPECT_TRUE(NeedsLocals(0x01 | 0x04, {{1, "a"}}, plain));   // super not handled
    EXPECT_TRUE(NeedsLocals(allHandled, {{0, "a"}}, plain));    // a parameter by name
    EXPECT_TRUE(NeedsLocals(allHandled, {{1, "a"}}, defines));  // defines a local
    ActionAssembler nested;
    nested.DefineFunction("g", {}, ActionAssembler().Op("return"));
    EXPECT_TRUE(NeedsLocals(allHandled, {}, nested));
}

TEST_F(ScriptFunctionTest, DefinitionIsTheFunctionsOwnCopy) {
    std::vector<uint8_t> movieData =
        ActionAssembler()
            .DefineFunction2("f", 2, 0x15, {{1, "a"}}, ActionAssembler().PushInt(7))
            .Build(false);
    std::vector<uint8_t> definition = StoredDefinition(movieData);
    ScriptFunction* f = player.CreateFunctionObject();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->IsFunction());
    ASSERT_TRUE(f->SetDefinition(definition.data(), static_cast<int32_t>(definition.size()), 1234, nullptr,
                                 nullptr, true));
    // The movie's bytes go away; the function still holds its definition.
    std::vector<uint8_t> expected = definition;
    std::memset(movieData.data(), 0xEE, movieData.size());
    std::memset(definition.data(), 0xEE, definition.size());
    ASSERT_EQ(f->CodeLength(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::memcmp(f->Code(), expected.data(), expected.size()), 0);
    EXPECT_EQ(f->DefinitionWord(), 1234u);
    delete f;
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// Functions a movie defines keep running its code after the movie is gone; the code is the movie's,
// not a copy.
// Loads a level-1 movie whose code stores a function in _global; returns that function.
ScriptFunction* DefineKeptFunction(testing::Stage& stage, ScriptObject* global) {
    using namespace builder;
    CorePlayer& player = stage.player;
    ActionAssembler define;
    define.Push({PushItem::String("_global")}).Op("getVariable").Push({PushItem::String("keep")});
    define.DefineFunction("", {}, ActionAssembler().Push({PushItem::Int(42)}).Op("return")).Op("setMember");
    MovieBuilder library;
    library.SetVersion(7);
    library.AddTag(kTagActions, define.Build());
    library.ShowFrame();
    std::vector<uint8_t> bytes = library.Build();
    MovieStream* level = player.OpenLevel(1, false, false);
    if (level == nullptr) return nullptr;
    level->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    level->Finish();
    stage.Tick();
    player.RunActions(0);
    ScriptProperty* keep = global->GetMemberByName("keep");
    return keep != nullptr ? static_cast<ScriptFunction*>(player.ValueToObject(keep->value)) : nullptr;
}

TEST(SharedFunctionCode, AFunctionOutlivesTheMovieThatDefinedIt) {
    using namespace builder;
    // The movie goes away by unloading its level, or by its data being torn down for another movie.
    for (bool unload : {true, false}) {
        SCOPED_TRACE(unload ? "unloaded" : "torn down");
        testing::Stage stage;
        CorePlayer& player = stage.player;
        ScriptObject* global = player.CreateScriptObject(4);
        player.SetGlobalObject(global);
        MovieBuilder main;
        main.SetVersion(7);
        main.ShowFrame();
        stage.Load(main.Build());
        player.movieStarted = true;
        ScriptFunction* function = DefineKeptFunction(stage, global);
        ASSERT_NE(function, nullptr);
        MovieStream* level = player.FindDisplayedLevel(1);
        ASSERT_NE(level, nullptr);
        const uint8_t* data = level->Buffer();
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(function->Code() >= data && function->Code() < data + level->bytesLoaded) << "shared, not copied";
        if (unload) {
            player.UnloadLevel(1);
            ASSERT_EQ(player.FindDisplayedLevel(1), nullptr);
        } else {
            level->Teardown();
        }
        // The movie's data lives on with the function: calling it still runs its code.
        int pushed = player.CallMethod(nullptr, &stage.level, ScriptValue(), 0, 0, function, 0, 0);
        if (pushed == 1) player.RunActions(1);
        ScriptValue result;
        player.PopValue(&result);
        EXPECT_EQ(result.GetNumber(), 42);
        player.SetGlobalObject(nullptr);
    }
}

}  // namespace
}  // namespace tvx
