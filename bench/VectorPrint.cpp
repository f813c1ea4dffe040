// Vector printing: 50 pages of a frame of 300 shapes printed as paths into a PDF in memory, beside Cairo
// drawing the same into a PDF surface in the same run. Argument 0: solid fills, translucent fills and strokes
// (Cairo gets the same paths). Argument 1 adds linear gradients and bitmap fills (ours: pictures clipped to
// their paths; Cairo: its own shadings and image patterns) and a clip layer of two discs over the first 20
// shapes (ours: a mask group; Cairo: the same). Each iteration makes both documents, timed apart in the
// thread's processor time; the counters give the median of each and the ratio ours / Cairo's (goal: at most
// 1.5). The size of a vector page is compared with the same page printed as a picture (goal: at most a fifth).
#include <benchmark/benchmark.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cairo-pdf.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BitmapTags.h"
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

// Generates one random scene of shapes and expresses it twice: as movie bytes that the player
// loads, and as direct Cairo calls. The print and cairo lambdas each turn it into a document of
// kPages pages held in a string, and the loop times them alternately. Both sides share the shape
// list, the bitmap pixels, the disc table and the twips-to-points scale, so a change to the
// scene's look has to be made in SceneMovie and in the cairo lambda alike. Single-page documents
// made after the loop supply the size comparison.
constexpr int kWidth = 800, kHeight = 600, kShapes = 300, kPages = 50;
// An A4 sheet in points, 72 to the inch. With the margin on both sides, 559.276 points of width
// are left for the stage.
constexpr double kPaperWidth = 595.276, kPaperHeight = 841.89, kMargin = 18;

constexpr int kClipped = 20, kBitmapSide = 8;
// Shapes are numbered from 1 to kShapes, so these ids must stay above 300 to avoid a clash.
constexpr uint16_t kBitmapId = 1000, kClipId = 1001, kDiscId = 1002;

// The geometry is in the shape's own twips; tx and ty move it to its place on the stage.
struct SceneShape {
    enum Kind { kSolid, kStroke, kGradient, kBitmap } kind;
    Geometry geometry;
    builder::Rgba color;
    int32_t tx, ty;
    int32_t size;
};

// The bitmap of the bitmap fills: 8 x 8 pixels of fixed colours, opaque.
std::vector<uint32_t> BitmapPixels() {
    std::vector<uint32_t> pixels;
    // Red and green wrap at 256, while blue falls from 255 to 255 - 63 * 3 = 66 and so never goes
    // negative. The top byte is alpha.
    for (int i = 0; i < kBitmapSide * kBitmapSide; ++i)
        pixels.push_back(0xff000000u | uint32_t(i * 37 % 256) << 16 | uint32_t(i * 91 % 256) << 8 | uint32_t(255 - i * 3));
    return pixels;
}

// The clip layer's discs, in the stage's twips.
constexpr int32_t kDiscs[2][3] = {{2000, 2000, 3000}, {7000, 3000, 2500}};  // x, y of the top-left, radius

