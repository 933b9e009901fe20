// The usage text: its exact bytes in the console, in a file and on a terminal.
#include "ConsoleTestSupport.h"
#include "console/uConsoleHelp.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Checks the usage text on three routes: in the test's own process through ShowHelp, from the tool
// with its output in a file, and from the tool on a pseudo-terminal. The first two tests look at
// lines and colour changes held by a recording console. The other two start the tool with /? and
// compare the bytes it wrote, with 255 as the expected exit status.
extern char** environ;

namespace rodi {
namespace {

// Runs the tool with Args and its standard output on StdoutFd; returns its exit status (-1 when it did not
// end normally).
int RunToolWithStdout(int StdoutFd, std::vector<std::string> Args) {
    Args.insert(Args.begin(), RODI_TOOL_PATH);
    std::vector<char*> argv;
    for (std::string& a : Args)
        argv.push_back(a.data());
    // The pointers lead into the strings of Args, so Args must not change once they are taken. The
    // null pointer marks the end of the list for posix_spawn.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, StdoutFd, 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, RODI_TOOL_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(HelpText, WritesTheLinesAndChangesColourAfterLines1And3) {
    test::RecordingConsole console;
    ShowHelp();
    EXPECT_EQ(console.Lines, test::ExpectedHelpLines());
    using Change = std::pair<size_t, uint16_t>;
    EXPECT_EQ(console.Attributes, (std::vector<Change>{{1, 2}, {3, 7}}));
}

TEST(HelpText, LinesHaveTheirExactFill) {
    test::RecordingConsole console;
    ShowHelp();
    const std::vector<std::string>& lines = console.Lines;
    ASSERT_EQ(lines.size(), 38u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t number = i + 1;
        const std::string& line = lines[i];
        SCOPED_TRACE("line " + std::to_string(number) + ": \"" + line + "\"");
        // With 38 lines in all, the filled ones are 7 to 33 and 37 to 38, unless empty.
        const bool filled = !line.empty() && ((number >= 7 && number <= 33) || number >= 37);
        if (filled)
            EXPECT_EQ(line.size(), 79u);
        else
            EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing blanks";
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    }
    // The text has 14 characters, and 65 blanks bring it to 79.
    EXPECT_EQ(lines[6], "   /? or /help" + std::string(65, ' '));
    EXPECT_EQ(lines[0], "");
    EXPECT_NE(lines[14].back(), ' ') << "line 15 is 79 characters without fill";
    EXPECT_NE(lines[26].back(), ' ') << "line 27 is 79 characters without fill";
    EXPECT_EQ(lines[34], " Examples:");
}

TEST(HelpText, RedirectedOutputCarriesNoEscapeBytes) {
    char path[] = "/tmp/rodi-help-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the file alive without its name, so nothing stays in /tmp however
    // the test ends.
    unlink(path);
    EXPECT_EQ(RunToolWithStdout(fd, {"/?"}), 255);
    std::string written;
    char buf[4096];
    ssize_t n = 0;
    // The tool wrote through a duplicate of this descriptor, which shares its file offset. Without
    // the rewind the read would start behind the text and find nothing.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0)
        written.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(written, test::ExpectedHelpText());
}

TEST(HelpText, TerminalGetsGreenBannerThenLightGrey) {
    test::PseudoTerminal terminal;
    const auto lines = test::ExpectedHelpLines();
    std::string expected = lines[0] + "\n" + "\x1b[32m" + lines[1] + "\n" + lines[2] + "\n" + "\x1b[37m";
    for (size_t i = 3; i < lines.size(); ++i)
        expected += lines[i] + "\n";
    EXPECT_EQ(RunToolWithStdout(terminal.SlaveFd(), {"/?"}), 255);
    EXPECT_EQ(terminal.ReadMaster(expected.size(), 20000), expected);
    EXPECT_EQ(terminal.ReadMaster(1, 100), "") << "nothing after the last line";
}

} // namespace
} // namespace rodi
