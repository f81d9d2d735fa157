// The GTK/WebKitGTK adapter for real, in this process, under a private Xvfb: a fixture page served
// over the app scheme with a content security policy, the host page script and the command bridge
// wired to the real dispatcher, and a recording link opener in place of the desktop's browser.
#include "platform/desktop_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_support.hpp"
#include "gui/host_fixture.hpp"
#include "main/bridge.hpp"
#include "main/command_dispatch.hpp"
#include "main/host_wiring.hpp"
#include "main/runtime.hpp"
#include "main/tray_window_handlers.hpp"
#include "platform/gtk/appearance.hpp"

namespace {

using pelmar::platform::DesktopApp;

constexpr const char* ORIGIN = "pelmar://localhost";
// Scripts only from the page's own origin: /app.js runs, while the inline script element that
// app.js inserts is blocked.
constexpr const char* POLICY = "default-src 'self' pelmar:; script-src 'self'";

// Path to content type and body. The index page holds one anchor for each link case: an external
// link clicked through a child span, a relative link, a file: link, a mailto: link, and a link
// inside a div that stops click propagation.
const std::map<std::string, std::pair<std::string, std::string>>& fixture_files() {
    static const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"/index.html",
         {"text/html",
          R"(<!DOCTYPE html><html><head><title>fixture</title>
<script src="/app.js"></script></head><body>
<a id="ext" href="https://example.com/receipt?a=1&amp;b=two%20words" target="_blank"><span id="icon">icon</span></a>
<a id="relative" href="/other.html" target="_blank">relative</a>
<a id="file" href="file:///etc/passwd" target="_blank">file</a>
<a id="mail" href="mailto:caja@example.com" target="_blank">mail</a>
<div id="stopper"><a id="stopped" href="https://example.com/stopped" target="_blank">stopped</a></div>
<input id="field" value="">
</body></html>)"}},
        {"/app.js", {"text/javascript", R"(window.externalScriptRan = true;
document.addEventListener('DOMContentLoaded', function () {
  var s = document.createElement('script');
  s.textContent = 'window.inlineScriptRan = true;';
  document.head.appendChild(s);
  document.getElementById('stopper').addEventListener('click', function (e) { e.stopPropagation(); });
});)"}},
        {"/base.html",
         {"text/html", R"(<!DOCTYPE html><html><head><base target="_blank"></head><body>
<a id="plain" href="https://example.com/from-base">plain</a>
<a id="self" href="https://example.com/self" target="_self">self</a>
</body></html>)"}},
    };
    return files;
}

pelmar::platform::SchemeResponse serve_fixture(std::string_view url) {
    std::string path(url);
    const std::size_t scheme_end = path.find("://");
    const std::size_t path_start =
        scheme_end == std::string::npos ? std::string::npos : path.find('/', scheme_end + 3);
    path = path_start == std::string::npos ? "/index.html" : path.substr(path_start);
    if (const std::size_t cut = path.find_first_of("?#"); cut != std::string::npos) path.erase(cut);
    auto found = fixture_files().find(path);
    if (found == fixture_files().end()) found = fixture_files().find("/index.html");
    pelmar::platform::SchemeResponse response;
    response.status = 200;
    response.headers = {{"Access-Control-Allow-Origin", ORIGIN},
                        {"Content-Type", found->second.first},
                        {"Content-Length", std::to_string(found->second.second.size())}};
    // Only HTML responses carry the policy; the script response does not need it.
    if (found->second.first == "text/html")
        response.headers.emplace_back("Content-Security-Policy", POLICY);
    response.body = found->second.second;
    return response;
}

// One app serves the whole suite, so tests share the page, the counters and the recorded links.
// Each test that checks counts reads a "before" value or clears opened_ first.
class DesktopAppTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop_ = new pelmar::test::DesktopSession();
        // A desktop set to the dark appearance: the window must stay light all the same.
        setenv("GTK_THEME", "Adwaita:dark", 1);
        runtime_ = new pelmar::Runtime(2);
        environment_ =
            new pelmar::CommandEnvironment(pelmar::host_command_environment(runtime_->executor()));
        opened_ = new std::vector<std::string>();

        auto setup = pelmar::test::host_page_setup("Pelmar POS fixture", 1100, 760, ORIGIN,
                                                   std::string(ORIGIN) + "/index.html",
                                                   serve_fixture, "chile.pelmar.pos.test");
        ASSERT_TRUE(setup.ok()) << setup.error();
        key_ = new std::string(setup.value().bridge_key);
        pelmar::platform::AppOptions& options = setup.value().options;
        options.window.min_width = 900;
        options.window.min_height = 620;
        // Addresses that would go to the desktop's browser are recorded in opened_ instead.
        options.open_uri = [](const std::string& uri) { opened_->push_back(uri); };

        pelmar::platform::Handlers handlers;
        handlers.window_event = pelmar::handle_window_event;
        handlers.script_message = [](pelmar::platform::AppHandle&,
                                     const pelmar::platform::ScriptMessage& message) {
            // Every message is counted, including those read_bridge_message drops, so tests can
            // wait for messages to arrive even when nothing is answered.
            ++messages_seen_;
            auto action = pelmar::read_bridge_message(message, *key_, ORIGIN);
            if (auto* call = std::get_if<pelmar::CommandCall>(&action)) {
                pelmar::dispatch_command(std::move(*call), *environment_);
            } else if (auto* link = std::get_if<pelmar::OpenExternalLink>(&action)) {
                // is_external_link is checked again here, so an address that fails the check is
                // never handed to open_uri.
                if (pelmar::is_external_link(link->url)) app_->open_uri(link->url);
            } else if (std::holds_alternative<pelmar::PrintWindow>(action)) {
                ++print_requests_;
                // Counted before the print call, so the print test can check that exactly one
                // request arrived.
                message.page->print();
            }
        };
        auto app = DesktopApp::build(std::move(options), std::move(handlers));
        ASSERT_TRUE(app.ok()) << app.error();
        app_ = app.value().release();
        // Ensures the first test starts on the entry document and not on a half-loaded page.
        ASSERT_TRUE(
            wait_for_js("document.readyState === 'complete' && "
                        "location.href === 'pelmar://localhost/index.html'",
                        "true"));
    }

