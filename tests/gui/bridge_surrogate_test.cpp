// A page string holding a lone UTF-16 surrogate (a receipt line cut inside an emoji) sent through
// the real bridge of a real web view: the page's JSON.stringify writes the surrogate as a \u
// escape, and the call is still answered, with the lone surrogate printed as U+FFFD.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "gui/gui_support.hpp"
#include "gui/host_fixture.hpp"
#include "main/bridge.hpp"
#include "main/command_dispatch.hpp"
#include "main/host_wiring.hpp"
#include "main/runtime.hpp"
#include "platform/desktop_app.hpp"
#include "support/stub_programs.hpp"

namespace {

using nlohmann::json;
using pelmar::platform::DesktopApp;

// The page's origin, also handed to read_bridge_message as the one origin whose messages the
// handler reads; the start page is loaded from it, so this suite's calls pass that check.
constexpr const char* ORIGIN = "pelmar://localhost";
constexpr const char* PAGE =
    "<!DOCTYPE html><html><head><title>bridge</title></head><body></body></html>";

// Ignores the requested address: every pelmar: address gets the same empty page, whose policy
// allows only same-origin scripts. The tests work only through the bridge entry and scripts
// evaluated from the host.
pelmar::platform::SchemeResponse serve_page(std::string_view) {
    pelmar::platform::SchemeResponse response;
    response.status = 200;
    response.headers = {
        {"Content-Type", "text/html"},
        {"Content-Security-Policy", "default-src 'self' pelmar:; script-src 'self'"}};
    response.body = PAGE;
    return response;
}

class BridgeSurrogateTest : public ::testing::Test {
  protected:
    // The order matters: the desktop session comes before any window, and the spool directory must
    // exist before the stub, whose script has printed_path() written into it. In the stub, `for
    // last; do :; done` leaves `last` set to the final argument, so for `lp -d Caja /tmp/job` it
    // copies /tmp/job.
    static void SetUpTestSuite() {
        desktop_ = new pelmar::test::DesktopSession();
        spool_ = new pelmar::test::TempDir("pelmar-surrogate-spool");
        // The stub `lp` keeps the bytes of the file it is handed.
        const std::string lp = pelmar::test::write_stub(
            spool_->path(), "lp",
            "for last; do :; done\n/bin/cat \"$last\" > '" + printed_path() + "'\n");
        ::mkdir((spool_->path() + "/tmp").c_str(), 0700);

        runtime_ = new pelmar::Runtime(2);
        environment_ =
            new pelmar::CommandEnvironment(pelmar::host_command_environment(runtime_->executor()));
        // The print command runs the stub in place of the system `lp` and writes its temporary
        // files into the 0700 directory made above, so each printed receipt lands in
        // printed_path().
        environment_->printer.spooler.lp_program = lp;
        environment_->printer.spooler.temp_dir = spool_->path() + "/tmp";

        // Website data goes under a storage name of its own, distinct from the one the other GUI
        // suite uses.
        auto setup = pelmar::test::host_page_setup("Pelmar POS bridge", 800, 600, ORIGIN,
                                                   std::string(ORIGIN) + "/index.html", serve_page,
                                                   "chile.pelmar.pos.surrogate-test");
        ASSERT_TRUE(setup.ok()) << setup.error();
        key_ = new std::string(setup.value().bridge_key);

        pelmar::platform::Handlers handlers;
        // The lambda captures nothing and reads the statics, so key_ and environment_ must be set
        // before the app is built. Only command calls are dispatched; other bridge actions are
        // ignored here.
        handlers.script_message = [](pelmar::platform::AppHandle&,
                                     const pelmar::platform::ScriptMessage& message) {
            auto action = pelmar::read_bridge_message(message, *key_, ORIGIN);
            if (auto* call = std::get_if<pelmar::CommandCall>(&action))
                pelmar::dispatch_command(std::move(*call), *environment_);
        };
        auto app = DesktopApp::build(std::move(setup.value().options), std::move(handlers));
        ASSERT_TRUE(app.ok()) << app.error();
        // Ownership moves to the static pointer, which TearDownTestSuite deletes first, before the
        // runtime and environment the handler uses.
        app_ = app.value().release();
        // No case may send before the page has loaded and the bridge entry exists, or its call
        // would be lost.
        ASSERT_TRUE(
            wait_for_js("document.readyState === 'complete' && "
                        "typeof window.pelmarBridgeSend === 'function'"));
    }

