#include "app/program/instance_hand_over.h"

#include "desktop/instance_client.h"

#include <cerrno>
#include <chrono>

namespace tobrin::app {

HandOverResult hand_over_to_running_instance(const std::filesystem::path& folder, const std::vector<std::string>& args)
{
    namespace client = desktop::instance_client;
    // A folder the running instance did not leave as it makes it is the program's to
    // repair or report.
    if (client::folder_fault(folder))
        return {};
    auto socket_path = folder / std::string(client::kSocketName);
    std::expected<base::OwnedFd, int> connected;
    {
        // A first start binds and listens under this lock: connecting under it never
        // meets a socket half set up. The attempt never waits, so a frozen instance
        // keeps nobody else from deciding.
        auto lock = client::DecisionLock::take(folder);
        if (!lock)
            return {};
        connected = client::connect_socket(socket_path, std::chrono::milliseconds(0));
    }
    // Someone listens but has no room for us yet: wait for it, without the lock.
    if (!connected && connected.error() == EAGAIN)
        connected = client::connect_socket(socket_path, client::kBusyInstanceWait);
    if (!connected) {
        // An instance that is there but never makes room is not replaced by a second
        // one: this launch fails as one it does not take.
        if (connected.error() != EAGAIN)
            return {};
        HandOverResult result;
        result.outcome = HandOverResult::Outcome::Failed;
        result.problem = desktop::DesktopError(desktop::DesktopErrorKind::InstanceChannel,
                                               "the running instance did not answer in time")
                             .message();
        return result;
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
