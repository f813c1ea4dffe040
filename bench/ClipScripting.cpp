// MovieClip scripting: 10,000 attachMovie calls in one frame and their removal, and 100,000 lineTo calls,
// each beside Lua 5.4 keeping the same records in tables; a loop reading a clip's _x and one calling a
// method its class gives it, beside Lua reading a field and calling a method through a metatable; and
// the replay of a drawn scene (1,000 filled curved paths and 10,000 stroked segments, 550 x 400, finest
// quality) beside Cairo filling and stroking the same paths; an interval timer firing and a clip's
// onEnterFrame called, beside Lua calling a function kept in a table and a table's method. Times are
// medians in milliseconds; ratios
// are ours / the peer's (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <new>
#include <random>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "PeerTiming.h"
#include "ScriptBench.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "player/DisplayObject.h"
#include "player/FrameRender.h"
#include "player/ClipEventList.h"
#include "player/MovieStream.h"
#include "script/ClipObject.h"
#include "script/IntervalTimerManager.h"
#include "script/ScriptObject.h"
#include "render/DrawnShape.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx {
namespace {

constexpr int kClips = 10000;
constexpr int kLines = 100000;
constexpr int kWidth = 550, kHeight = 400;

// A version-8 movie exporting an empty sprite as "leaf", with _global booted and its code run in the
// movie's own sandbox, as the movie's own code runs.
struct ClipRig {
    CorePlayer player;
    SecurityContext fallback{SecurityContext::kLocalTrusted};
    SecurityContext* context = &fallback;
    std::vector<std::vector<uint8_t>> code;
    ClipRig() {
        builder::MovieBuilder movie;
        movie.SetVersion(8).SetStageSize(kWidth, kHeight);
        builder::MovieBuilder leaf;
        leaf.ShowFrame();
        builder::AddSprite(movie, 11, leaf);
        std::vector<uint8_t> exports = {1, 0, 11, 0, 'l', 'e', 'a', 'f', 0};
        movie.AddTag(kTagExport, exports);
        movie.ShowFrame();
        const std::vector<uint8_t> bytes = movie.Build();
        player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        player.rootLevel->Finish();
        player.movieStarted = true;
        if (SecurityContext* own = player.rootLevel->GetSecurityContext()) context = own;
        SecurityContext* saved = player.currentContext;
        player.currentContext = context;
        player.GetGlobalObject(true);
        player.currentContext = saved;
    }
    // Milliseconds of processor time the words take as one block of the level; pooled, its names come
    // from a constant pool, as a compiler writes them.
    double Run(const std::string& words, bool pooled = true) {
        builder::ActionAssembler a;
        if (pooled) {
            builder::EmitPooledWords(a, words);
        } else {
            builder::EmitWords(a, words);
        }
        code.push_back(a.Build());
        const std::vector<uint8_t>& b = code.back();
        const double t0 = ThreadMs();
        player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                        reinterpret_cast<uintptr_t>(b.data()), player.rootLevel, -1, context);
        player.RunActions(1);
        return ThreadMs() - t0;
    }
    // Milliseconds of processor time the assembled code takes as one block of the level; the number
    // it leaves on the stack goes to *result (-1 when there is none).
    [[gnu::noinline]] double RunCode(const std::vector<uint8_t>& bytes, double* result) {
        code.push_back(bytes);
        const std::vector<uint8_t>& b = code.back();
        const double t0 = ThreadMs();
        player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                        reinterpret_cast<uintptr_t>(b.data()), player.rootLevel, -1, context);
        player.RunActions(1);
        const double ms = ThreadMs() - t0;
        ValueArray& stack = *player.OperandStack();
        *result = stack.Count() == 1 && stack.Data()[0].IsNumber() ? stack.Data()[0].GetNumber() : -1;
        while (stack.Count() > 0) player.DropValue();
        return ms;
    }
    int32_t Children() const {
        int32_t n = 0;
        for (DisplayObject* c = player.rootLevel->owner->firstChild; c != nullptr; c = c->nextSibling) ++n;
        return n;
    }
};

// A counted loop over i from 0 below n around the body.
std::string Loop(int n, const std::string& body) {
    return "'i' 0 setvar L:top $i " + std::to_string(n) + " < ! if:done " + body +
           " 'i' $i 1 + setvar jmp:top L:done ";
}