    static void TearDownTestSuite() {
        delete app_;
        delete runtime_;
        delete environment_;
        delete desktop_;
    }

    static std::string js(const std::string& script) {
        return pelmar::test::evaluate_js(*app_, script);
    }
    static void spin(std::chrono::milliseconds duration) { pelmar::test::spin(*app_, duration); }
    static bool wait_for_js(const std::string& condition, const std::string& expected,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return pelmar::test::wait_for_js(*app_, condition, expected, timeout);
    }
    static bool spin_until(const std::function<bool()>& done) {
        return pelmar::test::spin_until(*app_, done);
    }

    // The address is written as a JSON string, which is also a valid JavaScript string literal.
    // The wait also covers readyState, so clicks sent next reach the new document.
    static void load(const std::string& url) {
        js("location.href = " + nlohmann::json(url).dump() + "; true");
        ASSERT_TRUE(wait_for_js("location.href === " + nlohmann::json(url).dump() +
                                    " && document.readyState === 'complete'",
                                "true"));
    }

    static inline pelmar::test::DesktopSession* desktop_ = nullptr;
    static inline pelmar::Runtime* runtime_ = nullptr;
    static inline pelmar::CommandEnvironment* environment_ = nullptr;
    static inline DesktopApp* app_ = nullptr;
    static inline std::string* key_ = nullptr;
    static inline std::vector<std::string>* opened_ = nullptr;
    static inline int messages_seen_ = 0;
    static inline int print_requests_ = 0;
};