// Mixed: some shapes are gradients and bitmap fills and the first ones lie in a clip layer; otherwise only
// solid fills and strokes.
std::vector<SceneShape> Scene(bool mixed) {
    // The seed is fixed, and each shape draws the same count of random numbers whatever its kind.
    // Both arguments therefore get identical sizes, colours and positions, and only the kinds
    // differ.
    std::mt19937 rng(11);
    // Positions stop 3000 twips, the largest size, short of the stage's right and bottom edges: x
    // goes up to 16000 - 3000 = 13000.
    std::uniform_int_distribution<int> x(0, kWidth * 20 - 3000), y(0, kHeight * 20 - 3000), size(400, 3000),
        channel(0, 255);
    std::vector<SceneShape> shapes;
    for (int i = 0; i < kShapes; ++i) {
        const int s = size(rng);
        SceneShape shape;
        shape.size = s;
        shape.geometry = i % 2 ? Rectangle(0, 0, s, s * 2 / 3) : Circle(s / 2);
        // Shapes whose index is a multiple of 3 are half transparent. Gradient and bitmap indices
        // leave remainder 1, so those shapes are opaque.
        shape.color = {uint8_t(channel(rng)), uint8_t(channel(rng)), uint8_t(channel(rng)), uint8_t(i % 3 ? 255 : 128)};
        // The tests run in order, strokes first. 7 and 22 modulo 30 are never multiples of 5, so
        // gradients and bitmaps replace solid fills, not strokes. They come to 10 each: gradients
        // at odd indices are rectangles, bitmaps at even ones are circles.
        shape.kind = i % 5 == 0                ? SceneShape::kStroke
                     : mixed && i % 30 == 7  ? SceneShape::kGradient
                     : mixed && i % 30 == 22 ? SceneShape::kBitmap
                                             : SceneShape::kSolid;
        shape.tx = x(rng), shape.ty = y(rng);
        shapes.push_back(shape);
    }
    return shapes;
}

builder::Rgba Inverse(builder::Rgba c) { return {uint8_t(255 - c.r), uint8_t(255 - c.g), uint8_t(255 - c.b), 255}; }

// Defines each shape and places it in the same pass, in list order, so later shapes cover earlier
// ones just as in the Cairo loop. The bitmap is defined ahead of the shapes that refer to it.
std::vector<uint8_t> SceneMovie(const std::vector<SceneShape>& shapes, bool mixed) {
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetStageSize(kWidth, kHeight);
    movie.AddTag(9, builder::TagWriter().Rgb(255, 255, 255));
    builder::LosslessBitmap bitmap;
    bitmap.id = kBitmapId, bitmap.width = bitmap.height = kBitmapSide;
    bitmap.pixels = BitmapPixels();
    movie.AddTag(bitmap.TagCode(), bitmap.Body(), true);
    uint16_t id = 1;
    for (const SceneShape& s : shapes) {
        builder::ShapeDesc desc;
        std::vector<builder::ShapeRecord> records = Records(s.geometry);
        const builder::RectDesc bounds = BoundsOf(s.geometry);
        if (s.kind == SceneShape::kStroke) {
            desc.styles.lines = {builder::LineStyleDesc{100, 100, s.color, {}, 0, 0x300, std::nullopt}};
            // The first record selects the styles. Its fill is cleared and line style 1 chosen, as
            // the shape has no fill styles to refer to; style numbers start at 1.
            records[0].fill0.reset();
            records[0].line = 1;
        } else if (s.kind == SceneShape::kGradient) {
            // Across the shape's width, from its colour to the opposite.
            builder::MatrixDesc m = builder::MatrixDesc::Translate((bounds.xmin + bounds.xmax) / 2, (bounds.ymin + bounds.ymax) / 2);
            m.hasScale = true;
            // The gradient square is 32768 units wide and centred on the origin, hence the
            // translation to the middle of the bounds. For a width of 3000 the 16.16 scale is
            // 6000, and 32768 * 6000 / 65536 = 3000.
            m.scaleX = m.scaleY = int32_t(int64_t(bounds.xmax - bounds.xmin) * 65536 / 32768);
            desc.styles.fills = {builder::FillStyleDesc::Gradient(
                0x10, m, {{0, builder::Rgba{s.color.r, s.color.g, s.color.b, 255}}, {255, Inverse(s.color)}})};
        } else if (s.kind == SceneShape::kBitmap) {
            // The bitmap stretched over the shape's bounds, smoothed.
            builder::MatrixDesc m = builder::MatrixDesc::Translate(bounds.xmin, bounds.ymin);
            m.hasScale = true;
            // Maps one bitmap pixel to an eighth of the bounds: a width of 3000 gives 375 twips
            // per pixel in 16.16.
            m.scaleX = int32_t(int64_t(bounds.xmax - bounds.xmin) * 65536 / kBitmapSide);
            m.scaleY = int32_t(int64_t(bounds.ymax - bounds.ymin) * 65536 / kBitmapSide);
            desc.styles.fills = {builder::FillStyleDesc::Bitmap(0x41, kBitmapId, m)};
        } else {
            desc.styles.fills = {builder::FillStyleDesc::Solid(s.color)};
        }
        desc.records = records;
        movie.AddTag(32, builder::ShapeBody(32, id, bounds, desc));
        // Depth is id + 1, which leaves depth 1 free for the clip layer below.
        builder::AddPlace(movie, {.depth = uint16_t(id + 1), .character = id, .matrix = builder::MatrixDesc::Translate(s.tx, s.ty)});
        ++id;
    }
    // The clip layer below the first shapes: a clip of two discs.
    builder::MovieBuilder clip;
    // The disc definitions go into the movie, but their placements go into the sprite, so that one
    // character can act as the clip for both.
    for (int d = 0; d < 2; ++d) {
        builder::ShapeDesc disc;
        disc.styles.fills = {builder::FillStyleDesc::Solid(builder::Rgba{0, 0, 0, 255})};
        const Geometry g = Circle(kDiscs[d][2]);
        disc.records = Records(g);
        movie.AddTag(32, builder::ShapeBody(32, uint16_t(kDiscId + d), BoundsOf(g), disc));
        builder::AddPlace(clip, {.depth = uint16_t(d + 1), .character = uint16_t(kDiscId + d),
                                 .matrix = builder::MatrixDesc::Translate(kDiscs[d][0], kDiscs[d][1])});
    }
    clip.ShowFrame();
    builder::AddSprite(movie, kClipId, clip);
    // The clip reaches up to depth 21, which holds shape 20, so exactly the first kClipped shapes
    // are masked. Without mixed the sprite is defined but not placed.
    if (mixed) builder::AddPlace(movie, {.depth = 1, .character = kClipId, .clipDepth = uint16_t(kClipped + 1)});
    movie.ShowFrame();
    return movie.Build();
}