void ReportBesideLua(benchmark::State& state, std::vector<double>& ours, const std::string& lua, const char* unit) {
    const double a = Median(ours);
    state.counters[std::string("ours_") + unit] = a;
    std::vector<double> luaRuns = LuaRunSeconds(lua, 5);
    if (!luaRuns.empty()) {
        const double b = Median(luaRuns) * 1e3;
        state.counters[std::string("lua_") + unit] = b;
        state.counters["ratio_to_lua"] = a / b;
    }
}

void BM_AttachAndRemoveTenThousandClips(benchmark::State& state) {
    ClipRig rig;
    std::vector<double> times;
    for (auto _ : state) {
        double ms = rig.Run(Loop(kClips, "$i 'c' $i + 'leaf' 3 $this 'attachMovie' call pop"));
        if (rig.Children() != kClips) state.SkipWithError("the clips were not placed");
        ms += rig.Run(Loop(kClips, "0 $this 'c' $i + getMember 'removeMovieClip' call pop"));
        if (rig.Children() != 0) state.SkipWithError("the clips were not removed");
        times.push_back(ms);
    }
    ReportBesideLua(state, times,
                    "local p = {} for i = 0, 9999 do p[\"c\" .. i] = {depth = i, x = 0, y = 0} end "
                    "for i = 0, 9999 do p[\"c\" .. i] = nil end",
                    "ms");
    state.SetLabel("goal: ours_ms < 33");
}

// As compiled (names from a constant pool), and with every name a literal string of its own.
void BM_HundredThousandLineTo(benchmark::State& state) {
    const bool pooled = state.range(0) != 0;
    ClipRig rig;
    rig.Run("1 'd' 2 $this 'createEmptyMovieClip' call pop 0 1 $d 'lineStyle' call pop");
    std::vector<double> times;
    for (auto _ : state) {
        times.push_back(rig.Run(Loop(kLines, "$i $i 2 $d 'lineTo' call pop"), pooled));
        const DrawnShape* shape = rig.player.rootLevel->owner->firstChild->props->drawnShape;
        if (shape == nullptr || shape->count < kLines) state.SkipWithError("the lines were not recorded");
        rig.Run("0 $d 'clear' call pop");
    }
    ReportBesideLua(state, times, "local p = {} for i = 0, 99999 do p[#p + 1] = {i, i} end", "ms");
    state.SetLabel("goal: ours_ms < 50");
}

constexpr int kClipLoop = 1000000;
const char* const kClipPool[] = {"c",         "_x",   "m",           "run",
                                 "MovieClip", "prototype", "leaf", "attachMovie",
                                 "kid",       "createEmptyMovieClip"};

builder::PushItem P(const char* s) {
    for (uint16_t i = 0; i < sizeof kClipPool / sizeof kClipPool[0]; ++i) {
        if (std::string(kClipPool[i]) == s) return builder::PushItem::Constant(i);
    }
    return builder::PushItem::String(s);
}

// function run(c) { for (r2 = 0; r2 < n; r2++) r3 = <step>; return r3 } with c in register 1, as a
// compiler writes it; called with the clip "c", attached first (with a child "kid" when asked), and the
// class's method m set.
std::vector<uint8_t> ClipLoopProgram(const builder::ActionAssembler& step, bool withChild = false) {
    using builder::PushItem;
    builder::ActionAssembler body;
    body.PushInt(0).StoreRegister(2).Op("pop");
    body.Label("loop").Push({PushItem::Register(2), PushItem::Int(kClipLoop)}).Op("less").Op("not").If("end");
    body.Raw(step.Build(false)).StoreRegister(3).Op("pop");
    body.Push({PushItem::Register(2), PushItem::Int(1)}).Op("add").StoreRegister(2).Op("pop");
    body.Jump("loop").Label("end").Push({PushItem::Register(3)}).Op("return");
    builder::ActionAssembler a;
    a.ConstantPool(std::vector<std::string>(std::begin(kClipPool), std::end(kClipPool)));
    a.Push({PushItem::Int(1), P("c"), P("leaf"), PushItem::Int(3), P("this")}).Op("getVariable");
    a.Push({P("attachMovie")}).Op("callMethod").Op("pop");
    if (withChild) {
        a.Push({PushItem::Int(1), P("kid"), PushItem::Int(2), P("c")}).Op("getVariable");
        a.Push({P("createEmptyMovieClip")}).Op("callMethod").Op("pop");
    }
    a.Push({P("MovieClip")}).Op("getVariable").Push({P("prototype")}).Op("getMember").Push({P("m")});
    a.DefineFunction2("", 1, 0x2A, {}, builder::ActionAssembler().Push({PushItem::Int(1)}).Op("return"));
    a.Op("setMember");
    a.DefineFunction2("run", 4, 0x2A, {{1, "c"}}, body);
    a.Push({P("c")}).Op("getVariable").Push({PushItem::Int(1), P("run")}).Op("callFunction");
    return a.Build();
}

