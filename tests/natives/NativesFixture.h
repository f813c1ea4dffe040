// A movie of a chosen version with _global booted from the class-definition movie; natives are called
// directly through their dispatchers (as the player's call path does) or from assembled byte code.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "../interp/ScriptFixture.h"
#include "ActionAssembler.h"
#include "ScriptWords.h"
#include "core/ValueArray.h"
#include "script/NativeBinding.h"

namespace tvx {

class NativesFixture : public ScriptFixture {
public:
    // A movie of the version whose context has a booted _global.
    void Boot(int version) {
        Start(version);
        BootGlobal();
    }
    // Loads a movie of the test's own making, then boots _global for the fixture's context (the movie's
    // first frame has run by then).
    void LoadAndBoot(const std::vector<uint8_t>& bytes) {
        global = player.CreateScriptObject(4);
        player.SetGlobalObject(global);
        stage.Load(bytes);
        player.movieStarted = true;
        BootGlobal();
    }
    // Runs script words (tools/ScriptWords.h) as a frame block of the level.
    void Words(const std::string& words) {
        builder::ActionAssembler a;
        builder::EmitWords(a, words);
        Run(a);
    }
    void BootGlobal() {
        player.SetGlobalObject(nullptr);
        SecurityContext* saved = player.currentContext;
        player.currentContext = &context;
        player.GetGlobalObject(true);
        player.currentContext = saved;
        ASSERT_NE(context.GlobalObject(), nullptr);
        // Primitives are wrapped through the player's own _global.
        player.SetGlobalObject(context.GlobalObject());
    }
    void TearDown() override {
        context.SetGlobalObject(nullptr);
        ScriptFixture::TearDown();
    }

    ScriptValue Str(const char* text) {
        ScriptValue v;
        v.SetString(&player, text, player.CurrentVersion());
        return Keep(v);
    }
    // A string of the units as they stand (any 16-bit unit, 0 included).
    ScriptValue Units(const std::u16string& units) {
        ScriptString* s = ScriptString::Create(player.GetCollector(), reinterpret_cast<const uint16_t*>(units.data()),
                                               static_cast<int32_t>(units.size()), player.CurrentVersion() < 6);
        return Keep(ScriptValue::Pointer(s, ScriptValue::kTagString));
    }
    ScriptValue Num(double x) {
        ScriptValue v;
        v.SetNumber(x, &player);
        return Keep(v);
    }
    ScriptValue Array(std::initializer_list<ScriptValue> items) { return ArrayOf(std::vector<ScriptValue>(items)); }
    ScriptValue ArrayOf(const std::vector<ScriptValue>& items) {
        ScriptObject* a = player.CreateArray(static_cast<uint32_t>(items.size()));
        for (ScriptValue v : items) a->PushElement(v, 0);
        return Keep(ScriptValue::Pointer(a, ScriptValue::kTagObject));
    }
    ScriptValue Object() {
        return Keep(ScriptValue::Pointer(player.CreateScriptObject(0), ScriptValue::kTagObject));
    }
    // Holds the value until the test ends: a root for the collector, and a counted reference to an
    // object so that safe points leave it alone. Values the tests hold in std::vector are not seen.
    ScriptValue Keep(ScriptValue v) {
        ScriptValue counted;
        counted.InitCopy(v);
        EXPECT_TRUE(held_.Push(counted));
        return v;
    }

    // The native's result for this value and arguments; the level is the call's target clip.
    ScriptValue Call(NativeDispatcher native, int32_t index, ScriptValue self, std::vector<ScriptValue> args,
                     bool construct = false) {
        NativeCall call{&player, &stage.level, static_cast<int32_t>(args.size()), args.data(), construct ? 1 : 0,
                        ScriptValue(), self, index};
        // As from a script of the level: its movie governs name lookup and the text of undefined.
        MovieStream* lookup = player.lookupMovie;
        player.lookupMovie = &stage.level;
        native(&call);
        player.lookupMovie = lookup;
        ScriptValue r = construct && call.result.IsUndefined() ? call.thisValue : call.result;
        return Keep(r);
    }

    void Set(ScriptObject* o, const char* name, ScriptValue v) { o->SetMember(Name(name), v, 0); }
    // A member as stored, undefined when absent.
    ScriptValue Get(ScriptObject* o, const char* name) {
        ScriptProperty* p = o->FindPropertyByRule(Name(name));
        return p != nullptr ? p->value.Resolved() : ScriptValue();
    }

    // Elements 0..length-1 described, comma-separated ("number:1,string:a,undefined").
    std::string Elements(ScriptValue array) {
        ScriptObject* a = player.ValueToObject(array);
        if (a == nullptr) return "not an object: " + DescribeValue(array);
        std::string out;
        for (int32_t i = 0; i < a->GetLength(); ++i) {
            ScriptValue v;
            a->GetElement(i, &v);
            if (i > 0) out += ",";
            out += DescribeValue(v);
            v.Clear();
        }
        return out;
    }
    std::u16string UnitsOf(ScriptValue v) {
        ScriptString* s = v.GetStringPointer();
        if (s == nullptr) return u"<not a string>";
        const uint16_t* p = s->length > 0 ? s->GetWideText() : nullptr;
        return std::u16string(reinterpret_cast<const char16_t*>(p), reinterpret_cast<const char16_t*>(p) + s->length);
    }
    // A value as text: the units of a string (ASCII), else its description.
    std::string Text(ScriptValue v) {
        if (!v.IsString()) return DescribeValue(v);
        std::string out;
        for (char16_t u : UnitsOf(v)) out += u < 0x80 ? static_cast<char>(u) : '?';
        return out;
    }

    ~NativesFixture() override {
        for (uint32_t i = 0; i < held_.Count(); ++i) held_.Data()[i].Clear();
    }

private:
    // A collector root as well, so that a collection finds them too.
    ValueArray held_{player.GetCollector()};
};

}  // namespace tvx