// Cairo calls this with each piece of the PDF; the closure is the string that collects them.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void BM_FiftyVectorPagesBesideCairo(benchmark::State& state) {
    const bool mixed = state.range(0) != 0;
    const std::vector<SceneShape> shapes = Scene(mixed);
    const std::vector<uint8_t> bytes = SceneMovie(shapes, mixed);
    auto player = std::make_unique<CorePlayer>();
    player->rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player->rootLevel->Finish();
    OffscreenBuffer target(nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 0);
    RenderMovieFrame(player.get(), 0, &target, kRenderScaleBest);
    DisplayObject* root = player->rootLevel->owner;
    const Rect area = player->rootLevel->FrameRect();
    const double pageWidth = kPaperWidth - 2 * kMargin;
    // The stage fills the printable width: 559.276 / 16000 is about 0.035 points per twip, which
    // makes the height about 419.5 points.
    const double pointsPerTwip = pageWidth / (area.Width());
    const double height = area.Height() * pointsPerTwip;

    std::vector<uint32_t> pixels = BitmapPixels();
    std::string ours, peer;
    // Returns false at the first page that cannot be printed as paths, leaving the previous
    // document in ours, since the bytes are stored only after the last page.
    auto print = [&] {
        PdfPages document;
        document.OpenInMemory(kPaperWidth, kPaperHeight);
        for (int page = 0; page < kPages; ++page) {
            // A new device for each page, so its operations and images do not carry over. The page
            // is recorded at kUnitsPerPoint units to the point, and AddVectorPage gets the inverse
            // as its scale.
            GdiPrintDevice device;
            if (!PrintPageAsVectors(player.get(), root, area, pointsPerTwip * GdiPrintDevice::kUnitsPerPoint,
                                    player->display->backgroundColor, &device))
                return false;
            document.AddVectorPage(device.ops, device.images, device.texts, device.paints, kMargin, kMargin, pageWidth,
                                   height, 1 / GdiPrintDevice::kUnitsPerPoint);
        }
        document.Close();
        ours = document.Bytes();
        return true;
    };
    auto cairo = [&] {
        // Append only adds to the string, so without this each run would pile onto the last and
        // inflate cairo_pdf_kb.
        peer.clear();
        cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Append, &peer, kPaperWidth, kPaperHeight);
        cairo_t* cr = cairo_create(surface);
        cairo_matrix_t stage;
        // Takes twips to points and adds the margin. It is applied to the path points, not set on
        // the context, so widths and patterns below are given in points.
        cairo_matrix_init(&stage, pointsPerTwip, 0, 0, pointsPerTwip, kMargin, kMargin);
        for (int page = 0; page < kPages; ++page) {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_rectangle(cr, kMargin, kMargin, pageWidth, height);
            cairo_fill(cr);
            for (size_t i = 0; i < shapes.size(); ++i) {
                const SceneShape& s = shapes[i];
                // From here drawing goes to a temporary group, which is taken back after shape
                // kClipped and painted through the discs.
                if (mixed && i == 0) cairo_push_group(cr);
                CairoShapePath(cr, s.geometry, stage, {Affine::Place(0, 1, s.tx, s.ty)});
                const builder::RectDesc b = BoundsOf(s.geometry);
                // The shape's bounds on the page, in points, used to lay out the gradient and the
                // bitmap.
                const double x0 = kMargin + (s.tx + b.xmin) * pointsPerTwip, x1 = kMargin + (s.tx + b.xmax) * pointsPerTwip;
                const double y0 = kMargin + (s.ty + b.ymin) * pointsPerTwip, y1 = kMargin + (s.ty + b.ymax) * pointsPerTwip;
                if (s.kind == SceneShape::kStroke) {
                    cairo_set_source_rgba(cr, s.color.r / 255.0, s.color.g / 255.0, s.color.b / 255.0, s.color.a / 255.0);
                    cairo_set_line_width(cr, 100 * pointsPerTwip);
                    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                    cairo_stroke(cr);
                } else if (s.kind == SceneShape::kGradient) {
                    // The axis is horizontal, so the colour depends on x alone and the y of 0 has
                    // no effect.
                    cairo_pattern_t* g = cairo_pattern_create_linear(x0, 0, x1, 0);
                    const builder::Rgba e = Inverse(s.color);
                    cairo_pattern_add_color_stop_rgb(g, 0, s.color.r / 255.0, s.color.g / 255.0, s.color.b / 255.0);
                    cairo_pattern_add_color_stop_rgb(g, 1, e.r / 255.0, e.g / 255.0, e.b / 255.0);
                    cairo_set_source(cr, g);
                    cairo_fill(cr);
                    cairo_pattern_destroy(g);
                } else if (s.kind == SceneShape::kBitmap) {
                    // The surface borrows the memory of pixels, which must outlive it. RGB24
                    // ignores the top byte, so the bitmap counts as opaque.
                    cairo_surface_t* image = cairo_image_surface_create_for_data(
                        reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_RGB24, kBitmapSide, kBitmapSide,
                        kBitmapSide * 4);
                    cairo_pattern_t* p = cairo_pattern_create_for_surface(image);
                    cairo_matrix_t m;
                    cairo_matrix_init(&m, (x1 - x0) / kBitmapSide, 0, 0, (y1 - y0) / kBitmapSide, x0, y0);
                    // Cairo's pattern matrix goes from the page to the image, the reverse of the
                    // placement just built, hence the inversion.
                    cairo_matrix_invert(&m);
                    cairo_pattern_set_matrix(p, &m);
                    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
                    cairo_set_source(cr, p);
                    cairo_fill(cr);
                    cairo_pattern_destroy(p);
                    cairo_surface_destroy(image);
                } else {
                    cairo_set_source_rgba(cr, s.color.r / 255.0, s.color.g / 255.0, s.color.b / 255.0, s.color.a / 255.0);
                    cairo_fill(cr);
                }
                if (mixed && i + 1 == kClipped) {
                    // The first shapes show only inside the two discs.
                    cairo_pattern_t* content = cairo_pop_group(cr);
                    // A second group receives the discs as the mask. Only its alpha matters to
                    // cairo_mask, so any opaque colour would do.
                    cairo_push_group(cr);
                    for (const auto& d : kDiscs)
                        CairoShapePath(cr, Circle(d[2]), stage, {Affine::Place(0, 1, d[0], d[1])});
                    cairo_set_source_rgb(cr, 0, 0, 0);
                    cairo_fill(cr);
                    cairo_pattern_t* mask = cairo_pop_group(cr);
                    cairo_set_source(cr, content);
                    cairo_mask(cr, mask);
                    // Popping a group hands its pattern to the caller, so both must be released on
                    // every page.
                    cairo_pattern_destroy(mask);
                    cairo_pattern_destroy(content);
                }
            }
            cairo_show_page(cr);
        }
        cairo_destroy(cr);
        // Finishing writes out the rest of the PDF through Append, so peer is complete only after
        // this call.
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
    };
    // An untimed run finds a refused page before any measuring, which is why the loop can ignore
    // the result.
    if (!print()) {
        state.SkipWithError("the page was refused as paths");
        return;
    }
    std::vector<double> oursMs, peerMs;
    for (auto _ : state) {
        double t0 = ThreadMs();
        print();
        oursMs.push_back(ThreadMs() - t0);
        // The clock is read again so that storing the first time is not charged to Cairo.
        t0 = ThreadMs();
        cairo();
        peerMs.push_back(ThreadMs() - t0);
    }
    // The same page as a picture (four image pixels a point), and as paths, one page each.
    PrintedPage picture;
    // About 2237 by 1677 pixels, with fractions cut off.
    int32_t w = int32_t(pageWidth * 4), h = int32_t(height * 4);
    PrintPageAsBitmap(player.get(), root, area, w, h, &picture);
    PdfPages pictureDocument, pathDocument;
    pictureDocument.OpenInMemory(kPaperWidth, kPaperHeight);
    pictureDocument.AddImagePage(picture.pixels.data(), picture.width, picture.height, kMargin, kMargin, pageWidth, height);
    pictureDocument.Close();
    GdiPrintDevice device;
    PrintPageAsVectors(player.get(), root, area, pointsPerTwip * GdiPrintDevice::kUnitsPerPoint,
                       player->display->backgroundColor, &device);
    pathDocument.OpenInMemory(kPaperWidth, kPaperHeight);
    pathDocument.AddVectorPage(device.ops, device.images, device.texts, device.paints, kMargin, kMargin, pageWidth,
                               height, 1 / GdiPrintDevice::kUnitsPerPoint);
    pathDocument.Close();
    // Medians keep a single slow iteration from shifting the ratio.
    const double a = Median(oursMs), b = Median(peerMs);
    state.counters["ours_ms"] = a;
    state.counters["cairo_ms"] = b;
    state.counters["ratio"] = a / b;
    // These sizes are of the last full documents, all kPages pages, whereas size_vs_picture
    // compares one page with one page.
    state.counters["ours_pdf_kb"] = double(ours.size()) / 1024;
    state.counters["cairo_pdf_kb"] = double(peer.size()) / 1024;
    state.counters["size_vs_picture"] = double(pathDocument.Bytes().size()) / double(pictureDocument.Bytes().size());
}

}  // namespace

// 0: solid fills, translucent fills and strokes; 1: with gradients, bitmap fills and a clip layer of two shapes.
BENCHMARK(BM_FiftyVectorPagesBesideCairo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace tvx

BENCHMARK_MAIN();