void RunClipLoop(benchmark::State& state, const builder::ActionAssembler& step, double expected,
                 const std::string& luaSetup, const std::string& luaStep, bool withChild = false) {
    ClipRig rig;
    const std::vector<uint8_t> code = ClipLoopProgram(step, withChild);
    std::vector<double> times;
    for (auto _ : state) {
        double result = 0;
        const double ms = rig.RunCode(code, &result);
        if (result != expected) {
            state.SkipWithError("the loop left the wrong result");
            return;
        }
        times.push_back(ms);
    }
    ReportBesideLua(state, times,
                    luaSetup + " local s local function run(c) for i = 1, " + std::to_string(kClipLoop) + " do s = " +
                        luaStep + " end return s end run(c)",
                    "ms");
}

// r3 = c._x in the loop: a clip property read through the member record.
void BM_ClipPropertyRead(benchmark::State& state) {
    builder::ActionAssembler step;
    step.Push({builder::PushItem::Register(1), P("_x")}).Op("getMember");
    RunClipLoop(state, step, 0, "local c = {_x = 0}", "c._x");
}

// r3 = c.kid._x in the loop: a child clip read by name, then its property.
void BM_ClipChildRead(benchmark::State& state) {
    builder::ActionAssembler step;
    step.Push({builder::PushItem::Register(1), P("kid")}).Op("getMember").Push({P("_x")}).Op("getMember");
    RunClipLoop(state, step, 0, "local c = {kid = {_x = 0}}", "c.kid._x", true);
}

// r3 = c.m() in the loop: a method of the clip's class, through the clip.
void BM_ClipMethodCall(benchmark::State& state) {
    builder::ActionAssembler step;
    step.Push({builder::PushItem::Int(0), builder::PushItem::Register(1), P("m")}).Op("callMethod");
    RunClipLoop(state, step, 1,
                "local proto = {m = function(self) return 1 end} proto.__index = proto "
                "local c = setmetatable({}, proto)",
                "c:m()");
}

// The scene in pixels: closed paths of three quadratic curves and polylines of 100 segments.
struct Scene {
    struct Curve {
        double x0, y0, c[3][2], a[3][2];
        uint32_t color;
    };
    std::vector<Curve> fills;
    std::vector<std::vector<std::pair<double, double>>> lines;
    Scene() {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight), d(-30, 30);
        std::uniform_int_distribution<uint32_t> color(0, 0xFFFFFF);
        for (int i = 0; i < 1000; ++i) {
            Curve c;
            c.x0 = x(rng), c.y0 = y(rng);
            double px = c.x0, py = c.y0;
            for (int k = 0; k < 3; ++k) {
                c.c[k][0] = px + d(rng), c.c[k][1] = py + d(rng);
                px = k == 2 ? c.x0 : px + d(rng), py = k == 2 ? c.y0 : py + d(rng);
                c.a[k][0] = px, c.a[k][1] = py;
            }
            c.color = color(rng);
            fills.push_back(c);
        }
        for (int i = 0; i < 100; ++i) {
            std::vector<std::pair<double, double>> line;
            double px = x(rng), py = y(rng);
            for (int k = 0; k <= 100; ++k) {
                line.push_back({px, py});
                px = std::clamp(px + d(rng) / 3, 0.0, double(kWidth)), py = std::clamp(py + d(rng) / 3, 0.0, double(kHeight));
            }
            lines.push_back(line);
        }
    }
    static int32_t Twips(double px) { return static_cast<int32_t>(px * 20); }
    void Record(DrawnShape* shape) const {
        for (const Curve& c : fills) {
            shape->BeginFill(c.color, 100, false);
            shape->MoveTo(Twips(c.x0), Twips(c.y0));
            for (int k = 0; k < 3; ++k) shape->CurveTo(Twips(c.c[k][0]), Twips(c.c[k][1]), Twips(c.a[k][0]), Twips(c.a[k][1]));
            shape->EndFill();
        }
        shape->LineStyle(1, 0x203040, 100, false, 0, 0);
        for (const auto& line : lines) {
            shape->MoveTo(Twips(line[0].first), Twips(line[0].second));
            for (size_t k = 1; k < line.size(); ++k) shape->LineTo(Twips(line[k].first), Twips(line[k].second));
        }
    }
    void Cairo(cairo_t* cr) const {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (const Curve& c : fills) {
            cairo_set_source_rgb(cr, (c.color >> 16 & 255) / 255.0, (c.color >> 8 & 255) / 255.0, (c.color & 255) / 255.0);
            cairo_move_to(cr, c.x0, c.y0);
            double px = c.x0, py = c.y0;
            for (int k = 0; k < 3; ++k) {
                const double cx = c.c[k][0], cy = c.c[k][1], ax = c.a[k][0], ay = c.a[k][1];
                cairo_curve_to(cr, px + 2.0 / 3 * (cx - px), py + 2.0 / 3 * (cy - py), ax + 2.0 / 3 * (cx - ax),
                               ay + 2.0 / 3 * (cy - ay), ax, ay);
                px = ax, py = ay;
            }
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, 0x20 / 255.0, 0x30 / 255.0, 0x40 / 255.0);
        cairo_set_line_width(cr, 1);
        for (const auto& line : lines) {
            cairo_move_to(cr, line[0].first, line[0].second);
            for (size_t k = 1; k < line.size(); ++k) cairo_line_to(cr, line[k].first, line[k].second);
            cairo_stroke(cr);
        }
        cairo_surface_flush(cairo_get_target(cr));
    }
};

