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
