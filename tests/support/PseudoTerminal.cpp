/*
 * Opens a pseudo-terminal pair in raw mode, so that a test can hold the master end while the code
 * under test uses the slave by its path. WriteMaster and ReadMaster carry the bytes on the master
 * side. FormatFlagsKept uses a pair of its own to find out which character format settings the
 * system's pseudo-terminals retain.
 */
#include "support/PseudoTerminal.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace rodi::test {

namespace {
// Raw mode turns off echo, line editing and newline translation, which would otherwise change
// binary data on its way through.
void MakeRaw(int Fd) {
    termios t{};
    if (tcgetattr(Fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(Fd, TCSANOW, &t);
    }
}
} // namespace

PseudoTerminal::PseudoTerminal() {
    char name[256] = {};
    if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
    fcntl(Master, F_SETFD, FD_CLOEXEC);
    fcntl(Slave, F_SETFD, FD_CLOEXEC);
    MakeRaw(Master);
    MakeRaw(Slave);
    Path = name;
}

PseudoTerminal::~PseudoTerminal() {
    if (Master >= 0)
        close(Master);
    if (Slave >= 0)
        close(Slave);
}

void PseudoTerminal::CloseMaster() {
    if (Master >= 0)
        close(Master);
    // Keeps the destructor from closing the same descriptor number again.
    Master = -1;
}

void PseudoTerminal::WriteMaster(const std::string& Data) {
    size_t done = 0;
    while (done < Data.size()) {
        ssize_t n = write(Master, Data.data() + done, Data.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw std::runtime_error("pty write failed");
        }
        done += static_cast<size_t>(n);
    }
}

std::string PseudoTerminal::ReadMaster(size_t Count, int TimeoutMs) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    char buf[4096];
    // Count is the least to wait for, not a cap: a read takes up to 4096 bytes, so more may be
    // returned.
    while (out.size() < Count) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{Master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        ssize_t n = read(Master, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Sets every flag in question and reads them back, since tcsetattr reports success even if only
// some changes took hold. CS6 stands for the size field, as raw mode leaves CS8 there. If the
// system forced CS8 and cleared PARENB but kept the others, the result would be PARODD, CMSPAR and
// CSTOPB.
tcflag_t FormatFlagsKept() {
    PseudoTerminal probe;
    termios t{};
    tcgetattr(probe.SlaveFd(), &t);
    const tcflag_t all = PARENB | PARODD | CMSPAR | CSTOPB;
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS6 | all;
    tcsetattr(probe.SlaveFd(), TCSANOW, &t);
    tcgetattr(probe.SlaveFd(), &t);
    return ((t.c_cflag & CSIZE) == CS6 ? CSIZE : 0) | (t.c_cflag & all);
}

} // namespace rodi::test
