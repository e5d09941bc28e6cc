// The floor for the program's start: a bare GTK window with one WebKitGTK web view, of the
// program's size, that shows a one-line page from a scheme of its own. Nothing else: no
// configuration, no services, no bridge, no extension.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

// Light text on the program's dark ground, so the first frame with it drawn has as many
// colours as the program's own.
constexpr const char* kPage =
    "<!doctype html><body style=\"margin:0;background:#0b0b0b;color:#f2f2f2;"
    "font:600 22px sans-serif\"><p style=\"margin:24px\">A bare window from a scheme of its "
    "own, one line of text.</p></body>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, stream, std::strlen(kPage), "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1060, 620);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  gtk_main();
  return 0;
}
