// The page's local storage (where it keeps the chosen printer) lives in a persistent folder under
// the user's data home and survives a new application on the same folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gui/app_options.hpp"
#include "gui/gui_support.hpp"
#include "gui/page_driver.hpp"
#include "platform/desktop_app.hpp"

namespace {

// Answers every request under the app's scheme with the same small HTML page, whatever the path.
// The test needs only a loaded document so that localStorage exists.
pelmar::platform::SchemeResponse blank_page(std::string_view) {
    pelmar::platform::SchemeResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", "text/html"}};
    response.body = "<!DOCTYPE html><html><body>storage</body></html>";
    return response;
}

// Builds the app from the "storage" test options. A build error is recorded as a test failure and
// yields nullptr, which each caller checks with ASSERT_NE before using the app.
std::unique_ptr<pelmar::platform::DesktopApp> open_app() {
    auto app = pelmar::platform::DesktopApp::build(
        pelmar::test::app_options("storage", "pelmar://localhost/index.html",
                                  "chile.pelmar.pos.test", blank_page),
        {});
    if (!app.ok()) ADD_FAILURE() << app.error();
    return app.ok() ? std::move(app).value() : nullptr;
}

std::string js(pelmar::platform::DesktopApp& app, const std::string& script) {
    return pelmar::test::evaluate_js(app, script);
}

// A failed ASSERT_TRUE here returns only from this void helper, not from the calling test.
void wait_loaded(pelmar::platform::DesktopApp& app) {
    ASSERT_TRUE(pelmar::test::wait_for_js(app,
                                          "location.href === 'pelmar://localhost/index.html' && "
                                          "document.readyState === 'complete'",
                                          "true", std::chrono::seconds(30)));
}

// Whether a file under `folder` holds `text` (ASCII), in UTF-8 or in UTF-16 (little-endian).
bool written_under(const std::filesystem::path& folder, const std::string& text) {
    // Builds the UTF-16LE form of ASCII text by following each byte with a zero byte. For example,
    // "Ca" becomes 'C',0,'a',0.
    std::string wide;
    for (char c : text) wide.append({c, '\0'});
    std::error_code error;
    // With the error_code overload, a folder that does not exist yet gives an empty walk instead
    // of throwing. The function then returns false, and spin_until keeps polling.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // Reads the whole file as raw bytes, so the search also works on binary database files.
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
        // Results come back as serialized values: a missing item reads as null, and a string comes
        // back quoted, as the final check expects.
        EXPECT_EQ(js(*app, "localStorage.getItem('pelmar_pos_preferred_printer')"), "null");
        // The trailing "; true" gives the script a plain boolean value instead of setItem's
        // undefined.
        js(*app, "localStorage.setItem('pelmar_pos_preferred_printer', 'Caja 2'); true");
        // The engine writes local storage to disk a little later: wait until it has.
        const std::filesystem::path folder = scratch.root() / "data/chile.pelmar.pos.test/webkit";
        ASSERT_TRUE(pelmar::test::spin_until(*app, [&] { return written_under(folder, "Caja 2"); }))
            << "the stored value never reached " << folder;
    }
    // The folder must outlive the app that wrote it.
    EXPECT_TRUE(std::filesystem::exists(scratch.root() / "data/chile.pelmar.pos.test/webkit"));
    auto app = open_app();
    ASSERT_NE(app, nullptr);
    wait_loaded(*app);
    EXPECT_EQ(js(*app, "localStorage.getItem('pelmar_pos_preferred_printer')"), "\"Caja 2\"");
}

}  // namespace
