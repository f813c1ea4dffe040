// Cairo, opened when a print job or the program's icon first draws: most runs do neither, and Cairo's
// dependencies (pixman, libpng, the X render extensions) would otherwise be mapped at every start. The
// files of this layer that draw through Cairo include this header; see sys/SharedLibrary.h.
#pragma once
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include "sys/SharedLibrary.h"

// The list of Cairo calls in use, expanded with a different X for each need: here to declare the
// fields, in the loader to bind them. With the loader's X, the entry cairo_arc becomes
// lib.Bind("cairo_arc", &cairoFunctions.cairo_arc). Nothing separates the entries, so X must bring
// its own semicolon. A name added here also needs its redirect at the end of this header: without
// it callers would refer to the library's own symbol, and the program would need Cairo when
// linked. A redirect without an entry does not compile where it is used, as the field does not
// exist.
#define TVX_CAIRO_FUNCTIONS(X) \
    X(cairo_arc) X(cairo_clip) X(cairo_close_path) X(cairo_create) X(cairo_curve_to) X(cairo_destroy) X(cairo_fill) \
    X(cairo_font_face_destroy) X(cairo_font_face_status) X(cairo_ft_font_face_create_for_pattern) \
    X(cairo_get_scaled_font) X(cairo_get_source) X(cairo_glyph_free) X(cairo_image_surface_create) \
    X(cairo_image_surface_get_data) X(cairo_image_surface_get_stride) X(cairo_line_to) X(cairo_mask) \
    X(cairo_matrix_init) X(cairo_matrix_init_scale) X(cairo_matrix_invert) X(cairo_move_to) X(cairo_new_path) \
    X(cairo_new_sub_path) X(cairo_paint) X(cairo_pattern_add_color_stop_rgb) X(cairo_pattern_add_color_stop_rgba) \
    X(cairo_pattern_create_for_surface) X(cairo_pattern_create_linear) X(cairo_pattern_create_radial) \
    X(cairo_pattern_destroy) X(cairo_pattern_set_extend) X(cairo_pattern_set_filter) X(cairo_pattern_set_matrix) \
    X(cairo_pattern_status) X(cairo_pdf_surface_create) X(cairo_pdf_surface_create_for_stream) X(cairo_pop_group) \
    X(cairo_push_group) X(cairo_rectangle) X(cairo_restore) X(cairo_save) X(cairo_scale) \
    X(cairo_scaled_font_text_to_glyphs) X(cairo_set_fill_rule) X(cairo_set_font_face) X(cairo_set_font_matrix) \
    X(cairo_set_line_cap) X(cairo_set_line_join) X(cairo_set_line_width) X(cairo_set_source) \
    X(cairo_set_source_rgb) X(cairo_set_source_rgba) X(cairo_set_source_surface) X(cairo_show_page) \
    X(cairo_show_text_glyphs) X(cairo_status) X(cairo_stroke) X(cairo_surface_destroy) X(cairo_surface_finish) \
    X(cairo_surface_flush) X(cairo_surface_mark_dirty) X(cairo_surface_reference) X(cairo_surface_status) \
    X(cairo_surface_write_to_png_stream) X(cairo_translate)

namespace tvx {

// Each field bears the name of its function, so the loader can fill it and the redirects read it
// with no second mapping. The table makes no check of its own: a call through it relies on
// OpenCairo having returned true.
struct CairoFunctions {
    // This expansion needs the plain names, so the redirects must stay below it: with them in
    // force, a field name would turn into an expression and not parse.
    TVX_CAIRO_FUNCTIONS(TVX_LIBRARY_FIELD)
};
// One table for the whole program, defined in the loader's source. Where the redirects apply,
// write the plain call: in cairoFunctions.cairo_arc the last word would be replaced as well, and
// the line would not compile.
extern CairoFunctions cairoFunctions;

// True once Cairo is open and bound (any thread); false, the reason written once to standard error, when
// it is missing: nothing is printed and no icon is drawn.
bool OpenCairo();

}  // namespace tvx

