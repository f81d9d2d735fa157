// Driving an adapter's page from a test in the same process: evaluate a script in the page's main
// world, keep the event loop turning for a while, or wait for a condition, all while the adapter
// keeps answering the X server and the web process.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "platform/desktop_app.hpp"

namespace pelmar::test {

// Evaluates `script` in the page's main world and returns its value as JSON text, "<timeout>" when
// no answer came within `timeout`, or "<error: ...>" when the script failed.
inline std::string evaluate_js(platform::DesktopApp& app, const std::string& script,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::optional<Result<std::string>> result;
    app.evaluate_javascript(script, [&](Result<std::string> r) { result = r; });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!result && std::chrono::steady_clock::now() < deadline) app.iterate(false);
    if (!result) return "<timeout>";
    return result->ok() ? result->value() : "<error: " + result->error() + ">";
}

// Turns the event loop for `duration`.
inline void spin(platform::DesktopApp& app, std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        app.iterate(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Turns the event loop until `done` holds or `timeout` passes; whether it held.
inline bool spin_until(platform::DesktopApp& app, const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        spin(app, std::chrono::milliseconds(20));
    }
    return true;
}

// Evaluates `condition` every 50 ms until its value is `expected` (JSON text) or `timeout` passes.
inline bool wait_for_js(platform::DesktopApp& app, const std::string& condition,
                        const std::string& expected, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (evaluate_js(app, condition) == expected) return true;
        spin(app, std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace pelmar::test
