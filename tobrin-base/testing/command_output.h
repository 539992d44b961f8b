#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace tobrin::testing {

// Runs a shell command (pactl, secret-tool, ...) and gives its standard output.
inline std::string command_output(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::array<char, 256> buffer {};
    while (auto count = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), count);
    ::pclose(pipe);
    return out;
}

} // namespace tobrin::testing
