// Baseline for the start-up benchmark: the smallest WebKitGTK window that shows the same page,
// read file by file from the web build's output folder on disk (no compression, no policy, no
// tray, no bridge). Usage: startup_bare_webview DIST_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

// Set once in main before the view loads, then read by serve on every request.
std::string dist_dir;

// Picks the type from the file's suffix. Anything unmatched, including extension-less files, is
// sent as text/html. Both .woff and .woff2 are labelled font/woff2.
const char* content_type(const std::string& path) {
    auto ends = [&](const char* suffix) { return g_str_has_suffix(path.c_str(), suffix); };
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".woff") || ends(".woff2")) return "font/woff2";
    if (ends(".json")) return "application/json";
    return "text/html";
}

// An empty path or "/" means index.html. Any path that is not a regular file under dist_dir also
// falls back to index.html, so client-side routes still load the page.
void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    std::string file = dist_dir + path;
    if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) file = dist_dir + "/index.html";
    gchar* bytes = nullptr;
    gsize length = 0;
    // No GError is collected, so a failed read is not reported here.
    g_file_get_contents(file.c_str(), &bytes, &length, nullptr);
    // The stream takes the buffer and frees it with g_free. The local reference is dropped once
    // the request has been finished with it.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, length, g_free);
    webkit_uri_scheme_request_finish(request, stream, length, content_type(file));
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the folder, is accepted; anything else exits with 2.
    if (argc != 2) return 2;
    dist_dir = argv[1];
    gtk_init(nullptr, nullptr);
    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The scheme is registered as secure and CORS-enabled before any view exists, so the page's
    // requests through it are allowed from the start.
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Pelmar POS");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The host part is never read, since serve looks only at the path.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
