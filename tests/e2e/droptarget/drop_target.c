/* A stand-in for a file manager's folder window in the end-to-end tests: a
 * GTK window titled "Drop here" that takes files and folders dropped on it
 * (text/uri-list), copies them into the folder given as its argument as a
 * file manager does, prints "dropped N" and goes on running.
 * With "--drag PATH" it is the other side: a window titled "Drag from here"
 * whose drags carry PATH as a file manager's do (text/uri-list). */
#include <gtk/gtk.h>

#include <stdio.h>

static GFile* g_target;

/* Copies `source` (a file or a folder with everything in it) into `folder`. */
static gboolean CopyInto(GFile* source, GFile* folder)
{
    char* name = g_file_get_basename(source);
    GFile* target = g_file_get_child(folder, name);
    g_free(name);
    gboolean ok = TRUE;
    if (g_file_query_file_type(source, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, NULL) == G_FILE_TYPE_DIRECTORY) {
        ok = g_file_make_directory(target, NULL, NULL);
        GFileEnumerator* items = ok ? g_file_enumerate_children(source, G_FILE_ATTRIBUTE_STANDARD_NAME,
                                                                G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, NULL, NULL)
                                    : NULL;
        GFileInfo* info;
        while (items && (info = g_file_enumerator_next_file(items, NULL, NULL)) != NULL) {
            GFile* child = g_file_get_child(source, g_file_info_get_name(info));
            ok = CopyInto(child, target) && ok;
            g_object_unref(child);
            g_object_unref(info);
        }
        if (items) g_object_unref(items);
    } else {
        ok = g_file_copy(source, target, G_FILE_COPY_NONE, NULL, NULL, NULL, NULL);
    }
    g_object_unref(target);
    return ok;
}

static void OnReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info,
                       guint time, gpointer user)
{
    (void)widget, (void)x, (void)y, (void)info, (void)user;
    gchar** uris = gtk_selection_data_get_uris(data);
    int count = 0;
    gboolean ok = uris != NULL;
    for (gchar** uri = uris; uri && *uri; ++uri) {
        GFile* source = g_file_new_for_uri(*uri);
        ok = CopyInto(source, g_target) && ok;
        g_object_unref(source);
        ++count;
    }
    g_strfreev(uris);
    gtk_drag_finish(context, ok, FALSE, time);
    printf(ok ? "dropped %d\n" : "failed %d\n", count);
    fflush(stdout);
}

static gchar* g_dragged_uri;

static void OnDragGet(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info, guint time,
                      gpointer user)
{
    (void)widget, (void)context, (void)info, (void)time, (void)user;
    gchar* uris[] = {g_dragged_uri, NULL};
    gtk_selection_data_set_uris(data, uris);
    printf("dragged\n");
    fflush(stdout);
}

/* A 300 by 300 window titled `title` at (900, 100) whose closing ends the
 * program. */
static GtkWidget* NewWindow(const char* title)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
    gtk_window_move(GTK_WINDOW(window), 900, 100);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    return window;
}

/* Shows `window` and runs until it is closed. */
static int Run(GtkWidget* window)
{
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

static int RunDragSource(const char* path)
{
    GFile* file = g_file_new_for_path(path);
    g_dragged_uri = g_file_get_uri(file);
    g_object_unref(file);
    GtkWidget* window = NewWindow("Drag from here");
    gtk_drag_source_set(window, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(window);
    g_signal_connect(window, "drag-data-get", G_CALLBACK(OnDragGet), NULL);
    int status = Run(window);
    g_free(g_dragged_uri);
    return status;
}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc == 3 && g_strcmp0(argv[1], "--drag") == 0) return RunDragSource(argv[2]);
    if (argc != 2) {
        fprintf(stderr, "usage: drop_target FOLDER | --drag PATH\n");
        return 2;
    }
    g_target = g_file_new_for_path(argv[1]);
    GtkWidget* window = NewWindow("Drop here");
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, NULL, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(window);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(OnReceived), NULL);
    return Run(window);
}
