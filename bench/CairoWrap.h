// The peer of the text layout benchmarks: a greedy wrap of words measured with Cairo's text extents.
#pragma once
#include <cairo.h>

#include <string>
#include <vector>

namespace tvx {

// Lines of a greedy wrap at the width (pixels): a word joins the line while the line up to its end fits.
inline int CairoWrapLines(cairo_t* cr, const std::vector<std::string>& words, double width) {
    cairo_text_extents_t space, e;
    cairo_text_extents(cr, " ", &space);
    int lines = 1;
    double x = 0;
    for (const std::string& w : words) {
        cairo_text_extents(cr, w.c_str(), &e);
        if (x > 0 && x + e.x_advance > width) {
            ++lines;
            x = 0;
        }
        x += e.x_advance + space.x_advance;
    }
    return lines;
}

}  // namespace tvx
