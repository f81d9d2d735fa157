// Receipt printing from end to end: the embedded web page lists the queues of a private CUPS
// scheduler and prints its receipt, and the bytes arrive at the queue's stand-in printer (an
// AppSocket listener).
//
// Two ways in, sharing one private X server, session bus and cupsd:
// - In this process, the production wiring of the host (the compiled asset table under the app
//   scheme, the host page script with a fresh bridge key, the bridge reader and the real command
//   dispatcher on a runtime) with the page inspected and clicked through JavaScript.
// - The shipped pelmar-pos executable, driven with real key presses through xdotool; what it
//   prints is compared with what the in-process page shows for the same paper width.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "gui/gui_support.hpp"
#include "gui/host_fixture.hpp"
#include "main/app_scheme.hpp"
#include "main/bridge.hpp"
#include "main/command_dispatch.hpp"
#include "main/host_wiring.hpp"
#include "main/runtime.hpp"
#include "main/tray_window_handlers.hpp"
#include "platform/desktop_app.hpp"
#include "support/cups_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using pelmar::platform::DesktopApp;
using pelmar::test::Child;

constexpr const char* TILL_QUEUE = "Termica_Caja_1";
constexpr const char* OTHER_QUEUE = "Termica_Caja_2";
constexpr const char* SENT_TEXT = "Comprobante enviado a la impresora";
constexpr const char* IN_PROCESS_TITLE = "Pelmar POS en proceso";

std::string by_test_id(const std::string& id) {
    return "document.querySelector('[data-testid=\"" + id + "\"]')";
}

std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        found.push_back(entry.path());
    return found;
}

// Characters of UTF-8 text: the bytes that do not continue a sequence.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80) ++count;
    return count;
}

// The window's pixels as raw RGB; empty when it cannot be captured.
std::string window_pixels(const std::string& window) {
    return pelmar::test::run_capture({"import", "-silent", "-window", window, "rgb:-"});
}

