#include "tobrin-base/curl_library.h"

#include "tobrin-base/log.h"
#include "tobrin-base/shared_library.h"

#include <dlfcn.h>

#ifndef TOBRIN_CURL_SONAME
#error "TOBRIN_CURL_SONAME must name the libcurl the build links against"
#endif

namespace tobrin::base {

std::string curl_library_name()
{
    return TOBRIN_CURL_SONAME;
}

std::expected<std::unique_ptr<const CurlApi>, BaseError> open_curl_library(const std::string& name)
{
    auto handle = open_shared_library(name);
    if (!handle)
        return std::unexpected(handle.error());
    auto api = std::make_unique<CurlApi>();
    std::string missing;
#define TOBRIN_CURL_LOOKUP(name_) \
    api->name_ = reinterpret_cast<decltype(api->name_)>(::dlsym(*handle, #name_)); \
    if (!api->name_ && missing.empty()) \
        missing = fmt::format("{} has no {}", name, #name_);
    TOBRIN_CURL_FUNCTIONS(TOBRIN_CURL_LOOKUP)
#undef TOBRIN_CURL_LOOKUP
    if (!missing.empty()) {
        ::dlclose(*handle);
        return std::unexpected(BaseError(BaseErrorKind::LibraryOpen, std::move(missing)));
    }
    return std::unique_ptr<const CurlApi>(std::move(api));
}

std::expected<const CurlApi*, BaseError> curl_library()
{
    // curl_global_init is not thread-safe: the function-local static runs it once.
    static const auto opened = []() -> std::expected<std::unique_ptr<const CurlApi>, BaseError> {
        auto result = open_curl_library(curl_library_name());
        if (result && (*result)->curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            result = std::unexpected(BaseError(BaseErrorKind::HttpInit, "curl_global_init refused"));
        if (!result)
            TOBRIN_LOG_ERROR("tobrin_base::http", "{}: {}", result.error().message(), result.error().detail());
        return result;
    }();
    if (!opened)
        return std::unexpected(opened.error());
    return opened->get();
}

} // namespace tobrin::base
