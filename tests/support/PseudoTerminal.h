#pragma once
// A pseudo-terminal pair for tests of serial links: both sides raw, the slave kept open by the test
// so that the master never sees a hang-up while the product opens and closes the slave by its path.
#include <string>
#include <termios.h>

namespace rodi::test {

class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int MasterFd() const { return Master; }
    int SlaveFd() const { return Slave; }
    const std::string& SlavePath() const { return Path; }

    // Closes the master side: the far end of the line goes away and the slave sees a hang-up.
    void CloseMaster();
    // Writes all of Data to the master side (the far end of the line).
    void WriteMaster(const std::string& Data);
    // Reads what arrived at the master side within TimeoutMs, stopping early once Count bytes are there.
    std::string ReadMaster(size_t Count, int TimeoutMs);

private:
    int Master = -1;
    int Slave = -1;
    std::string Path;
};

// Which character-format flags (CSIZE, PARENB, PARODD, CMSPAR, CSTOPB) a pseudo-terminal keeps: some
// kernels force 8 bits without parity on them.
tcflag_t FormatFlagsKept();

} // namespace rodi::test
