/*
 * Glue over GLib that the GTK adapter shares: handing closures to the default main context, owning
 * signal connections so they end with their owner, building error text, and creating folders and
 * files. post_to_ui_thread is the path that work from other threads takes to reach the toolkit.
 */
#include "platform/gtk/gtk_support.hpp"

#include <glib/gstdio.h>
#include <unistd.h>

#include <utility>

namespace pelmar::platform::gtk {

void post_to_ui_thread(std::function<void()> work, int priority) {
    // The idle source takes only a raw pointer, so the closure lives on the heap. The destroy
    // notify deletes it once the source has been removed.
    auto* job = new std::function<void()>(std::move(work));
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source after one call makes the work run exactly once.
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

SignalConnection::SignalConnection(gpointer instance, const char* signal, GCallback handler,
                                   gpointer data)
    : instance_(g_object_ref(instance)), id_(g_signal_connect(instance, signal, handler, data)) {}

SignalConnection::SignalConnection(SignalConnection&& other) noexcept
    : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
        // The connection held until now is released first; otherwise its handler would stay
        // connected and its reference would never be dropped.
        disconnect();
        instance_ = std::exchange(other.instance_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void SignalConnection::disconnect() {
    if (instance_ == nullptr) return;
    // GLib warns when it is asked to disconnect an id that is no longer connected, for example one
    // that other code has already removed.
    if (id_ != 0 && g_signal_handler_is_connected(instance_, id_))
        g_signal_handler_disconnect(instance_, id_);
    g_object_unref(instance_);
    instance_ = nullptr;
    id_ = 0;
}

void connect_signals(std::vector<SignalConnection>& connections, gpointer instance, gpointer data,
                     std::initializer_list<SignalHandler> handlers) {
    for (const SignalHandler& entry : handlers)
        connections.emplace_back(instance, entry.signal, entry.handler, data);
}

std::string startup_error(std::string_view kind, std::string_view details) {
    std::string text(kind);
    text += ": ";
    text += details;
    return text;
}

std::string take_error(GError* error) {
    // A null error yields the same fallback text that the print code uses.
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

bool make_directory(const std::string& path) {
    // Mode 0700 applies to each folder this call creates; folders that already exist keep their
    // mode.
    return g_mkdir_with_parents(path.c_str(), 0700) == 0;
}

bool write_file_atomically(const std::string& path, const std::string& text) {
    // The process id keeps two processes writing the same path from sharing a temporary file, for
    // example "state.1234.tmp" beside "state".
    const std::string temp_path = path + "." + std::to_string(getpid()) + ".tmp";
    if (!g_file_set_contents(temp_path.c_str(), text.data(), static_cast<gssize>(text.size()),
                             nullptr))
        return false;
    // The rename replaces the target in one step. If it fails, the temporary file is removed so
    // that nothing is left beside the target.
    if (g_rename(temp_path.c_str(), path.c_str()) != 0) {
        g_unlink(temp_path.c_str());
        return false;
    }
    return true;
}

}  // namespace pelmar::platform::gtk
