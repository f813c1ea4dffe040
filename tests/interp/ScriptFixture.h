// A level with a movie of a chosen version and one named child clip, on which assembled byte code runs
// as frame-level blocks; variables are read back from the level's object.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../player/TimelineFixture.h"
#include "ActionAssembler.h"
#include "core/ScriptString.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"
#include "support/ClipTreeMovie.h"

namespace tvx {

// "number:3", "string:ab", "bool:true", "object", "clip", "undefined", "null".
inline std::string DescribeValue(ScriptValue v) {
    char text[64];
    switch (v.GetType()) {
        case ScriptValue::kTagInteger:
        case ScriptValue::kTagDouble:
            if (std::isnan(v.GetNumber())) return "number:nan";
            std::snprintf(text, sizeof text, "number:%.17g", v.GetNumber());
            return text;
        case ScriptValue::kUndefined:
            return "undefined";
        case ScriptValue::kNull:
            return "null";
        case ScriptValue::kBoolean:
            return v.GetBoolean() ? "bool:true" : "bool:false";
        case ScriptValue::kTagString:
        case ScriptValue::kTagName: {
            std::string s = "string:";
            ScriptString* str = v.GetStringPointer();
            const uint16_t* units = str->GetWideText();
            for (int32_t i = 0; i < str->length; ++i) s.push_back(units[i] < 0x80 ? static_cast<char>(units[i]) : '?');
            return s;
        }
        case ScriptValue::kTagObject:
            return "object";
        case ScriptValue::kTagClip:
            return "clip";
        default:
            return "other";
    }
}

class ScriptFixture : public ::testing::Test {
public:
    testing::Stage stage;
    CorePlayer& player = stage.player;
    SecurityContext context{SecurityContext::kLocalTrusted};
    ScriptObject* global = nullptr;
    std::vector<std::vector<uint8_t>> code;  // kept while blocks point into it

    // Loads a movie of the version with sprites "a" (holding "b") and "b" at depths 1 and 2; byte code may
    // follow.
    void Start(int version, const std::vector<uint8_t>& frameCode = {}) {
        builder::MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version));
        testing::AddClipTree(movie);
        if (!frameCode.empty()) movie.AddTag(12, frameCode);
        movie.ShowFrame();
        global = player.CreateScriptObject(4);
        player.SetGlobalObject(global);
        stage.Load(movie.Build());
        player.movieStarted = true;
    }
    void TearDown() override { player.SetGlobalObject(nullptr); }

    ScriptObject* Level() { return stage.level.GetRootObject(); }
    Timeline* ClipA() { return stage.ChildAt(1)->timeline; }

    // Runs the code as a frame-level block of the clip (the level by default).
    void Run(const builder::ActionAssembler& a, Timeline* clip = nullptr) {
        code.push_back(a.Build());
        const std::vector<uint8_t>& b = code.back();
        ASSERT_TRUE(player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                                    reinterpret_cast<uintptr_t>(b.data()),
                                                    clip != nullptr ? clip : &stage.level, -1, &context));
        player.RunActions(1);
    }
    ScriptValue Name(const char* text) {
        ScriptValue v;
        player.InternName(&v, text);
        return v;
    }
    // A member of an object as stored, "missing" when absent.
    std::string Member(ScriptObject* o, const char* name) {
        ScriptProperty* p = o != nullptr ? o->FindPropertyByRule(Name(name)) : nullptr;
        return p != nullptr ? DescribeValue(p->value.Resolved()) : "missing";
    }
    std::string Var(const char* name) { return Member(Level(), name); }
    ScriptObject* ObjectVar(const char* name) {
        ScriptProperty* p = Level()->FindPropertyByRule(Name(name));
        return p != nullptr ? player.ValueToObject(p->value) : nullptr;
    }
    std::vector<std::string> Stack() {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < player.OperandStack()->Count(); ++i)
            out.push_back(DescribeValue(player.OperandStack()->Data()[i]));
        return out;
    }
    void ClearStack() {
        while (player.OperandStack()->Count() > 0) player.DropValue();
    }
};

}  // namespace tvx
