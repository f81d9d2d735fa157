/*
 * Builds a WebKit web view with its own website data and cache folders, an app scheme answered
 * through a shared SchemeRoute, two document-start scripts (one in the main world, one in a named
 * script world) and a script-message handler in that world. create must succeed before open. open
 * makes the BridgePage that each script message carries and that print_to_pdf prints through.
 * close takes these apart so that late scheme requests and script messages are dropped rather than
 * reaching a page that is gone. The route is shared between the WebView and the web context, so
 * the registration may outlive the page.
 */
#include "platform/gtk/web_view.hpp"

#include <gtk/gtkunixprint.h>

#include <utility>

#include "platform/gtk/gtk_support.hpp"

namespace pelmar::platform::gtk {

WebView::WebView(std::string bridge_origin, MessageReceived message_received)
    : bridge_origin_(std::move(bridge_origin)), message_received_(std::move(message_received)) {}

Result<std::unique_ptr<WebView>> WebView::create(const WebOptions& web,
                                                 MessageReceived message_received) {
    // Both folders sit under web.storage_name, so storage_name "notes" gives <user data
    // dir>/notes/webkit and <user cache dir>/notes/webkit. If either folder cannot be created,
    // startup stops before any WebKit object exists.
    const std::string data_directory =
        std::string(g_get_user_data_dir()) + "/" + web.storage_name + "/webkit";
    const std::string cache_directory =
        std::string(g_get_user_cache_dir()) + "/" + web.storage_name + "/webkit";
    if (!make_directory(data_directory) || !make_directory(cache_directory))
        return fail(startup_error("web view", "cannot create the website data folders"));
    WebKitWebsiteDataManager* data_manager =
        webkit_website_data_manager_new("base-data-directory", data_directory.c_str(),
                                        "base-cache-directory", cache_directory.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    // The manager is released before the null check, so it is not leaked on the failing path
    // either.
    g_object_unref(data_manager);
    if (context == nullptr) return fail(startup_error("web view", "cannot create the web context"));

    std::unique_ptr<WebView> web_view(new WebView(web.bridge_origin, std::move(message_received)));
    // The handler is wrapped in a route so that close can empty it while the web context still
    // holds the scheme registration.
    web_view->scheme_route_ = std::make_shared<SchemeRoute>(SchemeRoute{web.scheme_handler});
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, web.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, web.scheme.c_str());
    // The context gets its own heap-allocated copy of the shared_ptr as user data, which the
    // destroy notify deletes. The SchemeRoute therefore lives as long as either the WebView or the
    // registration does.
    webkit_web_context_register_uri_scheme(
        context, web.scheme.c_str(), on_scheme_request,
        new std::shared_ptr<SchemeRoute>(web_view->scheme_route_),
        [](gpointer data) { delete static_cast<std::shared_ptr<SchemeRoute>*>(data); });

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Both scripts run in the top frame only, at document start, before the page's own scripts.
    // Each local reference is dropped once the content manager has the script.
    WebKitUserScript* main_script =
        webkit_user_script_new(web.main_world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, main_script);
    webkit_user_script_unref(main_script);
    WebKitUserScript* isolated_script = webkit_user_script_new_for_world(
        web.isolated_world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, web.script_world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content, isolated_script);
    webkit_user_script_unref(isolated_script);
    // The detailed signal name limits the connection to messages posted to this one handler. It is
    // connected before the handler is registered, so no posted message arrives without a receiver.
    const std::string signal_name = "script-message-received::" + web.message_handler;
    web_view->script_message_ = SignalConnection(content, signal_name.c_str(),
                                                 G_CALLBACK(on_script_message), web_view.get());
    // The handler is registered in web.script_world, so it is reached from scripts in that world.
    // On failure both local references are dropped before returning.
    if (!webkit_user_content_manager_register_script_message_handler_in_world(
            content, web.message_handler.c_str(), web.script_world.c_str())) {
        g_object_unref(content);
        g_object_unref(context);
        return fail(startup_error("web view", "cannot register the script-message handler"));
    }

    // The view is given the context and the content manager as construction properties. The local
    // references are released right after, leaving the view as their holder.
    GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    if (view_widget == nullptr)
        return fail(startup_error("web view", "cannot create the web view"));
    // g_object_ref_sink turns the widget's floating reference into a full one, owned by the
    // WebView and released in close; a container that later holds the view takes its own.
    web_view->view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(view_widget));
    web_view->drop_guard_ = std::make_unique<DropGuard>(web_view->view_);
    return web_view;
}

