#pragma once
// Process-level services of the platform for the console program: the handling of a closed standard
// output, and the report of an exception that nothing handled.
#include <exception>
#include <string>

namespace rodi {

// The full path of the running executable as the system knows it, symbolic links resolved, whatever
// argument 0 says; empty when it cannot tell.
std::string ExecutablePath();

// A write to a closed pipe becomes an input/output error of that write instead of ending the process
// by a signal.
void IgnoreBrokenPipe();

// The class name under which an exception is reported: the system's own class name for its exceptions,
// the C++ type name for any other.
std::string ExceptionClassName(const std::exception& E);

// The platform's report of an exception that ended the run: flushes standard output, then writes
// "Exception <class> in module <module> at <address>." and the exception's message to standard error,
// each as a line. Returns the process exit code for such an end, 1.
int ReportUnhandledException(const std::exception& E, const std::string& ModuleName);

} // namespace rodi
