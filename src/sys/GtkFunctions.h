// The dialog toolkit (GTK 3 and what it stands on), opened by the dialog child alone: the player itself
// never maps it. Included by the dialog child's file only, after which the toolkit's names (and the
// casting macros that expand to them) call through this table.
#pragma once
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include "sys/SharedLibrary.h"

// Each toolkit function is named once here, and the list is expanded twice: into the fields of the
// table and into the lookups that fill them. A new function needs an entry here and a matching
// define at the bottom. With a define but no entry, the first use fails to compile because the
// table has no such field; with an entry but no define, calls go past the table to the toolkit's
// own symbol. The order of entries has no effect.
#define TVX_GTK_FUNCTIONS(X) \
    X(g_filename_from_uri) X(g_filename_to_uri) X(g_free) X(g_get_home_dir) X(g_list_append) X(g_list_free_full) \
    X(g_object_ref) X(g_object_unref) X(g_set_prgname) X(g_signal_connect_data) X(g_type_check_instance_cast) \
    X(g_type_check_instance_is_a) X(gdk_display_get_default) X(gdk_display_get_monitor_at_window) \
    X(gdk_monitor_get_geometry) X(gdk_pixbuf_loader_close) X(gdk_pixbuf_loader_get_pixbuf) \
    X(gdk_pixbuf_loader_new_with_type) X(gdk_pixbuf_loader_write) X(gdk_pixbuf_new_from_file) X(gdk_set_program_class) \
    X(gdk_window_focus) X(gdk_window_get_height) X(gdk_window_get_origin) X(gdk_window_get_width) \
    X(gdk_window_set_transient_for) \
    X(gdk_x11_display_get_type) X(gdk_x11_window_foreign_new_for_display) X(gtk_about_dialog_get_type) \
    X(gtk_about_dialog_new) X(gtk_about_dialog_set_comments) X(gtk_about_dialog_set_logo) \
    X(gtk_about_dialog_set_program_name) X(gtk_about_dialog_set_version) X(gtk_about_dialog_set_website) \
    X(gtk_box_get_type) X(gtk_box_new) X(gtk_box_pack_start) X(gtk_box_set_spacing) X(gtk_buildable_get_name) \
    X(gtk_buildable_get_type) X(gtk_button_new_with_mnemonic) X(gtk_container_forall) X(gtk_container_get_type) \
    X(gtk_container_set_border_width) X(gtk_dialog_add_button) X(gtk_dialog_get_content_area) \
    X(gtk_dialog_get_type) X(gtk_dialog_get_widget_for_response) X(gtk_dialog_new_with_buttons) X(gtk_dialog_run) X(gtk_dialog_set_default_response) \
    X(gtk_dialog_set_response_sensitive) X(gtk_editable_get_type) X(gtk_entry_get_text) X(gtk_entry_get_type) \
    X(gtk_entry_new) X(gtk_entry_set_activates_default) X(gtk_entry_set_text) X(gtk_entry_set_width_chars) \
    X(gtk_file_chooser_add_filter) X(gtk_file_chooser_dialog_new) X(gtk_file_chooser_get_filename) \
    X(gtk_file_chooser_get_filenames) X(gtk_file_chooser_get_type) X(gtk_file_chooser_set_current_folder) \
    X(gtk_file_chooser_set_current_name) X(gtk_file_chooser_set_do_overwrite_confirmation) \
    X(gtk_file_chooser_set_filename) X(gtk_file_chooser_set_local_only) X(gtk_file_chooser_set_select_multiple) \
    X(gtk_file_filter_add_custom) X(gtk_file_filter_add_pattern) X(gtk_file_filter_new) X(gtk_file_filter_set_name) \
    X(gtk_init_check) X(gtk_label_get_type) X(gtk_label_new) X(gtk_label_set_line_wrap_mode) X(gtk_label_set_xalign) \
    X(gtk_message_dialog_format_secondary_text) X(gtk_message_dialog_get_message_area) X(gtk_message_dialog_get_type) \
    X(gtk_message_dialog_new) \
    X(gtk_page_setup_get_orientation) X(gtk_page_setup_get_paper_height) X(gtk_page_setup_get_paper_width) \
    X(gtk_print_settings_get) X(gtk_print_settings_get_n_copies) X(gtk_print_settings_get_page_ranges) \
    X(gtk_print_settings_get_print_pages) X(gtk_print_settings_new) X(gtk_print_settings_set) \
    X(gtk_print_unix_dialog_get_page_setup) X(gtk_print_unix_dialog_get_selected_printer) \
    X(gtk_print_unix_dialog_get_settings) X(gtk_print_unix_dialog_get_type) X(gtk_print_unix_dialog_new) \
    X(gtk_print_unix_dialog_set_manual_capabilities) X(gtk_print_unix_dialog_set_settings) X(gtk_printer_get_name) \
    X(gtk_printer_is_virtual) X(gtk_widget_destroy) X(gtk_widget_get_parent) X(gtk_widget_get_window) X(gtk_widget_grab_focus) \
    X(gtk_widget_hide) X(gtk_widget_realize) X(gtk_widget_show_all) X(gtk_window_get_position) X(gtk_window_get_size) \
    X(gtk_window_get_type) X(gtk_window_move) X(gtk_window_set_default_icon_list) X(gtk_window_set_default_size) \
    X(gtk_window_set_modal) X(gtk_window_set_title) X(gtk_window_set_transient_for) \
    X(gtk_container_add) X(gtk_container_remove) X(gtk_scrolled_window_new) X(gtk_scrolled_window_set_policy) \
    X(gtk_scrolled_window_set_propagate_natural_height) X(gtk_scrolled_window_set_propagate_natural_width) \
    X(gtk_scrolled_window_set_max_content_height) X(gtk_scrolled_window_get_type) X(gtk_widget_show) \
    X(gtk_widget_get_visible) X(gdk_display_get_monitor) X(gtk_widget_set_can_focus) \
    X(gtk_label_get_attributes) X(gtk_label_set_attributes) X(pango_attr_list_copy) X(pango_attr_list_new) \
    X(pango_attr_list_insert) X(pango_attr_list_unref) X(pango_attr_insert_hyphens_new)

