#pragma once

// Shortcuts in the page's form, written as briefly as the cases that use them.

#include "app/settings/ui_trigger.h"

#include <string>
#include <utility>
#include <vector>

namespace tobrin::testing {

inline app::UiTrigger modifier(std::string key)
{
    return { app::UiTrigger::Modifier { std::move(key) } };
}

inline app::UiTrigger combo(std::vector<std::string> mods, std::string key)
{
    return { app::UiTrigger::Combo { std::move(mods), std::move(key) } };
}

} // namespace tobrin::testing
