// The dialog child: one GTK 3 dialog for the request on standard input, its answer on descriptor 3, then
// _exit, so that nothing of the toolkit (its leaks included) outlives the dialog. Built into the program
// only, and even there the toolkit is opened by the child alone, at its start: the player never maps it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "sys/DesktopAssociations.h"
#include "sys/DialogChannel.h"
// Last: it turns the toolkit's names into calls through the table opened at run time.
#include "sys/GtkFunctions.h"

namespace tvx {

namespace {

constexpr int kAnswerFd = 3;
constexpr int kAboutLogoSize = 48;

[[noreturn]] void Answer(const DialogAnswer& answer) {
    const std::string bytes = answer.Encode();
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(kAnswerFd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(kAnswerFd);
    _exit(0);
}

DialogAnswer Button(int32_t n) {
    DialogAnswer a;
    a.kind = DialogAnswer::kButton;
    a.button = n;
    return a;
}

// A pattern of the movie's ("*.JPG") matches without regard to case, as the system it was made for does;
// "*.*" means every file there.
std::string CaseFreePattern(const std::string& pattern) {
    if (pattern == "*.*") return "*";
    std::string out;
    for (unsigned char c : pattern) {
        if (std::isalpha(c)) {
            out.push_back('[');
            out.push_back(static_cast<char>(std::tolower(c)));
            out.push_back(static_cast<char>(std::toupper(c)));
            out.push_back(']');
        } else if (c == '[' || c == ']') {
            out.push_back('[');
            out.push_back(static_cast<char>(c));
            out.push_back(']');
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

gboolean IsExecutableFile(const GtkFileFilterInfo* info, gpointer) {
    struct stat st;
    return info->filename != nullptr && stat(info->filename, &st) == 0 && S_ISREG(st.st_mode) &&
           access(info->filename, X_OK) == 0;
}

void AddFilters(GtkFileChooser* chooser, const DialogRequest& request) {
    for (const DialogFilter& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.description.c_str());
        if (f.executables) {
            gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, IsExecutableFile, nullptr, nullptr);
        } else {
            size_t start = 0;
            while (start <= f.patterns.size()) {
                size_t end = f.patterns.find(';', start);
                if (end == std::string::npos) end = f.patterns.size();
                std::string one = f.patterns.substr(start, end - start);
                while (!one.empty() && one.front() == ' ') one.erase(0, 1);
                while (!one.empty() && one.back() == ' ') one.pop_back();
                if (!one.empty()) gtk_file_filter_add_pattern(filter, CaseFreePattern(one).c_str());
                start = end + 1;
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// The program's own icon at size x size, drawn as the desktop files carry it, so that dialogs show it
// even where it was never installed. Null when it cannot be made.
GdkPixbuf* ProgramIcon(int size) {
    const std::string png = DrawProgramIcon(size);
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return nullptr;
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon != nullptr) g_object_ref(icon);
    }
    g_object_unref(loader);
    return icon;
}

// Every window of the child carries the program's icon (the window manager's task list and title bar).
void UseProgramIcon() {
    GList* icons = nullptr;
    for (int size : {48, 256})
        if (GdkPixbuf* icon = ProgramIcon(size)) icons = g_list_append(icons, icon);
    if (icons == nullptr) return;
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// A dialog has the keyboard once it shows: a window manager is asked for it, and where none runs (nobody
// would give it) the dialog takes it itself.
gboolean TakeKeyboard(GtkWidget* dialog, GdkEvent*, gpointer) {
    if (GdkWindow* window = gtk_widget_get_window(dialog)) gdk_window_focus(window, GDK_CURRENT_TIME);
    return FALSE;
}

void TakeKeyboardWhenShown(GtkWidget* dialog) {
    g_signal_connect(dialog, "map-event", G_CALLBACK(TakeKeyboard), nullptr);
}

// The dialog sits over the player's window as its transient, centred on it, moved back onto the screen
// where centring would put a part of it off an edge (a player window in a corner). It takes the keyboard
// when it shows.
void CenterWindowOver(GtkWidget* dialog, uint64_t parent) {
    TakeKeyboardWhenShown(dialog);
    gtk_widget_realize(dialog);
    GdkDisplay* display = gdk_display_get_default();
    if (parent == 0 || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(parent));
    if (foreign == nullptr) return;
    gdk_window_set_transient_for(gtk_widget_get_window(dialog), foreign);
    gint x = 0, y = 0, width = 0, height = 0, dialogWidth = 0, dialogHeight = 0;
    gdk_window_get_origin(foreign, &x, &y);
    width = gdk_window_get_width(foreign);
    height = gdk_window_get_height(foreign);
    gtk_window_get_size(GTK_WINDOW(dialog), &dialogWidth, &dialogHeight);
    GdkRectangle screen{0, 0, 0, 0};
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, foreign)) gdk_monitor_get_geometry(monitor, &screen);
    // One dialog per child: where it is centred is kept for the sizes it takes after it shows.
    struct Placing {
        gint x, y, width, height;
        GdkRectangle screen;
        gint dialogWidth, dialogHeight;  // the size it was last centred at
        gint atX, atY;                   // where it was put then
        bool arrived;                    // it has been seen there since
        bool left;                       // a person moved it away: it stays where they put it
    };
    static Placing placing;
    placing = {x, y, width, height, screen, dialogWidth, dialogHeight, 0, 0, false, false};
    static const auto move = [](GtkWidget* d, gint dialogWidth, gint dialogHeight) {
        const auto place = [](gint start, gint size, gint own, gint screenStart, gint screenSize) {
            gint at = start + (size - own) / 2;
            if (screenSize > 0 && at + own > screenStart + screenSize) at = screenStart + screenSize - own;
            return at < screenStart ? screenStart : at;
        };
        Placing& p = placing;
        p.dialogWidth = dialogWidth;
        p.dialogHeight = dialogHeight;
        p.atX = place(p.x, p.width, dialogWidth, p.screen.x, p.screen.width);
        p.atY = place(p.y, p.height, dialogHeight, p.screen.y, p.screen.height);
        p.arrived = false;
        gtk_window_move(GTK_WINDOW(d), p.atX, p.atY);
    };
    move(dialog, dialogWidth, dialogHeight);
    // The toolkit resizes the dialog as it shows, more than once: the file chooser takes a size of its own as
    // it maps, and grows again when its side panel lists a folder with a long name. Each new size is centred
    // again, or the dialog would lie off-centre and could reach past the screen's edge. A person's drag moves
    // it from where it was put (the toolkit's resizes leave it there): from then on it stays where they leave
    // it. A configure that shows it elsewhere before it got to its new place is one from before the move.
    const auto resized = +[](GtkWidget* d, GdkEventConfigure* event, gpointer) -> gboolean {
        Placing& p = placing;
        if (p.left) return FALSE;
        gint x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(d), &x, &y);
        const bool there = x == p.atX && y == p.atY;
        if (p.arrived && !there) {
            p.left = true;
        } else if (event->width != p.dialogWidth || event->height != p.dialogHeight) {
            move(d, event->width, event->height);
        } else if (there) {
            p.arrived = true;
        }
        return FALSE;
    };
    g_signal_connect(dialog, "configure-event", G_CALLBACK(resized), nullptr);
}

GtkWidget* MakeChooser(const DialogRequest& request, GtkFileChooserAction action, const char* accept) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), nullptr, action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_default_size(GTK_WINDOW(dialog), kChooserWidth, kChooserHeight);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (action == GTK_FILE_CHOOSER_ACTION_OPEN) gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    AddFilters(chooser, request);
    if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
    if (!request.name.empty()) {
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_current_name(chooser, request.name.c_str());
        } else if (!request.folder.empty()) {
            std::string full = request.folder + "/" + request.name;
            gtk_file_chooser_set_filename(chooser, full.c_str());
        }
    }
    return dialog;
}

[[noreturn]] void RunChooser(const DialogRequest& request) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Open";
    if (request.kind == DialogKind::kSave) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = "_Save";
    } else if (request.kind == DialogKind::kFolder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = "_Select";
    }
    GtkWidget* dialog = MakeChooser(request, action, accept);
    CenterWindowOver(dialog, request.parentWindow);
    DialogAnswer answer;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* n = names; n != nullptr; n = n->next) {
            if (n->data != nullptr) answer.paths.push_back(static_cast<const char*>(n->data));
        }
        answer.kind = answer.paths.empty() ? DialogAnswer::kCancelled : DialogAnswer::kPaths;
    }
    Answer(answer);
}

