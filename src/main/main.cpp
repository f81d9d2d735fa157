// The host process's entry: process set-up, the application with the host's wiring (tray menu,
// window, web view and the handlers), then the event loop.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "base/fd.hpp"
#include "base/system.hpp"
#include "main/app_config.hpp"
#include "main/bridge.hpp"
#include "main/command_dispatch.hpp"
#include "main/host_page_script.hpp"
#include "main/host_wiring.hpp"
#include "main/runtime.hpp"
#include "platform/desktop_app.hpp"

namespace {

constexpr std::string_view FATAL_PREFIX = "Error al iniciar Pelmar POS: ";

// Standard descriptors closed at launch are opened on the null device, so that nothing the host
// opens later lands on descriptor 0, 1 or 2; a write to a closed pipe returns an error instead of
// ending the process; the main thread is named "main".
void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        auto null_device = pelmar::open_file("/dev/null", O_RDWR);
        if (!null_device) continue;
        // The lowest free descriptor, usually `fd` itself, which then stays open; any other is
        // copied onto `fd` and closed.
        if (null_device.value().get() == fd)
            null_device.value().release();
        else
            dup2(null_device.value().get(), fd);
    }
    std::signal(SIGPIPE, SIG_IGN);
    pelmar::name_this_thread("main");
}

[[noreturn]] void fatal_startup_error(const std::string& description) {
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(FATAL_PREFIX.size()), FATAL_PREFIX.data(),
                 description.c_str());
    std::fflush(stderr);
    std::abort();
}

// Builds the application and runs its event loop. It does not return: the process ends from the
// loop, or through the fatal start-up error.
[[noreturn]] void run_host(bool& loop_started) {
    const pelmar::AppConfig& config = pelmar::APP_CONFIG;
    if (!pelmar::parse_semantic_version(config.package.version))
        fatal_startup_error("version: cannot read \"" + std::string(config.package.version) +
                            "\" as a semantic version");

    auto bridge_key = pelmar::generate_bridge_key();
    if (!bridge_key) fatal_startup_error("bridge key: " + bridge_key.error());
    auto scripts = pelmar::make_host_page_scripts(pelmar::HOST_PAGE_SCRIPT, bridge_key.value());
    if (!scripts) fatal_startup_error("host page script: " + scripts.error());

    pelmar::Runtime runtime;
    pelmar::CommandEnvironment environment = pelmar::host_command_environment(runtime.executor());

    pelmar::platform::AppOptions options = pelmar::host_app_options(std::move(scripts.value()));
    if constexpr (pelmar::PAGE_FROM_DEVELOPMENT_SERVER)
        std::fprintf(stderr,
                     "Development build: the page comes from %s without the content security "
                     "policy.\n",
                     options.web.start_url.c_str());
    pelmar::platform::Handlers handlers = pelmar::host_handlers(bridge_key.value(), environment);

    auto app = pelmar::platform::DesktopApp::build(std::move(options), std::move(handlers));
    if (!app) fatal_startup_error(app.error());

    // Ctrl+Q stops the loop with 0; the process then ends through the same path as the tray's quit
    // item, which ends it from inside the loop.
    loop_started = true;
    pelmar::platform::end_process(app.value()->run());
}

// An exception that reaches the entry: during start-up it is the fatal start-up error; once the
// loop runs, the process writes a fatal line and ends with status 1 through the loop's own path.
[[noreturn]] void fatal_exception(bool loop_started, const std::string& what) {
    if (!loop_started) fatal_startup_error("exception: " + what);
    std::fprintf(stderr, "Pelmar POS: fatal exception: %s\n", what.c_str());
    pelmar::platform::end_process(EXIT_FAILURE);
}

}  // namespace

int main() {
    prepare_process();
    bool loop_started = false;
    try {
        run_host(loop_started);
    } catch (const std::exception& error) {
        fatal_exception(loop_started, error.what());
    } catch (...) {
        fatal_exception(loop_started, "of an unknown type");
    }
}
