#include "tobrin-engine/opencc_library.h"

#include "tobrin-base/log.h"
#include "tobrin-base/shared_library.h"

#include <dlfcn.h>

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
    auto handle = base::open_shared_library(name);
    if (!handle)
        return std::unexpected(handle.error());
    auto api = std::make_unique<OpenccApi>();
    std::string missing;
#define TOBRIN_OPENCC_LOOKUP(name_) \
    api->name_ = reinterpret_cast<decltype(api->name_)>(::dlsym(*handle, #name_)); \
    if (!api->name_ && missing.empty()) \
        missing = fmt::format("{} has no {}", name, #name_);
    TOBRIN_OPENCC_FUNCTIONS(TOBRIN_OPENCC_LOOKUP)
#undef TOBRIN_OPENCC_LOOKUP
    if (!missing.empty()) {
        ::dlclose(*handle);
        return std::unexpected(base::BaseError(base::BaseErrorKind::LibraryOpen, std::move(missing)));
    }
    return std::unique_ptr<const OpenccApi>(std::move(api));
}

std::expected<const OpenccApi*, base::BaseError> opencc_library()
{
    static const auto opened = [] {
        auto result = open_opencc_library(opencc_library_name());
        if (!result)
            TOBRIN_LOG_ERROR("tobrin_engine::chinese_script", "{}: {}", result.error().message(),
                             result.error().detail());
        return result;
    }();
    if (!opened)
        return std::unexpected(opened.error());
    return opened->get();
}

} // namespace tobrin::engine
