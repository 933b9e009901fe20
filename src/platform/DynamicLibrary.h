#pragma once
// Libraries loaded at run time: by a bare name through the system's ordinary library search, or by path.
#include <string>

namespace rodi {

using TLibraryHandle = void*;

// The loaded library, or nullptr when it cannot be loaded.
TLibraryHandle LoadDynamicLibrary(const std::string& Name);
// The address Library exports under Name, or nullptr.
void* DynamicLibrarySymbol(TLibraryHandle Library, const char* Name);
// Releases a library that LoadDynamicLibrary gave; nothing for nullptr.
void FreeDynamicLibrary(TLibraryHandle Library);

} // namespace rodi
