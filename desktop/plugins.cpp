/*
 * Registers the handlers behind the opener, dialog, os and process commands, keeps the login
 * autostart entry, and sends toolkit log messages to the program's own log. The install functions
 * run once per App and return at once; their handlers run later, so each captures what it needs
 * then. A handler checks the arguments it depends on, does its work and settles the call's reply,
 * except that the file dialog settles it from a signal after the handler has returned. Autostart
 * is separate from the commands: its methods work out the same entry path afresh and read, write
 * or remove that one file.
 */
#include "desktop/plugins.h"

#include "desktop/desktop_entry.h"

#include "tobrin-base/atomic_write.h"
#include "tobrin-base/file_read.h"
#include "tobrin-base/log.h"
#include "tobrin-base/own_environment.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/utsname.h>
#include <unistd.h>

namespace tobrin::desktop {

namespace {

constexpr std::string_view kPluginsLog = "tobrin_desktop";

// Gives argument errors one wording for the whole page side: invalid_args("url", "open_url",
// "expected a string") reads "invalid args `url` for command `open_url`: expected a string".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

} // namespace

// ---------------------------------------------------------------------------
// Opener

namespace {

// Each variable that base::own_variables() lists is removed from the context, not from this
// process, so the running program keeps its settings while a launched one does not inherit them.
// The caller owns the returned reference and must unref it.
GAppLaunchContext* new_opener_context()
{
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& name : base::own_variables())
        g_app_launch_context_unsetenv(context, name.c_str());
    return context;
}

} // namespace

// Asks a context built exactly as open_url() builds its own, so the list cannot drift from what a
// launched program receives.
std::vector<std::string> opened_program_environment()
{
    GAppLaunchContext* context = new_opener_context();
    char** entries = g_app_launch_context_get_environment(context);
    std::vector<std::string> environment;
    for (char** entry = entries; entry && *entry; ++entry)
        environment.emplace_back(*entry);
    // Frees the array and its strings together, which is possible because the loop copied each one
    // into a std::string.
    g_strfreev(entries);
    g_object_unref(context);
    return environment;
}

std::expected<void, DesktopError> open_url(std::string_view url)
{
    GError* error = nullptr;
    // A string_view need not end in a NUL, and GIO wants a C string, so the address is copied
    // first.
    std::string address(url);
    GAppLaunchContext* context = new_opener_context();
    bool launched = g_app_info_launch_default_for_uri(address.c_str(), context, &error);
    g_object_unref(context);
    if (!launched) {
        // The message belongs to the GError, so the text is composed before g_clear_error() frees
        // it.
        std::string text = fmt::format("{}: {}", address, error ? error->message : "unknown error");
        g_clear_error(&error);
        return std::unexpected(DesktopError(DesktopErrorKind::OpenFailed, std::move(text)));
    }
    return {};
}

std::expected<void, DesktopError> open_path(const std::filesystem::path& path)
{
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    auto opened = open_url(uri);
    // Freed only after open_url() returns, because the view passed to it points into this buffer.
    g_free(uri);
    return opened;
}

// Asks the session's file manager over D-Bus to select the item, and falls back to opening the
// parent folder. Both D-Bus steps are synchronous, so the calling thread waits for them.
std::expected<void, DesktopError> reveal_item_in_dir(const std::filesystem::path& path)
{
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    bool shown = false;
    if (bus) {
        const char* uris[] = { uri, nullptr };
        // The call consumes the floating GVariant, so the parameters are not unreferenced here.
        // "^as" reads a NULL-terminated C array, which is why uris ends in nullptr. The wait is
        // limited to 5000 ms, and no error is collected since every failure leads to the same
        // fallback.
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (result) {
            shown = true;
            g_variant_unref(result);
        }
        // Drops only the reference g_bus_get_sync() handed out; the session connection itself is
        // shared within the process.
        g_object_unref(bus);
    }
    // Set only when no session bus could be reached. That is not reported, because the folder can
    // still be opened without one.
    g_clear_error(&error);
    g_free(uri);
    if (shown)
        return {};
    // No file manager offers the service: open the folder instead.
    return open_path(path.parent_path());
}

