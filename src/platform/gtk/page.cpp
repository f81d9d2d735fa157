/*
 * Runs the application's web view: builds its context, custom scheme, injected scripts and message
 * channel, hands a page out with each script message, and prints that page through the toolkit's
 * dialog or straight to a PDF file. WebView::create must succeed before open, which makes the
 * BridgePage that each message carries; close takes the pieces apart in an order that keeps
 * callbacks from reaching a gone window. Printing goes from print() through an idle callback to
 * print_now's dialog and on to print_with, which the PDF print also uses, so every print gets its
 * margins from printable_page_setup.
 */
#include "platform/gtk/page.hpp"

#include <gtk/gtkunixprint.h>

#include <utility>

namespace pelmar::platform::gtk {

// ---------------------------------------------------------------------------------------------
// The page handed out with bridge messages.

BridgePage::BridgePage(WebKitWebView* view, GtkWindow* window, std::string bridge_origin)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      window_(GTK_WINDOW(g_object_ref(window))),
      bridge_origin_(std::move(bridge_origin)) {}

// The last reference may go away on a worker thread; the toolkit objects are released on the UI
// thread.
BridgePage::~BridgePage() {
    // The raw pointers are captured by value because this object is gone by the time the lambda
    // runs on the UI thread.
    post_to_ui_thread(
        [view = view_, window = window_, settings = print_settings_, page_setup = page_setup_] {
            g_object_unref(view);
            g_object_unref(window);
            if (settings != nullptr) g_object_unref(settings);
            if (page_setup != nullptr) g_object_unref(page_setup);
        });
}

void BridgePage::evaluate_in_main_world(std::string script) {
    // shared_from_this keeps the page alive until the script has run. It needs the page to be
    // owned by a shared_ptr, as open creates it.
    post_to_ui_thread(
        [page = shared_from_this(), script = std::move(script)] { page->evaluate_now(script); });
}

// The print dialog runs a nested loop, so it starts from an idle callback after the page's
// print() call has returned.
void BridgePage::print() {
    post_to_ui_thread([page = shared_from_this()] { page->print_now(); }, G_PRIORITY_DEFAULT_IDLE);
}

std::string BridgePage::current_uri() const {
    // The view has no address before its first load, which yields an empty string.
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
}

void BridgePage::evaluate_now(const std::string& script) {
    // The origin is checked when the script runs, not when it is posted, because the view may have
    // navigated in between.
    if (closed_ || !uri_on_origin(current_uri(), bridge_origin_)) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The dialog is the toolkit's own, shown here rather than through the web view's print operation
// so that the paper the cashier picks (a printer's roll may come with no margins at all) gets the
// margins that keep every line before the page is printed on it. The options offered are those
// the web view's print carries out itself.
void BridgePage::print_now() {
    if (closed_) return;
    GtkPrintUnixDialog* dialog = GTK_PRINT_UNIX_DIALOG(gtk_print_unix_dialog_new(nullptr, window_));
    gtk_print_unix_dialog_set_manual_capabilities(
        dialog, static_cast<GtkPrintCapabilities>(
                    GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
                    GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
                    GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                    GTK_PRINT_CAPABILITY_SCALE));
    // Fresh settings the first time: the dialog has none of its own to start from.
    GtkPrintSettings* settings = print_settings_ != nullptr
                                     ? GTK_PRINT_SETTINGS(g_object_ref(print_settings_))
                                     : gtk_print_settings_new();
    gtk_print_unix_dialog_set_settings(dialog, settings);
    g_object_unref(settings);
    // The dialog opens showing margins that have already been raised to the minimum.
    GtkPageSetup* offered = printable_page_setup(page_setup_);
    gtk_print_unix_dialog_set_page_setup(dialog, offered);
    g_object_unref(offered);
    // Embedding the page setup puts the paper and margin choice inside the print dialog itself.
    gtk_print_unix_dialog_set_embed_page_setup(dialog, TRUE);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);

    // gtk_dialog_run blocks in a nested main loop, during which close() may set closed_.
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == GTK_RESPONSE_OK) {
        if (print_settings_ != nullptr) g_object_unref(print_settings_);
        // The settings getter returns a new object that this page now owns; the page-setup getter
        // returns a borrowed one, hence the reference taken below.
        print_settings_ = gtk_print_unix_dialog_get_settings(dialog);
        if (page_setup_ != nullptr) g_object_unref(page_setup_);
        page_setup_ = GTK_PAGE_SETUP(g_object_ref(gtk_print_unix_dialog_get_page_setup(dialog)));
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // The dialog's loop may have outlived the window.
    if (response == GTK_RESPONSE_OK && !closed_) print_with(print_settings_, page_setup_);
}

namespace {

// One print under way: its outcome, reported when the operation has finished.
struct PrintRun {
    std::function<void(Status)> finished;
    std::string error;
};

// Only the message is recorded here; on_print_finished reads it when it reports the outcome.
void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    static_cast<PrintRun*>(data)->error =
        error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// Ends the print: reports it and drops the reference that kept the operation alive.
void on_print_finished(WebKitPrintOperation* operation, gpointer data) {
    auto* run = static_cast<PrintRun*>(data);
    // An empty error string is reported as success.
    if (run->finished) run->finished(run->error.empty() ? Status{} : fail(run->error));
    // Drops the reference that webkit_print_operation_new returned.
    g_object_unref(operation);
}

}  // namespace

void BridgePage::print_with(GtkPrintSettings* settings, GtkPageSetup* chosen,
                            std::function<void(Status)> finished) {
    WebKitPrintOperation* operation = webkit_print_operation_new(view_);
    if (operation == nullptr) {
        // The early failure is reported synchronously, before print_with returns.
        if (finished) finished(fail("the web view cannot print"));
        return;
    }
    // Null settings leave the operation's own defaults in place.
    if (settings != nullptr) webkit_print_operation_set_print_settings(operation, settings);
    GtkPageSetup* page_setup = printable_page_setup(chosen);
    webkit_print_operation_set_page_setup(operation, page_setup);
    g_object_unref(page_setup);
    // The run is shared by both handlers but freed only by the destroy notify of the "finished"
    // connection.
    auto* run = new PrintRun{std::move(finished), {}};
    g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), run);
    g_signal_connect_data(
        operation, "finished", G_CALLBACK(on_print_finished), run,
        [](gpointer data, GClosure*) { delete static_cast<PrintRun*>(data); }, GConnectFlags{});
    // The operation's own reference goes when it has finished.
    webkit_print_operation_print(operation);
}

