// The application's top-level window and its keyboard equivalents.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_app.hpp"
#include "platform/framework.hpp"
#include "platform/gtk/gtk_support.hpp"

namespace pelmar::platform::gtk {

class AppWindow final : public Window {
  public:
    struct Callbacks {
        // Every window event; the result tells whether a close request was prevented.
        std::function<bool(WindowEventKind)> event;
        // Ctrl+Q.
        std::function<void()> quit;
    };

    // A hidden top-level window holding `content`, which it takes.
    AppWindow(const WindowOptions& options, GtkWidget* content, Callbacks callbacks);
    ~AppWindow() override;
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    const std::string& label() const override { return label_; }
    Status show() override;
    Status focus() override;
    Status hide() override;
    Status minimize() override;

    // Shows the window (and gives it the focus) as the options ask.
    void open(const WindowOptions& options);

    // The toolkit window, or nullptr once it is destroyed.
    GtkWindow* gtk_window() const;

  private:
    template <class Operation>
    Status with_widget(Operation operation);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data);

    bool event(WindowEventKind kind);

    std::string label_;
    GtkWidget* widget_ = nullptr;
    Callbacks callbacks_;
    std::vector<SignalConnection> connections_;
    bool iconified_ = false;
    bool fullscreen_ = false;
    bool maximized_ = false;
    // Where the window was when it was last hidden; it is put back there when shown.
    std::optional<std::pair<int, int>> hidden_at_;
};

}  // namespace pelmar::platform::gtk