void install_opener(App& app)
{
    app.register_plugin_command("opener", "open_url", [](PluginCall& call) {
        const auto& args = call.invocation.args;
        // contains() comes first because args is const here, and operator[] on a const JSON object
        // requires the key to exist.
        if (!args.contains("url") || !args["url"].is_string()) {
            call.reply.reject(invalid_args("url", "open_url", "expected a string"));
            return;
        }
        std::string url = args["url"].get<std::string>();
        // The scope is consulted before anything is launched, and a refused address gets its own
        // message, distinct from a failure to open.
        if (auto allowed = check_open_url(call.scope, url); !allowed) {
            call.reply.reject(open_url_refusal(url));
            return;
        }
        if (auto opened = open_url(url); !opened) {
            call.reply.reject(opened.error().message());
            return;
        }
        call.reply.resolve(nullptr);
    });
    // Builds a handler for a command that takes one "path" string. The command name is held by
    // value because the handler outlives this function and needs it for its error text. The action
    // must take a path and return an expected whose error has a message().
    auto path_command = [](std::string command, auto action) {
        return [command, action](PluginCall& call) {
            const auto& args = call.invocation.args;
            if (!args.contains("path") || !args["path"].is_string()) {
                call.reply.reject(invalid_args("path", command, "expected a string"));
                return;
            }
            if (auto done = action(std::filesystem::path(args["path"].get<std::string>())); !done) {
                call.reply.reject(done.error().message());
                return;
            }
            call.reply.resolve(nullptr);
        };
    };
    app.register_plugin_command("opener", "open_path", path_command("open_path", &open_path));
    app.register_plugin_command("opener", "reveal_item_in_dir",
                                path_command("reveal_item_in_dir", &reveal_item_in_dir));
}

// ---------------------------------------------------------------------------
// Dialog

void install_dialog(App& app)
{
    app.register_plugin_command("dialog", "open", [](PluginCall& call) {
        const auto& args = call.invocation.args;
        bool multiple = args.value("multiple", false);
        bool directory = args.value("directory", false);
        // A title of another JSON type counts as absent, and the default then follows the kind of
        // chooser: "Open Folder" with directory set, otherwise "Open File".
        std::string title = args.contains("title") && args["title"].is_string()
                                ? args["title"].get<std::string>()
                                : (directory ? "Open Folder" : "Open File");
        // This creates a reference that the code here owns. Nothing in the handler releases it on
        // the way out; the response callback does, so the chooser lives for as long as it is on
        // screen.
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            title.c_str(), nullptr, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        if (args.contains("filters") && args["filters"].is_array()) {
            for (const auto& filter : args["filters"]) {
                // A filter without an extensions array is passed over, and the remaining filters
                // still apply.
                if (!filter.is_object() || !filter.contains("extensions") || !filter["extensions"].is_array())
                    continue;
                GtkFileFilter* gtk_filter = gtk_file_filter_new();
                gtk_file_filter_set_name(gtk_filter, filter.value("name", std::string()).c_str());
                for (const auto& extension : filter["extensions"])
                    if (extension.is_string()) {
                        // Extensions compare without regard to case: "*.[wW][aA][vV]".
                        std::string pattern = "*.";
                        // The unsigned type matters: std::isalpha and its relatives are undefined
                        // for negative values, which bytes of non-ASCII text can be as plain char.
                        for (unsigned char c : extension.get<std::string>()) {
                            // Letters become a two-character class and everything else is copied
                            // as it is, so "mp3" yields "*.[mM][pP]3".
                            if (std::isalpha(c))
                                pattern += fmt::format("[{}{}]", static_cast<char>(std::tolower(c)),
                                                       static_cast<char>(std::toupper(c)));
                            else
                                pattern += static_cast<char>(c);
                        }
                        gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
                    }
                // The chooser takes over the filter's floating reference, so it is not
                // unreferenced here.
                gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtk_filter);
            }
        }
        // What the response callback needs once the handler and its PluginCall are gone.
        struct Pending {
            Reply reply;
            bool multiple;
        };
        // The reply is moved out, so call.reply must not be used below this line. Ownership passes
        // through the signal's data pointer as a raw pointer.
        auto* pending = new Pending { std::move(call.reply), multiple };
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                             // Takes the allocation back at once, so it is freed however the
                             // callback ends. This relies on the callback running once per dialog.
                             std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                             // Stays null unless the user accepts, so cancelling resolves the call
                             // with null and is not an error.
                             nlohmann::json result = nullptr;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 // Both the list and every file name in it belong to the caller.
                                 // Each name is copied into the JSON array before it is freed, and
                                 // the list nodes go afterwards.
                                 GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                                 nlohmann::json paths = nlohmann::json::array();
                                 for (GSList* item = files; item; item = item->next) {
                                     paths.push_back(static_cast<char*>(item->data));
                                     g_free(item->data);
                                 }
                                 g_slist_free(files);
                                 // The shape follows the request and not the number of files: one
                                 // file chosen with multiple set gives ["/a.wav"], without it
                                 // "/a.wav".
                                 if (pending->multiple)
                                     result = paths;
                                 else if (!paths.empty())
                                     result = paths[0];
                             }
                             pending->reply.resolve(result);
                             // Releases the reference kept since the chooser was created, and so
                             // must come after the last use of dialog.
                             g_object_unref(dialog);
                         }),
                         pending);
        // Returns without waiting for the user; the answer arrives through the "response" signal,
        // which is why that is connected first.
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
}

