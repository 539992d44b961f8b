#include "tobrin-base/shared_library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

namespace tobrin::base {
namespace {

std::string shared_library_error(const std::string& name)
{
    const char* text = ::dlerror();
    return text ? text : name + ": cannot be opened";
}

// The folders the dynamic linker would search for a library needed by the object that
// holds this code, in its order, $ORIGIN expanded; the ld.so cache is not among them.
std::vector<std::string> library_search_folders()
{
    Dl_info info {};
    link_map* self = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&open_shared_library), &info, reinterpret_cast<void**>(&self),
                  RTLD_DL_LINKMAP)
            == 0
        || self == nullptr)
        return {};
    // glibc's handles are the objects' link maps.
    Dl_serinfo size {};
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof(Dl_serinfo))
        return {};
    std::unique_ptr<char[]> storage(new char[size.dls_size]);
    auto* folders = reinterpret_cast<Dl_serinfo*>(storage.get());
    folders->dls_size = size.dls_size;
    folders->dls_cnt = size.dls_cnt;
    if (::dlinfo(self, RTLD_DI_SERINFO, folders) != 0)
        return {};
    std::vector<std::string> result;
    for (unsigned i = 0; i < folders->dls_cnt; ++i) {
        if (folders->dls_serpath[i].dls_name && *folders->dls_serpath[i].dls_name)
            result.emplace_back(folders->dls_serpath[i].dls_name);
    }
    return result;
}

} // namespace

std::expected<void*, BaseError> open_shared_library(const std::string& name)
{
    // Never unloaded, even when a caller gives its handle back: these libraries keep
    // what their constructors allocated in their own globals, and unloading would
    // leave that behind unreachable (and a pointer into them dangling).
    constexpr int kFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    // Like the linker, a file of the name that cannot be loaded (another architecture)
    // is passed over; its reason is kept should nothing else serve.
    std::optional<std::string> first_refusal;
    if (name.find('/') == std::string::npos) {
        for (const auto& folder : library_search_folders()) {
            std::string file = folder + "/" + name;
            struct stat status { };
            if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                continue;
            if (void* handle = ::dlopen(file.c_str(), kFlags))
                return handle;
            if (!first_refusal)
                first_refusal = shared_library_error(file);
        }
    }
    // A path, or a name only the ld.so cache knows.
    if (void* handle = ::dlopen(name.c_str(), kFlags))
        return handle;
    std::string refusal = shared_library_error(name);
    return std::unexpected(BaseError(BaseErrorKind::LibraryOpen, first_refusal ? *first_refusal : refusal));
}

void* shared_library_symbol(void* handle, const char* symbol)
{
    return ::dlsym(handle, symbol);
}

void close_shared_library(void* handle)
{
    ::dlclose(handle);
}

} // namespace tobrin::base
