/*
 * Thin wrappers over dlopen, dlsym and dlclose; a null handle gives no symbol and is not closed.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace rodi {

TLibraryHandle LoadDynamicLibrary(const std::string& Name) {
    // RTLD_NOW makes an unresolved symbol fail the load, not a later call.
    return dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* DynamicLibrarySymbol(TLibraryHandle Library, const char* Name) {
    if (!Library)
        return nullptr;
    return dlsym(Library, Name);
}

void FreeDynamicLibrary(TLibraryHandle Library) {
    if (Library)
        dlclose(Library);
}

} // namespace rodi