void BM_DrawnSceneReplay(benchmark::State& state) {
    ClipRig rig;
    rig.Run("1 'd' 2 $this 'createEmptyMovieClip' call pop");
    DisplayObject* clip = rig.player.rootLevel->owner->firstChild;
    auto* shape = new (AllocateMemory(sizeof(DrawnShape))) DrawnShape(clip);
    clip->SetDrawnShape(shape);
    Scene scene;
    scene.Record(shape);
    OffscreenBuffer target{nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 0};
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        // A fresh replay each time: the clip's cached geometry goes first.
        clip->ReleaseRenderCache();
        double t0 = ThreadMs();
        if (!RenderMovieFrame(&rig.player, -1, &target, kRenderScaleBest)) state.SkipWithError("nothing drawn");
        ours.push_back(ThreadMs() - t0);
        t0 = ThreadMs();
        scene.Cairo(cr);
        theirs.push_back(ThreadMs() - t0);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    const double a = Median(ours), b = Median(theirs);
    state.counters["ours_ms"] = a;
    state.counters["cairo_ms"] = b;
    state.counters["ratio"] = a / b;
    state.SetLabel("goal: ratio <= 1.5");
}

// The body of the timers' and listeners' function: count = count + a - b, a and b in registers 1 and 2.
builder::ActionAssembler AddDifferenceBody() {
    using builder::PushItem;
    builder::ActionAssembler body;
    body.Push({PushItem::String("count"), PushItem::String("count")}).Op("getVariable");
    body.Push({PushItem::Register(1), PushItem::Register(2)}).Op("subtract").Op("add").Op("setVariable");
    return body;
}

// The movie's count, read after each round to prove every call ran.
double ReadCount(ClipRig& rig) {
    builder::ActionAssembler read;
    read.Push({builder::PushItem::String("count")}).Op("getVariable");
    double count = -1;
    rig.RunCode(read.Build(), &count);
    return count;
}

// An interval timer of 0 ms on a function with registers, fired 100,000 times (each firing an outermost
// run: the function adds a - b to a variable of the movie), beside Lua calling a function kept in a
// table with the arguments kept beside it.
constexpr int kFirings = 100000;
// Fires the rig's one timer (its function adds 7 - 3) kFirings times a round, beside the Lua loop given.
void TimeTimerFirings(benchmark::State& state, ClipRig& rig, const char* lua) {
    std::vector<double> times;
    double expected = 0;
    for (auto _ : state) {
        const double t0 = ThreadMs();
        for (int i = 0; i < kFirings; ++i) rig.player.intervalTimers->TickAll();
        times.push_back(ThreadMs() - t0);
        expected += 4.0 * kFirings;
        if (ReadCount(rig) != expected) state.SkipWithError("the timer did not fire at every tick");
    }
    ReportBesideLua(state, times, lua, "ms");
}

