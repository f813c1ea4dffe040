// MovieClip scripting: 10,000 attachMovie calls in one frame and their removal, and 100,000 lineTo calls,
// each beside Lua 5.4 keeping the same records in tables; and the replay of a drawn scene (1,000 filled
// curved paths and 10,000 stroked segments, 550 x 400, finest quality) beside Cairo filling and stroking
// the same paths. Times are medians in milliseconds; ratios are ours / the peer's (below 1: ours is
// faster).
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
#include "player/MovieStream.h"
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

BENCHMARK(BM_AttachAndRemoveTenThousandClips)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HundredThousandLineTo)->ArgName("pooled")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DrawnSceneReplay)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