GtkPageSetup* printable_page_setup(GtkPageSetup* chosen) {
    // Copying leaves the caller's page setup untouched; null starts from the default paper.
    GtkPageSetup* page_setup =
        chosen != nullptr ? gtk_page_setup_copy(chosen) : gtk_page_setup_new();
    // One generic lambda serves each side's getter and setter pair: a top margin of 0 mm becomes
    // 4, while a left margin of 10 mm stays 10.
    const auto raise = [page_setup](auto get, auto set) {
        if (get(page_setup, GTK_UNIT_MM) < MIN_PRINT_MARGIN_MM)
            set(page_setup, MIN_PRINT_MARGIN_MM, GTK_UNIT_MM);
    };
    raise(gtk_page_setup_get_top_margin, gtk_page_setup_set_top_margin);
    raise(gtk_page_setup_get_bottom_margin, gtk_page_setup_set_bottom_margin);
    raise(gtk_page_setup_get_left_margin, gtk_page_setup_set_left_margin);
    raise(gtk_page_setup_get_right_margin, gtk_page_setup_set_right_margin);
    return page_setup;
}

// ---------------------------------------------------------------------------------------------
// The web view.

WebView::WebView(std::string bridge_origin, MessageReceived message_received)
    : bridge_origin_(std::move(bridge_origin)), message_received_(std::move(message_received)) {}

Result<std::unique_ptr<WebView>> WebView::create(const WebOptions& web,
                                                 MessageReceived message_received) {
    // Data and cache each go into "<storage name>/webkit" under the user's data and cache folders.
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
    g_object_unref(data_manager);
    if (context == nullptr) return fail(startup_error("web view", "cannot create the web context"));

    std::unique_ptr<WebView> web_view(new WebView(web.bridge_origin, std::move(message_received)));
    // The route is shared between this object and the scheme callback's data, so close can clear
    // its handler while the context still holds the callback.
    web_view->scheme_route_ = std::make_shared<SchemeRoute>(SchemeRoute{web.scheme_handler});
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Pages served by the scheme count as secure and may take part in CORS requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, web.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, web.scheme.c_str());
    webkit_web_context_register_uri_scheme(
        context, web.scheme.c_str(), on_scheme_request,
        new std::shared_ptr<SchemeRoute>(web_view->scheme_route_),
        [](gpointer data) { delete static_cast<std::shared_ptr<SchemeRoute>*>(data); });

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Both scripts run at document start in the top frame only: one in the page's own world, the
    // other in the named isolated world.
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
    const std::string signal_name = "script-message-received::" + web.message_handler;
    // The "::name" detail limits the signal to messages for this handler. If registration fails,
    // the unique_ptr is destroyed on return, and this connection disconnects and drops its
    // reference to content.
    web_view->script_message_ = SignalConnection(content, signal_name.c_str(),
                                                 G_CALLBACK(on_script_message), web_view.get());
    if (!webkit_user_content_manager_register_script_message_handler_in_world(
            content, web.message_handler.c_str(), web.script_world.c_str())) {
        g_object_unref(content);
        g_object_unref(context);
        return fail(startup_error("web view", "cannot register the script-message handler"));
    }

    GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    if (view_widget == nullptr)
        return fail(startup_error("web view", "cannot create the web view"));
    // ref_sink turns the widget's floating reference into one this object owns; close releases it.
    web_view->view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(view_widget));
    web_view->drop_guard_ = std::make_unique<DropGuard>(web_view->view_);
    return web_view;
}

