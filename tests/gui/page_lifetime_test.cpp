// A command's answer may arrive from a worker thread after the application that owned the page has
// been torn down. The page handed out with a bridge message must then take the answer (and a print
// request) without touching the destroyed window or web view. Script messages and app-scheme
// requests that reach the web context and content manager after the window is gone are dropped.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gui/app_options.hpp"
#include "gui/gui_support.hpp"
#include "platform/desktop_app.hpp"

namespace {

pelmar::platform::SchemeResponse blank_page(std::string_view) {
    pelmar::platform::SchemeResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", "text/html"}};
    response.body = "<!DOCTYPE html><html><body>lifetime</body></html>";
    return response;
}

pelmar::platform::AppOptions lifetime_options(
    std::function<pelmar::platform::SchemeResponse(std::string_view)> scheme_handler) {
    pelmar::platform::AppOptions options =
        pelmar::test::app_options("lifetime", "pelmar://localhost/index.html",
                                  "chile.pelmar.pos.test", std::move(scheme_handler));
    // The isolated world posts one message as soon as the document starts.
    options.web.isolated_world_script =
        "window.webkit.messageHandlers.pelmarHost.postMessage('hello');";
    return options;
}

// The toolkit connects to one display for the life of the process: one X server for every test.
class PageLifetimeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_ = new pelmar::test::DesktopSession(); }
    static void TearDownTestSuite() { delete desktop_; }

    static inline pelmar::test::DesktopSession* desktop_ = nullptr;
};

TEST_F(PageLifetimeTest, AnswersAndPrintsAfterTheApplicationIsGoneAreDropped) {
    std::shared_ptr<pelmar::platform::Page> page;
    {
        pelmar::platform::AppOptions options = lifetime_options(blank_page);
        pelmar::platform::Handlers handlers;
        handlers.script_message = [&](pelmar::platform::AppHandle&,
                                      const pelmar::platform::ScriptMessage& message) {
            page = message.page;
        };
        auto app = pelmar::platform::DesktopApp::build(std::move(options), std::move(handlers));
        ASSERT_TRUE(app.ok()) << app.error();
        ASSERT_TRUE(pelmar::test::wait_until([&] {
            app.value()->iterate(false);
            return page != nullptr;
        }));
    }

    // A print dialog would run its own loop on this thread: watch for one and close it, so that a
    // fault shows as a failure rather than a hang.
    std::string dialog;
    std::atomic<bool> watched{false};
    std::thread watcher([&] {
        dialog = pelmar::test::run_capture(
            {"timeout", "5", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Print$"});
        if (!dialog.empty()) {
            const std::string id = dialog.substr(0, dialog.find('\n'));
            pelmar::test::run_capture({"xdotool", "windowfocus", "--sync", id});
            pelmar::test::run_capture({"xdotool", "key", "Escape"});
        }
        watched = true;
    });

    // The application is gone; a worker thread settles a call, and the page asks to print.
    std::thread([&] { page->evaluate_in_main_world("window.answered = true;"); }).join();
    page->print();
    page.reset();
    while (!watched) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    watcher.join();
    EXPECT_TRUE(dialog.empty()) << "a print dialog opened for a window that no longer exists";
}

// The window's web view, found among the toplevels by the window's title.
WebKitWebView* find_web_view(const char* title) {
    WebKitWebView* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const char* window_title = gtk_window_get_title(window);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (window_title != nullptr && std::string(window_title) == title && child != nullptr &&
            WEBKIT_IS_WEB_VIEW(child))
            found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(toplevels);
    return found;
}

struct LoadState {
    bool finished = false;
    bool failed = false;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<LoadState*>(data)->finished = true;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    static_cast<LoadState*>(data)->failed = true;
    return TRUE;  // no error page
}

void spin_until(const std::function<bool()>& done) {
    ASSERT_TRUE(pelmar::test::wait_until([&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return done();
    }));
}

// The window goes while the application still runs (no handler prevents its close), or with the
// application. A second web view then reuses the first one's web context (with the app scheme)
// and content manager (with the bridge's handler and the script that posts a message): what
// reaches them no longer reaches the host.
TEST_F(PageLifetimeTest, MessagesAndSchemeRequestsAfterTheWindowIsGoneAreDropped) {
    for (const bool application_gone : {false, true}) {
        SCOPED_TRACE(application_gone ? "application gone" : "window closed");
        int scheme_requests = 0;
        int messages = 0;
        pelmar::platform::Handlers handlers;
        handlers.script_message = [&](pelmar::platform::AppHandle&,
                                      const pelmar::platform::ScriptMessage&) { ++messages; };
        auto app = pelmar::platform::DesktopApp::build(lifetime_options([&](std::string_view url) {
                                                           ++scheme_requests;
                                                           return blank_page(url);
                                                       }),
                                                       std::move(handlers));
        ASSERT_TRUE(app.ok()) << app.error();
        spin_until([&] { return messages > 0; });

        WebKitWebView* view = find_web_view("lifetime");
        ASSERT_NE(view, nullptr);
        WebKitWebContext* context =
            WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(view)));
        WebKitUserContentManager* content = WEBKIT_USER_CONTENT_MANAGER(
            g_object_ref(webkit_web_view_get_user_content_manager(view)));
        if (application_gone) {
            app.value().reset();
        } else {
            bool destroyed = false;
            GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
            g_signal_connect_swapped(window, "destroy",
                                     G_CALLBACK(+[](bool* flag) { *flag = true; }), &destroyed);
            gtk_window_close(GTK_WINDOW(window));
            spin_until([&] { return destroyed; });
        }
        const int requests_before = scheme_requests;
        const int messages_before = messages;

        // The test's own handler on the same message name shows when the late message arrived.
        int late_messages = 0;
        const gulong watch =
            g_signal_connect_swapped(content, "script-message-received::pelmarHost",
                                     G_CALLBACK(+[](int* count) { ++*count; }), &late_messages);
        GtkWidget* other_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* other_view =
            GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                    "user-content-manager", content, nullptr));
        gtk_container_add(GTK_CONTAINER(other_window), other_view);
        gtk_widget_show_all(other_window);

        // An app-scheme request: it fails instead of reaching the host's handler.
        LoadState load;
        g_signal_connect(other_view, "load-changed", G_CALLBACK(on_load_changed), &load);
        g_signal_connect(other_view, "load-failed", G_CALLBACK(on_load_failed), &load);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(other_view), "pelmar://localhost/index.html");
        spin_until([&] { return load.finished; });
        EXPECT_TRUE(load.failed);
        EXPECT_EQ(scheme_requests, requests_before);

        // A page of another origin whose isolated world posts the message.
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(other_view), "<p>late</p>",
                                  "https://late.example/");
        spin_until([&] { return late_messages > 0; });
        EXPECT_EQ(messages, messages_before);

        g_signal_handler_disconnect(content, watch);
        gtk_widget_destroy(other_window);
        g_object_unref(content);
        g_object_unref(context);
    }
}

}  // namespace