class ReceiptPrintE2ETest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = new pelmar::test::ScratchHome();
        for (const char* name : {"home", "tmp"})
            std::filesystem::create_directories(scratch_->root() / name);
        setenv("HOME", (scratch_->root() / "home").c_str(), 1);
        setenv("TMPDIR", (scratch_->root() / "tmp").c_str(), 1);

        cups_ = new pelmar::test::CupsServer();
        if (std::string why = cups_->start(); !why.empty()) {
            skip_reason_ = new std::string("cannot start a private cupsd: " + why);
            return;
        }
        // Two raw queues, each on its own stand-in printer, so that a job on the wrong queue shows.
        other_printer_ = new pelmar::test::JobListener();
        ASSERT_EQ(cups_->add_queue(TILL_QUEUE), "");
        ASSERT_EQ(cups_->client("lpadmin",
                                {"-p", OTHER_QUEUE, "-E", "-v",
                                 "socket://127.0.0.1:" + std::to_string(other_printer_->port())}),
                  "");

        xserver_ = new pelmar::test::XServer();
        bus_ = new pelmar::test::SessionBus(scratch_->root());
        start_in_process_host();
    }

    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
        delete runtime_;  // joins the workers: no command task outlives its environment
        delete environment_;
        delete key_;
        delete bus_;
        delete xserver_;
        delete cups_;  // cancels every job, then stops cupsd and its listener
        delete other_printer_;
        delete skip_reason_;
        delete scratch_;
    }

    void SetUp() override {
        if (skip_reason_ != nullptr) GTEST_SKIP() << *skip_reason_;
        ASSERT_NE(app_, nullptr);
    }

    // The host's own wiring, in this process: production asset table and policy under the app
    // scheme, host page script, bridge reader and dispatcher. Only the tray is left out.
    static void start_in_process_host() {
        runtime_ = new pelmar::Runtime();
        environment_ =
            new pelmar::CommandEnvironment(pelmar::host_command_environment(runtime_->executor()));

        auto setup = pelmar::test::production_page_setup(IN_PROCESS_TITLE);
        ASSERT_TRUE(setup.ok()) << setup.error();
        key_ = new std::string(setup.value().bridge_key);

        pelmar::platform::Handlers handlers;
        handlers.window_event = pelmar::handle_window_event;
        handlers.script_message = [](pelmar::platform::AppHandle&,
                                     const pelmar::platform::ScriptMessage& message) {
            pelmar::BridgeAction action =
                pelmar::read_bridge_message(message, *key_, pelmar::PAGE_ORIGIN);
            if (auto* call = std::get_if<pelmar::CommandCall>(&action)) {
                if (call->name == "print_thermal_text") ++print_calls_;
                pelmar::dispatch_command(std::move(*call), *environment_);
            }
        };
        auto app = DesktopApp::build(std::move(setup.value().options), std::move(handlers));
        ASSERT_TRUE(app.ok()) << app.error();
        app_ = app.value().release();
        ASSERT_TRUE(wait_for_js("location.href === " + nlohmann::json(pelmar::ENTRY_URL).dump() +
                                    " && document.readyState === 'complete' && !!" +
                                    by_test_id("receipt-dialog"),
                                "true"))
            << js("location.href");
        // The private data home holds no storage of an earlier run.
        EXPECT_EQ(js("localStorage.length"), "0");
    }

    // Starts the page afresh with nothing stored, as on a till's first start.
    static void reload_with_empty_storage() {
        js("localStorage.clear(); window.stalePage = true; location.reload(); true");
        ASSERT_TRUE(
            wait_for_js("window.stalePage === undefined && document.readyState === "
                        "'complete' && !!" +
                            by_test_id("receipt-dialog"),
                        "true"));
    }

    static std::string js(const std::string& script) {
        return pelmar::test::evaluate_js(*app_, script);
    }

    static std::string js_string(const std::string& script) {
        const auto value = nlohmann::json::parse(js(script), nullptr, false);
        return value.is_string() ? value.get<std::string>() : "<not a string>";
    }

    static void spin(std::chrono::milliseconds duration) { pelmar::test::spin(*app_, duration); }
    static bool wait_for_js(const std::string& condition, const std::string& expected,
                            std::chrono::milliseconds timeout = 60s) {
        return pelmar::test::wait_for_js(*app_, condition, expected, timeout);
    }

    // Keeps the page's loop turning while waiting for the stand-in printer.
    static std::vector<std::string> wait_for_jobs(pelmar::test::JobListener& printer,
                                                  std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (printer.jobs().size() < count && std::chrono::steady_clock::now() < deadline)
            spin(50ms);
        return printer.jobs();
    }

    static std::string preview_text() {
        return js_string(by_test_id("receipt-preview") + ".textContent");
    }

    static void choose_paper_width(const std::string& width) {
        js(by_test_id("paper-width-" + width) + ".click(); true");
        ASSERT_TRUE(wait_for_js(by_test_id("receipt-preview") + ".dataset.paperWidth",
                                nlohmann::json(width).dump()));
    }

    static inline pelmar::test::ScratchHome* scratch_ = nullptr;
    static inline pelmar::test::CupsServer* cups_ = nullptr;
    static inline pelmar::test::JobListener* other_printer_ = nullptr;
    static inline pelmar::test::XServer* xserver_ = nullptr;
    static inline pelmar::test::SessionBus* bus_ = nullptr;
    static inline pelmar::Runtime* runtime_ = nullptr;
    static inline pelmar::CommandEnvironment* environment_ = nullptr;
    static inline DesktopApp* app_ = nullptr;
    static inline std::string* key_ = nullptr;
    static inline std::string* skip_reason_ = nullptr;
    static inline int print_calls_ = 0;
};