// A message lies whole on the screen however long its texts: they break inside a word (a long URL, a path)
// where the word is wider than a line, so the dialog is as wide as its lines, never as its longest word; and
// the detail scrolls within half the screen's height, keeping the headline and the buttons in sight.
void FitMessageToScreen(GtkWidget* dialog, uint64_t parent) {
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    struct Labels {
        GtkWidget* first = nullptr;
        GtkWidget* detail = nullptr;
    } labels;
    gtk_container_forall(
        GTK_CONTAINER(area),
        [](GtkWidget* child, gpointer data) {
            if (!GTK_IS_LABEL(child)) return;
            gtk_label_set_line_wrap_mode(GTK_LABEL(child), PANGO_WRAP_WORD_CHAR);
            // Without a hyphen where a word breaks: a URL read off the screen has none there.
            PangoAttrList* had = gtk_label_get_attributes(GTK_LABEL(child));
            PangoAttrList* attributes = had != nullptr ? pango_attr_list_copy(had) : pango_attr_list_new();
            pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
            gtk_label_set_attributes(GTK_LABEL(child), attributes);
            pango_attr_list_unref(attributes);
            Labels* found = static_cast<Labels*>(data);
            if (found->first == nullptr) {
                found->first = child;
            } else if (found->detail == nullptr && gtk_widget_get_visible(child)) {
                found->detail = child;
            }
        },
        &labels);
    GdkDisplay* display = gdk_display_get_default();
    if (labels.detail == nullptr || display == nullptr) return;
    GdkMonitor* monitor = nullptr;
    if (parent != 0 && GDK_IS_X11_DISPLAY(display)) {
        if (GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(parent)))
            monitor = gdk_display_get_monitor_at_window(display, foreign);
    }
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle screen{0, 0, 0, 0};
    if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &screen);
    if (screen.height <= 0) return;
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), screen.height / 2);
    // The keyboard stays on the buttons, as in any message: Enter answers.
    gtk_widget_set_can_focus(scroll, FALSE);
    g_object_ref(labels.detail);
    gtk_container_remove(GTK_CONTAINER(area), labels.detail);
    gtk_container_add(GTK_CONTAINER(scroll), labels.detail);
    g_object_unref(labels.detail);
    gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);
    gtk_widget_show(scroll);
}

