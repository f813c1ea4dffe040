// Native getters and setters bound from packed name lists: the index arithmetic, and the rule that a
// prototype is bound once, by the first object of its class.
#include <gtest/gtest.h>

#include <vector>

#include "GlobalsFixture.h"
#include "script/NativeBinding.h"

namespace tvx {
namespace {

std::vector<int32_t>* gIndices = nullptr;

// Logs the index it was called with and answers it.
void LogIndex(NativeCall* call) {
    if (gIndices != nullptr) gIndices->push_back(call->methodIndex);
    call->result.ReplaceWithInt(call->methodIndex, call->player);
}

class BindingHelpersTest : public GlobalsFixture {
public:
    void SetUp() override { gIndices = &indices; }
    void TearDown() override {
        gIndices = nullptr;
        GlobalsFixture::TearDown();
    }
    // A new object whose __proto__ is proto, stored in the level's variable of the name.
    ScriptObject* Instance(const char* name, ScriptObject* proto) {
        ScriptObject* o = player.CreateScriptObject(0);
        o->SetProto(ScriptValue::Pointer(proto, ScriptValue::kTagObject), kDontEnum);
        Level()->SetMemberByName(name, ScriptValue::Pointer(o, ScriptValue::kTagObject), 0);
        return o;
    }
    std::vector<int32_t> indices;
};

TEST_F(BindingHelpersTest, PackedAccessorsAreBoundOncePerPrototype) {
    Boot(8);
    ScriptObject* proto = player.CreateScriptObject(0);
    Level()->SetMemberByName("proto", ScriptValue::Pointer(proto, ScriptValue::kTagObject), 0);
    ScriptObject* first = Instance("first", proto);
    ScriptObject* second = Instance("second", proto);
    EXPECT_TRUE(AddNativeAccessors(first, "duration\0position\0", LogIndex, 9));
    // The second object of the class finds its prototype bound already.
    EXPECT_FALSE(AddNativeAccessors(second, "other\0", LogIndex, 50));
    CheckWords({
        {"", "$second .position", "number:11"},
        {"$first 'position' 3 set", "$first .duration", "number:9"},
        {"", "$second .other", "undefined"},
        {"", "'position' $proto 2 $Object .prototype .hasOwnProperty 'call' call", "bool:true"},
    });
    EXPECT_EQ(indices, (std::vector<int32_t>{11, 12, 9}));

    // An empty list still marks its prototype.
    ScriptObject* bare = player.CreateScriptObject(0);
    Level()->SetMemberByName("bare", ScriptValue::Pointer(bare, ScriptValue::kTagObject), 0);
    ScriptObject* third = Instance("third", bare);
    EXPECT_TRUE(AddNativeAccessors(third, "", LogIndex, 0));
    EXPECT_FALSE(AddNativeAccessors(third, "late\0", LogIndex, 0));
    // Without a prototype nothing is bound.
    ScriptObject* orphan = player.CreateScriptObject(0);
    Level()->SetMemberByName("orphan", ScriptValue::Pointer(orphan, ScriptValue::kTagObject), 0);
    EXPECT_FALSE(AddNativeAccessors(orphan, "x\0", LogIndex, 0));
}

// A read-only accessor's setter index (1000) reaches no case of the dispatcher: assignments change
// nothing.
TEST_F(BindingHelpersTest, DefinedAccessorsCallTheirIndices) {
    Boot(8);
    ScriptObject* o = player.CreateScriptObject(0);
    Level()->SetMemberByName("o", ScriptValue::Pointer(o, ScriptValue::kTagObject), 0);
    ASSERT_TRUE(o->DefineNativeAccessor("time", LogIndex, 300, 1000, 0));
    CheckWords({{"$o 'time' 5 set", "$o .time", "number:300"}});
    EXPECT_EQ(indices, (std::vector<int32_t>{1000, 300}));
}

}  // namespace
}  // namespace tvx
