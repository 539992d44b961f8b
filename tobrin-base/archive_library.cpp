/*
 * Fills a table of libarchive function pointers at run time; archive_library() keeps one such
 * table, or the error, for its later callers.
 */
#include "tobrin-base/archive_library.h"

#include "tobrin-base/log.h"
#include "tobrin-base/shared_library.h"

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
    return open_function_table<ArchiveApi>(name, [](ArchiveApi& api, FunctionLookup& look_up) {
// The list that declares the slots of ArchiveApi expands here to one look_up per slot, so the two
// cannot drift apart.
#define TOBRIN_ARCHIVE_LOOKUP(name_) look_up(api.name_, #name_);
        TOBRIN_ARCHIVE_FUNCTIONS(TOBRIN_ARCHIVE_LOOKUP)
#undef TOBRIN_ARCHIVE_LOOKUP
    });
}

std::expected<const ArchiveApi*, BaseError> archive_library()
{
    // A failed opening is kept as well: later calls return the same error without trying again.
    static const auto opened = [] {
        auto result = open_archive_library(archive_library_name());
        if (!result)
            TOBRIN_LOG_ERROR("tobrin_base::archive", "{}: {}", result.error().kind_text(), result.error().detail());
        return result;
    }();
    if (!opened)
        return std::unexpected(opened.error());
    return opened->get();
}

} // namespace tobrin::base
