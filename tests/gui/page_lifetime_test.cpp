// A command's answer may arrive from a worker thread after the application that owned the page has
// been torn down. The page handed out with a bridge message must then take the answer (and a print
// request) without touching the destroyed window or web view.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

TEST(PageLifetimeTest, AnswersAndPrintsAfterTheApplicationIsGoneAreDropped) {
    pelmar::test::ScratchHome scratch;
    pelmar::test::XServer xserver;
    pelmar::test::SessionBus bus(scratch.root());

    std::shared_ptr<pelmar::platform::Page> page;
    {
        pelmar::platform::AppOptions options;
        options.application_name = "Pelmar POS";
        options.window.label = "main";
        options.window.title = "lifetime";
        options.web.scheme = "pelmar";
        options.web.page_origin = "pelmar://localhost";
        options.web.start_url = "pelmar://localhost/index.html";
        options.web.scheme_handler = blank_page;
        // The isolated world posts one message as soon as the document starts.
        options.web.isolated_world_script =
            "window.webkit.messageHandlers.pelmarHost.postMessage('hello');";
        options.web.script_world = "pelmar-host";
        options.web.message_handler = "pelmarHost";
        options.web.storage_name = "chile.pelmar.pos.test";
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

}  // namespace
