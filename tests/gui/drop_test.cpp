// A file or link dropped on the window leaves the page as it was, however its address is spelled:
// real pointer drags (xdotool) from a small GTK drag source window, under a window manager, onto
// the adapter's web view in this process. Drops that the page handles itself still reach it, and
// the page's own navigation (links, forms, reloads, scripts) goes ahead.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/app_options.hpp"
#include "gui/gui_support.hpp"
#include "gui/page_driver.hpp"
#include "platform/desktop_app.hpp"
#include "support/loopback_listener.hpp"

namespace {

using namespace std::chrono_literals;
using pelmar::platform::DesktopApp;
using pelmar::test::Child;

constexpr const char* ORIGIN = "pelmar://localhost";
constexpr const char* TILL_URL = "pelmar://localhost/index.html";
constexpr const char* TITLE = "Pelmar POS drop";
// The page's state that a reload or another document would lose.
constexpr const char* SALE = "'sale in progress'";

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

// A web server on 127.0.0.1 that answers every request with a page of its own, so that a drop
// the guard lets through really replaces the till. It counts the requests it answered.
class PageServer {
  public:
    PageServer() {
        const pelmar::test::LoopbackListener listener = pelmar::test::listen_on_loopback(16);
        fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    int port() const { return port_; }
    int requests() const { return requests_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd listening{fd_, POLLIN, 0};
            if (::poll(&listening, 1, 100) <= 0) continue;
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
                pollfd reading{connection, POLLIN, 0};
                if (::poll(&reading, 1, 2000) <= 0) break;
                const ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            if (head.find("\r\n\r\n") != std::string::npos) {
                ++requests_;
                const std::string body =
                    "<!DOCTYPE html><title>dropped</title><p>a page from the web server</p>";
                const std::string answer =
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                [[maybe_unused]] const ssize_t sent =
                    ::write(connection, answer.data(), answer.size());
            }
            ::close(connection);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// One window, one window manager and one web server for all the cases, which run in sequence;
// each case starts on a fresh till page holding a sale.
class DropTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop_ = new pelmar::test::DesktopSession();
        window_manager_ = new Child({"openbox", "--sm-disable"});
        server_ = new PageServer();
        ASSERT_TRUE(pelmar::test::wait_until([] {
            return pelmar::test::run_capture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                       .find("window id") != std::string::npos;
        }));

        pelmar::platform::AppOptions options =
            pelmar::test::app_options(TITLE, TILL_URL, "chile.pelmar.pos.drop-test", serve);
        options.window.width = 600;
        options.window.height = 400;
        auto app = DesktopApp::build(std::move(options), {});
        ASSERT_TRUE(app.ok()) << app.error();
        app_ = app.value().release();

        // The web view opens nothing from the first file dropped on it (WebKitGTK 2.50); one
        // such drop first makes every case below a drop that the view would open.
        open_till();
        const std::filesystem::path first = desktop_->root() / "first.html";
        std::ofstream(first) << "<!DOCTYPE html><title>first</title>";
        drag({"uri-list=file://" + first.string()});
    }

    static void TearDownTestSuite() {
        delete app_;
        delete server_;
        delete window_manager_;
        delete desktop_;
    }

    void SetUp() override {
        ASSERT_NE(app_, nullptr);
        open_till();
    }

    static std::string js(const std::string& script) {
        return pelmar::test::evaluate_js(*app_, script);
    }
    static void pump(std::chrono::milliseconds duration) { pelmar::test::spin(*app_, duration); }
    static bool wait_for(const std::string& condition, std::chrono::milliseconds timeout = 30s) {
        return pelmar::test::wait_for_js(*app_, condition, "true", timeout);
    }

    // Opens a fresh till page (whatever the view shows now) and starts a sale on it.
    static void open_till() {
        ASSERT_EQ(
            js("window.leftBehind = true; location.href = '" + std::string(TILL_URL) + "'; true"),
            "true");
        ASSERT_TRUE(wait_for("window.leftBehind === undefined && location.href === '" +
                             std::string(TILL_URL) +
                             "' && document.readyState === 'complete' && document.title === "
                             "'till'"));
        ASSERT_EQ(js("window.tillState = " + std::string(SALE) + "; true"), "true");
    }

    // Whether the till page with its sale is still there once a drag has ended: a drop that the
    // view opened replaces the page within 100 ms here.
    static bool till_kept() {
        return !wait_for("window.tillState !== " + std::string(SALE), 1s) &&
               js("location.href") == "\"" + std::string(TILL_URL) + "\"";
    }

    // Runs a program while this process keeps answering the X server (the drop target lives here).
    static void run_pumping(const std::vector<std::string>& argv) {
        Child child(argv);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!child.wait_for(0ms) && std::chrono::steady_clock::now() < deadline) pump(10ms);
    }

