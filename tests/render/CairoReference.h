// The independent oracle: Cairo filling the same contours into an ARGB32 image surface.
#pragma once
#include <cairo.h>

#include <vector>

#include "EdgeListBuilder.h"

namespace tvx::testing {

// Contours in sub-pixels of the given scale. Cairo samples pixel areas, while the rasterizer
// samples each sub-pixel row at its top; moving the path down by half a sub-pixel row lines
// the two samplings up.
inline void CairoAppendPath(cairo_t* cr, const std::vector<Contour>& contours, int scale) {
    const double k = 1.0 / scale, dy = 0.5 / scale;
    for (const Contour& c : contours) {
        cairo_move_to(cr, c.start.x * k, c.start.y * k + dy);
        Point2 pen = c.start;
        for (const PathSegment& s : c.segments) {
            if (s.hasControl) {
                // The quadratic as a cubic.
                const Point2 c1{pen.x + 2.0 / 3 * (s.control.x - pen.x), pen.y + 2.0 / 3 * (s.control.y - pen.y)};
                const Point2 c2{s.end.x + 2.0 / 3 * (s.control.x - s.end.x), s.end.y + 2.0 / 3 * (s.control.y - s.end.y)};
                cairo_curve_to(cr, c1.x * k, c1.y * k + dy, c2.x * k, c2.y * k + dy, s.end.x * k, s.end.y * k + dy);
            } else {
                cairo_line_to(cr, s.end.x * k, s.end.y * k + dy);
            }
            pen = s.end;
        }
        cairo_close_path(cr);
    }
}

// Coverage (alpha 0..255) of each pixel.
inline std::vector<uint8_t> CairoCoverage(const std::vector<Contour>& contours, int scale, int width, int height,
                                          cairo_fill_rule_t rule) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_fill_rule(cr, rule);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    CairoAppendPath(cr, contours, scale);
    cairo_fill(cr);
    cairo_surface_flush(surface);
    std::vector<uint8_t> alpha(size_t(width) * height);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) alpha[size_t(y) * width + x] = data[y * stride + 4 * x + 3];
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return alpha;
}

}  // namespace tvx::testing
