// A file or link dropped on the window leaves the page as it was: a real pointer drag (xdotool)
// from a small GTK drag source window, under a window manager, onto the adapter's web view in this
// process. The page's own navigation is left alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gui/gui_support.hpp"
#include "platform/desktop_app.hpp"

namespace {

using namespace std::chrono_literals;
using pelmar::platform::DesktopApp;
using pelmar::test::Child;

constexpr const char* ORIGIN = "pelmar://localhost";
constexpr const char* TITLE = "Pelmar POS drop";

pelmar::platform::SchemeResponse serve(std::string_view url) {
    pelmar::platform::SchemeResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", "text/html"}};
    response.body = url.find("/other.html") != std::string_view::npos
                        ? "<!DOCTYPE html><title>other</title><p>other page</p>"
                        : "<!DOCTYPE html><title>till</title><body style='margin:0'>"
                          "<div style='width:100vw;height:100vh'>till</div></body>";
    return response;
}

class DropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop_ = std::make_unique<pelmar::test::DesktopSession>();
        window_manager_ = Child({"openbox", "--sm-disable"});
        ASSERT_TRUE(pelmar::test::wait_until([] {
            return pelmar::test::run_capture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                       .find("window id") != std::string::npos;
        }));

        pelmar::platform::AppOptions options;
        options.application_name = "Pelmar POS";
        options.window.label = "main";
        options.window.title = TITLE;
        options.window.width = 600;
        options.window.height = 400;
        options.web.scheme = "pelmar";
        options.web.page_origin = ORIGIN;
        options.web.start_url = std::string(ORIGIN) + "/index.html";
        options.web.scheme_handler = serve;
        options.web.script_world = "pelmar-drop-test";
        options.web.message_handler = "pelmarDropTest";
        options.web.storage_name = "chile.pelmar.pos.drop-test";
        auto app = DesktopApp::build(std::move(options), {});
        ASSERT_TRUE(app.ok()) << app.error();
        app_ = std::move(app.value());
        ASSERT_TRUE(wait_for("document.readyState === 'complete' && document.title === 'till'"));
        // State that a reload or another document would lose.
        ASSERT_EQ(js("window.tillState = 'sale in progress'; true"), "true");
    }

    std::string js(const std::string& script) {
        std::optional<pelmar::Result<std::string>> result;
        app_->evaluate_javascript(script, [&](pelmar::Result<std::string> r) { result = r; });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!result && std::chrono::steady_clock::now() < deadline) app_->iterate(false);
        if (!result) return "<timeout>";
        return result->ok() ? result->value() : "<error: " + result->error() + ">";
    }

    void pump(std::chrono::milliseconds duration) {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < deadline) {
            app_->iterate(false);
            std::this_thread::sleep_for(5ms);
        }
    }

    bool wait_for(const std::string& condition, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (js(condition) == "true") return true;
            pump(50ms);
        }
        return false;
    }

    // Runs a program while this process keeps answering the X server (the drop target lives here).
    void run_pumping(const std::vector<std::string>& argv) {
        Child child(argv);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!child.wait_for(0ms) && std::chrono::steady_clock::now() < deadline) pump(10ms);
    }

    std::string window_of(const std::string& name) {
        std::vector<std::string> ids;
        pelmar::test::wait_until([&] {
            ids = pelmar::test::visible_windows(name);
            if (ids.empty()) pump(50ms);
            return !ids.empty();
        });
        return ids.empty() ? "" : ids[0];
    }

    // Drags from the source window (at 50,50) to the middle of the host's window (at 400,50).
    void drag(const std::string& uri) {
        Child source({"/usr/bin/python3", std::string(PELMAR_SOURCE_DIR) + "/tests/gui/drag_source.py",
                      uri});
        const std::string source_window = window_of("drag source");
        ASSERT_FALSE(source_window.empty());
        const std::string host_window = window_of(TITLE);
        ASSERT_FALSE(host_window.empty());
        run_pumping({"xdotool", "windowmove", "--sync", source_window, "50", "50"});
        run_pumping({"xdotool", "windowmove", "--sync", host_window, "400", "50"});
        pump(300ms);
        run_pumping({"xdotool", "mousemove", "--sync", "120", "120", "mousedown", "1"});
        for (int x = 130; x <= 700; x += 30) {
            run_pumping({"xdotool", "mousemove", "--sync", std::to_string(x), "250"});
            pump(20ms);
        }
        pump(300ms);
        run_pumping({"xdotool", "mouseup", "1"});
        pump(1500ms);
    }

    std::unique_ptr<pelmar::test::DesktopSession> desktop_;
    Child window_manager_;
    std::unique_ptr<DesktopApp> app_;
};

TEST_F(DropTest, DroppedFileOrLinkLeavesThePageAsItWas) {
    const std::filesystem::path dropped = desktop_->root() / "dropped.html";
    std::ofstream(dropped) << "<!DOCTYPE html><title>dropped</title><p>dropped file</p>";
    for (const std::string& uri :
         {"file://" + dropped.string(), std::string(ORIGIN) + "/other.html"}) {
        SCOPED_TRACE(uri);
        drag(uri);
        EXPECT_EQ(js("location.href"), "\"pelmar://localhost/index.html\"");
        EXPECT_EQ(js("document.title"), "\"till\"");
        EXPECT_EQ(js("window.tillState"), "\"sale in progress\"");
    }

    // The page's own navigation still goes ahead.
    ASSERT_EQ(js("location.href = '/other.html'; true"), "true");
    EXPECT_TRUE(wait_for("document.title === 'other'"));
}

}  // namespace
