// The window's web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/desktop_app.hpp"
#include "platform/framework.hpp"
#include "platform/gtk/bridge_page.hpp"
#include "platform/gtk/drop_guard.hpp"
#include "platform/gtk/gtk_support.hpp"

namespace pelmar::platform::gtk {

// The window's web view with its web context: the app scheme, the host page scripts, the bridge's
// script-message handler and the drop guard. It hands out a BridgePage with each message.
class WebView {
  public:
    // Called on the UI thread for each message the host page script posts.
    using MessageReceived = std::function<void(const ScriptMessage&)>;

    static Result<std::unique_ptr<WebView>> create(const WebOptions& options,
                                                   MessageReceived message_received);
    ~WebView() { close(); }
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    WebKitWebView* view() const { return view_; }

    // Binds the page to the window that now holds the view and starts loading `start_url`.
    void open(GtkWindow* window, const std::string& start_url);

    // The window and its web view are gone: script messages and app-scheme requests that still
    // arrive are dropped, and so are answers and print requests on their way to the page.
    void close();

    // Prints the page to the PDF file `job.path` through BridgePage::print_with, as a print dialog
    // answered with that paper and those margins would; for tests and tools.
    void print_to_pdf(const PdfPrintJob& job, std::function<void(Status)> finished);

  private:
    // What answers the app scheme; emptied when the page closes. The web context holds it as
    // long as the scheme stays registered, which may outlast the page.
    struct SchemeRoute {
        std::function<SchemeResponse(std::string_view url)> handler;
    };

    WebView(std::string bridge_origin, MessageReceived message_received);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data);

    std::string bridge_origin_;
    MessageReceived message_received_;
    std::shared_ptr<SchemeRoute> scheme_route_;
    WebKitWebView* view_ = nullptr;
    std::shared_ptr<BridgePage> bridge_page_;
    SignalConnection script_message_;
    std::unique_ptr<DropGuard> drop_guard_;
};

}  // namespace pelmar::platform::gtk