// ---------------------------------------------------------------------------
// OS information

std::vector<std::pair<std::string, std::string>> parse_os_release(std::string_view text)
{
    // Fields keep the file's order and duplicates are all kept, so the caller decides which one
    // counts.
    std::vector<std::pair<std::string, std::string>> fields;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still parsed: find() gives npos, substr() takes the
        // rest, and the empty remainder ends the loop.
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        auto equals = line.find('=');
        // Skips lines that have no "=" or nothing before it. Only the first "=" separates, so
        // A=b=c gives the value "b=c".
        if (equals == std::string_view::npos || equals == 0)
            continue;
        std::string_view value = line.substr(equals + 1);
        std::string unquoted;
        // At least two characters are required so that a lone quote is not taken as both the
        // opening and the closing one. An unmatched quote stays part of the value.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
            for (std::size_t i = 0; i < value.size(); ++i) {
                // Inside quotes a backslash is dropped and the next character kept, so "a\"b"
                // reads a"b. A backslash at the very end has nothing to escape and is kept.
                if (value[i] == '\\' && i + 1 < value.size())
                    ++i;
                unquoted += value[i];
            }
        } else {
            unquoted = value;
        }
        fields.emplace_back(std::string(line.substr(0, equals)), std::move(unquoted));
    }
    return fields;
}

OsInfo os_info()
{
    // Filled by position, so the order must match the members of OsInfo. These values also serve
    // as the answer wherever a lookup below fails.
    OsInfo info { "linux", "linux", "unix", "", "", "", "", "", "en-US" };
    utsname names {};
    if (::uname(&names) == 0) {
        info.arch = names.machine;
        info.kernel = names.release;
        info.hostname = names.nodename;
    }
    // A few hundred bytes on every distribution; far more is not an os-release file.
    constexpr std::size_t kMaxReleaseBytes = 64 * 1024;
    // The second location is tried when the first cannot be read or is empty. With neither, the
    // loop below has no fields and version falls back to the kernel release.
    std::string release = base::read_whole_file("/etc/os-release", kMaxReleaseBytes).value_or("");
    if (release.empty())
        release = base::read_whole_file("/usr/lib/os-release", kMaxReleaseBytes).value_or("");
    for (const auto& [key, value] : parse_os_release(release)) {
        if (key == "VERSION_ID")
            info.version = value;
        else if (key == "PRETTY_NAME")
            info.pretty_name = value;
    }
    if (info.version.empty())
        info.version = info.kernel;
    // "en_US.UTF-8" -> "en-US"; "C" and "POSIX" say nothing about a language.
    const char* const* languages = g_get_language_names();
    // The first entry is the user's most preferred language. The array belongs to GLib and is not
    // freed.
    if (languages && languages[0] && std::strcmp(languages[0], "C") != 0 && std::strcmp(languages[0], "POSIX") != 0) {
        std::string locale = languages[0];
        // Cuts at whichever of the two marks comes first, so "sr_RS@latin" becomes "sr-RS", and a
        // plain "de" passes unchanged.
        locale = locale.substr(0, locale.find_first_of(".@"));
        std::replace(locale.begin(), locale.end(), '_', '-');
        info.locale = locale;
    }
    return info;
}

