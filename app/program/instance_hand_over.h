#pragma once

// The second launch's side of the single-instance channel, on nothing but the C and
// C++ libraries: the launcher speaks it before it loads the program, so that handing
// a shortcut's "--toggle" to the running instance costs no GTK, WebKit or engines.
// The running instance's side, and the decision of a first start, stay with
// desktop::SingleInstance; both read the socket and its messages the same way.

#include <optional>
#include <string>
#include <string_view>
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

// The instance's folder for `app_id`, as the running instance makes it: under
// $XDG_RUNTIME_DIR when that is an absolute path, else in the temporary folder with
// the user id in the name. `runtime_base` replaces either.
std::string instance_folder(std::string_view app_id, const std::optional<std::string>& runtime_base = std::nullopt);

// Hands `args` (the program path first) and the working folder to the instance
// listening in `folder`, waiting for its acknowledgement and then for its answer
// (without a limit: it comes, or the connection closes, when the running instance is
// done with the request). Connects under the same decision lock as a first start, but
// never creates the folder nor takes a dead socket away: where nobody listens, the
// program starts and decides for itself.
HandOverResult hand_over_to_running_instance(const std::string& folder, const std::vector<std::string>& args);

} // namespace tobrin::app