namespace tvx {

// Holds one field per listed name. The field carries the function's own name, which lets the
// binder and the defines below reach it without a second table of names.
struct GtkFunctions {
    TVX_GTK_FUNCTIONS(TVX_LIBRARY_FIELD)
};
// An inline variable, so source files that include this header share one table. Nothing in it can
// be called until OpenGtk has returned true.
inline GtkFunctions gtkFunctions;

// True once the toolkit is open and bound; false (the reason written to standard error) when missing.
inline bool OpenGtk() {
    // The one name given here has to bring in the GLib, GDK, GdkPixbuf and Pango functions too:
    // they are found through the libraries that GTK itself depends on. The count passed below must
    // match the length of this array.
    static const char* const names[] = {"libgtk-3.so.0"};
    // Built on the first call and kept for the rest of the process, so later calls ask the same
    // library object again.
    static SharedLibrary library("the desktop's dialogs", names, 1, true);
    return library.Open([](SharedLibrary& lib) {
// Makes the text and the field from the same word, so the two cannot drift apart: X(g_free)
// becomes lib.Bind("g_free", &gtkFunctions.g_free); with the semicolon included, since the list
// puts none between its entries.
#define TVX_BIND_GTK(name) lib.Bind(#name, &gtkFunctions.name);
        // This expansion has to stay above the defines that follow. Below them the listed names
        // would be replaced in turn, and gtkFunctions.g_free would become
        // gtkFunctions.(gtkFunctions.g_free), which does not compile.
        TVX_GTK_FUNCTIONS(TVX_BIND_GTK)
#undef TVX_BIND_GTK
    });
}

}  // namespace tvx

