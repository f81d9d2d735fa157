// The receipt page in the engine the till shows it in (WebKitGTK): the production page under the
// app scheme with the host page script, bridge reader and command dispatcher in this process, the
// queues listed by a stand-in lpstat found through PATH.
//
// - Long queue names: the page never scrolls sideways and the printer choice shows a name it can
//   hold, at the window's default and smallest sizes.
// - The controls' outlines, as drawn on the screen, stand out from the card.
// - The page printed through the host's own print path (its print operation and page setup),
//   without the dialog, to a PDF file: every line of a long receipt arrives once, in order, inside
//   the page margins, on roll paper and on A4.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "main/host_wiring.hpp"
#include "main/runtime.hpp"
#include "platform/desktop_app.hpp"
#include "support/stub_programs.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pelmar::platform::DesktopApp;

constexpr const char* WINDOW_TITLE = "Pelmar POS recibo";

// A queue name of exactly 128 bytes (the longest the host accepts) ending in `tail`.
std::string long_queue_name(const std::string& tail) {
    std::string name = "Impresora_Termica_Caja_Principal_Sucursal_Providencia_Segundo_Piso";
    while (name.size() + tail.size() < 128) name += "_Mostrador";
    name.resize(128 - tail.size());
    return name + tail;
}

// Two long names that differ only at the end, and one in a script of wide characters (three
// bytes each in UTF-8).
const std::string LONG_QUEUE_1 = long_queue_name("_Caja_1");
const std::string LONG_QUEUE_2 = long_queue_name("_Caja_2");
const std::string WIDE_QUEUE = [] {
    const std::string part = "本店レジ用サーマルプリンター";
    std::string name;
    while (name.size() < 120) name += part;
    name.resize(120);  // whole characters: three bytes each
    return name + "二号";
}();
const std::vector<std::string> QUEUES = {LONG_QUEUE_1, LONG_QUEUE_2, WIDE_QUEUE, "Caja"};

std::string by_test_id(const std::string& id) {
    return "document.querySelector('[data-testid=\"" + id + "\"]')";
}

// WCAG's relative luminance and contrast ratio of 8-bit sRGB colours.
struct Rgb {
    int r = 0, g = 0, b = 0;
};

double luminance(Rgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast(Rgb a, Rgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string hex(Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

// A window's pixels as X draws them.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;  // rows from the top, three bytes a pixel

    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
};

// Captures `window` as a binary PPM ("P6 width height 255" and the pixels).
std::optional<Picture> capture(const std::string& window) {
    const std::string ppm =
        pelmar::test::run_capture({"import", "-silent", "-window", window, "-depth", "8", "ppm:-"});
    std::istringstream in(ppm);
    std::string magic;
    int max = 0;
    Picture picture;
    if (!(in >> magic >> picture.width >> picture.height >> max) || magic != "P6" || max != 255)
        return std::nullopt;
    in.get();
    picture.rgb = ppm.substr(static_cast<std::size_t>(in.tellg()));
    if (picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3)
        return std::nullopt;
    return picture;
}

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // whole pixels the element covers
};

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
        environment_ =
            new pelmar::CommandEnvironment(pelmar::host_command_environment(runtime_->executor()));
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

    static std::string window_id() {
        const std::string ids =
            pelmar::test::run_capture({"xdotool", "search", "--onlyvisible", "--name",
                                       std::string("^") + WINDOW_TITLE + "$"});
        return ids.substr(0, ids.find('\n'));
    }

    // Resizes the window and waits until the page has been laid out at the new size.
    static void resize(int width, int height) {
        const std::string window = window_id();
        ASSERT_FALSE(window.empty());
        pelmar::test::run_capture(
            {"xdotool", "windowsize", window, std::to_string(width), std::to_string(height)});
        ASSERT_TRUE(wait_for_js("[innerWidth, innerHeight]", json::array({width, height}).dump()))
            << js("[innerWidth, innerHeight]");
    }

    // Chooses `name` in the printer list as the cashier would, and waits for the page to show it.
    static void choose_printer(const std::string& name) {
        js("{ const s = " + by_test_id("printer-select") +
           "; Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, " +
           json(name).dump() + "); s.dispatchEvent(new Event('change', {bubbles: true})); } true");
        ASSERT_TRUE(wait_for_js(by_test_id("printer-select") + ".value", json(name).dump()));
    }

    static void choose_paper_width(const std::string& width) {
        js(by_test_id("paper-width-" + width) + ".click(); true");
        ASSERT_TRUE(
            wait_for_js(by_test_id("receipt-preview") + ".dataset.paperWidth", json(width).dump()));
    }

    // The pixels an element touches, from its layout box.
    static Box box_of(const std::string& element) {
        const json rect = json::parse(js("(r => [r.left, r.top, r.right, r.bottom])(" + element +
                                         ".getBoundingClientRect())"),
                                      nullptr, false);
        if (!rect.is_array() || rect.size() != 4) return {};
        return {static_cast<int>(std::floor(rect[0].get<double>())),
                static_cast<int>(std::floor(rect[1].get<double>())),
                static_cast<int>(std::ceil(rect[2].get<double>())) - 1,
                static_cast<int>(std::ceil(rect[3].get<double>())) - 1};
    }

    static void check_print(const PrintCase& c);

    static inline pelmar::test::DesktopSession* session_ = nullptr;
    static inline pelmar::test::ScopedEnv* path_ = nullptr;
    static inline pelmar::Runtime* runtime_ = nullptr;
    static inline pelmar::CommandEnvironment* environment_ = nullptr;
    static inline DesktopApp* app_ = nullptr;
    static inline std::string* key_ = nullptr;
};

