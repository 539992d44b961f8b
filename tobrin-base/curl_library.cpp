/*
 * Fills a table of libcurl function pointers at run time, initialises libcurl once per process and
 * gives every caller the same table or the same error.
 */
#include "tobrin-base/curl_library.h"

#include "tobrin-base/log.h"
#include "tobrin-base/shared_library.h"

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
    return open_function_table<CurlApi>(name, [](CurlApi& api, FunctionLookup& look_up) {
// The field and the symbol share one spelling: curl_free expands to look_up(api.curl_free,
// "curl_free").
#define TOBRIN_CURL_LOOKUP(name_) look_up(api.name_, #name_);
        TOBRIN_CURL_FUNCTIONS(TOBRIN_CURL_LOOKUP)
#undef TOBRIN_CURL_LOOKUP
    });
}

std::expected<const CurlApi*, BaseError> curl_library()
{
    // curl_global_init is not thread-safe: the function-local static runs it once.
    static const auto opened = []() -> std::expected<std::unique_ptr<const CurlApi>, BaseError> {
        auto result = open_curl_library(curl_library_name());
        // The call goes through the table just filled, so it must follow the check of result;
        // assigning the error destroys that table.
        if (result && (*result)->curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            result = std::unexpected(BaseError(BaseErrorKind::HttpInit, "curl_global_init refused"));
        if (!result)
            TOBRIN_LOG_ERROR("tobrin_base::http", "{}: {}", result.error().kind_text(), result.error().detail());
        return result;
    }();
    if (!opened)
        return std::unexpected(opened.error());
    // The static keeps ownership, so callers must not delete the pointer or use it once static
    // destructors have run at exit.
    return opened->get();
}

} // namespace tobrin::base