void install_os_info(App& app)
{
    // Gathered once at installation and shared by the handlers, which keep it alive. Later
    // changes, such as a new hostname, do not show until the program starts again.
    auto info = std::make_shared<OsInfo>(os_info());
    // The pointer to member picks the field, so one handler body serves every string field
    // registered below.
    auto answer = [info](std::string OsInfo::*field) {
        return [info, field](PluginCall& call) { call.reply.resolve((*info).*field); };
    };
    app.register_plugin_command("os", "os_type", answer(&OsInfo::os_type));
    app.register_plugin_command("os", "platform", answer(&OsInfo::platform));
    app.register_plugin_command("os", "family", answer(&OsInfo::family));
    app.register_plugin_command("os", "arch", answer(&OsInfo::arch));
    app.register_plugin_command("os", "version", answer(&OsInfo::version));
    app.register_plugin_command("os", "hostname", answer(&OsInfo::hostname));
    app.register_plugin_command("os", "locale", answer(&OsInfo::locale));
    app.register_plugin_command("os", "exe_extension", [](PluginCall& call) { call.reply.resolve(""); });
}

// ---------------------------------------------------------------------------
// Process

std::filesystem::path current_executable()
{
    // With an error_code the call does not throw; when the link cannot be read the result is an
    // empty path, which callers have to expect.
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::string restart_process(const std::vector<std::string>& args)
{
    // Every descriptor we open is close-on-exec, so the new run starts clean and
    // finds the single-instance socket unanswered. It starts in the environment the
    // user gave this run, and sets what it needs for itself again.
    return base::exec_with_users_environment("/proc/self/exe", args);
}

void install_process(App& app, std::vector<std::string> args)
{
    // The handler holds app by reference, so the App must outlive its registered commands.
    app.register_plugin_command("process", "exit", [&app](PluginCall& call) {
        const auto& json = call.invocation.args;
        // A missing or non-integer code means 0: {"code": 3} exits with 3, {"code": "3"} with 0.
        int code = json.contains("code") && json["code"].is_number_integer() ? json["code"].get<int>() : 0;
        // Answered before app.exit(), so the call is already settled when shutdown begins.
        call.reply.resolve(nullptr);
        app.exit(code);
    });
    app.register_plugin_command("process", "restart", [args = std::move(args)](PluginCall& call) {
        // On success this does not return, because the process image has been replaced, and the
        // page gets no reply. Everything after it is the failure path.
        std::string error = restart_process(args);
        TOBRIN_LOG_ERROR(kPluginsLog, "restart failed: {}", error);
        call.reply.reject("restart failed: " + error);
    });
}

// ---------------------------------------------------------------------------
// Autostart

Autostart::Autostart(std::string app_id, std::string name, std::filesystem::path executable,
                     std::vector<std::string> args)
    : m_app_id(std::move(app_id))
    , m_name(std::move(name))
    , m_executable(std::move(executable))
    , m_args(std::move(args))
{
}

// XDG_CONFIG_HOME counts only when absolute; unset, empty or relative values fall through to HOME.
// With HOME=/home/u and the identifier "app", the result is /home/u/.config/autostart/app.desktop.
std::filesystem::path Autostart::entry_path() const
{
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = std::filesystem::path(home) / ".config";
    return config / "autostart" / (m_app_id + ".desktop");
}

// The words are unquoted here. exec_value() turns them into one Exec value, and entry_text() and
// refresh() both go through it, so the comparison in refresh() matches what enable() wrote.
std::vector<std::string> Autostart::command_line() const
{
    std::vector<std::string> line { m_executable.string() };
    line.insert(line.end(), m_args.begin(), m_args.end());
    return line;
}

namespace {

constexpr const char* kAutostartGroup = G_KEY_FILE_DESKTOP_GROUP;

// Uses the reported length to build the string and yields an empty one when GLib returns no data.
std::string autostart_key_file_text(GKeyFile* file)
{
    gsize length = 0;
    gchar* data = g_key_file_to_data(file, &length, nullptr);
    std::string text(data ? data : "", data ? length : 0);
    g_free(data);
    return text;
}

// The folder is created first because a new account may have no autostart folder yet; one that
// exists already is not an error. The error text names the path that failed, folder or file.
std::expected<void, DesktopError> write_autostart_entry(const std::filesystem::path& path, std::string_view text)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return std::unexpected(
            DesktopError(DesktopErrorKind::Io, fmt::format("{}: {}", path.parent_path().string(), error.message())));
    auto written = base::write_file_atomically(path, text);
    if (!written)
        return std::unexpected(
            DesktopError(DesktopErrorKind::Io, fmt::format("{}: {}", path.string(), written.error().message())));
    return {};
}

} // namespace