void BM_IntervalTimerFiring(benchmark::State& state) {
    using builder::PushItem;
    ClipRig rig;
    const builder::ActionAssembler body = AddDifferenceBody();
    builder::ActionAssembler a;
    a.Push({PushItem::String("count"), PushItem::Int(0)}).Op("setVariable");
    a.Push({PushItem::Int(3), PushItem::Int(7), PushItem::Int(0)});
    a.DefineFunction2("", 3, 0x2A, {{1, "a"}, {2, "b"}}, body);
    a.Push({PushItem::Int(4), PushItem::String("setInterval")}).Op("callFunction").Op("pop");
    double ignored = 0;
    rig.RunCode(a.Build(), &ignored);
    TimeTimerFirings(state, rig,
                     "local n = 0 local t = {f = function(a, b) n = n + a - b end, args = {7, 3}} "
                     "for i = 1, 100000 do local args = t.args t.f(args[1], args[2]) end");
}

// A method timer, setInterval(o, "m", 0, 7, 3), fired 100,000 times: each firing looks m up on o by name
// and runs it as an outermost run (it adds a - b to a variable of the movie). Lua calls a method of a table
// by the name kept beside it.
void BM_MethodTimerFiring(benchmark::State& state) {
    using builder::PushItem;
    ClipRig rig;
    const builder::ActionAssembler body = AddDifferenceBody();
    builder::ActionAssembler a;
    a.Push({PushItem::String("count"), PushItem::Int(0)}).Op("setVariable");
    a.Push({PushItem::String("o"), PushItem::Int(0)}).Op("makeObject").Op("setVariable");
    a.Push({PushItem::String("o")}).Op("getVariable").Push({PushItem::String("m")});
    a.DefineFunction2("", 3, 0x2A, {{1, "a"}, {2, "b"}}, body);
    a.Op("setMember");
    a.Push({PushItem::Int(3), PushItem::Int(7), PushItem::Int(0), PushItem::String("m"), PushItem::String("o")});
    a.Op("getVariable").Push({PushItem::Int(5), PushItem::String("setInterval")}).Op("callFunction").Op("pop");
    double ignored = 0;
    rig.RunCode(a.Build(), &ignored);
    TimeTimerFirings(state, rig,
                     "local n = 0 local t = {o = {m = function(self, a, b) n = n + a - b end}, name = \"m\", "
                     "args = {7, 3}} for i = 1, 100000 do local args = t.args local o = t.o "
                     "o[t.name](o, args[1], args[2]) end");
}

// A broadcaster (AsBroadcaster.initialize) with 10 listeners, each answering onEv with a function with
// registers that adds a - b to a variable of the movie, broadcast to 10,000 times from outside every run
// as the player broadcasts its own events: 100,000 listener calls. Lua calls the method of that name on
// every table of a list.
constexpr int kListeners = 10;
constexpr int kBroadcasts = 10000;
void BM_BroadcastToListeners(benchmark::State& state) {
    using builder::PushItem;
    ClipRig rig;
    const builder::ActionAssembler body = AddDifferenceBody();
    builder::ActionAssembler a;
    a.Push({PushItem::String("count"), PushItem::Int(0)}).Op("setVariable");
    a.Push({PushItem::String("b"), PushItem::Int(0)}).Op("makeObject").Op("setVariable");
    a.Push({PushItem::String("b")}).Op("getVariable").Push({PushItem::Int(1), PushItem::String("AsBroadcaster")});
    a.Op("getVariable").Push({PushItem::String("initialize")}).Op("callMethod").Op("pop");
    for (int i = 0; i < kListeners; ++i) {
        a.Push({PushItem::String("onEv")});
        a.DefineFunction2("", 3, 0x2A, {{1, "a"}, {2, "b"}}, body);
        a.Push({PushItem::Int(1)}).Op("makeObject").Push({PushItem::Int(1), PushItem::String("b")}).Op("getVariable");
        a.Push({PushItem::String("addListener")}).Op("callMethod").Op("pop");
    }
    a.Push({PushItem::String("b")}).Op("getVariable").Push({PushItem::String("_listeners")}).Op("getMember");
    a.Push({PushItem::String("length")}).Op("getMember");
    double listeners = 0;
    rig.RunCode(a.Build(), &listeners);
    ScriptValue name;
    rig.player.InternName(&name, "b");
    ScriptObject* root = rig.player.rootLevel->GetRootObject();
    ScriptProperty* held = root != nullptr ? root->FindPropertyByRule(name) : nullptr;
    ScriptObject* broadcaster = held != nullptr ? held->value.Resolved().GetObjectPointer() : nullptr;
    if (broadcaster == nullptr || listeners != kListeners) {
        state.SkipWithError("the broadcaster was not made");
        return;
    }
    const ScriptValue args[2] = {ScriptValue::FromInteger(7), ScriptValue::FromInteger(3)};
    std::vector<double> times;
    double expected = 0;
    for (auto _ : state) {
        bool heard = true;
        const double t0 = ThreadMs();
        for (int i = 0; i < kBroadcasts; ++i)
            heard = rig.player.BroadcastMessageByName(broadcaster, "onEv", args, 2, false) && heard;
        times.push_back(ThreadMs() - t0);
        expected += 4.0 * kListeners * kBroadcasts;
        if (!heard || ReadCount(rig) != expected) state.SkipWithError("a listener was not called at every broadcast");
    }
    ReportBesideLua(state, times,
                    "local n = 0 local ls = {} for i = 1, 10 do ls[i] = {onEv = function(self, a, b) n = n + a - b end} "
                    "end local name, args = \"onEv\", {7, 3} for k = 1, 10000 do for i = 1, #ls do local l = ls[i] "
                    "l[name](l, args[1], args[2]) end end",
                    "ms");
}

