// What the host relies on of the desktop framework: window operations, tray and window events,
// the page that sent a bridge message, and the process exit. Nothing here names a toolkit, so the
// host logic can be tested against a fake and another adapter can stand beside the GTK one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace pelmar::platform {

// One top-level window of the application. Operations run on the UI thread and report failure as
// a value.
class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Status show() = 0;
    virtual Status focus() = 0;
    virtual Status hide() = 0;
    virtual Status minimize() = 0;
};

// The running application as the event handlers see it.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // The window registered under `label` (compared exactly), or nullptr.
    virtual Window* get_window(std::string_view label) = 0;
    // Ends the process at once with `code`: no window is closed and no exit event runs.
    virtual void exit(int code) = 0;
    // Hands `uri` to the desktop's handler for its scheme (the default browser for https); a
    // failure is not reported.
    virtual void open_uri(std::string_view uri) = 0;
};

// The kinds of tray event the host's handler answers. An adapter whose tray reports no clicks of
// its own (AppIndicator opens the menu by itself) delivers menu item clicks only.
enum class TrayEventKind { MenuItemClick, LeftClick, RightClick, DoubleClick };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::LeftClick;
    std::string id;  // the menu item's id, for MenuItemClick only
};

// The window events an adapter delivers: a close request (the close button, the window manager's
// close, Ctrl+W), and the window's destruction.
enum class WindowEventKind { CloseRequested, Destroyed };

// One event of one window. A close request can be prevented while the handler runs.
// `tray_shown` tells whether a tray host shows the application's tray icon at the time of the
// event, so that a hidden window can be brought back through it.
class WindowEvent {
  public:
    WindowEvent(WindowEventKind kind, Window& window, bool tray_shown = true)
        : kind_(kind), window_(window), tray_shown_(tray_shown) {}

    WindowEventKind kind() const { return kind_; }
    Window& window() const { return window_; }
    bool tray_shown() const { return tray_shown_; }

    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

  private:
    WindowEventKind kind_;
    Window& window_;
    bool tray_shown_ = true;
    bool close_prevented_ = false;
};

// The web page of a window, as the sender of a bridge message. `evaluate_in_main_world` may be
// called from any thread: the adapter carries the script to the UI thread and runs it in the page's
// main script world, but only while the page is still on the bridge origin and its window exists.
// `print` runs on the UI thread and returns before the print dialog is answered; once the window
// is gone it does nothing.
class Page {
  public:
    virtual ~Page() = default;
    virtual void evaluate_in_main_world(std::string script) = 0;
    virtual void print() = 0;
};

// The answer to one request under the app scheme: the status, the header fields in order and the
// body's bytes.
struct SchemeResponse {
    std::uint16_t status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// One message posted by the host page script. `page_uri` is the web view's address when the
// message arrived.
struct ScriptMessage {
    std::string body;
    std::string page_uri;
    std::shared_ptr<Page> page;
};

// True when `uri` lies on `origin` ("scheme://host"): the origin followed by nothing, or by "/",
// "?" or "#". "pelmar://localhost.example/" and "pelmar://localhost:1/" are other origins.
inline bool uri_on_origin(std::string_view uri, std::string_view origin) {
    if (origin.empty() || !uri.starts_with(origin)) return false;
    if (uri.size() == origin.size()) return true;
    const char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

}  // namespace pelmar::platform