[[noreturn]] void RunWarning(const DialogRequest& request) {
    const std::string application = request.texts.size() > 0 ? request.texts[0] : "";
    const std::string location = request.texts.size() > 1 ? request.texts[1] : "";
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                               "Brambletun Tavro Player has stopped a potentially unsafe operation.");
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    std::string body = "The following local application on your computer or network:\n\n" + application +
                       "\n\nis trying to communicate with this Internet-enabled location:\n\n" + location +
                       "\n\nTo let this application communicate with the Internet, click Settings.\n"
                       "You must restart the application after changing your settings.";
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
    FitMessageToScreen(dialog, request.parentWindow);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Settings...", 2);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", 1);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
    CenterWindowOver(dialog, request.parentWindow);
    // OK, Escape and closing the window all answer 1.
    Answer(Button(gtk_dialog_run(GTK_DIALOG(dialog)) == 2 ? 2 : 1));
}

// texts[0] is the question. Yes is the default; No, Escape and closing the window answer 2.
[[noreturn]] void RunQuestion(const DialogRequest& request) {
    const std::string text = request.texts.empty() ? "" : request.texts[0];
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    FitMessageToScreen(dialog, request.parentWindow);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Yes", 1);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_No", 2);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
    CenterWindowOver(dialog, request.parentWindow);
    Answer(Button(gtk_dialog_run(GTK_DIALOG(dialog)) == 1 ? 1 : 2));
}

[[noreturn]] void RunMessage(const DialogRequest& request) {
    const std::string statement = request.texts.size() > 0 ? request.texts[0] : "";
    const std::string detail = request.texts.size() > 1 ? request.texts[1] : "";
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", statement.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    if (!detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    FitMessageToScreen(dialog, request.parentWindow);
    CenterWindowOver(dialog, request.parentWindow);
    gtk_dialog_run(GTK_DIALOG(dialog));
    Answer(Button(1));
}

struct LocationParts {
    GtkWidget* dialog;
    GtkWidget* entry;
    const DialogRequest* request;
};

void LocationChanged(GtkEditable* editable, gpointer data) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(editable));
    gtk_dialog_set_response_sensitive(GTK_DIALOG(data), GTK_RESPONSE_OK, text != nullptr && *text != '\0');
}