TEST_F(ReceiptPageTest, LongQueueNamesKeepThePageInTheWindowAndStayApart) {
    ASSERT_EQ(LONG_QUEUE_1.size(), 128u);
    ASSERT_LE(WIDE_QUEUE.size(), 128u);
    ASSERT_EQ(js("Array.from(" + by_test_id("printer-select") + ".options, o => o.value)"),
              json(QUEUES).dump());

    for (const auto& [width, height] : {std::pair{900, 620}, std::pair{1100, 760}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        resize(width, height);
        std::vector<std::string> labels;
        for (const std::string& name : {LONG_QUEUE_1, LONG_QUEUE_2, WIDE_QUEUE}) {
            SCOPED_TRACE(name);
            choose_printer(name);
            const json shown = json::parse(
                js("(() => { const s = " + by_test_id("printer-select") +
                   "; const full = " + by_test_id("printer-full-name") +
                   "; return {pageWidth: document.documentElement.scrollWidth, "
                   "viewWidth: innerWidth, label: s.selectedOptions[0].textContent, "
                   "labelWidth: s.scrollWidth, listWidth: s.clientWidth, title: s.title, "
                   "full: full && full.textContent}; })()"),
                nullptr, false);
            ASSERT_TRUE(shown.is_object()) << shown;
            // No sideways scroll: the page is no wider than the window.
            EXPECT_LE(shown["pageWidth"].get<int>(), shown["viewWidth"].get<int>()) << shown;
            // The list shows a label it can hold whole, cut in the middle with an ellipsis so
            // that the name's end stays in view.
            const std::string label = shown["label"].get<std::string>();
            EXPECT_LE(shown["labelWidth"].get<int>(), shown["listWidth"].get<int>()) << shown;
            EXPECT_NE(label.find("…"), std::string::npos) << label;
            EXPECT_TRUE(name.ends_with(label.substr(label.find("…") + std::string("…").size())))
                << label;
            // The whole name stays within reach: in the list's title and written out below it.
            EXPECT_EQ(shown["title"], name);
            EXPECT_EQ(shown["full"], name);
            labels.push_back(label);
        }
        EXPECT_NE(labels[0], labels[1]) << "two names with the same beginning look alike";
    }

    // A short name is shown as it is, without the written-out line.
    choose_printer("Caja");
    EXPECT_EQ(js(by_test_id("printer-select") + ".selectedOptions[0].textContent"), "\"Caja\"");
    EXPECT_EQ(js("!!" + by_test_id("printer-full-name")), "false");
}

// Each control's outline against the card around it, sampled from the screen: the darkest pixel
// of the outline band against the card's colour just outside the control.
TEST_F(ReceiptPageTest, ControlOutlinesStandOutFromTheCard) {
    resize(900, 620);
    choose_printer("Caja");
    choose_paper_width("80mm");
    // The pointer away from the controls, so that none is drawn hovered.
    pelmar::test::run_capture({"xdotool", "mousemove", "0", "0"});
    js("document.activeElement && document.activeElement.blur(); true");
    spin(300ms);
    const std::string window = window_id();
    ASSERT_FALSE(window.empty());
    // The window as drawn once it has settled: the page starts at its corner (the top bar's
    // colour is there) and two captures in a row are the same.
    std::optional<Picture> picture;
    ASSERT_TRUE(pelmar::test::wait_until(
        [&] {
            spin(300ms);
            std::optional<Picture> now = capture(window);
            const bool settled = now && picture && now->rgb == picture->rgb && now->width == 900 &&
                                 hex(now->at(4, 4)) == "#0F766E";
            picture = std::move(now);
            return settled;
        },
        30s))
        << "the window never settled";

    struct Control {
        const char* name;
        std::string element;
    };
    const std::vector<Control> controls = {
        {"unchecked radio", by_test_id("paper-width-58mm")},
        {"checked radio", by_test_id("paper-width-80mm")},
        {"printer list", by_test_id("printer-select")},
        {"direct print button", by_test_id("print-direct")},
        {"dialog print button", by_test_id("print-dialog")},
    };
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        const Box box = box_of(control.element);
        ASSERT_GT(box.right - box.left, 4);
        ASSERT_GT(box.bottom - box.top, 4);
        // The card's colour a few pixels left of the control.
        const Rgb card = picture->at(box.left - 4, (box.top + box.bottom) / 2);
        EXPECT_EQ(hex(card), "#FFFFFF");
        // The outline: the three outermost pixels of the control's left edge, in its middle
        // half (clear of rounded corners).
        Rgb darkest = card;
        for (int y = box.top + (box.bottom - box.top) / 4;
             y <= box.bottom - (box.bottom - box.top) / 4; ++y)
            for (int x = box.left; x <= box.left + 2; ++x)
                if (luminance(picture->at(x, y)) < luminance(darkest)) darkest = picture->at(x, y);
        EXPECT_GE(contrast(darkest, card), 3.0)
            << hex(darkest) << " on " << hex(card) << ": " << contrast(darkest, card) << ":1";
    }
}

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