void WebView::open(GtkWindow* window, const std::string& start_url) {
    // The page exists before the load begins, so messages from the first document already have a
    // page to carry.
    bridge_page_ = std::make_shared<BridgePage>(view_, window, bridge_origin_);
    webkit_web_view_load_uri(view_, start_url.c_str());
    gtk_widget_show(GTK_WIDGET(view_));
}

void WebView::close() {
    // Messages stop first, so none arrives while the rest is being taken apart.
    script_message_.disconnect();
    drop_guard_.reset();
    // Clearing the handler makes later scheme requests fail with "the window is gone" instead of
    // calling into freed state.
    if (scheme_route_) scheme_route_->handler = nullptr;
    // Work already queued may still hold the page; marking it closed makes that work drop its
    // scripts and prints. A second call to close finds everything already cleared.
    if (bridge_page_) bridge_page_->close();
    bridge_page_.reset();
    if (view_ != nullptr) g_object_unref(view_);
    view_ = nullptr;
}

namespace {

// The name of the toolkit's print-to-file printer, which is translated; empty when there is none.
std::string file_printer_name() {
    std::string name;
    gtk_enumerate_printers(
        [](GtkPrinter* printer, gpointer data) -> gboolean {
            // A virtual printer that accepts PDF is taken as the print-to-file printer. Returning
            // TRUE stops the enumeration at the first match.
            if (!gtk_printer_is_virtual(printer) || !gtk_printer_accepts_pdf(printer)) return FALSE;
            *static_cast<std::string*>(data) = gtk_printer_get_name(printer);
            return TRUE;
        },
        &name, nullptr, TRUE);
    return name;
}

}  // namespace

void WebView::print_to_pdf(const PdfPrintJob& job, std::function<void(Status)> finished) {
    // finished is called synchronously on each early failure, and otherwise later through
    // print_with.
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
    // g_filename_to_uri fails on a relative path, and its error text becomes the reported failure.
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

    // The paper has exactly the job's size, so its content is laid out on that page.
    GtkPaperSize* paper = gtk_paper_size_new_custom("custom", "custom", job.paper_width_mm,
                                                    job.paper_height_mm, GTK_UNIT_MM);
    GtkPageSetup* chosen = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(chosen, paper);
    gtk_paper_size_free(paper);
    // print_with still raises any margin below MIN_PRINT_MARGIN_MM: a job margin of 2 mm prints at
    // 4.
    gtk_page_setup_set_top_margin(chosen, job.margin_mm, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(chosen, job.margin_mm, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(chosen, job.margin_mm, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(chosen, job.margin_mm, GTK_UNIT_MM);

    // print_with takes its own copy of chosen through printable_page_setup, so both local objects
    // are released right after.
    bridge_page_->print_with(settings, chosen, std::move(finished));
    g_object_unref(chosen);
    g_object_unref(settings);
}

void WebView::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    // A reference to the shared_ptr stored as the scheme's registration data.
    const std::shared_ptr<SchemeRoute>& route = *static_cast<std::shared_ptr<SchemeRoute>*>(data);
    // After close the handler is empty, and each request fails instead of being answered.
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
    const gsize length = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), length, [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // The header name is matched regardless of case. When Content-Type appears more than once,
        // the last value is the one set on the response.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void WebView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto* web_view = static_cast<WebView*>(data);
    // Messages arriving before open or after close are dropped.
    if (!web_view->message_received_ || !web_view->bridge_page_) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Only string messages are passed on; any other value is ignored.
    if (value == nullptr || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    // The message carries the address the view had when it arrived, and the shared page through
    // which answers and prints reach the view later.
    ScriptMessage message{text != nullptr ? text : "", web_view->bridge_page_->current_uri(),
                          web_view->bridge_page_};
    g_free(text);
    web_view->message_received_(message);
}

}  // namespace pelmar::platform::gtk
