// A dropped file or link would replace the page with what was dropped: the drop's addresses are
// noted as the drag's data arrives, and the navigation to one of them is refused.
#include "platform/gtk/page.hpp"

namespace pelmar::platform::gtk {

DropGuard::DropGuard(WebKitWebView* view) {
    connect_signals(connections_, view, this,
                    {{"drag-motion", G_CALLBACK(on_drag_motion)},
                     {"drag-data-received", G_CALLBACK(on_drag_data_received)},
                     {"drag-drop", G_CALLBACK(on_drag_drop)},
                     {"decide-policy", G_CALLBACK(on_decide_policy)}});
}

gboolean DropGuard::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                                   gpointer data) {
    auto* guard = static_cast<DropGuard*>(data);
    // A new drag starts with no addresses of its own yet.
    if (g_object_get_data(G_OBJECT(context), "pelmar-drag-seen") == nullptr) {
        g_object_set_data(G_OBJECT(context), "pelmar-drag-seen", guard);
        guard->dragged_uris_.clear();
    }
    return FALSE;
}

void DropGuard::on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint,
                                      GtkSelectionData* selection, guint, guint, gpointer data) {
    auto* guard = static_cast<DropGuard*>(data);
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri != nullptr; ++uri) guard->dragged_uris_.emplace_back(*uri);
        g_strfreev(uris);
    }
    if (guchar* text = gtk_selection_data_get_text(selection)) {
        std::string_view first(reinterpret_cast<const char*>(text));
        first = first.substr(0, first.find_first_of("\r\n"));
        if (!first.empty()) guard->dragged_uris_.emplace_back(first);
        g_free(text);
    }
}

gboolean DropGuard::on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
    auto* guard = static_cast<DropGuard*>(data);
    guard->dropped_uris_ = std::move(guard->dragged_uris_);
    guard->dragged_uris_.clear();
    return FALSE;  // the web view handles the drop as usual
}

gboolean DropGuard::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
    auto* guard = static_cast<DropGuard*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || guard->dropped_uris_.empty())
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER)
        return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr) return FALSE;
    for (const std::string& dropped : guard->dropped_uris_) {
        if (dropped == uri) {
            guard->dropped_uris_.clear();
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace pelmar::platform::gtk
