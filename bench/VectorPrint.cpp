// Vector printing: 50 pages of a frame of 300 shapes (solid fills, translucent fills, strokes) printed as
// paths into a PDF in memory, beside Cairo drawing the same paths (handed to it here) into a PDF surface in
// the same run. Each iteration makes both documents, timed apart in the thread's processor time; the counters
// give the median of each and the ratio ours / Cairo's (goal: at most 1.5). The size of a vector page is
// compared with the same page printed as a picture (goal: at most a fifth).
#include <benchmark/benchmark.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cairo-pdf.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PeerTiming.h"
#include "ShapeScene.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/PrintPage.h"
#include "render/VectorPrint.h"
#include "sys/PdfPages.h"

namespace tvx {
namespace {

using namespace testing;

constexpr int kWidth = 800, kHeight = 600, kShapes = 300, kPages = 50;
constexpr double kPaperWidth = 595.276, kPaperHeight = 841.89, kMargin = 18;

struct SceneShape {
    Geometry geometry;
    builder::Rgba color;
    bool stroke;
    int32_t tx, ty;
};

std::vector<SceneShape> Scene() {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> x(0, kWidth * 20 - 3000), y(0, kHeight * 20 - 3000), size(400, 3000),
        channel(0, 255);
    std::vector<SceneShape> shapes;
    for (int i = 0; i < kShapes; ++i) {
        const int s = size(rng);
        SceneShape shape;
        shape.geometry = i % 2 ? Rectangle(0, 0, s, s * 2 / 3) : Circle(s / 2);
        shape.color = {uint8_t(channel(rng)), uint8_t(channel(rng)), uint8_t(channel(rng)), uint8_t(i % 3 ? 255 : 128)};
        shape.stroke = i % 5 == 0;
        shape.tx = x(rng), shape.ty = y(rng);
        shapes.push_back(shape);
    }
    return shapes;
}

std::vector<uint8_t> SceneMovie(const std::vector<SceneShape>& shapes) {
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetStageSize(kWidth, kHeight);
    movie.AddTag(9, builder::TagWriter().Rgb(255, 255, 255));
    uint16_t id = 1;
    for (const SceneShape& s : shapes) {
        builder::ShapeDesc desc;
        std::vector<builder::ShapeRecord> records = Records(s.geometry);
        if (s.stroke) {
            desc.styles.lines = {builder::LineStyleDesc{100, 100, s.color, {}, 0, 0x300, std::nullopt}};
            records[0].fill0.reset();
            records[0].line = 1;
        } else {
            desc.styles.fills = {builder::FillStyleDesc::Solid(s.color)};
        }
        desc.records = records;
        movie.AddTag(32, builder::ShapeBody(32, id, BoundsOf(s.geometry), desc));
        builder::AddPlace(movie, {.depth = id, .character = id, .matrix = builder::MatrixDesc::Translate(s.tx, s.ty)});
        ++id;
    }
    movie.ShowFrame();
    return movie.Build();
}

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void BM_FiftyVectorPagesBesideCairo(benchmark::State& state) {
    const std::vector<SceneShape> shapes = Scene();
    const std::vector<uint8_t> bytes = SceneMovie(shapes);
    auto player = std::make_unique<CorePlayer>();
    player->rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player->rootLevel->Finish();
    OffscreenBuffer target(nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 0);
    RenderMovieFrame(player.get(), 0, &target, kRenderScaleBest);
    DisplayObject* root = player->rootLevel->owner;
    const Rect area = player->rootLevel->FrameRect();
    const double pageWidth = kPaperWidth - 2 * kMargin;
    const double pointsPerTwip = pageWidth / (area.Width());
    const double height = area.Height() * pointsPerTwip;

    std::string ours, peer;
    auto print = [&] {
        PdfPages document;
        document.OpenInMemory(kPaperWidth, kPaperHeight);
        for (int page = 0; page < kPages; ++page) {
            GdiPrintDevice device;
            if (!PrintPageAsVectors(player.get(), root, area, pointsPerTwip * GdiPrintDevice::kUnitsPerPoint,
                                    player->display->backgroundColor, &device))
                return false;
            document.AddVectorPage(device.ops, kMargin, kMargin, pageWidth, height, 1 / GdiPrintDevice::kUnitsPerPoint);
        }
        document.Close();
        ours = document.Bytes();
        return true;
    };
    auto cairo = [&] {
        peer.clear();
        cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Append, &peer, kPaperWidth, kPaperHeight);
        cairo_t* cr = cairo_create(surface);
        cairo_matrix_t stage;
        cairo_matrix_init(&stage, pointsPerTwip, 0, 0, pointsPerTwip, kMargin, kMargin);
        for (int page = 0; page < kPages; ++page) {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_rectangle(cr, kMargin, kMargin, pageWidth, height);
            cairo_fill(cr);
            for (const SceneShape& s : shapes) {
                CairoShapePath(cr, s.geometry, stage, {Affine::Place(0, 1, s.tx, s.ty)});
                cairo_set_source_rgba(cr, s.color.r / 255.0, s.color.g / 255.0, s.color.b / 255.0, s.color.a / 255.0);
                if (s.stroke) {
                    cairo_set_line_width(cr, 100 * pointsPerTwip);
                    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                    cairo_stroke(cr);
                } else {
                    cairo_fill(cr);
                }
            }
            cairo_show_page(cr);
        }
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
    };
    if (!print()) {
        state.SkipWithError("the page was refused as paths");
        return;
    }
    std::vector<double> oursMs, peerMs;
    for (auto _ : state) {
        double t0 = ThreadMs();
        print();
        oursMs.push_back(ThreadMs() - t0);
        t0 = ThreadMs();
        cairo();
        peerMs.push_back(ThreadMs() - t0);
    }
    // The same page as a picture (four image pixels a point), and as paths, one page each.
    PrintedPage picture;
    int32_t w = int32_t(pageWidth * 4), h = int32_t(height * 4);
    LimitPrintImageSize(&w, &h);
    RenderPrintPage(player.get(), root, area, w, h, &picture);
    PdfPages pictureDocument, pathDocument;
    pictureDocument.OpenInMemory(kPaperWidth, kPaperHeight);
    pictureDocument.AddImagePage(picture.pixels.data(), picture.width, picture.height, kMargin, kMargin, pageWidth, height);
    pictureDocument.Close();
    GdiPrintDevice device;
    PrintPageAsVectors(player.get(), root, area, pointsPerTwip * GdiPrintDevice::kUnitsPerPoint,
                       player->display->backgroundColor, &device);
    pathDocument.OpenInMemory(kPaperWidth, kPaperHeight);
    pathDocument.AddVectorPage(device.ops, kMargin, kMargin, pageWidth, height, 1 / GdiPrintDevice::kUnitsPerPoint);
    pathDocument.Close();
    const double a = Median(oursMs), b = Median(peerMs);
    state.counters["ours_ms"] = a;
    state.counters["cairo_ms"] = b;
    state.counters["ratio"] = a / b;
    state.counters["ours_pdf_kb"] = double(ours.size()) / 1024;
    state.counters["cairo_pdf_kb"] = double(peer.size()) / 1024;
    state.counters["size_vs_picture"] = double(pathDocument.Bytes().size()) / double(pictureDocument.Bytes().size());
}

}  // namespace

BENCHMARK(BM_FiftyVectorPagesBesideCairo)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace tvx

BENCHMARK_MAIN();
