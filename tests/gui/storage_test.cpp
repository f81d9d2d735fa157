// The page's local storage (where it keeps the chosen printer) lives in a persistent folder under
// the user's data home and survives a new application on the same folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "gui/gui_support.hpp"
#include "platform/desktop_app.hpp"

namespace {

pelmar::platform::SchemeResponse blank_page(std::string_view) {
    pelmar::platform::SchemeResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", "text/html"}};
    response.body = "<!DOCTYPE html><html><body>storage</body></html>";
    return response;
}

std::unique_ptr<pelmar::platform::DesktopApp> open_app() {
    pelmar::platform::AppOptions options;
    options.application_name = "Pelmar POS";
    options.window.label = "main";
    options.window.title = "storage";
    options.web.scheme = "pelmar";
    options.web.bridge_origin = "pelmar://localhost";
    options.web.start_url = "pelmar://localhost/index.html";
    options.web.scheme_handler = blank_page;
    options.web.script_world = "pelmar-host";
    options.web.message_handler = "pelmarHost";
    options.web.storage_name = "chile.pelmar.pos.test";
    auto app = pelmar::platform::DesktopApp::build(std::move(options), {});
    if (!app.ok()) ADD_FAILURE() << app.error();
    return app.ok() ? std::move(app).value() : nullptr;
}

std::string js(pelmar::platform::DesktopApp& app, const std::string& script) {
    std::optional<pelmar::Result<std::string>> result;
    app.evaluate_javascript(script, [&](pelmar::Result<std::string> r) { result = r; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!result && std::chrono::steady_clock::now() < deadline) app.iterate(false);
    if (!result) return "<timeout>";
    return result->ok() ? result->value() : "<error: " + result->error() + ">";
}

void wait_loaded(pelmar::platform::DesktopApp& app) {
    ASSERT_TRUE(pelmar::test::wait_until([&] {
        return js(app,
                  "location.href === 'pelmar://localhost/index.html' && "
                  "document.readyState === 'complete'") == "true";
    }));
}

void spin(pelmar::platform::DesktopApp& app, std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        app.iterate(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether a file under `folder` holds `text` (ASCII), in UTF-8 or in UTF-16 (little-endian).
bool written_under(const std::filesystem::path& folder, const std::string& text) {
    std::string wide;
    for (char c : text) wide.append({c, '\0'});
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos)
            return true;
    }
    return false;
}

TEST(StorageTest, LocalStorageSurvivesANewApplication) {
    pelmar::test::ScratchHome scratch;
    pelmar::test::XServer xserver;
    pelmar::test::SessionBus bus(scratch.root());
    {
        auto app = open_app();
        ASSERT_NE(app, nullptr);
        wait_loaded(*app);
        EXPECT_EQ(js(*app, "localStorage.getItem('pelmar_pos_preferred_printer')"), "null");
        js(*app, "localStorage.setItem('pelmar_pos_preferred_printer', 'Caja 2'); true");
        // The engine writes local storage to disk a little later: wait until it has.
        const std::filesystem::path folder = scratch.root() / "data/chile.pelmar.pos.test/webkit";
        ASSERT_TRUE(pelmar::test::wait_until([&] {
            spin(*app, std::chrono::milliseconds(20));
            return written_under(folder, "Caja 2");
        })) << "the stored value never reached "
            << folder;
    }
    EXPECT_TRUE(std::filesystem::exists(scratch.root() / "data/chile.pelmar.pos.test/webkit"));
    auto app = open_app();
    ASSERT_NE(app, nullptr);
    wait_loaded(*app);
    EXPECT_EQ(js(*app, "localStorage.getItem('pelmar_pos_preferred_printer')"), "\"Caja 2\"");
}

}  // namespace
