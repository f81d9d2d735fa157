#include "platform/gtk/bridge_page.hpp"

#include <gtk/gtkunixprint.h>

#include <utility>

#include "platform/gtk/gtk_support.hpp"

namespace pelmar::platform::gtk {

BridgePage::BridgePage(WebKitWebView* view, GtkWindow* window, std::string bridge_origin)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      window_(GTK_WINDOW(g_object_ref(window))),
      bridge_origin_(std::move(bridge_origin)) {}

// The last reference may go away on a worker thread; the toolkit objects are released on the UI
// thread.
BridgePage::~BridgePage() {
    post_to_ui_thread(
        [view = view_, window = window_, settings = print_settings_, page_setup = page_setup_] {
            g_object_unref(view);
            g_object_unref(window);
            if (settings != nullptr) g_object_unref(settings);
            if (page_setup != nullptr) g_object_unref(page_setup);
        });
}

void BridgePage::evaluate_in_main_world(std::string script) {
    post_to_ui_thread(
        [page = shared_from_this(), script = std::move(script)] { page->evaluate_now(script); });
}

// The print dialog runs a nested loop, so it starts from an idle callback after the page's
// print() call has returned.
void BridgePage::print() {
    post_to_ui_thread([page = shared_from_this()] { page->print_now(); }, G_PRIORITY_DEFAULT_IDLE);
}

std::string BridgePage::current_uri() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
}

void BridgePage::evaluate_now(const std::string& script) {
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
    GtkPageSetup* offered = printable_page_setup(page_setup_);
    gtk_print_unix_dialog_set_page_setup(dialog, offered);
    g_object_unref(offered);
    gtk_print_unix_dialog_set_embed_page_setup(dialog, TRUE);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);

    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == GTK_RESPONSE_OK) {
        if (print_settings_ != nullptr) g_object_unref(print_settings_);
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

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    static_cast<PrintRun*>(data)->error =
        error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// Ends the print: reports it and drops the reference that kept the operation alive.
void on_print_finished(WebKitPrintOperation* operation, gpointer data) {
    auto* run = static_cast<PrintRun*>(data);
    if (run->finished) run->finished(run->error.empty() ? Status{} : fail(run->error));
    g_object_unref(operation);
}

}  // namespace

void BridgePage::print_with(GtkPrintSettings* settings, GtkPageSetup* chosen,
                            std::function<void(Status)> finished) {
    WebKitPrintOperation* operation = webkit_print_operation_new(view_);
    if (operation == nullptr) {
        if (finished) finished(fail("the web view cannot print"));
        return;
    }
    if (settings != nullptr) webkit_print_operation_set_print_settings(operation, settings);
    GtkPageSetup* page_setup = printable_page_setup(chosen);
    webkit_print_operation_set_page_setup(operation, page_setup);
    g_object_unref(page_setup);
    auto* run = new PrintRun{std::move(finished), {}};
    g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), run);
    g_signal_connect_data(
        operation, "finished", G_CALLBACK(on_print_finished), run,
        [](gpointer data, GClosure*) { delete static_cast<PrintRun*>(data); }, GConnectFlags{});
    // The operation's own reference goes when it has finished.
    webkit_print_operation_print(operation);
}

GtkPageSetup* printable_page_setup(GtkPageSetup* chosen) {
    GtkPageSetup* page_setup =
        chosen != nullptr ? gtk_page_setup_copy(chosen) : gtk_page_setup_new();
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

}  // namespace pelmar::platform::gtk