    static std::string window_of(const std::string& name) {
        std::vector<std::string> ids;
        pelmar::test::wait_until([&] {
            ids = pelmar::test::visible_windows(name);
            if (ids.empty()) pump(50ms);
            return !ids.empty();
        });
        return ids.empty() ? "" : ids[0];
    }

    // Drags what `offered` names (drag_source.py's KIND=ADDRESS arguments) from the source window
    // (at 50,50) to the middle of the host's window (at 400,50) and drops it there. Returns once
    // the source has seen the drag end.
    static void drag(const std::vector<std::string>& offered) {
        std::vector<std::string> argv = {
            "/usr/bin/python3", std::string(PELMAR_SOURCE_DIR) + "/tests/gui/drag_source.py"};
        argv.insert(argv.end(), offered.begin(), offered.end());
        ASSERT_EQ(js("if (!window.dragWatched) {"
                     "  window.dragWatched = true;"
                     "  addEventListener('dragover', () => { window.draggedOver = true; }); }"
                     "window.draggedOver = false; true"),
                  "true");
        Child source(argv);
        const std::string source_window = window_of("drag source");
        ASSERT_FALSE(source_window.empty());
        const std::string host_window = window_of(TITLE);
        ASSERT_FALSE(host_window.empty());
        run_pumping({"xdotool", "windowmove", "--sync", source_window, "50", "50"});
        run_pumping({"xdotool", "windowmove", "--sync", host_window, "400", "50"});
        pump(300ms);
        std::vector<std::string> moves = {"xdotool", "mousemove", "--sync", "120",
                                          "120",     "mousedown", "1"};
        for (int x = 160; x <= 700; x += 60)
            moves.insert(moves.end(),
                         {"sleep", "0.02", "mousemove", "--sync", std::to_string(x), "250"});
        run_pumping(moves);
        // The web view tells the page of a drag once it holds the drag's data: a dragenter at the
        // first position the source reports, a dragover at each later one. The page takes a drop
        // only when it accepted the last dragover, and a source that fell behind the pointer (a
        // busy machine) reports the last position alone, so the pointer moves on within the window
        // until the page has had a dragover.
        bool dragged_over = false;
        const auto over_deadline = std::chrono::steady_clock::now() + 10s;
        for (int x = 690; !(dragged_over = js("window.draggedOver") == "true") &&
                          std::chrono::steady_clock::now() < over_deadline;
             x = x == 690 ? 700 : 690) {
            run_pumping({"xdotool", "mousemove", "--sync", std::to_string(x), "250"});
            pump(50ms);
        }
        ASSERT_TRUE(dragged_over) << "the drag never reached the page";
        run_pumping({"xdotool", "mouseup", "1"});
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!source.wait_for(0ms) && std::chrono::steady_clock::now() < deadline) pump(10ms);
        ASSERT_TRUE(source.wait_for(0ms)) << "the drag did not end";
    }

    static pelmar::test::DesktopSession* desktop_;
    static Child* window_manager_;
    static PageServer* server_;
    static DesktopApp* app_;
};

pelmar::test::DesktopSession* DropTest::desktop_ = nullptr;
Child* DropTest::window_manager_ = nullptr;
PageServer* DropTest::server_ = nullptr;
DesktopApp* DropTest::app_ = nullptr;

