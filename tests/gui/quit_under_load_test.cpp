// Quitting while commands run: a test build of the host (quit_host, the shipped wiring with a local
// PDF host) has two PDF downloads stalled on local servers, one in the TLS handshake with a server
// that accepts and never answers, one in the middle of the body, and an OAuth wait listening. The
// tray's quit item (or Ctrl+Q) must end it with status 0, every time: the exit path must not tear
// down the TLS library under the download threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_support.hpp"
#include "gui/tray_watcher.hpp"
#include "support/https_fixture.hpp"
#include "support/loopback_listener.hpp"

namespace {

using namespace std::chrono_literals;
using pelmar::test::Child;
using pelmar::test::FakeWatcher;

constexpr int RUNS = 30;

// A TCP server on 127.0.0.1 that accepts every connection and never sends or reads a byte.
class HoldingServer {
  public:
    HoldingServer() {
        const pelmar::test::LoopbackListener listener = pelmar::test::listen_on_loopback(64);
        fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{fd_, POLLIN, 0};
                if (::poll(&ready, 1, 100) <= 0) continue;
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                std::lock_guard lock(mutex_);
                held_.push_back(client);
            }
        });
    }
    ~HoldingServer() {
        stop_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(fd_);
    }

    int port() const { return port_; }
    std::size_t accepted() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<int> held_;
    std::thread thread_;
};

// Lines that a child writes to a pipe, read without blocking.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) { fcntl(fd_, F_SETFL, O_NONBLOCK); }
    ~LineReader() { ::close(fd_); }
    bool saw(const std::string& prefix) {
        char buffer[512];
        ssize_t got;
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0)
            text_.append(buffer, static_cast<std::size_t>(got));
        return text_.find(prefix) != std::string::npos;
    }
    const std::string& text() const { return text_; }

  private:
    int fd_;
    std::string text_;
};

class QuitUnderLoadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_ = new pelmar::test::DesktopSession(); }
    static void TearDownTestSuite() { delete desktop_; }

    static inline pelmar::test::DesktopSession* desktop_ = nullptr;
};

TEST_F(QuitUnderLoadTest, TrayQuitAndCtrlQEndWithStatusZeroWhileDownloadsAndOAuthWaitRun) {
    pelmar::test::HttpsServer https;
    HoldingServer holding;
    const std::string pdf = "{cmd: 'download_and_print_pdf', callback: 1, error: 2, pdfUrl: '";
    const std::string printer = "', printerName: 'Impresora Predeterminada'}";
    const std::string handshake_stall =
        pdf + "https://127.0.0.1:" + std::to_string(holding.port()) + "/recibo.pdf" + printer;
    const std::string body_stall = pdf + https.url("stall-body?seconds=30") + printer;
    const std::string oauth_wait = "{cmd: 'iniciar_oauth_loopback', callback: 3, error: 4}";

    for (int run = 0; run < RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        FakeWatcher watcher(desktop_->bus_address());
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const std::size_t accepted_before = holding.accepted();
        Child host({std::string(PELMAR_BINARY_DIR) + "/quit_host", "127.0.0.1", https.ca_file(),
                    handshake_stall, body_stall, oauth_wait},
                   out[1]);
        ::close(out[1]);
        LineReader lines(out[0]);
        ASSERT_TRUE(watcher.pump_until(
            [&] {
                return watcher.has_item() && lines.saw("sent\n") && lines.saw("oauth ") &&
                       holding.accepted() > accepted_before;
            },
            60s))
            << lines.text();
        // Let the body download reach its stall as well on some runs.
        watcher.pump_for(std::chrono::milliseconds(run % 4 * 100));

        if (run % 3 == 2) {
            const auto ids = pelmar::test::visible_windows("Pelmar POS");
            ASSERT_FALSE(ids.empty());
            pelmar::test::run_capture({"xdotool", "windowfocus", "--sync", ids[0]});
            pelmar::test::run_capture({"xdotool", "key", "--clearmodifiers", "ctrl+q"});
        } else {
            GVariant* menu = watcher.item_property("Menu");
            ASSERT_NE(menu, nullptr);
            const std::string path = g_variant_get_string(menu, nullptr);
            g_variant_unref(menu);
            std::vector<pelmar::test::MenuRow> rows;
            ASSERT_TRUE(watcher.pump_until([&] {
                rows = pelmar::test::read_layout(watcher, path);
                return rows.size() >= 4;
            }));
            const int quit = pelmar::test::menu_id(rows, "Cerrar aplicación");
            GVariant* reply = watcher.call(
                path, "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", quit, "clicked", g_variant_new_int32(0), 0u), false);
            if (reply != nullptr) g_variant_unref(reply);
        }

        std::optional<int> status;
        ASSERT_TRUE(watcher.pump_until([&] { return (status = host.wait_for(0ms)).has_value(); }));
        ASSERT_FALSE(WIFSIGNALED(*status)) << "ended by signal " << WTERMSIG(*status);
        ASSERT_TRUE(WIFEXITED(*status)) << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
}

}  // namespace
