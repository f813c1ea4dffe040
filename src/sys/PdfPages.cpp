#include "sys/PdfPages.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstring>

namespace tvx {

namespace {

cairo_surface_t* Surface(void* p) { return static_cast<cairo_surface_t*>(p); }

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The picture stretched over (x, y, width, height), inside the current clip. Its edge pixels extend
// outwards, so a picture scaled up does not fade at its border.
void DrawPicture(cairo_t* cr, const PageImage& picture, double x, double y, double width, double height) {
    if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0 ||
        picture.pixels.size() < size_t(picture.width) * size_t(picture.height) * 4)
        return;
    cairo_surface_t* image =
        cairo_image_surface_create(picture.alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, picture.width, picture.height);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return;
    }
    cairo_surface_flush(image);
    // Both of cairo's formats are native-endian words: blue, green, red, alpha in memory here.
    const int stride = cairo_image_surface_get_stride(image);
    uint8_t* rows = cairo_image_surface_get_data(image);
    for (int32_t row = 0; row < picture.height; ++row)
        std::memcpy(rows + int64_t(row) * stride, picture.pixels.data() + int64_t(row) * picture.width * 4,
                    size_t(picture.width) * 4);
    cairo_surface_mark_dirty(image);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, width / picture.width, height / picture.height);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

}  // namespace

PdfPages::~PdfPages() { Close(); }

bool PdfPages::Open(const std::string& path, double paperWidth, double paperHeight) {
    Close();
    failed_ = false;
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), paperWidth, paperHeight);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    surface_ = s;
    return true;
}

bool PdfPages::OpenInMemory(double paperWidth, double paperHeight) {
    Close();
    failed_ = false;
    bytes_.clear();
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(AppendBytes, &bytes_, paperWidth, paperHeight);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    surface_ = s;
    return true;
}

bool PdfPages::AddImagePage(const uint8_t* pixels, int32_t pixelWidth, int32_t pixelHeight, double x, double y,
                            double width, double height) {
    if (surface_ == nullptr || pixels == nullptr || pixelWidth <= 0 || pixelHeight <= 0) return false;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixelWidth, pixelHeight);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        failed_ = true;
        return false;
    }
    cairo_surface_flush(image);
    // Cairo's RGB24 is a native-endian 0x00RRGGBB word: on this little-endian machine blue, green, red,
    // unused in memory, the page images' own order.
    const int stride = cairo_image_surface_get_stride(image);
    uint8_t* rows = cairo_image_surface_get_data(image);
    for (int32_t row = 0; row < pixelHeight; ++row)
        std::memcpy(rows + int64_t(row) * stride, pixels + int64_t(row) * pixelWidth * 4, size_t(pixelWidth) * 4);
    cairo_surface_mark_dirty(image);

    cairo_t* cr = cairo_create(Surface(surface_));
    cairo_translate(cr, x, y);
    cairo_scale(cr, width / pixelWidth, height / pixelHeight);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, pixelWidth, pixelHeight);
    cairo_fill(cr);
    cairo_show_page(cr);
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    if (!ok) failed_ = true;
    return ok;
}

bool PdfPages::AddVectorPage(const std::vector<PageOp>& ops, const std::vector<PageImage>& images, double x,
                             double y, double width, double height, double scale) {
    if (surface_ == nullptr || scale <= 0) return false;
    cairo_t* cr = cairo_create(Surface(surface_));
    cairo_translate(cr, x, y);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    cairo_scale(cr, scale, scale);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    int saved = 0;
    for (const PageOp& op : ops) {
        switch (op.kind) {
            case PageOp::kMoveTo: cairo_move_to(cr, op.x[0], op.x[1]); break;
            case PageOp::kLineTo: cairo_line_to(cr, op.x[0], op.x[1]); break;
            case PageOp::kCurveTo: cairo_curve_to(cr, op.x[0], op.x[1], op.x[2], op.x[3], op.x[4], op.x[5]); break;
            case PageOp::kClosePath: cairo_close_path(cr); break;
            case PageOp::kFill:
            case PageOp::kStroke:
                cairo_set_source_rgba(cr, op.rgba[0] / 255.0, op.rgba[1] / 255.0, op.rgba[2] / 255.0, op.rgba[3] / 255.0);
                if (op.kind == PageOp::kFill) {
                    cairo_set_fill_rule(cr, op.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
                    cairo_fill(cr);
                } else {
                    cairo_set_line_width(cr, op.width);
                    cairo_stroke(cr);
                }
                break;
            case PageOp::kClip:
                cairo_set_fill_rule(cr, op.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
                cairo_clip(cr);
                break;
            case PageOp::kImage:
                cairo_set_fill_rule(cr, op.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
                if (op.image >= 0 && size_t(op.image) < images.size()) {
                    cairo_save(cr);
                    cairo_clip(cr);
                    DrawPicture(cr, images[size_t(op.image)], op.x[0], op.x[1], op.x[2], op.x[3]);
                    cairo_restore(cr);
                }
                cairo_new_path(cr);
                break;
            case PageOp::kSave:
                cairo_save(cr);
                ++saved;
                break;
            case PageOp::kRestore:
                // An unmatched restore would undo the page's own placement.
                if (saved > 0) {
                    cairo_restore(cr);
                    --saved;
                }
                break;
        }
    }
    cairo_new_path(cr);
    for (; saved > 0; --saved) cairo_restore(cr);
    cairo_show_page(cr);
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (!ok) failed_ = true;
    return ok;
}

bool PdfPages::Close() {
    if (surface_ == nullptr) return !failed_;
    cairo_surface_t* s = Surface(surface_);
    surface_ = nullptr;
    cairo_surface_finish(s);
    const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && !failed_;
    cairo_surface_destroy(s);
    return ok;
}

}  // namespace tvx
