#include "tobrin-base/archive_library.h"

#include "tobrin-base/log.h"
#include "tobrin-base/shared_library.h"

#include <dlfcn.h>

#ifndef TOBRIN_ARCHIVE_SONAME
#error "TOBRIN_ARCHIVE_SONAME must name the libarchive the build links against"
#endif

namespace tobrin::base {

std::string archive_library_name()
{
    return TOBRIN_ARCHIVE_SONAME;
}

std::expected<std::unique_ptr<const ArchiveApi>, BaseError> open_archive_library(const std::string& name)
{
    auto handle = open_shared_library(name);
    if (!handle)
        return std::unexpected(handle.error());
    auto api = std::make_unique<ArchiveApi>();
    std::string missing;
#define TOBRIN_ARCHIVE_LOOKUP(name_) \
    api->name_ = reinterpret_cast<decltype(api->name_)>(::dlsym(*handle, #name_)); \
    if (!api->name_ && missing.empty()) \
        missing = fmt::format("{} has no {}", name, #name_);
    TOBRIN_ARCHIVE_FUNCTIONS(TOBRIN_ARCHIVE_LOOKUP)
#undef TOBRIN_ARCHIVE_LOOKUP
    if (!missing.empty()) {
        ::dlclose(*handle);
        return std::unexpected(BaseError(BaseErrorKind::LibraryOpen, std::move(missing)));
    }
    return std::unique_ptr<const ArchiveApi>(std::move(api));
}

std::expected<const ArchiveApi*, BaseError> archive_library()
{
    static const auto opened = [] {
        auto result = open_archive_library(archive_library_name());
        if (!result)
            TOBRIN_LOG_ERROR("tobrin_base::archive", "{}: {}", result.error().message(), result.error().detail());
        return result;
    }();
    if (!opened)
        return std::unexpected(opened.error());
    return opened->get();
}

} // namespace tobrin::base
