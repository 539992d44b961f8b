#include "app/program/instance_hand_over.h"

#include "desktop/instance_client.h"

namespace tobrin::app {

HandOverResult hand_over_to_running_instance(const std::filesystem::path& folder, const std::vector<std::string>& args)
{
    namespace client = desktop::instance_client;
    // A folder the running instance did not leave as it makes it is the program's to
    // repair or report.
    if (client::folder_fault(folder))
        return {};
    std::optional<base::OwnedFd> connected;
    {
        // A first start binds and listens under this lock: connecting under it never
        // meets a socket half set up.
        auto lock = client::DecisionLock::take(folder);
        if (!lock)
            return {};
        auto socket = client::connect_socket(folder / std::string(client::kSocketName));
        if (!socket)
            return {};
        connected = std::move(*socket);
    }

    auto handed = client::hand_over(connected->get(), args, client::WaitForAnswer::Yes);
    HandOverResult result;
    if (!handed) {
        result.outcome = HandOverResult::Outcome::Failed;
        result.problem = handed.error().message();
        return result;
    }
    result.outcome = HandOverResult::Outcome::HandedOver;
    if (*handed) {
        result.exit_code = (*handed)->exit_code;
        result.text = std::move((*handed)->text);
    }
    return result;
}

} // namespace tobrin::app
