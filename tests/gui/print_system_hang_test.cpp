// The till on a machine whose print scheduler accepts connections and never answers (a loopback
// listener named by CUPS_SERVER; the real lpstat then waits about three minutes): the window keeps
// answering while the page lists the printers, and the page is offered the default printer once
// the listing reaches its limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "gui/gui_support.hpp"
#include "gui/page_driver.hpp"
#include "gui/tray_watcher.hpp"
#include "main/bridge.hpp"
#include "main/command_dispatch.hpp"
#include "main/host_page_script.hpp"
#include "main/host_wiring.hpp"
#include "main/runtime.hpp"
#include "platform/desktop_app.hpp"
#include "support/loopback_listener.hpp"
#include "support/stub_programs.hpp"

namespace {

using namespace std::chrono_literals;
using pelmar::test::Child;

constexpr const char* WINDOW_TITLE = "Pelmar POS";
// Far below the three minutes of the hung listing.
constexpr auto BOUND = 10s;

// A child process of `parent` whose command name is `name`; 0 when there is none.
pid_t child_named(pid_t parent, const std::string& name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "PID (COMM) STATE PPID ...": the name may hold blanks and parentheses.
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
            continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        const pid_t ppid = std::atoi(line.c_str() + line.find(' ', close + 3) + 1);
        if (comm == name && ppid == parent) return std::stoi(pid);
    }
    return 0;
}

class PrintSystemHangTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_ = new pelmar::test::DesktopSession(); }
    static void TearDownTestSuite() { delete desktop_; }

    // The stand-in scheduler: connections complete in its listen queue and are never answered.
    pelmar::test::LoopbackListener scheduler_ = pelmar::test::listen_on_loopback(64);
    pelmar::test::ScopedEnv server_{"CUPS_SERVER", "127.0.0.1:" + std::to_string(scheduler_.port)};

    ~PrintSystemHangTest() override { ::close(scheduler_.fd); }

    static inline pelmar::test::DesktopSession* desktop_ = nullptr;
};

// The shipped executable: a close request (Ctrl+W) while the page's listing waits in lpstat hides
// the window into the tray at once, and the listing ends at its own limit.
TEST_F(PrintSystemHangTest, ShippedHostHidesOnCloseWhileThePageListsPrinters) {
    pelmar::test::FakeWatcher watcher(desktop_->bus_address());
    const std::string stderr_path = desktop_->root() / "shipped-stderr.txt";
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Child host({PELMAR_POS_PATH}, -1, err);
    close(err);
    ASSERT_TRUE(host.started());
    const auto host_stderr = [&] { return pelmar::test::read_file(stderr_path); };

    pid_t listing = 0;
    ASSERT_TRUE(watcher.pump_until([&] {
        listing = child_named(host.pid(), "lpstat");
        return listing != 0;
    })) << "the page never asked for the printers\n"
        << host_stderr();
    ASSERT_TRUE(watcher.pump_until([&] {
        return watcher.has_item() && !pelmar::test::visible_windows(WINDOW_TITLE).empty();
    })) << host_stderr();

    const auto ids = pelmar::test::visible_windows(WINDOW_TITLE);
    ASSERT_EQ(ids.size(), 1u);
    pelmar::test::run_capture({"xdotool", "windowfocus", "--sync", ids[0]});
    pelmar::test::run_capture({"xdotool", "key", "--clearmodifiers", "ctrl+w"});
    EXPECT_TRUE(watcher.pump_until(
        [&] { return pelmar::test::visible_windows(WINDOW_TITLE).empty(); }, BOUND))
        << "the window did not answer the close request";
    EXPECT_TRUE(pelmar::test::process_ends(listing, BOUND)) << "lpstat was not ended";
    EXPECT_FALSE(host.wait_for(0ms)) << "the host ended\n" << host_stderr();
}

// The host's wiring in this process, so that the page can be read: its printer choice offers the
// default printer alone, a few seconds after the page came up.
TEST_F(PrintSystemHangTest, PageOffersTheDefaultPrinterWhenTheSchedulerHangs) {
    auto key = pelmar::generate_bridge_key();
    ASSERT_TRUE(key) << key.error();
    auto scripts = pelmar::make_host_page_scripts(pelmar::HOST_PAGE_SCRIPT, key.value());
    ASSERT_TRUE(scripts) << scripts.error();
    pelmar::Runtime runtime;
    pelmar::CommandEnvironment environment = pelmar::host_command_environment(runtime.executor());
    auto app =
        pelmar::platform::DesktopApp::build(pelmar::host_app_options(std::move(scripts.value())),
                                            pelmar::host_handlers(key.value(), environment));
    ASSERT_TRUE(app) << app.error();
    pelmar::platform::DesktopApp& desktop = *app.value();

    const std::string select = "document.querySelector('[data-testid=\"printer-select\"]')";
    ASSERT_TRUE(
        pelmar::test::wait_for_js(desktop,
                                  "document.readyState === 'complete' && "
                                  "!!document.querySelector('[data-testid=\"receipt-dialog\"]')",
                                  "true", 60s));
    const std::string fallback = "Impresora Predeterminada";
    EXPECT_TRUE(pelmar::test::wait_for_js(
        desktop, "Array.from(" + select + "?.options ?? [], o => [o.value, o.textContent])",
        nlohmann::json::array({nlohmann::json::array({fallback, fallback})}).dump(), BOUND))
        << pelmar::test::evaluate_js(desktop, select + "?.outerHTML");
    EXPECT_EQ(pelmar::test::evaluate_js(desktop, select + "?.value"),
              nlohmann::json(fallback).dump());
}

}  // namespace
