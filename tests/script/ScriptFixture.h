// Shared set-up of the script-object tests: a collector and a player.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "MovieBuilder.h"
#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "player/MovieStream.h"
#include "core/ScriptString.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"
#include "script/ScriptValue.h"

namespace tvx {

class ScriptFixture : public ::testing::Test {
 protected:
  CorePlayer player;
  GarbageCollector* gc = player.GetCollector();

  // Values the tests keep in native memory: the collector sees them through this root.
  ScriptValue kept[512];
  CollectorRoot* keptRoot = new CollectorRoot(gc, kept, sizeof kept);

  ~ScriptFixture() override {
    delete keptRoot;
    player.lookupMovie = originalLookup;
    for (MovieStream* m : lookupMovies) delete m;
  }

  ScriptValue Name(const char* text) {
    ScriptValue v;
    player.InternCString(&v, text, 8);
    return v;
  }
  ScriptValue Int(int32_t n) {
    ScriptValue v;
    v.SetInt(n, &player);
    return v;
  }
  ScriptValue Num(double d) {
    ScriptValue v;
    v.SetNumber(d, &player);
    return v;
  }
  ScriptValue Obj(ScriptObject* o) { return ScriptValue::Pointer(o, ScriptValue::kTagObject); }
  ScriptObject* NewObject(uint32_t capacity = 0) { return player.CreateScriptObject(capacity); }
  // A native function object calling the given dispatcher with the method index.
  ScriptObject* NativeFunction(NativeDispatcher d, int32_t index = 0) {
    ScriptObject* f = player.CreateScriptObject(0);
    f->SetNativeHandler(d);
    f->SetNativeData(static_cast<uint32_t>(index));
    return f;
  }
  // The value of a member, undefined when absent.
  ScriptValue Get(ScriptObject* o, const char* name) {
    ScriptProperty* e = o->FindPropertyByRule(Name(name));
    return e ? ScriptValue(e->value.ResolvedWord()) : ScriptValue();
  }
  void Set(ScriptObject* o, const char* name, ScriptValue v, uint32_t flags = 0) {
    o->SetMember(Name(name), v, flags);
  }
  // The running code's version, and the version of the movie that governs name lookup.
  void SetVersions(int code, int lookup) {
    player.SetCurrentVersion(static_cast<uint8_t>(code));
    SetLookupVersion(lookup);
  }
  void SetLookupVersion(int version) {
    MovieStream*& m = lookupMovies[version];
    if (!m) {
      m = new MovieStream(&player);
      std::vector<uint8_t> bytes = builder::MovieBuilder().SetVersion(static_cast<uint8_t>(version)).Build();
      m->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    player.lookupMovie = m;
  }
  MovieStream* lookupMovies[16] = {};
  MovieStream* originalLookup = player.lookupMovie;
};

}  // namespace tvx