std::string Autostart::entry_text() const
{
    // GKeyFile adds the key file's escaping (a backslash doubled, a newline as \n)
    // over the Exec key's own quoting.
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), &g_key_file_free);
    g_key_file_set_string(file.get(), kAutostartGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                          G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(file.get(), kAutostartGroup, G_KEY_FILE_DESKTOP_KEY_NAME, m_name.c_str());
    g_key_file_set_string(file.get(), kAutostartGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec_value(command_line()).c_str());
    // A session starter skips the entry once the program is gone (uninstalled, a build
    // tree removed) instead of failing at every login.
    g_key_file_set_string(file.get(), kAutostartGroup, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, m_executable.c_str());
    // The installed icon is named after the identifier.
    g_key_file_set_string(file.get(), kAutostartGroup, G_KEY_FILE_DESKTOP_KEY_ICON, m_app_id.c_str());
    g_key_file_set_boolean(file.get(), kAutostartGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    // GNOME's own switch for an autostart entry. It is set when the whole entry is written, while
    // the partial update in refresh() leaves the user's choice alone.
    g_key_file_set_boolean(file.get(), kAutostartGroup, "X-GNOME-Autostart-enabled", TRUE);
    return autostart_key_file_text(file.get());
}

bool runs_from_build_folder(const std::filesystem::path& executable)
{
    std::error_code error;
    // The error_code overload turns a failed lookup into false, so such a program is treated as
    // installed.
    return std::filesystem::is_regular_file(executable.parent_path().parent_path() / "CMakeCache.txt", error);
}

namespace {

// The program an entry starts, when it can be told: its TryExec, else the first word
// of its Exec.
std::optional<std::string> autostart_entry_program(GKeyFile* file)
{
    // When present, TryExec decides alone, even if it names a program that no longer exists;
    // find_program() tells that apart later.
    if (gchar* try_exec = g_key_file_get_string(file, kAutostartGroup, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr)) {
        std::string program(try_exec);
        g_free(try_exec);
        return program;
    }
    gchar* exec = g_key_file_get_string(file, kAutostartGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    if (!exec)
        return std::nullopt;
    gchar** argv = nullptr;
    std::optional<std::string> program;
    // Shell parsing undoes the quoting, so "/opt/my app/run" --hidden gives /opt/my app/run. On
    // failure argv stays null, which g_strfreev() accepts.
    if (g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0])
        program = argv[0];
    g_strfreev(argv);
    g_free(exec);
    return program;
}

// Where `program` is, when it is there to be started, by the rule a session starter
// applies to TryExec: a path that names an executable file, or a name found on PATH.
std::optional<std::filesystem::path> find_program(const std::string& program)
{
    // The result is a newly allocated string, copied into the path before it is freed.
    gchar* found = g_find_program_in_path(program.c_str());
    if (!found)
        return std::nullopt;
    std::filesystem::path path(found);
    g_free(found);
    return path;
}

} // namespace

// Updates an entry that exists but never creates one, so a user who has autostart off keeps it
// off. The checks run from cheapest to most specific: no file, unreadable as a key file, already
// right, belonging to another program. Only then are the two keys changed.
std::expected<Autostart::Refreshed, DesktopError> Autostart::refresh() const
{
    auto path = entry_path();
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), &g_key_file_free);
    GError* error = nullptr;
    // Without these flags GLib would drop comments and translated keys such as Name[de] on
    // loading, and writing the file back would lose them.
    auto flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
    if (!g_key_file_load_from_file(file.get(), path.c_str(), flags, &error)) {
        // Has to be worked out before g_clear_error(), which frees the error and nulls the
        // pointer.
        bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        g_clear_error(&error);
        if (missing)
            return Refreshed::Unchanged;
        // Not a key file at all: write the whole entry anew.
        if (auto written = write_autostart_entry(path, entry_text()); !written)
            return std::unexpected(written.error());
        return Refreshed::Rewritten;
    }
    std::string wanted = exec_value(command_line());
    // Reads the value with the key file's escaping removed, so it compares directly with the
    // unescaped text. A missing key gives null and counts as different, which sends the entry on
    // to be rewritten.
    auto key_is = [&](const char* key, const std::string& value) {
        gchar* current = g_key_file_get_string(file.get(), kAutostartGroup, key, nullptr);
        bool same = current && value == current;
        g_free(current);
        return same;
    };
    // Entries written before they named TryExec get it too.
    if (key_is(G_KEY_FILE_DESKTOP_KEY_EXEC, wanted) && key_is(G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, m_executable.string()))
        return Refreshed::Unchanged;
    // Only a build-folder run may give way; an installed program goes straight on to claim the
    // entry.
    if (runs_from_build_folder(m_executable)) {
        auto program = autostart_entry_program(file.get());
        auto found = program ? find_program(*program) : std::nullopt;
        std::error_code error;
        // Compares the files themselves and not their names, so a symlink to this executable is
        // not another program. A comparison that fails returns false and leaves the entry alone.
        // When the entry's program is gone, found is empty and the entry is taken over.
        if (found && !std::filesystem::equivalent(*found, m_executable, error))
            return Refreshed::LeftToAnother;
    }
    // Just these two keys change in the loaded file, so everything else in it survives the
    // rewrite.
    g_key_file_set_string(file.get(), kAutostartGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, wanted.c_str());
    g_key_file_set_string(file.get(), kAutostartGroup, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, m_executable.c_str());
    if (auto written = write_autostart_entry(path, autostart_key_file_text(file.get())); !written)
        return std::unexpected(written.error());
    return Refreshed::Rewritten;
}

