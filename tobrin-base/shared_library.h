#pragma once

// Libraries opened when first needed, instead of linked: the program starts without
// them, and a run that never needs them never pays for loading them.

#include "tobrin-base/base_error.h"

#include <expected>
#include <memory>
#include <string>

namespace tobrin::base {

// Opens `name` (RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) and returns dlopen's handle, or LibraryOpen with
// the loader's reason, which names the library. A name without a slash is searched for as the dynamic linker searches for the
// libraries our own code links: the run path of the object holding this code (where
// $ORIGIN is that object's folder, lib/tobrin/ for the installed program), then
// LD_LIBRARY_PATH and the system's folders. dlopen alone searches the run path of its
// caller, which is not ours when something wraps dlopen (a sanitizer's interceptor).
std::expected<void*, BaseError> open_shared_library(const std::string& name);

// The address of `symbol` in an opened library, or null.
void* shared_library_symbol(void* handle, const char* symbol);
// Gives a handle back (the library itself stays loaded).
void close_shared_library(void* handle);

// Fills the slots of a table of a library's functions, noting the first it lacks.
class FunctionLookup {
public:
    FunctionLookup(void* handle, const std::string& library)
        : m_handle(handle)
        , m_library(library)
    {
    }
    template<typename Function>
    void operator()(Function*& slot, const char* symbol)
    {
        slot = reinterpret_cast<Function*>(shared_library_symbol(m_handle, symbol));
        if (!slot && m_missing.empty())
            m_missing = m_library + " has no " + symbol;
    }
    const std::string& missing() const { return m_missing; }

private:
    void* m_handle;
    const std::string& m_library;
    std::string m_missing;
};

// Opens `name` and fills a table of its functions with `fill(table, look_up)`, calling
// `look_up(table.slot, "symbol")` for each. LibraryOpen when the library cannot be
// opened or lacks a function (named in the detail); the table is never half filled.
template<typename Api, typename Fill>
std::expected<std::unique_ptr<const Api>, BaseError> open_function_table(const std::string& name, Fill fill)
{
    auto handle = open_shared_library(name);
    if (!handle)
        return std::unexpected(handle.error());
    auto api = std::make_unique<Api>();
    FunctionLookup look_up(*handle, name);
    fill(*api, look_up);
    if (!look_up.missing().empty()) {
        close_shared_library(*handle);
        return std::unexpected(BaseError(BaseErrorKind::LibraryOpen, look_up.missing()));
    }
    return std::unique_ptr<const Api>(std::move(api));
}

} // namespace tobrin::base
