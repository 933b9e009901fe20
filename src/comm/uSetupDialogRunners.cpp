#include "comm/uSetupDialogRunners.h"

#include <mutex>

namespace rodi {

namespace {

std::mutex RunnersLock;
TSetupDialogRunners Installed;

// A copy of one runner, taken under the lock and called outside it: a dialog runs a modal loop.
template <class T> T Runner(T TSetupDialogRunners::*Kind) {
    std::lock_guard lock(RunnersLock);
    return Installed.*Kind;
}

} // namespace

TSetupDialogRunners SetSetupDialogRunners(TSetupDialogRunners Runners) {
    std::lock_guard lock(RunnersLock);
    std::swap(Installed, Runners);
    return Runners;
}

bool RunTcpSetupDialog(const AnsiString& Caption, AnsiString& Host, uint16_t& Port) {
    auto Run = Runner(&TSetupDialogRunners::TcpSettings);
    return Run && Run(Caption, Host, Port);
}

bool RunSerialConfigDialog(const AnsiString& PortName, TComLineSettings& Settings) {
    auto Run = Runner(&TSetupDialogRunners::SerialConfig);
    return Run && Run(PortName, Settings);
}

bool RunFtdiSetupDialog(uint32_t BaudRate) {
    auto Run = Runner(&TSetupDialogRunners::FtdiLink);
    return Run && Run(BaudRate);
}

} // namespace rodi
