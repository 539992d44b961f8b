#pragma once

#include <string>
#include <vector>

namespace tobrin::base {

// The null-terminated list of pointers that exec and posix_spawn take for an argument
// vector or an environment. It points into `texts`, which must outlive it unchanged.
inline std::vector<char*> c_strings(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace tobrin::base
