// The web view of the window: its web context with the app scheme, the user scripts and the
// script-message handler of the bridge, the page handed out with each bridge message, and the
// guard that keeps a dropped file or link from replacing the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/desktop_app.hpp"
#include "platform/framework.hpp"
#include "platform/gtk/gtk_support.hpp"

namespace pelmar::platform::gtk {

// The smallest margin the page is printed with, on every side. WebKitGTK breaks the page into
// pages by the stylesheet's own page margin (4 mm) but draws each page inside the page setup's
// margins: where those are narrower, the lines at each page break are not drawn at all (a
// 1,000-line receipt lost 85 lines on 58 x 200 mm paper at 0 mm, 9 on A4). A roll printer cannot
// print at the very edge of the paper either.
inline constexpr double MIN_PRINT_MARGIN_MM = 4.0;

// A copy of `chosen` (the default paper in portrait when null) whose margins are each at least
// MIN_PRINT_MARGIN_MM; wider margins are kept. The caller owns the result.
GtkPageSetup* printable_page_setup(GtkPageSetup* chosen);

// The page handed out with each bridge message: it runs the answers to the page's calls and prints
// the page. Answers from worker threads are carried to the UI thread here, and run only while the
// web view is on `bridge_origin`; once the window is gone they, and print requests, are dropped.
class BridgePage final : public Page, public std::enable_shared_from_this<BridgePage> {
  public:
    BridgePage(WebKitWebView* view, GtkWindow* window, std::string bridge_origin);
    ~BridgePage() override;

    void evaluate_in_main_world(std::string script) override;
    void print() override;

    // The window and its web view are destroyed. UI thread only.
    void close() { closed_ = true; }
    std::string current_uri() const;

    // Prints the page without asking: `settings` name the printer (or the output file) and the
    // print options, `chosen` the paper and its margins as picked, which the print gets through
    // printable_page_setup. `finished`, when given, gets the outcome on the UI thread. This is
    // the print the dialog starts once it is answered. UI thread only.
    void print_with(GtkPrintSettings* settings, GtkPageSetup* chosen,
                    std::function<void(Status)> finished = {});

  private:
    void evaluate_now(const std::string& script);
    void print_now();

    WebKitWebView* view_;
    GtkWindow* window_;
    std::string bridge_origin_;
    // What the cashier chose in the last answered print dialog; the next dialog starts from it.
    GtkPrintSettings* print_settings_ = nullptr;
    GtkPageSetup* page_setup_ = nullptr;
    bool closed_ = false;
};

// Refuses the navigation that would open what was just dropped on the web view, whatever its
// address. Drops that the page handles itself, and every other navigation, are left alone.
class DropGuard {
  public:
    explicit DropGuard(WebKitWebView* view);

  private:
    // The drops on the view: how many there were, and how many of them may still start a
    // navigation (their web process has not yet answered the request that followed them).
    struct Drops {
        std::uint64_t seen = 0;
        std::uint64_t awaited = 0;
    };
    struct FollowUp;

    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data);
    static void follow_drop(WebKitWebView* view, const std::weak_ptr<Drops>& drops);
    static void on_follow_up_answered(GObject* view, GAsyncResult* result, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);

    WebKitWebView* view_;
    std::shared_ptr<Drops> drops_;
    std::vector<SignalConnection> connections_;
};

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
