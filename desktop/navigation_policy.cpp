#include "desktop/app_impl.h"
#include "desktop/plugins.h"

#include "tobrin-base/log.h"

namespace tobrin::desktop {

namespace {

// The program's own pages load in place; everything else is refused, except a
// link meant for a new window, which the opener's scope may hand to the system.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* ref = static_cast<WindowRef*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw_uri = webkit_uri_request_get_uri(request);
    std::string uri = raw_uri ? raw_uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_local_page(uri))
        return FALSE;

    // Links meant for a new window (target "_blank", or clicked with Ctrl or Shift)
    // go to the system's handler when the opener's scope allows their address.
    bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    bool external = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                    || (link && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    webkit_policy_decision_ignore(decision);
    if (external && webkit_navigation_action_is_user_gesture(action)
        && check_open_url(call_scope(ref->impl->config.capability, "opener", {}), uri)) {
        if (auto opened = open_url(uri); !opened)
            TOBRIN_LOG_WARN(kAppLogTarget, "cannot open {}", opened.error().detail());
        return TRUE;
    }
    TOBRIN_LOG_WARN(kAppLogTarget, "navigation blocked: {}", uri);
    return TRUE;
}

} // namespace

void App::Impl::connect_navigation_policy(const std::shared_ptr<Window>& window)
{
    connect_for(window, window->m_native->view, "decide-policy", G_CALLBACK(&on_decide_policy));
}

} // namespace tobrin::desktop