// Must follow a successful create. The BridgePage is made before loading starts, so messages from
// the first page already find a page to pass along.
void WebView::open(GtkWindow* window, const std::string& start_url) {
    bridge_page_ = std::make_shared<BridgePage>(view_, window, bridge_origin_);
    webkit_web_view_load_uri(view_, start_url.c_str());
    gtk_widget_show(GTK_WIDGET(view_));
}

// The signal is disconnected and the scheme handler emptied first, so later script messages are
// ignored and later scheme requests are answered with an error. The view reference is released
// last, and a second call skips that step because view_ is null.
void WebView::close() {
    script_message_.disconnect();
    drop_guard_.reset();
    if (scheme_route_) scheme_route_->handler = nullptr;
    if (bridge_page_) bridge_page_->close();
    bridge_page_.reset();
    if (view_ != nullptr) g_object_unref(view_);
    view_ = nullptr;
}

namespace {

// The name of the toolkit's print-to-file printer, which is translated; empty when there is none.
std::string file_printer_name() {
    // With wait set to TRUE the enumeration finishes before this returns. The callback stops at
    // the first virtual printer that accepts PDF by returning TRUE, leaving that printer's name in
    // `name`.
    std::string name;
    gtk_enumerate_printers(
        [](GtkPrinter* printer, gpointer data) -> gboolean {
            if (!gtk_printer_is_virtual(printer) || !gtk_printer_accepts_pdf(printer)) return FALSE;
            *static_cast<std::string*>(data) = gtk_printer_get_name(printer);
            return TRUE;
        },
        &name, nullptr, TRUE);
    return name;
}

}  // namespace

// Each early failure calls `finished` once and returns; otherwise `finished` goes on to
// print_with. The page must exist (open called, close not yet), a print-to-file printer must
// exist, and job.path must convert to a file URI; a relative path fails there, and the GError's
// text is reported.
void WebView::print_to_pdf(const PdfPrintJob& job, std::function<void(Status)> finished) {
    if (!bridge_page_) {
        finished(fail("the window no longer exists"));
        return;
    }
    const std::string printer = file_printer_name();
    if (printer.empty()) {
        finished(fail("no print-to-file printer"));
        return;
    }
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(job.path.c_str(), nullptr, &error);
    if (uri == nullptr) {
        finished(fail(take_error(error)));
        return;
    }
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, printer.c_str());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    g_free(uri);

    // The paper is custom-sized in millimetres, for example 210 by 297 for A4, with job.margin_mm
    // on all four sides. The page setup keeps its own copy of the paper size, so the paper is
    // freed at once.
    GtkPaperSize* paper = gtk_paper_size_new_custom("custom", "custom", job.paper_width_mm,
                                                    job.paper_height_mm, GTK_UNIT_MM);
    GtkPageSetup* chosen = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(chosen, paper);
    gtk_paper_size_free(paper);
    gtk_page_setup_set_top_margin(chosen, job.margin_mm, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(chosen, job.margin_mm, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(chosen, job.margin_mm, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(chosen, job.margin_mm, GTK_UNIT_MM);

    // Settings and setup are unreffed right after print_with returns, so anything print_with keeps
    // must hold its own reference.
    bridge_page_->print_with(settings, chosen, std::move(finished));
    g_object_unref(chosen);
    g_object_unref(settings);
}

// Runs for each request on the app scheme. After close the route's handler is empty, and the
// request fails with G_IO_ERROR_CLOSED instead of reaching the page. A null URI reaches the
// handler as an empty string.
void WebView::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const std::shared_ptr<SchemeRoute>& route = *static_cast<std::shared_ptr<SchemeRoute>*>(data);
    if (!route->handler) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the window is gone");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    SchemeResponse answer = route->handler(uri != nullptr ? uri : "");

    // The body's buffer is handed to WebKit as it is; it is freed with the last reference.
    auto* body = new std::string(std::move(answer.body));
    // The length is read before the string is wrapped. The stream keeps the bytes alive after the
    // local reference is dropped, and the response is given the exact body length.
    const gsize length = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), length, [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    // The status is set with no reason phrase. Headers are appended in order; a Content-Type
    // header, matched in any letter case, also sets the response's content type, and if several
    // appear the last one wins.
    webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void WebView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    // data is the WebView passed when the signal was connected. Messages are ignored when there is
    // no receiver, or when there is no page (before open or after close). Any value that is not a
    // string is dropped, so the page must post strings.
    auto* web_view = static_cast<WebView*>(data);
    if (!web_view->message_received_ || !web_view->bridge_page_) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    ScriptMessage message{text != nullptr ? text : "", web_view->bridge_page_->current_uri(),
                          web_view->bridge_page_};
    g_free(text);
    web_view->message_received_(message);
}

}  // namespace pelmar::platform::gtk