#ifndef TVX_CAIRO_LOADER
#undef cairo_arc
#define cairo_arc (::tvx::cairoFunctions.cairo_arc)
#undef cairo_clip
#define cairo_clip (::tvx::cairoFunctions.cairo_clip)
#undef cairo_close_path
#define cairo_close_path (::tvx::cairoFunctions.cairo_close_path)
#undef cairo_create
#define cairo_create (::tvx::cairoFunctions.cairo_create)
#undef cairo_curve_to
#define cairo_curve_to (::tvx::cairoFunctions.cairo_curve_to)
#undef cairo_destroy
// With no parameters, the macro also works where a function pointer is wanted. It then gives the
// field's value at that moment, so a copy taken before OpenCairo succeeds stays unbound.
#define cairo_destroy (::tvx::cairoFunctions.cairo_destroy)
#undef cairo_fill
#define cairo_fill (::tvx::cairoFunctions.cairo_fill)
#undef cairo_font_face_destroy
#define cairo_font_face_destroy (::tvx::cairoFunctions.cairo_font_face_destroy)
#undef cairo_font_face_status
#define cairo_font_face_status (::tvx::cairoFunctions.cairo_font_face_status)
#undef cairo_ft_font_face_create_for_pattern
#define cairo_ft_font_face_create_for_pattern (::tvx::cairoFunctions.cairo_ft_font_face_create_for_pattern)
#undef cairo_get_scaled_font
#define cairo_get_scaled_font (::tvx::cairoFunctions.cairo_get_scaled_font)
#undef cairo_get_source
// The pattern returned still belongs to the context: destroy it only after taking a reference of
// one's own.
#define cairo_get_source (::tvx::cairoFunctions.cairo_get_source)
#undef cairo_glyph_free
#define cairo_glyph_free (::tvx::cairoFunctions.cairo_glyph_free)
#undef cairo_image_surface_create
#define cairo_image_surface_create (::tvx::cairoFunctions.cairo_image_surface_create)
#undef cairo_image_surface_get_data
// Code that writes these pixels directly must flush the surface before and mark it dirty after, or
// Cairo may work from stale contents.
#define cairo_image_surface_get_data (::tvx::cairoFunctions.cairo_image_surface_get_data)
#undef cairo_image_surface_get_stride
#define cairo_image_surface_get_stride (::tvx::cairoFunctions.cairo_image_surface_get_stride)
#undef cairo_line_to
#define cairo_line_to (::tvx::cairoFunctions.cairo_line_to)
#undef cairo_mask
#define cairo_mask (::tvx::cairoFunctions.cairo_mask)
#undef cairo_matrix_init
#define cairo_matrix_init (::tvx::cairoFunctions.cairo_matrix_init)
#undef cairo_matrix_init_scale
#define cairo_matrix_init_scale (::tvx::cairoFunctions.cairo_matrix_init_scale)
#undef cairo_matrix_invert
// Inverts in place and can fail: a matrix with a zero scale has no inverse, so the status matters.
#define cairo_matrix_invert (::tvx::cairoFunctions.cairo_matrix_invert)
#undef cairo_move_to
#define cairo_move_to (::tvx::cairoFunctions.cairo_move_to)
#undef cairo_new_path
#define cairo_new_path (::tvx::cairoFunctions.cairo_new_path)
#undef cairo_new_sub_path
#define cairo_new_sub_path (::tvx::cairoFunctions.cairo_new_sub_path)
#undef cairo_paint
#define cairo_paint (::tvx::cairoFunctions.cairo_paint)
#undef cairo_pattern_add_color_stop_rgb
#define cairo_pattern_add_color_stop_rgb (::tvx::cairoFunctions.cairo_pattern_add_color_stop_rgb)
#undef cairo_pattern_add_color_stop_rgba
#define cairo_pattern_add_color_stop_rgba (::tvx::cairoFunctions.cairo_pattern_add_color_stop_rgba)
#undef cairo_pattern_create_for_surface
#define cairo_pattern_create_for_surface (::tvx::cairoFunctions.cairo_pattern_create_for_surface)
#undef cairo_pattern_create_linear
#define cairo_pattern_create_linear (::tvx::cairoFunctions.cairo_pattern_create_linear)
#undef cairo_pattern_create_radial
#define cairo_pattern_create_radial (::tvx::cairoFunctions.cairo_pattern_create_radial)
#undef cairo_pattern_destroy
#define cairo_pattern_destroy (::tvx::cairoFunctions.cairo_pattern_destroy)
#undef cairo_pattern_set_extend
#define cairo_pattern_set_extend (::tvx::cairoFunctions.cairo_pattern_set_extend)
#undef cairo_pattern_set_filter
#define cairo_pattern_set_filter (::tvx::cairoFunctions.cairo_pattern_set_filter)
#undef cairo_pattern_set_matrix
#define cairo_pattern_set_matrix (::tvx::cairoFunctions.cairo_pattern_set_matrix)
#undef cairo_pattern_status
#define cairo_pattern_status (::tvx::cairoFunctions.cairo_pattern_status)
#undef cairo_pdf_surface_create
#define cairo_pdf_surface_create (::tvx::cairoFunctions.cairo_pdf_surface_create)
#undef cairo_pdf_surface_create_for_stream
// The write callback can run as late as the surface's finish, so its closure must live until then.
#define cairo_pdf_surface_create_for_stream (::tvx::cairoFunctions.cairo_pdf_surface_create_for_stream)
#undef cairo_pop_group
// The caller owns the pattern returned and must destroy it.
#define cairo_pop_group (::tvx::cairoFunctions.cairo_pop_group)
#undef cairo_push_group
#define cairo_push_group (::tvx::cairoFunctions.cairo_push_group)
#undef cairo_rectangle
#define cairo_rectangle (::tvx::cairoFunctions.cairo_rectangle)
#undef cairo_restore
#define cairo_restore (::tvx::cairoFunctions.cairo_restore)
#undef cairo_save
#define cairo_save (::tvx::cairoFunctions.cairo_save)
#undef cairo_scale
#define cairo_scale (::tvx::cairoFunctions.cairo_scale)
#undef cairo_scaled_font_text_to_glyphs
// A glyph array allocated by this call goes back through cairo_glyph_free, which is why both are
// listed.
#define cairo_scaled_font_text_to_glyphs (::tvx::cairoFunctions.cairo_scaled_font_text_to_glyphs)
#undef cairo_set_fill_rule
#define cairo_set_fill_rule (::tvx::cairoFunctions.cairo_set_fill_rule)
#undef cairo_set_font_face
#define cairo_set_font_face (::tvx::cairoFunctions.cairo_set_font_face)
#undef cairo_set_font_matrix
#define cairo_set_font_matrix (::tvx::cairoFunctions.cairo_set_font_matrix)
#undef cairo_set_line_cap
#define cairo_set_line_cap (::tvx::cairoFunctions.cairo_set_line_cap)
#undef cairo_set_line_join
#define cairo_set_line_join (::tvx::cairoFunctions.cairo_set_line_join)
#undef cairo_set_line_width
#define cairo_set_line_width (::tvx::cairoFunctions.cairo_set_line_width)
#undef cairo_set_source
#define cairo_set_source (::tvx::cairoFunctions.cairo_set_source)
#undef cairo_set_source_rgb
#define cairo_set_source_rgb (::tvx::cairoFunctions.cairo_set_source_rgb)
#undef cairo_set_source_rgba
#define cairo_set_source_rgba (::tvx::cairoFunctions.cairo_set_source_rgba)
#undef cairo_set_source_surface
#define cairo_set_source_surface (::tvx::cairoFunctions.cairo_set_source_surface)
#undef cairo_show_page
#define cairo_show_page (::tvx::cairoFunctions.cairo_show_page)
#undef cairo_show_text_glyphs
#define cairo_show_text_glyphs (::tvx::cairoFunctions.cairo_show_text_glyphs)
#undef cairo_status
#define cairo_status (::tvx::cairoFunctions.cairo_status)
#undef cairo_stroke
#define cairo_stroke (::tvx::cairoFunctions.cairo_stroke)
#undef cairo_surface_destroy
#define cairo_surface_destroy (::tvx::cairoFunctions.cairo_surface_destroy)
#undef cairo_surface_finish
#define cairo_surface_finish (::tvx::cairoFunctions.cairo_surface_finish)
#undef cairo_surface_flush
#define cairo_surface_flush (::tvx::cairoFunctions.cairo_surface_flush)
#undef cairo_surface_mark_dirty
#define cairo_surface_mark_dirty (::tvx::cairoFunctions.cairo_surface_mark_dirty)
#undef cairo_surface_reference
#define cairo_surface_reference (::tvx::cairoFunctions.cairo_surface_reference)
#undef cairo_surface_status
#define cairo_surface_status (::tvx::cairoFunctions.cairo_surface_status)
#undef cairo_surface_write_to_png_stream
#define cairo_surface_write_to_png_stream (::tvx::cairoFunctions.cairo_surface_write_to_png_stream)
#undef cairo_translate
// Acts in the current user space: after a scale by 2, a translation by 10 moves the origin 20
// device units.
#define cairo_translate (::tvx::cairoFunctions.cairo_translate)
#endif
