// A page string holding a lone UTF-16 surrogate (a receipt line cut inside an emoji) sent through
// the real bridge of a real web view: the page's JSON.stringify writes the surrogate as a \u
// escape, and the call is still answered, with the lone surrogate printed as U+FFFD.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "gui/gui_support.hpp"
#include "main/bridge.hpp"
#include "main/command_dispatch.hpp"
#include "main/host_page_script.hpp"
#include "main/runtime.hpp"
#include "platform/desktop_app.hpp"
#include "support/stub_programs.hpp"

namespace {

using nlohmann::json;
using pelmar::platform::DesktopApp;

constexpr const char* ORIGIN = "pelmar://localhost";
constexpr const char* PAGE =
    "<!DOCTYPE html><html><head><title>bridge</title></head><body></body></html>";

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
    static void SetUpTestSuite() {
        scratch_ = new pelmar::test::ScratchHome();
        xserver_ = new pelmar::test::XServer();
        bus_ = new pelmar::test::SessionBus(scratch_->root());
        spool_ = new pelmar::test::TempDir("pelmar-surrogate-spool");
        // The stub `lp` keeps the bytes of the file it is handed.
        const std::string lp = pelmar::test::write_stub(
            spool_->path(), "lp",
            "for last; do :; done\n/bin/cat \"$last\" > '" + printed_path() + "'\n");
        ::mkdir((spool_->path() + "/tmp").c_str(), 0700);

        runtime_ = new pelmar::Runtime(2);
        environment_ = new pelmar::CommandEnvironment();
        environment_->executor = runtime_->executor();
        environment_->printer.spooler.lp_program = lp;
        environment_->printer.spooler.temp_dir = spool_->path() + "/tmp";

        auto key = pelmar::generate_bridge_key();
        ASSERT_TRUE(key.ok());
        key_ = new std::string(key.value());
        auto scripts = pelmar::make_host_page_scripts(pelmar::HOST_PAGE_SCRIPT, *key_);
        ASSERT_TRUE(scripts.ok());

        pelmar::platform::AppOptions options;
        options.application_name = "Pelmar POS";
        options.window.label = "main";
        options.window.title = "Pelmar POS bridge";
        options.window.width = 800;
        options.window.height = 600;
        options.web.scheme = "pelmar";
        options.web.page_origin = ORIGIN;
        options.web.start_url = std::string(ORIGIN) + "/index.html";
        options.web.scheme_handler = serve_page;
        options.web.main_world_script = scripts.value().main_world;
        options.web.isolated_world_script = scripts.value().isolated_world;
        options.web.script_world = std::string(pelmar::BRIDGE_SCRIPT_WORLD);
        options.web.message_handler = std::string(pelmar::BRIDGE_HANDLER_NAME);
        options.web.storage_name = "chile.pelmar.pos.surrogate-test";
        options.open_uri = [](const std::string&) {};

        pelmar::platform::Handlers handlers;
        handlers.script_message = [](pelmar::platform::AppHandle&,
                                     const pelmar::platform::ScriptMessage& message) {
            auto action = pelmar::read_bridge_message(message, *key_, ORIGIN);
            if (auto* call = std::get_if<pelmar::CommandCall>(&action))
                pelmar::dispatch_command(std::move(*call), *environment_);
        };
        auto app = DesktopApp::build(std::move(options), std::move(handlers));
        ASSERT_TRUE(app.ok()) << app.error();
        app_ = app.value().release();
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
        delete bus_;
        delete xserver_;
        delete scratch_;
    }

    static std::string printed_path() { return spool_->path() + "/printed"; }

    // Evaluates `script` in the page's main world and returns its value as JSON text.
    static std::string js(const std::string& script) {
        std::optional<pelmar::Result<std::string>> result;
        app_->evaluate_javascript(script, [&](pelmar::Result<std::string> r) { result = r; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!result && std::chrono::steady_clock::now() < deadline) app_->iterate(false);
        if (!result) return "<timeout>";
        return result->ok() ? result->value() : "<error: " + result->error() + ">";
    }

    static bool wait_for_js(const std::string& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (js(condition) == "true") return true;
            const auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            while (std::chrono::steady_clock::now() < pause) {
                app_->iterate(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return false;
    }

    static inline pelmar::test::ScratchHome* scratch_ = nullptr;
    static inline pelmar::test::XServer* xserver_ = nullptr;
    static inline pelmar::test::SessionBus* bus_ = nullptr;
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
    std::uint32_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(printed_path().c_str());
        const std::string ok_id = std::to_string(id++);
        const std::string error_id = std::to_string(id++);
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
