/*
 * Tests the sending of data blocks to a terminal program over a Unix datagram socket, with the
 * test itself playing the terminal. The fixture points XDG_RUNTIME_DIR at a fresh directory, which
 * is how the sender finds the socket that Bind creates there. Tests send first and then call
 * Receive, which never blocks, so a block that was refused shows up as "none". The variable
 * belongs to the whole process, and each fixture sets it anew.
 */
#include "platform/MonitorSocket.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using rodi::SendToMonitorSocket;

namespace {

// A runtime directory of its own with the terminal program's socket, bound by the test.
struct MonitorFixture : testing::Test {
    MonitorFixture() {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/rodi-monitor-XXXXXX";
        Dir = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
        Path = Dir + "/TfMainTarnixTerm";
    }
    ~MonitorFixture() override {
        // The descriptor is -1 when a test never called Bind or has closed the socket itself.
        if (Receiver >= 0)
            close(Receiver);
        std::filesystem::remove_all(Dir);
    }

    void Bind() {
        // Datagrams keep their boundaries, so one recv returns exactly one sent block.
        Receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying one byte less than the field holds keeps the final zero from the initialisation
        // as terminator.
        std::strncpy(address.sun_path, Path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(Receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << strerror(errno);
    }

    // The next datagram, or "none" when nothing waits.
    std::string Receive() {
        // Larger than any block sent here; recv would cut off the rest of a datagram that did not
        // fit.
        char buffer[65536];
        ssize_t n = recv(Receiver, buffer, sizeof buffer, MSG_DONTWAIT);
        return n < 0 ? "none" : std::string(buffer, static_cast<size_t>(n));
    }

    std::string Dir;
    std::string Path;
    int Receiver = -1;
};

} // namespace

TEST(MonitorSocketPath, IsInTheRuntimeDirectoryOrPerUserInTmp) {
    setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(rodi::MonitorSocketPath(), "/run/user/1234/TfMainTarnixTerm");
    unsetenv("XDG_RUNTIME_DIR");
    // /tmp is shared between users, so the effective user id becomes part of the name.
    EXPECT_EQ(rodi::MonitorSocketPath(), "/tmp/TfMainTarnixTerm-" + std::to_string(geteuid()));
}

TEST_F(MonitorFixture, EachBlockIsOneDatagramBehindItsDirectionByte) {
    Bind();
    // The explicit length keeps the zero byte, at which a plain literal would end after "a".
    const std::string data("a\0b\xff", 4);
    EXPECT_TRUE(SendToMonitorSocket(1, data));
    EXPECT_TRUE(SendToMonitorSocket(2, "reply"));
    EXPECT_FALSE(SendToMonitorSocket(1, ""));
    EXPECT_EQ(Receive(), std::string("\x01") + data);
    EXPECT_EQ(Receive(), "\x02reply");
    EXPECT_EQ(Receive(), "none") << "an empty block was sent";
}

TEST_F(MonitorFixture, BlocksReachTheTerminalOnlyWhileItsSocketExists) {
    EXPECT_FALSE(SendToMonitorSocket(1, "early"));
    Bind();
    EXPECT_TRUE(SendToMonitorSocket(1, "there"));
    EXPECT_EQ(Receive(), "\x01there");
    // Closing leaves the socket file in place, so the path still exists but nobody receives there.
    close(Receiver);
    // Keeps the destructor from closing the same descriptor number a second time.
    Receiver = -1;
    EXPECT_FALSE(SendToMonitorSocket(1, "gone")) << "socket file without its program";
    unlink(Path.c_str());
    EXPECT_FALSE(SendToMonitorSocket(1, "gone"));
}

TEST_F(MonitorFixture, APathThatIsNoSocketOfItsOwnIsNotUsed) {
    // A real socket elsewhere, reached through a link: not followed.
    const std::string real = Path;
    // Bind uses Path, so it is changed for a moment to put the live socket under another name.
    Path = Dir + "/elsewhere";
    Bind();
    Path = real;
    // The link leads to a working receiver, so a sender that followed it would succeed and Receive
    // would show the block.
    std::filesystem::create_symlink(Dir + "/elsewhere", Path);
    EXPECT_FALSE(SendToMonitorSocket(1, "x"));
    EXPECT_EQ(Receive(), "none");
    std::filesystem::remove(Path);

    std::ofstream(Path) << "file";
    EXPECT_FALSE(SendToMonitorSocket(1, "x"));
    std::filesystem::remove(Path);
    std::filesystem::create_directory(Path);
    EXPECT_FALSE(SendToMonitorSocket(1, "x"));
}

TEST_F(MonitorFixture, AFullReceiverDoesNotHoldTheSenderUp) {
    Bind();
    int small = 4096;
    setsockopt(Receiver, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string block(1000, 'x');
    int dropped = 0;
    // Nothing reads during the loop, so the blocks pile up. A sender that waited for room would
    // hang here; a dropped block is reported as false instead.
    for (int i = 0; i < 2000; ++i)
        dropped += SendToMonitorSocket(1, block) ? 0 : 1;
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(Receive(), "\x01" + block) << "the first blocks arrived";
}

TEST_F(MonitorFixture, AnotherUsersSocketGetsNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the socket to another user";
    Bind();
    // The socket stays bound and open, and root may write to it, so only a check of its owner
    // keeps the block back.
    ASSERT_EQ(chown(Path.c_str(), 12345, 12345), 0);
    EXPECT_FALSE(SendToMonitorSocket(1, "secret"));
    EXPECT_EQ(Receive(), "none");
}