// The inner size equals the configured 1100 x 760 content size. get_window matches labels exactly,
// with no case folding or trimming.
TEST_F(DesktopAppTest, WindowOpensWithTheConfiguredContentSize) {
    EXPECT_EQ(js("[window.innerWidth, window.innerHeight]"), "[1100,760]");
    ASSERT_NE(app_->get_window("main"), nullptr);
    EXPECT_EQ(app_->get_window("Main"), nullptr);
    EXPECT_EQ(app_->get_window("main "), nullptr);
    EXPECT_EQ(app_->get_window("main")->label(), "main");
}

// GTK_THEME was set to Adwaita:dark in SetUpTestSuite, yet the page reports light.
TEST_F(DesktopAppTest, LightAppearanceDespiteADarkDesktop) {
    EXPECT_EQ(js("matchMedia('(prefers-color-scheme: dark)').matches"), "false");
    EXPECT_EQ(js("matchMedia('(prefers-color-scheme: light)').matches"), "true");
}

TEST_F(DesktopAppTest, PolicyLetsExternalScriptsRunButNotInlineOnes) {
    EXPECT_EQ(js("window.externalScriptRan === true"), "true");
    // A fixed wait, then a check that something did NOT happen: the inline script never ran.
    spin(std::chrono::milliseconds(200));
    EXPECT_EQ(js("window.inlineScriptRan === undefined"), "true");
}

// The bridge key must appear nowhere in the page's markup.
TEST_F(DesktopAppTest, PageSeesOnlyTheBridgeEntryAndNotTheHandler) {
    EXPECT_EQ(js("typeof window.pelmarBridgeSend"), "\"function\"");
    // The script-message handler lives in the host's isolated world only.
    EXPECT_EQ(js("!!(window.webkit && window.webkit.messageHandlers && "
                 "window.webkit.messageHandlers.pelmarHost)"),
              "false");
    EXPECT_EQ(js("document.documentElement.outerHTML.indexOf(" + nlohmann::json(*key_).dump() +
                 ") === -1"),
              "true");
}

// Both callbacks delete themselves on the first answer. Ids 4294967295 (2^32 - 1) and 0 are both
// accepted. The extra `ignored` field does no harm. A command name with a capital O is not found,
// and its answer goes to the error callback.
TEST_F(DesktopAppTest, BridgeCallsGetTheirAnswers) {
    js(R"(window.answers = {};
window._11 = function (v) { window.answers.ok = v; delete window._11; delete window._12; };
window._12 = function (e) { window.answers.err = e; delete window._11; delete window._12; };
window.pelmarBridgeSend({cmd: 'obtener_firma_secreta', callback: 11, error: 12, ignored: [1, 2]});
window._4294967295 = function (v) { window.answers.notFoundOk = v; };
window._0 = function (e) { window.answers.notFound = e; };
window.pelmarBridgeSend({cmd: 'Obtener_firma_secreta', callback: 4294967295, error: 0});
true)");
    ASSERT_TRUE(wait_for_js("'ok' in window.answers && 'notFound' in window.answers", "true"));
    const auto answers = nlohmann::json::parse(js("window.answers"));
    ASSERT_TRUE(answers["ok"].is_array()) << answers.dump();
    EXPECT_EQ(answers["ok"].size(), 2u);
    EXPECT_TRUE(answers["ok"][0].is_string());
    EXPECT_TRUE(answers["ok"][1].is_number_integer());
    EXPECT_EQ(answers["notFound"], "command Obtener_firma_secreta not found");
    EXPECT_FALSE(answers.contains("err"));
    EXPECT_FALSE(answers.contains("notFoundOk"));
}