    static void TearDownTestSuite() {
        delete app_;
        delete runtime_;
        delete environment_;
        delete key_;
        delete spool_;
        delete desktop_;
    }

    static std::string printed_path() { return spool_->path() + "/printed"; }

    static std::string js(const std::string& script) {
        return pelmar::test::evaluate_js(*app_, script);
    }
    static bool wait_for_js(const std::string& condition) {
        return pelmar::test::wait_for_js(*app_, condition, "true", std::chrono::seconds(60));
    }

    static inline pelmar::test::DesktopSession* desktop_ = nullptr;
    static inline pelmar::test::TempDir* spool_ = nullptr;
    static inline pelmar::Runtime* runtime_ = nullptr;
    static inline pelmar::CommandEnvironment* environment_ = nullptr;
    static inline DesktopApp* app_ = nullptr;
    static inline std::string* key_ = nullptr;
};

TEST_F(BridgeSurrogateTest, CallsWithLoneSurrogatesAreAnswered) {
    const struct {
        const char* name;
        std::string arguments;  // JavaScript object literal fields; \u escapes are JavaScript's
        bool ok;
        json answer;
        // The exact bytes `lp` must receive, or nullopt when the call must fail before anything is
        // printed.
        std::optional<std::string> printed;
    } cases[] = {
        {"receipt cut after a high surrogate",
         R"(receiptText: 'Caf\u00e9 \ud83d', printerName: 'Caja')", true,
         "Comprobante enviado correctamente a la impresora", "Caf\u00e9 \uFFFD"},
        {"receipt starting with a low surrogate",
         R"(receiptText: '\ude00 Total\n\n\n', printerName: 'Caja')", true,
         "Comprobante enviado correctamente a la impresora", "\uFFFD Total\n\n\n"},
        {"whole emoji", R"(receiptText: '\ud83d\ude00', printerName: 'Caja')", true,
         "Comprobante enviado correctamente a la impresora", "\U0001F600"},
        {"printer name with a lone surrogate", R"(receiptText: 'x', printerName: 'Caja \ud83d')",
         false, "Nombre de impresora con caracteres no permitidos", std::nullopt},
    };
    // Each case takes two fresh callback ids (100 and 101, then 102 and 103, and so on), so an
    // answer meant for an earlier case cannot satisfy a later one.
    std::uint32_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(printed_path().c_str());
        // The previous case's printed file is removed just above, so the file_exists check for a
        // refused call cannot see stale output.
        const std::string ok_id = std::to_string(id++);
        const std::string error_id = std::to_string(id++);
        // The script clears window.answer, defines the page callbacks `_<id>` that the bridge
        // answers through, and sends. The trailing `true` is what evaluate_js returns when the
        // script ran.
        ASSERT_EQ(js("window.answer = undefined;"
                     "window._" +
                     ok_id +
                     " = function (v) { window.answer = {ok: true, value: v}; };"
                     "window._" +
                     error_id +
                     " = function (e) { window.answer = {ok: false, value: e}; };"
                     "window.pelmarBridgeSend({cmd: 'print_thermal_text', callback: " +
                     ok_id + ", error: " + error_id + ", " + c.arguments + "}); true"),
                  "true");
        ASSERT_TRUE(wait_for_js("window.answer !== undefined")) << "the call was never answered";
        const json answer = json::parse(js("window.answer"));
        EXPECT_EQ(answer["ok"], c.ok);
        EXPECT_EQ(answer["value"], c.answer);
        if (c.printed) {
            EXPECT_EQ(pelmar::test::read_file(printed_path()), *c.printed);
        } else {
            EXPECT_FALSE(pelmar::test::file_exists(printed_path()));
        }
    }
}

}  // namespace
