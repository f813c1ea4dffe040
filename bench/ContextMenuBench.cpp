// Right-click to menu shown, without the window system's own share: the core's model and the window's
// menu built from it (ShowContextMenu, no movie), then the whole stage menu (20 items) laid out with the
// device font's measures and drawn, as the popup does. The peer is Cairo drawing the same rectangle and
// captions with its own text path, and nothing else. Reported in milliseconds (goal: under 50) with the
// ratio.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <vector>

#include "PeerTiming.h"
#include "host/MenuView.h"
#include "host/PlatformContext.h"
#include "host/PopupMenu.h"
#include "host/WindowPlayer.h"
#include "sys/DeviceFonts.h"

namespace {

using namespace tvx;

void ShowMenu(WindowPlayer& player, PopupMenu* stage, DeviceFont* font, std::vector<uint8_t>& pixels) {
    player.ShowContextMenu(40, 30);
    MenuView view;
    view.Layout(stage, font);
    pixels.resize(size_t(view.Width()) * view.Height() * 4);
    view.Paint(pixels.data(), view.Width() * 4, font);
    player.ChooseMenuCommand(0);
}

void CairoMenu(PopupMenu* menu, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
    cairo_rectangle(cr, 1, 1, width - 2, height - 2);
    cairo_fill(cr);
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, MenuView::kTextHeight);
    cairo_set_source_rgb(cr, 0, 0, 0);
    double y = 4;
    for (int32_t i = 0; i < menu->Count(); ++i) {
        const PopupMenu::Item* item = menu->At(i);
        if (item->id == 0) {
            y += MenuView::kSeparatorHeight;
            continue;
        }
        char shown[sizeof item->caption];
        PopupMenu::ShownCaption(item->caption, shown, sizeof shown);
        cairo_move_to(cr, 25, y + 15);
        cairo_show_text(cr, shown);
        y += MenuView::kItemHeight;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void RightClickToMenuShown(benchmark::State& state) {
    WindowPlayer player(&GetPlatformContext());
    DeviceFont* font = DeviceFont::Open("_sans", false, false);
    std::vector<uint8_t> pixels;
    PopupMenu stage;
    stage.Load(604);
    MenuView measured;
    measured.Layout(&stage, font);
    std::vector<double> ours, peer;
    ShowMenu(player, &stage, font, pixels);
    CairoMenu(&stage, measured.Width(), measured.Height());
    for (auto _ : state) {
        double t0 = ThreadMs();
        ShowMenu(player, &stage, font, pixels);
        ours.push_back(ThreadMs() - t0);
        t0 = ThreadMs();
        CairoMenu(&stage, measured.Width(), measured.Height());
        peer.push_back(ThreadMs() - t0);
    }
    state.counters["ours_ms"] = Median(ours);
    state.counters["cairo_ms"] = Median(peer);
    state.counters["ratio_to_cairo"] = Median(ours) / Median(peer);
    delete font;
}

}  // namespace

BENCHMARK(RightClickToMenuShown)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
