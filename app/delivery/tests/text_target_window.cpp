// A text window for the insertion tests and the delivery benchmark: a GTK text view
// that takes the keyboard focus and tells its driver, one line at a time on standard
// output, what it received:
//   "ready"                 it has the focus
//   "text <hex>"            its whole text (UTF-8, in hexadecimal) after each change
//   "enter <modifiers>"     an Enter key press: "none", "ctrl", "shift" or "ctrl+shift"
// It reads "clear" and "quit" on standard input. Ctrl+Shift+V pastes, as in terminals.

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

GtkTextBuffer* g_buffer = nullptr;
bool g_ready = false;

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void report_text(GtkTextBuffer* buffer, gpointer)
{
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string line = "text ";
    for (const char* c = text; *c; ++c) {
        auto byte = static_cast<unsigned char>(*c);
        line.push_back(kDigits[byte >> 4]);
        line.push_back(kDigits[byte & 0xF]);
    }
    g_free(text);
    say(line);
}

gboolean key_pressed(GtkWidget* view, GdkEventKey* event, gpointer)
{
    bool ctrl = event->state & GDK_CONTROL_MASK;
    bool shift = event->state & GDK_SHIFT_MASK;
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
        say(std::string("enter ") + (ctrl && shift ? "ctrl+shift" : ctrl ? "ctrl" : shift ? "shift" : "none"));
        return ctrl; // Ctrl+Enter submits; the view inserts nothing for it
    }
    if (ctrl && shift && (event->keyval == GDK_KEY_V || event->keyval == GDK_KEY_v)) {
        g_signal_emit_by_name(view, "paste-clipboard");
        return TRUE;
    }
    return FALSE;
}

gboolean focused(GtkWidget*, GdkEvent*, gpointer)
{
    if (!g_ready) {
        g_ready = true;
        say("ready");
    }
    return FALSE;
}

gboolean mapped(GtkWidget* window, GdkEvent*, gpointer)
{
    // Without a window manager nobody hands out the focus: take it once visible.
    gtk_window_present(GTK_WINDOW(window));
    return FALSE;
}

gboolean command_arrived(GIOChannel* channel, GIOCondition condition, gpointer)
{
    if (condition & (G_IO_HUP | G_IO_ERR)) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL || !line) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    std::string command(line);
    g_free(line);
    if (command.starts_with("clear")) {
        gtk_text_buffer_set_text(g_buffer, "", 0);
        report_text(g_buffer, nullptr); // also when it was empty already
    } else if (command.starts_with("quit"))
        gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("no display\n", stderr);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "text target");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
    GtkWidget* view = gtk_text_view_new();
    g_buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(g_buffer, "changed", G_CALLBACK(report_text), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(key_pressed), nullptr);
    g_signal_connect(view, "focus-in-event", G_CALLBACK(focused), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), command_arrived, nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_main();
    g_io_channel_unref(input);
    return 0;
}
