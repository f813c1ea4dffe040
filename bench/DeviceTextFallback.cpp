// Device text with font fallback: 10,000 runs of mixed Latin, Japanese and Korean text, each measured
// (the advances a field lays out with) and drawn into a 32-bit buffer by a "DejaVu Sans" device font,
// whose missing characters come from fontconfig's fallback faces; beside Pango with Cairo laying out and
// drawing the same strings in the same face at the same pixel size into an image surface. Both sides
// keep their font open across runs, as a field keeps its format's font. Times are the thread's processor
// time, medians of the repetitions; "ratio" is ours / Pango's. "fallback_advance_mismatches" counts the
// Japanese and Korean characters whose whole-pixel advance differs between the two (0: both took them
// from faces of the same advances, the same fallback faces).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PeerTiming.h"
#include "core/MemoryHeap.h"
#include "sys/DeviceFonts.h"

namespace tvx {
namespace {

constexpr int kW = 640, kH = 480, kRuns = 10000, kPixels = 16;
// Runs of one field's drawing in the "fields" variant.
constexpr int kFieldRuns = 10;

// UTF-8 strings of the three scripts, a few mixed within one run.
const char* const kStrings[] = {
    "Tavro Player 8 \xE3\x83\x97\xE3\x83\xAC\xE3\x82\xA4\xE3\x83\xA4\xE3\x83\xBC \xED\x94\x8C\xEB\xA0\x88\xEC\x9D\xB4\xEC\x96\xB4",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE5\xAD\x97 and Latin words",
    "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8 with 123 digits",
    "Score: 4200 \xE7\x82\xB9 / \xEC\xA0\x90\xEC\x88\x98 4200",
    "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88\xE3\x81\x8A \xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4 ABCDE",
    "The quick brown fox \xE7\x8B\x90 \xEC\x97\xAC\xEC\x9A\xB0 jumps",
    "\xE6\x9D\xB1\xE4\xBA\xAC Tokyo \xEC\x84\x9C\xEC\x9A\xB8 Seoul",
    "Menu \xE3\x83\xA1\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC \xEB\xA9\x94\xEB\x89\xB4 Options",
};
constexpr int kStringCount = int(sizeof kStrings / sizeof kStrings[0]);

std::vector<uint32_t> Codes(const char* s) {
    std::vector<uint32_t> out;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(s); *p;) {
        uint32_t c = *p++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        while (more-- > 0 && *p) c = c << 6 | (*p++ & 0x3F);
        out.push_back(c);
    }
    return out;
}

struct Ours {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kW) * kH * 4, 0xFF);
    DevicePixels target{pixels.data(), kW * 4, kW, kH};
    DeviceFont* font = DeviceFont::Open("DejaVu Sans", false, false);
    std::vector<std::vector<uint32_t>> codes;
    std::vector<int32_t> advances = std::vector<int32_t>(256);
    Ours() {
        for (const char* s : kStrings) codes.push_back(Codes(s));
    }
    ~Ours() {
        if (font) {
            font->~DeviceFont();
            FreeMemory(font);
        }
    }
    // fieldRuns > 0: a field of that many runs ends its drawing after them, which drops its borrowed faces.
    void Draw(int fieldRuns = 0) {
        for (int r = 0; r < kRuns; ++r) {
            if (fieldRuns > 0 && r % fieldRuns == 0) font->ReleaseLinkedFaces();
            const std::vector<uint32_t>& run = codes[r % kStringCount];
            font->GetAdvances(kPixels, 1.0, run.data(), int32_t(run.size()), advances.data());
            font->DrawRun(target, 4 + (r % 7) * 8, 20 + (r % 27) * 17, kPixels, 1.0, 0x102030, run.data(),
                          int32_t(run.size()), advances.data());
        }
    }
};

struct Pango {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    Pango() {
        PangoFontDescription* d = pango_font_description_from_string("DejaVu Sans");
        pango_font_description_set_absolute_size(d, kPixels * PANGO_SCALE);
        pango_layout_set_font_description(layout, d);
        pango_font_description_free(d);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0x10 / 255.0, 0x20 / 255.0, 0x30 / 255.0);
    }
    ~Pango() {
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void Draw() {
        for (int r = 0; r < kRuns; ++r) {
            pango_layout_set_text(layout, kStrings[r % kStringCount], -1);
            cairo_move_to(cr, 4 + (r % 7) * 8, 4 + (r % 27) * 17);
            pango_cairo_show_layout(cr, layout);
        }
        cairo_surface_flush(surface);
    }
    // Pango's whole-pixel advance of every character of the string, in order.
    std::vector<int32_t> Advances(const char* s) {
        std::vector<int32_t> out;
        pango_layout_set_text(layout, s, -1);
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        do {
            PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
            if (run == nullptr) continue;
            for (int g = 0; g < run->glyphs->num_glyphs; ++g)
                out.push_back((run->glyphs->glyphs[g].geometry.width + PANGO_SCALE / 2) / PANGO_SCALE);
        } while (pango_layout_iter_next_run(it));
        pango_layout_iter_free(it);
        return out;
    }
};

void BM_DeviceTextFallbackBesidePango(benchmark::State& state) {
    Ours ours;
    Pango pango;
    if (ours.font == nullptr) {
        state.SkipWithError("no device font for DejaVu Sans (fonts-dejavu-core)");
        return;
    }
    // The same faces: each character's advance as both measure it.
    int mismatches = 0, characters = 0;
    for (int s = 0; s < kStringCount; ++s) {
        const std::vector<uint32_t>& run = ours.codes[s];
        std::vector<int32_t> mine(run.size());
        ours.font->GetAdvances(kPixels, 1.0, run.data(), int32_t(run.size()), mine.data());
        const std::vector<int32_t> theirs = pango.Advances(kStrings[s]);
        if (theirs.size() != mine.size()) {
            mismatches += int(run.size());
            continue;
        }
        // Only the characters the fallback faces give: Pango kerns Latin pairs and may give a space the
        // advance of the neighbouring run's face, which a device font does not.
        for (size_t i = 0; i < run.size(); ++i) {
            if (run[i] < 0x2E80) continue;
            mismatches += mine[i] != theirs[i];
            ++characters;
        }
    }
    const std::vector<double> medians =
        MedianDrawTimes(state, {[&] { ours.Draw(); }, [&] { pango.Draw(); }, [&] { ours.Draw(kFieldRuns); }});
    state.counters["ours_ms"] = medians[0];
    state.counters["pango_ms"] = medians[1];
    state.counters["ratio"] = medians[0] / medians[1];
    state.counters["ours_fields_ms"] = medians[2];
    state.counters["ratio_fields"] = medians[2] / medians[1];
    state.counters["fallback_characters"] = characters;
    state.counters["fallback_advance_mismatches"] = mismatches;
    ours.font->ReleaseLinkedFaces();
    ReleaseDeviceFontCache();
}
BENCHMARK(BM_DeviceTextFallbackBesidePango)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Pango's font map and Cairo's faces hold fontconfig's caches, which the device fonts' end of
    // fontconfig at exit expects released.
    pango_cairo_font_map_set_default(nullptr);
    cairo_debug_reset_static_data();
    return 0;
}
