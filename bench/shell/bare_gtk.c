/* The floor of the window's start: GTK 3 and WebKitGTK alone, without the
   shell, showing the same static page with a search box as the shell's bare
   window. It prints "ready" once its window is mapped, its page has loaded
   and the page has drawn its first frame (a frame, then a turn of the
   page's loop, as the shell's ready waits), then quits; with "-stay" it
   waits to be interrupted, for the benchmarks that look at its window.
   The benchmark hands it the shell's choice of painting in its
   environment. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><input type=\"search\" placeholder=\"Search\" autofocus><p>quorl</p>"
    "<script>requestAnimationFrame(() => setTimeout(() => "
    "webkit.messageHandlers.ready.postMessage(\"ready\"), 0));</script></body></html>";

static gboolean stay = FALSE;
static gboolean mapped = FALSE;
static gboolean loaded = FALSE;
static gboolean drawn = FALSE;

static void ReadyOnceAll(void) {
  static gboolean told = FALSE;
  if (told || !mapped || !loaded || !drawn) return;
  told = TRUE;
  puts("ready");
  fflush(stdout);
  if (!stay) gtk_main_quit();
}

static gboolean OnMapped(GtkWidget* window, GdkEvent* event, gpointer data) {
  (void)window;
  (void)event;
  (void)data;
  mapped = TRUE;
  ReadyOnceAll();
  return FALSE;
}

static void OnLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  loaded = TRUE;
  ReadyOnceAll();
}

static void OnDrawn(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data) {
  (void)content;
  (void)result;
  (void)data;
  drawn = TRUE;
  ReadyOnceAll();
}

int main(int argc, char** argv) {
  stay = argc > 1 && strcmp(argv[1], "-stay") == 0;
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "bare_gtk: no display\n");
    return 1;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(OnDrawn), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoad), NULL);

  /* The size the shell opens its windows at. */
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "quorl");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "map-event", G_CALLBACK(OnMapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);

  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, NULL);
  gtk_main();
  return 0;
}
