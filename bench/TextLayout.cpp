// Text field layout beside Cairo: a full relayout of a 20,000-character wrapped paragraph, and one
// character inserted at the start of a 5,000-character paragraph (which re-breaks every line after it).
// The peer measures every word of the same text with Cairo's text extents (DejaVu Sans, 12 pixels)
// and wraps it greedily at the same width. Ours runs with the installed device font and with a movie's
// embedded outline font. Times are the thread's processor time, medians over the iterations; "ratio"
// is ours / Cairo's (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "FieldRig.h"
#include "text/TextFieldEngine.h"
#include "CairoWrap.h"
#include "PeerTiming.h"

namespace tvx {
namespace {

constexpr int32_t kWidthPixels = 400;

double ThreadUs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Words of 1 to 11 letters, one space apart, in a fixed pseudo-random order.
std::u16string Paragraph(size_t length) {
    std::u16string text;
    uint32_t seed = 12345;
    while (text.size() < length) {
        seed = seed * 1103515245u + 12345u;
        size_t word = 1 + (seed >> 16) % 11;
        for (size_t i = 0; i < word && text.size() < length; ++i) text += char16_t('a' + (seed >> (i % 16)) % 26);
        if (text.size() < length) text += u' ';
    }
    return text;
}

struct CairoPeer {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    cairo_t* cr = cairo_create(surface);
    std::vector<std::string> words;

    explicit CairoPeer(const std::u16string& text) {
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 12);
        std::string word;
        for (char16_t c : text) {
            if (c == u' ') {
                words.push_back(word);
                word.clear();
            } else {
                word += char(c);
            }
        }
        words.push_back(word);
    }
    ~CairoPeer() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Lines of a greedy wrap: a word joins the line while the line up to its end fits.
    int Wrap() { return CairoWrapLines(cr, words, kWidthPixels); }
};

// A field of the given text, wrapped at the width: with the installed font, or the movie's own outlines.
struct Field {
    std::unique_ptr<testing::FieldRig> rig;
    std::unique_ptr<TextFieldEngine> device;
    TextFieldEngine* engine = nullptr;

    Field(bool embedded, const std::u16string& text) {
        if (embedded) {
            // Glyphs of 120 twips at 1024-twip height, so that a line holds about as many as the device one.
            rig = std::make_unique<testing::FieldRig>(8, kWidthPixels * 20, kFieldWordWrap | kFieldMultiline, 48, 1229);
            engine = rig->engine.get();
        } else {
            FieldCharFormat format;
            format.Set("DejaVu Sans", -240, 0, 0xFF000000u, 8);
            device = std::make_unique<TextFieldEngine>(nullptr, format);
            engine = device.get();
            engine->flags = kFieldWordWrap | kFieldMultiline;
            engine->view = Rect{0, kWidthPixels * 20, 0, 2000};
        }
        engine->ReplaceSelection(reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()), false);
    }
};

void BM_FullRelayout20k(benchmark::State& state) {
    const bool embedded = state.range(0) != 0;
    const std::u16string text = Paragraph(20000);
    Field field(embedded, text);
    CairoPeer peer(text);
    std::vector<double> ours, cairo;
    int lines = 0;
    for (auto _ : state) {
        double t0 = ThreadUs();
        field.engine->InvalidateLayoutCaches();
        field.engine->RelayoutLines(0, 0);
        ours.push_back(ThreadUs() - t0);
        t0 = ThreadUs();
        lines = peer.Wrap();
        cairo.push_back(ThreadUs() - t0);
    }
    state.counters["ours_us"] = Median(ours);
    state.counters["cairo_us"] = Median(cairo);
    state.counters["ratio"] = Median(ours) / Median(cairo);
    state.counters["lines"] = field.engine->lineCount;
    state.counters["cairo_lines"] = lines;
    state.SetLabel(embedded ? "embedded font" : "device font");
}

void BM_InsertAtStart5k(benchmark::State& state) {
    const bool embedded = state.range(0) != 0;
    const std::u16string text = Paragraph(5000);
    Field field(embedded, text);
    CairoPeer peer(text);
    const uint16_t x = 'x';
    std::vector<double> ours, cairo;
    for (auto _ : state) {
        field.engine->SetSelection(0, 0);
        double t0 = ThreadUs();
        field.engine->ReplaceSelection(&x, 1, true);
        ours.push_back(ThreadUs() - t0);
        // Taken out again untimed, so that every insertion meets the same text.
        field.engine->DeleteRange(0, 1);
        t0 = ThreadUs();
        benchmark::DoNotOptimize(peer.Wrap());
        cairo.push_back(ThreadUs() - t0);
    }
    if (field.engine->textLength != 5000) state.SkipWithError("the field lost or gained text");
    state.counters["ours_us"] = Median(ours);
    state.counters["cairo_us"] = Median(cairo);
    state.counters["ratio"] = Median(ours) / Median(cairo);
    state.counters["goal_1000us_met"] = Median(ours) < 1000.0;
    state.SetLabel(embedded ? "embedded font" : "device font");
}

BENCHMARK(BM_FullRelayout20k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(BM_InsertAtStart5k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
