// Shape geometry in twips that both the movie builder and Cairo draw: contours of straight and
// quadratic segments, 16.16 placement matrices, and the Cairo paths of the same contours.
#pragma once
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ShapeTags.h"

namespace tvx::testing {

struct Seg {
    bool curve;
    double cx, cy, x, y;  // twips, absolute
};
struct ShapeContour {
    double x, y;
    std::vector<Seg> segs;
};
using Geometry = std::vector<ShapeContour>;

inline Geometry Rectangle(int x0, int y0, int x1, int y1) {
    return {{double(x0), double(y0), {{false, 0, 0, double(x1), double(y0)}, {false, 0, 0, double(x1), double(y1)},
                                      {false, 0, 0, double(x0), double(y1)}, {false, 0, 0, double(x0), double(y0)}}}};
}

// A circle of radius r around (r, r) from eight quadratic arcs, on whole twips.
inline Geometry Circle(double r) {
    ShapeContour c{2 * r, r, {}};
    const double cr = r / std::cos(M_PI / 8);
    for (int i = 1; i <= 8; ++i) {
        const double a1 = i * M_PI / 4, am = (i - 0.5) * M_PI / 4;
        c.segs.push_back({true, std::round(r + cr * std::cos(am)), std::round(r + cr * std::sin(am)),
                          std::round(r + r * std::cos(a1)), std::round(r + r * std::sin(a1))});
    }
    c.segs.back().x = c.x, c.segs.back().y = c.y;
    return {c};
}

// Records of the contours, the first selecting fill style 1 on its left.
inline std::vector<builder::ShapeRecord> Records(const Geometry& g) {
    std::vector<builder::ShapeRecord> out;
    bool first = true;
    for (const ShapeContour& c : g) {
        builder::ShapeRecord move = builder::ShapeRecord::Move(int32_t(c.x), int32_t(c.y));
        if (first) move.fill0 = 1;
        first = false;
        out.push_back(move);
        double px = c.x, py = c.y;
        for (const Seg& s : c.segs) {
            if (s.curve) {
                out.push_back(builder::ShapeRecord::Curve(int32_t(s.cx - px), int32_t(s.cy - py), int32_t(s.x - s.cx),
                                                          int32_t(s.y - s.cy)));
            } else {
                out.push_back(builder::ShapeRecord::Line(int32_t(s.x - px), int32_t(s.y - py)));
            }
            px = s.x, py = s.y;
        }
    }
    return out;
}

inline builder::RectDesc BoundsOf(const Geometry& g) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    auto add = [&](double x, double y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    };
    for (const ShapeContour& c : g) {
        add(c.x, c.y);
        for (const Seg& s : c.segs) {
            if (s.curve) add(s.cx, s.cy);
            add(s.x, s.y);
        }
    }
    return {int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1)};
}

// 16.16 terms exactly as the movie stores them, so that both sides use the same numbers.
struct Affine {
    int32_t a = 0x10000, b = 0, c = 0, d = 0x10000, tx = 0, ty = 0;
    static Affine Place(double degrees, double scale, int32_t tx, int32_t ty) {
        Affine m;
        const double r = degrees * M_PI / 180;
        m.a = int32_t(std::lround(scale * std::cos(r) * 65536));
        m.b = int32_t(std::lround(scale * std::sin(r) * 65536));
        m.c = -m.b;
        m.d = m.a;
        m.tx = tx, m.ty = ty;
        return m;
    }
    builder::MatrixDesc Record() const {
        builder::MatrixDesc s;
        s.hasScale = a != 0x10000 || d != 0x10000;
        s.scaleX = a, s.scaleY = d;
        s.hasRotate = b != 0 || c != 0;
        s.rotateSkew0 = b, s.rotateSkew1 = c;
        s.tx = tx, s.ty = ty;
        return s;
    }
    cairo_matrix_t Cairo() const {
        cairo_matrix_t m;
        cairo_matrix_init(&m, a / 65536.0, b / 65536.0, c / 65536.0, d / 65536.0, tx, ty);
        return m;
    }
};

