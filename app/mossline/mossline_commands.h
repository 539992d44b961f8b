#pragma once

// The page's commands about the earlier product. Each runs as one blocking task (they
// look at the file system and may wait for the uninstaller) and answers with compact JSON
// or an error text.
//
//   get_mossline_status       none                  MosslineStatus
//   uninstall_mossline        none                  null
//   confirm_mossline_removal  confirmed: boolean    null   (the answer to the event
//                                                           "mossline-removal-requested")

#include "app/mossline/hand_over.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tobrin::app {

inline constexpr std::string_view kGetMosslineStatusCommand = "get_mossline_status";
inline constexpr std::string_view kUninstallMosslineCommand = "uninstall_mossline";
inline constexpr std::string_view kConfirmMosslineRemovalCommand = "confirm_mossline_removal";

// Compact JSON on success, the rejection text otherwise.
using MosslineCommandResult = std::expected<std::string, std::string>;

MosslineCommandResult get_mossline_status(MosslineHandOver&);
MosslineCommandResult uninstall_mossline(MosslineHandOver&);
// `args` is the page's argument object: {"confirmed": true|false}.
MosslineCommandResult confirm_mossline_removal(MosslineHandOver&, const nlohmann::json& args);

} // namespace tobrin::app
