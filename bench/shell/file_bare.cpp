// The file:// leg of the scheme benchmark: a plain WebKitGTK window, without
// the shell, whose page reads a 10 MiB file from disk over file:// as the
// shell's page reads the same-size answer over our scheme. The shell itself
// refuses file:// (no page of ours may read the disk by address), so the
// settings that let this page do it live only in this benchmark program.
//
//   file_bare <folder>   (the folder holds index.html, file.js and asset.bin)
//
// Prints "page: <line>" for each line the page reports, then "ready".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "platform/webshell/webshell.h"

namespace {

void OnReport(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  const std::string line = text ? text : "";
  g_free(text);
  if (line == "ready") {
    std::puts("ready");
    std::fflush(stdout);
    gtk_main_quit();
    return;
  }
  std::printf("page: %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: file_bare <folder>\n");
    return 2;
  }
  // Painted as the program paints.
  quorl::platform::webshell::ChoosePainting();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "file_bare: no display\n");
    return 1;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::report", G_CALLBACK(OnReport), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "report");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "quorl");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);

  gchar* address = g_filename_to_uri((std::string(argv[1]) + "/index.html").c_str(), nullptr, nullptr);
  if (!address) return 1;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  g_free(address);
  gtk_main();
  return 0;
}