void BrowseForLocation(GtkButton*, gpointer data) {
    LocationParts* parts = static_cast<LocationParts*>(data);
    DialogRequest browse = *parts->request;
    browse.kind = DialogKind::kOpen;
    browse.title = parts->request->texts.size() > 2 ? parts->request->texts[2] : "Open";
    browse.multiple = false;
    GtkWidget* chooser = MakeChooser(browse, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    gtk_window_set_transient_for(GTK_WINDOW(chooser), GTK_WINDOW(parts->dialog));
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    TakeKeyboardWhenShown(chooser);
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            gtk_entry_set_text(GTK_ENTRY(parts->entry), name);
            g_free(name);
            // The next step is opening what was chosen: the keyboard goes to OK, not back to Browse...
            if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(parts->dialog), GTK_RESPONSE_OK))
                gtk_widget_grab_focus(ok);
        }
    }
    gtk_widget_destroy(chooser);
}

[[noreturn]] void RunLocation(const DialogRequest& request) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons(request.title.c_str(), nullptr, GTK_DIALOG_MODAL, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 10);
    gtk_box_set_spacing(GTK_BOX(area), 8);
    GtkWidget* label = gtk_label_new(request.texts.size() > 0 ? request.texts[0].c_str() : "");
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 48);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget* browse = gtk_button_new_with_mnemonic("_Browse...");
    gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), browse, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(area), row, FALSE, FALSE, 0);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    LocationParts parts{dialog, entry, &request};
    g_signal_connect(entry, "changed", G_CALLBACK(LocationChanged), dialog);
    g_signal_connect(browse, "clicked", G_CALLBACK(BrowseForLocation), &parts);
    if (request.texts.size() > 1) gtk_entry_set_text(GTK_ENTRY(entry), request.texts[1].c_str());
    LocationChanged(GTK_EDITABLE(entry), dialog);
    gtk_widget_show_all(dialog);
    CenterWindowOver(dialog, request.parentWindow);
    DialogAnswer answer;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
        const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
        if (text != nullptr && *text != '\0') {
            answer.kind = DialogAnswer::kText;
            answer.text = text;
        }
    }
    Answer(answer);
}

[[noreturn]] void RunAbout(const DialogRequest& request) {
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    auto text = [&request](size_t i) { return request.texts.size() > i ? request.texts[i].c_str() : ""; };
    gtk_about_dialog_set_program_name(about, text(0));
    gtk_about_dialog_set_version(about, text(1));
    gtk_about_dialog_set_comments(about, text(2));
    if (*text(3) != '\0') gtk_about_dialog_set_website(about, text(3));
    if (!request.icon.empty()) {
        if (GdkPixbuf* logo = gdk_pixbuf_new_from_file(request.icon.c_str(), nullptr)) {
            gtk_about_dialog_set_logo(about, logo);
            g_object_unref(logo);
        }
    } else if (GdkPixbuf* logo = ProgramIcon(kAboutLogoSize)) {
        gtk_about_dialog_set_logo(about, logo);
        g_object_unref(logo);
    }
    CenterWindowOver(dialog, request.parentWindow);
    gtk_dialog_run(GTK_DIALOG(dialog));
    Answer(Button(1));
}

// A widget of a dialog's template by its builder id, internal children included; null when the toolkit
// has none of that name.
GtkWidget* FindBuiltWidget(GtkWidget* widget, const char* id) {
    if (GTK_IS_BUILDABLE(widget)) {
        const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
        if (name != nullptr && std::strcmp(name, id) == 0) return widget;
    }
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    struct Search {
        const char* id;
        GtkWidget* found;
    } search{id, nullptr};
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            Search* s = static_cast<Search*>(data);
            if (s->found == nullptr) s->found = FindBuiltWidget(child, s->id);
        },
        &search);
    return search.found;
}

