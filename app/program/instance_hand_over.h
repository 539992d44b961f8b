#pragma once

// The launcher's use of the single-instance channel (desktop/instance_client.h), on
// nothing but the C and C++ libraries and tobrin-base: it hands a second launch over
// before it loads the program, so that a shortcut's "--toggle" costs no GTK, WebKit or
// engines. The running instance's side, and the decision of a first start, stay with
// desktop::SingleInstance.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::app {

struct HandOverResult {
    enum class Outcome {
        NoInstance, // nobody listens (or the channel is not as a running instance leaves it): start the program
        HandedOver, // the running instance took the arguments
        Failed,     // an instance listens but the hand-over did not get through
    };
    Outcome outcome { Outcome::NoInstance };
    // For HandedOver: the running instance's answer, when it gave one.
    std::optional<int> exit_code;
    std::string text;
    // For Failed: one line saying why.
    std::string problem;
};

// Hands `args` (the program path first) and the working folder to the instance
// listening in `folder` (desktop::instance_client::instance_folder), waiting for its
// acknowledgement and then for its answer (without a limit: it comes, or the
// connection closes, when the running instance is done with the request). Connects
// under the same decision lock as a first start, but never creates the folder, repairs
// it, nor takes a dead socket away: where nobody listens, the program starts and
// decides for itself.
HandOverResult hand_over_to_running_instance(const std::filesystem::path& folder, const std::vector<std::string>& args);

} // namespace tobrin::app
