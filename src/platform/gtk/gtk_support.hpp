// Pieces every part of the GTK adapter shares: posting work to the UI thread, signal connections
// that end with their owner, and the start-up error text.
#pragma once

#include <glib-object.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::platform::gtk {

// Runs `work` once on the UI thread (the default main context) at `priority`. May be called from
// any thread; `work` and what it holds are released on the UI thread once it has run.
void post_to_ui_thread(std::function<void()> work, int priority = G_PRIORITY_DEFAULT);

// One signal handler connected to a toolkit object. The object is kept alive while connected and
// the handler is disconnected when this goes, so a callback never reaches its owner after the
// owner is gone. UI thread only.
class SignalConnection {
  public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data);
    ~SignalConnection() { disconnect(); }
    SignalConnection(SignalConnection&& other) noexcept;
    SignalConnection& operator=(SignalConnection&& other) noexcept;
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;

    void disconnect();

  private:
    gpointer instance_ = nullptr;
    gulong id_ = 0;
};

// One signal of a toolkit object and its handler.
struct SignalHandler {
    const char* signal;
    GCallback handler;
};

// Connects each handler to `instance` with `data`, adding the connections to `connections`.
void connect_signals(std::vector<SignalConnection>& connections, gpointer instance, gpointer data,
                     std::initializer_list<SignalHandler> handlers);

// The description of a failed start-up: the failure's kind, then its details
// ("tray: cannot create the indicator").
std::string startup_error(std::string_view kind, std::string_view details);

// The message of `error` (freed here), or "unknown error" without one.
std::string take_error(GError* error);

// Creates `path` and its missing parents, readable by the owner only.
bool make_directory(const std::string& path);

// Writes `text` to `path` through a temporary file beside it, so that a reader never sees half.
bool write_file_atomically(const std::string& path, const std::string& text);

}  // namespace pelmar::platform::gtk