TEST_F(ReceiptPrintE2ETest, PageListsTheQueuesAndPrintsThePreviewedReceipt) {
    // Nothing stored: the page starts from the first listed queue and the wide paper.
    reload_with_empty_storage();
    const std::size_t till_jobs_before = cups_->listener().jobs().size();
    const std::size_t other_jobs_before = other_printer_->jobs().size();
    const int print_calls_before = print_calls_;
    ASSERT_TRUE(wait_for_js("!!" + by_test_id("printer-select"), "true"))
        << "the printer choice never appeared";
    const std::string options =
        "Array.from(" + by_test_id("printer-select") + ".options, o => [o.value, o.textContent])";
    EXPECT_EQ(js(options),
              nlohmann::json::array({nlohmann::json::array({TILL_QUEUE, TILL_QUEUE}),
                                     nlohmann::json::array({OTHER_QUEUE, OTHER_QUEUE})})
                  .dump());
    EXPECT_EQ(js(by_test_id("printer-select") + ".value"), nlohmann::json(TILL_QUEUE).dump());
    EXPECT_EQ(js(by_test_id("receipt-preview") + ".dataset.paperWidth"), "\"80mm\"");

    // Narrow paper, then print directly.
    choose_paper_width("58mm");
    const std::string receipt = preview_text();
    ASSERT_GE(receipt.size(), 3u);
    ASSERT_EQ(receipt.substr(receipt.size() - 3), "\n\n\n");
    {
        std::istringstream lines(receipt);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(characters(line), 32u) << "wider than 58 mm paper: " << line;
    }
    EXPECT_EQ(js(by_test_id("print-direct") + ".disabled"), "false");
    js(by_test_id("print-direct") + ".click(); true");

    const auto jobs = wait_for_jobs(cups_->listener(), till_jobs_before + 1);
    ASSERT_EQ(jobs.size(), till_jobs_before + 1) << "no job reached " << TILL_QUEUE << "\n"
                                                 << cups_->error_log();
    EXPECT_EQ(jobs.back(), receipt);
    ASSERT_TRUE(
        wait_for_js(by_test_id("print-status") + "?.textContent", nlohmann::json(SENT_TEXT).dump()))
        << js(by_test_id("print-status") + "?.textContent");
    EXPECT_EQ(js(by_test_id("print-status") + ".getAttribute('role')"), "\"status\"");
    EXPECT_TRUE(wait_for_js(by_test_id("print-direct") + ".disabled", "false"));
    EXPECT_EQ(print_calls_ - print_calls_before, 1);
    EXPECT_EQ(other_printer_->jobs().size(), other_jobs_before);
    // The receipt's temporary file is gone once the spooler has it.
    EXPECT_TRUE(entries_of(scratch_->root() / "tmp").empty());

    // The cashier's choice of queue goes over the bridge with the next print, and is remembered.
    js("const s = " + by_test_id("printer-select") +
       "; Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, " +
       nlohmann::json(OTHER_QUEUE).dump() +
       "); s.dispatchEvent(new Event('change', {bubbles: true})); true");
    ASSERT_TRUE(wait_for_js("localStorage.getItem('pelmar_pos_preferred_printer')",
                            nlohmann::json(OTHER_QUEUE).dump()));
    choose_paper_width("80mm");
    const std::string wide_receipt = preview_text();
    ASSERT_NE(wide_receipt, receipt);
    js(by_test_id("print-direct") + ".click(); true");
    const auto other_jobs = wait_for_jobs(*other_printer_, other_jobs_before + 1);
    ASSERT_EQ(other_jobs.size(), other_jobs_before + 1) << "no job reached " << OTHER_QUEUE;
    EXPECT_EQ(other_jobs.back(), wide_receipt);
    EXPECT_EQ(cups_->listener().jobs().size(), till_jobs_before + 1);
    EXPECT_EQ(print_calls_ - print_calls_before, 2);
    EXPECT_EQ(js("localStorage.getItem('pelmar_pos_receipt_width')"), "\"80mm\"");
}

