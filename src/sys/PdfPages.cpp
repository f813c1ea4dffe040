/*
 * Turns pixel buffers and lists of drawing steps into pages of a PDF held by one Cairo surface.
 * Opening creates that surface on a file or on the byte string, each added page draws through a
 * fresh Cairo context and ends with cairo_show_page, and closing finishes the surface, which
 * completes the output. Pages therefore need a successful opening first, and the in-memory bytes
 * are complete only after closing. Failures while drawing are remembered in failed_, so that the
 * closing result covers the whole document. Fonts are cached for one page, keyed pictures for the
 * document.
 */
#include "sys/PdfPages.h"


#include <cstring>
#include <map>
#include <utility>

// Last: Cairo's names become calls through the table opened at the first drawing.
#include "sys/CairoFunctions.h"
#include "sys/FontconfigFunctions.h"

namespace tvx {

namespace {

// The surface is kept as a void pointer in the class, so the header needs no Cairo types.
cairo_surface_t* Surface(void* p) { return static_cast<cairo_surface_t*>(p); }

// Cairo calls this with each piece of an in-memory document. The closure is the address of the
// document's bytes_, so that string must outlive the surface.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The picture as a cairo image, or null.
cairo_surface_t* ImageOf(const PageImage& picture) {
    // Rows are packed without gaps, so a 2 by 3 picture needs 2 * 3 * 4 = 24 bytes. The product is
    // formed in size_t because it can exceed 32 bits.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() < size_t(picture.width) * size_t(picture.height) * 4)
        return nullptr;
    cairo_surface_t* image =
        cairo_image_surface_create(picture.alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, picture.width, picture.height);
    // On failure Cairo returns an error surface rather than null, hence the status test.
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards;
    // without the latter it may go on using older cached contents.
    cairo_surface_flush(image);
    // Both of cairo's formats are native-endian words: blue, green, red, alpha in memory here.
    const int stride = cairo_image_surface_get_stride(image);
    uint8_t* rows = cairo_image_surface_get_data(image);
    // Source and target rows are stepped separately, since Cairo decides its own stride.
    for (int32_t row = 0; row < picture.height; ++row)
        std::memcpy(rows + int64_t(row) * stride, picture.pixels.data() + int64_t(row) * picture.width * 4,
                    size_t(picture.width) * 4);
    cairo_surface_mark_dirty(image);
    return image;
}

// The picture stretched over (x, y, width, height), inside the current clip. Its edge pixels extend
// outwards, so a picture scaled up does not fade at its border.
void DrawPicture(cairo_t* cr, const PageImage& picture, double x, double y, double width, double height) {
    if (width <= 0 || height <= 0) return;
    cairo_surface_t* image = ImageOf(picture);
    if (image == nullptr) return;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // The source is measured in pixels, so the scale maps the pixel size to the wanted size: 200
    // pixels over a width of 50 give 0.25.
    cairo_scale(cr, width / picture.width, height / picture.height);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    // Paint fills the whole clip, and with the extended edges that would spill past the rectangle;
    // the caller must have clipped to the wanted shape.
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

// The page's faces by file and index, made once a page and dropped with it.
struct FontFaces {
    // A null entry records a face that could not be made, so the same file is not tried again for
    // each run of the page. Cairo's destroy call accepts null, so the destructor needs no test.
    std::map<std::pair<std::string, int32_t>, cairo_font_face_t*> faces;
    ~FontFaces() {
        for (auto& entry : faces) cairo_font_face_destroy(entry.second);
    }
    // The returned face is borrowed: the map keeps the reference, and callers must not destroy it.
    cairo_font_face_t* Get(const std::string& file, int32_t index) {
        auto found = faces.find({file, index});
        if (found != faces.end()) return found->second;
        cairo_font_face_t* face = nullptr;
        // Cairo maps fontconfig itself as it opens: this only binds our names to it.
        if (FcPattern* pattern = OpenFontconfig() ? FcPatternCreate() : nullptr) {
            FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(file.c_str()));
            FcPatternAddInteger(pattern, FC_INDEX, index);
            face = cairo_ft_font_face_create_for_pattern(pattern);
            FcPatternDestroy(pattern);
            if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
                cairo_font_face_destroy(face);
                face = nullptr;
            }
        }
        faces[{file, index}] = face;
        return face;
    }
};

// Appends one code as UTF-8. Surrogates and values above 0x10FFFF become U+FFFD, so each code
// yields one to four valid bytes, which the clusters in DrawText depend on. Example: 0x20AC takes
// the three-byte branch and gives E2 82 AC.
void AppendUtf8(uint32_t c, std::string* out) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

// The run as glyphs of its face at the positions laid out for it, each glyph carrying its character, so
// that the document's text can be searched and copied.
void DrawText(cairo_t* cr, const PageText& text, FontFaces* faces) {
    const size_t n = text.codes.size();
    // Written as negated comparisons so that a NaN size or aspect is turned away too; a zero scale
    // would put the Cairo context into an error state and fail the page.
    if (n == 0 || text.advances.size() < n || !(text.size > 0) || !(text.aspect > 0)) return;
    cairo_font_face_t* face = faces->Get(text.file, text.faceIndex);
    if (face == nullptr) return;
    cairo_save(cr);
    cairo_rectangle(cr, text.clip[0], text.clip[1], text.clip[2] - text.clip[0], text.clip[3] - text.clip[1]);
    cairo_clip(cr);
    cairo_set_font_face(cr, face);
    cairo_matrix_t size;
    // Aspect stretches the width only: size 12 with aspect 0.5 gives an em 6 wide and 12 high.
    cairo_matrix_init_scale(&size, text.size * text.aspect, text.size);
    cairo_set_font_matrix(cr, &size);
    cairo_set_source_rgba(cr, text.rgba[0] / 255.0, text.rgba[1] / 255.0, text.rgba[2] / 255.0, text.rgba[3] / 255.0);
    std::string utf8;
    // One cluster per code ties its UTF-8 bytes to exactly one glyph. For the codes 0x41 and
    // 0x20AC the byte counts are 1 and 3.
    std::vector<cairo_text_cluster_t> clusters(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t before = utf8.size();
        AppendUtf8(text.codes[i], &utf8);
        clusters[i].num_bytes = int(utf8.size() - before);
        clusters[i].num_glyphs = 1;
    }
    cairo_glyph_t* glyphs = nullptr;
    int glyphCount = 0;
    cairo_scaled_font_t* font = cairo_get_scaled_font(cr);
    // This call is needed for the glyph numbers; the positions it computes are overwritten below.
    // A glyph count other than n would no longer match the clusters, so such a run is not drawn.
    if (cairo_scaled_font_text_to_glyphs(font, text.x, text.y, utf8.data(), int(utf8.size()), &glyphs, &glyphCount,
                                         nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS &&
        size_t(glyphCount) == n) {
        // The layout's advances, not the face's own: the text lands where the field put it.
        double pen = text.x;
        // With x = 10 and advances 5 and 7, the first two glyphs stand at 10 and 15, and a third
        // would stand at 22.
        for (size_t i = 0; i < n; ++i) {
            glyphs[i].x = pen;
            glyphs[i].y = text.y;
            pen += text.advances[i];
        }
        cairo_show_text_glyphs(cr, utf8.data(), int(utf8.size()), glyphs, glyphCount, clusters.data(), int(n),
                               cairo_text_cluster_flags_t(0));
    }
    // Cairo allocated this array because glyphs was null on entry; it is freed whether or not the
    // run was drawn.
    cairo_glyph_free(glyphs);
    cairo_restore(cr);
}

// The paint's pattern over the current path's user space, or null when it shows nothing.
cairo_pattern_t* PatternOf(const PagePaint& paint, cairo_surface_t* picture) {
    cairo_matrix_t m;
    // PagePaint maps pattern space to page units, while Cairo wants the reverse, hence the
    // inversion. With xx = 2 and x0 = 10, page x 30 reads pattern x 10. A matrix that flattens the
    // plane has no inverse and paints nothing.
    cairo_matrix_init(&m, paint.xx, paint.yx, paint.xy, paint.yy, paint.x0, paint.y0);
    if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_pattern_t* pattern = nullptr;
    if (paint.kind == PagePaint::kPicture) {
        if (picture == nullptr) return nullptr;
        // The pattern takes its own reference to the picture, so the caller still has to drop the
        // one it holds.
        pattern = cairo_pattern_create_for_surface(picture);
        cairo_pattern_set_filter(pattern, paint.smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    } else {
        if (paint.offsets.empty() || paint.colors.size() < paint.offsets.size()) return nullptr;
        // The radial gradient grows from a point at (focus, 0) to the circle of radius 16384 about
        // the origin, so offset 0 lies at the focus and offset 1 on the circle.
        pattern = paint.kind == PagePaint::kLinear ? cairo_pattern_create_linear(-16384, 0, 16384, 0)
                                                   : cairo_pattern_create_radial(paint.focus, 0, 0, 0, 0, 16384);
        for (size_t i = 0; i < paint.offsets.size(); ++i) {
            // Red sits in the lowest byte: 0x800000FF is red 255 with alpha 128, about half
            // opaque.
            const uint32_t c = paint.colors[i];
            cairo_pattern_add_color_stop_rgba(pattern, paint.offsets[i], (c & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0,
                                              ((c >> 16) & 0xff) / 255.0, (c >> 24) / 255.0);
        }
    }
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_extend(pattern, paint.extend == PagePaint::kReflect  ? CAIRO_EXTEND_REFLECT
                                      : paint.extend == PagePaint::kRepeat ? CAIRO_EXTEND_REPEAT
                                                                           : CAIRO_EXTEND_PAD);
    if (cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(pattern);
        return nullptr;
    }
    return pattern;
}

}  // namespace

// The result is lost here, so a caller who needs to know whether the document was written must
// call Close itself.
PdfPages::~PdfPages() { Close(); }

// A document still open is finished first and its result dropped. The paper size is in points, the
// unit of Cairo's PDF surfaces.
bool PdfPages::Open(const std::string& path, double paperWidth, double paperHeight) {
    Close();
    failed_ = false;
    if (!OpenCairo()) return false;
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
    // The clearing has to follow Close: finishing an earlier in-memory document can still append
    // to this string.
    bytes_.clear();
    if (!OpenCairo()) return false;
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(AppendBytes, &bytes_, paperWidth, paperHeight);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    surface_ = s;
    return true;
}

// The pixel buffer must hold pixelWidth * pixelHeight * 4 bytes; its length is not passed, so it
// cannot be checked here.
bool PdfPages::AddImagePage(const uint8_t* pixels, int32_t pixelWidth, int32_t pixelHeight, double x, double y,
                            double width, double height) {
    // Refused arguments add no page and leave failed_ alone; only failures past this point count
    // against the document.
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
    // From here on one unit is one image pixel: 1200 pixels across 600 points give a scale of 0.5.
    cairo_scale(cr, width / pixelWidth, height / pixelHeight);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, pixelWidth, pixelHeight);
    cairo_fill(cr);
    cairo_show_page(cr);
    // Cairo contexts keep their first error and ignore later drawing, so one look at the end
    // covers all the calls above. It must come before the context is destroyed.
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    if (!ok) failed_ = true;
    return ok;
}

// Replays the steps on one Cairo context. The path is Cairo's current path: building steps extend
// it, and filling, stroking, clipping, pictures and paints use it up. Indexes outside their list
// skip the drawing without failing the page.
bool PdfPages::AddVectorPage(const std::vector<PageOp>& ops, const std::vector<PageImage>& images,
                             const std::vector<PageText>& texts, const std::vector<PagePaint>& paints, double x,
                             double y, double width, double height, double scale) {
    FontFaces faces;
    if (surface_ == nullptr || scale <= 0) return false;
    cairo_t* cr = cairo_create(Surface(surface_));
    // The order matters: offset and clip are in points, and only then does the scale switch to
    // page units. With x = 36 and scale 0.75, a step at 100 lands at 36 + 75 = 111 points.
    cairo_translate(cr, x, y);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    cairo_scale(cr, scale, scale);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    int saved = 0;
    // Groups open (a mask being drawn, then what it masks) and the masks made so far.
    int groups = 0;
    std::vector<cairo_pattern_t*> masks;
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
            // Clips only ever narrow by intersection; widening again takes a save before and a
            // restore after.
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
                // The path is not part of what Cairo saves and restores, so it is dropped
                // explicitly; otherwise a step with a bad index would leave its path to join the
                // next shape.
                cairo_new_path(cr);
                break;
            case PageOp::kPaint:
                if (op.image >= 0 && size_t(op.image) < paints.size()) {
                    const PagePaint& paint = paints[size_t(op.image)];
                    cairo_surface_t* picture = nullptr;
                    if (paint.kind == PagePaint::kPicture && paint.image >= 0 && size_t(paint.image) < images.size()) {
                        // A picture of a key is made once a document; the document then holds it once.
                        const PageImage& image = images[size_t(paint.image)];
                        // Key 0 means no sharing. For other keys the map owns one reference and
                        // this step another, so the drop after the fill is right for found and new
                        // pictures alike.
                        auto found = image.key != 0 ? shared_.find(image.key) : shared_.end();
                        if (found != shared_.end()) {
                            picture = cairo_surface_reference(static_cast<cairo_surface_t*>(found->second));
                        } else {
                            picture = ImageOf(image);
                            if (picture != nullptr && image.key != 0)
                                shared_[image.key] = cairo_surface_reference(picture);
                        }
                    }
                    // The matrix is fixed against the current user space when the source is set,
                    // so the paint follows the page's placement and scale.
                    if (cairo_pattern_t* pattern = PatternOf(paint, picture)) {
                        cairo_set_source(cr, pattern);
                        cairo_set_fill_rule(cr, op.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
                        cairo_fill(cr);
                        cairo_pattern_destroy(pattern);
                    }
                    if (picture != nullptr) cairo_surface_destroy(picture);
                }
                cairo_new_path(cr);
                break;
            case PageOp::kText:
                if (op.image >= 0 && size_t(op.image) < texts.size()) DrawText(cr, texts[size_t(op.image)], &faces);
                break;
            // A group redirects drawing to a separate layer. Traced for one mask: kBeginMask makes
            // groups 1 with no masks; kEndMask stores the layer as a mask and opens a second layer
            // for the content, leaving 1 and 1; kEndMasked draws the content through the mask and
            // returns both to 0.
            case PageOp::kBeginMask:
                cairo_push_group(cr);
                ++groups;
                break;
            case PageOp::kEndMask:
                // More groups than finished masks means a mask is still being drawn; without one
                // this step is ignored, as a pop without a push would be a Cairo error.
                if (groups > int(masks.size())) {
                    masks.push_back(cairo_pop_group(cr));
                    cairo_push_group(cr);
                }
                break;
            case PageOp::kEndMasked:
                if (!masks.empty() && groups == int(masks.size())) {
                    cairo_pattern_t* content = cairo_pop_group(cr);
                    cairo_set_source(cr, content);
                    // Only the mask's alpha counts: where it is 0 the content vanishes, where it
                    // is full the content shows unchanged.
                    cairo_mask(cr, masks.back());
                    cairo_pattern_destroy(content);
                    cairo_pattern_destroy(masks.back());
                    masks.pop_back();
                    --groups;
                }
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
    // Steps cut short: open groups are closed and dropped, unfinished masks too.
    for (; groups > int(masks.size()); --groups) cairo_pattern_destroy(cairo_pop_group(cr));
    // Each group left here is a content layer with a finished mask waiting, so both are released
    // together.
    for (; groups > 0; --groups) {
        cairo_pattern_destroy(cairo_pop_group(cr));
        cairo_pattern_destroy(masks.back());
        masks.pop_back();
    }
    for (; saved > 0; --saved) cairo_restore(cr);
    // A list without steps still produces a page, an empty one.
    cairo_show_page(cr);
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (!ok) failed_ = true;
    return ok;
}

// Without an open surface there is nothing to finish, and only the remembered drawing failures
// decide the result.
bool PdfPages::Close() {
    if (surface_ == nullptr) return !failed_;
    cairo_surface_t* s = Surface(surface_);
    // Cleared at once, so that a later call, such as the destructor's, does not finish the same
    // surface twice.
    surface_ = nullptr;
    // Finishing writes the rest of the document, so the status is read after it, and write errors
    // at the very end are still reported.
    cairo_surface_finish(s);
    for (auto& entry : shared_) cairo_surface_destroy(static_cast<cairo_surface_t*>(entry.second));
    shared_.clear();
    const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && !failed_;
    cairo_surface_destroy(s);
    return ok;
}

}  // namespace tvx
