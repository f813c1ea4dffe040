/* A GTK module the window tests load into the player's dialog child (GTK_MODULES): whenever widgets are
   mapped or a window painted, it writes every mapped widget of every toplevel to the file
   TVX_TEST_WIDGET_DUMP names, one line each, "type<TAB>label" (an entry's label is its text), so a test can
   tell what the dialog shows a person without reading pixels. After a tree view come its rows,
   "GtkTreeViewRow<TAB>text<TAB>selected<TAB>x<TAB>y<TAB>width<TAB>height": the text of its first column that
   shows text, whether the row is selected (1 or 0), and the rectangle of that column's cell in the toplevel's
   window, where a click reaches the row. Each toplevel ends with "focus<TAB>type<TAB>sensitive": the widget
   the keys go to (empty when none), and whether the dialog's default button can be pressed (1 or 0; empty
   when it has none). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>

static gboolean pending = FALSE;

static void DumpRows(GtkTreeView* view, FILE* out) {
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GdkWindow* bin = gtk_tree_view_get_bin_window(view);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (model == NULL || bin == NULL || !gtk_widget_get_realized(top)) return;
    GtkTreeViewColumn* column = NULL;
    GtkCellRenderer* text = NULL;
    for (gint i = 0; column == NULL && gtk_tree_view_get_column(view, i) != NULL; ++i) {
        GtkTreeViewColumn* c = gtk_tree_view_get_column(view, i);
        if (!gtk_tree_view_column_get_visible(c)) continue;
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(c));
        for (GList* l = cells; l != NULL && text == NULL; l = l->next)
            if (GTK_IS_CELL_RENDERER_TEXT(l->data)) text = l->data;
        g_list_free(cells);
        if (text != NULL) column = c;
    }
    if (column == NULL) return;
    /* The rows' window within the toplevel's: its place in each window up to there. */
    gint originX = 0, originY = 0;
    for (GdkWindow* w = bin; w != NULL && w != gtk_widget_get_window(top); w = gdk_window_get_parent(w)) {
        gint x = 0, y = 0;
        gdk_window_get_position(w, &x, &y);
        originX += x, originY += y;
    }
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    GtkTreeIter iter;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
        GdkRectangle cell;
        gtk_tree_view_get_background_area(view, path, column, &cell);
        gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
        gchar* shown = NULL;
        g_object_get(text, "text", &shown, NULL);
        fprintf(out, "GtkTreeViewRow\t%s\t%d\t%d\t%d\t%d\t%d\n", shown != NULL ? shown : "",
                gtk_tree_selection_iter_is_selected(selection, &iter) ? 1 : 0, originX + cell.x,
                originY + cell.y, cell.width, cell.height);
        g_free(shown);
        gtk_tree_path_free(path);
    }
}

static void DumpWidget(GtkWidget* widget, gpointer data) {
    FILE* out = data;
    if (!gtk_widget_get_mapped(widget)) return;
    const char* label = NULL;
    if (GTK_IS_LABEL(widget)) label = gtk_label_get_text(GTK_LABEL(widget));
    else if (GTK_IS_BUTTON(widget)) label = gtk_button_get_label(GTK_BUTTON(widget));
    else if (GTK_IS_ENTRY(widget))
        label = gtk_entry_get_text(GTK_ENTRY(widget));
    fprintf(out, "%s\t%s\n", G_OBJECT_TYPE_NAME(widget), label != NULL ? label : "");
    if (GTK_IS_TREE_VIEW(widget)) DumpRows(GTK_TREE_VIEW(widget), out);
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), DumpWidget, out);
}

static void DumpFocus(GtkWidget* top, FILE* out) {
    GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : NULL;
    if (focus != NULL && !gtk_widget_get_mapped(focus)) focus = NULL;
    GtkWidget* button = GTK_IS_WINDOW(top) ? gtk_window_get_default_widget(GTK_WINDOW(top)) : NULL;
    fprintf(out, "focus\t%s\t%s\n", focus != NULL ? G_OBJECT_TYPE_NAME(focus) : "",
            button == NULL                    ? ""
            : gtk_widget_is_sensitive(button) ? "1"
                                              : "0");
}

static gboolean Dump(gpointer unused) {
    (void)unused;
    pending = FALSE;
    const char* path = getenv("TVX_TEST_WIDGET_DUMP");
    if (path == NULL || *path == '\0') return G_SOURCE_REMOVE;
    /* Written aside and renamed, so a reader never sees half a list. */
    char* partial = g_strconcat(path, ".partial", NULL);
    FILE* out = fopen(partial, "w");
    if (out != NULL) {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w != NULL; w = w->next) {
            if (!gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
            DumpWidget(GTK_WIDGET(w->data), out);
            DumpFocus(GTK_WIDGET(w->data), out);
        }
        g_list_free(windows);
        fclose(out);
        rename(partial, path);
    }
    g_free(partial);
    return G_SOURCE_REMOVE;
}

static void Schedule(void) {
    if (!pending) {
        pending = TRUE;
        g_idle_add(Dump, NULL);
    }
}

/* What a person sees changes only where it is painted again (rows listed, a selection, typed text, the
   keyboard's place): each toplevel's frame clock says when it painted. */
static void OnPainted(GdkFrameClock* clock, gpointer unused) {
    (void)clock, (void)unused;
    Schedule();
}

static gboolean OnMapped(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer unused) {
    (void)hint, (void)count, (void)unused;
    GtkWidget* widget = count > 0 ? g_value_get_object(&values[0]) : NULL;
    GdkFrameClock* clock =
        widget != NULL ? gtk_widget_get_frame_clock(gtk_widget_get_toplevel(widget)) : NULL;
    if (clock != NULL && g_object_get_data(G_OBJECT(clock), "tvx-widget-dump") == NULL) {
        g_object_set_data(G_OBJECT(clock), "tvx-widget-dump", clock);
        g_signal_connect(clock, "after-paint", G_CALLBACK(OnPainted), NULL);
    }
    Schedule();
    return TRUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
    (void)argc, (void)argv;
    /* The class makes its signals when first used; the module comes before any widget. */
    g_type_class_ref(GTK_TYPE_WIDGET);
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, OnMapped, NULL, NULL);
}
