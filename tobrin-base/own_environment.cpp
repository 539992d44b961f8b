/*
 * Keeps a mutex-guarded list of the variable names this program has set and leaves them out when
 * building the environment for another program. set_own_variable fills the list;
 * environment_for_started_programs filters the live environ against a copy of it, and
 * exec_with_users_environment runs the executable with the result.
 */
#include "tobrin-base/own_environment.h"

#include "tobrin-base/c_strings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

extern char** environ;

namespace tobrin::base {

namespace {

struct OwnVariables {
    std::mutex mutex;
    std::vector<std::string> names;
};

OwnVariables& own_variable_list()
{
    static OwnVariables list;
    return list;
}

} // namespace

bool set_own_variable(std::string_view name, std::string_view value)
{
    std::string key(name);
    if (std::getenv(key.c_str()) != nullptr)
        return false;
    if (::setenv(key.c_str(), std::string(value).c_str(), 0) != 0)
        return false;
    // Reached only after setenv succeeded, so a listed name was really set here.
    auto& list = own_variable_list();
    std::lock_guard lock(list.mutex);
    // A name set here, unset elsewhere and set again is still listed once.
    if (std::ranges::find(list.names, key) == list.names.end())
        list.names.push_back(std::move(key));
    return true;
}

std::vector<std::string> own_variables()
{
    auto& list = own_variable_list();
    std::lock_guard lock(list.mutex);
    return list.names;
}

std::vector<std::string> environment_for_started_programs()
{
    std::vector<std::string> own = own_variables();
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // Without a "=", find gives npos and the whole entry counts as the name.
        std::string_view name = text.substr(0, text.find('='));
        if (std::ranges::find(own, name) == own.end())
            entries.emplace_back(text);
    }
    return entries;
}

std::string exec_with_users_environment(const std::string& executable, const std::vector<std::string>& args)
{
    std::vector<std::string> environment = environment_for_started_programs();
    std::vector<std::string> arg_texts = args;
    auto argv = c_strings(arg_texts);
    auto envp = c_strings(environment);
    ::execve(executable.c_str(), argv.data(), envp.data());
    // Reached only when execve failed, so errno holds its reason.
    return std::strerror(errno);
}

} // namespace tobrin::base
