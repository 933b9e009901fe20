/*
 * Finds the executable's path, turns off the broken-pipe signal, and names and reports the
 * exception that ends a run.
 */
#include "platform/Process.h"

#include "platform/SysUtils.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>
#include <unistd.h>

namespace rodi {

std::string ExecutablePath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink writes no closing zero and cuts a longer path silently, so a result that fills the
    // buffer counts as unknown.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path)
        return {};
    return std::string(path, static_cast<size_t>(length));
}

void IgnoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

std::string ExceptionClassName(const std::exception& E) {
    if (auto* own = dynamic_cast<const Exception*>(&E))
        return own->ClassName();
    int status = 0;
    // The demangled name is allocated with malloc, hence the free deleter; if demangling fails,
    // the raw type name is returned.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(E).name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? name.get() : typeid(E).name();
}

int ReportUnhandledException(const std::exception& E, const std::string& ModuleName) {
    // Output still buffered goes out ahead of the report, which keeps the two in order when both
    // streams share a terminal.
    std::fflush(stdout);
    // C++ keeps no address of the raising code; the address of the exception object stands in for it.
    std::fprintf(stderr, "Exception %s in module %s at %016llX.\n%s\n", ExceptionClassName(E).c_str(),
                 ModuleName.c_str(), static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&E)),
                 E.what());
    std::fflush(stderr);
    return 1;
}

} // namespace rodi
