// The baseline of the shell's start-up benchmark: a bare GTK window with a WebKit web
// view and nothing else of ours. With --blank it loads an empty page; with --page DIR
// it shows the built page (DIR/index.html in a window, DIR/overlay.html in a second,
// hidden one), as the program does; with --hidden-page DIR only the hidden one, as the
// program started in the tray has it. Prints "loaded <ms>" when the first view has
// loaded its page, then runs until it is ended.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::chrono::steady_clock::time_point g_started;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    static bool reported = false;
    if (event != WEBKIT_LOAD_FINISHED || reported)
        return;
    reported = true;
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_started).count();
    std::printf("loaded %.1f\n", elapsed);
    std::fflush(stdout);
}

GtkWidget* window_with(WebKitWebContext* context, const std::string& uri, int width, int height, bool shown,
                       bool reports_load)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // The built page's module scripts load from neighbouring files.
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (reports_load)
        g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_show(GTK_WIDGET(view));
    if (shown)
        gtk_widget_show(window);
    else
        gtk_widget_realize(window);
    return window;
}

} // namespace

int main(int argc, char** argv)
{
    g_started = std::chrono::steady_clock::now();
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    if (argc > 2 && std::strcmp(argv[1], "--page") == 0) {
        std::string folder = argv[2];
        window_with(context, "file://" + folder + "/index.html", 960, 680, true, true);
        window_with(context, "file://" + folder + "/overlay.html", 420, 140, false, false);
    } else if (argc > 2 && std::strcmp(argv[1], "--hidden-page") == 0) {
        window_with(context, "file://" + std::string(argv[2]) + "/overlay.html", 420, 140, false, true);
    } else {
        window_with(context, "about:blank", 960, 680, true, true);
    }
    gtk_main();
    return 0;
}
