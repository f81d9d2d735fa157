// A dropped file or link would replace the page with what was dropped. The web view opens it with
// a navigation of type "other" that its web process asks for while it handles the drop; the guard
// refuses that navigation whatever its address. The address text cannot single it out: the web
// view tidies an address before it opens it (scheme case, file://localhost, dot segments, numeric
// hosts).
//
// Which navigation is the drop's follows from the order of the web process's messages. The web
// view hands the drop to its web process in its own handler of the drag-drop signal; a request
// that the guard sends after that signal is answered only once the web process has handled the
// drop: by then it has run the page's drop handler and has either asked for the drop's navigation
// or opened nothing (the page took the drop, or the drop held no address it opens). So the first
// navigation of type "other" asked for between the drop and that answer is the drop's, and after
// the answer the guard waits for nothing. A script navigation that the page starts in its own drop
// handler falls in the same span and is refused with it: nothing the web view reports about a
// navigation tells the two apart.
#include "platform/gtk/drop_guard.hpp"

#include <algorithm>
#include <memory>

namespace pelmar::platform::gtk {

// The request that follows a drop to the web process; it may outlive the guard.
struct DropGuard::FollowUp {
    std::weak_ptr<Drops> drops;
    std::uint64_t seen;  // drops seen when it was sent, all handled once it is answered
};

DropGuard::DropGuard(WebKitWebView* view) : view_(view), drops_(std::make_shared<Drops>()) {
    connect_signals(
        connections_, view, this,
        {{"drag-drop", G_CALLBACK(on_drag_drop)}, {"decide-policy", G_CALLBACK(on_decide_policy)}});
}

gboolean DropGuard::on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
    auto* guard = static_cast<DropGuard*>(data);
    ++guard->drops_->seen;
    ++guard->drops_->awaited;
    // The web view's own handler of this signal, which hands the drop on, runs after this one, so
    // a request sent from here would reach the web process before the drop: the follow-up goes
    // out once the signal is over.
    post_to_ui_thread([view = guard->view_, drops = std::weak_ptr<Drops>(guard->drops_)] {
        follow_drop(view, drops);
    });
    return FALSE;  // the web view handles the drop as usual
}

void DropGuard::follow_drop(WebKitWebView* view, const std::weak_ptr<Drops>& weak_drops) {
    const std::shared_ptr<Drops> drops = weak_drops.lock();
    if (!drops) return;  // the page has closed, and the view may be gone with it
    // Asking whether "Copy" can run is a round trip to the web process that runs none of the
    // page's code.
    webkit_web_view_can_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY, nullptr,
                                                on_follow_up_answered,
                                                new FollowUp{weak_drops, drops->seen});
}

void DropGuard::on_follow_up_answered(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<FollowUp> follow_up(static_cast<FollowUp*>(data));
    webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    const std::shared_ptr<Drops> drops = follow_up->drops.lock();
    if (!drops) return;
    // The drops up to this one have been handled: a navigation of theirs has already been asked
    // for. Only later drops may still start one.
    drops->awaited = std::min(drops->awaited, drops->seen - follow_up->seen);
}

gboolean DropGuard::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
    auto* guard = static_cast<DropGuard*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || guard->drops_->awaited == 0)
        return FALSE;
    // Links, forms, reloads and history moves have types of their own; a drop's navigation is
    // of type "other", like the page's script navigation.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER)
        return FALSE;
    --guard->drops_->awaited;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace pelmar::platform::gtk
