#pragma once

// The processes a program started, found through /proc: WebKit's web and network
// processes belong to the program that made the web view, for memory figures and for
// ending a test's programs.

#include <sys/types.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tobrin::desktop::testing {

// Every process below `root`, the root included.
inline std::vector<pid_t> process_tree(pid_t root)
{
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name in parentheses may hold spaces and parentheses itself.
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size())
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[std::stoi(name)] = parent;
    }
    std::vector<pid_t> tree;
    for (const auto& [pid, parent] : parents) {
        pid_t up = pid;
        for (int depth = 0; up > 1 && depth < 64; ++depth) {
            if (up == root) {
                tree.push_back(pid);
                break;
            }
            auto found = parents.find(up);
            up = found == parents.end() ? 0 : found->second;
        }
    }
    return tree;
}

} // namespace tobrin::desktop::testing
