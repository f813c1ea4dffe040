// Text fields: 100 KB of mixed htmlText set on a version-8 field (the markup read and the text laid out
// once) beside libxml2's htmlReadMemory reading the same bytes; and a 200-line field scrolled to line 100
// with 40 lines in view drawn beside a field that holds only those 40 lines, in an embedded font and in a
// device font. Each side runs in turn and the ratio is reported.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "PeerTiming.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "text/TextFieldEngine.h"

namespace {

constexpr int kStage = 400;

// About 100 KB of paragraphs, fonts, styles, links, lists and entities; a variant letter makes two texts.
std::string Markup(char variant) {
    std::string s;
    for (int i = 0; s.size() < 100 * 1024; ++i) {
        const std::string n = std::to_string(i);
        s += "<p align=\"left\"><font face=\"Mono\" size=\"12\" color=\"#3366CC\">Paragraph " + n + " of ";
        s += variant;
        s += " <b>bold <i>and italic</i></b> with a <a href=\"http://example/" + n + "\" target=\"_blank\">link</a>";
        s += " &amp; &lt;entities&gt; <u>underlined</u></font></p>";
        if (i % 5 == 0) s += "<li>item " + n + "</li><textformat leftmargin=\"4\" tabstops=\"20,40\">t<tab>x</textformat>";
    }
    return s;
}

struct Field {
    tvx::CorePlayer player;
    tvx::OffscreenBuffer target{nullptr, kStage, kStage, tvx::SurfaceFormat::Argb32, nullptr, 0};
    tvx::TextFieldEngine* engine = nullptr;

    Field(bool embedded, bool html, uint16_t height, bool wrap) {
        using namespace tvx::builder;
        MovieBuilder movie;
        movie.SetVersion(8).SetStageSize(kStage, kStage);
        // Line ends and tabs too: an embedded font keeps only the characters it has.
        std::vector<uint16_t> codes = {9, 10, 13};
        for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
        movie.AddTag(tvx::kTagFont2, FontBody(FixedAdvanceFont(1, embedded ? "Mono" : "DejaVu Sans", codes, 500, 800,
                                                             200, 48)));
        EditTextFields f;
        f.id = 2;
        f.bounds = RectDesc{0, 7000, 0, height};
        f.flags = uint16_t(0x0001 | 0x0008 | 0x0020 | (wrap ? 0x0040 : 0) | (html ? 0x0200 : 0) | (embedded ? 0x0100 : 0));
        f.fontId = 1;
        f.height = 200;
        movie.AddTag(tvx::kTagEditText, EditTextBody(f));
        AddPlace(movie, {.depth = 1, .character = 2, .matrix = MatrixDesc()});
        movie.ShowFrame();
        const std::vector<uint8_t> bytes = movie.Build();
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
        tvx::RenderMovieFrame(&player, 0, &target, 1);
        tvx::DisplayObject* d = player.rootLevel->owner->firstChild;
        engine = d && d->props ? d->props->textField : nullptr;
    }
    void Draw() {
        player.rootLevel->owner->firstChild->Invalidate();
        tvx::RenderMovieFrame(&player, -1, &target, 1);
    }
};

void SetHtmlText(benchmark::State& state) {
    static Field* field = new Field(true, true, 4000, true);
    const std::string a = Markup('a'), b = Markup('b');
    bool flip = false;
    tvx::MeasureBesidePeer<1>(
        state,
        [&] {
            field->engine->SetText((flip ? b : a).c_str(), true);
            flip = !flip;
        },
        [&] {
            const std::string& text = flip ? b : a;
            htmlDocPtr doc = htmlReadMemory(text.data(), int(text.size()), "bench.html", "UTF-8",
                                            HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
            benchmark::DoNotOptimize(doc);
            xmlFreeDoc(doc);
        });
    state.counters["ms_per_set"] = state.counters["ns_per_op"] / 1e6;
}

// Short lines, "line N" each; the drawn fields do not wrap (each line is its own paragraph).
std::string Lines(int from, int count) {
    std::string s;
    for (int i = from; i < from + count; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

void DrawScrolled(benchmark::State& state, bool embedded) {
    // 40 lines of 200 twips (font 200: ascent 160, descent 40) fit a view of 8000 twips plus the insets.
    static Field* scrolled[2] = {nullptr, nullptr};
    static Field* alone[2] = {nullptr, nullptr};
    const int k = embedded ? 1 : 0;
    if (!scrolled[k]) {
        scrolled[k] = new Field(embedded, false, 8080, false);
        scrolled[k]->engine->SetText(Lines(0, 200).c_str(), false);
        scrolled[k]->engine->scroll = 100;
        alone[k] = new Field(embedded, false, 8080, false);
        alone[k]->engine->SetText(Lines(100, 40).c_str(), false);
    }
    const std::vector<double> ms =
        tvx::MedianDrawTimes(state, {[&] { scrolled[k]->Draw(); }, [&] { alone[k]->Draw(); }});
    state.counters["us_scrolled"] = ms[0] * 1e3;
    state.counters["us_forty_lines"] = ms[1] * 1e3;
    state.counters["ratio_to_peer"] = ms[0] / ms[1];
}

void DrawScrolledOutline(benchmark::State& state) { DrawScrolled(state, true); }
void DrawScrolledDevice(benchmark::State& state) { DrawScrolled(state, false); }

}  // namespace

BENCHMARK(SetHtmlText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(DrawScrolledOutline)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(DrawScrolledDevice)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK_MAIN();
