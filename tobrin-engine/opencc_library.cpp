/*
 * Opens OpenCC at run time and hands out its function table. The build fixes the library name, the
 * opener fills one slot per listed function, and the accessor keeps the first outcome for later
 * calls.
 */
#include "tobrin-engine/opencc_library.h"

#include "tobrin-base/log.h"
#include "tobrin-base/shared_library.h"

#ifndef TOBRIN_OPENCC_SONAME
#error "TOBRIN_OPENCC_SONAME must name the OpenCC the build links against"
#endif

namespace tobrin::engine {

std::string opencc_library_name()
{
    return TOBRIN_OPENCC_SONAME;
}

std::expected<std::unique_ptr<const OpenccApi>, base::BaseError> open_opencc_library(const std::string& name)
{
    return base::open_function_table<OpenccApi>(name, [](OpenccApi& api, base::FunctionLookup& look_up) {
// Slot and symbol share one spelling.
#define TOBRIN_OPENCC_LOOKUP(name_) look_up(api.name_, #name_);
        TOBRIN_OPENCC_FUNCTIONS(TOBRIN_OPENCC_LOOKUP)
#undef TOBRIN_OPENCC_LOOKUP
    });
}

std::expected<const OpenccApi*, base::BaseError> opencc_library()
{
    // A failure is kept too, so the open is not retried until restart.
    static const auto opened = [] {
        auto result = open_opencc_library(opencc_library_name());
        if (!result)
            TOBRIN_LOG_ERROR("tobrin_engine::chinese_script", "{}: {}", result.error().kind_text(),
                             result.error().detail());
        return result;
    }();
    if (!opened)
        return std::unexpected(opened.error());
    return opened->get();
}

} // namespace tobrin::engine
