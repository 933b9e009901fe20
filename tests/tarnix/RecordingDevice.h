#pragma once
// A device that records the packets the stack delivers to it, free of the test framework so that the
// fuzz targets use it too.
#include "tarnix/uTarnix97.h"
#include "tarnix/uTarnixStackDevice.h"

#include <functional>
#include <mutex>
#include <vector>

namespace rodi::test::stack {

inline AnsiString Packet(uint8_t Address, uint8_t Sig, uint8_t Ack, const AnsiString& Data = {}) {
    return BuildPacket97(Address, Sig, Ack, Data);
}

// The wire form of a delivered record (the same bytes for every valid packet).
inline AnsiString Wire(const TTarnixFormat97& Record) {
    return BuildPacket97(Record.Address, Record.Sig, Record.Instruction, Record.Data);
}

// A device that records the packets the stack hands to it, in order; everything else is the real
// device base (its SetStack keeps the device side of the stack's contract).
class TRecordingDevice : public TTarnixStackDevice {
    RODI_OBJECT_CLASS(TRecordingDevice)
public:
    // Runs inside HandlePacket, after the packet was recorded.
    std::function<void(const TTarnixFormat97&)> OnPacket;

    std::vector<AnsiString> Received() {
        std::lock_guard<std::mutex> g(ReceivedLock);
        return Packets;
    }

    void HandlePacket(const TTarnixFormat97& Packet) override {
        {
            std::lock_guard<std::mutex> g(ReceivedLock);
            Packets.push_back(Wire(Packet));
        }
        if (OnPacket)
            OnPacket(Packet);
    }

private:
    std::mutex ReceivedLock;
    std::vector<AnsiString> Packets;
};

} // namespace rodi::test::stack
