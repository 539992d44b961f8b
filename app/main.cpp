// The installed `tobrin`: a launcher that links nothing of the desktop. It answers the
// command line's help and version, notes the arguments the program will ignore, hands
// a second launch over to the running instance (the usual case for a shortcut's
// "--toggle"), and only for a first start opens the program, GTK, WebKit and the
// engines with it, from the private library folder.

#include "app/core/data_dir.h"
#include "app/program/instance_hand_over.h"
#include "app/program/launch_flags.h"
#include "app/program/launcher_log.h"
#include "desktop/instance_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int print_and_flush(std::FILE* stream, const std::string& text)
{
    std::fputs(text.c_str(), stream);
    return std::fflush(stream) == 0 && !std::ferror(stream) ? 0 : 1;
}

// The program library sits where an installation puts it, relative to this binary,
// in the build tree as in a prefix: <prefix>/lib/tobrin beside <prefix>/bin.
std::filesystem::path program_library()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return executable.parent_path().parent_path() / "lib" / "tobrin" / "libtobrin-program.so";
}

// Said on standard error and, for a start from a menu where nobody sees that, in the
// program's log: where the program itself would have logged why it did not start.
int cannot_start(const std::string& why)
{
    std::string message = "Tobrin could not start: " + why;
    std::fprintf(stderr, "%s\n", message.c_str());
    auto logs = tobrin::app::app_folders_for(tobrin::app::data_dir_override()).logs_dir;
    if (auto written = tobrin::app::write_launcher_record(logs, message); !written)
        std::fprintf(stderr, "tobrin: %s\n", written.error().c_str());
    return 1;
}

std::string dynamic_loader_error()
{
    const char* text = ::dlerror();
    return text ? text : "unknown error";
}

int start_program(int argc, char** argv)
{
    auto library = program_library();
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return cannot_start(dynamic_loader_error());
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "tobrin_program_main"));
    if (!entry)
        return cannot_start(library.string() + " has no entry: " + dynamic_loader_error());
    return entry(argc, argv);
}

} // namespace

int main(int argc, char** argv)
{
    // Help and version are answered before anything starts: no display, no session
    // bus, no hand-over to a running instance.
    using tobrin::app::CommandLineAction;
    std::vector<std::string> args(argv, argv + argc);
    auto decision = tobrin::app::decide_command_line(args);
    // What the program will not act on is only said: a shortcut or a script with an
    // argument too many still does what the rest asks. Said before help and version
    // too, so that a mistyped option never passes unnoticed.
    for (const auto& line : decision.ignored)
        std::fprintf(stderr, "tobrin: %s\n", line.c_str());
    switch (decision.action) {
    case CommandLineAction::PrintUsage: return print_and_flush(stdout, tobrin::app::usage_text("tobrin"));
    case CommandLineAction::PrintVersion: return print_and_flush(stdout, "tobrin " TOBRIN_VERSION "\n");
    case CommandLineAction::Run: break;
    }

    using Outcome = tobrin::app::HandOverResult::Outcome;
    auto handed = tobrin::app::hand_over_to_running_instance(
        tobrin::desktop::instance_client::instance_folder(TOBRIN_APP_ID), args);
    switch (handed.outcome) {
    case Outcome::HandedOver:
        // What the running one made of the arguments, when it had something to say.
        if (!handed.exit_code)
            return 0;
        std::fprintf(*handed.exit_code == 0 ? stdout : stderr, "%s\n", handed.text.c_str());
        return *handed.exit_code;
    case Outcome::Failed:
        std::fprintf(stderr, "Tobrin: could not reach the running Tobrin: %s\n", handed.problem.c_str());
        return 1;
    case Outcome::NoInstance: break;
    }
    // The program decides again under the instance lock: a start that raced this one
    // may have become the instance in the meantime, and this one then hands over.
    return start_program(argc, argv);
}
