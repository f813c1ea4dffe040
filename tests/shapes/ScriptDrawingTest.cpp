// Scenes drawn by scripts through the drawing methods, rendered headless at each quality and compared
// with Cairo drawing the same paths: solid, linear, radial and focal gradient fills with each spread
// method, strokes with their caps and joins, and hairlines.
//
// Tolerance: a pixel matches when no channel differs by more than 24 (the two rasterizers place
// anti-aliased edges and gradient steps a little differently); at most 3% of the pixels may miss (5% at
// medium quality, whose 2 x 2 sub-pixels give edge pixels coarser steps than Cairo's), and the mean
// difference over all channels stays below 3 (below 6 at low quality, drawn without anti-aliasing like
// Cairo's there, but with other rounding of edge pixels).
#include <gtest/gtest.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../globals/ClipFixture.h"
#include "host/OffscreenBuffer.h"
#include "player/FrameRender.h"

namespace tvx {
namespace {

constexpr int kW = 160, kH = 120;

class ScriptDrawingTest : public ClipFixture {
public:
    struct Comparison {
        double missed;  // fraction of pixels beyond the per-pixel tolerance
        double mean;    // mean channel difference
    };
    // Our frame of the movie at a scale against Cairo's drawing of the scene on white.
    Comparison Compare(int scale, const std::function<void(cairo_t*)>& scene) {
        OffscreenBuffer ours{nullptr, kW, kH, SurfaceFormat::Argb32, nullptr, 0};
        EXPECT_TRUE(RenderMovieFrame(&player, -1, &ours, scale));
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_antialias(cr, scale == 1 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_BEST);
        scene(cr);
        cairo_surface_flush(surface);
        const unsigned char* theirs = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        int missed = 0;
        double total = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                uint32_t a, b;
                std::memcpy(&a, ours.bits + y * ours.rowStride + 4 * x, 4);
                std::memcpy(&b, theirs + y * stride + 4 * x, 4);
                int worst = 0;
                for (int c = 0; c < 24; c += 8) {
                    int d = std::abs(int(a >> c & 255) - int(b >> c & 255));
                    worst = std::max(worst, d);
                    total += d;
                }
                missed += worst > 24;
            }
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return {double(missed) / (kW * kH), total / (3.0 * kW * kH)};
    }
    void ExpectClose(const std::function<void(cairo_t*)>& scene) {
        for (int scale : {1, 2, 4}) {
            SCOPED_TRACE(scale);
            Comparison c = Compare(scale, scene);
            EXPECT_LE(c.missed, scale == 2 ? 0.05 : 0.03);
            EXPECT_LE(c.mean, scale == 1 ? 6.0 : 3.0);
        }
    }
    // The scene's clip at the top left of the stage.
    void Start() {
        BootClips(8);
        Words("$a '_visible' false set $b '_visible' false set $v '_visible' false set "
              "'d' 4 'd' 2 $this 'createEmptyMovieClip' call setvar");
    }
    // Words calling the method of variable clip with the arguments in their order.
    static std::string Call(const std::string& clip, const std::string& method, std::vector<std::string> args) {
        std::string w;
        for (auto it = args.rbegin(); it != args.rend(); ++it) w += *it + " ";
        return w + std::to_string(args.size()) + " $" + clip + " '" + method + "' call pop ";
    }
    static void SetRgb(cairo_t* cr, uint32_t rgb) {
        cairo_set_source_rgb(cr, (rgb >> 16 & 255) / 255.0, (rgb >> 8 & 255) / 255.0, (rgb & 255) / 255.0);
    }
};

TEST_F(ScriptDrawingTest, SolidFillsAndCurves) {
    Start();
    Words(Call("d", "beginFill", {"3368601"}) + Call("d", "moveTo", {"10", "10"}) + Call("d", "lineTo", {"70", "10"}) +
          Call("d", "curveTo", {"130", "40", "100", "110"}) + Call("d", "lineTo", {"10", "110"}) +
          Call("d", "endFill", {}) + Call("d", "beginFill", {"16711680", "50"}) + Call("d", "moveTo", {"100", "20"}) +
          Call("d", "lineTo", {"150", "20"}) + Call("d", "lineTo", {"150", "70"}) + Call("d", "endFill", {}));
    ExpectClose([](cairo_t* cr) {
        SetRgb(cr, 3368601);
        cairo_move_to(cr, 10, 10);
        cairo_line_to(cr, 70, 10);
        // The quadratic (70,10) (130,40) (100,110) as a cubic.
        cairo_curve_to(cr, 70 + 2.0 / 3 * 60, 10 + 2.0 / 3 * 30, 100 + 2.0 / 3 * 30, 110 + 2.0 / 3 * -70, 100, 110);
        cairo_line_to(cr, 10, 110);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
        cairo_move_to(cr, 100, 20);
        cairo_line_to(cr, 150, 20);
        cairo_line_to(cr, 150, 70);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
}

// A gradient of red to blue over a box of 100 x 80 at (30, 20), spread as given, filling the stage.
struct GradientCase {
    const char* type;
    const char* spread;
    double focal;
    cairo_extend_t extend;
};

class ScriptGradientTest : public ScriptDrawingTest, public ::testing::WithParamInterface<GradientCase> {};

TEST_P(ScriptGradientTest, MatchesCairo) {
    const GradientCase g = GetParam();
    Start();
    const std::string focal = std::to_string(g.focal);
    // Eight arguments: the focal point is read for radial gradients. (makeArray takes the last pushed
    // element first.)
    Words(Call("d", "beginGradientFill",
               {std::string("'") + g.type + "'", "255 16711680 2 makeArray", "100 100 2 makeArray",
                "255 0 2 makeArray", "'matrixType' 'box' 'x' 30 'y' 20 'w' 100 'h' 80 'r' 0 6 makeObject",
                std::string("'") + g.spread + "'", "'RGB'", focal}) +
          Call("d", "moveTo", {"0", "0"}) + Call("d", "lineTo", {"160", "0"}) + Call("d", "lineTo", {"160", "120"}) +
          Call("d", "lineTo", {"0", "120"}) + Call("d", "endFill", {}));
    ExpectClose([&](cairo_t* cr) {
        cairo_pattern_t* p = std::strcmp(g.type, "linear") == 0
                                 ? cairo_pattern_create_linear(-819.2, 0, 819.2, 0)
                                 : cairo_pattern_create_radial(g.focal * 819.2, 0, 0, 0, 0, 819.2);
        cairo_pattern_add_color_stop_rgb(p, 0, 1, 0, 0);
        cairo_pattern_add_color_stop_rgb(p, 1, 0, 0, 1);
        cairo_pattern_set_extend(p, g.extend);
        cairo_matrix_t m;
        cairo_matrix_init(&m, 100 / 1638.4, 0, 0, 80 / 1638.4, 80, 60);
        cairo_matrix_invert(&m);
        cairo_pattern_set_matrix(p, &m);
        cairo_set_source(cr, p);
        cairo_rectangle(cr, 0, 0, kW, kH);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Spreads, ScriptGradientTest,
    ::testing::Values(GradientCase{"linear", "pad", 0, CAIRO_EXTEND_PAD},
                      GradientCase{"linear", "reflect", 0, CAIRO_EXTEND_REFLECT},
                      GradientCase{"linear", "repeat", 0, CAIRO_EXTEND_REPEAT},
                      GradientCase{"radial", "pad", 0, CAIRO_EXTEND_PAD},
                      GradientCase{"radial", "reflect", 0, CAIRO_EXTEND_REFLECT},
                      GradientCase{"radial", "pad", 0.6, CAIRO_EXTEND_PAD},
                      GradientCase{"radial", "repeat", -0.5, CAIRO_EXTEND_REPEAT}));

TEST_F(ScriptDrawingTest, StrokesWithCapsJoinsAndHairlines) {
    Start();
    auto style = [](const char* rgb, const char* caps, const char* joints) {
        return Call("d", "lineStyle", {"3", rgb, "100", "false", "'normal'", caps, joints, "8"});
    };
    Words(style("255", "'round'", "'round'") + Call("d", "moveTo", {"20", "20"}) + Call("d", "lineTo", {"60", "50"}) +
          Call("d", "lineTo", {"20", "80"}) + style("16711680", "'square'", "'miter'") +
          Call("d", "moveTo", {"80", "20"}) + Call("d", "lineTo", {"120", "50"}) + Call("d", "lineTo", {"80", "80"}) +
          style("65280", "'none'", "'bevel'") + Call("d", "moveTo", {"130", "20"}) +
          Call("d", "lineTo", {"150", "60"}) + Call("d", "lineTo", {"130", "100"}) + Call("d", "lineStyle", {"0", "0"}) +
          Call("d", "moveTo", {"10", "110"}) + Call("d", "lineTo", {"150", "110"}));
    ExpectClose([](cairo_t* cr) {
        struct Stroke {
            double x[3], y[3];
            uint32_t rgb;
            cairo_line_cap_t cap;
            cairo_line_join_t join;
        } strokes[] = {{{20, 60, 20}, {20, 50, 80}, 255, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND},
                       {{80, 120, 80}, {20, 50, 80}, 0xFF0000, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_JOIN_MITER},
                       {{130, 150, 130}, {20, 60, 100}, 0x00FF00, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_BEVEL}};
        for (const Stroke& s : strokes) {
            SetRgb(cr, s.rgb);
            cairo_set_line_width(cr, 3);
            cairo_set_line_cap(cr, s.cap);
            cairo_set_line_join(cr, s.join);
            cairo_set_miter_limit(cr, 8);
            cairo_move_to(cr, s.x[0], s.y[0]);
            cairo_line_to(cr, s.x[1], s.y[1]);
            cairo_line_to(cr, s.x[2], s.y[2]);
            cairo_stroke(cr);
        }
        // A hairline: one device pixel wide, black.
        SetRgb(cr, 0);
        cairo_set_line_width(cr, 1);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, 10, 110.5);
        cairo_line_to(cr, 150, 110.5);
        cairo_stroke(cr);
    });
}

}  // namespace
}  // namespace tvx