// A clip's onEnterFrame (a function with registers adding 1 to a variable of the movie) called 100,000
// times as the frame routine has it called, a clip-event block queued per call and run, beside Lua
// calling a method of a table.
constexpr int kEvents = 100000;
constexpr int kEventsPerRun = 1000;
void BM_EnterFrameHandler(benchmark::State& state) {
    using builder::PushItem;
    ClipRig rig;
    builder::ActionAssembler body;
    body.Push({PushItem::String("count"), PushItem::String("count")}).Op("getVariable");
    body.Push({PushItem::Int(1)}).Op("add").Op("setVariable");
    builder::ActionAssembler a;
    a.Push({PushItem::String("count"), PushItem::Int(0)}).Op("setVariable");
    a.Push({PushItem::Int(1), PushItem::String("c"), PushItem::String("leaf"), PushItem::Int(3),
            PushItem::String("this")});
    a.Op("getVariable").Push({PushItem::String("attachMovie")}).Op("callMethod").Op("pop");
    a.Push({PushItem::String("c")}).Op("getVariable").Push({PushItem::String("onEnterFrame")});
    a.DefineFunction2("", 1, 0x2A, {}, body);
    a.Op("setMember");
    double ignored = 0;
    rig.RunCode(a.Build(), &ignored);
    DisplayObject* clip = rig.player.rootLevel->owner->firstChild;
    Timeline* timeline = clip != nullptr ? clip->timeline : nullptr;
    if (timeline == nullptr) {
        state.SkipWithError("the clip was not placed");
        return;
    }
    const int32_t index = ClipEventIndex(kEventEnterFrame);
    std::vector<double> times;
    double expected = 0;
    for (auto _ : state) {
        const double t0 = ThreadMs();
        for (int i = 0; i < kEvents / kEventsPerRun; ++i) {
            for (int k = 0; k < kEventsPerRun; ++k)
                rig.player.MainList()->QueueActions(&rig.player, nullptr, 0, 0, timeline, index);
            rig.player.RunActions(1);
        }
        times.push_back(ThreadMs() - t0);
        expected += kEvents;
        if (ReadCount(rig) != expected) state.SkipWithError("onEnterFrame was not called at every event");
    }
    ReportBesideLua(state, times,
                    "local o = {n = 0} function o:onEnterFrame() self.n = self.n + 1 end "
                    "for i = 1, 100000 do o:onEnterFrame() end",
                    "ms");
}

BENCHMARK(BM_AttachAndRemoveTenThousandClips)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HundredThousandLineTo)->ArgName("pooled")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ClipPropertyRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ClipMethodCall)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ClipChildRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DrawnSceneReplay)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_IntervalTimerFiring)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EnterFrameHandler)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MethodTimerFiring)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BroadcastToListeners)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