[[noreturn]] void RunPrint(const DialogRequest& request) {
    GtkWidget* dialog = gtk_print_unix_dialog_new(request.title.c_str(), nullptr);
    GtkPrintUnixDialog* print = GTK_PRINT_UNIX_DIALOG(dialog);
    // The player makes the pages (a PDF) itself: the dialog only chooses where they go and how many.
    gtk_print_unix_dialog_set_manual_capabilities(
        print, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_GENERATE_PDF |
                                                 (request.lastPage > 0 ? GTK_PRINT_CAPABILITY_PAGE_SET : 0)));
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    if (!request.folder.empty() || !request.name.empty()) {
        std::string file = (request.folder.empty() ? std::string(g_get_home_dir()) : request.folder) + "/" +
                           (request.name.empty() ? std::string("output.pdf") : request.name);
        if (char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr)) {
            gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
            g_free(uri);
        }
    }
    gtk_print_unix_dialog_set_settings(print, settings);
    g_object_unref(settings);
    // A job without page numbers prints what it has: the toolkit offers "All Pages" and "Pages:" whatever the
    // capabilities say, so the whole Range box goes: the table of choices and its heading.
    if (request.lastPage <= 0)
        if (GtkWidget* range = FindBuiltWidget(dialog, "range_table"))
            if (GtkWidget* box = gtk_widget_get_parent(range); box != nullptr && GTK_IS_BOX(box)) gtk_widget_hide(box);
    CenterWindowOver(dialog, request.parentWindow);
    DialogAnswer answer;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
        GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(print);
        GtkPrintSettings* chosen = gtk_print_unix_dialog_get_settings(print);
        if (printer != nullptr && chosen != nullptr) {
            if (gtk_printer_is_virtual(printer)) {
                const char* uri = gtk_print_settings_get(chosen, GTK_PRINT_SETTINGS_OUTPUT_URI);
                char* path = uri != nullptr ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
                if (path != nullptr) answer.destination = path;
                g_free(path);
            } else {
                answer.destination = gtk_printer_get_name(printer);
            }
            if (request.lastPage > 0 && gtk_print_settings_get_print_pages(chosen) == GTK_PRINT_PAGES_RANGES) {
                gint count = 0;
                GtkPageRange* ranges = gtk_print_settings_get_page_ranges(chosen, &count);
                if (count > 0) {
                    answer.firstPage = ranges[0].start + 1;
                    answer.lastPage = ranges[0].end + 1;
                    if (answer.lastPage < answer.firstPage) answer.lastPage = answer.firstPage;
                }
                g_free(ranges);
            }
            answer.copies = gtk_print_settings_get_n_copies(chosen);
            if (answer.copies < 1) answer.copies = 1;
            GtkPageSetup* setup = gtk_print_unix_dialog_get_page_setup(print);
            if (setup != nullptr) {
                answer.paperWidth = gtk_page_setup_get_paper_width(setup, GTK_UNIT_POINTS);
                answer.paperHeight = gtk_page_setup_get_paper_height(setup, GTK_UNIT_POINTS);
                const GtkPageOrientation o = gtk_page_setup_get_orientation(setup);
                answer.landscape = o == GTK_PAGE_ORIENTATION_LANDSCAPE || o == GTK_PAGE_ORIENTATION_REVERSE_LANDSCAPE;
            }
            if (!answer.destination.empty()) answer.kind = DialogAnswer::kPrint;
        }
        if (chosen != nullptr) g_object_unref(chosen);
    }
    Answer(answer);
}

// The player alone holds the answer's other end: once it is gone (killed, crashed), the end reports an
// error, and the dialog goes with it rather than waiting on the screen for someone to dismiss it.
void EndWithThePlayer() {
    for (;;) {
        pollfd end = {kAnswerFd, 0, 0};
        const int n = poll(&end, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (end.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) _exit(1);
    }
}

}  // namespace

void RunDialogChild(const char* programName) {
    // Whatever the toolkit starts must not hold the answer's pipe open after this process is gone.
    fcntl(kAnswerFd, F_SETFD, FD_CLOEXEC);
    std::thread(EndWithThePlayer).detach();
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
        if (bytes.size() > kMaxDialogAnswer) Answer(DialogAnswer());
    }
    DialogRequest request;
    if (!request.Decode(bytes.data(), bytes.size())) Answer(DialogAnswer());
    if (!OpenGtk()) Answer(DialogAnswer());
    // The windows' name and class are the program's, as its main window has them: without this the toolkit
    // takes them from the command line the system shows for the process.
    std::string name = programName != nullptr ? programName : "";
    name.erase(0, name.rfind('/') + 1);
    if (name.empty()) name = "tvxplayer";
    g_set_prgname(name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) Answer(DialogAnswer());
    // After the start, which makes the class of the name with a capital.
    gdk_set_program_class(name.c_str());
    UseProgramIcon();
    switch (request.kind) {
        case DialogKind::kOpen:
        case DialogKind::kSave:
        case DialogKind::kFolder:
            RunChooser(request);
        case DialogKind::kWarning:
            RunWarning(request);
        case DialogKind::kLocation:
            RunLocation(request);
        case DialogKind::kAbout:
            RunAbout(request);
        case DialogKind::kPrint:
            RunPrint(request);
        case DialogKind::kQuestion:
            RunQuestion(request);
        case DialogKind::kMessage:
            RunMessage(request);
    }
    Answer(DialogAnswer());
}

}  // namespace tvx
