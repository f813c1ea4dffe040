// Keyboard navigation and key delivery. Tab, Shift+Tab and an arrow with 500 and 5,000 focusable clips:
// each press collects the candidates, orders them and moves the focus; the peer builds the same order
// with the stable bubble sort the tab order was once specified with, so "ratio_to_peer" below 1 is what
// the O(n log n) sort saves. A key down reaching 10 Key listeners and 1,000 clips with key-down actions;
// its peer is the same key's Key listeners alone (the broadcast without the clip events). Times are the
// thread's processor time, in microseconds per press ("us_per_op").
#include <benchmark/benchmark.h>

#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "PeerTiming.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "core/MemoryHeap.h"
#include "core/PointerArray.h"
#include "host/WindowPlayer.h"
#include "player/ClipEventList.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/KeyEvent.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "script/ClipObject.h"
#include "sys/SystemClock.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

class StillClock : public tvx::ClockSource {
public:
    StillClock() { tvx::SetClockSource(this); }
    ~StillClock() override { tvx::SetClockSource(nullptr); }
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    uint64_t ms = 1000;
};

// count clips of a 20-pixel square in rows of 100, each with key-down clip actions when asked, then the
// frame's script. The display list holds them in a scrambled order of places, so that the walk's order is
// far from the tab order.
std::vector<uint8_t> ClipGrid(int count, bool keyActions, const ActionAssembler& script) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(0x0C00);
    tvx::builder::AddShape(movie, 2, 1, {0, 400, 0, 400});
    MovieBuilder sprite;
    tvx::builder::AddPlace(sprite, {.depth = 1, .character = 1});
    sprite.ShowFrame();
    tvx::builder::AddSprite(movie, 2, sprite);
    const std::vector<uint8_t> actions = tvx::builder::ClipActionsBytes(
        8, {{.events = tvx::kEventKeyDown, .actions = ActionAssembler().PushInt(1).Op("pop").Build()}});
    for (int i = 0; i < count; ++i) {
        tvx::builder::PlaceDesc p;
        p.depth = static_cast<uint16_t>(i + 1);
        p.character = 2;
        // 7919 is prime to every count used: a permutation of the places.
        const int place = static_cast<int>((int64_t(i) * 7919) % count);
        p.matrix = tvx::builder::MatrixDesc::Translate((place % 100) * 500, (place / 100) * 500);
        if (keyActions) p.clipActions = actions;
        tvx::builder::AddPlace(movie, p);
    }
    movie.AddTag(tvx::kTagActions, script.Build());
    movie.ShowFrame();
    return movie.Build();
}

struct Stage {
    StillClock clock;
    tvx::WindowPlayer player;

    Stage(int count, bool keyActions, const ActionAssembler& script) {
        const std::vector<uint8_t> bytes = ClipGrid(count, keyActions, script);
        player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        player.rootLevel->Finish();
        player.RunFrame(false);
    }
    // Every clip takes part in the tab order.
    void EnableTabs() {
        tvx::ScriptValue yes;
        yes.SetBool(1);
        for (tvx::DisplayObject* d = player.rootLevel->owner->firstChild; d; d = d->nextSibling) {
            if (tvx::ClipObject* object = d->timeline ? d->timeline->GetRootObject() : nullptr)
                object->SetMemberByName("tabEnabled", yes, 0);
        }
    }
};

// As MeasureBesidePeer, in processor time of the thread: a loaded machine's other work does not count.
template <int kBlock, class Op, class Peer>
void MeasureCpuBesidePeer(benchmark::State& state, Op op, Peer peer) {
    double opMs = 0, peerMs = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const double t0 = tvx::ThreadMs();
        for (int i = 0; i < kBlock; ++i) op();
        const double t1 = tvx::ThreadMs();
        for (int i = 0; i < kBlock; ++i) peer();
        peerMs += tvx::ThreadMs() - t1;
        opMs += t1 - t0;
        n += kBlock;
    }
    state.counters["us_per_op"] = opMs * 1e3 / static_cast<double>(n);
    state.counters["peer_us_per_op"] = peerMs * 1e3 / static_cast<double>(n);
    state.counters["ratio_to_peer"] = opMs / peerMs;
}

