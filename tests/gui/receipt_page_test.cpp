// The receipt page in the engine the till shows it in (WebKitGTK): the production page under the
// app scheme with the host page script, bridge reader and command dispatcher in this process, the
// queues listed by a stand-in lpstat found through PATH.
//
// - The page printed through the host's own print path (its print operation and page setup),
//   without the dialog, to a PDF file: every line of a long receipt arrives once, in order, inside
//   the page margins, on roll paper and on A4.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "gui/gui_support.hpp"
#include "gui/host_fixture.hpp"
#include "main/app_scheme.hpp"
#include "main/bridge.hpp"
#include "main/command_dispatch.hpp"
#include "main/runtime.hpp"
#include "platform/desktop_app.hpp"
#include "support/stub_programs.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pelmar::platform::DesktopApp;

constexpr const char* WINDOW_TITLE = "Pelmar POS recibo";

const std::vector<std::string> QUEUES = {"Caja"};

std::string by_test_id(const std::string& id) {
    return "document.querySelector('[data-testid=\"" + id + "\"]')";
}

// One word of `pdftotext -bbox` output, in points from the page's top left corner.
struct Word {
    int page = 0;
    double y_min = 0, y_max = 0;
    double page_height = 0;
};

struct PrintCase {
    const char* label;
    const char* paper_width;  // the page's receipt width
    int columns;
    double paper_width_mm, paper_height_mm;
    double chosen_margin_mm;  // as picked in the dialog
};

// Numbered lines of the receipt's width, each telling its number at both ends.
std::vector<std::string> numbered_lines(int count, int columns) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        lines.push_back(std::string(number) + " " + std::string(columns - 10, '=') + " " + number);
    }
    return lines;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The words of a line as pdftotext shows them: runs of spaces do not matter.
std::string words(const std::string& line) {
    std::istringstream in(line);
    std::string out, word;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

std::vector<Word> word_boxes(const std::string& pdf) {
    const std::string html = pelmar::test::run_capture({"pdftotext", "-bbox", pdf, "-"});
    std::vector<Word> found;
    const std::regex page(R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re");
    const std::regex word(
        R"re(<word xMin="[0-9.]+" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="([0-9.]+)">)re");
    int page_number = 0;
    double page_height = 0;
    for (const std::string& line : split_lines(html)) {
        std::smatch m;
        if (std::regex_search(line, m, page)) {
            ++page_number;
            page_height = std::stod(m[2]);
        } else if (std::regex_search(line, m, word)) {
            found.push_back({page_number, std::stod(m[1]), std::stod(m[2]), page_height});
        }
    }
    return found;
}

class ReceiptPageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new pelmar::test::DesktopSession();
        const std::filesystem::path tools = session_->root() / "bin";
        std::filesystem::create_directories(tools);
        // lpstat -a as CUPS writes it: the queue's name first.
        std::string listing = "cat <<'EOF'\n";
        for (const std::string& name : QUEUES)
            listing += name + " accepting requests since Mon 01 Jan 2024 10:00:00 AM -03\n";
        pelmar::test::write_stub(tools.string(), "lpstat", listing + "EOF\n");
        path_ = new pelmar::test::ScopedEnv("PATH", tools.string() + ":" + getenv("PATH"));

        runtime_ = new pelmar::Runtime();
        environment_ = new pelmar::CommandEnvironment();
        environment_->executor = runtime_->executor();
        auto setup = pelmar::test::production_page_setup(WINDOW_TITLE);
        ASSERT_TRUE(setup.ok()) << setup.error();
        key_ = new std::string(setup.value().bridge_key);
        pelmar::platform::Handlers handlers;
        handlers.script_message = [](pelmar::platform::AppHandle&,
                                     const pelmar::platform::ScriptMessage& message) {
            pelmar::BridgeAction action =
                pelmar::read_bridge_message(message, *key_, pelmar::PAGE_ORIGIN);
            if (auto* call = std::get_if<pelmar::CommandCall>(&action))
                pelmar::dispatch_command(std::move(*call), *environment_);
        };
        auto app = DesktopApp::build(std::move(setup.value().options), std::move(handlers));
        ASSERT_TRUE(app.ok()) << app.error();
        app_ = app.value().release();
        ASSERT_TRUE(wait_for_js(
            "document.readyState === 'complete' && !!" + by_test_id("printer-select"), "true"))
            << "the printer choice never appeared";
    }

    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
        delete runtime_;
        delete environment_;
        delete key_;
        delete path_;
        delete session_;
    }

    void SetUp() override { ASSERT_NE(app_, nullptr); }

    static std::string js(const std::string& script) {
        return pelmar::test::evaluate_js(*app_, script);
    }
    static bool wait_for_js(const std::string& condition, const std::string& expected) {
        return pelmar::test::wait_for_js(*app_, condition, expected, 60s);
    }
    static void spin(std::chrono::milliseconds duration) { pelmar::test::spin(*app_, duration); }

    static void choose_paper_width(const std::string& width) {
        js(by_test_id("paper-width-" + width) + ".click(); true");
        ASSERT_TRUE(
            wait_for_js(by_test_id("receipt-preview") + ".dataset.paperWidth", json(width).dump()));
    }

    static void check_print(const PrintCase& c);

    static inline pelmar::test::DesktopSession* session_ = nullptr;
    static inline pelmar::test::ScopedEnv* path_ = nullptr;
    static inline pelmar::Runtime* runtime_ = nullptr;
    static inline pelmar::CommandEnvironment* environment_ = nullptr;
    static inline DesktopApp* app_ = nullptr;
    static inline std::string* key_ = nullptr;
};

