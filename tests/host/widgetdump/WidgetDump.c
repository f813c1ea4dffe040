/* A GTK module the window tests load into the player's dialog child (GTK_MODULES): whenever widgets are
   mapped, it writes every mapped widget of every toplevel to the file TVX_TEST_WIDGET_DUMP names, one line
   each, "type<TAB>label", so a test can tell what the dialog shows a person without reading pixels. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>

static gboolean pending = FALSE;

static void DumpWidget(GtkWidget* widget, gpointer data) {
    FILE* out = data;
    if (!gtk_widget_get_mapped(widget)) return;
    const char* label = NULL;
    if (GTK_IS_LABEL(widget)) label = gtk_label_get_text(GTK_LABEL(widget));
    else if (GTK_IS_BUTTON(widget)) label = gtk_button_get_label(GTK_BUTTON(widget));
    fprintf(out, "%s\t%s\n", G_OBJECT_TYPE_NAME(widget), label != NULL ? label : "");
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), DumpWidget, out);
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
        for (GList* w = windows; w != NULL; w = w->next) DumpWidget(GTK_WIDGET(w->data), out);
        g_list_free(windows);
        fclose(out);
        rename(partial, path);
    }
    g_free(partial);
    return G_SOURCE_REMOVE;
}

static gboolean OnMap(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer unused) {
    (void)hint, (void)count, (void)values, (void)unused;
    if (!pending) {
        pending = TRUE;
        g_idle_add(Dump, NULL);
    }
    return TRUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
    (void)argc, (void)argv;
    /* The class makes its signals when first used; the module comes before any widget. */
    g_type_class_ref(GTK_TYPE_WIDGET);
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, OnMap, NULL, NULL);
}
