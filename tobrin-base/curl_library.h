#pragma once

// libcurl, opened by the first HTTP transfer. libcurl brings its TLS library and some
// twenty more (HTTP/2, SSH, LDAP, Kerberos, IDN) that a program waiting hidden never
// uses: linking them would make every start load them and keep them resident.
//
// Only http.cpp and its tests include this: libcurl's header stays out of everything
// else.

#include "tobrin-base/base_error.h"

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>

namespace tobrin::base {

// Every libcurl function we call.
#define TOBRIN_CURL_FUNCTIONS(X) \
    X(curl_global_init) \
    X(curl_easy_init) \
    X(curl_easy_cleanup) \
    X(curl_easy_reset) \
    X(curl_easy_setopt) \
    X(curl_easy_getinfo) \
    X(curl_easy_perform) \
    X(curl_easy_strerror) \
    X(curl_free) \
    X(curl_share_init) \
    X(curl_share_setopt) \
    X(curl_share_cleanup) \
    X(curl_slist_append) \
    X(curl_slist_free_all) \
    X(curl_url) \
    X(curl_url_cleanup) \
    X(curl_url_get) \
    X(curl_url_set) \
    X(curl_url_strerror)

// The functions' types come from the header we compile against; the symbols themselves
// are only looked up at run time.
struct CurlApi {
#define TOBRIN_CURL_SLOT(name) decltype(&::name) name { nullptr };
    TOBRIN_CURL_FUNCTIONS(TOBRIN_CURL_SLOT)
#undef TOBRIN_CURL_SLOT
};

// The file name of the libcurl the build linked against (its SONAME): the option
// numbers and structures of the header hold for that ABI, so no other is opened.
std::string curl_library_name();

// Opens the library and looks up every function. A library that cannot be opened, or
// lacks a function, is LibraryOpen naming it; the handle is closed again. On success
// the library stays open for the rest of the process. Does not initialise libcurl.
std::expected<std::unique_ptr<const CurlApi>, BaseError> open_curl_library(const std::string& name);

// The library of curl_library_name(), opened and globally initialised by the first call
// (concurrent first calls wait for it). A failure (LibraryOpen, or HttpInit when
// curl_global_init refuses) is logged once and returned to every caller.
std::expected<const CurlApi*, BaseError> curl_library();

} // namespace tobrin::base