// The shipped executable, started like a till starts it, with only keys pressed.
TEST_F(ReceiptPrintE2ETest, ShippedHostPrintsToTheFirstListedQueueOnAKeyPress) {
    // What the page shows on the wide paper, for comparison with what the printer receives.
    choose_paper_width("80mm");
    const std::string receipt = preview_text();
    ASSERT_EQ(receipt.substr(receipt.size() - 3), "\n\n\n");
    // The scheduler has no default destination, so only a print to the listed queue by name can
    // reach a printer: the page's fallback name would fail in lp.
    EXPECT_NE(pelmar::test::run_capture({"lpstat", "-d"}).find("no system default"),
              std::string::npos);
    const std::size_t till_jobs_before = cups_->listener().jobs().size();
    const std::size_t other_jobs_before = other_printer_->jobs().size();

    // Its own home, data, cache and temporary folders: local storage starts empty.
    const std::filesystem::path own = scratch_->root() / "shipped";
    for (const char* name : {"home", "data", "cache", "config", "tmp"})
        std::filesystem::create_directories(own / name);
    // The real lpstat behind a wrapper that notes each run's arguments once it has ended, so the
    // test knows when the page's listing has been answered.
    const std::string tools = (own / "bin").string();
    std::filesystem::create_directories(tools);
    const std::string listings = (own / "listings.txt").string();
    const std::string lpstat = pelmar::test::run_capture({"sh", "-c", "command -v lpstat"});
    ASSERT_FALSE(lpstat.empty());
    pelmar::test::write_stub(tools, "lpstat",
                             "\"" + lpstat.substr(0, lpstat.find('\n')) +
                                 "\" \"$@\"\nstatus=$?\necho \"$* $status\" >> \"" + listings +
                                 "\"\nexit $status\n");
    const std::string stderr_path = (own / "stderr.txt").string();
    Child host;
    {
        pelmar::test::ScopedEnv home("HOME", (own / "home").string());
        pelmar::test::ScopedEnv data("XDG_DATA_HOME", (own / "data").string());
        pelmar::test::ScopedEnv cache("XDG_CACHE_HOME", (own / "cache").string());
        pelmar::test::ScopedEnv config("XDG_CONFIG_HOME", (own / "config").string());
        pelmar::test::ScopedEnv tmp("TMPDIR", (own / "tmp").string());
        pelmar::test::ScopedEnv path("PATH", tools + ":" + getenv("PATH"));
        ASSERT_EQ(std::string(getenv("CUPS_SERVER")), cups_->server());
        const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        host = Child({PELMAR_POS_PATH}, -1, err);
        close(err);
    }
    ASSERT_TRUE(host.started());
    const auto host_stderr = [&] { return pelmar::test::read_file(stderr_path); };

    // Its window, told apart from the in-process one by the owning process.
    std::string window;
    ASSERT_TRUE(pelmar::test::wait_until(
        [&] {
            const std::string ids =
                pelmar::test::run_capture({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                           std::to_string(host.pid()), "--name", "^Pelmar POS$"});
            window = ids.substr(0, ids.find('\n'));
            return !window.empty();
        },
        60s))
        << host_stderr();

    // The page asks for the queues once, at start, and the spooler answers.
    ASSERT_TRUE(pelmar::test::wait_until([&] { return pelmar::test::file_exists(listings); }, 60s))
        << "the host never listed the queues\n"
        << host_stderr();
    EXPECT_EQ(pelmar::test::read_file(listings), "-a 0\n");
    // Then the page shows the choice: wait until the window stops changing.
    std::string before = window_pixels(window);
    ASSERT_TRUE(pelmar::test::wait_until(
        [&] {
            std::this_thread::sleep_for(500ms);
            std::string now = window_pixels(window);
            const bool settled = !now.empty() && now == before;
            before = std::move(now);
            return settled;
        },
        60s));

    // From the page, the last two controls backwards are "print with dialog" and "print direct".
    pelmar::test::run_capture({"xdotool", "windowfocus", "--sync", window});
    for (const char* keys : {"shift+Tab", "shift+Tab", "Return"}) {
        pelmar::test::run_capture({"xdotool", "key", "--clearmodifiers", keys});
        std::this_thread::sleep_for(150ms);
    }

    const auto jobs = cups_->listener().wait_for_jobs(till_jobs_before + 1, 60s);
    ASSERT_EQ(jobs.size(), till_jobs_before + 1) << "no job reached " << TILL_QUEUE << "\n"
                                                 << host_stderr() << cups_->error_log();
    EXPECT_EQ(jobs.back(), receipt);
    EXPECT_EQ(other_printer_->jobs().size(), other_jobs_before);
    EXPECT_TRUE(host.wait_for(0ms) == std::nullopt) << "the host ended";

    // Ctrl+Q ends it; its temporary folder holds nothing of the receipt.
    pelmar::test::run_capture({"xdotool", "windowfocus", "--sync", window});
    pelmar::test::run_capture({"xdotool", "key", "--clearmodifiers", "ctrl+q"});
    const auto status = host.wait_for(30s);
    ASSERT_TRUE(status.has_value()) << "the host did not end on Ctrl+Q";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(entries_of(own / "tmp").empty());
}

}  // namespace