// Stage twips to pixels, moved down half a sub-pixel row: the rasterizer samples each sub-pixel
// row at its top, Cairo pixel areas.
inline cairo_matrix_t CairoStage(int scale) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, 1 / 20.0, 0, 0, 1 / 20.0, 0, 0.5 / scale);
    return m;
}

// Appends the contours under stage, then the chain of matrices (outermost first).
inline void CairoShapePath(cairo_t* cr, const Geometry& g, const cairo_matrix_t& stage,
                           const std::vector<Affine>& chain) {
    cairo_matrix_t m = stage;
    for (const Affine& a : chain) {
        cairo_matrix_t am = a.Cairo(), out;
        cairo_matrix_multiply(&out, &am, &m);
        m = out;
    }
    cairo_save(cr);
    cairo_set_matrix(cr, &m);
    for (const ShapeContour& c : g) {
        cairo_move_to(cr, c.x, c.y);
        double px = c.x, py = c.y;
        for (const Seg& s : c.segs) {
            if (s.curve) {
                cairo_curve_to(cr, px + 2.0 / 3 * (s.cx - px), py + 2.0 / 3 * (s.cy - py), s.x + 2.0 / 3 * (s.cx - s.x),
                               s.y + 2.0 / 3 * (s.cy - s.y), s.x, s.y);
            } else {
                cairo_line_to(cr, s.x, s.y);
            }
            px = s.x, py = s.y;
        }
        cairo_close_path(cr);
    }
    cairo_restore(cr);  // the path stays, in device space
}

// Cairo drawing geometry under chains of matrices, the independent oracle of rendered frames, with
// a map of the pixels near any drawn edge (where the two samplings may differ).
class CairoOracle {
public:
    CairoOracle(int w, int h, int scale) {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        edges_ = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
        cr_ = cairo_create(surface_);
        er_ = cairo_create(edges_);
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_paint(cr_);
        stage_ = CairoStage(scale);
        cairo_set_antialias(er_, CAIRO_ANTIALIAS_NONE);
        cairo_set_line_width(er_, 3.0);
        cairo_set_source_rgba(er_, 0, 0, 0, 1);
    }
    ~CairoOracle() {
        cairo_destroy(cr_);
        cairo_destroy(er_);
        cairo_surface_destroy(surface_);
        cairo_surface_destroy(edges_);
    }

    // Fills geometry under the chain of matrices (outermost first), clipped by the clips pushed.
    void Fill(const Geometry& g, const std::vector<Affine>& chain, builder::Rgba color) {
        cairo_set_source_rgba(cr_, color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        Path(cr_, g, chain);
        cairo_fill(cr_);
        MarkEdges(g, chain);
    }
    void PushClip(const Geometry& g, const std::vector<Affine>& chain) {
        cairo_save(cr_);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
        Path(cr_, g, chain);
        cairo_clip(cr_);
        MarkEdges(g, chain);
    }
    void PopClip() { cairo_restore(cr_); }
    // For drawing in device pixels directly (the caller saves and restores any state it changes).
    cairo_t* Context() { return cr_; }

    uint32_t Pixel(int x, int y) {
        cairo_surface_flush(surface_);
        uint32_t v;
        std::memcpy(&v, cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_) + 4 * x, 4);
        return v;
    }
    bool NearEdge(int x, int y) {
        cairo_surface_flush(edges_);
        return cairo_image_surface_get_data(edges_)[y * cairo_image_surface_get_stride(edges_) + x] != 0;
    }

private:
    void Path(cairo_t* cr, const Geometry& g, const std::vector<Affine>& chain) {
        cairo_new_path(cr);
        CairoShapePath(cr, g, stage_, chain);
    }
    void MarkEdges(const Geometry& g, const std::vector<Affine>& chain) {
        Path(er_, g, chain);
        cairo_stroke(er_);
    }

    cairo_surface_t* surface_;
    cairo_surface_t* edges_;
    cairo_t* cr_;
    cairo_t* er_;
    cairo_matrix_t stage_;
};

}  // namespace tvx::testing
