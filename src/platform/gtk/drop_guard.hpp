// The guard against a dropped file or link replacing the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gtk/gtk_support.hpp"

namespace pelmar::platform::gtk {

// Refuses the navigation that would open what was just dropped on the web view, whatever its
// address. Drops that the page handles itself, and every other navigation, are left alone.
class DropGuard {
  public:
    explicit DropGuard(WebKitWebView* view);

  private:
    // The drops on the view: how many there were, and how many of them may still start a
    // navigation (their web process has not yet answered the request that followed them).
    struct Drops {
        std::uint64_t seen = 0;
        std::uint64_t awaited = 0;
    };
    struct FollowUp;

    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data);
    static void follow_drop(WebKitWebView* view, const std::weak_ptr<Drops>& drops);
    static void on_follow_up_answered(GObject* view, GAsyncResult* result, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);

    WebKitWebView* view_;
    std::shared_ptr<Drops> drops_;
    std::vector<SignalConnection> connections_;
};

}  // namespace pelmar::platform::gtk