// From here on the toolkit's names are the table's.
#define g_filename_from_uri (gtkFunctions.g_filename_from_uri)
// These defines take no parameters, so they replace the name wherever it stands, in a call as well
// as where a function is passed as a pointer. The preprocessor does not expand a name again inside
// its own replacement, so the inner one stays a field name. The table is named without its
// namespace, so code that uses them must see the names of tvx. Further toolkit headers must be
// included before this point, or the declarations in them would be rewritten too.
#define g_filename_to_uri (gtkFunctions.g_filename_to_uri)
#define g_free (gtkFunctions.g_free)
#define g_get_home_dir (gtkFunctions.g_get_home_dir)
#define g_list_append (gtkFunctions.g_list_append)
#define g_list_free_full (gtkFunctions.g_list_free_full)
#undef g_object_ref
// GLib can supply this name as a macro of its own that casts the result to the argument's type,
// hence the undef above. Through the table the result is a plain untyped pointer, which C++ code
// has to cast itself.
#define g_object_ref (gtkFunctions.g_object_ref)
#define g_object_unref (gtkFunctions.g_object_unref)
#define g_set_prgname (gtkFunctions.g_set_prgname)
// g_signal_connect and its after and swapped forms are macros over this function, so this one
// entry redirects them all.
#define g_signal_connect_data (gtkFunctions.g_signal_connect_data)
// The casting macros reach this: GTK_WINDOW(w) expands to a call of it with the type from
// gtk_window_get_type. Macros are expanded where they are used, so those of the toolkit's headers,
// read earlier, still end up at the table.
#define g_type_check_instance_cast (gtkFunctions.g_type_check_instance_cast)
#define g_type_check_instance_is_a (gtkFunctions.g_type_check_instance_is_a)
#define gdk_display_get_default (gtkFunctions.gdk_display_get_default)
#define gdk_display_get_monitor_at_window (gtkFunctions.gdk_display_get_monitor_at_window)
#define gdk_monitor_get_geometry (gtkFunctions.gdk_monitor_get_geometry)
#define gdk_pixbuf_loader_close (gtkFunctions.gdk_pixbuf_loader_close)
#define gdk_pixbuf_loader_get_pixbuf (gtkFunctions.gdk_pixbuf_loader_get_pixbuf)
#define gdk_pixbuf_loader_new_with_type (gtkFunctions.gdk_pixbuf_loader_new_with_type)
#define gdk_pixbuf_loader_write (gtkFunctions.gdk_pixbuf_loader_write)
#define gdk_pixbuf_new_from_file (gtkFunctions.gdk_pixbuf_new_from_file)
#define gdk_set_program_class (gtkFunctions.gdk_set_program_class)
#define gdk_window_focus (gtkFunctions.gdk_window_focus)
#define gdk_window_get_height (gtkFunctions.gdk_window_get_height)
#define gdk_window_get_origin (gtkFunctions.gdk_window_get_origin)
#define gdk_window_get_width (gtkFunctions.gdk_window_get_width)
#define gdk_window_set_transient_for (gtkFunctions.gdk_window_set_transient_for)
#define gdk_x11_display_get_type (gtkFunctions.gdk_x11_display_get_type)
#define gdk_x11_window_foreign_new_for_display (gtkFunctions.gdk_x11_window_foreign_new_for_display)
// The get_type entries may have no visible caller, since the casting macros use them:
// GTK_ABOUT_DIALOG(w) calls this one. Search for the macro as well before dropping such an entry.
#define gtk_about_dialog_get_type (gtkFunctions.gtk_about_dialog_get_type)
#define gtk_about_dialog_new (gtkFunctions.gtk_about_dialog_new)
#define gtk_about_dialog_set_comments (gtkFunctions.gtk_about_dialog_set_comments)
#define gtk_about_dialog_set_logo (gtkFunctions.gtk_about_dialog_set_logo)
#define gtk_about_dialog_set_program_name (gtkFunctions.gtk_about_dialog_set_program_name)
#define gtk_about_dialog_set_version (gtkFunctions.gtk_about_dialog_set_version)
#define gtk_about_dialog_set_website (gtkFunctions.gtk_about_dialog_set_website)
#define gtk_box_get_type (gtkFunctions.gtk_box_get_type)
#define gtk_box_new (gtkFunctions.gtk_box_new)
#define gtk_box_pack_start (gtkFunctions.gtk_box_pack_start)
#define gtk_box_set_spacing (gtkFunctions.gtk_box_set_spacing)
#define gtk_buildable_get_name (gtkFunctions.gtk_buildable_get_name)
#define gtk_buildable_get_type (gtkFunctions.gtk_buildable_get_type)
#define gtk_button_new_with_mnemonic (gtkFunctions.gtk_button_new_with_mnemonic)
#define gtk_container_forall (gtkFunctions.gtk_container_forall)
#define gtk_container_get_type (gtkFunctions.gtk_container_get_type)
#define gtk_container_set_border_width (gtkFunctions.gtk_container_set_border_width)
#define gtk_dialog_add_button (gtkFunctions.gtk_dialog_add_button)
#define gtk_dialog_get_content_area (gtkFunctions.gtk_dialog_get_content_area)
#define gtk_dialog_get_type (gtkFunctions.gtk_dialog_get_type)
#define gtk_dialog_get_widget_for_response (gtkFunctions.gtk_dialog_get_widget_for_response)
#define gtk_dialog_new_with_buttons (gtkFunctions.gtk_dialog_new_with_buttons)
// Runs a main loop of its own until the dialog answers, and leaves the dialog in place after a
// normal response, so the caller still has to destroy it.
#define gtk_dialog_run (gtkFunctions.gtk_dialog_run)
#define gtk_dialog_set_default_response (gtkFunctions.gtk_dialog_set_default_response)
#define gtk_dialog_set_response_sensitive (gtkFunctions.gtk_dialog_set_response_sensitive)
#define gtk_editable_get_type (gtkFunctions.gtk_editable_get_type)
#define gtk_entry_get_text (gtkFunctions.gtk_entry_get_text)
#define gtk_entry_get_type (gtkFunctions.gtk_entry_get_type)
#define gtk_entry_new (gtkFunctions.gtk_entry_new)
#define gtk_entry_set_activates_default (gtkFunctions.gtk_entry_set_activates_default)
#define gtk_entry_set_text (gtkFunctions.gtk_entry_set_text)
#define gtk_entry_set_width_chars (gtkFunctions.gtk_entry_set_width_chars)
#define gtk_file_chooser_add_filter (gtkFunctions.gtk_file_chooser_add_filter)
#define gtk_file_chooser_dialog_new (gtkFunctions.gtk_file_chooser_dialog_new)
#define gtk_file_chooser_get_filename (gtkFunctions.gtk_file_chooser_get_filename)
#define gtk_file_chooser_get_filenames (gtkFunctions.gtk_file_chooser_get_filenames)
#define gtk_file_chooser_get_type (gtkFunctions.gtk_file_chooser_get_type)
#define gtk_file_chooser_set_current_folder (gtkFunctions.gtk_file_chooser_set_current_folder)
#define gtk_file_chooser_set_current_name (gtkFunctions.gtk_file_chooser_set_current_name)
#define gtk_file_chooser_set_do_overwrite_confirmation (gtkFunctions.gtk_file_chooser_set_do_overwrite_confirmation)
#define gtk_file_chooser_set_filename (gtkFunctions.gtk_file_chooser_set_filename)
#define gtk_file_chooser_set_local_only (gtkFunctions.gtk_file_chooser_set_local_only)
#define gtk_file_chooser_set_select_multiple (gtkFunctions.gtk_file_chooser_set_select_multiple)
#define gtk_file_filter_add_custom (gtkFunctions.gtk_file_filter_add_custom)
#define gtk_file_filter_add_pattern (gtkFunctions.gtk_file_filter_add_pattern)
#define gtk_file_filter_new (gtkFunctions.gtk_file_filter_new)
#define gtk_file_filter_set_name (gtkFunctions.gtk_file_filter_set_name)
// Has to succeed before a widget is made. It returns false when no display can be opened, where
// gtk_init would end the process.
#define gtk_init_check (gtkFunctions.gtk_init_check)
#define gtk_label_get_type (gtkFunctions.gtk_label_get_type)
#define gtk_label_new (gtkFunctions.gtk_label_new)
#define gtk_label_set_line_wrap_mode (gtkFunctions.gtk_label_set_line_wrap_mode)
#define gtk_label_set_xalign (gtkFunctions.gtk_label_set_xalign)
#define gtk_message_dialog_format_secondary_text (gtkFunctions.gtk_message_dialog_format_secondary_text)
#define gtk_message_dialog_get_type (gtkFunctions.gtk_message_dialog_get_type)
#define gtk_message_dialog_get_message_area (gtkFunctions.gtk_message_dialog_get_message_area)
// Takes a printf format and a varying number of arguments, which a define without parameters
// passes on untouched. Text from elsewhere belongs behind a "%s", or a percent sign in it would be
// read as a format.
#define gtk_message_dialog_new (gtkFunctions.gtk_message_dialog_new)
#define gtk_page_setup_get_orientation (gtkFunctions.gtk_page_setup_get_orientation)
#define gtk_page_setup_get_paper_height (gtkFunctions.gtk_page_setup_get_paper_height)
#define gtk_page_setup_get_paper_width (gtkFunctions.gtk_page_setup_get_paper_width)
#define gtk_print_settings_get (gtkFunctions.gtk_print_settings_get)
#define gtk_print_settings_get_n_copies (gtkFunctions.gtk_print_settings_get_n_copies)
// Page numbers in the ranges count from 0, so a range from 0 to 2 means the first three pages. The
// array is the caller's to release with g_free.
#define gtk_print_settings_get_page_ranges (gtkFunctions.gtk_print_settings_get_page_ranges)
#define gtk_print_settings_get_print_pages (gtkFunctions.gtk_print_settings_get_print_pages)
#define gtk_print_settings_new (gtkFunctions.gtk_print_settings_new)
#define gtk_print_settings_set (gtkFunctions.gtk_print_settings_set)
#define gtk_print_unix_dialog_get_page_setup (gtkFunctions.gtk_print_unix_dialog_get_page_setup)
#define gtk_print_unix_dialog_get_selected_printer (gtkFunctions.gtk_print_unix_dialog_get_selected_printer)
#define gtk_print_unix_dialog_get_settings (gtkFunctions.gtk_print_unix_dialog_get_settings)
#define gtk_print_unix_dialog_get_type (gtkFunctions.gtk_print_unix_dialog_get_type)
#define gtk_print_unix_dialog_new (gtkFunctions.gtk_print_unix_dialog_new)
#define gtk_print_unix_dialog_set_manual_capabilities (gtkFunctions.gtk_print_unix_dialog_set_manual_capabilities)
#define gtk_print_unix_dialog_set_settings (gtkFunctions.gtk_print_unix_dialog_set_settings)
#define gtk_printer_get_name (gtkFunctions.gtk_printer_get_name)
#define gtk_printer_is_virtual (gtkFunctions.gtk_printer_is_virtual)
#define gtk_widget_destroy (gtkFunctions.gtk_widget_destroy)
#define gtk_widget_get_parent (gtkFunctions.gtk_widget_get_parent)
#define gtk_widget_get_window (gtkFunctions.gtk_widget_get_window)
#define gtk_widget_grab_focus (gtkFunctions.gtk_widget_grab_focus)
#define gtk_widget_hide (gtkFunctions.gtk_widget_hide)
// A widget has no GDK window until it is realized, so gtk_widget_get_window gives null before
// this; tying a dialog to a foreign window needs this step first.
#define gtk_widget_realize (gtkFunctions.gtk_widget_realize)
#define gtk_widget_show_all (gtkFunctions.gtk_widget_show_all)
#define gtk_window_get_position (gtkFunctions.gtk_window_get_position)
#define gtk_window_get_size (gtkFunctions.gtk_window_get_size)
#define gtk_window_get_type (gtkFunctions.gtk_window_get_type)
#define gtk_window_move (gtkFunctions.gtk_window_move)
#define gtk_window_set_default_icon_list (gtkFunctions.gtk_window_set_default_icon_list)
#define gtk_window_set_default_size (gtkFunctions.gtk_window_set_default_size)
#define gtk_window_set_modal (gtkFunctions.gtk_window_set_modal)
#define gtk_window_set_title (gtkFunctions.gtk_window_set_title)
#define gtk_window_set_transient_for (gtkFunctions.gtk_window_set_transient_for)
#define gtk_container_add (gtkFunctions.gtk_container_add)
// Drops the container's reference, which may be the last one. To move a child to another
// container, take a reference with g_object_ref first and release it after the child has been
// added again.
#define gtk_container_remove (gtkFunctions.gtk_container_remove)
#define gtk_scrolled_window_new (gtkFunctions.gtk_scrolled_window_new)
#define gtk_scrolled_window_set_policy (gtkFunctions.gtk_scrolled_window_set_policy)
#define gtk_scrolled_window_set_propagate_natural_height (gtkFunctions.gtk_scrolled_window_set_propagate_natural_height)
#define gtk_scrolled_window_set_propagate_natural_width (gtkFunctions.gtk_scrolled_window_set_propagate_natural_width)
#define gtk_scrolled_window_set_max_content_height (gtkFunctions.gtk_scrolled_window_set_max_content_height)
#define gtk_scrolled_window_get_type (gtkFunctions.gtk_scrolled_window_get_type)
#define gtk_widget_show (gtkFunctions.gtk_widget_show)
#define gtk_widget_get_visible (gtkFunctions.gtk_widget_get_visible)
#define gdk_display_get_monitor (gtkFunctions.gdk_display_get_monitor)
#define gtk_widget_set_can_focus (gtkFunctions.gtk_widget_set_can_focus)
// Gives null when no attributes are set, and otherwise a list that stays the label's; code that
// wants to add to it works on a copy, or on a new list in the null case.
#define gtk_label_get_attributes (gtkFunctions.gtk_label_get_attributes)
#define gtk_label_set_attributes (gtkFunctions.gtk_label_set_attributes)
#define pango_attr_list_copy (gtkFunctions.pango_attr_list_copy)
#define pango_attr_list_new (gtkFunctions.pango_attr_list_new)
// Takes over the attribute, so it must not be freed separately, while the list itself still needs
// its unref once the label has been given it.
#define pango_attr_list_insert (gtkFunctions.pango_attr_list_insert)
#define pango_attr_list_unref (gtkFunctions.pango_attr_list_unref)
// Passing false keeps Pango from drawing a hyphen where a word is broken over two lines, which
// would look like a part of the word itself.
#define pango_attr_insert_hyphens_new (gtkFunctions.pango_attr_insert_hyphens_new)