// Four messages that are each dropped: a negative id, an id of 2^32 (one past the 32-bit maximum),
// a missing error id and a missing cmd. _5 is defined only to catch any answer that leaks through.
TEST_F(DesktopAppTest, MessagesWithBadIdsAreDroppedUnanswered) {
    const int before = messages_seen_;
    js(R"(window.badAnswers = [];
window._5 = function (v) { window.badAnswers.push(v); };
window.pelmarBridgeSend({cmd: 'nope', callback: -1, error: 5});
window.pelmarBridgeSend({cmd: 'nope', callback: 5, error: 4294967296});
window.pelmarBridgeSend({cmd: 'nope', callback: 5});
window.pelmarBridgeSend({callback: 5, error: 5});
true)");
    ASSERT_TRUE(spin_until([&] { return messages_seen_ - before >= 4; }));
    // A fixed wait, then checks that nothing more happened: no fifth message, and no answer.
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(messages_seen_ - before, 4);
    EXPECT_EQ(js("window.badAnswers.length"), "0");
}

TEST_F(DesktopAppTest, AnswerForAVanishedCallbackIsDroppedQuietly) {
    // The page's console warnings, recorded as they are written.
    js(R"(window.warnings = [];
var warn = console.warn;
console.warn = function () {
  window.warnings.push(Array.prototype.join.call(arguments, ' '));
  warn.apply(console, arguments);
};
true)");
    // Nothing defines _77 or _78: the error answer finds no callback and only warns.
    js(R"(window.pelmarBridgeSend({cmd: 'missing', callback: 77, error: 78}); true)");
    // The warning must name the missing callback _78. Defining nothing must leave _78 undefined
    // rather than create it.
    ASSERT_TRUE(wait_for_js("window.warnings.length > 0", "true"));
    EXPECT_EQ(js("window.warnings"),
              nlohmann::json::array(
                  {"Pelmar POS: the page has no callback _78; the command's answer was dropped."})
                  .dump());
    EXPECT_EQ(js("typeof window._78"), "\"undefined\"");

    // The page still gets the answer to a later call.
    js(R"(window.laterAnswer = null;
window._79 = function (v) { window.laterAnswer = 'ok'; };
window._80 = function (e) { window.laterAnswer = e; };
window.pelmarBridgeSend({cmd: 'missing', callback: 79, error: 80});
true)");
    ASSERT_TRUE(wait_for_js("window.laterAnswer !== null", "true"));
    EXPECT_EQ(js("window.laterAnswer"), "\"command missing not found\"");
    // Still one warning: the later call found its callbacks and warned nothing.
    EXPECT_EQ(js("window.warnings.length"), "1");
}

// Clicking the span inside the anchor opens the anchor's address, with `&amp;` decoded. The
// relative, file: and propagation-stopped links open nothing, and the page does not navigate.
TEST_F(DesktopAppTest, BlankTargetLinksGoToTheOpenerOnly) {
    opened_->clear();
    js("document.getElementById('icon').click(); true");
    js("document.getElementById('mail').click(); true");
    for (const char* id : {"relative", "file", "stopped"})
        js(std::string("document.getElementById('") + id + "').click(); true");
    ASSERT_TRUE(spin_until([] { return opened_->size() >= 2; }));
    // A fixed wait, then a check that nothing more happened: the other links opened nothing.
    spin(std::chrono::milliseconds(300));
    ASSERT_EQ(opened_->size(), 2u);
    EXPECT_EQ((*opened_)[0], "https://example.com/receipt?a=1&b=two%20words");
    EXPECT_EQ((*opened_)[1], "mailto:caja@example.com");
    EXPECT_EQ(js("location.href"), "\"pelmar://localhost/index.html\"");
}

