// The tool's run before any connection: the same rows in-process through RunConsole and as the real
// executable, with its output and exit status.
#include "ConsoleTestSupport.h"
#include "console/uConsoleRun.h"
#include "support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rodi {
namespace {

// Runs one table of argument lists twice, through RunConsole with a recording console and as a
// separate process, and expects the same text from both. Only the result differs: the in-process
// call returns -1, which the process reports as 255.
struct RunCase {
    std::vector<std::string> Args;
    std::string Stdout;
};

const std::string NoConnection = "Not defined connection to Ombix!\n";

std::vector<RunCase> Cases() {
    // Help ends the run without the connection message, and "/COM=1" behind it adds nothing.
    // Without help, each bad argument gets its message in the order given, and the connection
    // message comes last.
    return {
        {{}, NoConnection},
        {{"/nolog"}, NoConnection},
        {{"/?"}, test::ExpectedHelpText()},
        {{"/x", "-help", "/COM=1"}, "Bad argument:'/x'!\n" + test::ExpectedHelpText()},
        {{"bad", "/COM", "/Out1=2", "/Address=12"},
         "Bad argument:'bad'!\nNot defined COM port number!\nBad Ombix output value\nBad device address!\n" +
             NoConnection},
        {{"/TCP=1.2.3", "/USB"}, "Bad IP address!\nNot defined USB serial number!\n" + NoConnection},
    };
}

std::string Trace(const std::vector<std::string>& Args) {
    std::string trace = "args:";
    for (const std::string& a : Args)
        trace += " [" + a + "]";
    return trace;
}

TEST(ToolRun, InProcessPrintsTheMessagesAndReturnsMinusOne) {
    for (const RunCase& c : Cases()) {
        SCOPED_TRACE(Trace(c.Args));
        test::RecordingConsole console;
        // The first element takes the place of the program name and must not be reported as a bad
        // argument.
        std::vector<std::string> args = {"RodidIdivure"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        EXPECT_EQ(RunConsole(args), -1);
        EXPECT_EQ(console.Text(), c.Stdout);
    }
}

TEST(ToolRun, ExecutableExitsWith255) {
    for (const RunCase& c : Cases()) {
        SCOPED_TRACE(Trace(c.Args));
        const test::ProcessResult r = test::RunProcess(RODI_TOOL_PATH, c.Args);
        ASSERT_TRUE(r.Exited);
        // An exit status keeps only the low eight bits of -1.
        EXPECT_EQ(r.ExitStatus, 255);
        EXPECT_EQ(r.Stdout, c.Stdout);
        EXPECT_EQ(r.Stderr, "");
    }
}

} // namespace
} // namespace rodi
