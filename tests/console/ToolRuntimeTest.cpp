// The tool carries its own C++ runtime and needs no maths library: it runs where neither can be loaded,
// so a run loads no more than the C library; and so does a run over the converter, whose driver (the
// fake, like the real one) needs nothing but the C library. Sanitizer builds link the shared runtime,
// which their own runtimes need.
#include "ConsoleTestSupport.h"
#include "SimulatedFtdiLink.h"
#include "support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace rodi::test {
namespace {

// A directory of empty files under the names of the shared C++ runtime and maths libraries: a program
// that needs them and finds these first fails to start.
class BrokenRuntimeDir {
public:
    BrokenRuntimeDir()
        : Path(std::filesystem::temp_directory_path() /
               ("rodi-no-runtime-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(Path);
        for (const char* name : {"libstdc++.so.6", "libgcc_s.so.1", "libm.so.6"})
            std::ofstream(Path / name).flush();
    }
    ~BrokenRuntimeDir() { std::filesystem::remove_all(Path); }

    const std::filesystem::path Path;
};

TEST(ToolRuntime, RunsWithoutTheSharedCppRuntimeOrTheMathsLibrary) {
    if (!RODI_TOOL_STATIC_RUNTIME)
        GTEST_SKIP() << "a sanitizer build links the shared C++ runtime";
    const BrokenRuntimeDir dir;
    const ProcessResult r = RunProcess(RODI_TOOL_PATH, {"/nolog"}, {{"LD_LIBRARY_PATH", dir.Path.string()}});
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 255) << r.Stderr;
    EXPECT_EQ(r.Stdout, "Not defined connection to Ombix!\n");
    EXPECT_EQ(r.Stderr, "");
}

TEST(ToolRuntime, RunsOverTheConverterWithoutTheSharedCppRuntime) {
    if (!RODI_TOOL_STATIC_RUNTIME || !RODI_FAKE_FTDI_STATIC_RUNTIME)
        GTEST_SKIP() << "a sanitizer build links the shared C++ runtime";
    const BrokenRuntimeDir dir;
    SimulatedFtdiLink link;
    std::map<std::string, std::string> env = link.Environment();
    // The broken runtime first: a driver that needs it can no longer be loaded, and the link stays shut.
    env["LD_LIBRARY_PATH"] = dir.Path.string() + ":" + env["LD_LIBRARY_PATH"];
    const ProcessResult r = RunProcess(RODI_TOOL_PATH, {link.ConnectionOption()}, env);
    const std::vector<SimulatedOmbixRequest> requests = link.RequestsOnceDrained();
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 0) << r.Stdout << r.Stderr;
    EXPECT_EQ(r.Stdout, Established() + InputLines(States("00000000")));
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(WireText(requests), "F3 31");
}

} // namespace
} // namespace rodi::test
