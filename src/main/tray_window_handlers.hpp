// The host's tray and window behaviour: the tray brings the main window back, hides it or ends the
// process; a close request on any window only hides it (minimises it while no tray host shows the
// icon); a tray host that goes away brings a hidden main window back.
#pragma once

#include "platform/framework.hpp"

namespace pelmar {

// Called on the UI thread for every tray icon click and tray menu choice.
void handle_tray_event(platform::AppHandle& app, const platform::TrayEvent& event);

// Called on the UI thread for every event of every window.
void handle_window_event(platform::WindowEvent& event);

// Called on the UI thread when a tray host starts or stops showing the tray icon.
void handle_tray_presence(platform::AppHandle& app, bool tray_shown);

}  // namespace pelmar
