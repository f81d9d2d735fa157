#include "main/tray_window_handlers.hpp"

#include "main/app_config.hpp"

namespace pelmar {

namespace {

// Show, then focus even when showing failed; failures are not reported. There is no un-minimise
// step.
void show_main_window(platform::AppHandle& app) {
    platform::Window* window = app.get_window(MAIN_WINDOW_LABEL);
    if (window == nullptr) return;
    (void)window->show();
    (void)window->focus();
}

void hide_main_window(platform::AppHandle& app) {
    platform::Window* window = app.get_window(MAIN_WINDOW_LABEL);
    if (window == nullptr) return;
    (void)window->hide();
}

}  // namespace

void handle_tray_event(platform::AppHandle& app, const platform::TrayEvent& event) {
    switch (event.kind) {
        case platform::TrayEventKind::LeftClick:
            show_main_window(app);
            break;
        case platform::TrayEventKind::MenuItemClick:
            if (event.id == TRAY_SHOW_ID) {
                show_main_window(app);
            } else if (event.id == TRAY_HIDE_ID) {
                hide_main_window(app);
            } else if (event.id == TRAY_QUIT_ID) {
                app.exit(0);
            }
            break;
        case platform::TrayEventKind::RightClick:
        case platform::TrayEventKind::DoubleClick:
            break;
    }
}

// Without a tray host the icon is not on screen, and a hidden window could not be brought back:
// the close request then minimises the window instead.
void handle_window_event(platform::WindowEvent& event) {
    if (event.kind() != platform::WindowEventKind::CloseRequested) return;
    event.prevent_close();
    if (event.tray_shown())
        (void)event.window().hide();
    else
        (void)event.window().minimize();
}

// A hidden window could only come back through the icon, which is gone with its host (a panel that
// crashed or restarts). The window is shown rather than minimised: the task bar that would hold a
// minimised window is often part of the very panel that went away. No focus is asked for: the user
// may be typing elsewhere. A window on screen, minimised or not, stays as it is.
void handle_tray_presence(platform::AppHandle& app, bool tray_shown) {
    if (tray_shown) return;
    platform::Window* window = app.get_window(MAIN_WINDOW_LABEL);
    if (window == nullptr) return;
    (void)window->show();
}

}  // namespace pelmar