// Prints a 1,000-line receipt through the host's print path as case `c` picks the paper.
void ReceiptPageTest::check_print(const PrintCase& c) {
    constexpr int LINES = 1000;
    choose_paper_width(c.paper_width);
    const std::vector<std::string> expected = numbered_lines(LINES, c.columns);
    std::string text;
    for (const std::string& line : expected) text += line + "\n";
    ASSERT_EQ(js(by_test_id("receipt-preview") + ".textContent = " + json(text + "\n\n").dump() +
                 "; true"),
              "true");

    const std::string pdf = (session_->root() / (std::string(c.label) + ".pdf")).string();
    std::optional<pelmar::Status> outcome;
    app_->print_to_pdf({pdf, c.paper_width_mm, c.paper_height_mm, c.chosen_margin_mm},
                       [&](pelmar::Status status) { outcome = std::move(status); });
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!outcome && std::chrono::steady_clock::now() < deadline) spin(50ms);
    ASSERT_TRUE(outcome.has_value()) << "the print never finished";
    ASSERT_TRUE(outcome->ok()) << outcome->error();

    // Every line once, in order.
    std::vector<std::string> printed;
    for (const std::string& line :
         split_lines(pelmar::test::run_capture({"pdftotext", "-layout", pdf, "-"})))
        if (!words(line).empty()) printed.push_back(words(line));
    std::vector<std::string> wanted;
    for (const std::string& line : expected) wanted.push_back(words(line));
    EXPECT_EQ(printed.size(), wanted.size());
    const std::set<std::string> seen(printed.begin(), printed.end());
    std::vector<std::string> missing;
    for (const std::string& line : wanted)
        if (!seen.contains(line)) missing.push_back(line);
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines lost, the first: "
                                 << (missing.empty() ? "" : missing.front());
    EXPECT_TRUE(printed == wanted) << "the lines are not each printed once, in order";

    // Every line lies whole inside its page's margins, which are never under 4 mm: no line is
    // cut where a page ends.
    const double margin_pt = std::max(c.chosen_margin_mm, 4.0) * 72 / 25.4;
    const std::vector<Word> boxes = word_boxes(pdf);
    ASSERT_FALSE(boxes.empty());
    int outside = 0;
    std::string first_outside;
    for (const Word& w : boxes) {
        if (w.y_min >= margin_pt - 0.5 && w.y_max <= w.page_height - margin_pt + 0.5) continue;
        if (outside++ == 0)
            first_outside = "page " + std::to_string(w.page) + " from " + std::to_string(w.y_min) +
                            " to " + std::to_string(w.y_max) + " pt of " +
                            std::to_string(w.page_height);
    }
    EXPECT_EQ(outside, 0) << "words outside the margins, the first on " << first_outside;
    EXPECT_NEAR(boxes.front().page_height, c.paper_height_mm * 72 / 25.4, 1.0);
}

TEST_F(ReceiptPageTest, EveryLineOfALongReceiptIsPrintedOnceInsideTheMargins) {
    for (const PrintCase& c : {PrintCase{"roll58_no_margin", "58mm", 32, 58, 200, 0},
                               PrintCase{"roll80_no_margin", "80mm", 48, 80, 200, 0},
                               PrintCase{"a4_no_margin", "80mm", 48, 210, 297, 0},
                               PrintCase{"roll58_wide_margin", "58mm", 32, 58, 200, 10}}) {
        SCOPED_TRACE(c.label);
        check_print(c);
    }
}

}  // namespace
