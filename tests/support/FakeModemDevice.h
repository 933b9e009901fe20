#pragma once
// A serial device whose modem lines a test sets and watches: the device itself is a real one (a
// pseudo-terminal, which has no modem lines of its own), its modem inputs are read from FakeModemLines
// and its output switches are recorded there.
//
//   TFakeModemLines lines;
//   TComPort port(FakeModemDeviceOpener(lines));
//   lines.Inputs |= TFakeModemLines::CTS;
#include "platform/ComDevice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace rodi::test {

struct TFakeModemLines {
    // Bits of Inputs.
    static constexpr unsigned CTS = 1, DSR = 2, RING = 4, RLSD = 8;

    std::atomic<unsigned> Inputs{0};
    // How often the modem inputs were read.
    std::atomic<unsigned> Looks{0};

    // DTR, RTS as switched, in order.
    std::vector<std::pair<bool, bool>> Outputs() {
        std::lock_guard lock(OutputsLock);
        return Switched;
    }
    void NoteOutputs(bool DTR, bool RTS) {
        std::lock_guard lock(OutputsLock);
        Switched.emplace_back(DTR, RTS);
    }

private:
    std::mutex OutputsLock;
    std::vector<std::pair<bool, bool>> Switched;
};

class TFakeModemDevice : public TComDevice {
public:
    TFakeModemDevice(const std::string& Path, TFakeModemLines& Lines) : TComDevice(Path), Lines(Lines) {}
    void SetOutputLines(bool DTR, bool RTS) override { Lines.NoteOutputs(DTR, RTS); }
    std::optional<TComModemInputs> InputLines() override {
        ++Lines.Looks;
        const unsigned bits = Lines.Inputs;
        return TComModemInputs{(bits & TFakeModemLines::CTS) != 0, (bits & TFakeModemLines::DSR) != 0,
                               (bits & TFakeModemLines::RING) != 0, (bits & TFakeModemLines::RLSD) != 0};
    }

private:
    TFakeModemLines& Lines;
};

// Opens the system's device of the port number as a fake modem device on Lines (which must outlive it).
inline TComDeviceOpener FakeModemDeviceOpener(TFakeModemLines& Lines) {
    return [&Lines](uint16_t ComNumber) {
        return std::make_unique<TFakeModemDevice>(ComDevicePath(ComNumber), Lines);
    };
}

} // namespace rodi::test
