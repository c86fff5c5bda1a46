/* Holds a text on the X clipboard, as the program a user copied it from would, so that a test can
 * paste it with ctrl+v: a paste puts the whole text in at once, where typed keys build it up one by
 * one. usage: qly_clipboard TEXT
 * Prints "ready" once the clipboard is its own, and "pasted" each time a program has taken the text. */
#include <gtk/gtk.h>
#include <stdio.h>

// Said once the answer has reached the X server (GTK sends it after on_get returns), so that keys a
// test sends after reading it reach the pasting program after the text.
static gboolean say_pasted(gpointer p) {
  (void)p;
  gdk_display_sync(gdk_display_get_default());
  printf("pasted\n");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

static void on_get(GtkClipboard* c, GtkSelectionData* sel, guint info, gpointer text) {
  (void)c;
  (void)info;
  gtk_selection_data_set_text(sel, text, -1);
  g_idle_add(say_pasted, NULL);
}

static void on_clear(GtkClipboard* c, gpointer text) {
  (void)c;
  (void)text;
  gtk_main_quit();  // another program took the clipboard: nothing left to serve
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  GtkTargetList* list = gtk_target_list_new(NULL, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  if (!gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, n, on_get, on_clear, argv[1]))
    return 1;
  printf("ready\n");
  fflush(stdout);
  gtk_main();
  return 0;
}
