// Resolving a five-component target path, and reading and setting _x of a clip, each beside its peer
// measured in the same run: a member read (or write) of a plain script object. Reported as ns per
// operation and the ratio to the peer.
#include <benchmark/benchmark.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "PeerTiming.h"
#include "TimelineTags.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

using builder::AddPlace;
using builder::AddSprite;
using builder::MovieBuilder;

// Level 0 holds a/b/c/d/e, each clip inside the one before.
struct World {
    CorePlayer player;
    std::vector<uint8_t> bytes;
    ScriptObject* plain = nullptr;
    ScriptValue xName, plainName;

    World() {
        MovieBuilder movie;
        const char* names[] = {"a", "b", "c", "d", "e"};
        MovieBuilder innermost;
        innermost.ShowFrame();
        AddSprite(movie, 20, innermost);
        for (int i = 4; i >= 1; --i) {
            MovieBuilder sprite;
            AddPlace(sprite, {.depth = 1, .character = static_cast<uint16_t>(20 + 4 - i), .name = names[i]});
            sprite.ShowFrame();
            AddSprite(movie, static_cast<uint16_t>(20 + 5 - i), sprite);
        }
        AddPlace(movie, {.depth = 1, .character = 24, .name = "a"});
        movie.ShowFrame();
        bytes = movie.Build();
        player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        player.rootLevel->Finish();
        player.movieStarted = true;
        plain = player.CreateScriptObject(4);
        AddObjectRef(plain);
        player.InternName(&plainName, "x");
        player.InternName(&xName, "_x");
        plain->SetMember(plainName, ScriptValue::FromInteger(7), 0);
    }
};

World& TheWorld() {
    static World* w = new World();
    return *w;
}

void BM_ResolveFiveComponentPath(benchmark::State& state) {
    World& w = TheWorld();
    Timeline* reached = w.player.FindTarget(w.player.rootLevel, "a/b/c/d/e");
    if (reached == nullptr) {
        state.SkipWithError("the path does not resolve");
        return;
    }
    MeasureBesidePeer(
        state, [&] { benchmark::DoNotOptimize(w.player.FindTarget(w.player.rootLevel, "a/b/c/d/e")); },
        [&] {
            ScriptValue v;
            benchmark::DoNotOptimize(w.player.GetMember(w.plain, w.plainName, &v, 0, nullptr));
        });
}
BENCHMARK(BM_ResolveFiveComponentPath)->UseRealTime();

void BM_ReadClipX(benchmark::State& state) {
    World& w = TheWorld();
    ScriptObject* clip = w.player.FindTarget(nullptr, "a/b")->GetRootObject();
    MeasureBesidePeer(
        state,
        [&] {
            ScriptValue v;
            benchmark::DoNotOptimize(w.player.GetMember(clip, w.xName, &v, 0, nullptr));
        },
        [&] {
            ScriptValue v;
            benchmark::DoNotOptimize(w.player.GetMember(w.plain, w.plainName, &v, 0, nullptr));
        });
}
BENCHMARK(BM_ReadClipX)->UseRealTime();

void BM_SetClipX(benchmark::State& state) {
    World& w = TheWorld();
    Timeline* clip = w.player.FindTarget(nullptr, "a/b");
    int32_t i = 0;
    // The route of a member write to a clip: the property's number, then the setter.
    MeasureBesidePeer(
        state,
        [&] {
            int32_t index = w.player.BuiltInPropertyIndex(w.xName);
            w.player.SetClipPropertyByIndex(clip, index, ScriptValue::FromInteger(++i & 255));
        },
        [&] { w.plain->SetMember(w.plainName, ScriptValue::FromInteger(++i & 255), 0); });
}
BENCHMARK(BM_SetClipX)->UseRealTime();

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