// The web view tidies an address before it opens it, so the same file or page arrives spelled in
// many ways; none of them may replace the till.
TEST_F(DropTest, DropOfAnyAddressLeavesTheTillAsItWas) {
    const std::filesystem::path folder = desktop_->root() / "dir";
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "dropped.html").string();
    std::ofstream(file) << "<!DOCTYPE html><title>dropped</title><p>dropped file</p>";
    const std::string web = "127.0.0.1:" + std::to_string(server_->port());
    const std::string hex_web = "0x7f000001:" + std::to_string(server_->port());

    struct Row {
        const char* what;
        std::vector<std::string> offered;
    };
    const std::vector<Row> rows = {
        {"a file", {"uri-list=file://" + file}},
        {"a file on localhost", {"uri-list=file://localhost" + file}},
        {"a file, scheme in capitals", {"uri-list=FILE://" + file}},
        {"a file through a dot segment",
         {"uri-list=file://" + (folder / "." / "dropped.html").string()}},
        {"a web page", {"uri-list=http://" + web + "/"}},
        {"a web page without the slash", {"uri-list=http://" + web}},
        {"a web page, scheme in capitals", {"uri-list=HTTP://" + web + "/"}},
        {"a web page through a dot segment", {"uri-list=http://" + web + "/a/../index.html"}},
        {"a web page on a numeric host", {"uri-list=http://" + hex_web + "/"}},
        {"a browser's link", {"moz-url=http://" + web, "uri-list=http://" + web}},
        {"a link into the page's own origin", {"uri-list=" + std::string(ORIGIN) + "/other.html"}},
        {"an address as text", {"text=http://" + web + "/"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int requests = server_->requests();
        drag(row.offered);
        EXPECT_TRUE(till_kept());
        EXPECT_EQ(server_->requests(), requests);
        if (HasFailure()) open_till();
    }
}

// A page that takes drops itself gets them, and the page's navigation that follows is its own.
TEST_F(DropTest, DropThatThePageHandlesReachesThePage) {
    ASSERT_EQ(js("addEventListener('dragover', e => e.preventDefault());"
                 "addEventListener('drop', e => {"
                 "  e.preventDefault(); window.dropped = "
                 "e.dataTransfer.getData('text/uri-list').trim(); });"
                 "true"),
              "true");
    drag({"uri-list=" + std::string(ORIGIN) + "/other.html"});
    EXPECT_TRUE(wait_for("window.dropped === 'pelmar://localhost/other.html'"));
    EXPECT_TRUE(till_kept());

    ASSERT_EQ(js("setTimeout(() => { location.href = window.dropped; }, 0); true"), "true");
    EXPECT_TRUE(wait_for("document.title === 'other'"));
}

// Links, forms, reloads and script navigation each go ahead right after a refused drop.
TEST_F(DropTest, PageNavigationGoesAheadAfterADrop) {
    struct Row {
        const char* what;
        std::string page;     // what the page shows to be clicked with the pointer, or ""
        std::string script;   // what the page runs otherwise
        std::string arrived;  // true once the navigation has happened
    };
    const std::vector<Row> rows = {
        {"a link clicked",
         "<a href=\"/other.html\" style=\"display:block;width:100vw;height:100vh\">other</a>", "",
         "document.title === 'other'"},
        {"a form sent",
         "<form action=\"/other.html\"><button style=\"width:100vw;height:100vh\">send</button>"
         "</form>",
         "", "location.href === 'pelmar://localhost/other.html?'"},
        {"a reload", "", "location.reload()",
         "document.title === 'till' && window.tillState === undefined"},
        {"a script navigation", "", "setTimeout(() => { location.href = '/other.html'; }, 0)",
         "document.title === 'other'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        open_till();
        drag({"uri-list=" + std::string(ORIGIN) + "/other.html"});
        ASSERT_TRUE(till_kept());
        if (!row.page.empty()) {
            ASSERT_EQ(js("document.body.innerHTML = '" + row.page + "'; true"), "true");
            // The drag left the pointer at 700,250, and a move with --sync to where the pointer
            // already is would wait for a motion that never comes.
            run_pumping({"xdotool", "mousemove", "--sync", "600", "200", "click", "1"});
        } else {
            ASSERT_EQ(js(row.script + "; true"), "true");
        }
        EXPECT_TRUE(wait_for(row.arrived));
    }
}

}  // namespace