std::expected<void, DesktopError> Autostart::enable() const
{
    // Replaces an existing entry completely, including keys the user added; refresh() is the way
    // to keep those.
    return write_autostart_entry(entry_path(), entry_text());
}

std::expected<void, DesktopError> Autostart::disable() const
{
    std::error_code error;
    // Removing a file that is not there sets no error, so disabling twice succeeds both times.
    std::filesystem::remove(entry_path(), error);
    if (error)
        return std::unexpected(
            DesktopError(DesktopErrorKind::Io, fmt::format("{}: {}", entry_path().string(), error.message())));
    return {};
}

bool Autostart::is_enabled() const
{
    std::error_code error;
    // Presence is the whole test: the contents are not read, and a lookup that fails counts as not
    // enabled.
    return std::filesystem::exists(entry_path(), error);
}

// ---------------------------------------------------------------------------
// Toolkit log messages

std::string toolkit_log_target(std::string_view domain)
{
    // Domains that match no prefix below fall under this one, so "dconf" becomes "glib::dconf".
    std::string_view cap = "glib";
    // Prefixes cover whole families: "GdkPixbuf" matches "Gdk" and becomes "gtk::GdkPixbuf".
    if (domain.starts_with("Gtk") || domain.starts_with("Gdk") || domain.starts_with("libayatana")
        || domain.starts_with("Atk") || domain.starts_with("Pango"))
        cap = "gtk";
    else if (domain.starts_with("WebKit") || domain.starts_with("JavaScriptCore"))
        cap = "webkit";
    else if (domain.starts_with("libsoup"))
        cap = "libsoup";
    // A message without a domain gets the bare cap, with no trailing "::".
    if (domain.empty())
        return std::string(cap);
    return fmt::format("{}::{}", cap, domain);
}

void route_toolkit_logs()
{
    // GLib takes one writer function per program, so this must be called once. The plus sign turns
    // the lambda into a plain function pointer, which works only while it captures nothing.
    g_log_set_writer_func(
        +[](GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) -> GLogWriterOutput {
            std::string_view domain, message;
            for (gsize i = 0; i < count; ++i) {
                std::string_view key = fields[i].key;
                // A length of -1 marks a NUL-terminated string. Fields with an explicit length may
                // hold binary data without a terminator and must not be read as C strings.
                if (fields[i].length != -1)
                    continue;
                if (key == "GLIB_DOMAIN")
                    domain = static_cast<const char*>(fields[i].value);
                else if (key == "MESSAGE")
                    message = static_cast<const char*>(fields[i].value);
            }
            base::LogLevel level = base::LogLevel::Debug;
            // Flags are tested as bits, since GLib can add others beside the level, and the most
            // severe come first. Whatever matches none of the tests stays at Debug.
            if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
                level = base::LogLevel::Error;
            else if (flags & G_LOG_LEVEL_WARNING)
                level = base::LogLevel::Warn;
            else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
                level = base::LogLevel::Info;
            std::string target = toolkit_log_target(domain);
            if (base::log_enabled(level, target))
                base::log_message(level, target, message);
            // Returned even when log_enabled() filtered the message out, because dropping it is
            // then the intended handling.
            return G_LOG_WRITER_HANDLED;
        },
        nullptr, nullptr);
}

} // namespace tobrin::desktop
