// Editing beside Cairo. A keystroke (one character typed through the field's key handling) at the start,
// the middle and the end of a 5,000-character wrapped paragraph, under the line breaking of version 8 and
// of version 6; the peer wraps the same paragraph greedily with Cairo's text extents. getTextFormat over a
// 10,000-character field whose format changes every 8 characters, and setTextFormat of the whole range
// with its relayout; the peer measures the same 1,250 runs with Cairo, switching the face between runs as
// the formats switch. Times are the thread's processor time, medians over the iterations; "ratio" is
// ours / Cairo's.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "FieldRig.h"
#include "CairoWrap.h"
#include "PeerTiming.h"
#include "player/KeyEvent.h"
#include "text/TextFieldEngine.h"
#include "text/TextFormatRecord.h"

namespace tvx {
namespace {

constexpr int32_t kWidthPixels = 400;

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

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

struct CairoText {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    cairo_t* cr = cairo_create(surface);
    CairoText() {
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 12);
    }
    ~CairoText() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Lines of a greedy wrap of the words at the width.
    int Wrap(const std::vector<std::string>& words) { return CairoWrapLines(cr, words, kWidthPixels); }
    // The width of runs of 8 characters, the face switching between bold and regular run by run.
    double MeasureRuns(const std::string& text) {
        double width = 0;
        cairo_text_extents_t e;
        for (size_t at = 0, run = 0; at < text.size(); at += 8, ++run) {
            cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                                   run & 1 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
            cairo_text_extents(cr, text.substr(at, 8).c_str(), &e);
            width += e.x_advance;
        }
        return width;
    }
};

std::vector<std::string> Words(const std::u16string& text) {
    std::vector<std::string> words;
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
    return words;
}

// A typed character at the start (0), middle (1) or end (2), in a movie of version 8 or 6.
void BM_Keystroke5k(benchmark::State& state) {
    const int where = int(state.range(0));
    const int version = int(state.range(1));
    const std::u16string text = Paragraph(5000);
    testing::FieldRig rig(version, kWidthPixels * 20, kFieldWordWrap | kFieldMultiline, 48, 1229);
    TextFieldEngine* f = rig.engine.get();
    f->flags &= ~kFieldReadOnly;
    f->ReplaceSelection(reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()), false);
    CairoText peer;
    const std::vector<std::string> words = Words(text);
    const int32_t at = where == 0 ? 0 : where == 1 ? 2500 : 5000;
    const KeyEvent key = KeyEventFromMovieCode('x', false);
    std::vector<double> ours, cairo;
    for (auto _ : state) {
        f->SetSelection(at, at, true);
        double t0 = ThreadMs();
        f->HandleKey(key);
        ours.push_back((ThreadMs() - t0) * 1000.0);
        // Taken out again untimed, so that every keystroke meets the same text.
        f->SetSelection(at, at + 1, true);
        f->DeleteSelection();
        t0 = ThreadMs();
        benchmark::DoNotOptimize(peer.Wrap(words));
        cairo.push_back((ThreadMs() - t0) * 1000.0);
    }
    if (f->textLength != 5000) state.SkipWithError("the field lost or gained text");
    state.counters["ours_us"] = Median(ours);
    state.counters["cairo_us"] = Median(cairo);
    state.counters["ratio"] = Median(ours) / Median(cairo);
    state.counters["goal_1000us_met"] = Median(ours) < 1000.0;
    state.SetLabel(std::string(where == 0 ? "start" : where == 1 ? "middle" : "end") + ", version " +
                   std::to_string(version));
}

// A 10,000-character field whose format alternates (bold or not) every 8 characters.
struct FormattedField {
    testing::FieldRig rig{8, kWidthPixels * 20, kFieldWordWrap | kFieldMultiline, 48, 1229};
    TextFieldEngine* f = rig.engine.get();
    std::u16string text = Paragraph(10000);
    FormattedField() {
        f->ReplaceSelection(reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()), false);
        TextFormatRecord* bold = TextFormatRecord::Create(nullptr);
        bold->bold = 1;
        bold->mask = TextFormatRecord::kBold;
        for (int32_t at = 8; at < 10000; at += 16) bold->ApplyToRange(f, at, at + 8);
        TextFormatRecord::Destroy(bold);
    }
};

void BM_GetTextFormat10k(benchmark::State& state) {
    FormattedField field;
    CairoText peer;
    const std::string narrow = Narrow(field.text);
    std::vector<double> ours, cairo;
    uint32_t mask = 0;
    for (auto _ : state) {
        double t0 = ThreadMs();
        TextFormatRecord* r = TextFormatRecord::Create(nullptr);
        r->MergeRange(field.f, 0, field.f->textLength);
        mask = r->mask;
        TextFormatRecord::Destroy(r);
        ours.push_back((ThreadMs() - t0) * 1000.0);
        t0 = ThreadMs();
        benchmark::DoNotOptimize(peer.MeasureRuns(narrow));
        cairo.push_back((ThreadMs() - t0) * 1000.0);
    }
    if (mask & TextFormatRecord::kBold) state.SkipWithError("bold should be mixed over the range");
    state.counters["ours_us"] = Median(ours);
    state.counters["cairo_us"] = Median(cairo);
    state.counters["ratio"] = Median(ours) / Median(cairo);
    state.counters["goal_500us_met"] = Median(ours) < 500.0;
}

void BM_SetTextFormatWhole10k(benchmark::State& state) {
    FormattedField field;
    CairoText peer;
    const std::string narrow = Narrow(field.text);
    std::vector<double> ours, cairo;
    for (auto _ : state) {
        TextFormatRecord* r = TextFormatRecord::Create(nullptr);
        r->italic = ours.size() & 1;
        r->mask = TextFormatRecord::kItalic;
        double t0 = ThreadMs();
        r->ApplyToRange(field.f, 0, field.f->textLength);
        ours.push_back((ThreadMs() - t0) * 1000.0);
        TextFormatRecord::Destroy(r);
        t0 = ThreadMs();
        benchmark::DoNotOptimize(peer.MeasureRuns(narrow));
        cairo.push_back((ThreadMs() - t0) * 1000.0);
    }
    state.counters["ours_us"] = Median(ours);
    state.counters["cairo_us"] = Median(cairo);
    state.counters["ratio"] = Median(ours) / Median(cairo);
}

BENCHMARK(BM_Keystroke5k)
    ->ArgsProduct({{0, 1, 2}, {8, 6}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK(BM_GetTextFormat10k)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_SetTextFormatWhole10k)->Unit(benchmark::kMicrosecond)->Iterations(30);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