// The page's print() must return at once. The dialog is titled "Print"; the closer thread finds it
// within 30 s and sends Escape, while the main thread keeps the loop running so the dialog can
// appear. The 40 s deadline outlasts that 30 s timeout. The last check shows the page still
// answers scripts afterwards.
TEST_F(DesktopAppTest, PrintReturnsAtOnceAndOpensThePrintDialog) {
    const int before = print_requests_;
    // Something has to answer the dialog: it runs its own loop until it is closed.
    std::string dialog;
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        dialog = pelmar::test::run_capture(
            {"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Print$"});
        if (!dialog.empty()) {
            const std::string id = dialog.substr(0, dialog.find('\n'));
            pelmar::test::run_capture({"xdotool", "windowfocus", "--sync", id});
            pelmar::test::run_capture({"xdotool", "key", "Escape"});
        }
        closed = true;
    });
    EXPECT_EQ(js("window.print(); 'returned'"), "\"returned\"");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!closed && std::chrono::steady_clock::now() < deadline)
        spin(std::chrono::milliseconds(50));
    closer.join();
    EXPECT_FALSE(dialog.empty()) << "no print dialog appeared";
    EXPECT_EQ(print_requests_ - before, 1);
    EXPECT_EQ(js("1 + 1"), "2");
}

// xdotool types into the focused window, so the window must hold focus first. The copy listener
// shows that ctrl+c reached the page.
TEST_F(DesktopAppTest, EditingKeysReachThePage) {
    const auto windows = pelmar::test::visible_windows("Pelmar POS fixture");
    ASSERT_EQ(windows.size(), 1u);
    pelmar::test::run_capture({"xdotool", "windowfocus", "--sync", windows[0]});
    ASSERT_TRUE(wait_for_js("document.hasFocus()", "true"));
    js("var f = document.getElementById('field'); f.value = ''; f.focus(); "
       "window.copied = false; f.addEventListener('copy', () => { window.copied = true; }); true");
    pelmar::test::run_capture({"xdotool", "type", "--delay", "20", "caja"});
    ASSERT_TRUE(wait_for_js("document.getElementById('field').value", "\"caja\""));
    // Select all, copy, then paste twice at the end: the keys are the page's, not the host's.
    // Each key's effect on the field is awaited before the next key.
    const std::string field = "document.getElementById('field')";
    struct Step {
        const char* keys;
        std::string done;
    };
    for (const Step& step : {
             Step{"ctrl+a", field + ".selectionStart === 0 && " + field + ".selectionEnd === 4"},
             Step{"ctrl+c", "window.copied"},
             Step{"End", field + ".selectionStart === 4 && " + field + ".selectionEnd === 4"},
             Step{"ctrl+v", field + ".value === 'cajacaja'"},
             Step{"ctrl+v", field + ".value === 'cajacajacaja'"},
         }) {
        SCOPED_TRACE(step.keys);
        pelmar::test::run_capture({"xdotool", "key", "--clearmodifiers", step.keys});
        ASSERT_TRUE(wait_for_js(step.done, "true")) << js(field + ".value");
    }
}

TEST_F(DesktopAppTest, LocalStorageWorksOnThePageOrigin) {
    EXPECT_EQ(js("localStorage.setItem('pelmar_pos_preferred_printer', 'Caja'); "
                 "localStorage.getItem('pelmar_pos_preferred_printer')"),
              "\"Caja\"");
}

