/*
 * Shows a page's alerts and confirms as modal GTK boxes without a nested main loop.
 * show_script_dialog builds the box, takes a reference on the WebKit dialog and returns at once;
 * on_dialog_response later records the answer, closes the dialog and drops that reference. Other
 * types return FALSE, which leaves them to WebKit.
 */
#include "desktop/app_impl.h"

namespace tobrin::desktop {

namespace {

void on_dialog_response(GtkDialog* box, gint response, gpointer data)
{
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    // Closing the box from its title bar gives a response other than OK, so a confirm then counts
    // as cancelled.
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    gtk_widget_destroy(GTK_WIDGET(box));
}

} // namespace

gboolean show_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer)
{
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
        return FALSE;
    GtkWidget* parent = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWidget* box = gtk_message_dialog_new(
        GTK_IS_WINDOW(parent) ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
        webkit_script_dialog_get_message(dialog));
    gtk_window_set_modal(GTK_WINDOW(box), TRUE);
    // Titled like the window that asks, so the user knows which one does.
    if (GTK_IS_WINDOW(parent))
        gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(GTK_WINDOW(parent)));
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    // Keeps the dialog alive past this return; the page's script waits until the response handler
    // closes it.
    g_signal_connect(box, "response", G_CALLBACK(&on_dialog_response), webkit_script_dialog_ref(dialog));
    gtk_widget_show(box);
    return TRUE;
}

} // namespace tobrin::desktop
