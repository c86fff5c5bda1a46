/* A window that offers one file for drag and drop, like a file manager does, so that a test can
 * drag it onto the program with XTest. usage: qly_drag_source FILE X Y   (window at X,Y, 160 x 160)
 * Prints "ready" once the window is mapped, and "begin" each time a drag of the file begins. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static char* uri;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* sel, guint info, guint t, gpointer p) {
  (void)w; (void)c; (void)info; (void)t; (void)p;
  gchar* uris[] = {uri, NULL};
  gtk_selection_data_set_uris(sel, uris);
}

static void on_begin(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w; (void)c; (void)p;
  printf("begin\n");
  fflush(stdout);
}

static gboolean on_mapped(GtkWidget* w, GdkEvent* e, gpointer p) {
  (void)w; (void)e; (void)p;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 4) return 2;
  uri = g_filename_to_uri(argv[1], NULL, NULL);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "qly-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(win), 160, 160);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[2]), atoi(argv[3]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