// The tray image must hold width x height RGBA pixels. A size whose byte count overflows is
// refused too, including one that wraps in 32-bit arithmetic to the size of the buffer at hand.
TEST_F(DesktopAppTest, TrayImageOfAnotherSizeIsRefused) {
    // The glyph is in the theme folder, so that a size let through draws nothing from the pixels.
    const std::filesystem::path themes = desktop_->root() / "tray-size-icons";
    std::filesystem::create_directories(themes / "hicolor/scalable/apps");
    std::ofstream(themes / "hicolor/scalable/apps/pelmar-size-test-symbolic.svg")
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>\n";
    struct Case {
        const char* what;
        int width;
        int height;
        std::size_t bytes;
    };
    // For the 22 x 22 image, a correct size is 22 * 22 * 4 = 1936 bytes. 4 * 65537 * 16384 = 2^32
    // + 65536, which is 65536 in 32 bits and equals the buffer given. 4 * 32768 * 32768 = 2^32,
    // which is 0 in 32 bits, matching the empty buffer.
    for (const Case& c :
         {Case{"one byte short", 22, 22, 22 * 22 * 4 - 1},
          Case{"one byte over", 22, 22, 22 * 22 * 4 + 1}, Case{"no width", 0, 22, 0},
          Case{"a negative height", 22, -22, 22 * 22 * 4},
          Case{"4 x 65537 x 16384 bytes, 64 KiB in 32 bits", 65537, 16384, 65536},
          Case{"4 x 32768 x 32768 bytes, none in 32 bits", 32768, 32768, 0}}) {
        SCOPED_TRACE(c.what);
        pelmar::platform::AppOptions options = pelmar::test::app_options(
            "tray-size", "about:blank", "chile.pelmar.pos.tray-size-test");
        // The window stays hidden and build must fail anyway, with the tray error.
        options.window.visible = false;
        pelmar::platform::TrayOptions& tray = options.tray.emplace();
        tray.id = "pelmar-size-test";
        tray.icon_rgba.assign(c.bytes, 0xFF);
        tray.icon_width = c.width;
        tray.icon_height = c.height;
        tray.icon_name = "pelmar-size-test-symbolic";
        tray.icon_theme_path = themes.string();
        auto app = DesktopApp::build(std::move(options), {});
        ASSERT_FALSE(app.ok());
        EXPECT_EQ(app.error(), "tray: the tray image has the wrong size");
    }
}

// Runs last in this suite: it navigates away from the entry document.
TEST_F(DesktopAppTest, BaseTargetAndOtherOrigins) {
    // The page's base target of _blank makes a plain link open through the opener.
    load("pelmar://localhost/base.html");
    opened_->clear();
    js("document.getElementById('plain').click(); true");
    ASSERT_TRUE(spin_until([] { return !opened_->empty(); }));
    ASSERT_EQ(opened_->size(), 1u);
    EXPECT_EQ((*opened_)[0], "https://example.com/from-base");

    // A page of another origin has the bridge entry too, but its messages are dropped.
    load("pelmar://elsewhere/index.html");
    const int before = messages_seen_;
    js(R"(window.otherAnswers = [];
window._21 = function (v) { window.otherAnswers.push(v); };
window._22 = function (e) { window.otherAnswers.push(e); };
window.pelmarBridgeSend({cmd: 'obtener_firma_secreta', callback: 21, error: 22});
window.pelmarBridgeSend({cmd: 'nope', callback: 21, error: 22});
true)");
    ASSERT_TRUE(spin_until([&] { return messages_seen_ - before >= 2; }));
    // A fixed wait, then a check that nothing happened: neither message was answered.
    spin(std::chrono::milliseconds(800));
    EXPECT_EQ(js("window.otherAnswers.length"), "0");
}

}  // namespace

namespace {

// The light appearance drops a dark suffix in any letter case, and only a suffix.
TEST(LightThemeNameTest, DropsTheDarkSuffixInAnyLetterCase) {
    struct Case {
        const char* name;
        std::optional<std::string> light;
    };
    // A name changes only when it ends in "-dark" in any letter case and has a non-empty prefix.
    // "-dark", "Darkness", "-darker", a "-Dark" in the middle and the empty name stay unchanged.
    for (const Case& c :
         {Case{"Adwaita-dark", "Adwaita"}, Case{"Adwaita-Dark", "Adwaita"},
          Case{"Yaru-DARK", "Yaru"}, Case{"Arc-dArK", "Arc"}, Case{"Adwaita", std::nullopt},
          Case{"-dark", std::nullopt}, Case{"Dark", std::nullopt}, Case{"Darkness", std::nullopt},
          Case{"Adwaita-darker", std::nullopt}, Case{"", std::nullopt},
          Case{"Mint-Y-Dark-Aqua", std::nullopt}})
        EXPECT_EQ(pelmar::platform::gtk::light_theme_name(c.name), c.light) << c.name;
}

}  // namespace