// The order as first specified: the same keys, sorted by a stable bubble sort.
tvx::DisplayObject* BubbleOrderFirst(tvx::CorePlayer& player) {
    tvx::PointerArray candidates;
    player.CollectTabCandidates(&candidates);
    const int32_t n = candidates.Count();
    std::vector<tvx::CorePlayer::TabEntry> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        auto* d = reinterpret_cast<tvx::DisplayObject*>(candidates.At(i));
        order[size_t(i)].object = d;
        d->ComputeBounds(&order[size_t(i)].bounds);
        order[size_t(i)].key = order[size_t(i)].bounds.xmin / 3 + int64_t(order[size_t(i)].bounds.ymin) * 2;
    }
    for (int32_t pass = 0; pass < n; ++pass) {
        bool swapped = false;
        for (int32_t i = 0; i + 1 < n - pass; ++i) {
            if (order[size_t(i)].key > order[size_t(i) + 1].key) {
                std::swap(order[size_t(i)], order[size_t(i) + 1]);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
    return n > 0 ? order[0].object : nullptr;
}

void NavigateBench(benchmark::State& state, int kind) {
    const int count = static_cast<int>(state.range(0));
    Stage stage(count, false, ActionAssembler());
    stage.EnableTabs();
    tvx::CorePlayer& player = stage.player;
    const tvx::KeyEvent tab = tvx::KeyEventFromMovieCode(tvx::kKeyTab, true, kind == 1);
    // From the middle of the grid, so that an arrow has neighbours every way.
    for (int i = 0; i < count / 2; ++i) player.DispatchKey(tvx::KeyEventFromMovieCode(tvx::kKeyTab, true));
    bool right = true;
    auto op = [&] {
        if (kind == 2) {
            // Right and back left: the focus stays in the middle.
            player.MoveFocus(right ? tvx::CorePlayer::kFocusRight : tvx::CorePlayer::kFocusLeft);
            right = !right;
        } else {
            player.DispatchKey(tab);
        }
    };
    auto peer = [&] { benchmark::DoNotOptimize(BubbleOrderFirst(player)); };
    if (count >= 5000) MeasureCpuBesidePeer<1>(state, op, peer);
    else MeasureCpuBesidePeer<8>(state, op, peer);
    state.counters["candidates"] = count;
}

void BM_TabPress(benchmark::State& state) { NavigateBench(state, 0); }
void BM_ShiftTabPress(benchmark::State& state) { NavigateBench(state, 1); }
void BM_ArrowPress(benchmark::State& state) { NavigateBench(state, 2); }
BENCHMARK(BM_TabPress)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_ShiftTabPress)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_ArrowPress)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_KeyDownToListenersAndClips(benchmark::State& state) {
    ActionAssembler script;
    // Ten Key listeners, each counting the keys.
    for (int i = 0; i < 10; ++i) {
        const std::string name = "k" + std::to_string(i);
        tvx::builder::EmitWords(script, "'" + name + "' 0 makeObject setvar $" + name + " 'onKeyDown'");
        tvx::builder::EmitFunction(script, {}, "$_root 'keys' $_root .keys 1 + set");
        tvx::builder::EmitWords(script, "set $" + name + " 1 $Key 'addListener' call pop");
    }
    Stage stage(1000, true, script);
    tvx::CorePlayer& player = stage.player;
    const tvx::KeyEvent key = tvx::KeyEventFromMovieCode('a', false, false, false, false, true);
    auto op = [&] { player.OnKeyDown(key); };
    auto peer = [&] { player.NotifyBroadcaster("Key", "onKeyDown", nullptr, 0, true); };
    MeasureCpuBesidePeer<16>(state, op, peer);
}
BENCHMARK(BM_KeyDownToListenersAndClips)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
