// The desktop application the host builds: one window holding a web view, a tray icon with its
// menu, the app scheme and the script-message bridge. Nothing here names a toolkit; the platform's
// adapter (gtk/ on Linux) implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/framework.hpp"

namespace pelmar::platform {

enum class MenuEntryKind { Item, Separator };

struct MenuEntry {
    MenuEntryKind kind = MenuEntryKind::Item;
    std::string id;
    std::string label;
};

struct TrayOptions {
    std::string id;  // the indicator's id on the bus
    std::vector<MenuEntry> menu;
    std::vector<std::uint8_t> icon_rgba;  // rows from the top, 8-bit RGBA
    int icon_width = 0;
    int icon_height = 0;
    // The glyph's name in the icon theme; a name ending in "-symbolic" lets panels recolour it.
    std::string icon_name;
    // An installed icon-theme folder holding hicolor/scalable/apps/`icon_name`.svg. When it does
    // not hold that file (or is empty), the glyph is written there as a symbolic SVG under the
    // user's runtime folder and the indicator is pointed at that folder instead.
    std::string icon_theme_path;
    std::string title;  // empty: none
    // The indicator opens its menu on a left or right click by itself and reports neither. The one
    // click it hands over, the secondary activation (a middle click on the icon), activates the
    // menu item with this id.
    std::string secondary_activate_id;
};

struct WindowOptions {
    std::string label;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool visible = true;
    bool focused = true;
    bool decorations = true;
    bool light_theme = true;
};

struct WebOptions {
    std::string scheme;  // the app scheme's name, e.g. "pelmar"
    // The origin ("scheme://host") whose pages may use the bridge: script messages are handed on
    // with the web view's address, and answers run only while the web view is on this origin. The
    // app scheme's origin in a normal build, the development server's in a development build.
    std::string bridge_origin;
    std::string start_url;
    std::function<SchemeResponse(std::string_view url)> scheme_handler;
    std::string main_world_script;
    std::string isolated_world_script;
    std::string script_world;     // name of the isolated world
    std::string message_handler;  // script-message handler registered in that world
    // Folder name under the user's data and cache homes for the web view's persistent website
    // data (local storage and the like) and its caches.
    std::string storage_name;
};

struct AppOptions {
    std::string application_name;
    std::optional<TrayOptions> tray;
    WindowOptions window;
    WebOptions web;
    // Hands an address to the desktop's default handler; the default launches it through GIO as
    // one argument. Tests put a recorder here.
    std::function<void(const std::string& uri)> open_uri;
};

// A print of the page straight to a PDF file, as if the print dialog had been answered with this
// paper and these margins.
struct PdfPrintJob {
    std::string path;  // absolute path of the file to write
    double paper_width_mm = 210;
    double paper_height_mm = 297;
    double margin_mm = 0;  // the margin chosen for every side
};

struct Handlers {
    std::function<void(AppHandle&, const TrayEvent&)> tray_event;
    std::function<void(WindowEvent&)> window_event;
    std::function<void(AppHandle&, const ScriptMessage&)> script_message;
    // Called on the UI thread whenever a tray host starts or stops showing the tray icon (a
    // panel that starts, crashes or restarts), with whether it is shown now.
    std::function<void(AppHandle&, bool tray_shown)> tray_presence;
};

// The one way the process ends from the event loop: the tray's quit item calls it through
// AppHandle::exit, and after Ctrl+Q (which stops the loop through DesktopApp::stop) the executable
// calls it with run()'s code. Standard output and error are flushed, then the process ends at once
// with `code`. No exit-time handler runs, since worker threads (a download inside the TLS library,
// an OAuth wait) may still be using what those handlers would tear down.
[[noreturn]] void end_process(int code);

class DesktopApp final : public AppHandle {
  public:
    // Initialises the toolkit on the calling thread (which becomes the UI thread), then creates the
    // tray and the window with its web view, which starts loading `web.start_url`. The error text
    // names the kind of failure, then its details
    // ("display: cannot open a display (WAYLAND_DISPLAY not set, DISPLAY=\":9\")").
    static Result<std::unique_ptr<DesktopApp>> build(AppOptions options, Handlers handlers);

    ~DesktopApp() override;
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    Window* get_window(std::string_view label) override;
    void exit(int code) override;
    // Hands `uri` to `AppOptions::open_uri` when set, otherwise to the desktop's handler.
    void open_uri(std::string_view uri) override;

    // Runs the event loop until `stop`; returns the code given to `stop`.
    int run();
    // Stops the event loop, so that `run` returns `code`. Ctrl+Q in the window calls it with 0.
    void stop(int code);

    // Runs one iteration of the event loop; for tests and tools that drive the loop themselves.
    void iterate(bool may_block);
    // Evaluates `script` in the page's main world and hands the result as JSON text (or the
    // error) to `done` on the UI thread; for tests and tools that inspect the page.
    void evaluate_javascript(std::string script, std::function<void(Result<std::string>)> done);
    // Prints the page to a PDF file through the page's own print path, without the dialog, and
    // hands the outcome to `done` on the UI thread once the file is written; for tests and tools
    // that check what the page prints.
    void print_to_pdf(const PdfPrintJob& job, std::function<void(Status)> done);

    struct Impl;

  private:
    explicit DesktopApp(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelmar::platform
